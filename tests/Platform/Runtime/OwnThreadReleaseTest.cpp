// Every object that owns a thread, its last reference dropped by code running on that very
// thread: it must end without aborting or hanging, its threads must end, queued work must still
// run, and nothing may leak (the sanitized build's leak check sees it).
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs its tasks at once, on the thread that queues them: a timer's own thread.
class InlineQueue final : public SerialQueue {
public:
    void async(std::function<void()> task) override { task(); }
    QString label() const override { return QStringLiteral("inline"); }
};

// What a case is given: where the object's only reference goes, and the call that drops it,
// which the object must make from a thread of its own. `after` is any further sign the case
// waits for once the threads have ended (work queued behind the release that still ran).
struct Start {
    std::shared_ptr<void> &owner;
    std::function<void()> release;
    std::function<bool()> after;
    TestFolder &folder;
};

struct OwnThreadCase {
    const char *id;
    const char *name;
    // Skips with a reason when the case cannot run here.
    std::function<std::optional<std::string>()> unavailable;
    // Runs once before the thread count is taken: libraries that keep threads for the process.
    std::function<void(TestFolder &)> warmUp;
    std::function<void(Start &)> start;
};

std::optional<std::string> always()
{
    return std::nullopt;
}

const OwnThreadCase ownThreadCases[] = {
    {"SerialQueue", "a serial queue, by one of its tasks; the tasks queued after it still run", always, nullptr,
     [](Start &s) {
         auto queue = std::make_shared<ThreadSerialQueue>(QStringLiteral("com.jqv.dorv.test"));
         auto ranAfter = std::make_shared<std::atomic<bool>>(false);
         queue->async(s.release);
         queue->async([ranAfter] { *ranAfter = true; });
         s.after = [ranAfter] { return ranAfter->load(); };
         s.owner = std::move(queue);
     }},
    {"QueueTimer", "a queue's timer, by the firing its queue runs on the timer's thread", always, nullptr,
     [](Start &s) {
         struct Timed {
             InlineQueue queue;
             TimerHandle timer;
         };
         auto timed = std::make_shared<Timed>();
         timed->timer = timed->queue.repeating(5ms, s.release);
         s.owner = std::move(timed);
     }},
};

class OwnThreadRelease : public ::testing::TestWithParam<OwnThreadCase> {};

TEST_P(OwnThreadRelease, EndsWithoutAbortingItsThreadsEndAndItsWorkStillRuns)
{
    const OwnThreadCase &one = GetParam();
    SCOPED_TRACE(one.name);
    if (const auto reason = one.unavailable())
        GTEST_SKIP() << *reason;
    TestFolder folder;
    if (one.warmUp)
        one.warmUp(folder);
    const int threadsBefore = threadCount();

    std::shared_ptr<void> owner;
    // The release waits until the case has handed over its last reference: it is then the one
    // that drops it.
    std::promise<void> handedOver;
    std::shared_future<void> handed = handedOver.get_future().share();
    std::once_flag once;
    std::atomic<bool> released{false};
    std::atomic<bool> onTestThread{false};
    const auto testThread = std::this_thread::get_id();
    Start start{owner,
                [&, handed] {
                    std::call_once(once, [&] {
                        handed.wait();
                        onTestThread = std::this_thread::get_id() == testThread;
                        owner.reset();
                        released = true;
                    });
                },
                nullptr, folder};
    one.start(start);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner.use_count(), 1);
    handedOver.set_value();

    ASSERT_TRUE(eventually([&] { return released.load(); })) << "never released on its thread";
    EXPECT_FALSE(onTestThread);
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
    if (start.after) {
        EXPECT_TRUE(eventually(start.after)) << "the work queued behind did not run";
    }
}

INSTANTIATE_TEST_SUITE_P(EachThreadOwner, OwnThreadRelease, ::testing::ValuesIn(ownThreadCases),
                         [](const ::testing::TestParamInfo<OwnThreadCase> &info) {
                             return std::string(info.param.id);
                         });

} // namespace
