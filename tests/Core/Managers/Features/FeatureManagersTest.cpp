/*
 * Drives the break timer and the output manager against in-memory preferences, with time moved by
 * hand for the timer. Settings go into `MemoryPreferences`, a manager is built on them, and
 * `loop.advance` lets simulated seconds pass, so countdowns are checked to the second without
 * waiting. Building a second manager on the same preferences shows what the first one stored.
 */
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The loop is given the clock's address, so the clock is declared first and destroyed after it.
// Managers are locals of the test bodies and are gone before either.
struct ScreenFixture : ::testing::Test {
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
};

} // namespace

TEST_F(ScreenFixture, StartCountsTheIntervalDownThenHoldsTheBreakAndStartsAgain)
{
    DorvScreenSettings settings;
    settings.intervalMinutes = 1;
    settings.breakDurationSeconds = 20;
    // The manager takes its settings from the preferences when it is made, so the record has to be
    // stored first.
    preferences.setData(DorvScreenManager::settingsKey, Json::serialize(settings.toJson()));
    DorvScreenManager manager(preferences, loop);
    // Enabled breaks start when the manager is made; `start` begins the interval again.
    EXPECT_TRUE(manager.isRunning());

    manager.start();
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(manager.timeUntilNextBreak(), 60);
    loop.advance(59s);
    EXPECT_EQ(manager.timeUntilNextBreak(), 1);
    EXPECT_FALSE(manager.isBreakActive());
    // The 60th second: the countdown runs out and the break opens with its full 20 seconds.
    loop.advance(1s);
    EXPECT_TRUE(manager.isBreakActive());
    EXPECT_EQ(manager.remainingBreakSeconds(), 20);
    loop.advance(5s);
    EXPECT_EQ(manager.remainingBreakSeconds(), 15);
    // With the earlier 5 s this completes the 20 s break, and the countdown is back at a full 60.
    loop.advance(15s);
    EXPECT_FALSE(manager.isBreakActive());
    EXPECT_EQ(manager.timeUntilNextBreak(), 60);
}

TEST_F(ScreenFixture, PauseHoldsTheCountdownAndStartClearsIt)
{
    DorvScreenManager manager(preferences, loop);
    manager.start();
    manager.setIsPaused(true);
    manager.setCurrentPauseReason(DorvScreenManager::manualPauseReason);
    // The default interval is 20 minutes, so 1200 must still stand after ten paused seconds; after
    // the restart below, the same ten seconds leave 1190.
    loop.advance(10s);
    EXPECT_EQ(manager.timeUntilNextBreak(), 20 * 60);

    manager.start();
    EXPECT_FALSE(manager.isPaused());
    EXPECT_FALSE(manager.currentPauseReason().has_value());
    loop.advance(10s);
    EXPECT_EQ(manager.timeUntilNextBreak(), 20 * 60 - 10);
}

TEST_F(ScreenFixture, DisabledBreaksDoNotStartAndTurningThemOffStops)
{
    DorvScreenManager manager(preferences, loop);
    manager.start();
    DorvScreenSettings off = manager.settings();
    off.isEnabled = false;
    manager.setSettings(off);
    EXPECT_FALSE(manager.isRunning());
    // Stopping must also take the manager's timers off the loop.
    EXPECT_EQ(loop.activeTimerCount(), 0);
    manager.start();
    EXPECT_FALSE(manager.isRunning());

    // The record is stored and read back by the next manager.
    DorvScreenManager next(preferences, loop);
    EXPECT_FALSE(next.isEnabled());
}

TEST_F(ScreenFixture, UnreadableStoredSettingsKeepTheDefaults)
{
    // Well-formed JSON that lacks the other settings. The record is dropped as a whole, so even
    // `isEnabled` keeps its default of true.
    preferences.setData(DorvScreenManager::settingsKey, QByteArray("{\"isEnabled\": false}"));
    DorvScreenManager manager(preferences, loop);
    EXPECT_EQ(manager.settings(), DorvScreenSettings());
}

TEST(DorvOutputManager, EnabledWhenNothingIsStoredAndSetEnabledStoresAndLogsChangesOnly)
{
    MemoryPreferences preferences;
    DorvOutputManager manager(preferences);
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_FALSE(manager.showInMenuBar());
    // Being enabled by default does not start the engine here; the change from off to on further
    // down does.
    manager.startIfNeeded();
    EXPECT_FALSE(manager.isEngineStarted());

    ConsoleRecorder console;
    // Setting the value already held writes no key and logs no line, so the three calls leave two
    // lines in the recorder.
    manager.setEnabled(true);
    EXPECT_FALSE(preferences.contains(DorvOutputManager::enabledKey));
    manager.setEnabled(false);
    manager.setEnabled(true);
    EXPECT_TRUE(manager.isEngineStarted());
    EXPECT_EQ(preferences.boolValue(DorvOutputManager::enabledKey), true);
    EXPECT_EQ(console.lines(), (QStringList{"[DorvOutput] Disabled", "[DorvOutput] Enabled"}));

    manager.setShowInMenuBar(true);
    EXPECT_TRUE(DorvOutputManager(preferences).showInMenuBar());
}
