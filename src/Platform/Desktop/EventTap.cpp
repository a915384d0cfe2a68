/*
 * Lets a callback see input events, either scripted ones or those of an X11 grab. The simulated
 * tap and its port share one state object, which `send` consults to decide whether the callback
 * runs. The Linux tap connects, grabs and only then starts a reader thread, which translates X
 * events and posts them to the main loop, where the callback runs. The callback's return value
 * decides what `send` returns, but is ignored under X11. Destroying a port ends its tap.
 */
#include "Platform/Desktop/EventTap.h"

#include "Platform/Runtime/MainLoop.h"

#include <atomic>
#include <chrono>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

// Simulated

struct SimulatedEventTap::State {
    bool installed = false;
    bool enabled = false;
    quint64 mask = 0;
    Callback callback;
    // Counts calls of `setEnabled(true)` only, even on an enabled tap; `create` sets `enabled`
    // directly and adds nothing.
    int enables = 0;
};

class SimulatedEventTap::Port final : public EventTapPort {
public:
    explicit Port(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // Resets the shared state so that `create` can succeed again. The enable count stays, as it
    // runs across all ports of the tap.
    ~Port() override
    {
        m_state->installed = false;
        m_state->enabled = false;
        m_state->mask = 0;
        m_state->callback = nullptr;
    }
    void setEnabled(bool enabled) override
    {
        if (enabled)
            ++m_state->enables;
        m_state->enabled = enabled;
    }
    bool isEnabled() const override { return m_state->enabled; }

private:
    std::shared_ptr<State> m_state;
};

SimulatedEventTap::SimulatedEventTap() : m_state(std::make_shared<State>())
{
}

SimulatedEventTap::~SimulatedEventTap() = default;

std::unique_ptr<EventTapPort> EventTap::createListenOnly(quint64 mask, Listener listener)
{
    return create(mask, [listener = std::move(listener)](const TappedEvent &event) -> std::optional<TappedEvent> {
        listener(event);
        return event;
    });
}

std::unique_ptr<EventTapPort> LinuxEventTap::createListenOnly(quint64, Listener)
{
    return nullptr;
}

std::unique_ptr<EventTapPort> SimulatedEventTap::create(quint64 mask, Callback callback)
{
    // Recorded before the refusal below, so a failed attempt also shows in the created masks.
    m_masks.push_back(mask);
    if (m_failsToCreate || m_state->installed)
        return nullptr;
    m_state->installed = true;
    m_state->enabled = true;
    m_state->mask = mask;
    m_state->callback = std::move(callback);
    return std::make_unique<Port>(m_state);
}

void SimulatedEventTap::warpPointer(QPointF location)
{
    m_warps.push_back(location);
    m_pointer = location;
}

std::optional<TappedEvent> SimulatedEventTap::send(const TappedEvent &event)
{
    const bool notice = event.type == TappedEvent::disabledByTimeout || event.type == TappedEvent::disabledByUserInput;
    // Disable notices skip the enabled and mask tests, as their type numbers lie far above the 64
    // mask bits. For the rest, `type < 64` must come before the shift, which is undefined from 64
    // on. With mask 0x400, type 10 gives (0x400 >> 10) & 1 = 1 and is seen; type 11 gives 0 and
    // comes back untouched.
    const bool seen = m_state->installed && m_state->callback &&
                      (notice || (m_state->enabled && event.type < 64 && (m_state->mask >> event.type) & 1));
    if (!seen)
        return event;
    // A copy: the callback may replace the tap.
    const Callback callback = m_state->callback;
    return callback(event);
}

bool SimulatedEventTap::isInstalled() const
{
    return m_state->installed;
}

bool SimulatedEventTap::isEnabled() const
{
    return m_state->enabled;
}

quint64 SimulatedEventTap::installedMask() const
{
    return m_state->installed ? m_state->mask : 0;
}

int SimulatedEventTap::enableCount() const
{
    return m_state->enables;
}

// Linux

namespace {

// The button, motion, drag and wheel types that `translate` produces; any of them makes the tap
// grab the pointer too. A mask with only bits 10 to 12 leaves the pointer free.
constexpr quint64 pointerTypes = (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 4) | (1ull << 5) | (1ull << 6) |
                                 (1ull << 7) | (1ull << 22) | (1ull << 25) | (1ull << 26) | (1ull << 27);

bool isModifierKeysym(xcb_keysym_t keysym)
{
    // Shift_L ... Hyper_R, the ISO level and group shifts, Num_Lock.
    return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe13) || keysym == 0xff7f;
}

xcb_connection_t *connectTo(const QString &displayName, xcb_window_t *root)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screen = 0;
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
    // xcb_connect returns an object even when it fails, so the error must be asked for and the
    // object still released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to the screen the display name selects: for ":0.1", `screen` is 1 and the iterator
    // moves once. `rem` is 0 when there is no such screen.
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    *root = it.data->root;
    return c;
}

} // namespace

class LinuxEventTap::Port final : public EventTapPort {
public:
    Port(MainLoop &mainLoop, xcb_connection_t *connection, xcb_window_t root, quint64 mask, Callback callback)
        : m_mainLoop(mainLoop), m_connection(connection), m_root(root), m_pointer(maskHasPointer(mask)),
          m_callback(std::make_shared<Callback>(std::move(callback))), m_symbols(xcb_key_symbols_alloc(connection))
    {
    }

    // Clearing `m_alive` first turns calls already posted to the main loop into no-ops, as they
    // share the flag but do not keep the port alive.
    ~Port() override
    {
        *m_alive = false;
        // A port whose grab failed has no thread. A running reader sleeps in poll without a
        // timeout, so the write wakes it. The join must come before the descriptor, the symbols
        // and the connection are released, since the reader uses all three.
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        ::close(m_stop);
        ungrab();
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }

    // False when the keyboard (or the pointer) is held by another client.
    bool grab()
    {
        // A menu or a button of our own may still hold a grab for a moment after it closed.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const xcb_grab_status_t status = tryGrab();
            if (status == XCB_GRAB_STATUS_SUCCESS) {
                m_enabled = true;
                return true;
            }
            // Only a grab held elsewhere or a frozen device may clear up by itself, so any other
            // status ends the attempts at once. Ten tries with 20 ms sleeps hold the calling
            // thread for about 200 ms.
            if (status != XCB_GRAB_STATUS_ALREADY_GRABBED && status != XCB_GRAB_STATUS_FROZEN)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void startReading()
    {
        m_thread = std::thread([this] { read(); });
    }

    // A repeated call does nothing. Enabling tries once, without the retries of `grab`, so the
    // caller learns from `isEnabled` whether it worked. The reader thread keeps running while the
    // tap is disabled.
    void setEnabled(bool enabled) override
    {
        if (enabled == m_enabled)
            return;
        if (enabled) {
            m_enabled = tryGrab() == XCB_GRAB_STATUS_SUCCESS;
        } else {
            ungrab();
            m_enabled = false;
        }
    }
    bool isEnabled() const override { return m_enabled; }

private:
    xcb_grab_status_t tryGrab()
    {
        auto *keyboard = xcb_grab_keyboard_reply(
            m_connection,
            xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        // A missing reply means a failed request or connection; it is mapped to a status that
        // `grab` does not retry.
        const auto status = keyboard ? xcb_grab_status_t(keyboard->status) : XCB_GRAB_STATUS_NOT_VIEWABLE;
        free(keyboard);
        if (status != XCB_GRAB_STATUS_SUCCESS || !m_pointer)
            return status;
        const uint16_t events =
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
        auto *pointer =
            xcb_grab_pointer_reply(m_connection,
                                   xcb_grab_pointer(m_connection, 0, m_root, events, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                   nullptr);
        const auto pointerStatus = pointer ? xcb_grab_status_t(pointer->status) : XCB_GRAB_STATUS_NOT_VIEWABLE;
        free(pointer);
        // Both devices or neither: when the pointer is refused, the keyboard goes back too. The
        // flush sends that request now, as no reply is awaited that would send it.
        if (pointerStatus != XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
            xcb_flush(m_connection);
        }
        return pointerStatus;
    }

    void ungrab()
    {
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        if (m_pointer)
            xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
        // The answer itself is thrown away. Waiting for it ensures that the server has handled the
        // ungrabs before this returns.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    void read()
    {
        for (;;) {
            pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_stop, POLLIN, 0}};
            // Sleeps until X data or a stop arrives. An interrupted wait is not an error: the loop
            // carries on with the checks below.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) || xcb_connection_has_error(m_connection))
                return;
            // One wake-up can bring several events, so the queue is drained before polling again.
            // `translate` copies the values it needs, which lets the event be freed before the
            // post.
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const std::optional<TappedEvent> tapped = translate(event);
                free(event);
                // The posted call shares ownership of the callback and the alive flag, but
                // `enabled` is a plain pointer into the port, so `*alive` must be tested first.
                // Events still queued when the tap is disabled are dropped here.
                if (tapped)
                    m_mainLoop.post([callback = m_callback, alive = m_alive, enabled = &m_enabled, e = *tapped] {
                        if (*alive && *enabled)
                            (*callback)(e);
                    });
            }
        }
    }

    // Runs on the reader thread; the Shift state is its own.
    std::optional<TappedEvent> translate(xcb_generic_event_t *event)
    {
        TappedEvent tapped;
        // The top bit marks events made with SendEvent; masking it off lets them match the same
        // cases.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
            const bool down = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            // Column 0 is the unshifted symbol, so a key is classed the same way whatever
            // modifiers are held.
            const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(m_symbols, key->detail, 0);
            tapped.location = QPointF(key->root_x, key->root_y);
            if (isModifierKeysym(keysym)) {
                tapped.type = 12;
                tapped.keyDown = down;
                tapped.keyCode = keysym == 0xffe1   ? TappedEvent::leftShiftKeyCode
                                 : keysym == 0xffe2 ? TappedEvent::rightShiftKeyCode
                                                    : quint16(key->detail);
                // Updated before the flags are set, so a Shift press already carries the flag. The
                // set holds key codes: with both Shifts down, releasing one leaves the other in it
                // and the flag stays.
                if (keysym == 0xffe1 || keysym == 0xffe2) {
                    if (down)
                        m_shiftsDown.insert(key->detail);
                    else
                        m_shiftsDown.erase(key->detail);
                }
            } else {
                tapped.type = down ? 10 : 11;
                tapped.keyCode = quint16(key->detail);
            }
            tapped.flags = m_shiftsDown.empty() ? 0 : TappedEvent::shiftFlag;
            return tapped;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            const auto *button = reinterpret_cast<xcb_button_press_event_t *>(event);
            const bool down = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
            tapped.location = QPointF(button->root_x, button->root_y);
            // X reports each wheel step as a press and a release of buttons 4 to 7. Taking only
            // the press gives one event for each step.
            if (button->detail >= 4 && button->detail <= 7) {
                if (!down)
                    return std::nullopt;
                tapped.type = 22;
            } else if (button->detail == 1) {
                tapped.type = down ? 1 : 2;
            } else if (button->detail == 3) {
                tapped.type = down ? 3 : 4;
            } else {
                tapped.type = down ? 25 : 26;
            }
            tapped.flags = m_shiftsDown.empty() ? 0 : TappedEvent::shiftFlag;
            return tapped;
        }
        case XCB_MOTION_NOTIFY: {
            const auto *motion = reinterpret_cast<xcb_motion_notify_event_t *>(event);
            tapped.location = QPointF(motion->root_x, motion->root_y);
            // The first match wins: with buttons 1 and 3 both held, the type is 6. Type 5 is a
            // move with none of the five buttons down.
            tapped.type = (motion->state & XCB_BUTTON_MASK_1)                                             ? 6
                          : (motion->state & XCB_BUTTON_MASK_3)                                           ? 7
                          : (motion->state & (XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5)) ? 27
                                                                                                          : 5;
            tapped.flags = m_shiftsDown.empty() ? 0 : TappedEvent::shiftFlag;
            return tapped;
        }
        default:
            return std::nullopt;
        }
    }

    MainLoop &m_mainLoop;
    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    bool m_pointer;
    std::shared_ptr<Callback> m_callback;
    xcb_key_symbols_t *m_symbols;
    bool m_enabled = false;
    std::set<xcb_keycode_t> m_shiftsDown;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread m_thread;
};

LinuxEventTap::LinuxEventTap(MainLoop &mainLoop, QString displayName)
    : m_mainLoop(mainLoop), m_displayName(std::move(displayName))
{
}

LinuxEventTap::~LinuxEventTap()
{
    if (m_warpConnection)
        xcb_disconnect(m_warpConnection);
}

bool LinuxEventTap::maskHasPointer(quint64 mask)
{
    return (mask & pointerTypes) != 0;
}

std::unique_ptr<EventTapPort> LinuxEventTap::create(quint64 mask, Callback callback)
{
    // Under XWayland a grab holds only the X11 clients' input: the lock would claim what it is not.
    if (m_displayName.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    xcb_window_t root = 0;
    xcb_connection_t *c = connectTo(m_displayName, &root);
    if (!c)
        return nullptr;
    // The port owns the connection from here, so a refused grab closes it when `port` goes out of
    // scope. Reading starts last, once the grab is held.
    auto port = std::make_unique<Port>(m_mainLoop, c, root, mask, std::move(callback));
    if (!port->grab())
        return nullptr;
    port->startReading();
    return port;
}

void LinuxEventTap::warpPointer(QPointF location)
{
    // Warps follow every pointer motion while the pointer is held: one connection for all.
    if (m_warpConnection && xcb_connection_has_error(m_warpConnection)) {
        // An xcb connection does not recover from an error, so it is dropped and reopened within
        // the same call.
        xcb_disconnect(m_warpConnection);
        m_warpConnection = nullptr;
    }
    if (!m_warpConnection)
        m_warpConnection = connectTo(m_displayName, &m_warpRoot);
    if (!m_warpConnection)
        return;
    // With no source window the position is absolute on the root window. The casts cut fractions,
    // so 812.7 becomes 812.
    xcb_warp_pointer(m_warpConnection, XCB_NONE, m_warpRoot, 0, 0, 0, 0, int16_t(location.x()), int16_t(location.y()));
    xcb_flush(m_warpConnection);
}

std::optional<QPointF> LinuxEventTap::pointerLocation() const
{
    xcb_window_t root = 0;
    xcb_connection_t *c = connectTo(m_displayName, &root);
    if (!c)
        return std::nullopt;
    auto *reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    std::optional<QPointF> location;
    if (reply)
        location = QPointF(reply->root_x, reply->root_y);
    free(reply);
    xcb_disconnect(c);
    return location;
}
