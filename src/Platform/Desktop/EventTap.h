#pragma once

#include <QPointF>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MainLoop;

// An input event of the whole session as a tap sees it. Types are the platform's event type
// numbers (10 key down, 11 key up, 12 flags changed, 5 mouse moved, ...).
struct TappedEvent {
    static constexpr quint32 disabledByTimeout = 0xFFFFFFFE;
    static constexpr quint32 disabledByUserInput = 0xFFFFFFFF;
    static constexpr quint64 shiftFlag = 0x20000;
    static constexpr quint16 leftShiftKeyCode = 56;
    static constexpr quint16 rightShiftKeyCode = 60;

    quint32 type = 0;
    // The platform's key code of a key or flags-changed event (56 left Shift, 60 right Shift).
    quint16 keyCode = 0;
    // The modifier flags after the event.
    quint64 flags = 0;
    // For a flags-changed event: whether its key went down (false: it came up).
    bool keyDown = false;
    // Where the pointer was, in global coordinates with the origin at the top left.
    QPointF location;
    // A scroll-wheel event (type 22): its point deltas and its scroll and momentum phases
    // (1 began, 2 changed, 4 ended; 0 none).
    double scrollDeltaX = 0;
    double scrollDeltaY = 0;
    int scrollPhase = 0;
    int momentumPhase = 0;
    // A gesture event (type 29): the fingers touching, -1 when not known.
    int touchCount = -1;

    bool operator==(const TappedEvent &) const = default;
};

// A tap in the session's event stream that sees the event types of its mask (bit n: type n)
// before any application, and passes or swallows each one. Main thread only.
class EventTapPort {
public:
    virtual ~EventTapPort() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

class EventTap {
public:
    // Returns the event to pass on, or none to swallow it. Called on the main thread.
    using Callback = std::function<std::optional<TappedEvent>(const TappedEvent &event)>;

    virtual ~EventTap() = default;
    // An active tap for the mask, enabled; null when it cannot be made. Destroying the port
    // removes the tap.
    virtual std::unique_ptr<EventTapPort> create(quint64 mask, Callback callback) = 0;
    using Listener = std::function<void(const TappedEvent &event)>;
    // A listen-only tap: it sees the events of its mask and never holds, changes or swallows
    // them. Null when it cannot be made. The base listens through `create`.
    virtual std::unique_ptr<EventTapPort> createListenOnly(quint64 mask, Listener listener);
    // Moves the pointer (global coordinates, origin at the top left) without an event.
    virtual void warpPointer(QPointF location) = 0;
    // The pointer's position, origin at the top left; none when it cannot be read.
    virtual std::optional<QPointF> pointerLocation() const = 0;
};

// A tap the test feeds: it records masks, warps and enables, and hands scripted events to the
// installed callback, keeping what the callback passed on.
class SimulatedEventTap final : public EventTap {
public:
    SimulatedEventTap();
    ~SimulatedEventTap() override;

    std::unique_ptr<EventTapPort> create(quint64 mask, Callback callback) override;
    void warpPointer(QPointF location) override;
    std::optional<QPointF> pointerLocation() const override { return m_pointer; }

    // Creating fails while set.
    void setFailsToCreate(bool fails) { m_failsToCreate = fails; }
    void setPointerLocation(std::optional<QPointF> location) { m_pointer = location; }
    // Sends the event through the installed, enabled tap: what it passed on, or the event
    // itself when no tap sees it (none when swallowed).
    std::optional<TappedEvent> send(const TappedEvent &event);

    bool isInstalled() const;
    bool isEnabled() const;
    // The mask of the installed tap, 0 without one.
    quint64 installedMask() const;
    const std::vector<quint64> &createdMasks() const { return m_masks; }
    const std::vector<QPointF> &warps() const { return m_warps; }
    int enableCount() const;

private:
    struct State;
    class Port;
    std::shared_ptr<State> m_state;
    bool m_failsToCreate = false;
    std::optional<QPointF> m_pointer;
    std::vector<quint64> m_masks;
    std::vector<QPointF> m_warps;
};

// X11: an active grab of the keyboard, and with any pointer type in the mask of the pointer,
// on the root window. Key events of Shift_L and Shift_R (by keysym) come as flags-changed
// events with the key codes 56 and 60, other modifiers as flags-changed events with their X key
// code; other keys as key down and up. X gives no way to pass a grabbed event on, so what the
// callback passes is only seen, and the server's own keys (VT switch) stay free. A grab
// another client holds refuses the tap. On Wayland (XWayland included) taps of $DISPLAY cannot
// be made.
class LinuxEventTap final : public EventTap {
public:
    // An empty display name means $DISPLAY.
    explicit LinuxEventTap(MainLoop &mainLoop, QString displayName = {});
    ~LinuxEventTap() override;

    std::unique_ptr<EventTapPort> create(quint64 mask, Callback callback) override;
    // A grab would take the input from every other application: no listen-only form here yet.
    std::unique_ptr<EventTapPort> createListenOnly(quint64 mask, Listener listener) override;
    void warpPointer(QPointF location) override;
    std::optional<QPointF> pointerLocation() const override;

    // The pointer types among the mask's bits.
    static bool maskHasPointer(quint64 mask);

private:
    class Port;
    MainLoop &m_mainLoop;
    QString m_displayName;
    struct xcb_connection_t *m_warpConnection = nullptr;
    quint32 m_warpRoot = 0;
};
