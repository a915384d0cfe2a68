/*
 * Follows the app delegate from launch to quit by comparing exact journals, console lines and
 * window states. Launch and quit rules are tables run through one parameterized body each; the
 * other tests cover the window lookup, hiding and showing, reopening, activation and the
 * accessibility alert. Some tests launch the delegate, while others only construct it to reach a
 * method before any window lookup has run. Delayed work happens only when the loop is advanced or
 * its pending work is run, so the order of those calls decides what a check can see.
 */
#include "Core/Managers/Shell/MacAppDelegateFixture.h"

using namespace std::chrono_literals;

namespace {

// One launch scenario: the first fields set up the simulated world, and the expected ones are
// compared in full, so an extra call or console line fails as well as a missing one.
struct LaunchCase {
    const char *name;
    bool analyticsConfigured;
    bool storedUser;
    // True stands for a launch where the login item default was already applied earlier.
    bool alreadyDefaulted;
    LoginItem::Status loginStatus;
    std::optional<QString> registerError;
    QStringList expectedCalls;
    QStringList expectedLines;
    // Counts attempts, not successes: the case whose registration is denied still expects 1.
    int expectedRegistrations;
};

// The fixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class LaunchSequence : public MacAppDelegateFixture, public ::testing::WithParamInterface<LaunchCase> {};

const QStringList analyticsOn{"analyticsProjectToken", "analyticsHost", "startAnalytics token https://host",
                              "hasStoredUser"};
const QString launched = QStringLiteral("✅ dorv macOS app launched");
const QString analyticsOff = QStringLiteral("⚠️ Analytics config missing in Info.plist and env — analytics disabled");

// Puts the analytics calls between the two fixed first steps and the four fixed last ones. With
// analytics off that makes 2 + 2 + 4 = 8 entries; with it on, the five analytics entries including
// trackAppOpen make 11.
QStringList launchCalls(const QStringList &analytics)
{
    return QStringList{"startLogCapture", "startWatchdog"} + analytics
           + QStringList{"cleanUpOrphanedRules", "resumeStrictMode", "setUpPushAtLaunch", "refreshPermissions"};
}

} // namespace

TEST_P(LaunchSequence, RunsItsStepsInOrder)
{
    const LaunchCase &c = GetParam();
    analyticsConfigured = c.analyticsConfigured;
    storedUser = c.storedUser;
    if (c.alreadyDefaulted)
        preferences.setBool(MacAppDelegate::hasDefaultedLaunchAtLoginKey, true);
    loginItem.setStatus(c.loginStatus);
    loginItem.setRegisterError(c.registerError);
    MacAppDelegate &d = makeDelegate();

    ConsoleRecorder console;
    d.applicationDidFinishLaunching();

    EXPECT_EQ(calls, c.expectedCalls);
    EXPECT_EQ(console.lines(), c.expectedLines);
    EXPECT_EQ(loginItem.registerCount(), c.expectedRegistrations);
    // Holds for every case, including the failed registration, so a failure is not tried again at
    // the next launch.
    EXPECT_TRUE(preferences.boolForKey(MacAppDelegate::hasDefaultedLaunchAtLoginKey));
    EXPECT_EQ(application.journal().front(), QStringLiteral("setDarkAppearance"));
    // Stops the test here on null, because item() below dereferences the same pointer.
    ASSERT_NE(statusBar.lastItem(), nullptr);
    EXPECT_TRUE(item().hasMenu());
    EXPECT_TRUE(d.hasStatusUpdateTimer());
}

// Registration is expected only when the default was not yet applied and the status is
// notRegistered. SignedInUserOpensLoggedIn has the same status but the stored key, so it expects
// 0; enabled, requiresApproval and notFound also expect 0 without the key. The last argument names
// each test after its case, so the names must be unique and usable as gtest names.
INSTANTIATE_TEST_SUITE_P(
    MacAppDelegate, LaunchSequence,
    ::testing::Values(
        LaunchCase{"FirstLaunchRegistersTheLoginItem", true, false, false, LoginItem::Status::notRegistered,
                   std::nullopt, launchCalls(analyticsOn + QStringList{"trackAppOpen false"}),
                   {launched, "✅ Launch at Login enabled by default"}, 1},
        LaunchCase{"SignedInUserOpensLoggedIn", true, true, true, LoginItem::Status::notRegistered, std::nullopt,
                   launchCalls(analyticsOn + QStringList{"trackAppOpen true"}), {launched}, 0},
        LaunchCase{"AnalyticsOffWritesTheWarning", false, true, true, LoginItem::Status::enabled, std::nullopt,
                   launchCalls({"analyticsProjectToken", "analyticsHost"}), {launched, analyticsOff}, 0},
        LaunchCase{"FailedRegistrationIsReportedOnce", false, false, false, LoginItem::Status::notRegistered,
                   QStringLiteral("denied"), launchCalls({"analyticsProjectToken", "analyticsHost"}),
                   {launched, analyticsOff, "❌ Failed to enable Launch at Login by default: denied"}, 1},
        LaunchCase{"EnabledItemIsLeftAlone", true, false, false, LoginItem::Status::enabled, std::nullopt,
                   launchCalls(analyticsOn + QStringList{"trackAppOpen false"}), {launched}, 0},
        LaunchCase{"ItemNeedingApprovalIsLeftAlone", true, false, false, LoginItem::Status::requiresApproval,
                   std::nullopt, launchCalls(analyticsOn + QStringList{"trackAppOpen false"}), {launched}, 0},
        LaunchCase{"MissingItemIsLeftAlone", true, false, false, LoginItem::Status::notFound, std::nullopt,
                   launchCalls(analyticsOn + QStringList{"trackAppOpen false"}), {launched}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MacAppDelegateFixture, SecondLaunchDoesNotTouchTheLoginItemEvenWhenTheUserTurnedItOff)
{
    makeDelegate().didFinishLaunching();
    EXPECT_EQ(loginItem.registerCount(), 1);
    // Plays the user switching the login item off between two launches.
    loginItem.unregisterItem();

    // Preferences and login item belong to the fixture and survive, so the next delegate sees what
    // a relaunched app would find stored.
    delegate.reset();
    makeDelegate().didFinishLaunching();
    EXPECT_EQ(loginItem.registerCount(), 1);
    EXPECT_EQ(loginItem.status(), LoginItem::Status::notRegistered);
}

TEST_F(MacAppDelegateFixture, WindowLookupGivesUpAfterItsTwentyFirstAttempt)
{
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    makeDelegate().didFinishLaunching();
    ConsoleRecorder console;
    // The lookup tries every 500 ms, so the twenty-first attempt falls at 21 × 500 = 10500 ms.
    loop.advance(10500ms);
    // The attempt 10.5 s after launch was the last: a window shown later is not found by itself.
    window.setVisible(true);
    loop.advance(10s);
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    EXPECT_EQ(window.delegate(), nullptr);
    EXPECT_FALSE(console.contains("✅ Window delegate set up"));
}

TEST_F(MacAppDelegateFixture, WindowLookupAdoptsTheFirstVisibleMainWindow)
{
    // This panel is visible from the start, yet the lookup must pass over it; being visible is not
    // enough to be adopted.
    auto &panel = application.addWindow("panel", QRect(0, 0, 200, 200), {false, true, true});
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    panel.setVisible(true);
    makeDelegate().didFinishLaunching();
    ConsoleRecorder console;

    loop.advance(500ms);
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    // Found at the attempt 10.5 s after launch, the last one.
    loop.advance(9500ms);
    // 500 + 9500 ms have passed, so twenty attempts have failed and only the one at 10500 ms can
    // still find the window.
    window.setVisible(true);
    loop.advance(500ms);
    EXPECT_EQ(delegate->mainWindow(), &window);
    EXPECT_EQ(window.delegate(), delegate.get());
    EXPECT_EQ(console.lines(), QStringList{"✅ Window delegate set up"});
}

TEST_F(MacAppDelegateFixture, CloseHidesToTheMenuBarAndOpenDorvBringsTheSameWindowBack)
{
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    window.setVisible(true);
    makeDelegate().didFinishLaunching();
    // Lets the first lookup adopt the window; until then the delegate is not the window's delegate
    // and would not hear of the close click.
    loop.advance(500ms);
    // Drops the launch entries so that the lists below hold only the hide and the show.
    application.clearJournal();
    calls.clear();

    ConsoleRecorder console;
    // False means the close is refused: the window is only ordered out, so the same object can be
    // shown again later.
    EXPECT_FALSE(window.clickCloseButton());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(application.activationPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(console.lines(), QStringList{"🔽 App hidden to menu bar"});

    item().choose("openMainWindow");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(calls, QStringList{"cleanUpOrphanedRules"});
    // The full order is compared: hiding orders the window out before the app becomes an
    // accessory, and showing restores the regular policy before it activates the app and brings
    // the window to the front.
    EXPECT_EQ(application.journal(),
              (std::vector<QString>{"orderOut main", "setActivationPolicy accessory", "setActivationPolicy regular",
                                    "unhide", "activate ignoringOtherApps", "makeKeyAndOrderFront main"}));
    EXPECT_EQ(console.lines().last(), QStringLiteral("🔼 App shown from menu bar"));
}

TEST_F(MacAppDelegateFixture, AClickOnTheTrayIconShowsTheHiddenWindowAndLeavesTheMenuShut)
{
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    window.setVisible(true);
    makeDelegate().didFinishLaunching();
    loop.advance(500ms);
    EXPECT_FALSE(window.clickCloseButton());
    ASSERT_FALSE(window.isVisible());

    ConsoleRecorder console;
    // A plain click on the icon, unlike choose(), which picks a menu entry by its action.
    item().click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(item().isMenuOpen());
    EXPECT_EQ(console.lines().last(), QStringLiteral("🔼 App shown from menu bar"));
}

TEST_F(MacAppDelegateFixture, WithoutATrayHidingMinimisesSoTheWindowStaysReachable)
{
    // Must come before the launch, which is when the delegate sets up its status item.
    statusBar = SimulatedStatusBar(false);
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    window.setVisible(true);
    makeDelegate().didFinishLaunching();
    loop.advance(500ms);

    EXPECT_FALSE(window.clickCloseButton());
    EXPECT_TRUE(window.isMiniaturized());
    // A minimised window still counts as visible here, which shows that it was not ordered out as
    // it is when a tray exists.
    EXPECT_TRUE(window.isVisible());
    // The menu still refreshes.
    tick();
    EXPECT_GT(item().updateCount(), 0);
}

// One quit scenario. An empty event means the quit comes from the app's own menu; otherwise it
// arrives as an Apple event.
struct AppQuitCase {
    const char *name;
    bool quitBlocked;
    std::optional<AppleEventInfo> event;
    bool terminates;
    bool hides;
    QStringList lines;
    QStringList calls;
};

class QuitRules : public MacAppDelegateFixture, public ::testing::WithParamInterface<AppQuitCase> {};

// The last value identifies the sending process; the test body registers 77 as the Dock and 78 as
// some other application.
const AppleEventInfo dockQuit{"aevt", "quit", 77};

TEST_P(QuitRules, AnswerTheTerminationRequest)
{
    const AppQuitCase &c = GetParam();
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    window.setVisible(true);
    application.setRunningApplication(77, "com.apple.dock");
    application.setRunningApplication(78, "com.example.other");
    quitBlocked = c.quitBlocked;
    // The delegate is not launched, so no lookup has run and hiding has to find the window by
    // itself.
    makeDelegate();
    ConsoleRecorder console;

    if (c.event)
        application.receiveQuitEvent(*c.event);
    else
        delegate->performMenuAction("quitApp");
    // The strict-mode alert comes after the answer, as its own piece of work.
    EXPECT_TRUE(calls.isEmpty());
    // Runs the queued alert, which the last check then finds in the journal when strict mode
    // refused the quit.
    loop.runPending();

    EXPECT_EQ(application.didTerminate(), c.terminates);
    EXPECT_EQ(!window.isVisible(), c.hides);
    EXPECT_EQ(application.activationPolicy(), c.hides ? ActivationPolicy::accessory : ActivationPolicy::regular);
    EXPECT_EQ(console.lines(), c.lines);
    EXPECT_EQ(calls, c.calls);
}

// Strict mode is decided first: a blocked Dock quit neither terminates nor hides. Otherwise hiding
// needs both a quit event and the Dock as its sender. Event "odoc" from 77 fails the first
// condition, and "quit" from 78 or from no sender fails the second, so all three terminate.
INSTANTIATE_TEST_SUITE_P(
    MacAppDelegate, QuitRules,
    ::testing::Values(
        AppQuitCase{"MenuQuitTerminates", false, std::nullopt, true, false, {}, {}},
        AppQuitCase{"DockQuitHides", false, dockQuit, false, true,
                 {"🔽 Dock quit — hidden to menu bar instead of terminating"}, {}},
        AppQuitCase{"QuitEventFromAnotherProcessTerminates", false, AppleEventInfo{"aevt", "quit", 78}, true, false, {},
                 {}},
        AppQuitCase{"QuitEventWithoutSenderTerminates", false, AppleEventInfo{"aevt", "quit", std::nullopt}, true, false,
                 {}, {}},
        AppQuitCase{"OtherEventFromTheDockTerminates", false, AppleEventInfo{"aevt", "odoc", 77}, true, false, {}, {}},
        AppQuitCase{"StrictModeRefusesAMenuQuit", true, std::nullopt, false, false, {}, {"showQuitBlockedAlert"}},
        AppQuitCase{"StrictModeRefusesADockQuitAndHidesNothing", true, dockQuit, false, false, {},
                 {"showQuitBlockedAlert"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MacAppDelegateFixture, TheEndOfTheDesktopSessionTerminatesEvenInStrictMode)
{
    quitBlocked = true;
    makeDelegate();
    // The origin is what overrides the block here. The loop runs afterwards to prove that no alert
    // was queued either.
    application.terminate(TerminationOrigin::sessionEnd);
    loop.runPending();
    EXPECT_TRUE(application.didTerminate());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(MacAppDelegateFixture, DockQuitBeforeTheLookupAdoptsTheWindow)
{
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    window.setVisible(true);
    application.setRunningApplication(77, "com.apple.dock");
    makeDelegate();
    // The loop has not been advanced, so the adoption must happen while the quit event itself is
    // handled.
    application.receiveQuitEvent(dockQuit);
    EXPECT_EQ(delegate->mainWindow(), &window);
    EXPECT_EQ(window.delegate(), delegate.get());
}

TEST_F(MacAppDelegateFixture, ShowingCentresAWindowOnNoScreenAndKeepsAnOverlappingOne)
{
    struct Case {
        QRect frame;
        bool centred;
    };
    // With screens covering x 0 to 1919 and 1920 to 3199, the first frame lies beyond both. The
    // second overlaps the right screen by 300 × 124 pixels and the third the left one by 10 × 10,
    // so both stay put. The last ends at x = -1: it touches the edge without overlapping and is
    // centred.
    const Case cases[] = {{QRect(4000, 200, 1000, 700), true},
                          {QRect(2900, 900, 1000, 700), false},
                          {QRect(-990, -690, 1000, 700), false},
                          {QRect(-1000, 0, 1000, 700), true}};
    for (const Case &c : cases) {
        // A new application for each case keeps the window of one case from being found in the
        // next.
        SimulatedShellApplication app;
        app.setScreens({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)});
        auto &window = app.addWindow("w", c.frame);
        // The frame that centring yields: on the 1920 × 1080 screen, (1920 - 1000) / 2 = 460 and
        // (1080 - 700) / 2 = 190.
        window.setCenterFrame(QRect(460, 190, 1000, 700));
        MacAppDelegate d({app, statusBar, loginItem, preferences, loop, notifications, alerts}, operations(),
                         {screen, color, sharing, input, output});
        d.showMainWindow();
        EXPECT_EQ(window.frame(), c.centred ? QRect(460, 190, 1000, 700) : c.frame) << c.frame.x();
    }
}

TEST_F(MacAppDelegateFixture, ShowingFallsBackToATitledWindowThatIsNoPanel)
{
    application.addWindow("panel", QRect(0, 0, 100, 100), {false, true, true});
    // Differs from the panel only in the last flag, so that flag alone makes the fallback skip the
    // first window and take this one.
    auto &sheet = application.addWindow("sheet", QRect(0, 0, 100, 100), {false, true, false});
    makeDelegate().showMainWindow();
    EXPECT_EQ(delegate->mainWindow(), &sheet);
    EXPECT_TRUE(sheet.isVisible());
}

TEST_F(MacAppDelegateFixture, ReopenShowsTheWindowOnlyWhenNoneIsVisible)
{
    auto &window = application.addWindow("main", QRect(100, 100, 1000, 700));
    makeDelegate();
    window.setVisible(true);
    application.clearJournal();
    EXPECT_TRUE(application.reopen());
    // With a window visible, a reopen must leave the application untouched, although it still
    // returns true.
    EXPECT_TRUE(application.journal().empty());
    EXPECT_TRUE(calls.isEmpty());

    window.setVisible(false);
    EXPECT_TRUE(application.reopen());
    EXPECT_TRUE(window.isVisible());
    // Showing the window by reopening asks for the rule clean-up, just as showing it from the menu
    // does.
    EXPECT_EQ(calls, QStringList{"cleanUpOrphanedRules"});
}

TEST_F(MacAppDelegateFixture, EachActivationPostsAndSchedulesItsOwnCleanUpAndCheck)
{
    makeDelegate();
    int posted = 0;
    NotificationObservation observation(notifications, applicationDidBecomeActiveNotification,
                                        [&](const QString &, const QVariantMap &) { ++posted; });
    delegate->applicationDidBecomeActive();
    loop.advance(300ms);
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(calls, (QStringList{"restartRealtimeListener", "restartRealtimeListener"}));

    // Activations came at 0 and 300 ms. Each clean-up follows its own activation by 1 s, at 1000
    // and 1300 ms, and each schedule check by 2 s, at 2000 and 2300 ms. The advances stop at
    // exactly these times, so a second activation that cancelled or merged the first one's work
    // would give a wrong count.
    loop.advance(700ms);
    EXPECT_EQ(calls.count("cleanUpOrphanedRules"), 1);
    loop.advance(300ms);
    EXPECT_EQ(calls.count("cleanUpOrphanedRules"), 2);
    EXPECT_EQ(calls.count("checkForActiveSchedules"), 0);
    loop.advance(700ms);
    EXPECT_EQ(calls.count("checkForActiveSchedules"), 1);
    loop.advance(300ms);
    EXPECT_EQ(calls.count("checkForActiveSchedules"), 2);
}

TEST_F(MacAppDelegateFixture, DelayedWorkEndsWithTheDelegate)
{
    makeDelegate().applicationDidBecomeActive();
    delegate->setUpStatusItem();
    delegate.reset();
    // Removes the listener entry written by the activation itself, so anything found later came
    // from delayed work.
    calls.clear();
    // Five seconds reach past both the 1 s clean-up and the 2 s schedule check.
    loop.advance(5s);
    EXPECT_TRUE(calls.isEmpty());
}

// Pairs an alert button with the operations that pressing it must ask for.
struct AccessibilityCase {
    const char *button;
    QStringList calls;
};

TEST_F(MacAppDelegateFixture, AccessibilityAlertOffersItsThreeButtonsAndNeverStartsTheLock)
{
    const AccessibilityCase cases[] = {{"Grant Permission", {"promptForAccessibility"}},
                                       {"Open Settings", {"openAccessibilitySettingsAndPoll"}},
                                       {"Cancel", {}}};
    makeDelegate();
    for (const AccessibilityCase &c : cases) {
        calls.clear();
        // Queued beforehand because showAccessibilityAlert() has its answer, and has acted on it,
        // by the time it returns.
        alerts.queueAnswer(QString::fromUtf8(c.button));
        delegate->showAccessibilityAlert();
        EXPECT_EQ(calls, c.calls) << c.button;
        // Even granting permission only opens the prompt; the user has to start the lock again.
        EXPECT_FALSE(input.isDorving());
    }
    const Alert shown = alerts.shown().back();
    EXPECT_EQ(shown.style, Alert::Style::Warning);
    EXPECT_EQ(shown.messageText, "Accessibility Permission Required");
    EXPECT_EQ(shown.informativeText, "Dorv Input needs Accessibility permission to dorv the keyboard and touchpad. "
                                     "Grant it, then start dorving again.");
    EXPECT_EQ(shown.buttons, (QStringList{"Grant Permission", "Open Settings", "Cancel"}));
    // One activation for each of the three alerts shown by the loop.
    EXPECT_EQ(alerts.activationCount(), 3);
}
