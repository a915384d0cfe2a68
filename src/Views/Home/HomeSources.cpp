/*
 * Connects the home screen's read and command interface to the live managers by forwarding each
 * call to the one that owns the data. Nothing is cached here, so a read returns what the manager
 * holds at that moment. In the other direction the constructor folds the managers' separate change
 * signals into the single `changed`, which carries no payload, so listeners read again whatever
 * they show. The managers are held by reference and must outlive this object.
 */
#include "Views/Home/HomeSources.h"

#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Core/Managers/Triggers/MacUsageLimitManager.h"
#include "Core/Managers/Triggers/ScrollMonitorManager.h"
#include "Core/Models/AppState.h"

SharedHomeSources::SharedHomeSources(MacDorvingManager &engine, ScrollMonitorManager &scrollMonitor,
                                     MacPermissionsManager &permissions, MacUsageLimitManager &usageLimits,
                                     AccessibilityManager &accessibility, MacScheduleManager &schedules,
                                     AppState &appState, QObject *parent)
    : HomeSources(parent), m_engine(engine), m_scrollMonitor(scrollMonitor), m_permissions(permissions),
      m_usageLimits(usageLimits), m_accessibility(accessibility), m_schedules(schedules), m_appState(appState)
{
    // Connecting a signal to a signal re-emits it with no slot in between. A change that touches
    // two of these sources gives two `changed` emissions, so listeners must cope with repeats.
    connect(&appState, &AppState::currentUserChanged, this, &HomeSources::changed);
    connect(&engine, &MacDorvingManager::currentSessionsChanged, this, &HomeSources::changed);
    connect(&engine, &MacDorvingManager::sessionNamesChanged, this, &HomeSources::changed);
    connect(&engine, &MacDorvingManager::websiteBlockingChanged, this, &HomeSources::changed);
    // Only the yes/no need for Accessibility is relayed here; the tracker itself is handed out
    // through `accessibilityManager` for the banner to observe directly.
    connect(&scrollMonitor, &ScrollMonitorManager::needsAccessibilityChanged, this, &HomeSources::changed);
    connect(&permissions, &MacPermissionsManager::automationStatusByBrowserChanged, this, &HomeSources::changed);
    connect(&usageLimits, &MacUsageLimitManager::usageSecondsByScheduleIdChanged, this, &HomeSources::changed);
}

SharedHomeSources &SharedHomeSources::shared()
{
    // Built on the first call, after the managers' own `shared` calls have returned, and kept
    // until the program exits. It has no QObject parent, so nothing else may delete it.
    static SharedHomeSources sources(MacDorvingManager::shared(), ScrollMonitorManager::shared(),
                                     MacPermissionsManager::shared(), MacUsageLimitManager::shared(),
                                     AccessibilityManager::shared(), MacScheduleManager::shared(),
                                     AppState::shared());
    return sources;
}

QList<MacDorvingManager::ActiveSession> SharedHomeSources::macActiveSessions() const
{
    return m_engine.activeSessions();
}

QMap<QUuid, MacDorvingSession> SharedHomeSources::macCurrentSessions() const
{
    return m_engine.currentSessions();
}

bool SharedHomeSources::needsAccessibility() const { return m_scrollMonitor.needsAccessibility(); }
bool SharedHomeSources::anyBrowserAutomationDenied() const { return m_permissions.anyBrowserAutomationDenied(); }
QStringList SharedHomeSources::deniedBrowserNames() const { return m_permissions.deniedBrowserNames(); }

QStringList SharedHomeSources::runningAppBundleIdentifiers() const
{
    return m_permissions.runningAppBundleIdentifiers();
}

QHash<QUuid, double> SharedHomeSources::usageSecondsByScheduleId() const
{
    return m_usageLimits.usageSecondsByScheduleId();
}

// Passes the request on at each call and keeps no flag here, so repeated starts reach the
// permission manager as they come.
void SharedHomeSources::startPermissionPolling() { m_permissions.startPolling(); }

void SharedHomeSources::checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded)
{
    m_permissions.checkAutomation(bundleIdentifiers, askUserIfNeeded);
}

QMap<QUuid, QString> SharedHomeSources::macSessionNames() const { return m_engine.sessionNames(); }
void SharedHomeSources::startQuickSession(double seconds) { m_engine.startQuickSession(seconds); }
void SharedHomeSources::extendSession(const QUuid &sessionId, double seconds) { m_engine.extendSession(sessionId, seconds); }

void SharedHomeSources::addContent(const QUuid &sessionId, const QStringList &bundleIds, const QStringList &domains)
{
    m_engine.addContent(sessionId, bundleIds, domains);
}

void SharedHomeSources::attachMacContent(const DorvingSession &session, const QStringList &bundleIds,
                                         const QStringList &domains)
{
    m_engine.attachMacContent(session, bundleIds, domains);
}

void SharedHomeSources::stopSession(const QUuid &sessionId, bool manual) { m_engine.stopSession(sessionId, manual); }

// Resuming and manual triggering go to the schedule manager, which takes the whole schedule, while
// quick, extend and stop calls go to the engine with at most a session id.
void SharedHomeSources::resumeSession(const ScheduledSession &schedule, double seconds)
{
    m_schedules.resumeSession(schedule, seconds);
}

void SharedHomeSources::triggerManualSession(const ScheduledSession &schedule)
{
    m_schedules.triggerManualSession(schedule);
}

void SharedHomeSources::reloadScrollSessions() { m_scrollMonitor.reloadSessions(); }

std::optional<QString> SharedHomeSources::currentUserName() const
{
    // Two absences end up the same: no signed-in user, and a user whose optional name is not set.
    // An empty but present name is passed on as it is, so callers must handle blank text.
    const auto user = m_appState.currentUser();
    return user ? user->name : std::nullopt;
}
