#pragma once

#include <atomic>
#include <functional>
#include <thread>

struct wl_display;

// Reads and dispatches a Wayland connection's events on a thread of its own, as they come, until
// it is stopped or the connection ends. The listeners run on that thread.
class WaylandEventThread {
public:
    WaylandEventThread() = default;
    // Stops the thread.
    ~WaylandEventThread();
    WaylandEventThread(const WaylandEventThread &) = delete;
    WaylandEventThread &operator=(const WaylandEventThread &) = delete;

    // `keepGoing` is asked after each turn: false ends the thread as a lost connection would.
    // `eachTurn` runs after each wake-up (requests other threads queued); `lost` once the thread
    // ended without stop(). False when the thread could not be started.
    bool start(wl_display *display, std::function<bool()> keepGoing, std::function<void()> eachTurn,
               std::function<void()> lost);
    // Has the thread run `eachTurn` soon.
    void wakeUp() const;
    // Ends the thread and waits for it; the connection's objects are then the caller's again.
    void stop();

private:
    void run();

    wl_display *m_display = nullptr;
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::function<bool()> m_keepGoing;
    std::function<void()> m_eachTurn;
    std::function<void()> m_lost;
    std::thread m_thread;
};
