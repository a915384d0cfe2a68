/*
 * Watches an X display for the active window, scrolling, keys, clicks and touchpad gestures, and
 * turns them into callbacks. A watcher opens its own connection, selects events on the root window
 * and starts an EventThread, whose body drains xcb's queue and then waits on the socket and a stop
 * descriptor. Active-window changes are called back on that thread, while scroll and tapped events
 * are posted to the main loop behind an alive flag that the owner clears on destruction. Scrolling
 * passes through scrollDelta, which turns axis values into points, and ScrollGestureSegmenter,
 * which cuts the stream into gestures at pauses.
 */
#include "Platform/Desktop/X11Desktop.h"

#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/OwnedThread.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

namespace {

// One connection to the display, closed with the object; null when the display did not answer.
class Connection {
public:
    explicit Connection(const QString &displayName)
    {
        const QByteArray name = displayName.toLocal8Bit();
        int screen = 0;
        // With a null name xcb takes the display from DISPLAY. It also fills in the screen number
        // of the name, such as 1 for ":0.1".
        m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
        if (xcb_connection_has_error(m_connection)) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // Screens are listed in order, so screen 1 takes one step. A number past the end runs rem
        // down to 0 and leaves the root at 0, which isOpen() counts as closed.
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        m_root = it.rem ? it.data->root : 0;
    }
    ~Connection()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_connection && m_root && !xcb_connection_has_error(m_connection); }
    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char *name) const
    {
        if (!m_connection)
            return XCB_ATOM_NONE;
        // The 0 lets the server create an atom nobody has interned yet, so XCB_ATOM_NONE means
        // that the request failed, not that the name is unknown.
        auto *reply = xcb_intern_atom_reply(m_connection,
                                            xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // Returns once the server has handled every request sent before.
    void sync() const { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    // The property's bytes, none when the window has no such property of that type.
    std::optional<QByteArray> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        // The length is counted in 32-bit units: at most 4096 bytes are read, and a longer value
        // comes back cut off.
        auto *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1024), nullptr);
        if (!reply)
            return std::nullopt;
        std::optional<QByteArray> value;
        // For a property of another type the server answers with the real type and no bytes, and
        // for a missing one with type none. Both give nullopt, while an empty property of the
        // right type gives an empty array.
        if (reply->type == type && reply->type != XCB_ATOM_NONE) {
            const int length = xcb_get_property_value_length(reply);
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), length);
        }
        free(reply);
        return value;
    }

    // Reads the first 32-bit item of a property, be it a number or a window id. Fewer than four
    // bytes count as no value.
    std::optional<quint32> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        const auto bytes = this->property(window, property, type);
        if (!bytes || bytes->size() < int(sizeof(quint32)))
            return std::nullopt;
        quint32 value = 0;
        // Items of 32 bits arrive in the client's own byte order, so a plain copy gives the
        // number.
        memcpy(&value, bytes->constData(), sizeof value);
        return value;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// An eventfd that says stop; closed once neither the thread nor its owner needs it.
struct StopSignal {
    // The counter is written by stop() and read by nobody, so once signalled the descriptor stays
    // readable and each later poll sees it. An EventThread therefore serves a single run.
    StopSignal() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~StopSignal()
    {
        if (fd >= 0)
            ::close(fd);
    }
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;
    const int fd;
};

// A thread that waits on the connection and on a stop signal. Stopped in a callback on the
// thread itself, it ends by itself once it is back at its wait: its body holds what it uses.
class EventThread {
public:
    EventThread() : m_stop(std::make_shared<StopSignal>()) {}
    ~EventThread() { stop(); }

    void start(std::function<void(int stopFd)> body)
    {
        // The lambda holds its own share of the signal, so the descriptor stays open for the body
        // even when the EventThread is destroyed from one of its callbacks.
        m_thread = OwnedThread([body = std::move(body), stop = m_stop] { body(stop->fd); });
    }
    void stop()
    {
        if (!m_thread.isRunning())
            return;
        const uint64_t one = 1;
        // The write has to come before end(): the body may be sitting in poll without a time
        // limit, and this is what wakes it.
        [[maybe_unused]] const ssize_t written = ::write(m_stop->fd, &one, sizeof one);
        m_thread.end();
    }

private:
    std::shared_ptr<StopSignal> m_stop;
    OwnedThread m_thread;
};

// Whether the stop signal was given: a body checks between callbacks, since one may stop it.
bool stopGiven(int stopFd)
{
    // A zero timeout makes this a look and not a wait, and the signal stays up for waitForEvents()
    // to see as well.
    pollfd stop{stopFd, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0 && (stop.revents & POLLIN);
}

// Waits for the connection or the stop signal, up to `timeoutMs` (-1: no limit). False when
// stopped or the connection failed. Events that xcb has already read (during a round trip) wait
// in its queue, not on the socket: callers take them with xcb_poll_for_event before waiting.
bool waitForEvents(xcb_connection_t *connection, int stopFd, int timeoutMs)
{
    pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    // An interrupted wait counts as a wake-up: the caller goes round its loop, finds nothing new
    // and waits again.
    if (ready < 0)
        return errno == EINTR;
    // A timeout gives true too, which lets the callers end a gesture whose pause has run out.
    return !(fds[1].revents & POLLIN) && !xcb_connection_has_error(connection);
}

} // namespace

// Active window

bool isThisHost(const QByteArray &machine)
{
    char name[256] = {};
    // One byte less than the buffer is offered, so the last one stays zero and a cut-off name is
    // still terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return false;
    QByteArray text = machine;
    // A client may store the name with its terminator, and "host\0" has to match "host".
    while (text.endsWith('\0'))
        text.chop(1);
    return !text.isEmpty() && text.compare(QByteArray(name), Qt::CaseInsensitive) == 0;
}

// Destroying this stops the thread, so dropping the pointer is all it takes to end a watch.
struct X11ActiveWindow::Watch {
    EventThread thread;
};

// Keeps a connection and the atoms interned on it, so that repeated questions need no new
// handshake. The connection has to stay the first member: members are initialised in the order of
// declaration, and the atoms are asked for through it.
struct X11ActiveWindow::Query {
    explicit Query(const QString &displayName)
        : connection(displayName), activeWindow(connection.atom("_NET_ACTIVE_WINDOW")),
          utf8String(connection.atom("UTF8_STRING")), wmPid(connection.atom("_NET_WM_PID"))
    {
    }
    Connection connection;
    xcb_atom_t activeWindow;
    xcb_atom_t utf8String;
    xcb_atom_t wmPid;
};

X11ActiveWindow::X11ActiveWindow(QString displayName) : m_displayName(std::move(displayName))
{
}

X11ActiveWindow::~X11ActiveWindow()
{
    stopWatching();
}

std::optional<X11WindowInfo> X11ActiveWindow::activeWindow() const
{
    // Held for the whole query, since another caller could otherwise replace m_query while its
    // connection is in use.
    std::lock_guard lock(m_queryMutex);
    // A connection that broke since the last call is replaced along with its atoms, because atom
    // numbers hold for one run of the X server only.
    if (!m_query || !m_query->connection.isOpen())
        m_query = std::make_unique<Query>(m_displayName);
    const Connection &connection = m_query->connection;
    if (!connection.isOpen())
        return std::nullopt;
    // The root window's property holds the id of the active window, and 0 stands for none.
    const auto window = connection.cardinal(connection.root(), m_query->activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == 0)
        return std::nullopt;
    X11WindowInfo info;
    info.window = *window;
    // A window's process number names a process of this machine only when its client runs here
    // (an ssh -X window carries the number of a process on another machine).
    std::optional<QByteArray> machine = connection.property(*window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING);
    if (!machine)
        machine = connection.property(*window, XCB_ATOM_WM_CLIENT_MACHINE, m_query->utf8String);
    // A window that names no machine does not count as local, and its pid stays unset.
    const bool local = machine && isThisHost(*machine);
    if (const auto pid = connection.cardinal(*window, m_query->wmPid, XCB_ATOM_CARDINAL); local && pid && *pid)
        info.pid = qint64(*pid);
    if (const auto wmClass = connection.property(*window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // "instance\0class\0"
        const QList<QByteArray> parts = wmClass->split('\0');
        // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part; the second is the
        // class. A value without a zero byte gives one part and leaves windowClass unset.
        if (parts.size() >= 2 && !parts.at(1).isEmpty())
            info.windowClass = QString::fromUtf8(parts.at(1));
    }
    return info;
}

bool X11ActiveWindow::watch(std::function<void()> changed)
{
    // The old watch goes before the new connection is tried, so a false return also means that no
    // watch is running.
    stopWatching();
    auto connection = std::make_shared<Connection>(m_displayName);
    if (!connection->isOpen())
        return false;
    const xcb_atom_t active = connection->atom("_NET_ACTIVE_WINDOW");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection->get(), connection->root(), XCB_CW_EVENT_MASK, &mask);
    // Requests wait in xcb's buffer until something flushes it. This round trip sends the
    // selection, so that changes made after watch() returns are reported.
    connection->sync();
    auto watch = std::make_unique<Watch>();
    watch->thread.start([connection, active, changed = std::move(changed)](int stopFd) {
        // The queue is drained before the first wait because sync() may already have read events
        // into it.
        do {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection->get())) {
                // The top bit of response_type marks events sent by another client; masking it off
                // lets those count too.
                const bool relevant = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                      reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == active;
                // What is needed from the event is worked out by now, so it can go before the
                // callback, and the early return below has nothing left to release.
                free(event);
                if (relevant) {
                    changed();
                    if (stopGiven(stopFd))
                        return;
                }
            }
        } while (waitForEvents(connection->get(), stopFd, -1));
    });
    std::lock_guard lock(m_mutex);
    m_watch = std::move(watch);
    return true;
}

void X11ActiveWindow::stopWatching()
{
    std::unique_ptr<Watch> watch;
    {
        // Taking the pointer out under the lock gives the watch to one caller; a second one finds
        // null and has nothing to stop.
        std::lock_guard lock(m_mutex);
        watch = std::move(m_watch);
    }
    // Joined outside the lock: the callback may ask for the active window.
    watch.reset();
}

// Gestures

ScrollWheelEvent::Phase ScrollGestureSegmenter::scroll(Clock::time_point time)
{
    // A pause of exactly gestureGap starts a new gesture, in line with endIfDue(), which treats
    // that same instant as due.
    const bool continues = m_last && time - *m_last < gestureGap;
    m_last = time;
    return continues ? ScrollWheelEvent::Phase::Changed : ScrollWheelEvent::Phase::Began;
}

std::optional<ScrollGestureSegmenter::Clock::time_point> ScrollGestureSegmenter::endTime() const
{
    if (!m_last)
        return std::nullopt;
    return *m_last + gestureGap;
}

int ScrollGestureSegmenter::waitMs(Clock::time_point now) const
{
    const auto end = endTime();
    // No gesture is open, and -1 tells poll to wait without limit.
    if (!end)
        return -1;
    // Rounded up, so that 0.4 ms left becomes 1: rounding down would give 0 and keep the thread
    // spinning until the end time. The floor of 0 keeps an end already past from turning negative,
    // which poll would take as no limit.
    return int(std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(*end - now).count()));
}

bool ScrollGestureSegmenter::endIfDue(Clock::time_point now)
{
    if (!m_last || now < *m_last + gestureGap)
        return false;
    // With no last time the end is reported once, waitMs() goes back to -1 and the next scroll
    // begins a new gesture.
    m_last.reset();
    return true;
}

// Scroll events

namespace {

// Whether the display offers XInput2, asking for version 2.`minor`; `offeredMinor` gets the
// minor version the server agreed to.
bool hasXInput2(const Connection &connection, uint8_t *opcode, uint16_t minor = 2, int *offeredMinor = nullptr)
{
    // This reply belongs to xcb's own cache and must not be freed, unlike the version reply below.
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection.get(), &xcb_input_id);
    if (!extension || !extension->present)
        return false;
    auto *version = xcb_input_xi_query_version_reply(connection.get(),
                                                     xcb_input_xi_query_version(connection.get(), 2, minor), nullptr);
    const bool supported = version && version->major_version >= 2;
    // A server that answers with a major version above 2 is taken to have the minor version asked
    // for.
    if (supported && offeredMinor)
        *offeredMinor = version->major_version > 2 ? minor : version->minor_version;
    free(version);
    // Generic events carry this number, and the readers compare it to tell XInput2's events from
    // those of other extensions.
    if (opcode)
        *opcode = extension->major_opcode;
    return supported;
}

LinuxEventMonitor::ScrollAxes scrollValuators(const Connection &connection)
{
    LinuxEventMonitor::ScrollAxes axes;
    auto *reply = xcb_input_xi_query_device_reply(
        connection.get(), xcb_input_xi_query_device(connection.get(), XCB_INPUT_DEVICE_ALL), nullptr);
    if (!reply)
        return axes;
    for (auto devices = xcb_input_xi_query_device_infos_iterator(reply); devices.rem;
         xcb_input_xi_device_info_next(&devices)) {
        // Indexing makes an entry for each listed device, even one without scroll axes. The
        // readers ask the server again when a moving device has no entry, so without this a plain
        // mouse would cause a query on each motion.
        auto &numbers = axes[devices.data->deviceid];
        for (auto classes = xcb_input_xi_device_info_classes_iterator(devices.data); classes.rem;
             xcb_input_device_class_next(&classes)) {
            if (classes.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL)
                continue;
            const auto *scroll = reinterpret_cast<const xcb_input_scroll_class_t *>(classes.data);
            // The fraction counts in units of 1/2^32 and is added to the signed whole part: 1 and
            // 2147483648 make 1.5, and -1 with the same fraction makes -0.5.
            const double increment = double(scroll->increment.integral) + double(scroll->increment.frac) / 4294967296.0;
            // scrollDelta() divides by the increment, so a zero is replaced by 1.
            numbers[scroll->number] = {scroll->scroll_type == XCB_INPUT_SCROLL_TYPE_HORIZONTAL,
                                       increment == 0 ? 1.0 : increment};
        }
    }
    free(reply);
    return axes;
}

bool isRawScrollCandidate(const xcb_input_raw_button_press_event_t *event)
{
    return event->event_type == XCB_INPUT_RAW_BUTTON_PRESS || event->event_type == XCB_INPUT_RAW_MOTION;
}

} // namespace

// Gives the scroll of one raw event in points, or nothing when the event does not scroll. Positive
// y is down and positive x is right, for wheel buttons as well as axes.
std::optional<QPointF> LinuxEventMonitor::scrollDelta(const void *rawEvent, const ScrollAxes &axes)
{
    // Raw motion has the same layout as a raw button press, so one cast serves both and event_type
    // tells them apart.
    const auto *event = static_cast<const xcb_input_raw_button_press_event_t *>(rawEvent);
    constexpr double step = pointsPerScrollStep;
    if (event->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
        // A smooth-scrolling device's wheel buttons are emulated from its valuators, counted below.
        if (event->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED)
            return std::nullopt;
        // X reports wheel clicks as buttons 4 to 7: up, down, left and right. One press is one
        // step.
        switch (event->detail) {
        case 4:
            return QPointF(0, -step);
        case 5:
            return QPointF(0, step);
        case 6:
            return QPointF(-step, 0);
        case 7:
            return QPointF(step, 0);
        default:
            return std::nullopt;
        }
    }
    if (event->event_type != XCB_INPUT_RAW_MOTION)
        return std::nullopt;
    // Events are selected on the master devices, but sourceid names the physical device, and the
    // increments are its own.
    const auto found = axes.find(event->sourceid);
    if (found == axes.end() || found->second.empty())
        return std::nullopt;
    const uint32_t *mask = xcb_input_raw_button_press_valuator_mask(event);
    const int maskLength = xcb_input_raw_button_press_valuator_mask_length(event);
    const xcb_input_fp3232_t *values = xcb_input_raw_button_press_axisvalues(event);
    const int valueCount = xcb_input_raw_button_press_axisvalues_length(event);
    QPointF delta;
    bool scrolled = false;
    // Each set bit in the mask stands for an axis that has a value, and the values are packed in
    // bit order. The index counts set bits, so it moves on for axes that do not scroll as well:
    // with bits 0, 2 and 3 set, axis 3 takes values[2].
    int index = 0;
    for (int word = 0; word < maskLength; ++word) {
        for (int bit = 0; bit < 32; ++bit) {
            if (!(mask[word] & (1u << bit)))
                continue;
            // Valuator numbers run on across the mask words, so bit 2 of word 1 is valuator 34.
            const auto axis = found->second.find(uint16_t(word * 32 + bit));
            if (index < valueCount && axis != found->second.end()) {
                const double value = double(values[index].integral) + double(values[index].frac) / 4294967296.0;
                if (value != 0) {
                    scrolled = true;
                    // The increment is the distance of one wheel step: a value of 60 with an
                    // increment of 120 makes half a step. A negative increment turns the direction
                    // round.
                    const double points = value / axis->second.increment * step;
                    if (axis->second.horizontal)
                        delta.rx() += points;
                    else
                        delta.ry() += points;
                }
            }
            ++index;
        }
    }
    // The flag decides and not the sum, so moves that cancel out still count as scrolling, while
    // plain pointer motion gives nothing.
    if (!scrolled)
        return std::nullopt;
    return delta;
}

struct LinuxEventMonitor::Reader {
    EventThread thread;
};

LinuxEventMonitor::LinuxEventMonitor(MainLoop &mainLoop, QString displayName)
    : m_mainLoop(mainLoop), m_displayName(std::move(displayName))
{
}

LinuxEventMonitor::~LinuxEventMonitor()
{
    // Calls already queued on the main loop read this flag before they touch the object, so those
    // that run after its destruction do nothing.
    m_alive->store(false);
    std::unique_ptr<Reader> reader;
    {
        std::lock_guard lock(m_mutex);
        reader = std::move(m_reader);
    }
    // The reader's body reaches m_mainLoop through this object, so it is stopped here, before the
    // members go.
    reader.reset();
}

EventMonitor::Handle LinuxEventMonitor::addLocalScrollMonitor(ScrollHandler handler)
{
    std::lock_guard lock(m_mutex);
    const Handle handle = m_next++;
    // The flag tells a global monitor from a local one. A local one starts no reader, and
    // deliver() passes it over.
    m_monitors.emplace(handle, std::make_pair(false, std::move(handler)));
    return handle;
}

EventMonitor::Handle LinuxEventMonitor::addGlobalScrollMonitor(ScrollHandler handler)
{
    Handle handle = 0;
    {
        std::lock_guard lock(m_mutex);
        handle = m_next++;
        m_monitors.emplace(handle, std::make_pair(true, std::move(handler)));
    }
    // updateReader() takes m_mutex itself, so the lock above has to be released first.
    updateReader();
    return handle;
}

void LinuxEventMonitor::removeMonitor(Handle handle)
{
    {
        std::lock_guard lock(m_mutex);
        m_monitors.erase(handle);
    }
    updateReader();
}

bool LinuxEventMonitor::isReading() const
{
    std::lock_guard lock(m_mutex);
    return m_reader != nullptr;
}

void LinuxEventMonitor::deliver(ScrollWheelEvent event)
{
    // Handlers are copied and then called without the lock, so they may add or remove monitors.
    // One removed during a delivery can still get that event.
    QList<ScrollHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[handle, monitor] : m_monitors) {
            if (monitor.first)
                handlers.append(monitor.second);
        }
    }
    for (const ScrollHandler &handler : handlers)
        handler(event);
}

// Brings the reader in line with the monitors: one thread while a global monitor exists, none
// otherwise. When the display cannot be used m_reader stays null, and the next call from
// addGlobalScrollMonitor() or removeMonitor() tries again.
void LinuxEventMonitor::updateReader()
{
    std::unique_lock lock(m_mutex);
    const bool wanted =
        std::any_of(m_monitors.begin(), m_monitors.end(), [](const auto &monitor) { return monitor.second.first; });
    if (!wanted) {
        std::unique_ptr<Reader> reader = std::move(m_reader);
        // Released before the thread is stopped, so that others who need the mutex do not wait for
        // it to wind down.
        lock.unlock();
        reader.reset();
        return;
    }
    if (m_reader)
        return;
    auto connection = std::make_shared<Connection>(m_displayName);
    uint8_t opcode = 0;
    if (!connection->isOpen() || !hasXInput2(*connection, &opcode))
        return;
    // xcb reads the mask words from right behind the head, so the two have to lie together in
    // memory; the 1 in the head is the number of 32-bit words.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(connection->get(), connection->root(), 1, &selection.head);
    connection->sync();
    auto reader = std::make_unique<Reader>();
    reader->thread.start([this, connection, opcode, alive = m_alive](int stopFd) {
        using Phase = ScrollWheelEvent::Phase;
        auto valuators = scrollValuators(*connection);
        ScrollGestureSegmenter gestures;
        // Called on the reader thread, it moves the delivery to the main loop. The flag is
        // captured as a shared pointer because it must still be readable when the monitor is gone.
        const auto post = [&](Phase phase, QPointF delta) {
            m_mainLoop.post([this, alive, phase, delta] {
                if (alive->load())
                    deliver({phase, Phase::None, delta.x(), delta.y()});
            });
        };
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection->get())) {
                const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
                if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == opcode) {
                    const auto *raw = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
                    // A device plugged in after the last query is not in the map yet, so its first
                    // motion has the axes read again.
                    if (raw->event_type == XCB_INPUT_RAW_MOTION && !valuators.count(raw->sourceid))
                        valuators = scrollValuators(*connection);
                    if (const auto delta = scrollDelta(raw, valuators))
                        post(gestures.scroll(ScrollGestureSegmenter::Clock::now()), *delta);
                }
                free(event);
            }
            // The end of a scroll shows only as a pause, so no event brings it: the time limit
            // from waitMs() wakes the thread for this check.
            if (gestures.endIfDue(ScrollGestureSegmenter::Clock::now()))
                post(Phase::Ended, {});
            if (!waitForEvents(connection->get(), stopFd, gestures.waitMs(ScrollGestureSegmenter::Clock::now())))
                return;
        }
    });
    m_reader = std::move(reader);
}

// Listen-only tap

std::optional<quint16> LinuxListeningEventTap::keyCodeForKeysym(quint32 keysym)
{
    // Keys other than these five give nothing, and the tap posts no event for them.
    switch (keysym) {
    case 0xff1b: // Escape
        return 53;
    case 0xff51: // Left
        return 123;
    case 0xff53: // Right
        return 124;
    case 0xff52: // Up
        return 126;
    case 0xffc0: // F3
        return 99;
    default:
        return std::nullopt;
    }
}

// Owns the thread of one listen-only tap, which ends with it. The two flags are shared with the
// thread and with queued calls, since those can outlive the port.
class LinuxListeningEventTap::Port final : public EventTapPort {
public:
    Port() : m_enabled(std::make_shared<std::atomic<bool>>(true)) {}
    // The thread reads this when it posts an event, so one already queued on the main loop still
    // reaches the listener after a disable.
    void setEnabled(bool enabled) override { m_enabled->store(enabled); }
    bool isEnabled() const override { return m_enabled->load(); }

    std::shared_ptr<std::atomic<bool>> m_enabled;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    EventThread m_thread;

    ~Port() override
    {
        // Cleared before the stop, so that events the thread posts while it winds down are dropped
        // as well.
        m_alive->store(false);
        m_thread.stop();
    }
};

LinuxListeningEventTap::LinuxListeningEventTap(MainLoop &mainLoop, QString displayName)
    : m_mainLoop(mainLoop), m_displayName(std::move(displayName))
{
}

LinuxListeningEventTap::~LinuxListeningEventTap() = default;

std::unique_ptr<EventTapPort> LinuxListeningEventTap::create(quint64, Callback)
{
    return nullptr;
}

QList<TappedEvent> LinuxListeningEventTap::gestureEvents(const void *gestureEvent)
{
    // A pinch event's head, the finger count among it, is laid out as a swipe event's.
    const auto *event = static_cast<const xcb_input_gesture_swipe_begin_event_t *>(gestureEvent);
    TappedEvent fingers;
    fingers.type = 29;
    switch (event->event_type) {
    // A swipe start gives two events, the finger count first: three fingers make type 29 with
    // touchCount 3, then type 31.
    case XCB_INPUT_GESTURE_SWIPE_BEGIN: {
        fingers.touchCount = int(event->detail);
        TappedEvent swipe;
        swipe.type = 31;
        return {fingers, swipe};
    }
    case XCB_INPUT_GESTURE_PINCH_BEGIN:
        fingers.touchCount = int(event->detail);
        return {fingers};
    case XCB_INPUT_GESTURE_SWIPE_END:
    case XCB_INPUT_GESTURE_PINCH_END:
        // Zero fingers tell the listener that the gesture is over. The update events in between
        // give nothing.
        fingers.touchCount = 0;
        return {fingers};
    default:
        return {};
    }
}

std::unique_ptr<EventTapPort> LinuxListeningEventTap::createListenOnly(quint64 mask, Listener listener)
{
    auto connection = std::make_shared<Connection>(m_displayName);
    uint8_t opcode = 0;
    int minor = 0;
    // Version 2.4 is asked for, but any 2.x will do: the minor version only decides whether
    // gestures are selected below.
    if (!connection->isOpen() || !hasXInput2(*connection, &opcode, 4, &minor))
        return nullptr;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(connection->get(), connection->root(), 1, &selection.head);
    if (minor >= 4) {
        // Asked apart, so that a refusal (another client listening on the root) keeps the raw events.
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask[2];
        } gestures{{XCB_INPUT_DEVICE_ALL, 2}, {0, 0}};
        // The bit number is the event number. Pinch begin is 27 and swipe end is 32, which falls
        // on bit 0 of the second word, hence two words.
        for (int type = XCB_INPUT_GESTURE_PINCH_BEGIN; type <= XCB_INPUT_GESTURE_SWIPE_END; ++type)
            gestures.mask[type / 32] |= 1u << (type % 32);
        // The checked form returns a refusal here and keeps it out of the event queue. On success
        // the result is null, which free accepts.
        free(xcb_request_check(connection->get(), xcb_input_xi_select_events_checked(
                                                      connection->get(), connection->root(), 1, &gestures.head)));
    }
    connection->sync();
    auto port = std::make_unique<Port>();
    MainLoop &loop = m_mainLoop;
    // The body captures the main loop and not the tap, so the port can outlive the tap but not the
    // loop.
    port->m_thread.start([connection, opcode, mask, listener, &loop, enabled = port->m_enabled,
                          alive = port->m_alive](int stopFd) {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection->get());
        quint64 controls = 0;
        auto valuators = scrollValuators(*connection);
        ScrollGestureSegmenter scrolls;
        const auto post = [&](TappedEvent event) {
            // The event's type is a bit position in the mask: type 10 passes when the mask
            // contains 1024.
            if (!(mask & (quint64(1) << event.type)) || !enabled->load())
                return;
            loop.post([listener, alive, event] {
                if (alive->load())
                    listener(event);
            });
        };
        const auto postScroll = [&](int phase, QPointF delta) {
            TappedEvent scroll;
            scroll.type = 22;
            scroll.scrollDeltaX = delta.x();
            scroll.scrollDeltaY = delta.y();
            scroll.scrollPhase = phase;
            post(scroll);
        };
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection->get())) {
                const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
                if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == opcode) {
                    const auto *raw = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event);
                    const auto *rawButton = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
                    if (isRawScrollCandidate(rawButton)) {
                        if (raw->event_type == XCB_INPUT_RAW_MOTION && !valuators.count(rawButton->sourceid))
                            valuators = scrollValuators(*connection);
                        if (const auto delta = LinuxEventMonitor::scrollDelta(rawButton, valuators)) {
                            const bool began =
                                scrolls.scroll(ScrollGestureSegmenter::Clock::now()) == ScrollWheelEvent::Phase::Began;
                            // 1 opens a gesture and 2 continues it; 4, sent below once the pause
                            // has run out, closes it without a delta.
                            postScroll(began ? 1 : 2, *delta);
                        }
                    }
                    if (raw->event_type >= XCB_INPUT_GESTURE_PINCH_BEGIN &&
                        raw->event_type <= XCB_INPUT_GESTURE_SWIPE_END) {
                        for (const TappedEvent &tapped : gestureEvents(event))
                            post(tapped);
                    } else if (raw->event_type == XCB_INPUT_RAW_KEY_PRESS ||
                               raw->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
                        // Column 0 is the key's symbol without Shift, so holding Shift does not
                        // change the match. Without a symbol table the result is 0, which matches
                        // no key.
                        const xcb_keysym_t keysym =
                            symbols ? xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(raw->detail), 0) : 0;
                        const bool down = raw->event_type == XCB_INPUT_RAW_KEY_PRESS;
                        if (keysym == 0xffe3 || keysym == 0xffe4) {
                            // Each Control key has its own bit, so letting go of one while the
                            // other is held keeps the flag: both down make 3, and releasing the
                            // left leaves 2.
                            const quint64 bit = keysym == 0xffe3 ? 1 : 2;
                            controls = down ? (controls | bit) : (controls & ~bit);
                        } else if (down) {
                            if (const auto code = keyCodeForKeysym(keysym)) {
                                TappedEvent tapped;
                                tapped.type = 10;
                                tapped.keyCode = *code;
                                tapped.flags = controls ? 0x40000 : 0;
                                post(tapped);
                            }
                        }
                    } else if (raw->event_type == XCB_INPUT_RAW_BUTTON_PRESS && raw->detail == 1) {
                        TappedEvent tapped;
                        tapped.type = 1;
                        post(tapped);
                    }
                }
                free(event);
            }
            if (scrolls.endIfDue(ScrollGestureSegmenter::Clock::now()))
                postScroll(4, {});
            // Leaves the loop without returning, because the symbol table still has to be freed.
            if (!waitForEvents(connection->get(), stopFd, scrolls.waitMs(ScrollGestureSegmenter::Clock::now())))
                break;
        }
        if (symbols)
            xcb_key_symbols_free(symbols);
    });
    return port;
}

// Trust

LinuxAccessibilityTrust::LinuxAccessibilityTrust(QString displayName) : m_displayName(std::move(displayName))
{
}

// True when the display opens and offers XInput2, which the scroll reader and the listen-only tap
// also need before they start. Each call makes a connection of its own, so the answer follows the
// display's present state.
bool LinuxAccessibilityTrust::isProcessTrusted() const
{
    const Connection connection(m_displayName);
    return connection.isOpen() && hasXInput2(connection, nullptr);
}
