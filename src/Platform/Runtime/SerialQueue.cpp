#include "Platform/Runtime/SerialQueue.h"

#include <algorithm>

ThreadSerialQueue::ThreadSerialQueue(QString label)
    : m_label(std::move(label)), m_thread([this] { run(); })
{
}

ThreadSerialQueue::~ThreadSerialQueue()
{
    cancelTimers();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ThreadSerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void ThreadSerialQueue::drain()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

void ThreadSerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                m_idle.notify_all();
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
        }
        task();
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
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
        task();
        ++ran;
    }
}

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
        : m_queue(queue), m_registry(std::move(registry)), m_interval(interval),
          m_task(std::make_shared<std::function<void()>>(std::move(task)))
    {
        {
            std::lock_guard lock(m_registry->mutex);
            if (m_registry->closed)
                m_cancelled = true;
            else
                m_registry->timers.push_back(this);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~ThreadQueueTimer() override
    {
        {
            std::lock_guard lock(m_registry->mutex);
            std::erase(m_registry->timers, this);
        }
        cancel();
        m_thread.join();
    }
    // Waits for a firing being queued, so that none is queued after it returns.
    void cancel() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_wake.notify_all();
    }
    bool isActive() const override
    {
        std::lock_guard lock(m_mutex);
        return !m_cancelled;
    }

private:
    void run()
    {
        auto deadline = std::chrono::steady_clock::now() + m_interval;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_wake.wait_until(lock, deadline, [this] { return m_cancelled; }))
                return;
            deadline += m_interval;
            auto task = m_task;
            m_queue.async([task] { (*task)(); });
        }
    }

    SerialQueue &m_queue;
    std::shared_ptr<SerialQueue::TimerRegistry> m_registry;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<std::function<void()>> m_task;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    std::thread m_thread;
};

} // namespace

SerialQueue::SerialQueue() : m_timers(std::make_shared<TimerRegistry>()) {}

SerialQueue::~SerialQueue()
{
    cancelTimers();
}

void SerialQueue::cancelTimers()
{
    std::lock_guard lock(m_timers->mutex);
    m_timers->closed = true;
    for (Timer *timer : m_timers->timers)
        timer->cancel();
    m_timers->timers.clear();
}

TimerHandle SerialQueue::repeating(std::chrono::milliseconds interval, std::function<void()> task)
{
    return std::make_unique<ThreadQueueTimer>(*this, m_timers, interval, std::move(task));
}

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
    timer->interval = std::max<qint64>(1, interval.count());
    timer->task = std::move(task);
    std::lock_guard lock(m_mutex);
    timer->due = m_now + timer->interval;
    m_timers.push_back(timer);
    return std::make_unique<ManualTimer>(*this, timer);
}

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
                if (timer->due <= end && (!next || timer->due < next->due))
                    next = timer;
            }
            if (!next) {
                m_now = end;
                break;
            }
            m_now = next->due;
            next->due += next->interval;
            m_tasks.push_back(next->task);
        }
        runAll();
    }
    runAll();
}

int ManualSerialQueue::activeTimerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_timers.cbegin(), m_timers.cend(), [](const auto &timer) { return timer->active; }));
}
