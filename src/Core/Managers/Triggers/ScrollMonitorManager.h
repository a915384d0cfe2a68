#pragma once

#include "Core/Managers/Triggers/TriggerEnvironment.h"
#include "Core/Models/ScheduledSession.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

class AccessibilityManager;
class Clock;

// The scroll trigger: three counted scroll events within 30 s start a timing phase of a
// scrolling schedule's duration; a pause of more than 10 s after 70 % of it gives up, and
// scrolling still going on at its end starts a session that blocks the frontmost app, or the
// site in the frontmost browser, for that duration. Main thread only.
class ScrollMonitorManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)
    // Empty when nothing is timed.
    Q_PROPERTY(QString activeScrollSessionId READ activeScrollSessionIdText NOTIFY activeScrollSessionIdChanged)
    Q_PROPERTY(
        double scrollSessionTimeRemaining READ scrollSessionTimeRemaining NOTIFY scrollSessionTimeRemainingChanged)
    // "idle", "detecting", "timing" or "dorved".
    Q_PROPERTY(QString scrollState READ scrollStateName NOTIFY scrollStateChanged)
    Q_PROPERTY(bool needsAccessibility READ needsAccessibility NOTIFY needsAccessibilityChanged)

public:
    // The phase, compared by case and, for timing and dorved, by the schedule identifier.
    struct ScrollState {
        enum class Case { timing, dorved, idle, detecting };
        Case state = Case::idle;
        QUuid scheduleId;

        static ScrollState timing(const QUuid &id) { return {Case::timing, id}; }
        static ScrollState dorved(const QUuid &id) { return {Case::dorved, id}; }
        static ScrollState idle() { return {Case::idle, {}}; }
        static ScrollState detecting() { return {Case::detecting, {}}; }
        bool operator==(const ScrollState &other) const
        {
            const bool hasValue = state == Case::timing || state == Case::dorved;
            return state == other.state && (!hasValue || scheduleId == other.scheduleId);
        }
        QString name() const;
    };

    struct Services {
        Clock *clock = nullptr;
        MainLoop *mainLoop = nullptr;
        EventMonitor *eventMonitor = nullptr;
        AccessibilityManager *accessibility = nullptr;
        TriggerEnvironment environment;
    };

    static constexpr int scrollThreshold = 3;
    static constexpr double scrollDetectionWindow = 30;
    static constexpr double scrollIdleTimeout = 10;
    static constexpr double giveUpFraction = 0.7;
    // Browsers whose open page is blocked instead of the browser itself.
    static const QStringList dorvableBrowserIds;
    // Browsers whose automation is asked for when monitoring starts.
    static const QStringList automationBrowserIds;

    // Subscribes to the Accessibility trust: once it is granted while it was missing,
    // monitoring starts by itself.
    explicit ScrollMonitorManager(Services services, QObject *parent = nullptr);
    ~ScrollMonitorManager() override;

    static ScrollMonitorManager &shared();

    bool isMonitoring() const { return m_isMonitoring; }
    std::optional<QUuid> activeScrollSessionId() const { return m_activeScrollSessionId; }
    QString activeScrollSessionIdText() const;
    double scrollSessionTimeRemaining() const { return m_scrollSessionTimeRemaining; }
    ScrollState scrollState() const { return m_scrollState; }
    QString scrollStateName() const { return m_scrollState.name(); }
    bool needsAccessibility() const { return m_needsAccessibility; }

    Q_INVOKABLE void startMonitoring();
    Q_INVOKABLE void stopMonitoring();
    // Re-reads the scrolling schedules after an edit.
    Q_INVOKABLE void reloadSessions();

    void refreshMonitoredSessions();
    void installEventMonitors();
    void removeEventMonitors();
    void handleScroll(const QDateTime &time);
    void startScrollSession();
    void startCountdown();
    void checkProgress();
    void dorvCurrentTarget(const QUuid &scheduleId);
    void resetToDetection();
    void stopTimers();
    std::optional<QString> currentBrowserURL(const QString &bundleIdentifier);
    std::optional<QString> runAppleScript(const QString &script);

    // State the tests look at.
    const std::vector<ScheduledSession> &monitoringSessions() const { return m_monitoringSessions; }
    int countedScrollEvents() const { return int(m_scrollTimestamps.size()); }
    bool hasEventMonitors() const { return m_localEventMonitor || m_globalEventMonitor; }
    bool isCountdownRunning() const { return m_countdownTimer != nullptr; }

signals:
    void isMonitoringChanged();
    void activeScrollSessionIdChanged();
    void scrollSessionTimeRemainingChanged();
    void scrollStateChanged();
    void needsAccessibilityChanged();

private:
    void handleEvent(const ScrollWheelEvent &event);
    void setIsMonitoring(bool value);
    void setActiveScrollSessionId(const std::optional<QUuid> &value);
    void setScrollSessionTimeRemaining(double value);
    void setScrollState(const ScrollState &value);
    void setNeedsAccessibility(bool value);
    double secondsSince(const QDateTime &moment) const;
    void retire(TimerHandle &timer);

    Clock &m_clock;
    MainLoop &m_mainLoop;
    EventMonitor &m_eventMonitor;
    AccessibilityManager &m_accessibility;
    TriggerEnvironment m_environment;

    bool m_isMonitoring = false;
    std::optional<QUuid> m_activeScrollSessionId;
    double m_scrollSessionTimeRemaining = 0;
    ScrollState m_scrollState;
    bool m_needsAccessibility = false;

    std::optional<EventMonitor::Handle> m_localEventMonitor;
    std::optional<EventMonitor::Handle> m_globalEventMonitor;
    QList<QDateTime> m_scrollTimestamps;
    std::optional<QDateTime> m_lastScrollTime;
    TimerHandle m_countdownTimer;
    TimerHandle m_delayedReset;
    // The monitored schedules in the store's order; one entry per identifier.
    std::vector<ScheduledSession> m_monitoringSessions;
    std::optional<ScheduledSession> m_currentSession;
    double m_sessionDuration = 0;
    std::optional<QDateTime> m_sessionStartTime;
    QMetaObject::Connection m_accessibilityCancellable;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
