#pragma once

#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/OwnedThread.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A serial dispatch queue: tasks run one at a time, in order, off the main thread. Tasks
// hand their results back with MainLoop::post.
class SerialQueue {
public:
    SerialQueue();
    virtual ~SerialQueue();
    virtual void async(std::function<void()> task) = 0;
    virtual QString label() const = 0;
    // A timer source on this queue: after each interval the task is queued here. It keeps time
    // on a thread of its own, so it fires while the main thread is blocked. Destroying the
    // handle cancels it, on any thread (its own too, where `async` released it); so does
    // destroying the queue, which a handle may outlive.
    virtual TimerHandle repeating(std::chrono::milliseconds interval, std::function<void()> task);

    struct TimerRegistry;

protected:
    // Cancels this queue's thread timers; a firing under way ends first. Queues call it at the
    // start of their destructor, before what async uses goes.
    void cancelTimers();

private:
    std::shared_ptr<TimerRegistry> m_timers;
};

// One worker thread with a task queue. Destruction finishes the queued tasks, then ends the
// thread: it waits for both, except in a task of this queue (one that released the queue), where
// the tasks queued after it still run and the thread then ends by itself.
class ThreadSerialQueue final : public SerialQueue {
public:
    explicit ThreadSerialQueue(QString label);
    ~ThreadSerialQueue() override;

    void async(std::function<void()> task) override;
    QString label() const override { return m_label; }
    // Blocks until every task queued so far has run and let go of what it held. In a task of
    // this queue it cannot wait for itself, and returns at once.
    void drain();
    // True in a task of this queue.
    bool isCurrentThread() const { return m_thread.isCurrent(); }

private:
    struct Worker;

    QString m_label;
    std::shared_ptr<Worker> m_worker;
    OwnedThread m_thread;
};

// A queue that runs nothing until the test says so, on the test's thread.
class ManualSerialQueue final : public SerialQueue {
public:
    explicit ManualSerialQueue(QString label = QStringLiteral("manual")) : m_label(std::move(label)) {}

    void async(std::function<void()> task) override;
    QString label() const override { return m_label; }
    int pendingCount() const;
    // Runs queued tasks, including ones they queue, until none is left; returns how many ran.
    int runAll();

    // Timers on virtual time: `advance` moves it, queueing each due firing and running the
    // queue after each one.
    TimerHandle repeating(std::chrono::milliseconds interval, std::function<void()> task) override;
    void advance(std::chrono::milliseconds by);
    int activeTimerCount() const;

private:
    struct QueueTimer;
    class ManualTimer;

    QString m_label;
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::shared_ptr<QueueTimer>> m_timers;
    qint64 m_now = 0;
};
