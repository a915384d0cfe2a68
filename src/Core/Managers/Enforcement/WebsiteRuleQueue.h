#pragma once

#include <deque>
#include <functional>
#include <memory>

class MainLoop;
class SerialQueue;

// Runs the work that changes website rules one job at a time on a serial queue, so the main
// thread never waits for the helper or a password prompt and an apply and a removal never
// overlap. A job ends when its completion is called (later, on any thread, is fine); its
// result then comes back on the main loop and the next job starts. Main thread only.
class WebsiteRuleQueue {
public:
    using Done = std::function<void(bool)>;
    using Work = std::function<void(Done)>;
    using Result = std::function<void(bool)>;

    WebsiteRuleQueue(SerialQueue &queue, MainLoop &mainLoop);
    ~WebsiteRuleQueue();
    WebsiteRuleQueue(const WebsiteRuleQueue &) = delete;
    WebsiteRuleQueue &operator=(const WebsiteRuleQueue &) = delete;

    // `result` runs on the main loop with the job's outcome, even when this queue is gone
    // by then; it must hold what it needs itself. Both `work` and `result` are destroyed on
    // the main loop.
    void enqueue(Work work, Result result = {});
    bool isIdle() const { return !m_running && m_pending.empty(); }

private:
    struct Job {
        Work work;
        Result result;
    };
    void startNext();

    SerialQueue &m_queue;
    MainLoop &m_mainLoop;
    std::deque<Job> m_pending;
    bool m_running = false;
    std::shared_ptr<WebsiteRuleQueue *> m_self;
};
