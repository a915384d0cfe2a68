/*
 * Serial queues run tasks one at a time, either on a worker thread or by hand in tests, and both
 * offer repeating timers. The threaded queue shares its state with its thread, which pops a task
 * under the lock and runs it outside. Its timers each keep time on a thread of their own and only
 * queue work through `async`, so the task itself runs on the queue. A registry shared by queue and
 * timers lets the queue cancel them before it goes. The manual queue replaces threads and clocks
 * with `runAll` and a virtual time moved by `advance`.
 */
#include "Platform/Runtime/SerialQueue.h"

#include <algorithm>

// The queue's state, which its thread holds: a thread let go by a queue released in its own task
// runs the rest of the queue on it after the queue has gone.
struct ThreadSerialQueue::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    bool stopping = false;

    void run();
};

void ThreadSerialQueue::Worker::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            // Waking with no tasks means the queue is stopping. While tasks remain, `stopping`
            // does not end the loop, so queued work is finished first.
            if (tasks.empty()) {
                idle.notify_all();
                return;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
            // Set under the same lock as the pop; otherwise `drain` could see an empty queue while
            // the popped task had yet to run.
            busy = true;
        }
        // Runs without the lock, so the task can call `async` on this queue.
        task();
        // What the task held ends before it counts as run.
        task = nullptr;
        {
            std::lock_guard lock(mutex);
            busy = false;
        }
        idle.notify_all();
    }
}

ThreadSerialQueue::ThreadSerialQueue(QString label)
    : m_label(std::move(label)), m_worker(std::make_shared<Worker>()), m_thread([worker = m_worker] { worker->run(); })
{
}

ThreadSerialQueue::~ThreadSerialQueue()
{
    // Must come first: timer threads call the virtual `async`, which uses `m_worker`. Left to the
    // base destructor, this would run after those members had gone.
    cancelTimers();
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopping = true;
    }
    m_worker->wake.notify_all();
    m_thread.end();
}

void ThreadSerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->tasks.push_back(std::move(task));
    }
    m_worker->wake.notify_one();
}

void ThreadSerialQueue::drain()
{
    if (m_thread.isCurrent())
        return;
    std::unique_lock lock(m_worker->mutex);
    // Tasks added while waiting are waited for too, because the condition is checked again after
    // each task.
    m_worker->idle.wait(lock, [this] { return m_worker->tasks.empty() && !m_worker->busy; });
}

void ManualSerialQueue::async(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
}

int ManualSerialQueue::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_tasks.size());
}

int ManualSerialQueue::runAll()
{
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty())
                return ran;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The lock is released before the task runs, so the task may queue more; the loop picks
        // those up and counts them.
        task();
        ++ran;
    }
}

// Held by the queue and by its thread timers, so a handle that outlives the queue still finds the
// mutex and list. Once `closed` is set, a new timer starts out cancelled.
struct SerialQueue::TimerRegistry {
    std::mutex mutex;
    std::vector<Timer *> timers;
    bool closed = false;
};

namespace {

// Keeps time on its own thread and queues each firing on the target queue.
class ThreadQueueTimer final : public Timer {
public:
    ThreadQueueTimer(SerialQueue &queue, std::shared_ptr<SerialQueue::TimerRegistry> registry,
                     std::chrono::milliseconds interval, std::function<void()> task)
        : m_registry(std::move(registry)),
          m_clock(std::make_shared<Clock>(queue, interval, std::make_shared<std::function<void()>>(std::move(task))))
    {
        {
            std::lock_guard lock(m_registry->mutex);
            if (m_registry->closed)
                m_clock->cancelled = true;
            else
                m_registry->timers.push_back(this);
        }
        // The thread gets the clock rather than this timer, because a handle released in its own
        // firing is destroyed before that thread has finished.
        m_thread = OwnedThread([clock = m_clock] { clock->run(); });
    }
    ~ThreadQueueTimer() override
    {
        {
            // Leaves the registry before anything else, so that `cancelTimers` does not find a
            // timer that is being destroyed.
            std::lock_guard lock(m_registry->mutex);
            std::erase(m_registry->timers, this);
        }
        cancel();
        m_thread.end();
    }
    // Waits for a firing being queued, so that none is queued after it returns; in a firing (its
    // own thread, where the queue's `async` released it) that firing is the last.
    void cancel() override { m_clock->cancel(m_thread.isCurrent()); }
    bool isActive() const override
    {
        std::lock_guard lock(m_clock->mutex);
        return !m_clock->cancelled;
    }

private:
    // What the timer's thread uses, held by that thread.
    struct Clock {
        Clock(SerialQueue &target, std::chrono::milliseconds every, std::shared_ptr<std::function<void()>> work)
            : queue(target), interval(every), task(std::move(work))
        {
        }

        void run()
        {
            auto deadline = std::chrono::steady_clock::now() + interval;
            std::unique_lock lock(mutex);
            for (;;) {
                // True means cancelled; false means the deadline passed and a firing is due.
                if (wake.wait_until(lock, deadline, [this] { return cancelled; }))
                    return;
                // Counted from the previous deadline, not from now, so delays do not add up: with
                // 100 ms and 5 ms spent queueing, firings stay due at 100, 200 and 300.
                deadline += interval;
                firing = true;
                // `async` runs without the clock's mutex, because it may release the handle, which
                // calls `cancel` on this same thread.
                lock.unlock();
                // The queued call shares ownership of the task, so it can still run after the
                // timer has gone. Cancelling does not withdraw a firing that is already queued.
                queue.async([work = task] { (*work)(); });
                lock.lock();
                firing = false;
                fired.notify_all();
            }
        }

        void cancel(bool inFiring)
        {
            std::unique_lock lock(mutex);
            cancelled = true;
            wake.notify_all();
            // On the timer's own thread the wait would never end: `firing` is cleared only after
            // the `async` call that led here returns.
            if (!inFiring)
                fired.wait(lock, [this] { return !firing; });
        }

        SerialQueue &queue;
        const std::chrono::milliseconds interval;
        const std::shared_ptr<std::function<void()>> task;
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable fired;
        bool cancelled = false;
        bool firing = false;
    };

    std::shared_ptr<SerialQueue::TimerRegistry> m_registry;
    std::shared_ptr<Clock> m_clock;
    OwnedThread m_thread;
};

} // namespace

SerialQueue::SerialQueue() : m_timers(std::make_shared<TimerRegistry>()) {}

SerialQueue::~SerialQueue()
{
    // Finds an empty list when the derived destructor has already cancelled the timers.
    cancelTimers();
}

void SerialQueue::cancelTimers()
{
    std::lock_guard lock(m_timers->mutex);
    // Set under the registry lock together with the cancelling, so no timer can slip in between
    // and be left running.
    m_timers->closed = true;
    for (Timer *timer : m_timers->timers)
        timer->cancel();
    m_timers->timers.clear();
}

TimerHandle SerialQueue::repeating(std::chrono::milliseconds interval, std::function<void()> task)
{
    return std::make_unique<ThreadQueueTimer>(*this, m_timers, interval, std::move(task));
}

// One virtual-time timer, shared by its handle and the queue's list. `due` is an absolute time on
// the queue's clock, in milliseconds like `interval`.
struct ManualSerialQueue::QueueTimer {
    qint64 interval = 0;
    qint64 due = 0;
    bool active = true;
    std::function<void()> task;
};

class ManualSerialQueue::ManualTimer final : public Timer {
public:
    ManualTimer(ManualSerialQueue &queue, std::shared_ptr<QueueTimer> timer) : m_queue(queue), m_timer(std::move(timer))
    {
    }
    ~ManualTimer() override { cancel(); }
    void cancel() override
    {
        std::lock_guard lock(m_queue.m_mutex);
        // Only marks the timer; the next `advance` takes it out of the list.
        m_timer->active = false;
    }
    bool isActive() const override
    {
        std::lock_guard lock(m_queue.m_mutex);
        return m_timer->active;
    }

private:
    ManualSerialQueue &m_queue;
    std::shared_ptr<QueueTimer> m_timer;
};

TimerHandle ManualSerialQueue::repeating(std::chrono::milliseconds interval, std::function<void()> task)
{
    auto timer = std::make_shared<QueueTimer>();
    // At least 1 ms: with an interval of 0, `due` would never move past the end and `advance`
    // would loop for ever.
    timer->interval = std::max<qint64>(1, interval.count());
    timer->task = std::move(task);
    std::lock_guard lock(m_mutex);
    timer->due = m_now + timer->interval;
    m_timers.push_back(timer);
    return std::make_unique<ManualTimer>(*this, timer);
}

// Fires due timers in time order up to a fixed end. From time 0, timers of 30 and 50 ms advanced
// by 100 fire at 30, 50, 60, 90 and 100.
void ManualSerialQueue::advance(std::chrono::milliseconds by)
{
    qint64 end = 0;
    {
        std::lock_guard lock(m_mutex);
        end = m_now + by.count();
    }
    for (;;) {
        std::shared_ptr<QueueTimer> next;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_timers, [](const auto &timer) { return !timer->active; });
            for (const auto &timer : m_timers) {
                // The strict comparison lets the timer created first win when two are due at the
                // same moment.
                if (timer->due <= end && (!next || timer->due < next->due))
                    next = timer;
            }
            if (!next) {
                m_now = end;
                break;
            }
            // The clock stands at the firing's own time while its task runs, so a timer created in
            // that task counts from there and can still fire within this call.
            m_now = next->due;
            next->due += next->interval;
            m_tasks.push_back(next->task);
        }
        // Runs before the next timer is chosen, so a task that cancels a timer prevents its later
        // firings.
        runAll();
    }
    // Runs tasks queued earlier even when no timer came due.
    runAll();
}

int ManualSerialQueue::activeTimerCount() const
{
    std::lock_guard lock(m_mutex);
    // Cancelled timers can still be in the list, so its size would count too many.
    return int(std::count_if(m_timers.cbegin(), m_timers.cend(), [](const auto &timer) { return timer->active; }));
}
