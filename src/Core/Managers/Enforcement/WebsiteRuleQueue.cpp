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
    // The work and the result hold what the rules are changed with (the blocker, whose last
    // reference may be theirs): both end on the main thread, whichever thread runs the work and
    // however long copies of `done` live on.
    auto result = std::make_shared<Result>(std::move(job.result));
    Done done = [self, mainLoop, called, result](bool ok) {
        if (called->exchange(true))
            return;
        mainLoop->post([self, result, ok] {
            Result run;
            run.swap(*result);
            if (run)
                run(ok);
            if (auto owner = self.lock(); owner && *owner)
                (*owner)->startNext();
        });
    };
    m_queue.async([work = std::move(job.work), done = std::move(done), mainLoop]() mutable {
        work(done);
        mainLoop->post([ran = std::move(work)] {});
    });
}
