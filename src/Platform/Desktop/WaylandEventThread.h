#pragma once

#include "Platform/Runtime/OwnedThread.h"

#include <functional>
#include <memory>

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
    // ended without stop(). The thread holds `hold` (what its listeners use) until it ends. False
    // when the thread could not be started.
    bool start(wl_display *display, std::function<bool()> keepGoing, std::function<void()> eachTurn,
               std::function<void()> lost, std::shared_ptr<void> hold = nullptr);
    // Has the thread run `eachTurn` soon.
    void wakeUp() const;
    // Ends the thread and waits for it; the connection's objects are then the caller's again. On
    // the thread itself (a listener let its owner go) the thread is let go instead: it ends once
    // back in its loop, and what it holds goes with it.
    void stop();

private:
    struct Loop;
    static void run(Loop &loop);

    std::shared_ptr<Loop> m_loop;
    OwnedThread m_thread;
};
