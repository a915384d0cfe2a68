/*
 * Runs WaylandIdleTime against a small compositor with its own socket and thread, so that the test
 * decides when the seat goes idle and when input returns. The test's thread calls idle() or
 * resume(), which queue an event under a mutex and write to an eventfd; the compositor's thread
 * wakes, posts the event to the recorded notifications and flushes it to the client. The client
 * side reads the time from a SimulatedClock, so elapsed seconds are exact. Since events cross
 * threads, the changes they cause are awaited with eventually.
 */
#include "Platform/Desktop/WaylandIdleTime.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"
#include "Support/WaylandTestSocket.h"

#include "ext-idle-notify-v1-server-protocol.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// A compositor of the test's own with a seat and, when asked, the staging idle notifier. The
// test says when the seat goes idle and when input comes back, as a compositor's timer and its
// input would.
class IdleNotifierCompositor {
public:
    explicit IdleNotifierCompositor(bool offersNotifier) : m_display(wl_display_create())
    {
        wl_global_create(m_display, &wl_seat_interface, 1, this, [](wl_client *client, void *, uint32_t version, uint32_t id) {
            wl_resource_create(client, &wl_seat_interface, int(version), id);
        });
        if (offersNotifier)
            wl_global_create(m_display, &ext_idle_notifier_v1_interface, 1, this, bindNotifier);
        m_socketPath = m_folder.path() + QStringLiteral("/wayland-idle");
        // The socket listens before the thread starts, so a client can connect as soon as the
        // constructor returns.
        listenForWaylandClients(m_display, m_socketPath);
        // Events go out on the compositor's own thread, told through this counter.
        m_commands = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_commandSource = wl_event_loop_add_fd(wl_display_get_event_loop(m_display), m_commands, WL_EVENT_READABLE,
                             [](int fd, uint32_t, void *data) {
                                 uint64_t count = 0;
                                 // Reading resets the counter, so several writes may end in one
                                 // wake; sendPending therefore sends the entire list.
                                 if (::read(fd, &count, sizeof count) > 0)
                                     static_cast<IdleNotifierCompositor *>(data)->sendPending();
                                 return 0;
                             },
                             this);
        m_thread = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(m_display);
            while (!m_stop.load()) {
                // The 20 ms limit bounds how long stop() waits in the join when no client is
                // active.
                wl_event_loop_dispatch(loop, 20);
                // Posted events stay in the client's buffer until flushed.
                wl_display_flush_clients(m_display);
            }
        });
    }
    ~IdleNotifierCompositor() { stop(); }
    void stop()
    {
        // A null display marks a compositor already stopped, so the destructor can follow an
        // explicit stop().
        if (!m_display)
            return;
        m_stop.store(true);
        // After the join no other thread uses the display, so it can be taken apart here. The
        // mutex must not be held meanwhile: destroying the clients runs the notifications' destroy
        // handler, which locks it.
        m_thread.join();
        wl_event_source_remove(m_commandSource);
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
        m_display = nullptr;
        ::close(m_commands);
    }
    QString socketPath() const { return m_socketPath; }
    // The notifications the client asked for, with their timeouts.
    QList<uint32_t> timeouts() const
    {
        std::lock_guard lock(m_mutex);
        return m_timeouts;
    }
    void idle() { send(EXT_IDLE_NOTIFICATION_V1_IDLED); }
    void resume() { send(EXT_IDLE_NOTIFICATION_V1_RESUMED); }

private:
    void send(uint32_t event)
    {
        {
            // libwayland's server side is not made for calls from other threads, so the event is
            // handed over here and posted in sendPending.
            std::lock_guard lock(m_mutex);
            m_pending.append(event);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_commands, &one, sizeof one);
    }
    void sendPending()
    {
        std::lock_guard lock(m_mutex);
        for (const uint32_t event : std::exchange(m_pending, {})) {
            for (wl_resource *notification : m_notifications)
                wl_resource_post_event(notification, event);
        }
    }
    static void bindNotifier(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        // The keyword struct is needed, as the generated header also declares a variable of this
        // name. The tables are static because libwayland keeps a pointer to them for the life of
        // the resource.
        static const struct ext_idle_notifier_v1_interface implementation = {
            [](wl_client *, wl_resource *resource) { wl_resource_destroy(resource); },
            [](wl_client *client, wl_resource *notifier, uint32_t id, uint32_t timeout, wl_resource *) {
                auto *self = static_cast<IdleNotifierCompositor *>(wl_resource_get_user_data(notifier));
                static const struct ext_idle_notification_v1_interface notificationImplementation = {
                    [](wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }};
                wl_resource *notification = wl_resource_create(client, &ext_idle_notification_v1_interface, 1, id);
                // The destroy handler runs both when the client destroys the notification and when
                // it disconnects, so the list holds no freed resource for sendPending to use.
                wl_resource_set_implementation(notification, &notificationImplementation, self,
                                               [](wl_resource *resource) {
                                                   auto *owner = static_cast<IdleNotifierCompositor *>(
                                                       wl_resource_get_user_data(resource));
                                                   std::lock_guard lock(owner->m_mutex);
                                                   owner->m_notifications.removeAll(resource);
                                               });
                std::lock_guard lock(self->m_mutex);
                self->m_notifications.append(notification);
                self->m_timeouts.append(timeout);
            }};
        wl_resource *resource = wl_resource_create(client, &ext_idle_notifier_v1_interface, int(version), id);
        wl_resource_set_implementation(resource, &implementation, data, nullptr);
    }

    QTemporaryDir m_folder;
    wl_display *m_display;
    QString m_socketPath;
    int m_commands = -1;
    wl_event_source *m_commandSource = nullptr;
    mutable std::mutex m_mutex;
    QList<wl_resource *> m_notifications;
    QList<uint32_t> m_timeouts;
    QList<uint32_t> m_pending;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(WaylandIdleTime, TheIdleNotifierTellsHowLongTheSeatHasHadNoInput)
{
    IdleNotifierCompositor compositor(true);
    SimulatedClock clock;
    const WaylandIdleTime idle(clock, compositor.socketPath());
    ASSERT_EQ(idle.source(), WaylandIdleTime::Source::idleNotifier);
    EXPECT_EQ(compositor.timeouts(), QList<uint32_t>{uint32_t(WaylandIdleTime::resolution.count())});
    // Input within the last second reads as none.
    EXPECT_EQ(idle.secondsSinceLastInput(), 0.0);

    // A second without input: the seat has been idle since a second ago, and the time grows.
    compositor.idle();
    ASSERT_TRUE(eventually([&] { return idle.secondsSinceLastInput() == 1.0; }));
    // The idle event comes one second after the last input, so the count starts at 1.0, and 120.5
    // s more give 121.5.
    clock.advanceMs(120'500);
    EXPECT_EQ(idle.secondsSinceLastInput(), 121.5);
    // Input again.
    compositor.resume();
    ASSERT_TRUE(eventually([&] { return idle.secondsSinceLastInput() == 0.0; }));
    // Time alone does not make the seat idle: without another idle event the reading stays at
    // zero.
    clock.advanceMs(30'000);
    EXPECT_EQ(idle.secondsSinceLastInput(), 0.0);

    // The compositor goes away: the time cannot be read any more.
    compositor.stop();
    // An empty optional, the time is unknown, differs from 0.0, which means recent input. The wait
    // covers the client noticing the closed connection.
    ASSERT_TRUE(eventually([&] { return !idle.secondsSinceLastInput().has_value(); }));
    EXPECT_EQ(idle.source(), WaylandIdleTime::Source::none);
}

TEST(WaylandIdleTime, NoIdleProtocolOrNoCompositorReadsNone)
{
    IdleNotifierCompositor withoutNotifier(false);
    SimulatedClock clock;
    QTemporaryDir empty;
    // Two ways to have no notifier: a compositor that offers a seat alone, and a path in an empty
    // folder where nothing listens.
    for (const QString &socket : {withoutNotifier.socketPath(), empty.path() + QStringLiteral("/wayland-none")}) {
        const WaylandIdleTime idle(clock, socket);
        EXPECT_EQ(idle.source(), WaylandIdleTime::Source::none) << socket.toStdString();
        EXPECT_FALSE(idle.secondsSinceLastInput().has_value()) << socket.toStdString();
    }
}
