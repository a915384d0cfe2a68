/*
 * Exercises the two main loops and the thread-backed serial queue that posts to them.
 * SimulatedMainLoop moves only when a test calls advance or runPending, so its results are exact.
 * QtMainLoop runs on real time and needs processEvents called in a loop, so those tests wait for a
 * condition up to a limit and accept extra ticks. In both, the returned handle controls the timer
 * and has to be kept for as long as the timer is wanted.
 */
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SimulatedMainLoop, FiresTimersInTimeOrderAndMovesTheClock)
{
    SimulatedClock clock;
    const QDateTime start = clock.now();
    SimulatedMainLoop loop(&clock);
    QStringList fired;
    QList<qint64> at;
    auto late = loop.postAfter(300ms, [&] { fired << "late"; at << start.msecsTo(clock.now()); });
    auto early = loop.postAfter(100ms, [&] { fired << "early"; at << start.msecsTo(clock.now()); });
    auto tick = loop.repeating(120ms, [&] { fired << "tick"; });

    // 299 ms covers early at 100 and tick at 120 and 240; late is due one millisecond further on,
    // and the third tick not until 360.
    loop.advance(299ms);
    EXPECT_EQ(fired, (QStringList{"early", "tick", "tick"}));
    loop.advance(1ms);
    EXPECT_EQ(fired.last(), "late");
    // The clock read inside a callback shows that timer's due time, so early sees 100 and not the
    // 299 at which the advance ends.
    EXPECT_EQ(at, (QList<qint64>{100, 300}));
    EXPECT_EQ(start.msecsTo(clock.now()), 300);
    EXPECT_FALSE(late->isActive());
    EXPECT_TRUE(tick->isActive());
}

TEST(SimulatedMainLoop, CancelledAndDestroyedTimersNeverFire)
{
    SimulatedMainLoop loop;
    int fired = 0;
    auto a = loop.postAfter(10ms, [&] { ++fired; });
    auto b = loop.repeating(10ms, [&] { ++fired; });
    a->cancel();
    // Dropping the handle must stop a timer just as cancel() does.
    b.reset();
    loop.advance(1s);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

TEST(SimulatedMainLoop, TimerMayCancelItselfAndScheduleMore)
{
    SimulatedMainLoop loop;
    int ticks = 0;
    // Both handles are declared outside the callback. tick has to be reachable from its own
    // callback, and follow must outlive it, since a handle destroyed there would stop the new
    // timer.
    TimerHandle follow;
    TimerHandle tick;
    tick = loop.repeating(10ms, [&] {
        if (++ticks == 3) {
            tick->cancel();
            follow = loop.postAfter(5ms, [&] { ticks += 100; });
        }
    });
    loop.advance(100ms);
    // Ticks at 10, 20 and 30 ms make 3, then the follow-up at 35 ms adds 100. Had the cancel
    // failed, the ticks up to 100 ms would bring the sum to 110.
    EXPECT_EQ(ticks, 103);
}

TEST(SimulatedMainLoop, PostedWorkRunsOnlyWhenDrained)
{
    SimulatedMainLoop loop;
    int ran = 0;
    loop.post([&] {
        ++ran;
        loop.post([&] { ++ran; });
    });
    EXPECT_EQ(ran, 0);
    // Work posted by a task runs in the same drain and is counted, hence 2 from one call.
    EXPECT_EQ(loop.runPending(), 2);
    EXPECT_EQ(ran, 2);
}

TEST(ThreadSerialQueue, RunsInOrderOffTheCallingThreadAndPostsBack)
{
    SimulatedMainLoop loop;
    ThreadSerialQueue queue(QStringLiteral("com.jqv.dorv.test"));
    std::vector<int> order;
    std::atomic<bool> offThread{true};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i)
        queue.async([&, i] {
            if (std::this_thread::get_id() == caller)
                offThread = false;
            // order is touched only by tasks that runPending runs on the test's thread, so it
            // needs no lock; offThread is written on the worker and is atomic.
            loop.post([&, i] { order.push_back(i); });
        });
    // The queue is drained first, so that all 20 posts have reached the loop before runPending
    // looks for them.
    queue.drain();
    loop.runPending();
    ASSERT_EQ(order.size(), 20u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(offThread);
}

TEST(QtMainLoop, PostAndTimersRunOnTheEventLoop)
{
    QtMainLoop loop;
    bool posted = false;
    int ticks = 0;
    loop.post([&] { posted = true; });
    auto tick = loop.repeating(5ms, [&] { ++ticks; });
    QElapsedTimer waited;
    waited.start();
    while ((!posted || ticks < 2) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(posted);
    EXPECT_GE(ticks, 2);
}

// A worker hands what it holds to the main thread, which must be where it ends: ending there is
// what lets a queue's own task hand over the queue's last reference.
TEST(QtMainLoop, PostedTaskEndsOnTheMainThreadWhateverThreadPostedIt)
{
    // Counts its own destruction on any thread but the main one. It is held through a shared_ptr
    // and not copied, so it ends once per post.
    struct Probe {
        Probe(std::thread::id main, std::atomic<int> *count) : mainThread(main), elsewhere(count) {}
        std::thread::id mainThread;
        std::atomic<int> *elsewhere;
        ~Probe()
        {
            if (std::this_thread::get_id() != mainThread)
                ++*elsewhere;
        }
    };
    QtMainLoop loop;
    constexpr int posts = 2000;
    std::atomic<int> elsewhere{0};
    std::atomic<int> ran{0};
    const auto mainThread = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < posts; ++i) {
            auto probe = std::make_shared<Probe>(mainThread, &elsewhere);
            // Moving the pointer into the task leaves the worker without a reference; a copy kept
            // here could end the probe on this thread and spoil the count.
            loop.post([probe = std::move(probe), &ran] { ++ran; });
            // An idle main thread takes each post at once, while this thread is still in it.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    QElapsedTimer waited;
    waited.start();
    while (ran < posts && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Joined before the counters are read, and before the loop and counters that the worker refers
    // to go out of scope.
    worker.join();
    EXPECT_EQ(ran, posts);
    EXPECT_EQ(elsewhere, 0);
}

TEST(QtMainLoop, DelayPastWhatATimerHoldsDoesNotFireEarly)
{
    // 2^32 + 50 ms: cut to an int, this would be 50 ms.
    QtMainLoop loop;
    bool longFired = false;
    bool controlFired = false;
    auto longTimer = loop.postAfter(std::chrono::milliseconds((qint64(1) << 32) + 50), [&] { longFired = true; });
    // Shows that real time has passed: at 300 ms a delay cut down to 50 ms would have fired long
    // before.
    auto control = loop.postAfter(300ms, [&] { controlFired = true; });
    QElapsedTimer waited;
    waited.start();
    while (!controlFired && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(controlFired);
    EXPECT_FALSE(longFired);
    EXPECT_TRUE(longTimer->isActive());
    longTimer->cancel();
    EXPECT_FALSE(longTimer->isActive());
}

TEST(QtMainLoop, LongDelayIsWaitedOutInStepsUntilItHasPassed)
{
    // Steps of 20 ms stand in for the longest a timer holds.
    QtMainLoop stepped(20ms);
    QtMainLoop plain;
    std::vector<std::string> order;
    int repeats = 0;
    // 150 ms takes seven steps of 20 ms and a remainder of 10. If the first step were taken for
    // the whole delay, this would fire at 20 ms, ahead of the control at 100.
    auto once = stepped.postAfter(150ms, [&] { order.push_back("stepped"); });
    auto control = plain.postAfter(100ms, [&] { order.push_back("control"); });
    // The interval is longer than a step too, so repeats are waited out in the same way.
    auto repeating = stepped.repeating(50ms, [&] { ++repeats; });
    QElapsedTimer waited;
    waited.start();
    while ((order.size() < 2 || repeats < 3) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(order, (std::vector<std::string>{"control", "stepped"}));
    EXPECT_FALSE(once->isActive());
    EXPECT_GE(repeats, 3);
    EXPECT_TRUE(repeating->isActive());
    repeating.reset();
}

TEST(QtMainLoop, WholeSecondRepeatsStartedApartShareTheirWakeUps)
{
    QtMainLoop loop;
    int passes = 0;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    // One of the two is emitted for each pass, whichever the dispatcher.
    const QMetaObject::Connection blocking =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&passes] { ++passes; });
    const QMetaObject::Connection waking =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&passes] { ++passes; });
    std::vector<int> early;
    std::vector<int> late;
    // Both timers note the number of the current pass, so equal numbers mean that one wake-up
    // served both.
    auto first = loop.repeating(1s, [&] { early.push_back(passes); });
    QElapsedTimer waited;
    waited.start();
    // Sets the starts 400 ms apart. Counted from their own starts, the timers would be due at
    // 1000, 2000, 3000 and at 2400, 4400 ms, and would not meet.
    while (waited.elapsed() < 400)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    auto second = loop.repeating(2s, [&] { late.push_back(passes); });
    waited.restart();
    while (late.size() < 2 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The connected lambdas refer to the local passes and the dispatcher outlives this test, so
    // they must be disconnected before it returns.
    QObject::disconnect(blocking);
    QObject::disconnect(waking);
    // Without ticks the loop below would check nothing and pass.
    ASSERT_GE(late.size(), 2u);
    // Each tick of the later timer came in a pass of the loop that also ran the earlier one.
    for (int pass : late)
        EXPECT_NE(std::find(early.begin(), early.end(), pass), early.end()) << pass;
}
