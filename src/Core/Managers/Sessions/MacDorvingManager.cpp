/*
 * Runs the dorving sessions on this Mac: it keeps the running set, gives the blockers the union of
 * all their apps and websites, and ends sessions when their time is up. Changes go into
 * m_currentSessions first, and applyDorving then recomputes the whole union from it. Website rule
 * work runs one job at a time through m_websiteRules, and m_websiteRuleChanges lets a late result
 * notice that a newer request has overtaken it. Sessions end through their own timer, the expiry
 * sweep or a stop call. At start-up the stored sessions are restored once the store has loaded or
 * the wait runs out.
 */
#include "Core/Managers/Sessions/MacDorvingManager.h"

#include "Core/Managers/Enforcement/AppDorver.h"
#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Core/Managers/Sessions/LogFormat.h"
#include "Core/Managers/Sessions/MacSessionStore.h"
#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QPointer>
#include <QSet>
#include <algorithm>
#include <cmath>

const QString MacDorvingManager::quickSessionName = QStringLiteral("Mac Quick dorv");

namespace {

constexpr std::chrono::milliseconds restorePollInterval{100};
// With the 100 ms interval above, the restore waits about five seconds at most for the store to
// load.
constexpr int restoreMostPolls = 50;
constexpr std::chrono::milliseconds expirySweepInterval{30'000};
constexpr std::chrono::milliseconds tabWatchInterval{1'500};
// Every this many tab-watch turns, whether the rules are still in place (about every 15 s).
constexpr int rulesCheckTicks = 10;

// Apps picked on a phone are stored under ids with this prefix; startQuickSession leaves them out
// because they name nothing on this Mac.
const QString phoneTokenPrefix = QStringLiteral("dorved.");

std::chrono::milliseconds secondsToMs(double seconds)
{
    // NaN, infinities, zero and negative times all become 0, so a timer for a session already past
    // its end is due at once.
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::chrono::milliseconds(0);
    // The cap keeps the product at 1e15 or less, well inside what std::llround can return. For
    // example, 1.5 seconds gives 1500 ms.
    return std::chrono::milliseconds(std::llround(std::min(seconds, 1e12) * 1000.0));
}

double sessionSecondsBetween(const QDateTime &from, const QDateTime &to)
{
    // The result is negative when `to` lies before `from`; callers rely on that to see that a
    // session is over.
    return double(from.msecsTo(to)) / 1000.0;
}

QDateTime endOf(const MacDorvingSession &session)
{
    return session.endTime();
}

// The end of a session of the active list that has a start time.
QDateTime endOf(const QDateTime &start, double duration)
{
    MacDorvingSession session;
    session.startTime = start;
    session.duration = duration;
    return session.endTime();
}

// Set union keeping first-seen order.
QStringList unionOf(const QStringList &first, const QStringList &second)
{
    // Repeats inside one list collapse too: [a, b] with [b, c] gives [a, b, c].
    QStringList result;
    QSet<QString> seen;
    for (const QStringList *list : {&first, &second}) {
        for (const QString &item : *list) {
            if (!seen.contains(item)) {
                seen.insert(item);
                result.append(item);
            }
        }
    }
    return result;
}

void log(const QString &line)
{
    consoleLog(line);
}

} // namespace

// The clock, main loop, store and rules queue are dereferenced here and must be set, and
// makeWebsiteDorver is called later without a test. Alerts, workspace, notifications, the app
// blocker and recordManualStop may be empty; each is tested before use.
MacDorvingManager::MacDorvingManager(Services services, QObject *parent)
    : QObject(parent), m_clock(*services.clock), m_mainLoop(*services.mainLoop), m_store(*services.store),
      m_alerts(services.alerts), m_workspace(services.workspace), m_notifications(services.notifications),
      m_recordManualStop(std::move(services.recordManualStop)),
      m_makeWebsiteDorver(std::move(services.makeWebsiteDorver)), m_appDorver(std::move(services.appDorver)),
      m_websiteRules(*services.websiteRulesQueue, *services.mainLoop)
{
    // Posted so that the constructor returns before any restoring starts. The pointer turns null
    // if the manager is deleted before that turn comes.
    QPointer<MacDorvingManager> self(this);
    m_mainLoop.post([self] {
        if (!self)
            return;
        self->waitForBackendThenRestore(0, restoreMostPolls);
        self->startExpirySweep();
    });
}

MacDorvingManager::~MacDorvingManager()
{
    if (m_workspace && m_wakeObserver)
        m_workspace->removeObserver(*m_wakeObserver);
}

MacDorvingManager &MacDorvingManager::shared()
{
    // The static initialiser runs once, on the first call, and the engine is never deleted here.
    // The store and rules queue are static as well, because the engine keeps references to them.
    static MacDorvingManager *engine = [] {
        PlatformServices &platform = PlatformServices::defaults();
        DataManager &dataManager = DataManager::shared();
        static DataManagerSessionStore store(dataManager);
        // The website blocker is called on the main thread and runs its rule work on its own
        // serial queue; this queue only keeps the engine's runs in order.
        static MainLoopSerialQueue rulesQueue(*platform.mainLoop, QStringLiteral("com.jqv.dorv.websiteRules"));

        Services services;
        services.clock = platform.clock;
        services.mainLoop = platform.mainLoop;
        services.store = &store;
        services.appDorver = std::make_unique<AppDorverBlocking>(std::make_unique<AppDorver>());
        services.makeWebsiteDorver = [] { return std::make_shared<WebsiteDorverBlocking>(WebsiteDorver::create()); };
        services.websiteRulesQueue = &rulesQueue;
        services.alerts = platform.alerts;
        services.workspace = platform.workspace;
        services.notifications = platform.notifications;
        // The schedule trigger is made on the first stop by hand if need be, so no stop is lost.
        services.recordManualStop = [](const QUuid &id, const QDateTime &until) {
            MacScheduleManager::shared().recordManualStop(id, until);
        };
        auto *created = new MacDorvingManager(std::move(services));

        // The hooks are built from the finished engine, so they can be handed over only after its
        // constructor has returned.
        dataManager.setSessionEngineHooks(sessionEngineHooks(*created));
        return created;
    }();
    return *engine;
}

// MARK: - Published state

QList<MacDorvingManager::ActiveSession> MacDorvingManager::activeSessions() const
{
    const QDateTime now = m_clock.now();
    QList<ActiveSession> result;
    // A session that has reached its end but has not been stopped yet is left out, so the list
    // shows no session with zero time left.
    for (auto it = m_currentSessions.cbegin(); it != m_currentSessions.cend(); ++it) {
        const auto name = m_sessionNames.constFind(it.key());
        if (name == m_sessionNames.cend())
            continue;
        const QDateTime end = endOf(it.value());
        if (end > now)
            result.append({it.key(), *name, end});
    }
    // Comparing UCS-4 orders names by code point. Comparing UTF-16 units would put U+1F600 before
    // U+FF01, because its first surrogate, 0xD83D, is the smaller number.
    std::sort(result.begin(), result.end(),
              [](const ActiveSession &a, const ActiveSession &b) { return a.name.toUcs4() < b.name.toUcs4(); });
    return result;
}

QVariantList MacDorvingManager::activeSessionsList() const
{
    QVariantList list;
    for (const ActiveSession &session : activeSessions()) {
        list.append(QVariantMap{{QStringLiteral("id"), LogFormat::id(session.id)},
                                {QStringLiteral("name"), session.name},
                                {QStringLiteral("endTime"), session.endTime}});
    }
    return list;
}

bool MacDorvingManager::hasEndTimer(const QUuid &sessionId) const
{
    // A slot can exist while its handle is empty or its timer no longer active, so finding the
    // entry is not enough.
    const auto it = m_sessionTimers.find(sessionId);
    return it != m_sessionTimers.end() && it->second && it->second->isActive();
}

void MacDorvingManager::insertSession(const MacDorvingSession &session, const QString &name)
{
    // Both maps use the same id and must change together: activeSessions skips a session without a
    // name, and the duplicate checks read only the names.
    m_currentSessions.insert(session.id, session);
    m_sessionNames.insert(session.id, name);
}

void MacDorvingManager::announceChange()
{
    // Callers update both maps before calling this, so a slot on either signal reads a matching
    // pair.
    emit currentSessionsChanged();
    emit sessionNamesChanged();
}

// MARK: - Starting

void MacDorvingManager::startSession(const MacDorvingSession &session, const QString &name)
{
    // Refused before anything is stored, so an empty session neither occupies its name nor gets a
    // timer.
    if (session.dorvedApps.isEmpty() && session.dorvedWebsites.isEmpty()) {
        log(QStringLiteral("⚠️ [MacDorving] No apps or websites to dorv"));
        return;
    }
    // Names must be unique among running sessions as well as ids. The comparison is exact, so
    // names that differ only in letter case can run side by side.
    for (const QString &running : std::as_const(m_sessionNames)) {
        if (running == name) {
            log(QStringLiteral("⚠️ [MacDorving] Session '%1' already running").arg(name));
            return;
        }
    }
    if (m_currentSessions.contains(session.id)) {
        log(QStringLiteral("⚠️ [MacDorving] Session with ID %1 already running").arg(LogFormat::id(session.id)));
        return;
    }

    log(QStringLiteral("🚀 [MacDorving] Starting '%1' for %2 minutes").arg(name, LogFormat::minutes(session.duration)));
    log(QStringLiteral("📱 [MacDorving] Dorving %1 apps and %2 websites")
            .arg(session.dorvedApps.size())
            .arg(session.dorvedWebsites.size()));

    // The session has to be in the map before applyDorving, which builds the union from there. The
    // store is written before enforcement begins, so the record does not depend on how the website
    // rules turn out.
    insertSession(session, name);
    announceChange();
    m_store.saveMacSession(session, name);
    applyDorving();
    // The full duration from now; the expiry sweep ends a session whose start lies in the past.
    scheduleEndTimer(session.id, session.duration);

    log(QStringLiteral("✅ [MacDorving] '%1' started (total active: %2)")
            .arg(name, QString::number(m_currentSessions.size())));
}

void MacDorvingManager::startQuickSession(double duration)
{
    QStringList apps;
    for (const DorvedApp &app : m_store.dorvedApps()) {
        if (app.isDorved && !app.bundleIdentifier.startsWith(phoneTokenPrefix))
            apps.append(app.bundleIdentifier);
    }
    QStringList websites;
    for (const DorvedWebsite &website : m_store.dorvedWebsites()) {
        if (website.isDorved)
            websites.append(website.url);
    }

    // Tested after the filtering above, so a list holding only phone picks counts as empty and
    // gets the same alert.
    if (apps.isEmpty() && websites.isEmpty()) {
        log(QStringLiteral("⚠️ [MacDorving] No Mac apps or websites to dorv"));
        showQuickSessionAlert(
            QStringLiteral("Nothing to Dorv"),
            QStringLiteral("Add at least one app or website in Add Apps & Websites before starting "
                           "a session. Apps and categories picked on iOS can't be dorved on this computer."));
        return;
    }
    // The fixed name doubles as the guard: each quick session gets a new id, so only the name can
    // show that one is already running.
    for (const QString &running : std::as_const(m_sessionNames)) {
        if (running == quickSessionName) {
            log(QStringLiteral("⚠️ [MacDorving] Quick dorv already running"));
            showQuickSessionAlert(QStringLiteral("Session Already Running"),
                                  QStringLiteral("A quick dorv session is already active. Stop it before starting a "
                                                 "new one."));
            return;
        }
    }

    log(QStringLiteral("🚀 [MacDorving] Starting '%1' for %2 minutes")
            .arg(quickSessionName, LogFormat::minutes(duration)));
    log(QStringLiteral("📱 [MacDorving] Dorving %1 Mac apps and %2 websites").arg(apps.size()).arg(websites.size()));

    // The start is now and the timer gets the same duration, so the timer and the computed end
    // time agree.
    MacDorvingSession session;
    session.id = QUuid::createUuid();
    session.startTime = m_clock.now();
    session.duration = duration;
    session.dorvedApps = apps;
    session.dorvedWebsites = websites;

    insertSession(session, quickSessionName);
    announceChange();
    m_store.saveMacSession(session, quickSessionName);
    applyDorving();
    scheduleEndTimer(session.id, duration);

    log(QStringLiteral("✅ [MacDorving] '%1' started (total active: %2)")
            .arg(quickSessionName, QString::number(m_currentSessions.size())));
}

void MacDorvingManager::addContent(const QUuid &sessionId, const QStringList &bundleIds, const QStringList &domains)
{
    const auto it = m_currentSessions.constFind(sessionId);
    if (it == m_currentSessions.cend()) {
        log(QStringLiteral("⚠️ [MacDorving] Session %1 not found for adding content")
                .arg(LogFormat::id(sessionId)));
        return;
    }
    // This refers to the entry in the map, so the changed copy is completed below before the
    // insert overwrites that entry.
    const MacDorvingSession &current = *it;
    const QStringList apps = unionOf(current.dorvedApps, bundleIds);
    const QStringList websites = unionOf(current.dorvedWebsites, domains);
    // For lists without repeats, equal sizes mean nothing new came in: [a, b] joined with [b]
    // still has two items. Leaving here avoids a needless save and another run of the website
    // rules.
    if (apps.size() == current.dorvedApps.size() && websites.size() == current.dorvedWebsites.size())
        return;

    const QString name = m_sessionNames.value(sessionId, quickSessionName);
    log(QStringLiteral("➕ [MacDorving] Adding content to '%1': now %2 apps, %3 websites")
            .arg(name, QString::number(apps.size()), QString::number(websites.size())));

    // Only the content changes. Start and duration stay as they were, so the running end timer is
    // still right and is left alone.
    MacDorvingSession updated = current;
    updated.dorvedApps = apps;
    updated.dorvedWebsites = websites;
    m_currentSessions.insert(sessionId, updated);
    emit currentSessionsChanged();
    m_store.saveMacSession(updated, name);
    applyDorving();
}

void MacDorvingManager::attachMacContent(const DorvingSession &session, const QStringList &bundleIds,
                                         const QStringList &domains)
{
    // A session already running here under this id keeps its own start, duration and timer; only
    // the new apps and websites are added.
    if (m_currentSessions.contains(session.id)) {
        addContent(session.id, bundleIds, domains);
        return;
    }
    if (bundleIds.isEmpty() && domains.isEmpty())
        return;
    // Without a start time no end can be worked out, so there would be nothing to set the timer
    // by.
    if (!session.startTime)
        return;
    const QDateTime end = endOf(*session.startTime, session.duration);
    // Counted from the session's own start, not from now: one that began 10 minutes ago for 30
    // minutes gets a timer of 20 minutes, or 1200 seconds.
    const double remaining = sessionSecondsBetween(m_clock.now(), end);
    if (remaining <= 0)
        return;

    log(QStringLiteral("🔗 [MacDorving] Attaching Mac content to '%1': %2 apps, %3 websites for %4m")
            .arg(session.name, QString::number(bundleIds.size()), QString::number(domains.size()),
                 QString::number(qint64(remaining / 60.0))));

    // The record keeps the original start and full duration, so its computed end matches the
    // session it came from. Only the timer is given the shorter remaining time.
    MacDorvingSession attached;
    attached.id = session.id;
    attached.startTime = *session.startTime;
    attached.duration = session.duration;
    attached.dorvedApps = bundleIds;
    attached.dorvedWebsites = domains;

    insertSession(attached, session.name);
    announceChange();
    m_store.saveMacSession(attached, session.name);
    applyDorving();
    scheduleEndTimer(attached.id, remaining);
}

void MacDorvingManager::extendSession(const QUuid &sessionId, double seconds)
{
    const auto it = m_currentSessions.constFind(sessionId);
    if (it == m_currentSessions.cend()) {
        log(QStringLiteral("⚠️ [MacDorving] Session %1 not found for extend").arg(LogFormat::id(sessionId)));
        return;
    }
    const QString name = m_sessionNames.value(sessionId, QStringLiteral("Unknown"));
    log(QStringLiteral("⏱️ [MacDorving] Extending session '%1' by %2 minutes")
            .arg(name, LogFormat::minutes(seconds)));

    // Two values move together, because the duration counts from the start and the timer from now.
    // With 10 of 25 minutes left, adding 5 gives a duration of 30 and a new timer of 15 minutes.
    MacDorvingSession updated = *it;
    const double currentRemaining = std::max(0.0, sessionSecondsBetween(m_clock.now(), endOf(updated)));
    const double newRemaining = currentRemaining + seconds;
    updated.duration += seconds;
    log(QStringLiteral("⏱️ [MacDorving] Current remaining: %1 min, new remaining: %2 min")
            .arg(LogFormat::minutes(currentRemaining), LogFormat::minutes(newRemaining)));

    m_currentSessions.insert(sessionId, updated);
    emit currentSessionsChanged();
    // This replaces the old timer, which would otherwise still end the session at its earlier
    // time. The dorved content is unchanged, so nothing has to be applied again.
    scheduleEndTimer(sessionId, newRemaining);

    // The store is told twice: once with the whole Mac session, so that a restore sees the new
    // end, and once with the new duration under the session's id.
    m_store.saveMacSession(updated, m_sessionNames.value(sessionId, quickSessionName));
    m_store.updateSessionDuration(sessionId, updated.duration);

    log(QStringLiteral("✅ [MacDorving] Session '%1' extended successfully").arg(name));
}

// MARK: - Enforcing

void MacDorvingManager::applyDorving()
{
    // The union is rebuilt from all running sessions on every call. That lets the same function
    // serve starts, additions and stops: an item stays in force exactly as long as some running
    // session lists it.
    QStringList apps;
    QStringList websites;
    for (const MacDorvingSession &session : std::as_const(m_currentSessions)) {
        apps = unionOf(apps, session.dorvedApps);
        websites = unionOf(websites, session.dorvedWebsites);
    }
    log(QStringLiteral("📱 [MacDorving] Applying dorving for %1 apps and %2 websites")
            .arg(apps.size())
            .arg(websites.size()));

    if (m_appDorver) {
        if (!apps.isEmpty())
            m_appDorver->start(apps);
        // Phone tokens or malformed ids alone leave the blocker's old set in force; release it instead.
        const bool anyMacApp = std::any_of(apps.cbegin(), apps.cend(),
                                           [](const QString &app) { return AppDorver::isWellFormedMacBundleId(app); });
        if (!anyMacApp)
            m_appDorver->stop();
    }

    // Cleared until this apply reports success, so the tab watch does not check for rules that are
    // still being written.
    m_rulesInPlace = false;
    // No running session lists a website, so the notice is cleared, the watch stopped and
    // ownership given up before the removal is queued. The exchange leaves the member null, and
    // the next apply makes a new blocker.
    if (websites.isEmpty()) {
        setWebsitesNotBlocked(QString());
        stopTabWatch();
        if (m_websiteDorver)
            m_websiteDorver->setOwnsRules(false);
        // Rules applied for sessions that have stopped since are not needed any more.
        removeSessionRules(std::exchange(m_websiteDorver, nullptr));
        return;
    }

    if (!m_websiteDorver)
        m_websiteDorver = m_makeWebsiteDorver();
    // The job holds its own reference, so the blocker lives until the work has run even if
    // m_websiteDorver is let go in the meantime.
    std::shared_ptr<WebsiteBlocking> dorver = m_websiteDorver;
    // Each apply takes a number. If apply 4 is still running when a removal raises the counter to
    // 5, the result of 4 sees the difference and changes no state.
    const quint64 apply = ++m_websiteRuleChanges;
    QPointer<MacDorvingManager> self(this);
    m_websiteRules.enqueue(
        [dorver, websites](WebsiteRuleQueue::Done done) { dorver->applyDorving(websites, std::move(done)); },
        [self, apply](bool success) {
            // Results are delivered even after the manager is gone; then there is no state to
            // update and a failure is merely logged.
            if (self)
                self->handleWebsiteResult(success, apply);
            else if (!success)
                log(QStringLiteral("⚠️ [MacDorving] Website dorving failed"));
        });
}

void MacDorvingManager::handleWebsiteResult(bool success, quint64 apply)
{
    // When a later apply or removal has been asked for since, its own result tells what holds.
    const bool superseded = apply != m_websiteRuleChanges;
    if (success) {
        log(QStringLiteral("✅ [MacDorving] Websites dorved successfully via firewall"));
        if (superseded)
            return;
        setWebsitesNotBlocked(QString());
        // A result that was not superseded still finds its own blocker here, because both places
        // that clear m_websiteDorver go on to removeSessionRules, which raises the counter.
        if (m_websiteDorver) {
            m_websiteDorver->setOwnsRules(true);
            m_rulesInPlace = true;
            // Counting starts again with each successful apply, so the next look at the rules
            // comes ten ticks, about 15 seconds, later.
            m_ticksSinceRulesCheck = 0;
        }
        // Only sites a running session still lists go to the block page.
        const QStringList websites = websiteUnion();
        if (m_websiteDorver && !websites.isEmpty())
            m_websiteDorver->redirectOpenTabs(websites);
        startTabWatch();
        return;
    }
    log(QStringLiteral("⚠️ [MacDorving] Website dorving failed"));
    if (superseded)
        return;
    // The blocker's own reason is preferred; the general text stands in when there is no blocker
    // or it gives none.
    QString reason = m_websiteDorver ? m_websiteDorver->failureReason() : QString();
    if (reason.isEmpty())
        reason = QStringLiteral("administrator access was not granted");
    // This decides which alert appears: with a prompt possible the user is offered another try,
    // otherwise just the reason and an OK button.
    const bool promptCanAppear = !m_websiteDorver || m_websiteDorver->passwordPromptCanAppear();
    const QString text = websitesNotBlockedText(reason);
    log(QStringLiteral("⚠️ [MacDorving] ") + text);
    setWebsitesNotBlocked(text);
    // The alert is modal, and the rule queue starts its next job only after this result has
    // returned. Posting it keeps later applies and removals from waiting until the user answers.
    QPointer<MacDorvingManager> self(this);
    m_mainLoop.post([self, reason, promptCanAppear] {
        if (self)
            self->showWebsiteFailureAlert(reason, promptCanAppear);
    });
}

void MacDorvingManager::removeSessionRules(std::shared_ptr<WebsiteBlocking> dorver)
{
    // Raised before the null test, so every earlier apply or rules check counts as overtaken even
    // when there is no blocker to remove rules with.
    ++m_websiteRuleChanges;
    if (!dorver)
        return;
    m_websiteRules.enqueue(
        [dorver](WebsiteRuleQueue::Done done) {
            // Asked when the job runs, not when it is queued, so the answer is taken after the
            // earlier jobs have ended. Each branch hands over `done`, without which the queue
            // would never start its next job.
            if (dorver->isHelperCurrent()) {
                dorver->removeViaHelper(std::move(done));
            } else {
                log(QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method"));
                dorver->removeDirect(std::move(done));
            }
        },
        [dorver](bool success) {
            log(success ? QStringLiteral("✅ [MacDorving] Websites undorved successfully via firewall")
                        : QStringLiteral("⚠️ [MacDorving] Failed to undorv websites via firewall"));
            // Tabs are brought back whether or not the removal succeeded. The captured reference
            // keeps the blocker, which did the redirecting, alive until then.
            dorver->restoreRedirectedTabs();
        });
}

QStringList MacDorvingManager::websiteUnion() const
{
    QStringList websites;
    for (const MacDorvingSession &session : std::as_const(m_currentSessions))
        websites = unionOf(websites, session.dorvedWebsites);
    return websites;
}

// MARK: - Stopping

void MacDorvingManager::stopSession(const QUuid &sessionId, bool manual)
{
    const auto it = m_currentSessions.constFind(sessionId);
    if (it == m_currentSessions.cend()) {
        log(QStringLiteral("⚠️ [MacDorving] Session %1 not found").arg(LogFormat::id(sessionId)));
        return;
    }
    const QString name = m_sessionNames.value(sessionId, QStringLiteral("Unknown"));
    // Worked out now because the removal below makes `it` invalid, while a stop by hand still
    // needs the end for its record.
    const QDateTime end = endOf(*it);
    log(QStringLiteral("🛑 [MacDorving] Stopping session '%1' (manual: %2)").arg(name, LogFormat::boolean(manual)));

    // The session's own timer may be what called this function, so it is retired instead of being
    // destroyed in the middle of its callback.
    if (auto timer = m_sessionTimers.find(sessionId); timer != m_sessionTimers.end()) {
        retire(timer->second);
        m_sessionTimers.erase(timer);
    }
    // Has to come before applyDorving, so that the new union lacks this session. If it listed x
    // and y and another running session lists y, only y stays dorved.
    m_currentSessions.remove(sessionId);
    m_sessionNames.remove(sessionId);
    announceChange();

    // Stops from the timer and the expiry sweep pass false, so only a stop by hand is reported,
    // together with the time the session would have ended.
    if (manual)
        recordManualStop(sessionId, end);

    if (!m_currentSessions.isEmpty()) {
        log(QStringLiteral("🔄 [MacDorving] Recalculating dorving for %1 remaining sessions")
                .arg(m_currentSessions.size()));
        applyDorving();
    } else {
        log(QStringLiteral("🛑 [MacDorving] No more sessions, stopping all dorving"));
        stopEverything();
    }
    // The stored record goes last, after enforcement has been recalculated, and only for this id.
    m_store.removeMacSessions({sessionId});

    log(QStringLiteral("✅ [MacDorving] Session '%1' stopped").arg(name));
}

void MacDorvingManager::stopAllSessions(bool manual)
{
    if (m_currentSessions.isEmpty())
        return;
    log(QStringLiteral("🛑 [MacDorving] Stopping all %1 sessions (manual: %2)")
            .arg(m_currentSessions.size())
            .arg(LogFormat::boolean(manual)));
    // Copied first, because the map is empty by the time the store is told which records to
    // remove.
    const QList<QUuid> ids = m_currentSessions.keys();

    // Walking the timers reaches the running sessions, since each function that inserts a session
    // also sets its end timer. Entries are only retired inside the loop and cleared after it, so
    // the iteration stays valid.
    for (auto &[id, timer] : m_sessionTimers) {
        retire(timer);
        if (manual) {
            const auto session = m_currentSessions.constFind(id);
            recordManualStop(id, session != m_currentSessions.cend() ? endOf(*session) : m_clock.now());
        }
    }
    m_sessionTimers.clear();

    stopEverything();

    m_currentSessions.clear();
    m_sessionNames.clear();
    announceChange();
    m_store.removeMacSessions(ids);

    log(QStringLiteral("✅ [MacDorving] All sessions stopped"));
}

void MacDorvingManager::stopEverything()
{
    if (m_appDorver)
        m_appDorver->stop();
    stopTabWatch();
    setWebsitesNotBlocked(QString());
    // The exchange moves the manager's reference into the removal job. A session started right
    // afterwards makes its own blocker, and its apply waits in the queue behind this removal.
    removeSessionRules(std::exchange(m_websiteDorver, nullptr));
}

void MacDorvingManager::recordManualStop(const QUuid &sessionId, const QDateTime &until)
{
    // The callback is optional. When present it is copied into the posted task, so the stop is
    // still recorded if the manager is deleted before that turn.
    if (!m_recordManualStop)
        return;
    // Runs after the stop has returned, as the schedule trigger expects.
    m_mainLoop.post([record = m_recordManualStop, sessionId, until] { record(sessionId, until); });
}

// MARK: - Timers

void MacDorvingManager::retire(TimerHandle &timer)
{
    if (!timer)
        return;
    // Cancelling stops further calls, but the object may be running its callback right now.
    // Ownership therefore moves into an empty posted task, and the timer is destroyed when that
    // task is. The move leaves the caller's slot empty, which startTabWatch depends on.
    timer->cancel();
    m_mainLoop.post([old = std::shared_ptr<Timer>(std::move(timer))] {});
}

void MacDorvingManager::scheduleEndTimer(const QUuid &sessionId, double seconds)
{
    // A first use creates an empty slot, which retire ignores; later uses retire the old timer.
    // Either way a session has one end timer at a time.
    auto &slot = m_sessionTimers[sessionId];
    retire(slot);
    QPointer<MacDorvingManager> self(this);
    slot = m_mainLoop.postAfter(secondsToMs(seconds), [self, sessionId] {
        if (self)
            self->stopSession(sessionId, false);
    });
}

void MacDorvingManager::startTabWatch()
{
    QPointer<MacDorvingManager> self(this);
    // Each apply that succeeds and is not superseded comes here, so the test for an existing timer
    // keeps a second watch from starting beside the first.
    m_mainLoop.post([self] {
        if (!self || self->m_tabWatchTimer)
            return;
        self->m_tabWatchTimer = self->m_mainLoop.repeating(tabWatchInterval, [self] {
            if (self)
                self->tabWatchTick();
        });
    });
}

void MacDorvingManager::stopTabWatch()
{
    QPointer<MacDorvingManager> self(this);
    // tabWatchTick calls this from inside the timer's own callback, which is why the timer is
    // retired in a later turn. With no timer running nothing happens, so repeated stops do no
    // harm.
    m_mainLoop.post([self] {
        if (self)
            self->retire(self->m_tabWatchTimer);
    });
}

void MacDorvingManager::checkRulesStillInPlace()
{
    std::shared_ptr<WebsiteBlocking> dorver = m_websiteDorver;
    // At most one check waits in the queue. Without the flag, a long apply or password prompt
    // would let a new check pile up every 15 seconds.
    if (!dorver || m_rulesCheckQueued)
        return;
    m_rulesCheckQueued = true;
    // Remembered so that the result can tell whether an apply or removal was asked for while the
    // check was waiting.
    const quint64 changes = m_websiteRuleChanges;
    QPointer<MacDorvingManager> self(this);
    // Going through the queue means the look at the rules never falls in the middle of an apply or
    // a removal.
    m_websiteRules.enqueue([dorver](WebsiteRuleQueue::Done done) { done(dorver->hasDorvingRules()); },
                           [self, dorver, changes](bool present) {
                               // Cleared before any early return below, or no further check could
                               // ever be queued.
                               if (self)
                                   self->m_rulesCheckQueued = false;
                               // An apply or removal asked for since decides on its own.
                               if (present || !self || !self->m_rulesInPlace || changes != self->m_websiteRuleChanges)
                                   return;
                               // With this false the ticks stop counting towards a check, so the
                               // loss is reported once. Open tabs are still redirected on each
                               // tick, and the next successful apply turns the checks back on.
                               self->m_rulesInPlace = false;
                               dorver->setOwnsRules(false);
                               const QString text =
                                   websitesNotBlockedText(QStringLiteral("their rules were removed by another program"));
                               log(QStringLiteral("⚠️ [MacDorving] ") + text);
                               self->setWebsitesNotBlocked(text);
                           });
}

void MacDorvingManager::tabWatchTick()
{
    const QStringList websites = websiteUnion();
    // The watch ends itself when no running session lists a website any longer.
    if (websites.isEmpty()) {
        stopTabWatch();
        return;
    }
    if (m_websiteDorver)
        m_websiteDorver->redirectOpenTabs(websites);
    // The counter moves only while the rules are believed to be in place, because the first
    // condition short-circuits the increment. On the tenth tick, 10 times 1.5 seconds, it starts
    // over and one check is queued.
    if (m_rulesInPlace && ++m_ticksSinceRulesCheck >= rulesCheckTicks) {
        m_ticksSinceRulesCheck = 0;
        checkRulesStillInPlace();
    }
}

void MacDorvingManager::startExpirySweep()
{
    // The sweep runs every 30 seconds, on wake and when the application becomes active. It
    // compares end times with the clock, so it also catches sessions whose timer is late or was
    // set for longer than the time really left.
    QPointer<MacDorvingManager> self(this);
    m_expirySweepTimer = m_mainLoop.repeating(expirySweepInterval, [self] {
        if (self)
            self->runExpirySweep();
    });
    if (m_workspace) {
        // The returned id is kept because the destructor needs it to remove the observer.
        m_wakeObserver = m_workspace->addObserver(Workspace::Event::DidWake, [self](const auto &) {
            if (self)
                self->runExpirySweep();
        });
    }
    if (m_notifications) {
        m_appActiveObserver = NotificationObservation(*m_notifications, applicationDidBecomeActiveNotification,
                                                      [self](const QString &, const QVariantMap &) {
                                                          if (self)
                                                              self->runExpirySweep();
                                                      });
    }
}

void MacDorvingManager::runExpirySweep()
{
    const QDateTime now = m_clock.now();
    // The ids are collected first because stopSession removes entries from the map this loop
    // walks.
    QList<QUuid> expired;
    for (auto it = m_currentSessions.cbegin(); it != m_currentSessions.cend(); ++it) {
        // An end equal to now counts as over, the same boundary that activeSessions and
        // restoreSessions use.
        if (endOf(it.value()) <= now)
            expired.append(it.key());
    }
    for (const QUuid &id : expired) {
        // The name is read before the stop, which removes it from the map.
        const QString name = m_sessionNames.value(id, QStringLiteral("Unknown"));
        log(QStringLiteral("⏰ [MacDorving] Session '%1' passed its end time — stopping via expiry sweep").arg(name));
        stopSession(id, false);
    }
}

// MARK: - Restore and clean-up

void MacDorvingManager::waitForBackendThenRestore(int counter, int maxPolls)
{
    // The counter is passed from call to call: 0 on the first, then one more every 100 ms. At the
    // limit the restore goes ahead with whatever the store holds.
    if (!m_store.hasLoadedFromBackend() && counter < maxPolls) {
        const int next = counter + 1;
        QPointer<MacDorvingManager> self(this);
        // This call usually comes from the previous poll's own callback, so the old timer is
        // retired before the slot is filled again.
        retire(m_restorePoll);
        m_restorePoll = m_mainLoop.postAfter(restorePollInterval, [self, next, maxPolls] {
            if (self)
                self->waitForBackendThenRestore(next, maxPolls);
        });
        return;
    }
    if (counter >= maxPolls)
        log(QStringLiteral("⚠️ [MacDorving] Timeout waiting for backend, proceeding with restore check"));
    restoreSessions();
}

void MacDorvingManager::restoreSessions()
{
    // One reading of the clock serves the whole restore, so a session sorted as valid still has a
    // positive remaining time further down.
    const QDateTime now = m_clock.now();
    QList<MacDorvingSession> expired;
    QList<MacDorvingSession> stopped;
    QList<MacDorvingSession> valid;
    for (const MacDorvingSession &session : m_store.loadMacSessions()) {
        // Each stored session lands in exactly one list. The end time is tested first, so a
        // session that is both over and stopped elsewhere counts as expired.
        if (endOf(session) <= now)
            expired.append(session);
        else if (m_store.isStopTombstoned(session.id, session.startTime))
            stopped.append(session); // stopped on another device while this program was not running
        else
            valid.append(session);
    }

    const auto idsOf = [](const QList<MacDorvingSession> &sessions) {
        QList<QUuid> ids;
        for (const MacDorvingSession &session : sessions)
            ids.append(session.id);
        return ids;
    };
    if (!expired.isEmpty()) {
        log(QStringLiteral("🔵 [MacDorving] Clearing %1 expired Mac session(s)").arg(expired.size()));
        m_store.removeMacSessions(idsOf(expired));
    }
    if (!stopped.isEmpty()) {
        log(QStringLiteral("🔵 [MacDorving] Clearing %1 Mac session(s) stopped on another device").arg(stopped.size()));
        m_store.removeMacSessions(idsOf(stopped));
    }
    // Sessions that restore with no websites replace no rules: the ended ones' rules go here.
    const bool validListWebsites = std::any_of(valid.cbegin(), valid.cend(),
                                               [](const MacDorvingSession &s) { return !s.dorvedWebsites.isEmpty(); });
    if ((!expired.isEmpty() || !stopped.isEmpty()) && !validListWebsites)
        removeExpiredSessionRules();

    // Sessions that are active only in the cloud account are logged and not enforced; dorving is
    // restored just from records stored by a Mac session.
    if (valid.isEmpty()) {
        const QList<DorvingSession> active = m_store.activeSessions();
        if (active.isEmpty()) {
            log(QStringLiteral("🔵 [MacDorving] No active sessions to restore"));
        } else {
            for (const DorvingSession &record : active)
                log(QStringLiteral("📱 [MacDorving] Session '%1' is active in your cloud account (started on iPhone) "
                                   "— display only")
                        .arg(record.name));
            log(QStringLiteral("🔵 [MacDorving] Not auto-starting dorving for iOS sessions"));
        }
        return;
    }

    const QList<ScheduledSession> schedules = m_store.sessions();
    const QList<DorvingSession> active = m_store.activeSessions();
    for (const MacDorvingSession &session : std::as_const(valid)) {
        // The name is looked up by id: first among the schedules, then among the active records,
        // and failing both the session is taken for a quick one. A schedule's name wins over an
        // active record's when both match.
        QString name;
        bool found = false;
        for (const ScheduledSession &schedule : schedules) {
            if (schedule.id == session.id) {
                name = schedule.name;
                found = true;
                break;
            }
        }
        if (!found) {
            for (const DorvingSession &record : active) {
                if (record.id == session.id) {
                    name = record.name;
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            name = quickSessionName;

        // The timer gets the exact remainder while the log rounds up: with 61 seconds left it
        // reports 2 minutes, and the session still ends after 61 seconds.
        const double remaining = sessionSecondsBetween(now, endOf(session));
        // Whole minutes, rounded up.
        log(QStringLiteral("🔄 [MacDorving] Restoring session '%1' with %2 minutes remaining")
                .arg(name, QString::number(qint64(std::ceil(std::max(remaining, 0.0) / 60.0)))));
        // Nothing is saved here, since the session was just read from the store.
        insertSession(session, name);
        scheduleEndTimer(session.id, remaining);
    }
    // Announced and applied once after the loop, so several restored sessions cause a single
    // website apply with their full union.
    announceChange();
    applyDorving();
}

void MacDorvingManager::cleanUpOrphanedRules()
{
    // Rules count as orphaned only when nothing could still need them. The tests go from running
    // sessions to stored ones to active records with schedules, and the first sign of use ends the
    // clean-up.
    for (const MacDorvingSession &session : std::as_const(m_currentSessions)) {
        if (!session.dorvedWebsites.isEmpty()) {
            log(QStringLiteral("🔵 [MacDorving] Active website-dorving session in progress, skipping orphan check"));
            return;
        }
    }
    const QDateTime now = m_clock.now();
    for (const MacDorvingSession &session : m_store.loadMacSessions()) {
        // Covers a stored session that is still valid but not yet restored, whose rules would
        // otherwise be removed just before they are needed.
        if (endOf(session) > now && !session.dorvedWebsites.isEmpty()) {
            log(QStringLiteral("🔵 [MacDorving] Found valid persisted Mac session with websites, skipping orphan "
                               "cleanup"));
            return;
        }
    }

    const QList<DorvingSession> active = m_store.activeSessions();
    const QList<ScheduledSession> schedules = m_store.sessions();
    bool macWebsitesInUse = false;
    for (const DorvingSession &record : active) {
        // A record without a start time, or one already past its end, cannot be using the rules.
        if (!record.startTime || endOf(*record.startTime, record.duration) <= now)
            continue;
        // Points into the local list, which is not changed while the pointer is in use.
        const ScheduledSession *schedule = nullptr;
        for (const ScheduledSession &candidate : schedules) {
            if (candidate.id == record.id) {
                schedule = &candidate;
                break;
            }
        }
        // The record's own id is tried first; the schedule it refers to is consulted only when
        // that finds nothing.
        if (!schedule && record.scheduledSessionId) {
            for (const ScheduledSession &candidate : schedules) {
                if (candidate.id == *record.scheduledSessionId) {
                    schedule = &candidate;
                    break;
                }
            }
        }
        if (schedule && schedule->macDorvedWebsites && !schedule->macDorvedWebsites->isEmpty()) {
            macWebsitesInUse = true;
            break;
        }
    }

    log(QStringLiteral("🔵 [MacDorving] Orphan check - active sessions: %1, dorving Mac websites: %2")
            .arg(active.size())
            .arg(LogFormat::boolean(macWebsitesInUse)));
    if (!macWebsitesInUse)
        removeOrphanedRules();
}

void MacDorvingManager::removeOrphanedRules()
{
    // A separate blocker is made for this job, so m_websiteDorver and the state of running
    // sessions are not touched.
    std::shared_ptr<WebsiteBlocking> dorver = m_makeWebsiteDorver();
    m_websiteRules.enqueue([dorver](WebsiteRuleQueue::Done done) {
        // Another Dorv of this account (another home folder) may be blocking with them.
        if (dorver->rulesHaveAnOwner()) {
            log(QStringLiteral("🔵 [MacDorving] Rules belong to another running Dorv of this account, skipping orphan "
                               "cleanup"));
            // Every path has to call `done`, or the queue would stay busy and later applies would
            // never start. Leaving the rules to their owner counts as success.
            done(true);
            return;
        }
        log(QStringLiteral("🧹 [MacDorving] Cleaning up orphaned dorving rules..."));
        const bool present = dorver->hasDorvingRules();
        log(QStringLiteral("🔍 [MacDorving] Firewall/hosts rules present: %1").arg(LogFormat::boolean(present)));
        if (!present) {
            log(QStringLiteral("✅ [MacDorving] Orphan cleanup complete"));
            done(true);
            return;
        }
        log(QStringLiteral("🧹 [MacDorving] Removing orphaned firewall/hosts rules..."));
        // Logs the outcome and then passes it on, which ends the job. The copy of `done` inside it
        // lets the removal finish after this function has returned.
        auto completion = [done](bool success) {
            log(success
                    ? QStringLiteral("✅ [MacDorving] Orphaned firewall/hosts rules removed")
                    : QStringLiteral("⚠️ [MacDorving] Failed to remove orphaned firewall/hosts rules (may require "
                                     "admin)"));
            done(success);
        };
        if (dorver->isHelperCurrent()) {
            dorver->removeViaHelper(completion);
        } else {
            log(QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method"));
            dorver->removeDirect(completion);
        }
        log(QStringLiteral("✅ [MacDorving] Orphan cleanup complete"));
    });
}

bool MacDorvingManager::hasDorvingRules() const
{
    // Runs directly on the calling thread with a blocker of its own, so the caller waits for the
    // answer.
    return m_makeWebsiteDorver()->hasDorvingRules();
}

void MacDorvingManager::removeRulesFromSettings(std::function<void(bool success)> result)
{
    // The result arrives on the main loop even if the manager is gone by then, so it must own what
    // it uses. An empty function is accepted and skipped by the queue.
    std::shared_ptr<WebsiteBlocking> dorver = m_makeWebsiteDorver();
    m_websiteRules.enqueue(
        [dorver](WebsiteRuleQueue::Done done) {
            if (dorver->isHelperCurrent()) {
                dorver->removeViaHelper(std::move(done));
            } else {
                log(QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method"));
                dorver->removeDirect(std::move(done));
            }
        },
        std::move(result));
}

void MacDorvingManager::removeExpiredSessionRules()
{
    std::shared_ptr<WebsiteBlocking> dorver = m_makeWebsiteDorver();
    m_websiteRules.enqueue([dorver](WebsiteRuleQueue::Done done) {
        // With no rules in place the job ends as a success without asking for the helper or a
        // direct removal.
        if (!dorver->hasDorvingRules()) {
            done(true);
            return;
        }
        log(QStringLiteral("🧹 [MacDorving] Cleaning up dorving rules from expired session..."));
        auto completion = [done](bool success) {
            log(success ? QStringLiteral("✅ [MacDorving] Expired session dorving rules removed")
                        : QStringLiteral("⚠️ [MacDorving] Failed to remove expired session dorving rules"));
            done(success);
        };
        if (dorver->isHelperCurrent()) {
            dorver->removeViaHelper(completion);
        } else {
            log(QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method"));
            dorver->removeDirect(completion);
        }
    });
}

// MARK: - Alerts

QString MacDorvingManager::websitesNotBlockedText(const QString &reason)
{
    // Blanks go first because they would hide a final full stop. "access denied. " becomes "access
    // denied", and the single stop added below ends the sentence whatever the reason looked like.
    QString why = reason.trimmed();
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    return QStringLiteral("Websites are not blocked: ") + why + QLatin1Char('.');
}

void MacDorvingManager::setWebsitesNotBlocked(const QString &text)
{
    // The signal goes out only for a real change, so repeated applies with the same outcome cause
    // no updates. An empty text means there is nothing to report.
    if (m_websitesNotBlocked == text)
        return;
    m_websitesNotBlocked = text;
    emit websiteBlockingChanged();
}

void MacDorvingManager::showWebsiteFailureAlert(const QString &reason, bool promptCanAppear)
{
    // At most one alert until the user asks for another try. After "Not Now" the flag stays set,
    // and later failures only change the text held in m_websitesNotBlocked.
    if (m_websiteAlertShown)
        return;
    m_websiteAlertShown = true;
    if (!m_alerts)
        return;

    const Alert alert = websiteFailureAlert(reason, promptCanAppear);
    // The manager may be deleted while the modal alert is open, so nothing after runModal touches
    // a member before this pointer is tested.
    QPointer<MacDorvingManager> self(this);
    m_alerts->activateApplication(true);
    const int choice = m_alerts->runModal(alert);
    // Choice 0 is the first button. That is "Try Again" only when a prompt can appear; in the
    // other alert the sole OK button is also 0, hence the second condition.
    if (self && promptCanAppear && choice == 0) {
        // Cleared before the new apply, so that another failure is shown to the user again.
        self->m_websiteAlertShown = false;
        self->applyDorving();
    }
}

Alert MacDorvingManager::websiteFailureAlert(const QString &reason, bool promptCanAppear)
{
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = QStringLiteral("Websites Are Not Being Dorved");
    if (!promptCanAppear) {
        QString why = reason.trimmed();
        while (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        // The test guards the index, as a reason of only dots or blanks is empty by now. "hosts
        // file is locked." would be shown as "Hosts file is locked."
        if (!why.isEmpty())
            why[0] = why[0].toUpper();
        alert.informativeText =
            why + QStringLiteral(".\n\nApps are still dorved, but the websites in this session stay reachable.");
        alert.buttons = {QStringLiteral("OK")};
        return alert;
    }
    alert.informativeText = QStringLiteral(
        "dorv couldn't set up website dorving because administrator access wasn't granted. Apps are still dorved, "
        "but the websites in this session stay reachable.\n\nTry again to enter your password and finish the "
        "one-time setup.");
    // The order matters: showWebsiteFailureAlert takes index 0 to mean another try.
    alert.buttons = {QStringLiteral("Try Again"), QStringLiteral("Not Now")};
    return alert;
}

void MacDorvingManager::showQuickSessionAlert(const QString &title, const QString &message)
{
    // The posted task takes the alert by value and the alerts service by pointer, not the manager,
    // so the message still appears if the manager is deleted first. The service itself has to
    // outlive the task.
    if (!m_alerts)
        return;
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = title;
    alert.informativeText = message;
    alert.buttons = {QStringLiteral("OK")};
    // Shown after the operation has returned.
    m_mainLoop.post([alerts = m_alerts, alert] { alerts->runModal(alert); });
}
