#pragma once

#include "Core/Managers/MacDorvingManager.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

class AccessibilityManager;
class MacPermissionsManager;
class MacUsageLimitManager;
class ScrollMonitorManager;

// What the home screen reads of the session engine, the scroll and usage triggers and the
// permission trackers, and the two permission actions it runs. `changed` is emitted whenever
// any of them republishes. Main thread only.
class HomeSources : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `MacDorvingManager.activeSessions`: running Mac sessions with a name and a future end.
    virtual QList<MacDorvingManager::ActiveSession> macActiveSessions() const = 0;
    // `MacDorvingManager.currentSessions`.
    virtual QMap<QUuid, MacDorvingSession> macCurrentSessions() const = 0;
    virtual bool needsAccessibility() const = 0;
    virtual bool anyBrowserAutomationDenied() const = 0;
    virtual QStringList deniedBrowserNames() const = 0;
    virtual QStringList runningAppBundleIdentifiers() const = 0;
    virtual QHash<QUuid, double> usageSecondsByScheduleId() const = 0;
    virtual void startPermissionPolling() = 0;
    virtual void checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded) = 0;
    // The Accessibility tracker the banner observes; may be null.
    virtual AccessibilityManager *accessibilityManager() const = 0;

signals:
    void changed();
};

// The program's shared managers.
class SharedHomeSources final : public HomeSources {
    Q_OBJECT
public:
    SharedHomeSources(MacDorvingManager &engine, ScrollMonitorManager &scrollMonitor,
                      MacPermissionsManager &permissions, MacUsageLimitManager &usageLimits,
                      AccessibilityManager &accessibility, QObject *parent = nullptr);
    static SharedHomeSources &shared();

    QList<MacDorvingManager::ActiveSession> macActiveSessions() const override;
    QMap<QUuid, MacDorvingSession> macCurrentSessions() const override;
    bool needsAccessibility() const override;
    bool anyBrowserAutomationDenied() const override;
    QStringList deniedBrowserNames() const override;
    QStringList runningAppBundleIdentifiers() const override;
    QHash<QUuid, double> usageSecondsByScheduleId() const override;
    void startPermissionPolling() override;
    void checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded) override;
    AccessibilityManager *accessibilityManager() const override { return &m_accessibility; }

private:
    MacDorvingManager &m_engine;
    ScrollMonitorManager &m_scrollMonitor;
    MacPermissionsManager &m_permissions;
    MacUsageLimitManager &m_usageLimits;
    AccessibilityManager &m_accessibility;
};

// Plain fields a test sets; call `publish` after changing them.
class SimulatedHomeSources final : public HomeSources {
    Q_OBJECT
public:
    using HomeSources::HomeSources;

    QList<MacDorvingManager::ActiveSession> activeSessions;
    QMap<QUuid, MacDorvingSession> currentSessions;
    bool needsAccessibilityValue = false;
    QStringList deniedBrowsers;
    QStringList runningApps;
    QHash<QUuid, double> usage;
    AccessibilityManager *accessibility = nullptr;
    int pollingStarts = 0;
    QList<std::pair<QStringList, bool>> automationChecks;

    void publish() { emit changed(); }

    QList<MacDorvingManager::ActiveSession> macActiveSessions() const override { return activeSessions; }
    QMap<QUuid, MacDorvingSession> macCurrentSessions() const override { return currentSessions; }
    bool needsAccessibility() const override { return needsAccessibilityValue; }
    bool anyBrowserAutomationDenied() const override { return !deniedBrowsers.isEmpty(); }
    QStringList deniedBrowserNames() const override { return deniedBrowsers; }
    QStringList runningAppBundleIdentifiers() const override { return runningApps; }
    QHash<QUuid, double> usageSecondsByScheduleId() const override { return usage; }
    void startPermissionPolling() override { ++pollingStarts; }
    void checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded) override
    {
        automationChecks.append({bundleIdentifiers, askUserIfNeeded});
    }
    AccessibilityManager *accessibilityManager() const override { return accessibility; }
};
