#pragma once

#include "Core/Models/DorvInputSettings.h"
#include "Platform/Desktop/EventTap.h"

#include <QObject>
#include <QPointF>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccessibilityManager;
class Clock;
class DesktopSession;
class MainLoop;
class Preferences;
class Timer;

// Locks the keyboard, and with the trackpad option the pointer, clicks and scrolling, through
// one active event tap until both Shift keys are held together for the hold time or the lock is
// stopped. Modifier changes pass so that the two Shift keys can be watched. A session that
// cannot hold the input never starts the lock, from any path. Main thread only.
class DorvInputManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDorving READ isDorving NOTIFY isDorvingChanged)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar NOTIFY settingsChanged)
    Q_PROPERTY(bool didFailToStart READ didFailToStart NOTIFY didFailToStartChanged)

public:
    struct Services {
        Preferences &preferences;
        Clock &clock;
        MainLoop &mainLoop;
        EventTap &eventTap;
        // Its trust decides whether the lock may start; none counts as not trusted.
        AccessibilityManager *accessibility;
        // None is a session where the lock works.
        const DesktopSession *session = nullptr;
    };

    static constexpr quint64 keyboardEventMask = 0x1C00;
    static constexpr quint64 trackpadEventMask = 0x25EFDC5CFE;
    static constexpr quint16 leftShiftKeyCode = TappedEvent::leftShiftKeyCode;
    static constexpr quint16 rightShiftKeyCode = TappedEvent::rightShiftKeyCode;
    static constexpr std::chrono::milliseconds progressInterval{50};
    // Stored hold times outside this range load as the default.
    static constexpr double longestHoldDuration = 60.0;
    static inline const QString settingsKey = QStringLiteral("DorvInputSettings");
    static inline const QString failureText = QStringLiteral("Input could not be dorved.");

    explicit DorvInputManager(Services services, QObject *parent = nullptr);
    ~DorvInputManager() override;

    static DorvInputManager &shared();

    // The system beep, hiding the application and bringing its main window to the front, which
    // the shell's delegate provides; without them the lock does none of these.
    void setApplicationHooks(std::function<void()> beep, std::function<void()> hideApplication,
                             std::function<void()> showMainWindow);

    const DorvInputSettings &settings() const { return m_settings; }
    // Stores the record at once; while locked, a change of the trackpad option replaces the tap.
    void setSettings(const DorvInputSettings &settings);
    bool showInMenuBar() const { return m_settings.showInMenuBar; }
    bool isDorving() const { return m_isDorving; }
    // Why this session cannot hold the input, in the words of the input tab; empty where it can.
    QString sessionLimitation() const;
    bool isAvailable() const { return sessionLimitation().isEmpty(); }
    // Share of the hold time reached, 0 to 1; not published (the screen samples it).
    double unlockProgress() const { return m_unlockProgress; }
    // The last start could not hold the input (its tap was refused); cleared by the next start.
    bool didFailToStart() const { return m_didFailToStart; }

    Q_INVOKABLE void startDorving();
    Q_INVOKABLE void stopDorving();
    void createEventTap();
    void removeEventTap();
    void recreateEventTap();
    // Decides one tapped event: the event to pass on, or none to swallow it.
    std::optional<TappedEvent> handleTappedEvent(quint32 type, const TappedEvent &event);
    void handleShiftKeyChange(quint16 keyCode, const TappedEvent &event);
    void startUnlockTimer();
    void cancelUnlock();
    void updateUnlockProgress();

    bool hasEventTap() const { return bool(m_eventTap); }
    bool isUnlocking() const { return m_unlockStartTime.has_value(); }
    std::optional<QPointF> lockedCursorPosition() const { return m_lockedCursorPosition; }
    bool leftShiftPressed() const { return m_leftShiftPressed; }
    bool rightShiftPressed() const { return m_rightShiftPressed; }
    // A stored hold time as it loads: a finite number from 0 to 60 s, else the default.
    static double sanitizedHoldDuration(double seconds);

signals:
    void settingsChanged();
    void isDorvingChanged();
    void didFailToStartChanged();
    // Each change of the unlock progress, for views that follow it without polling.
    void unlockProgressChanged();

private:
    void loadSettings();
    void saveSettings();
    void settingsDidChange(const DorvInputSettings &old);
    void recordPointer();
    void setDorving(bool dorving);
    void setUnlockProgress(double progress);
    void setDidFailToStart(bool failed);

    Services m_services;
    std::function<void()> m_beep;
    std::function<void()> m_hideApplication;
    std::function<void()> m_showMainWindow;
    DorvInputSettings m_settings;
    bool m_isDorving = false;
    double m_unlockProgress = 0;
    bool m_didFailToStart = false;
    std::unique_ptr<EventTapPort> m_eventTap;
    bool m_leftShiftPressed = false;
    bool m_rightShiftPressed = false;
    // Monotonic milliseconds when both Shift keys became down.
    std::optional<qint64> m_unlockStartTime;
    std::unique_ptr<Timer> m_progressUpdateTimer;
    std::optional<QPointF> m_lockedCursorPosition;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
