/*
 * Runs a ScrollMonitorManager through its idle, detecting, timing and dorved states on a simulated
 * clock, main loop and event source, so a ten-minute phase passes without real waiting. Scroll
 * events go in through the simulated monitor and wait on the main loop until it runs. Time then
 * moves by advancing that loop, and results are read from the manager's state, the starts recorded
 * by the TriggerWorld and the console lines. The same manager keeps reading the world, so a test
 * may change schedules or the frontmost app after SetUp.
 */
#include "Platform/Browser/BrowserService.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Triggers/ScrollMonitorManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"
#include "TriggerTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

namespace {

using State = ScrollMonitorManager::ScrollState;
using Phase = ScrollWheelEvent::Phase;
using Target = SimulatedEventMonitor::Target;

const QString feed = QStringLiteral("com.example.Feed");

// Member order matters here. The loop is built on the clock, accessibility on the trust object,
// and the manager receives pointers to several of them, so the manager is declared last and
// destroyed first.
class ScrollMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        schedule = triggerSchedule(TriggerType::scrolling, "Doomscroll");
        world.schedules = {schedule};
        world.frontmost = feed;
        manager = make();
        // Anything queued while the manager was being built runs now, so each test starts from an
        // empty queue.
        loop.runPending();
    }

    std::unique_ptr<ScrollMonitorManager> make()
    {
        return std::make_unique<ScrollMonitorManager>(
            ScrollMonitorManager::Services{&clock, &loop, &events, &accessibility, world.environment()});
    }

    // One counted event, handled on the main loop.
    void scroll(Target target = Target::OtherApplication)
    {
        // The first phase belongs to the gesture itself and the second to momentum. Changed with
        // no momentum is the combination that counts.
        events.scroll({Phase::Changed, Phase::None}, target);
        loop.runPending();
    }
    // Emits at the start of each interval and then waits, so the clock ends one interval after the
    // last event. With 5s and 180s that is 36 events, at 0 to 175 s, and the clock at 180 s.
    void scrollEvery(std::chrono::seconds interval, std::chrono::seconds total)
    {
        for (auto t = 0s; t < total; t += interval) {
            scroll();
            loop.advance(interval);
        }
    }
    // Starts monitoring and a timing phase with three events.
    void startTiming()
    {
        // The three events fall at the same instant, so the phase begins at the current clock time
        // and the offsets in the tests count from here.
        manager->startMonitoring();
        scroll();
        scroll();
        scroll();
        // A failed assertion leaves only this helper; the calling test carries on after it.
        ASSERT_EQ(manager->scrollState(), State::timing(schedule.id));
    }

    SimulatedClock clock{QDateTime(QDate(2024, 3, 4), QTime(9, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    SimulatedEventMonitor events;
    SimulatedAccessibilityTrust trust{true};
    AccessibilityManager accessibility{trust};
    ConsoleRecorder console;
    TriggerWorld world;
    ScheduledSession schedule;
    std::unique_ptr<ScrollMonitorManager> manager;
};

TEST_F(ScrollMonitorTest, StartMonitoring_WatchesBothMonitorsAndAsksBrowserAutomation)
{
    manager->startMonitoring();
    EXPECT_TRUE(manager->isMonitoring());
    EXPECT_EQ(manager->scrollState(), State::detecting());
    EXPECT_EQ(events.localMonitorCount(), 1);
    EXPECT_EQ(events.globalMonitorCount(), 1);
    // One request carries all six browsers, in this order. Firefox is not among them, which
    // matches the target case where it is blocked as an application.
    EXPECT_EQ(world.automationRequests,
              (std::vector<QStringList>{{"com.apple.Safari", "com.google.Chrome", "com.microsoft.edgemac",
                                         "com.vivaldi.Vivaldi", "company.thebrowser.Browser", "com.brave.Browser"}}));
    EXPECT_TRUE(console.contains("📜 [ScrollMonitor] Started monitoring for 1 scrolling session(s)"));

    // Starting again while already monitoring must neither install a second pair of monitors nor
    // ask for automation a second time.
    manager->startMonitoring();
    EXPECT_EQ(events.globalMonitorCount(), 1);
    EXPECT_EQ(world.automationRequests.size(), 1u);

    manager->stopMonitoring();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(manager->scrollState(), State::idle());
    EXPECT_EQ(events.localMonitorCount() + events.globalMonitorCount(), 0);
    EXPECT_TRUE(manager->monitoringSessions().empty());
    EXPECT_EQ(console.lines().last(), "📜 [ScrollMonitor] Stopped monitoring");
}

// Detection uses a sliding window. The events fall at 0, 29 and 31 s, and at 31 s the first is too
// old, so the count stays at 2. The fourth, also at 31 s, makes three within the window.
TEST_F(ScrollMonitorTest, ThirdCountedEventWithin30s_StartsTiming)
{
    manager->startMonitoring();
    scroll();
    loop.advance(29s);
    scroll();
    EXPECT_EQ(manager->scrollState(), State::detecting());
    EXPECT_EQ(manager->countedScrollEvents(), 2);

    // The first event has left the window by the time of the third.
    loop.advance(2s);
    scroll();
    EXPECT_EQ(manager->scrollState(), State::detecting());
    EXPECT_EQ(manager->countedScrollEvents(), 2);

    // An event aimed at this application counts like any other. Global monitors on macOS don't see
    // an application's own events, so the local monitor is needed for this one.
    scroll(Target::ThisApplication);
    EXPECT_EQ(manager->scrollState(), State::timing(schedule.id));
    EXPECT_EQ(manager->activeScrollSessionId(), schedule.id);
    EXPECT_EQ(manager->scrollSessionTimeRemaining(), 600);
    // The count is cleared when timing starts, so old events can't help to meet the threshold in a
    // later detection.
    EXPECT_EQ(manager->countedScrollEvents(), 0);
    EXPECT_TRUE(console.contains("📜 [ScrollMonitor] Scroll threshold met (3 scrolls in 30.0s)"));
    EXPECT_TRUE(console.contains("📜 [ScrollMonitor] Started scroll session 'Doomscroll' — duration: 600s"));
}

TEST_F(ScrollMonitorTest, OneShortTrackpadGesture_IsEnoughToStartTiming)
{
    manager->startMonitoring();
    // A single gesture emits several phased events, at least three of which count. They are all
    // queued first and handled in one run of the loop.
    events.trackpadGesture(1);
    loop.runPending();
    EXPECT_EQ(manager->scrollState(), State::timing(schedule.id));
}

// Inertia after the fingers have left the trackpad and wheel clicks without a phase are not taken
// as active scrolling, neither for the threshold nor for the idle check.
TEST_F(ScrollMonitorTest, MomentumAndPhaselessWheelEvents_NeverCount)
{
    manager->startMonitoring();
    for (int i = 0; i < 5; ++i) {
        events.scroll({Phase::None, Phase::Changed});
        events.wheelClick();
    }
    loop.runPending();
    EXPECT_EQ(manager->countedScrollEvents(), 0);
    EXPECT_EQ(manager->scrollState(), State::detecting());

    // Nor do they keep a timing phase alive: after 7 of 10 minutes of momentum only, it ends.
    scroll();
    scroll();
    scroll();
    // 60 steps of 7 s make 420 s, exactly 70% of 600 s. The last counted event lies at 0 s, so the
    // idle rule fires as soon as that share is reached, which shows that the limit itself is
    // included.
    for (int i = 0; i < 60; ++i) {
        loop.advance(7s);
        events.scroll({Phase::None, Phase::Changed});
        events.wheelClick();
        loop.runPending();
    }
    EXPECT_EQ(manager->scrollState(), State::detecting());
    EXPECT_TRUE(console.containsSubstring("📜 [ScrollMonitor] Scrolling stopped at 70%"));
}

TEST_F(ScrollMonitorTest, PauseBefore70Percent_DoesNotEndTheTimingPhase)
{
    startTiming();
    // The last event is at 175 s and the clock then moves to 200 s. That pause of 25 s exceeds the
    // 10 s limit, but only a third of the phase has passed, so the idle rule is not yet in force
    // and 400 s remain.
    scrollEvery(5s, 180s);
    loop.advance(20s);
    EXPECT_EQ(manager->scrollState(), State::timing(schedule.id));
    EXPECT_DOUBLE_EQ(manager->scrollSessionTimeRemaining(), 400);
}

TEST_F(ScrollMonitorTest, PauseOfMoreThan10sAfter70Percent_ResetsToDetection)
{
    startTiming();
    // The helper's last event is at 415 s, so a further one at 420 s gives the pause a known
    // start.
    scrollEvery(5s, 420s);
    scroll(); // at 7:00
    // At 430 s the pause is exactly 10 s, which is still tolerated. One more second makes it 11 s
    // and ends the phase.
    loop.advance(10s);
    EXPECT_EQ(manager->scrollState(), State::timing(schedule.id));
    loop.advance(1s);
    EXPECT_EQ(manager->scrollState(), State::detecting());
    EXPECT_EQ(manager->activeScrollSessionId(), std::nullopt);
    EXPECT_EQ(manager->scrollSessionTimeRemaining(), 0);
    EXPECT_FALSE(manager->isCountdownRunning());
    // 431 of 600 s is 71.8%, and the log shows 71, so the percentage is cut off and not rounded.
    EXPECT_TRUE(console.contains("📜 [ScrollMonitor] Scrolling stopped at 71% — resetting to detection mode"));
    EXPECT_TRUE(world.starts.empty());
}

TEST_F(ScrollMonitorTest, ScrollingAtTheEnd_BlocksTheFrontmostAppForTheScheduleDuration)
{
    startTiming();
    // Gaps of exactly 10 s keep the phase alive even beyond 70%. The helper leaves the clock at
    // 590 s, where the next event lands.
    scrollEvery(10s, 590s);
    scroll(); // 10 s before the end
    // At 600 s the last event is exactly 10 s old, which still counts as scrolling, so expiry
    // leads to a block and not to a reset.
    loop.advance(10s);

    ASSERT_EQ(world.starts.size(), 1u);
    const auto &start = world.starts[0];
    EXPECT_EQ(start.name, "Doomscroll (scroll)");
    EXPECT_EQ(start.session.id, schedule.id);
    // The session starts when the timing phase expires, not when scrolling began, and then lasts
    // for the schedule's own duration.
    EXPECT_EQ(start.session.startTime, clock.now());
    EXPECT_EQ(start.session.duration, 600);
    // The app is taken from what is in front, not from the schedule. It is no browser, so the
    // website list stays empty.
    EXPECT_EQ(start.session.dorvedApps, QStringList{feed});
    EXPECT_TRUE(start.session.dorvedWebsites.isEmpty());
    EXPECT_EQ(manager->scrollState(), State::dorved(schedule.id));
    EXPECT_TRUE(
        console.contains("📜 [ScrollMonitor] Duration expired with active scrolling — dorving current app/website"));
    EXPECT_TRUE(console.contains("📜 [ScrollMonitor] Dorving app: com.example.Feed"));

    // Events while blocking neither count nor start anything.
    scroll();
    scroll();
    scroll();
    EXPECT_EQ(manager->scrollState(), State::dorved(schedule.id));
    // The dorved state is brief: within a second the manager is detecting again, although the
    // session it started lasts 600 s.
    loop.advance(1s);
    EXPECT_EQ(manager->scrollState(), State::detecting());
    EXPECT_TRUE(manager->isMonitoring());
    EXPECT_EQ(world.starts.size(), 1u);
}

// Expiry and the idle limit meet in the same second here, and the idle rule must win. Events at
// 580 and 589 s are followed by 11 s of silence, so at 600 s the pause is over 10 s and nothing is
// blocked.
TEST_F(ScrollMonitorTest, LastEvent11sBeforeTheEnd_ResetsThroughTheIdleRule)
{
    startTiming();
    scrollEvery(10s, 580s);
    scroll(); // 20 s before the end
    loop.advance(9s);
    scroll(); // 11 s before the end
    loop.advance(11s);
    EXPECT_TRUE(world.starts.empty());
    EXPECT_EQ(manager->scrollState(), State::detecting());
    EXPECT_TRUE(console.contains("📜 [ScrollMonitor] Scrolling stopped at 100% — resetting to detection mode"));
}

// One situation at the end of a timing phase and the block expected from it. An empty
// browserAnswer means no script answer is set up, which stands for a script that fails.
struct TargetCase {
    const char *name;
    std::optional<QString> frontmost;
    bool automationGranted;
    std::optional<QByteArray> browserAnswer;
    QStringList apps;
    QStringList websites;
    const char *logLine;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in failure
// messages; otherwise it would print the raw bytes of the struct.
void PrintTo(const TargetCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScrollTargetTest : public ScrollMonitorTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ScrollTargetTest, BlocksThePageOrTheApplicationInFront)
{
    const TargetCase &c = GetParam();
    // The manager already exists at this point, so these settings only work because it reads the
    // world when it needs a target.
    world.frontmost = c.frontmost;
    if (c.automationGranted)
        world.automationGranted.insert(chrome);
    if (c.browserAnswer)
        world.answerScript(chromeScript, *c.browserAnswer);
    startTiming();
    // The last event is at 595 s and the clock reaches 600 s, so the phase expires with a pause of
    // just 5 s and a target is chosen.
    scrollEvery(5s, 600s);

    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(world.starts[0].session.dorvedApps, c.apps);
    EXPECT_EQ(world.starts[0].session.dorvedWebsites, c.websites);
    EXPECT_TRUE(console.contains(QString::fromUtf8(c.logLine))) << console.lines().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollTargetTest,
                         ::testing::Values(TargetCase{"BrowserPage",
                                                      chrome,
                                                      true,
                                                      QByteArray("https://www.Reddit.com/r/all\n"),
                                                      {},
                                                      {"reddit.com"},
                                                      "📜 [ScrollMonitor] Dorving website: reddit.com"},
                                           TargetCase{"BrowserWithoutAutomation",
                                                      chrome,
                                                      false,
                                                      QByteArray("https://reddit.com/\n"),
                                                      {chrome},
                                                      {},
                                                      "📜 [ScrollMonitor] Dorving browser app: com.google.Chrome"},
                                           TargetCase{"BrowserScriptFails",
                                                      chrome,
                                                      true,
                                                      std::nullopt,
                                                      {chrome},
                                                      {},
                                                      "📜 [ScrollMonitor] Dorving browser app: com.google.Chrome"},
                                           TargetCase{"BrowserShowsALocalFile",
                                                      chrome,
                                                      true,
                                                      QByteArray("file:///tmp/page.html\n"),
                                                      {chrome},
                                                      {},
                                                      "📜 [ScrollMonitor] Dorving browser app: com.google.Chrome"},
                                           TargetCase{"FirefoxCannotBeAsked",
                                                      QString("org.mozilla.firefox"),
                                                      true,
                                                      std::nullopt,
                                                      {"org.mozilla.firefox"},
                                                      {},
                                                      "📜 [ScrollMonitor] Dorving browser app: org.mozilla.firefox"},
                                           TargetCase{"OtherApp",
                                                      QString("com.apple.mail"),
                                                      true,
                                                      std::nullopt,
                                                      {"com.apple.mail"},
                                                      {},
                                                      "📜 [ScrollMonitor] Dorving app: com.apple.mail"}));

// Here the address comes from the browser service and not from a script, and it is reduced to its
// host in the same way.
TEST_F(ScrollMonitorTest, ExtensionBrowserInFront_BlocksItsFrontTabsSiteWithoutScripts)
{
    SimulatedBrowserService browsers;
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    browsers.setWindows(QStringLiteral("chromium"),
                        {BrowserProtocol::Window{1, true, QRect(), {{1, true, QStringLiteral("https://www.Reddit.com/r/all"), {}}}}});
    world.frontmost = QStringLiteral("chromium");
    TriggerEnvironment environment = world.environment();
    // The service has to be put into the environment before the manager is built from it, which is
    // why this test replaces the manager from SetUp.
    environment.useBrowsers(browsers);
    manager = std::make_unique<ScrollMonitorManager>(
        ScrollMonitorManager::Services{&clock, &loop, &events, &accessibility, environment});
    loop.runPending();
    startTiming();
    scrollEvery(5s, 600s);

    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(world.starts[0].session.dorvedWebsites, QStringList{"reddit.com"});
    EXPECT_TRUE(world.starts[0].session.dorvedApps.isEmpty());
    // Windows are queried once for the whole phase, when the target is chosen, and not for each of
    // the more than one hundred scroll events.
    EXPECT_EQ(browsers.calls(), QStringList{"windows chromium"});
}

// The application's own identifier is compared without regard to case, so it can't block itself.
// With no target the phase still ends normally and detection resumes.
TEST_F(ScrollMonitorTest, ThisApplicationOrNothingInFront_IsNeverBlocked)
{
    for (const std::optional<QString> &front :
         {std::optional<QString>("com.jqv.dorv"), std::optional<QString>("COM.JQV.DORV"),
          std::optional<QString>(std::nullopt), std::optional<QString>("")}) {
        world.frontmost = front;
        // All rounds share one manager and one console. Without clearing, the message from the
        // first round would satisfy the check in the later ones.
        console.clear();
        manager->startMonitoring();
        scroll();
        scroll();
        scroll();
        scrollEvery(5s, 600s);
        EXPECT_TRUE(world.starts.empty());
        EXPECT_TRUE(console.contains("📜 [ScrollMonitor] Nothing to dorv (no frontmost app detected)"));
        EXPECT_EQ(manager->scrollState(), State::detecting());
        EXPECT_TRUE(manager->isMonitoring());
    }
}

TEST_F(ScrollMonitorTest, ZeroDurationSchedule_NeverStartsTiming)
{
    // A duration of zero leaves no phase to time, so such a schedule is dropped from monitoring
    // even though it is enabled and of the scrolling type.
    ScheduledSession zero = triggerSchedule(TriggerType::scrolling, "Zero");
    zero.durationValue = 0;
    world.schedules = {zero};
    manager->startMonitoring();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_TRUE(console.contains("📜 [ScrollMonitor] No scrolling sessions to monitor"));

    // Beside a timeable schedule, the zero one is never the one timed.
    world.schedules = {zero, schedule};
    manager->startMonitoring();
    scroll();
    scroll();
    scroll();
    EXPECT_EQ(manager->scrollState(), State::timing(schedule.id));
}

TEST_F(ScrollMonitorTest, MonitoredSchedules_AreTheEnabledScrollingOnesOncePerId)
{
    ScheduledSession disabled = triggerSchedule(TriggerType::scrolling, "Off");
    disabled.isEnabled = false;
    ScheduledSession limit = triggerSchedule(TriggerType::limit, "Limit");
    // The copy keeps the identifier of the original. Of two entries with one identifier the later
    // wins, so the edited name is expected.
    ScheduledSession edited = schedule;
    edited.name = "Doomscroll, edited";
    world.schedules = {schedule, disabled, limit, edited};
    manager->refreshMonitoredSessions();
    ASSERT_EQ(manager->monitoringSessions().size(), 1u);
    EXPECT_EQ(manager->monitoringSessions().front().name, "Doomscroll, edited");
}

TEST_F(ScrollMonitorTest, NoScrollingSchedules_InstallsNothing)
{
    world.schedules.clear();
    manager->startMonitoring();
    EXPECT_FALSE(manager->isMonitoring());
    // With nothing to monitor, the accessibility permission isn't reported as needed, so the user
    // has no reason to be asked for it.
    EXPECT_FALSE(manager->needsAccessibility());
    EXPECT_FALSE(manager->hasEventMonitors());
    EXPECT_EQ(events.globalMonitorCount(), 0);
    EXPECT_EQ(console.lines(), QStringList{"📜 [ScrollMonitor] No scrolling sessions to monitor"});
}

TEST_F(ScrollMonitorTest, ReloadSessions_StopsWithoutSchedulesAndStartsWhenIdle)
{
    // Reloading from idle acts as a start when there are schedules to monitor.
    manager->reloadSessions();
    EXPECT_TRUE(manager->isMonitoring());

    ScheduledSession second = triggerSchedule(TriggerType::scrolling, "Second");
    world.schedules.append(second);
    // While already detecting, a reload takes in the new list and reports its size without a stop
    // in between.
    manager->reloadSessions();
    EXPECT_EQ(console.lines().last(), "📜 [ScrollMonitor] Reloaded: 2 scrolling session(s)");

    for (ScheduledSession &s : world.schedules)
        s.isEnabled = false;
    // Once no enabled schedule is left, a reload stops monitoring and removes the event monitors.
    manager->reloadSessions();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(events.globalMonitorCount(), 0);
}

TEST_F(ScrollMonitorTest, ReloadWhileTiming_KeepsThePhase)
{
    startTiming();
    world.schedules.append(triggerSchedule(TriggerType::scrolling, "Second"));
    // Editing the schedules must not cost the user's running phase its progress, so the countdown
    // goes on.
    manager->reloadSessions();
    EXPECT_EQ(manager->scrollState(), State::timing(schedule.id));
    EXPECT_TRUE(manager->isCountdownRunning());
}

TEST_F(ScrollMonitorTest, LastScheduleGoneAtReset_StopsMonitoring)
{
    startTiming();
    // No reload follows this change. The manager finds the empty list by itself when the idle rule
    // ends the phase, and then stops instead of going back to detecting.
    world.schedules.clear();
    loop.advance(600s);
    EXPECT_EQ(manager->scrollState(), State::idle());
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(events.globalMonitorCount(), 0);
}

TEST_F(ScrollMonitorTest, StopWhileBlocking_StaysStopped)
{
    startTiming();
    scrollEvery(5s, 600s);
    ASSERT_EQ(manager->scrollState(), State::dorved(schedule.id));
    // The return to detecting is still pending at this moment. Stopping has to cancel it, or
    // monitoring would come back within the next two seconds; the timer count of zero confirms
    // that nothing is left.
    manager->stopMonitoring();
    loop.advance(2s);
    EXPECT_EQ(manager->scrollState(), State::idle());
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

TEST_F(ScrollMonitorTest, MissingAccessibility_PausesUntilTrustIsGranted)
{
    trust.setTrusted(false);
    accessibility.refresh();
    // The wish to monitor is remembered although no monitors are installed, so a later grant can
    // start it without a second call.
    manager->startMonitoring();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_TRUE(manager->needsAccessibility());
    EXPECT_FALSE(manager->hasEventMonitors());
    EXPECT_TRUE(console.contains(
        "📜 [ScrollMonitor] Accessibility not granted — scroll-trigger sessions are paused until it is"));

    trust.setTrusted(true);
    accessibility.refresh();
    EXPECT_FALSE(manager->isMonitoring()); // delivered on the main loop
    // The change in trust is queued, so monitoring begins only when the loop runs.
    loop.runPending();
    EXPECT_TRUE(manager->isMonitoring());
    EXPECT_FALSE(manager->needsAccessibility());

    // A withdrawal is not acted on.
    trust.setTrusted(false);
    accessibility.refresh();
    loop.runPending();
    EXPECT_TRUE(manager->isMonitoring());
}

// The queued event outlives its receiver, so its handler must not touch the destroyed manager. The
// change in trust afterwards checks the same for the accessibility subscription. Getting through
// both loop runs is the actual test.
TEST_F(ScrollMonitorTest, DestroyedManager_IgnoresEventsAlreadyQueued)
{
    manager->startMonitoring();
    events.scroll({Phase::Changed, Phase::None});
    manager.reset();
    EXPECT_EQ(events.globalMonitorCount(), 0);
    loop.runPending();
    trust.setTrusted(false);
    accessibility.refresh();
    loop.runPending();
}

} // namespace
