#pragma once

#include "Core/Managers/DorvScreen/BreakOverlay.h"
#include "Core/Managers/DorvScreen/SmartPauseProbe.h"
#include "Core/Models/DorvScreenSettings.h"
#include "Platform/Runtime/MainLoop.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Alerts;
class Clock;
class DisplaySleep;
class NotificationCenter;
class Preferences;
class SerialQueue;
class ShellApplication;
class UserNotifications;
class DorvScreenManager;

// What the eye-break manager uses of the system. Anything left null is missing: no sound, no
// display sleep, no notifications, no overlay, and Smart Pause checks that answer no.
struct DorvScreenServices {
    Preferences *preferences = nullptr;
    MainLoop *mainLoop = nullptr;
    Clock *clock = nullptr;
    // The probe's serial queue; null: the manager makes "com.jqv.dorv.smartPauseProbe".
    std::shared_ptr<SerialQueue> probeQueue;
    SmartPauseProbe::Services probe;
    Alerts *alerts = nullptr;
    ShellApplication *application = nullptr;
    DisplaySleep *displaySleep = nullptr;
    UserNotifications *userNotifications = nullptr;
    NotificationCenter *notifications = nullptr;
    // The schedule watcher's catch-up pass, run on every wake or unlock.
    std::function<void()> checkForActiveSchedules;
    // Makes the break screens at the first break.
    std::function<std::unique_ptr<BreakOverlay>(DorvScreenManager &manager)> makeOverlay;
    // Subscribes the wake and unlock handler to the system's three events (wake, unlock,
    // displays woke); the subscription lasts for the life of the process.
    std::function<void(std::function<void()> handler)> observeWakeAndUnlock;
};

// The eye-break manager: counts down the work interval in whole seconds, covers the screens with
// the break overlay for the break's length, and starts the next interval when it ends. Smart
// Pause holds the interval while a probe finds a meeting, video, a chosen app, a game, a
// recording or an empty desk. Main thread only; only the probe runs on its own queue.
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
    static inline const QString awayPauseReason = QStringLiteral("You stepped away");
    static inline const QString meetingDetectedNotification = QStringLiteral("com.dorv.meetingDetected");
    static inline const QString meetingEndedNotification = QStringLiteral("com.dorv.meetingEnded");
    static inline const QString probeQueueLabel = QStringLiteral("com.jqv.dorv.smartPauseProbe");
    static inline const QString preBreakNotificationIdentifier = QStringLiteral("dorvscreen.prebreak");

    // Bounds a stored record is held to when it loads.
    static constexpr qint64 minimumIntervalMinutes = 1, maximumIntervalMinutes = 1440;
    static constexpr qint64 minimumBreakSeconds = 1, maximumBreakSeconds = 3600;
    static constexpr qint64 minimumAdvanceSeconds = 0, maximumAdvanceSeconds = 3600;

    // Only the store and the loop: no overlay, probe, sound or notifications.
    DorvScreenManager(Preferences &preferences, MainLoop &mainLoop, QObject *parent = nullptr);
    explicit DorvScreenManager(DorvScreenServices services, QObject *parent = nullptr);
    ~DorvScreenManager() override;

    static DorvScreenManager &shared();
    // Where shared() takes its overlay from; the program sets it before first use.
    static void setDefaultOverlayFactory(std::function<std::unique_ptr<BreakOverlay>(DorvScreenManager &)> factory);
    // The program's application object, whose windows a break hides again; set before first use.
    static void setDefaultApplication(ShellApplication *application);

    const DorvScreenSettings &settings() const { return m_settings; }
    // Runs the settings-change handler: stores the record, stops the breaks when they are
    // switched off, and starts afresh when switched on or the interval changed.
    void setSettings(const DorvScreenSettings &settings);
    bool isEnabled() const { return m_settings.isEnabled; }

    // True from `start` (with breaks enabled) until `stop`.
    bool isRunning() const { return m_isRunning; }
    bool isBreakActive() const { return m_isBreakActive; }
    qint64 remainingBreakSeconds() const { return m_remainingBreakSeconds; }
    // Less one for every whole second counted since it was last set, as long as it was above 0;
    // held while paused.
    double timeUntilNextBreak() const;
    void setTimeUntilNextBreak(double seconds) { restartCountdown(seconds); }
    bool isPaused() const { return m_isPaused; }
    void setIsPaused(bool paused);
    const std::optional<QString> &currentPauseReason() const { return m_currentPauseReason; }
    QString currentPauseReasonText() const { return m_currentPauseReason.value_or(QString()); }
    void setCurrentPauseReason(const std::optional<QString> &reason);
    // The menu's and the settings screen's manual pause and resume.
    Q_INVOKABLE void pauseManually();
    Q_INVOKABLE void resume();

    void setUpWakeAndUnlockObservers();
    void handleWakeOrUnlock();
    // Starts or restarts the interval when breaks are enabled.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // One Esc key-down during a break; a second within 0.5 s ends it.
    void handleEscapeKey();
    // Ends the break, sets a full interval and puts the displays to sleep.
    Q_INVOKABLE void lockScreen();
    // A test break: starts at once, whatever the switch and the pause say.
    Q_INVOKABLE void triggerBreakNow();
    // The overlay's Skip: ends the break; the next one is a full interval away.
    Q_INVOKABLE void skipBreak();
    // Counts the whole seconds that passed: the pre-break notification and the break when due.
    void intervalTick();
    void beginBreak();
    void breakCountdownTick();
    Q_INVOKABLE void endBreak();
    void invalidateTimers();
    void showOverlay();
    void hideOverlay();
    void armOverlayFailsafe();
    void overlayFailsafeFired(int generation);
    void sendPreBreakNotification();
    void checkSmartPause();
    void applySmartPauseProbeResult(bool meeting, const std::optional<QString> &reason);
    void pauseForReason(const QString &reason);
    void loadSettings();
    void saveSettings();

    BreakOverlay *overlayWindow() const { return m_overlayWindow.get(); }
    // Whether Smart Pause sees the screen casts the desktop's portal makes.
    bool watchesScreenCasts() const { return m_services.probe.screenCasts != nullptr; }
    int breakGeneration() const { return m_breakGeneration; }
    bool isSmartPauseProbeInFlight() const { return m_smartPauseProbeInFlight; }
    // Whether the interval and Smart Pause timers run (the break countdown separately).
    bool hasBreakCountdownTimer() const { return m_breakCountdownTimer != nullptr; }
    // The stored record the clamps bring into bounds; the record itself is left as it is.
    static DorvScreenSettings clamped(DorvScreenSettings settings);

signals:
    void settingsChanged();
    void isRunningChanged();
    void isBreakActiveChanged();
    void isPausedChanged();
    void currentPauseReasonChanged();
    // Once a second while a break is up, for the overlay and the menu.
    void remainingBreakSecondsChanged();

private:
    double fullInterval() const { return double(m_settings.intervalMinutes) * 60; }
    // The countdown starts again from `seconds` now, on the one-second grid of the last start;
    // the timer wakes only at the seconds that notify or break, not at every one.
    void restartCountdown(double seconds);
    void armCountdown();
    double countdownAfter(qint64 seconds) const;
    qint64 secondsCountedNow() const;
    qint64 nextCountdownEvent(qint64 after) const;
    bool notifiesAfter(qint64 seconds) const;
    void applySettings(const DorvScreenSettings &settings, bool store);
    // Runs `task` on the main loop while this manager lives.
    std::function<void()> onMainThread(std::function<void()> task);

    DorvScreenServices m_services;
    DorvScreenSettings m_settings;
    bool m_isBreakActive = false;
    qint64 m_remainingBreakSeconds = 0;
    bool m_isRunning = false;
    // The loop time of the last start, whose whole seconds the countdown counts; the
    // countdown's value when it was last set, the second of the grid it was set in, and the
    // seconds since then already handled.
    qint64 m_gridStartMs = 0;
    double m_countdownFrom = 0;
    qint64 m_countdownAnchorMs = 0;
    qint64 m_secondsCounted = 0;
    quint64 m_countdownGeneration = 0;
    bool m_isPaused = false;
    std::optional<QString> m_currentPauseReason;
    TimerHandle m_intervalTimer;
    TimerHandle m_breakCountdownTimer;
    TimerHandle m_smartPauseCheckTimer;
    std::optional<qint64> m_escPressTime;
    std::unique_ptr<BreakOverlay> m_overlayWindow;
    TimerHandle m_overlayFailsafeWorkItem;
    int m_breakGeneration = 0;
    bool m_smartPauseProbeInFlight = false;
    bool m_lastMeetingState = false;
    // Whether the program's windows were off the screen when the break began.
    bool m_applicationHiddenBeforeBreak = false;
    bool m_wakeObserversSet = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
