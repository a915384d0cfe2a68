#include "Platform/Desktop/WaylandToplevels.h"

#include "Platform/Desktop/WaylandEventThread.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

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
    WaylandEventThread events;
    // Set once the toplevels were let go; the thread holds the connection until it ends.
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
    void publish();
    void lose();
    void sendCloseRequests();
    void destroyHandle(std::list<Handle>::iterator at);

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

void WaylandToplevels::Connection::stop()
{
    stopping = true;
    events.stop();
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
    {
        std::lock_guard lock(c.mutex);
        c.available = true;
    }
    if (!c.events.start(
            c.display, [&c] { return c.manager != nullptr; }, [&c] { c.sendCloseRequests(); }, [&c] { c.lose(); },
            m_connection))
        c.lose();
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
        m_connection->events.wakeUp();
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
