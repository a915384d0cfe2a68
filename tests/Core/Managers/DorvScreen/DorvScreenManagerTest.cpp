/*
 * Checks the eye-break manager and its Smart Pause probe against simulated services on virtual
 * time, so that hours of countdown pass at once and exact seconds can be asserted. A manager test
 * builds an EyeBreakRig, puts stored settings and simulated state in place, constructs the manager
 * from services(), then moves the loop and reads back the manager, the recorded notifications and
 * the console log. Settings must be stored before the manager is constructed, because it loads
 * them then. Smart Pause checks run on a separate queue that the test drains by hand, so a pause
 * from a probe appears only after that queue and then the main loop have run. Tests of the probe
 * alone skip the rig and pass null for services the check does without.
 */
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/DisplaySleep.h"
#include "Platform/Desktop/IdleTime.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/ShellApplication.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Break screens that count their panels.
class CountingBreakOverlay final : public BreakOverlay {
public:
    // The counter belongs to the test rig, not to the overlay, so the count is still readable
    // after the manager has dropped its overlay. The rig must therefore outlive every overlay made
    // from it.
    explicit CountingBreakOverlay(int *shows) : m_shows(shows) {}
    void show() override
    {
        ++*m_shows;
        // Two stands for any non-zero number of panels. Tests compare it with the 0 left by
        // tearDown() to tell a raised overlay from one taken down.
        m_panels = 2;
    }
    void tearDown() override { m_panels = 0; }
    int panelCount() const override { return m_panels; }

private:
    int *m_shows;
    int m_panels = 0;
};

// The simulated loop, counting the one-shot timers that fire: the countdown's wake-ups.
class OneShotCountingLoop final : public MainLoop {
public:
    // Holds a reference only: the tests still advance the inner loop, and timers set through this
    // wrapper fire from there.
    explicit OneShotCountingLoop(SimulatedMainLoop &inner) : m_inner(inner) {}
    void post(std::function<void()> task) override { m_inner.post(std::move(task)); }
    TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> task, bool repeats) override
    {
        // Repeating timers pass through uncounted, so periodic work such as the Smart Pause check
        // does not blur the number of countdown wake-ups.
        if (repeats)
            return m_inner.schedule(delay, std::move(task), true);
        // The count rises when the task runs, not when it is scheduled, so a one-shot that is
        // replaced before it is due adds nothing. The task captures this, so the wrapper has to be
        // declared before the manager that sets timers on it.
        return m_inner.schedule(
            delay,
            [this, task = std::move(task)] {
                ++firings;
                task();
            },
            false);
    }
    qint64 elapsedMs() const override { return m_inner.elapsedMs(); }

    int firings = 0;

private:
    SimulatedMainLoop &m_inner;
};

// The eye-break manager on simulated services and virtual time; probes run when the test says.
struct EyeBreakRig {
    // Declared before the loop, which takes its address on construction. Tests can also move the
    // clock by itself, without running the loop's timers.
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    // Holds probes until runAll(). A test that only advances the loop therefore never gets a Smart
    // Pause result, and its countdown cannot be paused by one.
    std::shared_ptr<ManualSerialQueue> probeQueue = std::make_shared<ManualSerialQueue>();
    SimulatedWorkspace workspace;
    SimulatedWindowList windows;
    SimulatedCameraDevices cameras;
    SimulatedAudioSystem audio;
    SimulatedScreenCaptureAccess screenCapture;
    SimulatedIdleTime idle;
    SimulatedAlerts alerts;
    SimulatedShellApplication application;
    SimulatedDisplaySleep displaySleep;
    RecordingUserNotifications userNotifications;
    // Has to stay above the two observations below: members are built in this order and destroyed
    // in reverse, so the center exists for as long as they refer to it.
    NotificationCenter notifications;
    int scheduleCatchUps = 0;
    int overlayShows = 0;
    std::function<void()> wakeHandler;
    // Names of the meeting notifications in the order they arrived, from both observations, so one
    // comparison checks count and order together.
    QStringList posted;
    NotificationObservation detected{notifications, DorvScreenManager::meetingDetectedNotification,
                                     [this](const QString &name, const QVariantMap &) { posted << name; }};
    NotificationObservation ended{notifications, DorvScreenManager::meetingEndedNotification,
                                  [this](const QString &name, const QVariantMap &) { posted << name; }};

    // Window titles are readable unless a test says otherwise, which the screen sharing case in
    // the reason table relies on.
    EyeBreakRig() { screenCapture.setGranted(true); }

    // Hands out pointers into the rig and callbacks that capture it, so the rig must stay where it
    // is and outlive the manager. Tests get this by declaring the rig first. Each call returns a
    // fresh struct, which a test may alter before use, for example to put a counting loop in place
    // of the plain one.
    DorvScreenServices services()
    {
        DorvScreenServices s;
        s.preferences = &preferences;
        s.mainLoop = &loop;
        s.clock = &clock;
        s.probeQueue = probeQueue;
        // Filled by position, so the order has to follow the probe's service struct. The seventh
        // entry, the screen casts, is left at its default here.
        s.probe = {&workspace, &windows, &cameras, &audio, &screenCapture, &idle};
        s.alerts = &alerts;
        s.application = &application;
        s.displaySleep = &displaySleep;
        s.userNotifications = &userNotifications;
        s.notifications = &notifications;
        s.checkForActiveSchedules = [this] { ++scheduleCatchUps; };
        s.makeOverlay = [this](DorvScreenManager &) { return std::make_unique<CountingBreakOverlay>(&overlayShows); };
        // Keeps the manager's handler instead of watching real system events. A test plays a wake
        // or unlock by calling it and then running the loop's pending tasks.
        s.observeWakeAndUnlock = [this](std::function<void()> handler) { wakeHandler = std::move(handler); };
        return s;
    }

    // Writes the record the way a previous run would have left it. Call it before constructing the
    // manager, since a later write is not what the manager loaded.
    void store(const DorvScreenSettings &settings)
    {
        preferences.setData(DorvScreenManager::settingsKey, Json::serialize(settings.toJson()));
    }

    // Lets the next Smart Pause firing run its probe and apply the result.
    void probeOnce(DorvScreenManager &manager)
    {
        // The order matters: the check queues a probe, running the queue computes the answer, and
        // the main loop then applies it. Without the last step the probe would still count as in
        // flight and the pause state would be the old one.
        manager.checkSmartPause();
        probeQueue->runAll();
        loop.runPending();
    }
};

// Reads the interval from the saved record rather than from the manager, to show that a change
// reached the preferences. A record must exist, because the lookup is dereferenced directly. The
// result is -1 when the record does not decode, a value no loaded interval can have.
qint64 storedInterval(const MemoryPreferences &preferences)
{
    const auto stored = Json::tryDecode<DorvScreenSettings>(*preferences.data(DorvScreenManager::settingsKey));
    return stored ? stored->intervalMinutes : -1;
}

} // namespace

// Runs on the default settings: 20 minutes are 1200 s, the notice leads by 10 s and the break
// lasts 20 s. Each event is checked just before and exactly at its second, so an error of one
// second either way fails.
TEST(DorvScreenManager, CycleWarnsTenSecondsAheadBreaksAtTwentyMinutesForTwentySeconds)
{
    EyeBreakRig rig;
    rig.userNotifications.setAuthorizationStatus(UserNotificationAuthorizationStatus::authorized);
    ConsoleRecorder log;
    DorvScreenManager manager(rig.services());
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0);
    EXPECT_TRUE(
        log.contains(QStringLiteral("DorvScreen: Started with 20 minute intervals, next break in 1200.0 seconds")));

    // The notice is due at 1200 - 10 = 1190 s, so at 1189 s nothing may have been delivered.
    rig.loop.advance(1189s);
    EXPECT_TRUE(rig.userNotifications.delivered().empty());
    rig.loop.advance(1s);
    ASSERT_EQ(rig.userNotifications.delivered().size(), 1u);
    const UserNotificationRequest notice = rig.userNotifications.delivered().front();
    EXPECT_EQ(notice.identifier, QStringLiteral("dorvscreen.prebreak"));
    EXPECT_EQ(notice.title, QStringLiteral("Eye Break Coming"));
    EXPECT_EQ(notice.body, QStringLiteral("Break starts in 10 seconds"));

    // 1190 + 9 = 1199 s, one second short of the break.
    rig.loop.advance(9s);
    EXPECT_FALSE(manager.isBreakActive());
    rig.loop.advance(1s);
    EXPECT_TRUE(manager.isBreakActive());
    EXPECT_EQ(manager.remainingBreakSeconds(), 20);
    EXPECT_EQ(rig.alerts.beepCount(), 1);
    EXPECT_EQ(rig.overlayShows, 1);
    EXPECT_EQ(manager.overlayWindow()->panelCount(), 2);

    rig.loop.advance(19s);
    EXPECT_TRUE(manager.isBreakActive());
    rig.loop.advance(1s);
    EXPECT_FALSE(manager.isBreakActive());
    // An ordinary end keeps the overlay object and only takes its panels down, unlike the
    // failsafe, which leaves no overlay at all.
    EXPECT_EQ(manager.overlayWindow()->panelCount(), 0);
    // The next interval is counted from the end of the break, not from its start.
    EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0);
}

// Steps virtual time until the condition holds; false if it never does within the limit.
bool advanceUntilEyeBreakEvent(SimulatedMainLoop &loop, const std::function<bool()> &condition,
                               std::chrono::milliseconds limit = std::chrono::hours(2))
{
    // The condition is tested before each 100 ms step, so one that already holds costs no virtual
    // time, and an event is noticed at most one step after it happens. The default limit of two
    // hours allows 72,000 steps.
    for (std::chrono::milliseconds passed{0}; passed < limit; passed += std::chrono::milliseconds(100)) {
        if (condition())
            return true;
        loop.advance(std::chrono::milliseconds(100));
    }
    // Looks once more, because the last step may have brought the event about after the check
    // inside the loop.
    return condition();
}

// The countdown wakes the program only for the notice and the break; a pause holds it without
// waking, and it goes on from where it was held.
TEST(DorvScreenManager, CountdownWakesOnlyForTheNoticeAndTheBreak)
{
    EyeBreakRig rig;
    rig.userNotifications.setAuthorizationStatus(UserNotificationAuthorizationStatus::authorized);
    OneShotCountingLoop loop(rig.loop);
    DorvScreenServices services = rig.services();
    // Only the manager's loop is swapped. The test goes on advancing rig.loop, to which the
    // wrapper forwards.
    services.mainLoop = &loop;
    DorvScreenManager manager(services);

    rig.loop.advance(300s);
    manager.pauseManually();
    const double held = manager.timeUntilNextBreak();
    // Twice as long as the time run so far, to make a countdown that kept going show clearly: 1200
    // - 300 = 900 s are held, and 300 s would be left had the pause not worked.
    rig.loop.advance(600s);
    EXPECT_EQ(manager.timeUntilNextBreak(), held);
    manager.resume();
    EXPECT_EQ(manager.timeUntilNextBreak(), held);

    // The first wake is the notice, with 10 s left; the second is the break.
    ASSERT_TRUE(advanceUntilEyeBreakEvent(rig.loop, [&] { return loop.firings > 0; }));
    EXPECT_EQ(rig.userNotifications.delivered().size(), 1u);
    EXPECT_EQ(manager.timeUntilNextBreak(), 10.0);
    EXPECT_FALSE(manager.isBreakActive());
    ASSERT_TRUE(advanceUntilEyeBreakEvent(rig.loop, [&] { return loop.firings > 1; }));
    EXPECT_TRUE(manager.isBreakActive());
}

TEST(DorvScreenManager, PreBreakNoticeIsSkippedWithALogLineWhenNotAuthorized)
{
    EyeBreakRig rig;
    rig.userNotifications.setAuthorizationStatus(UserNotificationAuthorizationStatus::denied);
    ConsoleRecorder log;
    DorvScreenManager manager(rig.services());
    // Goes right up to the second at which the notice is due, so the empty list means it was
    // skipped and not that it is still to come.
    rig.loop.advance(1190s);
    EXPECT_TRUE(rig.userNotifications.delivered().empty());
    EXPECT_TRUE(log.contains(
        QStringLiteral("⚠️ [DorvScreen] Pre-break notification skipped — notifications not authorized")));
}

// Each row changes one setting on a paused manager with 100 s gone. Without a restart the pause
// stays and 1200 - 100 = 1100 s remain. With the interval set to 30 minutes the pause is lifted
// and a full 1800 s begin.
TEST(DorvScreenManager, OnlyTheSwitchAndTheIntervalRestartTheCycle)
{
    const struct {
        const char *change;
        std::function<void(DorvScreenSettings &)> apply;
        bool restarts;
    } cases[] = {
        {"break length", [](DorvScreenSettings &s) { s.breakDurationSeconds = 45; }, false},
        {"sound", [](DorvScreenSettings &s) { s.playSoundOnBreak = false; }, false},
        {"title", [](DorvScreenSettings &s) { s.customTitle = QStringLiteral("Rest"); }, false},
        {"interval", [](DorvScreenSettings &s) { s.intervalMinutes = 30; }, true},
    };
    for (const auto &c : cases) {
        EyeBreakRig rig;
        DorvScreenManager manager(rig.services());
        rig.loop.advance(100s);
        // The pause makes a restart visible in a second way, since a new cycle clears it.
        manager.pauseManually();
        DorvScreenSettings settings = manager.settings();
        c.apply(settings);
        manager.setSettings(settings);
        EXPECT_EQ(manager.isPaused(), !c.restarts) << c.change;
        EXPECT_EQ(manager.timeUntilNextBreak(), c.restarts ? 1800.0 : 1100.0) << c.change;
        // The record must match in every row: saving does not depend on whether the cycle
        // restarts.
        EXPECT_EQ(Json::tryDecode<DorvScreenSettings>(*rig.preferences.data(DorvScreenManager::settingsKey)), settings)
            << c.change;
    }
}

TEST(DorvScreenManager, SwitchingOffDuringABreakEndsItAndStopsTheTimers)
{
    EyeBreakRig rig;
    DorvScreenManager manager(rig.services());
    manager.triggerBreakNow();
    // Pausing during the break sets all three states at once, break, running and paused, so
    // switching off has to clear each of them.
    manager.pauseManually();
    DorvScreenSettings off = manager.settings();
    off.isEnabled = false;
    manager.setSettings(off);
    EXPECT_FALSE(manager.isBreakActive());
    EXPECT_FALSE(manager.isRunning());
    EXPECT_FALSE(manager.isPaused());
    // Zero is what a stopped manager reports. Switching on again starts a full interval and does
    // not pick up the old one.
    EXPECT_EQ(manager.timeUntilNextBreak(), 0.0);
    DorvScreenSettings on = off;
    on.isEnabled = true;
    manager.setSettings(on);
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0);
}

TEST(DorvScreenManager, EscTwiceWithinHalfASecondEndsTheBreakEvenWithSkippingOff)
{
    const struct {
        std::chrono::milliseconds gap;
        bool ends;
    } cases[] = {{300ms, true}, {600ms, false}};
    for (const auto &c : cases) {
        EyeBreakRig rig;
        DorvScreenSettings settings;
        // With skipping off, only the double press can end the break early, so the result cannot
        // come from an ordinary skip.
        settings.allowSkip = false;
        rig.store(settings);
        DorvScreenManager manager(rig.services());
        rig.loop.advance(1200s);
        ASSERT_TRUE(manager.isBreakActive());
        manager.handleEscapeKey();
        // Moves the clock without advancing the loop, so the 20 s break countdown does not run on
        // and cannot be what ends the break.
        rig.clock.advanceMs(c.gap.count());
        manager.handleEscapeKey();
        EXPECT_EQ(manager.isBreakActive(), !c.ends) << c.gap.count();
        // While a break is on, the time until the next one reads 0. After 300 ms the pair is
        // complete and a full interval starts. After 600 ms the break goes on, and the late press
        // counts as the first of a new pair, which a third press 300 ms later completes.
        EXPECT_EQ(manager.timeUntilNextBreak(), c.ends ? 1200.0 : 0.0) << c.gap.count();
        if (!c.ends) {
            // The second press began a new pair.
            rig.clock.advanceMs(300);
            manager.handleEscapeKey();
            EXPECT_FALSE(manager.isBreakActive());
        }
    }
}

TEST(DorvScreenManager, LockScreenEndsTheBreakSleepsTheDisplaysAndSetsAFullInterval)
{
    EyeBreakRig rig;
    DorvScreenManager manager(rig.services());
    rig.loop.advance(1200s);
    ASSERT_TRUE(manager.isBreakActive());
    manager.lockScreen();
    EXPECT_FALSE(manager.isBreakActive());
    EXPECT_EQ(rig.displaySleep.requestCount(), 1);
    EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0);
    // One more second shows that the new countdown is really running and that nothing left from
    // the ended break starts another.
    rig.loop.advance(1s);
    EXPECT_FALSE(manager.isBreakActive());
    EXPECT_EQ(manager.timeUntilNextBreak(), 1199.0);
}

TEST(DorvScreenManager, WakeOrUnlockResetsTheIntervalAndEndsOnlyAnAwayPause)
{
    const struct {
        const char *reason;
        bool staysPaused;
    } cases[] = {{"You stepped away", false}, {"Manually paused", true}, {"In a meeting or call", true}};
    for (const auto &c : cases) {
        EyeBreakRig rig;
        DorvScreenManager manager(rig.services());
        // The manager has to register its handler while being constructed. Stopping here matters
        // because calling an empty std::function throws.
        ASSERT_TRUE(rig.wakeHandler);
        rig.loop.advance(300s);
        // The reasons are given as text because the text itself decides: an away pause ends on
        // wake, while a manual or meeting pause stays.
        manager.pauseForReason(QString::fromUtf8(c.reason));
        rig.wakeHandler();
        rig.loop.runPending();
        EXPECT_EQ(rig.scheduleCatchUps, 1) << c.reason;
        // 300 s had passed, so 900 s would be left without the reset. The interval is refilled
        // even in the rows that stay paused.
        EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0) << c.reason;
        EXPECT_EQ(manager.isPaused(), c.staysPaused) << c.reason;
    }
}

// The countdown steps on a grid of whole seconds fixed by the manager's start. A reset, a set time
// or a resume in the middle of a second counts from the last grid mark, so breaks still fall on
// whole seconds of that grid.
TEST(DorvScreenManager, ResetsKeepTheSecondsOfTheStart)
{
    EyeBreakRig rig;
    OneShotCountingLoop loop(rig.loop);
    DorvScreenServices services = rig.services();
    services.mainLoop = &loop;
    DorvScreenManager manager(services);
    ASSERT_TRUE(rig.wakeHandler);

    // Set 0.7 s into a second: the break comes at the start's twentieth minute mark after it,
    // not 0.7 s later.
    rig.loop.advance(300'700ms);
    rig.wakeHandler();
    rig.loop.runPending();
    EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0);
    rig.loop.advance(300ms);
    EXPECT_EQ(manager.timeUntilNextBreak(), 1199.0) << "the next second of the grid takes one off";
    // The reset at 300.7 s counts from the mark at 300 s, so the break is due at 1500 s. With the
    // 0.3 s above, this step ends at 1499.999 s, one millisecond before it.
    rig.loop.advance(1198s + 999ms);
    EXPECT_FALSE(manager.isBreakActive());
    rig.loop.advance(1ms);
    EXPECT_TRUE(manager.isBreakActive());
    EXPECT_EQ(loop.firings, 2) << "wake-ups for the notice and the break, none for the seconds between";

    // A skip half a second into a second, and a pause and resume in the middle of another.
    manager.skipBreak();
    rig.loop.advance(500ms);
    // The time is now 1500.5 s, so three seconds count from the mark at 1500 and the break would
    // be due at 1503 s.
    manager.setTimeUntilNextBreak(3);
    rig.loop.advance(1200ms);
    // At 1501.7 s only the mark at 1501 has passed since the time was set, so 2 whole seconds are
    // held.
    manager.pauseManually();
    rig.loop.advance(10'100ms);
    manager.resume();
    EXPECT_EQ(manager.timeUntilNextBreak(), 2.0);
    // The resume came at 1511.8 s and counts 2 s from the mark at 1511, making the break due at
    // 1513 s. This step stops at 1512.999 s.
    rig.loop.advance(1199ms);
    EXPECT_FALSE(manager.isBreakActive());
    rig.loop.advance(1ms);
    EXPECT_TRUE(manager.isBreakActive());
}

// The schedule catch-up belongs to the wake itself and runs even with eye breaks switched off, but
// the wake must not start a countdown.
TEST(DorvScreenManager, WakeWhileDisabledCatchesUpSchedulesOnly)
{
    EyeBreakRig rig;
    DorvScreenSettings off;
    off.isEnabled = false;
    rig.store(off);
    DorvScreenManager manager(rig.services());
    rig.wakeHandler();
    rig.loop.runPending();
    EXPECT_EQ(rig.scheduleCatchUps, 1);
    EXPECT_EQ(manager.timeUntilNextBreak(), 0.0);
}

TEST(DorvScreenManager, FailsafeClosesOnlyTheBreakOfItsOwnGeneration)
{
    EyeBreakRig rig;
    ConsoleRecorder log;
    DorvScreenManager manager(rig.services());
    manager.triggerBreakNow();
    // The second break starts at 10 s and replaces the first, so its countdown ends at 30 s and
    // its failsafe is due at 32 s.
    rig.loop.advance(10s);
    manager.triggerBreakNow();
    EXPECT_EQ(manager.breakGeneration(), 2);
    // The first break's failsafe comes due at 22 s and finds a newer generation.
    rig.loop.advance(13s);
    EXPECT_TRUE(manager.isBreakActive());
    // Reaches 10 + 20 = 30 s, the regular end of the second break.
    rig.loop.advance(7s);
    EXPECT_FALSE(manager.isBreakActive());
    // Passes the second failsafe at 32 s. It finds the break already over and must stay silent, so
    // nothing is logged.
    rig.loop.advance(5s);
    EXPECT_FALSE(log.containsSubstring(QStringLiteral("Failsafe")));

    // A break whose countdown stopped (start ran during it) is closed by its failsafe.
    manager.triggerBreakNow();
    // Calling start() drops the break's countdown timer but leaves the break up, so only the
    // failsafe remains to close it, 20 + 2 = 22 s after its start.
    manager.start();
    EXPECT_FALSE(manager.hasBreakCountdownTimer());
    rig.loop.advance(21s);
    EXPECT_TRUE(manager.isBreakActive());
    rig.loop.advance(1s);
    EXPECT_FALSE(manager.isBreakActive());
    EXPECT_TRUE(log.contains(
        QStringLiteral("⛑️ [DorvScreen] Failsafe: overlay still up 22s after break start — force closing")));
    // The forced close gives up the overlay object itself, whereas a regular end leaves one with
    // no panels.
    EXPECT_EQ(manager.overlayWindow(), nullptr);
    // A full interval, less the interval tick that fell on the same second.
    EXPECT_GE(manager.timeUntilNextBreak(), 1199.0);
}

TEST(DorvScreenManager, EndingABreakHidesTheProgramOnlyWhenItWasHiddenBefore)
{
    for (const bool windowShown : {false, true}) {
        EyeBreakRig rig;
        SimulatedShellWindow &mainWindow = rig.application.addWindow(QStringLiteral("main"), QRect(0, 0, 1000, 700));
        mainWindow.setVisible(windowShown);
        DorvScreenManager manager(rig.services());
        // Ending with no break on, and then stopping, must not touch the program's visibility.
        // Were either to hide it, the journal would hold more than the single entry expected for
        // the hidden window.
        manager.endBreak();
        manager.stop();
        // Whether the window was visible has to be known from before the break, since by the time
        // the break ends the overlay has already been shown.
        manager.triggerBreakNow();
        manager.skipBreak();
        const auto &journal = rig.application.journal();
        EXPECT_EQ(std::count(journal.begin(), journal.end(), QStringLiteral("hide")), windowShown ? 0 : 1)
            << windowShown;
    }
}

TEST(DorvScreenManager, StoredNumbersAreClampedOnLoad)
{
    const struct {
        // The inputs and the wanted values stand in the same order. The interval is held to 1 to
        // 1440 minutes, the break to 1 to 3600 s and the advance to 0 to 3600 s, where 0 is
        // allowed only for the advance. The last row shows that values in range pass unchanged.
        qint64 interval, duration, advance;
        qint64 wantInterval, wantDuration, wantAdvance;
    } cases[] = {
        {0, 0, -1, 1, 1, 0},
        {-20, -20, -20, 1, 1, 0},
        {10000000, 100000, 5000, 1440, 3600, 3600},
        {20, 20, 10, 20, 20, 10},
    };
    for (const auto &c : cases) {
        EyeBreakRig rig;
        DorvScreenSettings stored;
        stored.intervalMinutes = c.interval;
        stored.breakDurationSeconds = c.duration;
        stored.notificationAdvanceSeconds = c.advance;
        rig.store(stored);
        DorvScreenManager manager(rig.services());
        EXPECT_EQ(manager.settings().intervalMinutes, c.wantInterval) << c.interval;
        EXPECT_EQ(manager.settings().breakDurationSeconds, c.wantDuration) << c.duration;
        EXPECT_EQ(manager.settings().notificationAdvanceSeconds, c.wantAdvance) << c.advance;
        // The countdown must use the clamped value as well: 10000000 minutes become 1440, which
        // gives 86400 s.
        EXPECT_EQ(manager.timeUntilNextBreak(), double(c.wantInterval) * 60);
    }
}

TEST(DorvScreenManager, UndecodableRecordGivesTheDefaultsAndIsKeptAside)
{
    EyeBreakRig rig;
    // Valid JSON with text where a number belongs. The readable isEnabled value is dropped too,
    // because a record that fails to decode is replaced as a whole by the defaults.
    const QByteArray broken("{\"isEnabled\": false, \"intervalMinutes\": \"soon\"}");
    rig.preferences.setData(DorvScreenManager::settingsKey, broken);
    DorvScreenManager manager(rig.services());
    EXPECT_EQ(manager.settings(), DorvScreenSettings());
    EXPECT_EQ(rig.preferences.data(DorvScreenManager::settingsKey + QStringLiteral(".unreadable")), broken);
    DorvScreenSettings changed = manager.settings();
    changed.intervalMinutes = 25;
    manager.setSettings(changed);
    EXPECT_EQ(storedInterval(rig.preferences), 25);
    // Saving new settings overwrites the main record only, so the bytes set aside are still there
    // unchanged.
    EXPECT_EQ(rig.preferences.data(DorvScreenManager::settingsKey + QStringLiteral(".unreadable")), broken);
}

TEST(SmartPause, FirstApplyingReasonWinsInTheTableOrder)
{
    const QRect screen(0, 0, 1440, 900);
    // Covers the whole main screen, so it counts as a full-screen game. The sharing window below
    // is only 300 by 80 and can count by its title alone.
    const WindowListEntry game{1, 42, QStringLiteral("Steam"), QStringLiteral("Game"), screen, 0, 1.0};
    const WindowListEntry sharing{
        2, 43, QStringLiteral("Chat"), QStringLiteral("You are sharing your screen"), QRect(0, 0, 300, 80), 3, 1.0};
    // Rows with several causes fix their order: meeting before video, video and deep focus before
    // the game, the game before sharing, and sharing before away, which 500 idle seconds would
    // otherwise give.
    const struct {
        const char *name;
        bool microphone;
        const char *frontmost;
        QList<WindowListEntry> windows;
        double idle;
        std::optional<QString> reason;
    } cases[] = {
        {"nothing", false, "org.gnome.TextEditor", {}, 0, std::nullopt},
        {"meeting and video", true, "vlc", {}, 0, QStringLiteral("In a meeting or call")},
        {"video by alias", false, "vlc", {game}, 0, QStringLiteral("Video is playing")},
        {"deep focus", false, "org.gnome.Builder", {game}, 0, QStringLiteral("Deep focus app is active")},
        {"game", false, "org.gnome.TextEditor", {sharing, game}, 0, QStringLiteral("Gaming mode detected")},
        {"sharing", false, "org.gnome.TextEditor", {sharing}, 500, QStringLiteral("Screen recording or sharing")},
        {"away", false, "org.gnome.TextEditor", {}, 121, QStringLiteral("You stepped away")},
    };
    for (const auto &c : cases) {
        EyeBreakRig rig;
        DorvScreenSettings settings;
        // Switches on what the video, gaming and deep focus rows need. The meeting, sharing and
        // away rows work on the defaults.
        settings.smartPause.pauseDuringVideo = true;
        settings.smartPause.pauseDuringGaming = true;
        settings.smartPause.deepFocusAppBundleIds = {QStringLiteral("org.gnome.Builder")};
        rig.store(settings);
        if (c.microphone)
            rig.audio.setInputInUse(QStringLiteral("Built-in Microphone"));
        const RunningApplication front = rig.workspace.addRunning(QString::fromUtf8(c.frontmost));
        rig.workspace.activate(front.processIdentifier);
        rig.windows.setMainScreenFrame(screen);
        rig.windows.setWindows(c.windows);
        rig.idle.setSeconds(c.idle);
        DorvScreenManager manager(rig.services());
        rig.probeOnce(manager);
        EXPECT_EQ(manager.currentPauseReason(), c.reason) << c.name;
        EXPECT_EQ(manager.isPaused(), c.reason.has_value()) << c.name;
    }
}

TEST(SmartPause, MeetingNoticesArePostedOncePerChangeWhateverTheSwitchSays)
{
    EyeBreakRig rig;
    DorvScreenSettings settings;
    // With this switch off a meeting no longer pauses the countdown, yet both notices are still
    // expected, since they report the meeting and not the pause.
    settings.smartPause.pauseDuringMeetings = false;
    rig.store(settings);
    DorvScreenManager manager(rig.services());
    rig.cameras.setCameraInUseByOtherProcess(true);
    rig.probeOnce(manager);
    // The second probe sees the same state and must post nothing, as the notice follows a change
    // and not each finding.
    rig.probeOnce(manager);
    EXPECT_FALSE(manager.isPaused());
    rig.cameras.setCameraInUseByOtherProcess(false);
    rig.probeOnce(manager);
    rig.probeOnce(manager);
    EXPECT_EQ(rig.posted, (QStringList{DorvScreenManager::meetingDetectedNotification,
                                       DorvScreenManager::meetingEndedNotification}));
}

TEST(SmartPause, OurOwnCaptureIsNoMeeting)
{
    EyeBreakRig rig;
    // The simulated server lists other processes' recordings only; ours is not among them.
    rig.audio.setInputInUse(std::nullopt);
    DorvScreenManager manager(rig.services());
    rig.probeOnce(manager);
    EXPECT_TRUE(rig.posted.isEmpty());
    EXPECT_FALSE(manager.isPaused());
}

// The size must reach the main screen's in both directions, so 1920 by 1079 fails by one pixel,
// while a window of 1940 by 1100 counts even on layer 25. The owner is searched for a game word
// anywhere in the name, with upper and lower case kept apart.
TEST(SmartPause, GameWindowsCountOnlyWhenAtLeastTheMainScreensSize)
{
    const QRect main(0, 0, 1920, 1080);
    const struct {
        QRect bounds;
        int layer;
        const char *owner;
        bool game;
    } cases[] = {
        {QRect(1920, 0, 1280, 720), 0, "Steam", false},
        {QRect(-10, -10, 1940, 1100), 25, "Steam", true},
        {main, 0, "SteamGame", true},
        {main, 0, "steam", false},
        {QRect(0, 0, 1920, 1079), 0, "Unreal Editor", false},
    };
    for (const auto &c : cases) {
        SimulatedWindowList windows;
        windows.setMainScreenFrame(main);
        windows.setWindows(
            QList<WindowListEntry>{{7, 1, QString::fromUtf8(c.owner), QString(), c.bounds, c.layer, 1.0}});
        SmartPauseProbe probe({nullptr, &windows, nullptr, nullptr, nullptr, nullptr});
        EXPECT_EQ(probe.isGameFullScreen(), c.game) << c.owner << " " << c.bounds.width();
    }
    SimulatedWindowList noScreen;
    // With no main screen size there is nothing to measure against, so even a large window with a
    // matching owner is not a game.
    noScreen.setMainScreenFrame(std::nullopt);
    noScreen.setWindows(QList<WindowListEntry>{{7, 1, QStringLiteral("Steam"), QString(), main, 0, 1.0}});
    EXPECT_FALSE(SmartPauseProbe({nullptr, &noScreen, nullptr, nullptr, nullptr, nullptr}).isGameFullScreen());
}

// A desktop whose window list marks the window in front as filling the screen (no window
// frames, no screen size): its app's name is the owner the game words are looked for in.
TEST(SmartPause, TheWindowInFrontMarkedFullScreenByTheDesktopIsTheOneThatFillsIt)
{
    const struct {
        const char *id;
        std::optional<const char *> name;
        bool fillsScreen;
        bool game;
        bool fullScreen;
    } cases[] = {
        {"steam", "Steam", true, true, true},
        {"steam", "Steam", false, false, false},
        // Without a desktop entry the app id names the app.
        {"UnityPlayer", std::nullopt, true, true, true},
        {"org.videolan.vlc", "VLC media player", true, false, true},
        {"steam", "steam", true, false, true},
    };
    for (const auto &c : cases) {
        SimulatedWorkspace workspace;
        SimulatedWindowList windows;
        // Without a screen size, and with the window list left empty, the answer can come only
        // from the mark on the window in front.
        windows.setMainScreenFrame(std::nullopt);
        const RunningApplication front = workspace.addRunning(
            QString::fromUtf8(c.id), c.name ? std::optional(QString::fromUtf8(*c.name)) : std::nullopt);
        workspace.activate(front.processIdentifier);
        workspace.setFrontmostFillsScreen(c.fillsScreen);
        SmartPauseProbe probe({&workspace, &windows, nullptr, nullptr, nullptr, nullptr});
        // A game needs both the mark and a matching name, while hasFullScreenWindow() needs the
        // mark alone. A player that fills the screen is therefore full screen but no game.
        EXPECT_EQ(probe.isGameFullScreen(), c.game) << c.id << " " << c.fillsScreen;
        EXPECT_EQ(probe.hasFullScreenWindow(), c.fullScreen) << c.id << " " << c.fillsScreen;
    }
    // No window in front: nothing fills the screen.
    SimulatedWorkspace empty;
    // The mark is set although no application runs, to show that it counts for nothing without a
    // window in front.
    empty.setFrontmostFillsScreen(true);
    SimulatedWindowList windows;
    SmartPauseProbe probe({&empty, &windows, nullptr, nullptr, nullptr, nullptr});
    EXPECT_FALSE(probe.isGameFullScreen());
    EXPECT_FALSE(probe.hasFullScreenWindow());
}

// The limit is strict: 120 idle seconds are not enough, 121 are. Beyond it a media app in front or
// a window filling the screen still counts as presence, and detection works only in automatic
// mode.
TEST(SmartPause, AwayNeedsMoreThan120IdleSecondsWithoutMediaOrFullScreen)
{
    const QRect main(0, 0, 1440, 900);
    const struct {
        double idle;
        const char *frontmost;
        bool fullScreenWindow;
        AwayDetectionMode mode;
        bool away;
    } cases[] = {
        {120, "org.gnome.TextEditor", false, AwayDetectionMode::automatic, false},
        {121, "org.gnome.TextEditor", false, AwayDetectionMode::automatic, true},
        {121, "spotify", false, AwayDetectionMode::automatic, false},
        {121, "com.apple.Music", false, AwayDetectionMode::automatic, false},
        {121, "org.gnome.TextEditor", true, AwayDetectionMode::automatic, false},
        {121, "org.gnome.TextEditor", false, AwayDetectionMode::manual, false},
        {121, "org.gnome.TextEditor", false, AwayDetectionMode::disabled, false},
    };
    for (const auto &c : cases) {
        EyeBreakRig rig;
        DorvScreenSettings settings;
        settings.awayDetection = c.mode;
        rig.store(settings);
        const RunningApplication front = rig.workspace.addRunning(QString::fromUtf8(c.frontmost));
        rig.workspace.activate(front.processIdentifier);
        rig.windows.setMainScreenFrame(main);
        if (c.fullScreenWindow)
            rig.windows.setWindows(
                QList<WindowListEntry>{{9, 5, QStringLiteral("Films"), QStringLiteral("Film"), main, 0, 1.0}});
        rig.idle.setSeconds(c.idle);
        DorvScreenManager manager(rig.services());
        rig.probeOnce(manager);
        // Compares the reason and not just isPaused(), so a pause for some other cause would not
        // pass as away.
        EXPECT_EQ(manager.currentPauseReason() == QStringLiteral("You stepped away"), c.away)
            << c.idle << " " << c.frontmost << " " << c.fullScreenWindow;
        if (c.away) {
            // Fresh input ends an away pause at the next probe, with no call to resume().
            rig.idle.setSeconds(1);
            rig.probeOnce(manager);
            EXPECT_FALSE(manager.isPaused());
        }
    }
}

TEST(SmartPause, AManualPauseOutlastsAMeeting)
{
    EyeBreakRig rig;
    DorvScreenManager manager(rig.services());
    manager.pauseManually();
    rig.audio.setInputInUse(QStringLiteral("Headset"));
    rig.probeOnce(manager);
    // The meeting must not replace the manual reason. If it did, the end of the meeting would lift
    // a pause the user had set.
    EXPECT_EQ(manager.currentPauseReason(), DorvScreenManager::manualPauseReason);
    rig.audio.setInputInUse(std::nullopt);
    rig.probeOnce(manager);
    EXPECT_TRUE(manager.isPaused());
    EXPECT_EQ(manager.currentPauseReason(), DorvScreenManager::manualPauseReason);
    // Detected and ended are both posted although the pause state never changed.
    EXPECT_EQ(rig.posted.size(), 2);
    const double before = manager.timeUntilNextBreak();
    rig.loop.advance(3s);
    EXPECT_EQ(manager.timeUntilNextBreak(), before);
}

TEST(SmartPause, ProbesAreNeverQueuedBehindOneInFlight)
{
    EyeBreakRig rig;
    DorvScreenManager manager(rig.services());
    // The queue is not run for 30 s, so the first probe stays in flight and later checks have to
    // give way instead of piling up behind it.
    rig.loop.advance(30s);
    EXPECT_EQ(rig.probeQueue->pendingCount(), 1);
    EXPECT_TRUE(manager.isSmartPauseProbeInFlight());
    rig.probeQueue->runAll();
    // Running the probe is not enough: the in-flight mark is cleared when the result is applied on
    // the main loop, and only then can another probe be queued.
    rig.loop.runPending();
    EXPECT_FALSE(manager.isSmartPauseProbeInFlight());
    rig.loop.advance(5s);
    EXPECT_EQ(rig.probeQueue->pendingCount(), 1);
}

TEST(SmartPause, SharingWindowsNeedScreenCaptureAccessScreenCastsDoNotAndEachIsLogged)
{
    const ScreenCast portalCast{41, QStringLiteral("xdpw-stream-a8Jb1x"), 900, QStringLiteral("xdg-desktop-portal-wlr")};
    const struct {
        const char *owner;
        const char *title;
        bool granted;
        // The exact log line the detection must write. Null means that nothing may be detected, so
        // it also serves as the expected result.
        const char *line;
        // Has a default so that rows without a screen cast can leave it out.
        std::vector<ScreenCast> casts = {};
    } cases[] = {
        // A cast the desktop's portal makes is seen without the consent to read windows.
        {"Chat", "Notes", false,
         "🔴 [DorvScreen] Screen cast detected: 'xdpw-stream-a8Jb1x' from xdg-desktop-portal-wlr", {portalCast}},
        {"Chat", "Notes", true,
         "🔴 [DorvScreen] Screen cast detected: 'xdpw-stream-a8Jb1x' from xdg-desktop-portal-wlr", {portalCast}},
        {"Chat", "Notes", true, nullptr},
        {"Chat", "You are sharing", true,
         "🔴 [DorvScreen] Screen recording detected: Window 'You are sharing' from 'Chat' contains 'You are sharing'"},
        {"screencaptureui", "", true, "🔴 [DorvScreen] Screen recording detected: screencaptureui owner detected"},
        {"zoom.us", "Stop Share", true, "🔴 [DorvScreen] Zoom screen sharing: Zoom window 'Stop Share'"},
        {"Microsoft Teams", "Presenting now", true,
         "🔴 [DorvScreen] Teams screen sharing: Teams window 'Presenting now'"},
        {"Chat", "You are sharing", false, nullptr},
    };
    for (const auto &c : cases) {
        SimulatedWindowList windows;
        // Only owner and title vary. The same title is detected with access and ignored without
        // it, while one owner is recognized with an empty title.
        windows.setWindows(QList<WindowListEntry>{
            {3, 8, QString::fromUtf8(c.owner), QString::fromUtf8(c.title), QRect(0, 0, 200, 100), 0, 1.0}});
        SimulatedScreenCaptureAccess access;
        access.setGranted(c.granted);
        SimulatedScreenCasts casts;
        casts.setActiveScreenCasts(c.casts);
        ConsoleRecorder log;
        // The casts are the seventh service. They are read separately from the windows, which is
        // why the first row is detected with access refused.
        SmartPauseProbe probe({nullptr, &windows, nullptr, nullptr, &access, nullptr, &casts});
        EXPECT_EQ(probe.isScreenRecordingOrSharing(), c.line != nullptr) << c.owner;
        if (c.line) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(SmartPause, RecordingAppsMatchTheirLinuxDesktopIds)
{
    SimulatedWorkspace workspace;
    SimulatedScreenCaptureAccess access;
    access.setGranted(true);
    // With no window list and no screen casts, the id of the application in front is the only
    // thing left to match.
    SmartPauseProbe probe({&workspace, nullptr, nullptr, nullptr, &access, nullptr});
    const RunningApplication obs = workspace.addRunning(QStringLiteral("com.obsproject.Studio"));
    workspace.activate(obs.processIdentifier);
    EXPECT_TRUE(probe.isScreenRecordingOrSharing());
}
