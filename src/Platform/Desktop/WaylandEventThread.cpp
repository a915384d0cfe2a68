#include "Platform/Desktop/WaylandEventThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>

// What the thread uses, shared with it so that it outlives an owner let go on the thread.
struct WaylandEventThread::Loop {
    wl_display *display = nullptr;
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::function<bool()> keepGoing;
    std::function<void()> eachTurn;
    std::function<void()> lost;

    ~Loop()
    {
        if (wake >= 0)
            ::close(wake);
    }
};

WaylandEventThread::~WaylandEventThread()
{
    stop();
}

bool WaylandEventThread::start(wl_display *display, std::function<bool()> keepGoing,
                               std::function<void()> eachTurn, std::function<void()> lost,
                               std::shared_ptr<void> hold)
{
    auto loop = std::make_shared<Loop>();
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->wake < 0)
        return false;
    loop->display = display;
    loop->keepGoing = std::move(keepGoing);
    loop->eachTurn = std::move(eachTurn);
    loop->lost = std::move(lost);
    m_loop = loop;
    m_thread = OwnedThread([loop, hold = std::move(hold)] { run(*loop); });
    return true;
}

void WaylandEventThread::wakeUp() const
{
    const uint64_t one = 1;
    if (m_loop && ::write(m_loop->wake, &one, sizeof one) < 0) {
        // The counter is full: the thread is woken already.
    }
}

void WaylandEventThread::stop()
{
    if (!m_loop)
        return;
    m_loop->stopping = true;
    wakeUp();
    m_thread.end();
    m_loop.reset();
}

void WaylandEventThread::run(Loop &loop)
{
    wl_display *display = loop.display;
    const int fd = wl_display_get_fd(display);
    while (!loop.stopping && (!loop.keepGoing || loop.keepGoing())) {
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
        pollfd fds[2] = {{fd, short(flushed ? POLLIN : POLLIN | POLLOUT), 0}, {loop.wake, POLLIN, 0}};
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
            if (::read(loop.wake, &count, sizeof count) < 0) {
                // Nothing to read: another turn took it.
            }
        }
        if (loop.eachTurn && !loop.stopping)
            loop.eachTurn();
    }
    if (!loop.stopping && loop.lost)
        loop.lost();
}
