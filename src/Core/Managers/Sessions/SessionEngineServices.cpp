/*
 * Forwards calls between the session engine and the parts that do the work, so that the engine
 * sees interfaces alone. The adapters keep no state of their own beyond the object they wrap and
 * return its answers nearly unchanged; the queue adapter hands its tasks to the main loop. Control
 * also runs the other way: sessionEngineHooks packs engine operations into callbacks for the data
 * manager, and those check that the engine still exists before each call.
 */
#include "Core/Managers/Sessions/SessionEngineServices.h"

#include "Core/Managers/Enforcement/AppDorver.h"
#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Platform/Runtime/MainLoop.h"

#include <QPointer>

AppDorverBlocking::AppDorverBlocking(std::unique_ptr<AppDorver> dorver) : m_dorver(std::move(dorver))
{
}

// Defined here because the header only declares AppDorver, and destroying the unique_ptr needs the
// complete type.
AppDorverBlocking::~AppDorverBlocking() = default;

void AppDorverBlocking::start(const QStringList &bundleIds)
{
    m_dorver->start(bundleIds);
}

void AppDorverBlocking::stop()
{
    m_dorver->stop();
}

WebsiteDorverBlocking::WebsiteDorverBlocking(std::shared_ptr<WebsiteDorver> dorver) : m_dorver(std::move(dorver))
{
}

bool WebsiteDorverBlocking::isHelperCurrent()
{
    return m_dorver->isHelperCurrent();
}

bool WebsiteDorverBlocking::hasDorvingRules()
{
    return m_dorver->hasDorvingRules();
}

QString WebsiteDorverBlocking::failureReason() const
{
    // A missing failure becomes an empty string, which the interface defines as an unknown reason.
    return m_dorver->lastFailure().value_or(QString());
}

bool WebsiteDorverBlocking::passwordPromptCanAppear() const
{
    return m_dorver->passwordPromptCanAppear();
}

void WebsiteDorverBlocking::setOwnsRules(bool owns)
{
    m_dorver->setOwnsRules(owns);
}

bool WebsiteDorverBlocking::rulesHaveAnOwner()
{
    return m_dorver->rulesHaveAnOwner();
}

void WebsiteDorverBlocking::applyDorving(const QStringList &domains, Completion completion)
{
    // The completion is handed on unwrapped, so the promise that it is called exactly once must be
    // kept by the wrapped blocker.
    m_dorver->applyDorving(domains, std::move(completion));
}

void WebsiteDorverBlocking::redirectOpenTabs(const QStringList &domains)
{
    m_dorver->redirectOpenTabs(domains);
}

void WebsiteDorverBlocking::restoreRedirectedTabs()
{
    m_dorver->restoreRedirectedTabs();
}

void WebsiteDorverBlocking::removeViaHelper(Completion completion)
{
    m_dorver->removeViaHelper(std::move(completion));
}

void WebsiteDorverBlocking::removeDirect(Completion completion)
{
    m_dorver->removeDirect(std::move(completion));
}

bool DataManagerSessionStore::hasLoadedFromBackend() const
{
    return m_dataManager.hasLoadedFromBackend();
}

QList<MacDorvingSession> DataManagerSessionStore::loadMacSessions()
{
    return m_dataManager.loadMacSessions();
}

void DataManagerSessionStore::saveMacSession(const MacDorvingSession &session, const QString &name)
{
    m_dataManager.saveMacSession(session, name);
}

void DataManagerSessionStore::removeMacSessions(const QList<QUuid> &ids)
{
    m_dataManager.removeMacSessions(ids);
}

void DataManagerSessionStore::updateSessionDuration(const QUuid &sessionId, double duration)
{
    m_dataManager.updateSessionDuration(sessionId, duration);
}

bool DataManagerSessionStore::isStopTombstoned(const QUuid &id, const std::optional<QDateTime> &startTime) const
{
    return m_dataManager.isStopTombstoned(id, startTime);
}

QList<DorvedApp> DataManagerSessionStore::dorvedApps() const
{
    return m_dataManager.dorvedApps();
}

QList<DorvedWebsite> DataManagerSessionStore::dorvedWebsites() const
{
    return m_dataManager.dorvedWebsites();
}

QList<ScheduledSession> DataManagerSessionStore::sessions() const
{
    return m_dataManager.sessions();
}

QList<DorvingSession> DataManagerSessionStore::activeSessions() const
{
    return m_dataManager.activeSessions();
}

void MainLoopSerialQueue::async(std::function<void()> task)
{
    m_mainLoop.post(std::move(task));
}

DataManager::SessionEngineHooks sessionEngineHooks(MacDorvingManager &engine)
{
    // The hooks may outlive the engine. The QPointer turns null when the engine is destroyed, so a
    // late call does nothing instead of using a dangling reference.
    QPointer<MacDorvingManager> self(&engine);
    DataManager::SessionEngineHooks hooks;
    // With the engine gone this answers an empty list, which a caller can't tell from an engine
    // without sessions.
    hooks.currentSessionIds = [self] { return self ? self->currentSessions().keys() : QList<QUuid>{}; };
    hooks.startSession = [self](const MacDorvingSession &session, const QString &name) {
        if (self)
            self->startSession(session, name);
    };
    hooks.stopSession = [self](const QUuid &id, bool manual) {
        if (self)
            self->stopSession(id, manual);
    };
    hooks.stopAllSessions = [self](bool manual) {
        if (self)
            self->stopAllSessions(manual);
    };
    // The recorder is fetched at each call and not when the hooks are built, so one that is set
    // later still gets the stops. While none is set, the stop is not recorded.
    hooks.recordManualStop = [self](const QUuid &id, const QDateTime &until) {
        if (self && self->manualStopRecorder())
            self->manualStopRecorder()(id, until);
    };
    return hooks;
}
