/*
 * Defines the boundary between the home screen and the managers it depends on, with one live and
 * one simulated implementation. State is pulled through const getters, commands go out through the
 * other virtuals, and `changed` tells the screen when to pull again. The live class forwards to
 * managers it holds by reference. The simulated one answers from public fields and records what it
 * was asked to do, so a test sets fields, calls `publish`, acts on the screen and then inspects
 * the records.
 */
#pragma once

#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Models/ScheduledSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

// Forward declarations are enough for types used here by reference or pointer. The engine's header
// has to be included, because the nested `ActiveSession` type appears in the signatures and a
// nested class can't be forward declared.
class AccessibilityManager;
class AppState;
class MacPermissionsManager;
class MacScheduleManager;
class MacUsageLimitManager;
class ScrollMonitorManager;

// What the home screen reads of the session engine, the scroll and usage triggers, the
// permission trackers and the signed-in user, and the operations it runs on them. `changed` is emitted whenever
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
    // Display names for the denied browsers; `checkAutomation` below works with bundle identifiers
    // instead, so the two lists can't be swapped.
    virtual QStringList deniedBrowserNames() const = 0;
    virtual QStringList runningAppBundleIdentifiers() const = 0;
    // Keyed by schedule id, not session id. A schedule may have no entry, so look it up with a
    // default.
    virtual QHash<QUuid, double> usageSecondsByScheduleId() const = 0;
    virtual void startPermissionPolling() = 0;
    // With `askUserIfNeeded` false the caller asks for a check without prompting the user.
    virtual void checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded) = 0;
    // The Accessibility tracker the banner observes; may be null.
    virtual AccessibilityManager *accessibilityManager() const = 0;

    // `MacDorvingManager.sessionNames`.
    virtual QMap<QUuid, QString> macSessionNames() const = 0;
    // Durations in this interface are in seconds, passed as double.
    virtual void startQuickSession(double seconds) = 0;
    // `seconds` is the time to add, not a new total length.
    virtual void extendSession(const QUuid &sessionId, double seconds) = 0;
    // Takes the id of a session the engine runs on the Mac; the home screen uses
    // `attachMacContent` for sessions that came from the phone.
    virtual void addContent(const QUuid &sessionId, const QStringList &bundleIds, const QStringList &domains) = 0;
    // Needs the whole record instead of an id, and adds Mac apps and websites to a phone session.
    virtual void attachMacContent(const DorvingSession &session, const QStringList &bundleIds,
                                  const QStringList &domains) = 0;
    // `manual` is true when the user stopped the session, as the detail sheet's stop action does.
    virtual void stopSession(const QUuid &sessionId, bool manual) = 0;
    // The schedule trigger's `resumeSession` and `triggerManualSession`.
    virtual void resumeSession(const ScheduledSession &schedule, double seconds) = 0;
    // Starts the schedule without a duration from the caller; `resumeSession` is the one that is
    // given the seconds left.
    virtual void triggerManualSession(const ScheduledSession &schedule) = 0;
    // `ScrollMonitorManager.reloadSessions`.
    virtual void reloadScrollSessions() = 0;
    // The signed-in user's name, when there is a user with one.
    virtual std::optional<QString> currentUserName() const = 0;
    // `MacDorvingManager.websitesNotBlockedText`.
    virtual QString websitesNotBlockedText() const { return {}; }

signals:
    // Has no arguments, so a listener can't tell which source changed and has to read again all it
    // depends on.
    void changed();
};

// The program's shared managers.
class SharedHomeSources final : public HomeSources {
    Q_OBJECT
public:
    // Takes each manager as a parameter instead of reaching for the shared ones, so an instance
    // can also be built around others. No ownership passes to this object.
    SharedHomeSources(MacDorvingManager &engine, ScrollMonitorManager &scrollMonitor,
                      MacPermissionsManager &permissions, MacUsageLimitManager &usageLimits,
                      AccessibilityManager &accessibility, MacScheduleManager &schedules, AppState &appState,
                      QObject *parent = nullptr);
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
    // Never null here, unlike in the simulated class. The const method can return a non-const
    // pointer because constness does not reach through a reference member.
    AccessibilityManager *accessibilityManager() const override { return &m_accessibility; }
    QMap<QUuid, QString> macSessionNames() const override;
    void startQuickSession(double seconds) override;
    void extendSession(const QUuid &sessionId, double seconds) override;
    void addContent(const QUuid &sessionId, const QStringList &bundleIds, const QStringList &domains) override;
    void attachMacContent(const DorvingSession &session, const QStringList &bundleIds,
                          const QStringList &domains) override;
    void stopSession(const QUuid &sessionId, bool manual) override;
    void resumeSession(const ScheduledSession &schedule, double seconds) override;
    void triggerManualSession(const ScheduledSession &schedule) override;
    void reloadScrollSessions() override;
    std::optional<QString> currentUserName() const override;
    // Replaces the base version, which returns empty text for implementations that have nothing to
    // report.
    QString websitesNotBlockedText() const override { return m_engine.websitesNotBlockedText(); }

private:
    // References can't be reseated, so an instance stays with the same managers for its whole
    // life.
    MacDorvingManager &m_engine;
    ScrollMonitorManager &m_scrollMonitor;
    MacPermissionsManager &m_permissions;
    MacUsageLimitManager &m_usageLimits;
    AccessibilityManager &m_accessibility;
    MacScheduleManager &m_schedules;
    AppState &m_appState;
};

// Plain fields a test sets; call `publish` after changing them.
class SimulatedHomeSources final : public HomeSources {
    Q_OBJECT
public:
    using HomeSources::HomeSources;

    // Writing a field emits nothing. Set all the fields of a scenario first and publish once, so
    // that the screen never refreshes from a half-prepared state.
    QList<MacDorvingManager::ActiveSession> activeSessions;
    QMap<QUuid, MacDorvingSession> currentSessions;
    bool needsAccessibilityValue = false;
    QStringList deniedBrowsers;
    QStringList runningApps;
    QHash<QUuid, double> usage;
    // Not owned. It starts as null, so the screen's handling of a missing tracker is what a test
    // gets by default.
    AccessibilityManager *accessibility = nullptr;
    // Polling starts and automation checks have records of their own and do not appear in `calls`.
    int pollingStarts = 0;
    // One entry per check, in order, pairing the bundle identifiers with the ask-the-user flag.
    QList<std::pair<QStringList, bool>> automationChecks;
    QMap<QUuid, QString> sessionNames;
    std::optional<QString> userName;
    QString websitesNotBlocked;
    // Every operation run, in order: "startQuickSession 1800", "extendSession <id> 900",
    // "addContent <id> apps|websites", "attachMacContent <id> apps|websites",
    // "stopSession <id>", "resumeSession <name> 600", "triggerManualSession <name>",
    // "reloadScrollSessions".
    QStringList calls;

    void publish() { emit changed(); }

    QList<MacDorvingManager::ActiveSession> macActiveSessions() const override { return activeSessions; }
    QMap<QUuid, MacDorvingSession> macCurrentSessions() const override { return currentSessions; }
    bool needsAccessibility() const override { return needsAccessibilityValue; }
    // Derived from the name list so that the two answers can't disagree: one name in
    // `deniedBrowsers` makes this true, an empty list makes it false.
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
    QMap<QUuid, QString> macSessionNames() const override { return sessionNames; }
    // The number is written in Qt's default format with six significant digits: 1800 gives "1800",
    // but 1234567 gives "1.23457e+06". Expected strings in tests have to match that.
    void startQuickSession(double seconds) override { calls.append(QStringLiteral("startQuickSession %1").arg(seconds)); }
    void extendSession(const QUuid &sessionId, double seconds) override
    {
        // Ids are written without braces, the same form the home screen uses for its tile ids.
        calls.append(QStringLiteral("extendSession %1 %2").arg(sessionId.toString(QUuid::WithoutBraces)).arg(seconds));
    }
    void addContent(const QUuid &sessionId, const QStringList &bundleIds, const QStringList &domains) override
    {
        // Apps a and b with website d give "a,b|d". The bar is written even when a side is empty,
        // so two empty lists end in a lone "|".
        calls.append(QStringLiteral("addContent %1 %2|%3")
                         .arg(sessionId.toString(QUuid::WithoutBraces), bundleIds.join(','), domains.join(',')));
    }
    void attachMacContent(const DorvingSession &session, const QStringList &bundleIds,
                          const QStringList &domains) override
    {
        // Of the session record only the id is kept in the text.
        calls.append(QStringLiteral("attachMacContent %1 %2|%3")
                         .arg(session.id.toString(QUuid::WithoutBraces), bundleIds.join(','), domains.join(',')));
    }
    // The manual flag is left unnamed and is not part of the recorded text.
    void stopSession(const QUuid &sessionId, bool) override
    {
        calls.append(QStringLiteral("stopSession %1").arg(sessionId.toString(QUuid::WithoutBraces)));
    }
    void resumeSession(const ScheduledSession &schedule, double seconds) override
    {
        // Schedules are recorded by name, not id, so give the schedules in a test distinct names.
        calls.append(QStringLiteral("resumeSession %1 %2").arg(schedule.name).arg(seconds));
    }
    void triggerManualSession(const ScheduledSession &schedule) override
    {
        calls.append(QStringLiteral("triggerManualSession %1").arg(schedule.name));
    }
    void reloadScrollSessions() override { calls.append(QStringLiteral("reloadScrollSessions")); }
    std::optional<QString> currentUserName() const override { return userName; }
    QString websitesNotBlockedText() const override { return websitesNotBlocked; }
};
