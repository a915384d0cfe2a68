/*
 * Runs queued tasks one at a time, in the order they were added. The threaded queue hands them to
 * its own worker through a mutex and condition variables, while the manual queue keeps them until
 * runAll() runs them on the calling thread.
 */
#include "Platform/SerialQueue.h"

ThreadSerialQueue::ThreadSerialQueue(QString label)
    : m_label(std::move(label)), m_thread([this] { run(); })
{
}

ThreadSerialQueue::~ThreadSerialQueue()
{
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
    // An empty queue is not enough, because the last task has left it while still running. A task
    // must not call this: m_busy stays true until that task returns.
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

void ThreadSerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Stopping counts only once the queue is empty, so the destructor waits for the tasks
            // still queued.
            if (m_tasks.empty()) {
                m_idle.notify_all();
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
        }
        // The lock is not held here, so a task can call async() on its own queue.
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
            // Tasks queued by a running task are also run and counted before this returns.
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        ++ran;
    }
}
