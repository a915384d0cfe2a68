#include "Views/Home/HomeSources.h"

#include "Core/Managers/AccessibilityManager.h"
#include "Core/Managers/MacPermissionsManager.h"
#include "Core/Managers/MacUsageLimitManager.h"
#include "Core/Managers/ScrollMonitorManager.h"

SharedHomeSources::SharedHomeSources(MacDorvingManager &engine, ScrollMonitorManager &scrollMonitor,
                                     MacPermissionsManager &permissions, MacUsageLimitManager &usageLimits,
                                     AccessibilityManager &accessibility, QObject *parent)
    : HomeSources(parent), m_engine(engine), m_scrollMonitor(scrollMonitor), m_permissions(permissions),
      m_usageLimits(usageLimits), m_accessibility(accessibility)
{
    connect(&engine, &MacDorvingManager::currentSessionsChanged, this, &HomeSources::changed);
    connect(&engine, &MacDorvingManager::sessionNamesChanged, this, &HomeSources::changed);
    connect(&scrollMonitor, &ScrollMonitorManager::needsAccessibilityChanged, this, &HomeSources::changed);
    connect(&permissions, &MacPermissionsManager::automationStatusByBrowserChanged, this, &HomeSources::changed);
    connect(&usageLimits, &MacUsageLimitManager::usageSecondsByScheduleIdChanged, this, &HomeSources::changed);
}

SharedHomeSources &SharedHomeSources::shared()
{
    static SharedHomeSources sources(MacDorvingManager::shared(), ScrollMonitorManager::shared(),
                                     MacPermissionsManager::shared(), MacUsageLimitManager::shared(),
                                     AccessibilityManager::shared());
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

void SharedHomeSources::startPermissionPolling() { m_permissions.startPolling(); }

void SharedHomeSources::checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded)
{
    m_permissions.checkAutomation(bundleIdentifiers, askUserIfNeeded);
}
