/*
 * Connects MacUsageLimitManager and ScrollMonitorManager to the engine from EngineFixture and
 * follows a trigger through to blocked apps, firewall domains and the end of the session.
 * Schedules and the frontmost app stay scripted by the TriggerWorld, while starts go to the
 * engine. Each test sets its schedules, builds the one manager it needs and moves time with
 * advance. A session carries the identifier of its schedule, which is how the tests find it again.
 */
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Support/EngineFixture.h"
#include "Core/Managers/Triggers/MacUsageLimitManager.h"
#include "Core/Managers/Triggers/ScrollMonitorManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Runtime/Preferences.h"
#include "TriggerTestSupport.h"

using namespace enginetest;
using namespace std::chrono_literals;

namespace {

// The usage-limit and scroll triggers starting sessions on the real session engine.
class TriggerEngineTest : public EngineFixture {
protected:
    void SetUp() override
    {
        clock.setNow(QDateTime(QDate(2024, 3, 4), QTime(9, 0), QTimeZone::utc()));
        // The clock is set first so the engine begins at 09:00, and the engine must exist before
        // environment() dereferences it.
        makeEngine();
        world.frontmost = triggerGame;
    }

    void TearDown() override
    {
        // Both managers hold an environment bound to the engine, so they are released before the
        // base class tears its part down.
        usageLimit.reset();
        scroll.reset();
        EngineFixture::TearDown();
    }

    TriggerEnvironment environment()
    {
        TriggerEnvironment env = world.environment();
        env.useEngine(*engine);
        return env;
    }

    TriggerWorld world;
    MemoryPreferences prefs;
    ManualSerialQueue browserQueue;
    SimulatedEventMonitor events;
    SimulatedAccessibilityTrust trust{true};
    AccessibilityManager accessibility{trust};
    std::unique_ptr<MacUsageLimitManager> usageLimit;
    std::unique_ptr<ScrollMonitorManager> scroll;
};

TEST_F(TriggerEngineTest, UsageLimit_RunsTheScheduleUntilMidnightOnTheEngine)
{
    ScheduledSession games = triggerSchedule(TriggerType::limit, "Games", {triggerGame}, {"example.com"});
    games.usageLimitMinutes = 1;
    world.schedules = {games};
    usageLimit = std::make_unique<MacUsageLimitManager>(
        MacUsageLimitManager::Services{&clock, &loop, &prefs, &browserQueue, environment()});
    usageLimit->startMonitoring();

    // The game has been in front for 60 s, which uses up the one-minute limit at 09:01.
    advance(60s);
    ASSERT_TRUE(engine->currentSessions().contains(games.id));
    EXPECT_EQ(engine->sessionNames().value(games.id), "Games");
    EXPECT_EQ(engine->currentSessions().value(games.id).endTime(),
              QDateTime(QDate(2024, 3, 5), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(apps->blocked, QStringList{triggerGame});
    EXPECT_EQ(firewall->appliedDomains(), QStringList{"example.com"});

    // It ends at midnight; the next day's allowance fires again.
    advance(14h + 59min + 30s);
    // The clock now reads 00:00:30. The session ended at midnight and the new day has 30 s of use,
    // so another 30 s reach the limit again.
    EXPECT_FALSE(engine->currentSessions().contains(games.id));
    advance(30s);
    EXPECT_TRUE(engine->currentSessions().contains(games.id));
}

TEST_F(TriggerEngineTest, UsageLimit_RefusedByTheEngine_StaysFiredForTheDay)
{
    ScheduledSession games = triggerSchedule(TriggerType::limit, "Games", {triggerGame});
    games.usageLimitMinutes = 1;
    world.schedules = {games};
    // The schedule's session already runs (started by hand under its identifier).
    engine->startSession(makeSession(clock.now(), 3600, {"com.other"}, {}, games.id), "Earlier");
    // The earlier session has to be in place before the trigger fires, or there would be nothing
    // to collide with.
    settle();
    usageLimit = std::make_unique<MacUsageLimitManager>(
        MacUsageLimitManager::Services{&clock, &loop, &prefs, &browserQueue, environment()});
    usageLimit->startMonitoring();

    advance(60s);
    // The engine refuses a second session under the same identifier and keeps the first one, name
    // included.
    EXPECT_TRUE(console.containsSubstring("⚠️ [MacDorving] Session with ID"));
    EXPECT_EQ(engine->sessionNames().value(games.id), "Earlier");
    // Once the earlier session has ended, the day stays fired.
    advance(2h);
    // The earlier session ran from 09:00 to 10:00 and it is now 11:01. The game was in front all
    // along, yet no new start followed.
    EXPECT_FALSE(engine->currentSessions().contains(games.id));
    // Counting stops at the limit, so the two further hours add nothing to the 60 s.
    EXPECT_EQ(usageLimit->usageSecondsByScheduleId().value(games.id), 60);
}

TEST_F(TriggerEngineTest, Scroll_BlocksTheAppInFrontForTheScheduleDuration)
{
    const ScheduledSession doom = triggerSchedule(TriggerType::scrolling, "Doomscroll");
    world.schedules = {doom};
    scroll = std::make_unique<ScrollMonitorManager>(
        ScrollMonitorManager::Services{&clock, &loop, &events, &accessibility, environment()});
    settle();
    scroll->startMonitoring();

    auto scrollFor = [&](std::chrono::seconds total) {
        for (auto t = 0s; t < total; t += 5s) {
            events.scroll({ScrollWheelEvent::Phase::Changed, ScrollWheelEvent::Phase::None});
            advance(5s);
        }
    };
    // The third event, at 10 s, starts the timing phase, which expires at 610 s. The remaining 5 s
    // let the manager return to detecting.
    scrollFor(615s);
    ASSERT_TRUE(engine->currentSessions().contains(doom.id)) << console.lines().join('\n').toStdString();
    EXPECT_EQ(engine->sessionNames().value(doom.id), "Doomscroll (scroll)");
    EXPECT_EQ(engine->currentSessions().value(doom.id).duration, 600);
    EXPECT_EQ(apps->blocked, QStringList{triggerGame});
    EXPECT_EQ(scroll->scrollState(), ScrollMonitorManager::ScrollState::detecting());

    // The session runs its own course; the trigger neither watches nor stops it.
    scroll->stopMonitoring();
    // The session began at 610 s and lasts 600 s, so it is over at 1210 s; the clock gets to 1215
    // s.
    advance(10min);
    EXPECT_FALSE(engine->currentSessions().contains(doom.id));
}

} // namespace
