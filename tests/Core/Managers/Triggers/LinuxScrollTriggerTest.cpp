/*
 * Checks the scroll trigger from end to end: xdotool clicks the wheel on a test X display, the
 * event monitor picks the clicks up, and the manager counts them and moves from detecting to
 * timing. The clock and the main loop are simulated, but the events are real, so the test waits on
 * conditions instead of advancing time by fixed steps. Accessibility must be granted before
 * monitoring starts.
 */
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Triggers/ScrollMonitorManager.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/X11TestDisplay.h"
#include "TriggerTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// The scroll trigger on the display's real scroll events: each wheel click is one short
// gesture, its "began" and "ended" both counted, so the second click starts the timing phase.
TEST(LinuxScrollTrigger, CountsRealWheelClicksAndStartsTiming)
{
    X11TestDisplay display(X11TestDisplay::Server::own);
    // Tested before isOpen(), so that a display that was named but cannot be reached fails the
    // test instead of skipping it.
    if (display.isNamedButUnreachable())
        GTEST_FAIL() << "cannot connect to the test display " << display.name().toStdString();
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    SimulatedClock clock{QDateTime(QDate(2024, 3, 4), QTime(9, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    LinuxEventMonitor events(loop, display.name());
    LinuxAccessibilityTrust trust(display.name());
    AccessibilityManager accessibility(trust);
    ConsoleRecorder console;
    TriggerWorld world;
    const ScheduledSession schedule = triggerSchedule(TriggerType::scrolling, "Doomscroll");
    world.schedules = {schedule};
    ScrollMonitorManager manager({&clock, &loop, &events, &accessibility, world.environment()});
    loop.runPending();

    ASSERT_TRUE(accessibility.isGranted());
    manager.startMonitoring();
    ASSERT_TRUE(manager.isMonitoring());
    EXPECT_FALSE(manager.needsAccessibility());
    ASSERT_TRUE(events.isReading());

    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("4")}));
    // One click gives two counted events, one short of the threshold of 3, so the state stays at
    // detecting.
    ASSERT_TRUE(loop.waitUntil([&] { return manager.countedScrollEvents() == 2; }, 20s));
    EXPECT_EQ(manager.scrollState(), ScrollMonitorManager::ScrollState::detecting());
    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("5")}));
    // The second click brings the third event, which meets the threshold.
    ASSERT_TRUE(loop.waitUntil(
        [&] { return manager.scrollState() == ScrollMonitorManager::ScrollState::timing(schedule.id); }, 20s));
    EXPECT_TRUE(
        console.containsSubstring(QStringLiteral("📜 [ScrollMonitor] Scroll threshold met (3 scrolls in 30.0s)")));
    manager.stopMonitoring();
    EXPECT_FALSE(events.isReading());
}
