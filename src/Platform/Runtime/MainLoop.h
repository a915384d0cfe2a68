#pragma once

#include <QtGlobal>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <mutex>

class SimulatedClock;

// A scheduled piece of work on the main loop. Destroying the handle cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

using TimerHandle = std::unique_ptr<Timer>;

// The main thread's run loop: work posted here runs on the main thread, one piece at a time.
// `post` may be called from any thread; a task that runs is also destroyed on the main thread, so
// a thread may hand over the last reference to what it must not end itself. Timers are made and
// cancelled on the main thread.
class MainLoop {
public:
    virtual ~MainLoop() = default;

    virtual void post(std::function<void()> task) = 0;
    virtual TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> task,
                                 bool repeats = false) = 0;
    // Milliseconds on the monotonic clock the loop's timers run on; only differences count.
    virtual qint64 elapsedMs() const = 0;

    // Hands a reference over to the main thread: when it is the last one, what it holds ends there.
    void releaseOnMainThread(std::shared_ptr<const void> last)
    {
        post([last = std::move(last)] {});
    }

    TimerHandle postAfter(std::chrono::milliseconds delay, std::function<void()> task)
    {
        return schedule(delay, std::move(task), false);
    }
    TimerHandle repeating(std::chrono::milliseconds interval, std::function<void()> task)
    {
        return schedule(interval, std::move(task), true);
    }
};

// The real main loop: Qt's event loop of the application's main thread. A timer holds only an
// int of milliseconds, so a longer delay is waited out in steps of at most `longestStep`.
class QtMainLoop final : public MainLoop {
public:
    explicit QtMainLoop(std::chrono::milliseconds longestStep = std::chrono::milliseconds(INT_MAX));

    void post(std::function<void()> task) override;
    TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> task, bool repeats) override;
    qint64 elapsedMs() const override;

private:
    std::chrono::milliseconds m_longestStep;
};

// Virtual time for tests: nothing runs until the test drains or advances the loop, and
// advancing moves the simulated clock with it, firing due timers in time order.
class SimulatedMainLoop final : public MainLoop {
public:
    explicit SimulatedMainLoop(SimulatedClock *clock = nullptr);
    ~SimulatedMainLoop() override;

    void post(std::function<void()> task) override;
    TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> task, bool repeats) override;

    // Runs posted tasks (and what they post) until none is left; returns how many ran.
    int runPending();
    // Moves virtual time forward, running posted tasks and every timer due on the way.
    void advance(std::chrono::milliseconds by);
    qint64 elapsedMs() const override;
    int activeTimerCount() const;
    // Runs pending work until the predicate holds or the real-time limit passes; for results
    // that other threads post back.
    bool waitUntil(const std::function<bool()> &predicate,
                   std::chrono::milliseconds realLimit = std::chrono::seconds(5));

private:
    struct Entry;
    class SimTimer;
    friend class SimTimer;

    void cancelTimer(quint64 id);
    bool timerActive(quint64 id) const;

    SimulatedClock *m_clock;
    mutable std::recursive_mutex m_mutex;
    std::vector<std::function<void()>> m_posted;
    std::map<quint64, std::shared_ptr<Entry>> m_timers;
    quint64 m_nextId = 1;
    quint64 m_sequence = 0;
    qint64 m_now = 0;
    std::shared_ptr<bool> m_alive;
};
