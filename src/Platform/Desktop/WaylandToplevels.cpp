#include "Platform/Desktop/WaylandToplevels.h"

#include "Platform/Runtime/OwnedThread.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

// The names of this file stay in a namespace of their own: the library is built in unity batches.
namespace wayland_toplevels {

// The newest version whose events are read here.
constexpr uint32_t managerVersion = 3;

} // namespace wayland_toplevels

struct WaylandToplevels::Connection {
    struct Handle {
        Connection *owner = nullptr;
        zwlr_foreign_toplevel_handle_v1 *proxy = nullptr;
        WaylandToplevel pending;
        WaylandToplevel current;
        bool described = false;
    };

    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    zwlr_foreign_toplevel_manager_v1 *manager = nullptr;
    uint32_t boundVersion = 0;
    int wake = -1;
    // Holds the connection; a watcher that lets the toplevels go on it stops it, and the
    // connection ends with the thread.
    OwnedThread thread;
    std::atomic<bool> stopping{false};
    quint32 nextId = 1;
    // Touched by the connection's thread only (and by the constructor before it starts).
    std::list<Handle> handles;

    mutable std::mutex mutex;
    bool available = false;
    QList<WaylandToplevel> published;
    QList<quint32> closeRequests;

    std::mutex watchMutex;
    std::function<void()> changed;

    ~Connection();
    void stop();
    void run();
    void publish();
    void lose();
    void sendCloseRequests();
    void destroyHandle(std::list<Handle>::iterator at);
    void wakeUp() const;

    static const wl_registry_listener registryListener;
    static const zwlr_foreign_toplevel_manager_v1_listener managerListener;
    static const zwlr_foreign_toplevel_handle_v1_listener handleListener;
};

namespace wayland_toplevels {

using Connection = WaylandToplevels::Connection;
using Handle = Connection::Handle;

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *connection = static_cast<Connection *>(data);
    if (connection->manager || std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0)
        return;
    connection->boundVersion = std::min(version, managerVersion);
    connection->manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, connection->boundVersion));
    zwlr_foreign_toplevel_manager_v1_add_listener(connection->manager, &Connection::managerListener, connection);
}

void onGlobalRemove(void *, wl_registry *, uint32_t)
{
}

void onToplevel(void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *proxy)
{
    auto *connection = static_cast<Connection *>(data);
    Handle &handle = connection->handles.emplace_back();
    handle.owner = connection;
    handle.proxy = proxy;
    handle.pending.id = connection->nextId++;
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &Connection::handleListener, &handle);
}

void onFinished(void *data, zwlr_foreign_toplevel_manager_v1 *manager)
{
    auto *connection = static_cast<Connection *>(data);
    wl_proxy_destroy(reinterpret_cast<wl_proxy *>(manager));
    connection->manager = nullptr;
    connection->lose();
}

void onTitle(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *title)
{
    static_cast<Handle *>(data)->pending.title = QString::fromUtf8(title);
}

void onAppId(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *appId)
{
    static_cast<Handle *>(data)->pending.appId = QString::fromUtf8(appId);
}

void onOutput(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *)
{
}

void onState(void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states)
{
    WaylandToplevel &pending = static_cast<Handle *>(data)->pending;
    pending.activated = pending.minimized = pending.maximized = pending.fullscreen = false;
    const auto *values = static_cast<const uint32_t *>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
        switch (values[i]) {
        case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED:
            pending.activated = true;
            break;
        case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED:
            pending.minimized = true;
            break;
        case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED:
            pending.maximized = true;
            break;
        case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN:
            pending.fullscreen = true;
            break;
        default:
            break;
        }
    }
}

void onDone(void *data, zwlr_foreign_toplevel_handle_v1 *)
{
    auto *handle = static_cast<Handle *>(data);
    handle->current = handle->pending;
    handle->described = true;
    handle->owner->publish();
}

void onClosed(void *data, zwlr_foreign_toplevel_handle_v1 *)
{
    auto *handle = static_cast<Handle *>(data);
    Connection *connection = handle->owner;
    for (auto it = connection->handles.begin(); it != connection->handles.end(); ++it) {
        if (&*it == handle) {
            connection->destroyHandle(it);
            break;
        }
    }
    connection->publish();
}

void onParent(void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *)
{
}

} // namespace wayland_toplevels

const wl_registry_listener WaylandToplevels::Connection::registryListener = {wayland_toplevels::onGlobal,
                                                                             wayland_toplevels::onGlobalRemove};
const zwlr_foreign_toplevel_manager_v1_listener WaylandToplevels::Connection::managerListener = {
    wayland_toplevels::onToplevel, wayland_toplevels::onFinished};
const zwlr_foreign_toplevel_handle_v1_listener WaylandToplevels::Connection::handleListener = {
    wayland_toplevels::onTitle, wayland_toplevels::onAppId, wayland_toplevels::onOutput, wayland_toplevels::onOutput,
    wayland_toplevels::onState, wayland_toplevels::onDone,  wayland_toplevels::onClosed, wayland_toplevels::onParent};

void WaylandToplevels::Connection::destroyHandle(std::list<Handle>::iterator at)
{
    if (boundVersion >= ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_DESTROY_SINCE_VERSION)
        zwlr_foreign_toplevel_handle_v1_destroy(at->proxy);
    else
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(at->proxy));
    handles.erase(at);
}

void WaylandToplevels::Connection::publish()
{
    QList<WaylandToplevel> windows;
    for (const Handle &handle : handles) {
        if (handle.described)
            windows.append(handle.current);
    }
    {
        std::lock_guard lock(mutex);
        if (windows == published)
            return;
        published = std::move(windows);
    }
    std::lock_guard lock(watchMutex);
    // A watcher may have let the toplevels go during this dispatch.
    if (changed && !stopping)
        changed();
}

void WaylandToplevels::Connection::lose()
{
    {
        std::lock_guard lock(mutex);
        available = false;
        closeRequests.clear();
    }
    while (!handles.empty())
        destroyHandle(handles.begin());
    publish();
}

void WaylandToplevels::Connection::wakeUp() const
{
    const uint64_t one = 1;
    if (wake >= 0 && ::write(wake, &one, sizeof one) < 0) {
        // The counter is full: the thread is woken already.
    }
}

void WaylandToplevels::Connection::sendCloseRequests()
{
    QList<quint32> ids;
    {
        std::lock_guard lock(mutex);
        ids.swap(closeRequests);
    }
    for (const quint32 id : ids) {
        for (const Handle &handle : handles) {
            if (handle.current.id == id)
                zwlr_foreign_toplevel_handle_v1_close(handle.proxy);
        }
    }
}

void WaylandToplevels::Connection::run()
{
    const int fd = wl_display_get_fd(display);
    while (!stopping && manager) {
        bool failed = false;
        while (!failed && wl_display_prepare_read(display) != 0)
            failed = wl_display_dispatch_pending(display) < 0;
        if (failed)
            break;
        // Requests that do not fit the socket go once the compositor has read: the next turn.
        const bool flushed = wl_display_flush(display) >= 0;
        if (!flushed && errno != EAGAIN) {
            wl_display_cancel_read(display);
            break;
        }
        pollfd fds[2] = {{fd, short(flushed ? POLLIN : POLLIN | POLLOUT), 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            break;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display) < 0)
                break;
        } else {
            wl_display_cancel_read(display);
            if (fds[0].revents & (POLLHUP | POLLERR))
                break;
        }
        if (wl_display_dispatch_pending(display) < 0)
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(wake, &count, sizeof count) < 0) {
                // Nothing to read: another turn took it.
            }
        }
        sendCloseRequests();
    }
    if (!stopping)
        lose();
}

void WaylandToplevels::Connection::stop()
{
    stopping = true;
    wakeUp();
    thread.end();
}

WaylandToplevels::Connection::~Connection()
{
    stop();
    if (display) {
        while (!handles.empty())
            destroyHandle(handles.begin());
        if (manager) {
            zwlr_foreign_toplevel_manager_v1_stop(manager);
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(manager));
        }
        if (registry)
            wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
    }
    if (wake >= 0)
        ::close(wake);
}

WaylandToplevels::WaylandToplevels(const QString &display) : m_connection(std::make_shared<Connection>())
{
    Connection &c = *m_connection;
    const QByteArray name = display.toLocal8Bit();
    c.display = wl_display_connect(display.isEmpty() ? nullptr : name.constData());
    if (!c.display)
        return;
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &Connection::registryListener, &c);
    // The first round trip binds the manager, the second reads the windows open now.
    if (wl_display_roundtrip(c.display) < 0 || !c.manager || wl_display_roundtrip(c.display) < 0 || !c.manager)
        return;
    c.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c.wake < 0)
        return;
    {
        std::lock_guard lock(c.mutex);
        c.available = true;
    }
    c.thread = OwnedThread([connection = m_connection] { connection->run(); });
}

WaylandToplevels::~WaylandToplevels()
{
    m_connection->stop();
}

bool WaylandToplevels::isAvailable() const
{
    std::lock_guard lock(m_connection->mutex);
    return m_connection->available;
}

QList<WaylandToplevel> WaylandToplevels::toplevels() const
{
    std::lock_guard lock(m_connection->mutex);
    return m_connection->published;
}

std::optional<WaylandToplevel> WaylandToplevels::activated() const
{
    std::lock_guard lock(m_connection->mutex);
    for (const WaylandToplevel &window : m_connection->published) {
        if (window.activated)
            return window;
    }
    return std::nullopt;
}

int WaylandToplevels::close(const QString &appId)
{
    int asked = 0;
    {
        std::lock_guard lock(m_connection->mutex);
        if (!m_connection->available)
            return 0;
        for (const WaylandToplevel &window : m_connection->published) {
            if (window.appId == appId) {
                m_connection->closeRequests.append(window.id);
                ++asked;
            }
        }
    }
    if (asked > 0)
        m_connection->wakeUp();
    return asked;
}

void WaylandToplevels::watch(std::function<void()> changed)
{
    std::lock_guard lock(m_connection->watchMutex);
    m_connection->changed = std::move(changed);
}

void WaylandToplevels::stopWatching()
{
    std::lock_guard lock(m_connection->watchMutex);
    m_connection->changed = nullptr;
}
