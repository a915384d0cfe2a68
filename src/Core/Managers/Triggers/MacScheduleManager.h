#pragma once

#include "Core/Managers/Triggers/ScheduleTriggerHooks.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Calendar;
class Clock;
class NotificationCenter;
class Preferences;
class Workspace;

// Starts the sessions of time schedules: on time in their start minute, and by catch-up for
// the rest of a window that is already open. Keeps the schedule that starts next and the
// sessions the user stopped by hand.
class MacScheduleManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)
    Q_PROPERTY(QString nextScheduledSessionName READ nextScheduledSessionName NOTIFY nextScheduledSessionChanged)

public:
    static constexpr double checkInterval = 30;
    static inline const QString lastRunDatesKey = QStringLiteral("MacScheduleLastRunDates");
    static inline const QString manuallyStoppedKey = QStringLiteral("MacScheduleManuallyStoppedSessions");

    // With a workspace, monitoring also catches up when the system wakes.
    MacScheduleManager(Clock &clock, MainLoop &mainLoop, Preferences &preferences, NotificationCenter &notifications,
                       ScheduleTriggerHooks hooks, Workspace *workspace = nullptr, QObject *parent = nullptr);
    ~MacScheduleManager() override;

    static MacScheduleManager &shared();

    bool isMonitoring() const { return m_isMonitoring; }
    const std::optional<ScheduledSession> &nextScheduledSession() const { return m_nextScheduledSession; }
    QString nextScheduledSessionName() const;
    double timeUntilNextSession() const;
    Q_INVOKABLE QString timeUntilNextText() const { return countdownText(timeUntilNextSession()); }
    // "--:--" when nothing is ahead, otherwise "Xm" or "Xh Ym".
    static QString countdownText(double seconds);
    const QHash<QUuid, QDateTime> &lastRunDates() const { return m_lastRunDates; }
    const QHash<QUuid, QDateTime> &manuallyStoppedSessions() const { return m_manuallyStoppedSessions; }

    Q_INVOKABLE void startMonitoring();
    Q_INVOKABLE void checkSchedules();
    bool isDueNow(const ScheduledSession &schedule, const QDateTime &now) const;
    void triggerSession(const ScheduledSession &schedule);
    void startScheduledSession(const ScheduledSession &schedule);
    void syncPhoneOnlySession(const ScheduledSession &schedule);
    void updateNextSession(const QList<ScheduledSession> &schedules, const QDateTime &now);
    void loadLastRunDates();
    void saveLastRunDates();

    // Waits for the store's first cloud load (0.1 s polls, up to `limit`), then runs the
    // catch-up pass 0.5 s later.
    void catchUpAtLaunch(std::shared_ptr<int> attempts, int limit);
    Q_INVOKABLE void checkForActiveSchedules();
    void startCatchUpSession(const ScheduledSession &schedule, double remaining);
    void syncPhoneOnlyCatchUp(const ScheduledSession &schedule, double remaining);
    void resumeSession(const ScheduledSession &schedule, double seconds);
    void triggerManualSession(const ScheduledSession &schedule);
    void recordManualStop(const QUuid &sessionId, const QDateTime &expiresAt);
    void loadManualStops();
    void saveManualStops();

signals:
    void isMonitoringChanged();
    void nextScheduledSessionChanged();

private:
    struct ActiveScheduleWindow {
        QDateTime startTime;
        QDateTime endTime;
        double remainingDuration = 0;
    };

    std::optional<ActiveScheduleWindow> activeWindow(const ScheduledSession &schedule, const QDateTime &now,
                                                     const Calendar &calendar) const;
    bool isAlreadyRunning(const ScheduledSession &schedule, const QDateTime &now) const;
    void startMacSession(const ScheduledSession &schedule, double duration);
    void handOffToPhone(const ScheduledSession &schedule, double duration, TriggerType triggerType);
    void after(std::chrono::milliseconds delay, std::function<void()> task);

    Clock &m_clock;
    MainLoop &m_mainLoop;
    Preferences &m_preferences;
    NotificationCenter &m_notifications;
    ScheduleTriggerHooks m_hooks;
    Workspace *m_workspace;
    std::optional<quint64> m_wakeObserver;

    bool m_isMonitoring = false;
    std::optional<ScheduledSession> m_nextScheduledSession;
    // As of the last check, at m_countdownAnchorMs on the loop's clock.
    double m_timeUntilNextSession = 0;
    qint64 m_countdownAnchorMs = 0;
    TimerHandle m_monitorTimer;
    std::vector<TimerHandle> m_delayedSteps;
    QHash<QUuid, QDateTime> m_lastRunDates;
    QHash<QUuid, QDateTime> m_manuallyStoppedSessions;
};
