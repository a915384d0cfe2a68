/*
 * Answers questions about an X11 display over xcb: which windows are visible and in what order,
 * where the main screen lies and how long input has been idle; it also turns displays off and
 * reports workspace switches. The window list and the workspace watch each run a thread that polls
 * the X socket together with an eventfd, and a write to that eventfd ends the thread. For the
 * window list, the thread marks the cache dirty and notifies; the next read clears the mark and
 * refreshes under the mutex. Server round trips on a reader's thread can pull events into xcb's
 * queue, so the list drains it afterwards.
 */
#include "Platform/Desktop/X11Screens.h"

#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/X11Connection.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/OwnedThread.h"

#include <QByteArray>
#include <QMargins>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/dpms.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace {

// Copies the value by its length, so NUL bytes inside it survive; splitting WM_CLASS into its two
// parts relies on that. A failed request and a missing property both give an empty array.
QByteArray propertyBytes(xcb_get_property_reply_t *reply)
{
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
}

// Reads a format 32 property as words: 12 bytes of value give 3 words. A failed request, a missing
// property or another format gives none, so callers check the size before they index.
std::vector<quint32> propertyWords(xcb_get_property_reply_t *reply)
{
    std::vector<quint32> words;
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32)
        return words;
    words.resize(size_t(xcb_get_property_value_length(reply)) / sizeof(quint32));
    // An empty property (a window manager without clients) leaves no buffer to copy into.
    if (!words.empty())
        memcpy(words.data(), xcb_get_property_value(reply), words.size() * sizeof(quint32));
    return words;
}

// Goes from the output to the CRTC that drives it and takes that CRTC's rectangle in root
// coordinates. An output without a CRTC shows nothing and a CRTC of zero size is off, so both give
// none and the caller tries its next candidate.
std::optional<QRect> crtcFrame(xcb_connection_t *connection, xcb_randr_output_t output)
{
    X11Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, output, XCB_CURRENT_TIME), nullptr));
    if (!info || info->crtc == XCB_NONE)
        return std::nullopt;
    X11Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, info->crtc, XCB_CURRENT_TIME), nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0)
        return std::nullopt;
    return QRect(crtc->x, crtc->y, crtc->width, crtc->height);
}

} // namespace

// Shared with the watcher thread, which a watcher may let go (by releasing the list on it): the
// thread then ends by itself, and the state with it.
struct X11WindowList::State {
    explicit State(const QString &displayName) : display(displayName), stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~State()
    {
        if (stopFd >= 0)
            ::close(stopFd);
    }

    X11Connection display;
    std::shared_ptr<const ApplicationIdentity> identity;
    // Stays unreadable until the list's destructor writes to it, which wakes the thread out of its
    // poll.
    int stopFd;
    OwnedThread watcher;
    // Starts true so that the first read fetches the list. Atomic because the watcher thread sets
    // it without taking the mutex.
    std::atomic<bool> dirty{true};
    mutable std::mutex mutex;
    // None until a refresh succeeds, and none again when the window tree cannot be read.
    std::optional<QList<WindowListEntry>> cached;
    std::set<xcb_window_t> watched;
    WindowListWatchers watchers;
    int refreshes = 0;
    struct Atoms {
        xcb_atom_t clientListStacking, wmPid, netWmName, utf8, windowType, opacity, frameExtents, typeNormal,
            typeDialog, typeDock, typeDesktop;
    } atoms{};

    void refresh();
    // A round trip reads the events that came meanwhile into xcb's queue, where the watcher's
    // wait on the socket does not see them: they count here.
    void takeQueuedEvents();
};

void X11WindowList::State::takeQueuedEvents()
{
    bool any = false;
    // Takes only events xcb already holds and does not read the socket. Each event is the caller's
    // to free.
    while (xcb_generic_event_t *event = xcb_poll_for_queued_event(display.connection)) {
        any = true;
        free(event);
    }
    if (any) {
        dirty = true;
        watchers.notify();
    }
}

X11WindowList::X11WindowList(QString displayName, std::shared_ptr<const ApplicationIdentity> identity)
    : m_state(std::make_shared<State>(displayName))
{
    m_state->identity = std::move(identity);
    X11Connection &display = m_state->display;
    // Without a display no thread starts, and the reading methods check isOpen() themselves before
    // they use the connection.
    if (!display.isOpen())
        return;
    auto &a = m_state->atoms;
    a.clientListStacking = display.atom("_NET_CLIENT_LIST_STACKING");
    a.wmPid = display.atom("_NET_WM_PID");
    a.netWmName = display.atom("_NET_WM_NAME");
    a.utf8 = display.atom("UTF8_STRING");
    a.windowType = display.atom("_NET_WM_WINDOW_TYPE");
    a.opacity = display.atom("_NET_WM_WINDOW_OPACITY");
    a.frameExtents = display.atom("_NET_FRAME_EXTENTS");
    a.typeNormal = display.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    a.typeDialog = display.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    a.typeDock = display.atom("_NET_WM_WINDOW_TYPE_DOCK");
    a.typeDesktop = display.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    // Property changes on the root cover the client list, and substructure events cover the root's
    // direct children. The request is flushed before the thread starts, because the thread only
    // waits for input and would not send what xcb still buffers.
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(display.connection, display.root, XCB_CW_EVENT_MASK, &rootMask);
    xcb_flush(display.connection);
    // The captured pointer keeps the state and its connection alive for as long as the thread
    // runs, even once the list object is gone.
    m_state->watcher = OwnedThread([state = m_state] {
        xcb_connection_t *connection = state->display.connection;
        while (true) {
            pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {state->stopFd, POLLIN, 0}};
            // Waits without a time limit. An interrupted wait leaves both revents at zero, so the
            // loop sees no stop request, drains what is there and waits again.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) || xcb_connection_has_error(connection))
                return;
            bool any = false;
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                any = true;
                free(event);
            }
            if (any) {
                // The mark is set before the notification, so a watcher that reads the list at
                // once gets a fresh one and not the old cache.
                state->dirty = true;
                state->watchers.notify();
            }
        }
    });
}

std::shared_ptr<void> X11WindowList::watchChanges(std::function<void()> changed) const
{
    if (!m_state->display.isOpen())
        return nullptr;
    return m_state->watchers.add(std::move(changed));
}

X11WindowList::~X11WindowList()
{
    if (m_state->watcher.isRunning()) {
        const uint64_t one = 1;
        // Wakes the poll, which has no timeout of its own; without this write the thread could sit
        // there until the next X event.
        [[maybe_unused]] const ssize_t written = ::write(m_state->stopFd, &one, sizeof one);
        m_state->watcher.end();
    }
}

void X11WindowList::State::refresh()
{
    ++refreshes;
    xcb_connection_t *c = display.connection;
    // Window stacking, bottom to top.
    std::vector<xcb_window_t> stacking;
    bool managed = false;
    {
        X11Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
            c, xcb_get_property(c, 0, display.root, atoms.clientListStacking, XCB_ATOM_WINDOW, 0, 4096), nullptr));
        for (quint32 word : propertyWords(list.get()))
            stacking.push_back(word);
        // Decided by the property's type and not by the number of windows: an empty list from a
        // window manager is a valid answer and must not fall back to the root's children.
        managed = list && list->type == XCB_ATOM_WINDOW;
    }
    if (!managed) {
        X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, display.root), nullptr));
        if (!tree) {
            cached.reset();
            return;
        }
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        stacking.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    // Both sources list windows bottom to top, while the entries run front to back: 10, 11, 12
    // becomes 12, 11, 10.
    std::reverse(stacking.begin(), stacking.end());

    // Every request first, then every reply: one round trip for the whole list.
    struct Pending {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t pid, wmClass, netName, name, type, opacity, extents;
        xcb_res_query_client_ids_cookie_t clientIds;
    };
    std::vector<Pending> pending;
    pending.reserve(stacking.size());
    // The length counts 32-bit units, so the default of 1024 reads at most 4096 bytes of a value.
    const auto property = [c](xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, uint32_t length = 1024) {
        return xcb_get_property(c, 0, window, atom, type, 0, length);
    };
    for (xcb_window_t window : stacking) {
        // A client inside a window manager's frame is no child of the root, so the root's
        // substructure events miss it and it needs a mask of its own. The mask goes out before the
        // queries below, so a change made after they are answered still raises an event. The set
        // keeps later refreshes from asking again for the same id.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (watched.insert(window).second)
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        pending.push_back(
            {window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
             xcb_translate_coordinates(c, window, display.root, 0, 0),
             property(window, atoms.wmPid, XCB_ATOM_CARDINAL, 1), property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
             property(window, atoms.netWmName, atoms.utf8),
             property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
             property(window, atoms.windowType, XCB_ATOM_ATOM, 16),
             property(window, atoms.opacity, XCB_ATOM_CARDINAL, 1),
             property(window, atoms.frameExtents, XCB_ATOM_CARDINAL, 4), xcb_res_query_client_ids(c, 1, &spec)});
    }
    QList<WindowListEntry> entries;
    for (const Pending &p : pending) {
        // All replies are collected before the window may be skipped, because xcb would keep an
        // uncollected reply in memory. A window destroyed since it was listed yields null replies
        // and drops out without failing the whole list.
        X11Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
        X11Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, p.position, nullptr));
        X11Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, p.pid, nullptr));
        X11Reply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, p.wmClass, nullptr));
        X11Reply<xcb_get_property_reply_t> netName(xcb_get_property_reply(c, p.netName, nullptr));
        X11Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(c, p.name, nullptr));
        X11Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(c, p.type, nullptr));
        X11Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(c, p.opacity, nullptr));
        X11Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(c, p.extents, nullptr));
        X11Reply<xcb_res_query_client_ids_reply_t> clientIds(xcb_res_query_client_ids_reply(c, p.clientIds, nullptr));
        // Viewable means that every ancestor is mapped too, so a client whose frame is unmapped is
        // left out even if it is mapped itself.
        if (!attributes || !geometry || !position || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;

        WindowListEntry entry;
        entry.windowNumber = p.window;
        if (clientIds) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(clientIds.get()); it.rem;
                 xcb_res_client_id_value_next(&it)) {
                // The length is in bytes, and a pid takes four of them; a shorter value is not
                // read.
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
                    entry.ownerPid = qint64(*xcb_res_client_id_value_value(it.data));
            }
        }
        // A client sets this property itself, so it is used only when the server named no pid.
        // Zero counts as not set.
        if (!entry.ownerPid) {
            if (const auto words = propertyWords(pid.get()); !words.empty() && words[0] != 0)
                entry.ownerPid = qint64(words[0]);
        }
        std::optional<QString> windowClass;
        // WM_CLASS holds the instance and then the class, each ended by a NUL: "xterm\0XTerm\0"
        // splits into "xterm", "XTerm" and an empty rest.
        const QList<QByteArray> classParts = propertyBytes(wmClass.get()).split('\0');
        if (classParts.size() >= 2 && !classParts[1].isEmpty())
            windowClass = QString::fromUtf8(classParts[1]);
        if (!classParts.isEmpty() && !classParts[0].isEmpty())
            entry.windowInstance = QString::fromUtf8(classParts[0]);
        if (identity && entry.ownerPid) {
            if (const auto id = identity->desktopId(*entry.ownerPid, windowClass))
                entry.ownerName = identity->displayName(*id);
        }
        // Also reached when the process has a desktop id but no display name for it.
        if (!entry.ownerName)
            entry.ownerName = windowClass;
        entry.windowClass = windowClass;
        // The property's presence decides, not its text: a window that sets an empty _NET_WM_NAME
        // does not fall back to WM_NAME.
        if (const QByteArray title = propertyBytes(netName.get()); netName && netName->type != XCB_ATOM_NONE)
            entry.title = QString::fromUtf8(title);
        else if (name && name->type != XCB_ATOM_NONE)
            entry.title = QString::fromLocal8Bit(propertyBytes(name.get()));

        QMargins frame;
        // The property's order is left, right, top, bottom, while QMargins takes left, top, right,
        // bottom, hence the swapped indexes.
        if (const auto words = propertyWords(extents.get()); words.size() >= 4)
            frame = QMargins(int(words[0]), int(words[2]), int(words[1]), int(words[3]));
        // The position comes from the translation to the root, since the geometry's own x and y
        // are relative to the parent. A client of 800x600 at (100, 124) with extents 1, 1, 24, 1
        // gives bounds of 802x625 at (99, 100).
        entry.bounds = QRect(position->dst_x, position->dst_y, geometry->width, geometry->height) + frame;
        entry.frame = frame;

        // Only the first type listed counts. Override-redirect raises a window to 101 only when it
        // is untyped, normal or a dialog; a dock stays at 20 either way, and other types get 3.
        const auto types = propertyWords(type.get());
        if (types.empty() || types[0] == atoms.typeNormal || types[0] == atoms.typeDialog)
            entry.layer = attributes->override_redirect ? 101 : 0;
        else if (types[0] == atoms.typeDock)
            entry.layer = 20;
        else if (types[0] == atoms.typeDesktop)
            entry.layer = -1000;
        else
            entry.layer = 3;
        // The full 32-bit range maps to 0 through 1, so 0x80000000 is about 0.5.
        if (const auto words = propertyWords(opacity.get()); !words.empty())
            entry.alpha = double(words[0]) / double(0xffffffffu);
        entries.append(entry);
    }
    cached = entries;
}

std::optional<QList<WindowListEntry>> X11WindowList::onScreenWindows() const
{
    if (!m_state->display.isOpen())
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    // The mark is cleared before the refresh, not after: a change the watcher sees meanwhile sets
    // it again and the next read fetches once more, where a later clear would lose it.
    if (m_state->dirty.exchange(false)) {
        m_state->refresh();
        m_state->takeQueuedEvents();
    }
    return m_state->cached;
}

std::optional<QRect> X11WindowList::mainScreenFrame() const
{
    const X11Connection &display = m_state->display;
    if (!display.isOpen())
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    // Runs on every return below, since each of them comes after at least one round trip that may
    // have queued events.
    const auto queued = qScopeGuard([this] { m_state->takeQueuedEvents(); });
    xcb_connection_t *c = display.connection;
    X11Reply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, display.root), nullptr));
    if (primary && primary->output != XCB_NONE) {
        if (const auto frame = crtcFrame(c, primary->output))
            return frame;
    }
    X11Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, display.root), nullptr));
    if (resources) {
        const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
        // Outputs that show nothing are passed over, so this finds the first one with a picture,
        // not simply the first in the list.
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
            if (const auto frame = crtcFrame(c, outputs[i]))
                return frame;
        }
    }
    return QRect(QPoint(0, 0), display.rootSize);
}

int X11WindowList::refreshCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->refreshes;
}

struct X11IdleTime::Link {
    explicit Link(const QString &displayName) : display(displayName) {}
    X11Connection display;
};

X11IdleTime::X11IdleTime(QString displayName) : m_displayName(std::move(displayName))
{
}

X11IdleTime::~X11IdleTime() = default;

std::optional<double> X11IdleTime::secondsSinceLastInput() const
{
    std::lock_guard lock(m_mutex);
    // A connection that broke since the last call is replaced here, so one failed read does not
    // end all later ones.
    if (!m_link || !m_link->display.isOpen())
        m_link = std::make_unique<Link>(m_displayName);
    const X11Connection &display = m_link->display;
    if (!display.isOpen())
        return std::nullopt;
    X11Reply<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(
        display.connection, xcb_screensaver_query_info(display.connection, display.root), nullptr));
    if (!info)
        return std::nullopt;
    // The server counts in milliseconds: 1500 becomes 1.5 seconds.
    return double(info->ms_since_user_input) / 1000.0;
}

X11DisplaySleep::X11DisplaySleep(QString displayName) : m_displayName(std::move(displayName))
{
}

bool X11DisplaySleep::sleepDisplaysNow()
{
    const X11Connection display(m_displayName);
    if (!display.isOpen())
        return false;
    xcb_connection_t *c = display.connection;
    X11Reply<xcb_dpms_capable_reply_t> capable(xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr));
    if (!capable || !capable->capable)
        return false;
    // The server refuses to force a level while DPMS is disabled, so it is enabled first. An error
    // of this step is dropped, because the forced level's own result decides the answer.
    xcb_generic_error_t *error = xcb_request_check(c, xcb_dpms_enable_checked(c));
    free(error);
    // The checked form waits for the server's verdict, so the request has been handled before the
    // connection closes on return.
    error = xcb_request_check(c, xcb_dpms_force_level_checked(c, XCB_DPMS_DPMS_MODE_OFF));
    const bool done = error == nullptr;
    free(error);
    return done;
}

namespace {

struct CurrentDesktopWatch {
    CurrentDesktopWatch(const QString &displayName)
        : display(displayName), stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    // Clears the flag first, so calls already posted to the main loop do nothing when they run,
    // then wakes and joins the thread while the display it uses still exists.
    ~CurrentDesktopWatch()
    {
        *alive = false;
        if (thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(stopFd, &one, sizeof one);
            thread.join();
        }
        if (stopFd >= 0)
            ::close(stopFd);
    }
    X11Connection display;
    int stopFd;
    std::thread thread;
    // Shared with the posted calls, which may run after this object is gone.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace

std::shared_ptr<void> watchCurrentDesktop(MainLoop &mainLoop, std::function<void()> changed, QString displayName)
{
    auto watch = std::make_shared<CurrentDesktopWatch>(displayName);
    if (!watch->display.isOpen())
        return nullptr;
    const xcb_atom_t current = watch->display.atom("_NET_CURRENT_DESKTOP");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(watch->display.connection, watch->display.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(watch->display.connection);
    // The thread gets a plain pointer: a shared one would keep the watch alive from inside its own
    // thread, and releasing the handle would never reach the destructor that stops it.
    CurrentDesktopWatch *state = watch.get();
    state->thread = std::thread([state, current, &mainLoop, changed = std::move(changed)] {
        xcb_connection_t *connection = state->display.connection;
        while (true) {
            pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {state->stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) || xcb_connection_has_error(connection))
                return;
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                // The top bit marks events sent by another client and is masked off: 0x9c and 0x1c
                // both read as a property change. The test comes before the free because it reads
                // the event.
                const bool relevant = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                      reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == current;
                free(event);
                if (relevant)
                    mainLoop.post([alive = state->alive, changed] {
                        if (*alive)
                            changed();
                    });
            }
        }
    });
    return watch;
}
