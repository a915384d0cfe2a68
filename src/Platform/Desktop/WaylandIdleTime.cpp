#include "Platform/Desktop/WaylandIdleTime.h"

#include "Platform/Desktop/WaylandEventThread.h"
#include "Platform/Runtime/Clock.h"
#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

#include <wayland-client.h>

#include <QByteArray>
#include <cstring>
#include <mutex>

struct WaylandIdleTime::Connection {
    explicit Connection(Clock &clock) : clock(clock) {}
    ~Connection();

    Clock &clock;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    // The globals' names, read by the first round trip; 0 when not offered.
    uint32_t seatName = 0;
    uint32_t notifierName = 0;
    uint32_t kdeIdleName = 0;
    wl_seat *seat = nullptr;
    ext_idle_notifier_v1 *notifier = nullptr;
    ext_idle_notification_v1 *notification = nullptr;
    org_kde_kwin_idle *kdeIdle = nullptr;
    org_kde_kwin_idle_timeout *kdeTimeout = nullptr;
    WaylandEventThread events;

    mutable std::mutex mutex;
    Source source = Source::none;
    // The monotonic time of the last input, known once the seat has gone idle.
    std::optional<qint64> lastInputMs;

    void idled()
    {
        std::lock_guard lock(mutex);
        lastInputMs = clock.monotonicMs() - resolution.count();
    }
    void resumed()
    {
        std::lock_guard lock(mutex);
        lastInputMs.reset();
    }
    void lose()
    {
        std::lock_guard lock(mutex);
        source = Source::none;
        lastInputMs.reset();
    }

    static const wl_registry_listener registryListener;
    static const ext_idle_notification_v1_listener notificationListener;
    static const org_kde_kwin_idle_timeout_listener kdeTimeoutListener;
};

// The names of this file stay in a namespace of their own: the library is built in unity batches.
namespace wayland_idle_time {

using Connection = WaylandIdleTime::Connection;

void onGlobal(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t)
{
    auto *connection = static_cast<Connection *>(data);
    if (!connection->seatName && std::strcmp(interface, wl_seat_interface.name) == 0)
        connection->seatName = name;
    else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
        connection->notifierName = name;
    else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
        connection->kdeIdleName = name;
}

void onGlobalRemove(void *, wl_registry *, uint32_t)
{
}

void onIdled(void *data, ext_idle_notification_v1 *)
{
    static_cast<Connection *>(data)->idled();
}

void onResumed(void *data, ext_idle_notification_v1 *)
{
    static_cast<Connection *>(data)->resumed();
}

void onKdeIdle(void *data, org_kde_kwin_idle_timeout *)
{
    static_cast<Connection *>(data)->idled();
}

void onKdeResumed(void *data, org_kde_kwin_idle_timeout *)
{
    static_cast<Connection *>(data)->resumed();
}

} // namespace wayland_idle_time

const wl_registry_listener WaylandIdleTime::Connection::registryListener = {wayland_idle_time::onGlobal,
                                                                            wayland_idle_time::onGlobalRemove};
const ext_idle_notification_v1_listener WaylandIdleTime::Connection::notificationListener = {
    wayland_idle_time::onIdled, wayland_idle_time::onResumed};
const org_kde_kwin_idle_timeout_listener WaylandIdleTime::Connection::kdeTimeoutListener = {
    wayland_idle_time::onKdeIdle, wayland_idle_time::onKdeResumed};

WaylandIdleTime::Connection::~Connection()
{
    events.stop();
    if (!display)
        return;
    if (notification)
        ext_idle_notification_v1_destroy(notification);
    if (notifier)
        ext_idle_notifier_v1_destroy(notifier);
    if (kdeTimeout)
        org_kde_kwin_idle_timeout_release(kdeTimeout);
    if (kdeIdle)
        org_kde_kwin_idle_destroy(kdeIdle);
    if (seat)
        wl_seat_destroy(seat);
    if (registry)
        wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
}

WaylandIdleTime::WaylandIdleTime(Clock &clock, const QString &display)
    : m_connection(std::make_unique<Connection>(clock))
{
    Connection &c = *m_connection;
    const QByteArray name = display.toLocal8Bit();
    c.display = wl_display_connect(display.isEmpty() ? nullptr : name.constData());
    if (!c.display)
        return;
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &Connection::registryListener, &c);
    if (wl_display_roundtrip(c.display) < 0 || !c.seatName || (!c.notifierName && !c.kdeIdleName))
        return;
    c.seat = static_cast<wl_seat *>(wl_registry_bind(c.registry, c.seatName, &wl_seat_interface, 1));
    const auto timeout = uint32_t(resolution.count());
    Source source = Source::none;
    if (c.notifierName) {
        c.notifier = static_cast<ext_idle_notifier_v1 *>(
            wl_registry_bind(c.registry, c.notifierName, &ext_idle_notifier_v1_interface, 1));
        c.notification = ext_idle_notifier_v1_get_idle_notification(c.notifier, timeout, c.seat);
        ext_idle_notification_v1_add_listener(c.notification, &Connection::notificationListener, &c);
        source = Source::idleNotifier;
    } else {
        c.kdeIdle = static_cast<org_kde_kwin_idle *>(
            wl_registry_bind(c.registry, c.kdeIdleName, &org_kde_kwin_idle_interface, 1));
        c.kdeTimeout = org_kde_kwin_idle_get_idle_timeout(c.kdeIdle, c.seat, timeout);
        org_kde_kwin_idle_timeout_add_listener(c.kdeTimeout, &Connection::kdeTimeoutListener, &c);
        source = Source::kdeIdle;
    }
    // The compositor has taken the request before the constructor returns.
    if (wl_display_roundtrip(c.display) < 0)
        return;
    {
        std::lock_guard lock(c.mutex);
        c.source = source;
    }
    if (!c.events.start(c.display, nullptr, nullptr, [&c] { c.lose(); }))
        c.lose();
}

WaylandIdleTime::~WaylandIdleTime() = default;

WaylandIdleTime::Source WaylandIdleTime::source() const
{
    std::lock_guard lock(m_connection->mutex);
    return m_connection->source;
}

std::optional<double> WaylandIdleTime::secondsSinceLastInput() const
{
    const Connection &c = *m_connection;
    std::lock_guard lock(c.mutex);
    if (c.source == Source::none)
        return std::nullopt;
    if (!c.lastInputMs)
        return 0.0;
    return double(c.clock.monotonicMs() - *c.lastInputMs) / 1000.0;
}
