/*
 * Runs the trigger hooks against simulated platform services, first one hook at a time and then
 * beneath a real MacUsageLimitManager. Nothing runs by itself: consent checks wait on the utility
 * queue, browser reads wait on a queue of their own, and their results wait on the main loop. A
 * test therefore has to advance the clock, run the right queue and then run the loop, in that
 * order, before it can see an effect.
 */
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Managers/Triggers/MacUsageLimitManager.h"
#include "Core/Managers/Triggers/TriggerEnvironment.h"
#include "Platform/Browser/BrowserService.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ScriptRunner.h"
#include "Support/TestSupport.h"
#include "TriggerTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A run that started and ended by itself. The test of time limits sets timedOut on top of this.
ProcessResult finishedWithOutput(int status, const QByteArray &output = {})
{
    ProcessResult result;
    result.started = true;
    result.exitStatus = status;
    result.standardOutput = output;
    return result;
}

// The triggers' hooks answered by the simulated workspace, the real permission manager and
// the simulated script runner.
class TriggerPlatformTest : public ::testing::Test {
protected:
    TriggerPlatformTest() { environment.usePlatform(workspace, permissions, scripts); }

    // Runs the consent checks and hands their results to the main loop.
    void settlePermissions()
    {
        // The queue goes first because its checks post their results to the loop. In the other
        // order the loop would find nothing to run, and the results would stay pending.
        utility.runAll();
        loop.runPending();
    }

    // The order of these members matters, as they are built from top to bottom: the loop needs the
    // clock, and the permission manager needs the workspace, consent, loop and queue. The
    // environment comes last, so it is destroyed before the services it was connected to.
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    SimulatedWorkspace workspace;
    SimulatedAutomationConsent consent;
    ManualSerialQueue utility;
    MacPermissionsManager permissions{workspace, consent, loop, utility};
    SimulatedScriptRunner scripts;
    TriggerEnvironment environment;
};

TEST_F(TriggerPlatformTest, FrontmostIdentifierComesFromTheWorkspace)
{
    EXPECT_EQ(environment.frontmostBundleIdentifier(), std::nullopt);
    const RunningApplication game = workspace.launch(QStringLiteral("com.example.Game"));
    workspace.activate(game.processIdentifier);
    EXPECT_EQ(environment.frontmostBundleIdentifier(), QString("com.example.Game"));
    // This application has no bundle identifier. Once it is in front the answer must be empty, not
    // the identifier of the game that was in front before.
    const RunningApplication tool = workspace.launch(std::nullopt, QStringLiteral("tool"));
    workspace.activate(tool.processIdentifier);
    EXPECT_EQ(environment.frontmostBundleIdentifier(), std::nullopt);
}

TEST_F(TriggerPlatformTest, AutomationIsGrantedOnlyOnceTheManagerRecordedIt)
{
    workspace.launch(chrome);
    EXPECT_FALSE(environment.isAutomationGranted(chrome));

    consent.setCodeAfterPrompt(chrome, AutomationConsent::kGranted);
    // Two browsers are named but only the launched one is recorded as asked. That record is made
    // at once, while the grant itself appears only after the check has run and its result has
    // reached the main loop.
    environment.requestAutomationIfNeeded({chrome, QStringLiteral("com.apple.Safari")});
    EXPECT_EQ(permissions.askedBrowsersThisLaunch(), QSet<QString>{chrome});
    EXPECT_FALSE(environment.isAutomationGranted(chrome));
    settlePermissions();
    EXPECT_TRUE(environment.isAutomationGranted(chrome));

    // A later denial replaces the recorded grant, so the hook has to look the status up on each
    // call and not remember an earlier yes.
    permissions.applyAutomationResults({{chrome, MacPermissionsManager::AutomationStatus::denied}});
    EXPECT_FALSE(environment.isAutomationGranted(chrome));
}

TEST_F(TriggerPlatformTest, ScriptAnswersOnlyFromASuccessfulRun)
{
    // The runner hands out queued results in order, one for each run: a success, a failing exit
    // status, then a timeout.
    scripts.queueResult(finishedWithOutput(0, "https://example.com/\n"));
    scripts.queueResult(finishedWithOutput(1, "partial"));
    // Exit status 0 and some output are not enough: a run that hit its time limit is refused even
    // so.
    ProcessResult timedOut = finishedWithOutput(0, "late");
    timedOut.timedOut = true;
    scripts.queueResult(timedOut);

    EXPECT_EQ(environment.runScript(chromeScript, 5s), QByteArray("https://example.com/\n"));
    EXPECT_EQ(environment.runScript(chromeScript, 5s), std::nullopt);
    EXPECT_EQ(environment.runScript(chromeScript, 5s), std::nullopt);
    // The limit reaches the runner unchanged, and the two runs that gave no answer are listed too.
    EXPECT_EQ(scripts.timeLimits(), (std::vector<std::chrono::milliseconds>{5s, 5s, 5s}));
}

TEST_F(TriggerPlatformTest, OwnIdentifierComesFromTheInformationList)
{
    SimulatedAppPaths paths(QStringLiteral("/nonexistent"), {{"CFBundleIdentifier", "com.jqv.dorv"}});
    EXPECT_EQ(TriggerEnvironment::bundleIdentifier(paths), "com.jqv.dorv");
    // The number 3 is not converted to the text "3"; a value of the wrong kind counts as no
    // identifier.
    paths.setInfoList({{"CFBundleIdentifier", 3}});
    EXPECT_EQ(TriggerEnvironment::bundleIdentifier(paths), "");
}

TEST_F(TriggerPlatformTest, UsageLimit_CountsASiteOnceTheBrowserIsGrantedAndAnswers)
{
    MemoryPreferences prefs;
    ManualSerialQueue browserQueue;
    TriggerWorld world;
    ScheduledSession news = triggerSchedule(TriggerType::limit, "News", {}, {"example.com"});
    news.usageLimitMinutes = 10;
    world.schedules = {news};
    TriggerEnvironment env = world.environment();
    // The schedules still come from the world. The frontmost, permission and script hooks of the
    // world are replaced here, which has to happen before the manager receives its environment.
    env.usePlatform(workspace, permissions, scripts);
    MacUsageLimitManager manager({&clock, &loop, &prefs, &browserQueue, env});

    workspace.activate(workspace.launch(chrome).processIdentifier);
    consent.setCodeAfterPrompt(chrome, AutomationConsent::kGranted);
    manager.startMonitoring();

    // Three ticks are needed before time counts. The tick at 10 s finds no grant and only asks for
    // it, the one at 20 s starts a read of the address, and the one at 30 s finds the site known
    // and adds its 10 s.
    loop.advance(10s); // asks for permission
    settlePermissions();
    EXPECT_EQ(consent.checks(), QStringList{chrome + "?"});
    loop.advance(10s); // asks the browser
    // The result must be queued before the browser queue runs, because the script is run from that
    // queue. The loop then delivers the address to the manager in time for the next tick.
    scripts.queueResult(finishedWithOutput(0, "https://www.example.com/home\n"));
    browserQueue.runAll();
    loop.runPending();
    loop.advance(10s);
    EXPECT_EQ(manager.usageSecondsByScheduleId().value(news.id), 10);
    EXPECT_EQ(scripts.scripts().front(), chromeScript);
}

TEST_F(TriggerPlatformTest, UsageLimit_ReadsAnExtensionBrowserOneReadAtATimeWithoutScriptsOrConsent)
{
    MemoryPreferences prefs;
    ManualSerialQueue browserQueue;
    TriggerWorld world;
    ScheduledSession news = triggerSchedule(TriggerType::limit, "News", {}, {"example.com"});
    news.usageLimitMinutes = 10;
    world.schedules = {news};
    SimulatedBrowserService browsers;
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    // Of the three tabs, only tab 3 has true both for itself and for its window. Picking either of
    // the others would give other.org, and no time would be counted.
    browsers.setWindows(
        QStringLiteral("chromium"),
        {BrowserProtocol::Window{1, false, QRect(), {{1, true, QStringLiteral("https://other.org/"), {}}}},
         BrowserProtocol::Window{2, true, QRect(), {{2, false, QStringLiteral("https://other.org/"), {}},
                                                    {3, true, QStringLiteral("https://www.example.com/home"), {}}}}});
    TriggerEnvironment env = world.environment();
    env.usePlatform(workspace, permissions, scripts);
    env.useBrowsers(browsers);
    MacUsageLimitManager manager({&clock, &loop, &prefs, &browserQueue, env});

    workspace.activate(workspace.launch(QStringLiteral("chromium")).processIdentifier);
    manager.startMonitoring();
    loop.advance(10s); // asks the browser's extension
    loop.advance(10s); // still in flight: not asked again
    // Two ticks have passed but only one job is waiting, because a read in flight keeps the second
    // tick from queueing another.
    EXPECT_EQ(browserQueue.runAll(), 1);
    loop.runPending();
    loop.advance(10s);
    // The first two ticks pass without a known site, so only the third adds its 10 s.
    EXPECT_EQ(manager.usageSecondsByScheduleId().value(news.id), 10);
    EXPECT_EQ(browsers.calls().first(), QStringLiteral("windows chromium"));
    // With the browser service connected, this browser is read without AppleScript, so there is no
    // automation permission to ask for either.
    EXPECT_TRUE(scripts.scripts().empty());
    EXPECT_TRUE(consent.checks().isEmpty());
}

} // namespace
