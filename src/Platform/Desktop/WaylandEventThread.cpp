#include "Platform/Desktop/WaylandEventThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>

WaylandEventThread::~WaylandEventThread()
{
    stop();
}

bool WaylandEventThread::start(wl_display *display, std::function<bool()> keepGoing,
                               std::function<void()> eachTurn, std::function<void()> lost)
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    m_display = display;
    m_keepGoing = std::move(keepGoing);
    m_eachTurn = std::move(eachTurn);
    m_lost = std::move(lost);
    m_thread = std::thread([this] { run(); });
    return true;
}

void WaylandEventThread::wakeUp() const
{
    const uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {
        // The counter is full: the thread is woken already.
    }
}

void WaylandEventThread::stop()
{
    m_stopping = true;
    wakeUp();
    if (m_thread.joinable())
        m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
}

void WaylandEventThread::run()
{
    const int fd = wl_display_get_fd(m_display);
    while (!m_stopping && (!m_keepGoing || m_keepGoing())) {
        bool failed = false;
        while (!failed && wl_display_prepare_read(m_display) != 0)
            failed = wl_display_dispatch_pending(m_display) < 0;
        if (failed)
            break;
        // Requests that do not fit the socket go once the compositor has read: the next turn.
        const bool flushed = wl_display_flush(m_display) >= 0;
        if (!flushed && errno != EAGAIN) {
            wl_display_cancel_read(m_display);
            break;
        }
        pollfd fds[2] = {{fd, short(flushed ? POLLIN : POLLIN | POLLOUT), 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(m_display);
            break;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(m_display) < 0)
                break;
        } else {
            wl_display_cancel_read(m_display);
            if (fds[0].revents & (POLLHUP | POLLERR))
                break;
        }
        if (wl_display_dispatch_pending(m_display) < 0)
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(m_wake, &count, sizeof count) < 0) {
                // Nothing to read: another turn took it.
            }
        }
        if (m_eachTurn)
            m_eachTurn();
    }
    if (!m_stopping && m_lost)
        m_lost();
}
