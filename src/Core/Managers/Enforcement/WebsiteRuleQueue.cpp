#include "Core/Managers/Enforcement/WebsiteRuleQueue.h"

#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <atomic>

WebsiteRuleQueue::WebsiteRuleQueue(SerialQueue &queue, MainLoop &mainLoop)
    : m_queue(queue), m_mainLoop(mainLoop), m_self(std::make_shared<WebsiteRuleQueue *>(this))
{
}

WebsiteRuleQueue::~WebsiteRuleQueue()
{
    *m_self = nullptr;
}

void WebsiteRuleQueue::enqueue(Work work, Result result)
{
    m_pending.push_back({std::move(work), std::move(result)});
    if (!m_running)
        startNext();
}

void WebsiteRuleQueue::startNext()
{
    if (m_pending.empty()) {
        m_running = false;
        return;
    }
    m_running = true;
    Job job = std::move(m_pending.front());
    m_pending.pop_front();

    // Only the main thread reads or clears *self, so the posted task may look at it safely.
    std::weak_ptr<WebsiteRuleQueue *> self = m_self;
    MainLoop *mainLoop = &m_mainLoop;
    auto called = std::make_shared<std::atomic<bool>>(false);
    Done done = [self, mainLoop, called, result = std::move(job.result)](bool ok) {
        if (called->exchange(true))
            return;
        mainLoop->post([self, result, ok] {
            if (result)
                result(ok);
            if (auto owner = self.lock(); owner && *owner)
                (*owner)->startNext();
        });
    };
    m_queue.async([work = std::move(job.work), done = std::move(done)] { work(done); });
}
