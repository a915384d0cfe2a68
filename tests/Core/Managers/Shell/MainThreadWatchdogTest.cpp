/*
 * Tests the watchdog that ends the program when the main thread stops answering. The watchdog
 * pings from its own queue every 5 seconds and counts a miss, and the main loop's reply queues a
 * reset of that count. Advancing the queue alone therefore acts as a blocked main thread, and
 * draining the loop and then the queue acts as one that has recovered. A final test blocks the
 * main thread of a real child process.
 */
#include "Core/Managers/Shell/MainThreadWatchdog.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLog.h"
#include "Platform/System/SystemInfo.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class MainThreadWatchdogTest : public ::testing::Test {
protected:
    // Time passes on the watchdog's queue while the main loop runs nothing: a blocked main thread.
    void blockFor(std::chrono::milliseconds duration) { queue.advance(duration); }
    // The main thread runs what it was sent; the resets it queues run on the watchdog's queue.
    void unblock()
    {
        // The loop goes first because it is what queues the resets; in the other order the count
        // would stay up.
        loop.runPending();
        queue.runAll();
    }
    // Also checks the subsystem and category of all records, including those of other types. It
    // uses EXPECT because ASSERT cannot be used in a function that returns a value.
    QStringList logged(SystemLog::Type type) const
    {
        QStringList texts;
        for (const auto &record : log.records()) {
            EXPECT_EQ(record.subsystem, QStringLiteral("com.jqv.dorv"));
            EXPECT_EQ(record.category, QStringLiteral("watchdog"));
            if (record.type == type)
                texts << record.text;
        }
        return texts;
    }

    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    ManualSerialQueue queue{QStringLiteral("com.jqv.dorv.mainThreadWatchdog")};
    SimulatedSystemInfo system;
    RecordingSystemLog log;
    MainThreadWatchdog watchdog{queue, loop, system, log};
};

TEST_F(MainThreadWatchdogTest, TwoStartsInstallOneTimerAndLogOnce)
{
    watchdog.start();
    watchdog.start();
    // start() leaves its work to the queue, so there is no timer and no log line before this runs.
    queue.runAll();
    EXPECT_EQ(queue.activeTimerCount(), 1);
    EXPECT_EQ(logged(SystemLog::Type::Info),
              QStringList{QStringLiteral("Main-thread watchdog started (ping 5s, limit 6 missed)")});
}

TEST_F(MainThreadWatchdogTest, AResponsiveMainThreadKeepsTheCountAtZero)
{
    watchdog.start();
    queue.runAll();
    for (int i = 0; i < 20; ++i) {
        blockFor(5s);
        // A ping counts as missed from the moment it is sent, so 1 is normal until the reply
        // arrives.
        EXPECT_EQ(watchdog.missedPings(), 1);
        unblock();
        EXPECT_EQ(watchdog.missedPings(), 0);
    }
    EXPECT_FALSE(system.exit());
}

// 20s gives 4 misses and 25s gives 5. The 45s together would pass the limit, but the reset in
// between keeps each block under it.
TEST_F(MainThreadWatchdogTest, ATwentySecondBlockThenFreeKeepsRunning)
{
    watchdog.start();
    queue.runAll();
    blockFor(20s);
    EXPECT_EQ(watchdog.missedPings(), 4);
    unblock();
    EXPECT_EQ(watchdog.missedPings(), 0);
    blockFor(25s);
    unblock();
    EXPECT_FALSE(system.exit());
    EXPECT_TRUE(logged(SystemLog::Type::Fault).isEmpty());
}

// Six misses at 30s are still allowed. The seventh, at 7 × 5 = 35s, exceeds the limit and exits,
// hence the 35s in both messages.
TEST_F(MainThreadWatchdogTest, ALastingBlockWritesTheLineAndExitsWithStatusTwo)
{
    watchdog.start();
    queue.runAll();
    blockFor(30s);
    EXPECT_FALSE(system.exit());
    blockFor(5s);
    // Stops the test here if there was no exit, because the next lines dereference the result.
    ASSERT_TRUE(system.exit());
    EXPECT_EQ(system.exit()->status, 2);
    EXPECT_EQ(system.exit()->line, QByteArray("🛑 [Watchdog] Main thread unresponsive for ~35s — exiting\n"));
    EXPECT_EQ(logged(SystemLog::Type::Fault),
              QStringList{QStringLiteral("Main thread unresponsive for ~35s — exiting so macOS tears down "
                                         "overlays/kiosk state; sessions reconcile on next launch")});
}

// On the seventh tick the watchdog logs and goes back to 0 instead of exiting. 70s make 14 ticks
// and so two lines, the second one not before the full 70s.
TEST_F(MainThreadWatchdogTest, UnderADebuggerItLogsEverySevenTicksAndNeverExits)
{
    system.setDebuggerAttached(true);
    watchdog.start();
    queue.runAll();
    blockFor(35s);
    EXPECT_EQ(watchdog.missedPings(), 0);
    EXPECT_EQ(logged(SystemLog::Type::Error).size(), 1);
    blockFor(30s);
    EXPECT_EQ(logged(SystemLog::Type::Error).size(), 1);
    blockFor(5s);
    EXPECT_EQ(logged(SystemLog::Type::Error),
              QStringList(2, QStringLiteral("Main thread unresponsive but debugger attached — watchdog holding fire")));
    EXPECT_EQ(system.exitCount(), 0);
}

TEST(MainThreadWatchdogProcess, AReallyBlockedMainThreadEndsTheProgramWithStatusTwo)
{
    QProcess child;
    child.start(QStringLiteral(DORV_WATCHDOG_CHILD), {});
    ASSERT_TRUE(child.waitForStarted());
    // The child blocks its main thread for good; its watchdog pings every 100 ms.
    ASSERT_TRUE(child.waitForFinished(60000));
    // A normal exit tells the watchdog's own exit apart from a crash or a kill by signal.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 2);
    const QByteArray error = child.readAllStandardError();
    // Whole seconds are printed, so a block this short shows as ~0s.
    EXPECT_TRUE(error.endsWith("🛑 [Watchdog] Main thread unresponsive for ~0s — exiting\n")) << error.constData();
    EXPECT_TRUE(child.readAllStandardOutput().contains("main thread blocked"));
}

} // namespace
