#pragma once

#include "Core/Models/DorvScreenSettings.h"
#include "Platform/Runtime/MainLoop.h"

#include <QObject>
#include <QString>
#include <optional>

class Preferences;

// The eye-break manager: counts down the work interval once a second, then holds a break for
// its length and starts the next interval. Main thread only.
// Not yet here: the break overlay, Smart Pause, the pre-break notification and wake handling.
class DorvScreenManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isBreakActive READ isBreakActive NOTIFY isBreakActiveChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QString currentPauseReason READ currentPauseReasonText NOTIFY currentPauseReasonChanged)

public:
    static inline const QString settingsKey = QStringLiteral("DorvScreenSettings");
    static inline const QString manualPauseReason = QStringLiteral("Manually paused");

    DorvScreenManager(Preferences &preferences, MainLoop &mainLoop, QObject *parent = nullptr);

    static DorvScreenManager &shared();

    const DorvScreenSettings &settings() const { return m_settings; }
    // Stores the record; turning breaks off stops them, a new interval restarts the cycle.
    void setSettings(const DorvScreenSettings &settings);
    bool isEnabled() const { return m_settings.isEnabled; }

    // True from `start` (with breaks enabled) until `stop`.
    bool isRunning() const { return m_intervalTimer != nullptr; }
    bool isBreakActive() const { return m_isBreakActive; }
    qint64 remainingBreakSeconds() const { return m_remainingBreakSeconds; }
    double timeUntilNextBreak() const { return m_timeUntilNextBreak; }
    void setTimeUntilNextBreak(double seconds) { m_timeUntilNextBreak = seconds; }
    bool isPaused() const { return m_isPaused; }
    void setIsPaused(bool paused);
    const std::optional<QString> &currentPauseReason() const { return m_currentPauseReason; }
    QString currentPauseReasonText() const { return m_currentPauseReason.value_or(QString()); }
    void setCurrentPauseReason(const std::optional<QString> &reason);

    // Does nothing while breaks are disabled; otherwise restarts the interval from its full length.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void triggerBreakNow();
    Q_INVOKABLE void endBreak();
    void intervalTick();
    void beginBreak();
    void breakCountdownTick();
    void loadSettings();
    void saveSettings();

signals:
    void settingsChanged();
    void isRunningChanged();
    void isBreakActiveChanged();
    void isPausedChanged();
    void currentPauseReasonChanged();

private:
    double fullInterval() const { return double(m_settings.intervalMinutes) * 60; }

    Preferences &m_preferences;
    MainLoop &m_mainLoop;
    DorvScreenSettings m_settings;
    bool m_isBreakActive = false;
    qint64 m_remainingBreakSeconds = 0;
    double m_timeUntilNextBreak = 0;
    bool m_isPaused = false;
    std::optional<QString> m_currentPauseReason;
    TimerHandle m_intervalTimer;
    TimerHandle m_breakCountdownTimer;
};
