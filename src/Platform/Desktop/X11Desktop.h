#pragma once

#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Desktop/EventTap.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class MainLoop;

// The X11 desktop of $DISPLAY (or a named display) as a window manager describes it (EWMH).
// Every class opens connections of its own; a missing or lost display reads as nothing there,
// never as an error that ends the program.

// A top-level window: its process (_NET_WM_PID, only when its WM_CLIENT_MACHINE is this host)
// and the class part of its WM_CLASS.
struct X11WindowInfo {
    quint32 window = 0;
    std::optional<qint64> pid;
    std::optional<QString> windowClass;
};

// True when a window's WM_CLIENT_MACHINE names this machine (its host name).
bool isThisHost(const QByteArray &machine);

// The window manager's active window (_NET_ACTIVE_WINDOW on the root window) and a watch of
// its changes. Thread-safe.
class X11ActiveWindow {
public:
    // An empty name means $DISPLAY.
    explicit X11ActiveWindow(QString displayName = {});
    ~X11ActiveWindow();
    X11ActiveWindow(const X11ActiveWindow &) = delete;
    X11ActiveWindow &operator=(const X11ActiveWindow &) = delete;

    // None without a display or an active window.
    std::optional<X11WindowInfo> activeWindow() const;
    // Calls `changed`, on a thread of its own, each time the root's active-window property
    // changes. Replaces an earlier watch; false when the display cannot be reached.
    bool watch(std::function<void()> changed);
    void stopWatching();

private:
    struct Watch;
    struct Query;
    QString m_displayName;
    mutable std::mutex m_mutex;
    std::unique_ptr<Watch> m_watch;
    // One connection for every read, opened at the first and again after it failed.
    mutable std::mutex m_queryMutex;
    mutable std::unique_ptr<Query> m_query;
};

// Splits a stream of scroll events into gestures: Linux reports no phases, so events less than
// 150 ms apart are one gesture ("began", then "changed"), which ends once 150 ms pass without one.
class ScrollGestureSegmenter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds gestureGap{150};

    // The phase of an event at `time`.
    ScrollWheelEvent::Phase scroll(Clock::time_point time);
    // When the running gesture ends if no event comes; none outside a gesture.
    std::optional<Clock::time_point> endTime() const;
    // True, once, when the running gesture has ended by `now`.
    bool endIfDue(Clock::time_point now);
    // How long a reader may wait for the next event, in milliseconds: until the running gesture
    // ends, -1 (no limit) outside one.
    int waitMs(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> m_last;
};

// Scroll events of the whole display from XInput2 raw events on the root window: buttons 4 to 7
// and the smooth-scroll valuators (a button a smooth device only emulates is not counted
// twice), with their deltas in points. Global monitors get every scroll, over this
// application's windows too; local monitors get none, so each scroll reaches a pair of monitors
// once. No momentum phases.
class LinuxEventMonitor final : public EventMonitor {
public:
    // A scroll valuator of a device: its direction and the valuator distance of one scroll step.
    struct ScrollAxis {
        bool horizontal = false;
        double increment = 1;
    };
    // Device id to its scroll valuators by valuator number.
    using ScrollAxes = std::map<quint16, std::map<quint16, ScrollAxis>>;
    // The points one wheel click, or one step of a scroll valuator, scrolls.
    static constexpr double pointsPerScrollStep = 10;
    // The deltas in points (positive right and down) of one XInput2 raw button press or raw
    // motion event as xcb delivers it: wheel buttons 4 to 7 that the server did not emulate, and
    // the valuators `axes` names for the event's source device. None when it scrolls nothing.
    static std::optional<QPointF> scrollDelta(const void *rawEvent, const ScrollAxes &axes);

    explicit LinuxEventMonitor(MainLoop &mainLoop, QString displayName = {});
    ~LinuxEventMonitor() override;

    Handle addLocalScrollMonitor(ScrollHandler handler) override;
    Handle addGlobalScrollMonitor(ScrollHandler handler) override;
    void removeMonitor(Handle handle) override;

    // True while the raw-event reader runs (a global monitor is set and the display answered).
    bool isReading() const;

private:
    struct Reader;
    void deliver(ScrollWheelEvent event);
    void updateReader();

    MainLoop &m_mainLoop;
    QString m_displayName;
    mutable std::mutex m_mutex;
    std::map<Handle, std::pair<bool, ScrollHandler>> m_monitors;
    Handle m_next = 1;
    std::unique_ptr<Reader> m_reader;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// The listen-only event tap of X11: XInput2 raw key and button presses and raw scrolls of the
// whole display, seen without any grab, so every event still reaches its window. Keys come as
// key down (10) with the tap's key codes (Escape 53, Left 123, Right 124, Up 126, F3 99) and the
// Control flag (0x40000) while a Control key is held; the left button comes as left mouse down
// (1); scrolls as scroll wheel (22) with their point deltas and phases (1 began, 2 changed, 4
// ended). Where the server offers XInput 2.4, swipe and pinch gestures come as gestures (29)
// with their fingers, and a swipe also as a swipe (31). Other keys and buttons are not
// reported. Without XInput2 (no display, Wayland) creation fails. The grab form is
// LinuxEventTap's.
class LinuxListeningEventTap final : public EventTap {
public:
    explicit LinuxListeningEventTap(MainLoop &mainLoop, QString displayName = {});
    ~LinuxListeningEventTap() override;

    // No grab here: null.
    std::unique_ptr<EventTapPort> create(quint64 mask, Callback callback) override;
    std::unique_ptr<EventTapPort> createListenOnly(quint64 mask, Listener listener) override;
    void warpPointer(QPointF) override {}
    std::optional<QPointF> pointerLocation() const override { return std::nullopt; }

    // The tap's key code of an X keysym; none for keys it does not report.
    static std::optional<quint16> keyCodeForKeysym(quint32 keysym);
    // The tap's events of one XInput 2.4 gesture event as xcb delivers it: a swipe's or a
    // pinch's begin reports its fingers (29), a swipe's begin the swipe (31) after them, and an
    // end no fingers (29 with 0); updates report nothing.
    static QList<TappedEvent> gestureEvents(const void *gestureEvent);

private:
    class Port;
    MainLoop &m_mainLoop;
    QString m_displayName;
};

// Linux asks no user to grant the watching of other applications' input: the program is
// trusted when the display offers XInput2's raw events, and not without a display.
class LinuxAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit LinuxAccessibilityTrust(QString displayName = {});
    bool isProcessTrusted() const override;

private:
    QString m_displayName;
};
