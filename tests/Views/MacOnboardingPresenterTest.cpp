/*
 * Drives the onboarding presenter and its permissions page through fakes and checks the step
 * order, the three permission states and what the buttons start. Tests set up a fake's answers,
 * build a presenter, then let queued work run; a scan for browser consent goes through the
 * background queue and its result comes back through the main loop, so a state read before that is
 * still the old one. Most presenter tests share one rig that stands for accessibility trust,
 * notifications, running applications, automation consent and settings. Set a fake's answers
 * before the scan that should read them, and settle the rig before checking the outcome.
 */
#include "Views/OnboardingFakes.h"
#include "Platform/Browser/BrowserService.h"
#include "Platform/Browser/ExtensionAutomationConsent.h"
#include "Support/TestSupport.h"
#include "Views/Onboarding/MacOnboardingPermissionsPage.h"
#include "Views/Kit/BrowserExtensionGuide.h"
#include "Views/Onboarding/OnboardingServiceAdapters.h"

#include <gtest/gtest.h>

namespace {

using namespace MacOnboarding;

const QString safari = QStringLiteral("com.apple.Safari");
const QString arc = QStringLiteral("company.thebrowser.Browser");
const QString brave = QStringLiteral("com.brave.Browser");

class MacOnboardingPresenterTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so counters, queued tasks and recorded
    // settings addresses start afresh and nothing carries over between tests.
    OnboardingRig rig;
};

TEST(MacOnboardingTypesTest, StepsComeInOrderAndRawValueFiveIsNoStep)
{
    // The list fixes both the members and their order; the loop below then ties raw values 0 to 4
    // to the same five steps.
    const QList<MacOnboardingStep> expected = {welcome, features, permissions, signIn, complete};
    EXPECT_EQ(allMacOnboardingSteps(), expected);
    for (int raw = 0; raw < 5; ++raw)
        EXPECT_EQ(macOnboardingStep(raw), MacOnboardingStep(raw));
    // 5 is the first value past the end and -1 the first before the start. Both must give an empty
    // optional, so a stored or computed number can't become a step that does not exist.
    EXPECT_EQ(macOnboardingStep(5), std::nullopt);
    EXPECT_EQ(macOnboardingStep(-1), std::nullopt);
}

TEST(MacOnboardingTypesTest, FeatureTableHasSixCardsWithOneBetaBadge)
{
    const auto &all = MacOnboardingFeature::all();
    // An assertion that ends the test, because the lines below index cards 2 and 5 and would read
    // past the end of a shorter table.
    ASSERT_EQ(all.size(), 6);
    QStringList ids;
    QStringList beta;
    for (const auto &feature : all) {
        ids << feature.id;
        if (feature.isBeta)
            beta << feature.title;
    }
    // The order is checked as well as the ids, since the cards are also picked by position: index
    // 2 is dorv_screen and index 5 is dorv_input.
    EXPECT_EQ(ids, (QStringList{"websites", "sync", "dorv_screen", "dorv_sharing", "dorv_color", "dorv_input"}));
    EXPECT_EQ(beta, QStringList{QStringLiteral("Dorv Sharing")});
    EXPECT_EQ(all[2].icon, QStringLiteral("desktopcomputer.slash"));
    EXPECT_EQ(all[5].subtitle, QStringLiteral("Locks the keyboard and touchpad for true hands-off breaks."));
}

TEST_F(MacOnboardingPresenterTest, StartsOnWelcomeAndReadsTheSystemAtOnce)
{
    // The answers are in place before the presenter is made, because its constructor already reads
    // accessibility and queues the first notification and automation reads.
    rig.accessibility.trusted = true;
    rig.notifications.status = OnboardingNotificationAuthorization::authorized;
    rig.workspace.addRunning(safari);
    rig.automation.setCode(safari, AutomationConsent::kGranted);
    auto presenter = rig.makePresenter();
    EXPECT_EQ(presenter->currentStep(), welcome);
    EXPECT_EQ(presenter->accessibilityState(), granted);
    // The authorized status is already set in the fake, yet the presenter still shows its starting
    // value: the answer is handed over through the main loop, which has not run yet.
    EXPECT_EQ(presenter->notificationsState(), needsRequest) << "published only from the main loop";
    EXPECT_EQ(presenter->automationState(), noBrowserRunning);
    // A count of zero proves that the constructor did not list the applications itself. The scan
    // waits in the background queue until settle() runs it.
    EXPECT_EQ(rig.workspace.runningApplicationsReads(), 0) << "the running browsers are listed off the main thread";
    rig.settle();
    EXPECT_EQ(presenter->notificationsState(), granted);
    EXPECT_EQ(presenter->automationState(), granted);
    EXPECT_TRUE(presenter->allPermissionsGranted());
}

TEST_F(MacOnboardingPresenterTest, StepTableAdvancesWithoutWayBack)
{
    // Five advances from welcome are one more than the longest path needs, so the repeated last
    // entry shows that complete is where advancing stops. With a stored user the path goes from
    // permissions straight to complete, and the fourth and fifth presses change nothing.
    const struct {
        bool storedUser;
        QList<MacOnboardingStep> steps;
    } cases[] = {{false, {features, permissions, signIn, complete, complete}},
                 {true, {features, permissions, complete, complete, complete}}};
    for (const auto &c : cases) {
        // Set before the presenter is made, so each case runs with its own account state from the
        // first step on.
        rig.account.storedUser = c.storedUser;
        auto presenter = rig.makePresenter();
        QList<MacOnboardingStep> seen;
        for (int i = 0; i < 5; ++i) {
            presenter->advance();
            seen << presenter->currentStep();
        }
        EXPECT_EQ(seen, c.steps) << c.storedUser;
    }
}

TEST_F(MacOnboardingPresenterTest, CompleteSignInStoresTheUserReloadsAndLandsOnComplete)
{
    auto presenter = rig.makePresenter();
    // Three advances lead through features and permissions to signIn. This relies on the rig
    // having no stored user; with one, the third press would land on complete.
    for (int i = 0; i < 3; ++i)
        presenter->advance();
    ASSERT_EQ(presenter->currentStep(), signIn);
    presenter->completeSignIn(UserModel{QStringLiteral("U1"), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(presenter->currentStep(), complete) << "the step does not wait for the reload";
    EXPECT_EQ(rig.account.saved, QStringList{QStringLiteral("U1")});
    // The user is saved and the step changes within the call, but the reload is only queued. It
    // runs once the main loop gets its turn, so the page does not wait for it.
    EXPECT_EQ(rig.account.reloads, 0);
    rig.loop.runPending();
    EXPECT_EQ(rig.account.reloads, 1);
}

// 2 and 3 both count as granted and only 1 is denied. The unlisted values 4 and 9 fall back to
// needsRequest, so an unknown status still offers the user a way to ask.
TEST(MacOnboardingPresenterRulesTest, NotificationStatusMapping)
{
    const std::pair<int, MacOnboardingPermissionState> cases[] = {
        {0, needsRequest}, {1, denied}, {2, granted}, {3, granted}, {4, needsRequest}, {9, needsRequest}};
    for (const auto &[status, state] : cases)
        EXPECT_EQ(MacOnboardingPresenter::notificationStateForStatus(status), state) << status;
}

TEST(MacOnboardingPresenterRulesTest, AutomationStateFromStatuses)
{
    // The cases fix a precedence. An empty list means no browser runs; a single -1743 makes the
    // whole result denied wherever it stands; all zeros give granted; anything else leaves
    // needsRequest. So {-1744, -1743} is denied, while {0, -600} still needs a request although
    // one browser agreed.
    const std::pair<QList<int>, MacOnboardingPermissionState> cases[] = {
        {{}, noBrowserRunning},         {{0}, granted},         {{0, 0, 0, 0}, granted},
        {{0, -1743}, denied},           {{-1743, 0}, denied},   {{-1744, -1743}, denied},
        {{-1744}, needsRequest},        {{0, -600}, needsRequest},
    };
    for (const auto &[statuses, state] : cases)
        EXPECT_EQ(MacOnboardingPresenter::automationStateForStatuses(statuses), state);
}

TEST_F(MacOnboardingPresenterTest, RunningBrowsersAreListedInTableOrderWithoutDuplicates)
{
    // Brave is added first but must come out after Safari: the result follows the presenter's own
    // browser table, not the order of launching.
    rig.workspace.addRunning(brave);
    // An application that is no known browser must be left out, as must the entry below that has
    // no bundle identifier at all. Safari running twice must give one entry, or its consent would
    // be checked twice.
    rig.workspace.addRunning(QStringLiteral("com.example.editor"));
    rig.workspace.addRunning(safari);
    rig.workspace.addRunning(safari);
    rig.workspace.addRunning(std::nullopt);
    auto presenter = rig.makePresenter();
    EXPECT_EQ(presenter->runningBrowserBundleIDs(), (QStringList{safari, brave}));
}

TEST_F(MacOnboardingPresenterTest, LinuxBrowsersAreGrantedOnlyWithTheirExtension)
{
    rig.workspace.addRunning(QStringLiteral("firefox-esr"));
    rig.workspace.addRunning(QStringLiteral("chromium"));
    // Only Chromium gets a granted code. Firefox keeps the fake's default answer, which is enough
    // to hold the combined state at needsRequest.
    rig.automation.setCode(QStringLiteral("chromium"), AutomationConsent::kGranted);
    auto presenter = rig.makePresenter();
    EXPECT_EQ(presenter->runningBrowserBundleIDs(),
              (QStringList{QStringLiteral("chromium"), QStringLiteral("firefox-esr")}));
    rig.settle();
    EXPECT_EQ(presenter->automationState(), needsRequest) << "Firefox runs without the extension";
    rig.automation.setCode(QStringLiteral("firefox-esr"), AutomationConsent::kGranted);
    // Changing the fake's code does not alter the published state by itself; the recheck queues a
    // new scan that reads it, and settle() brings the result back.
    presenter->recheckAutomation();
    rig.settle();
    EXPECT_EQ(presenter->automationState(), granted);
}

TEST_F(MacOnboardingPresenterTest, BrowserAutomationFollowsTheExtensionConnectingAndGoing)
{
    // The service and the consent object are declared before the presenter, so they outlive it:
    // locals are destroyed in reverse order.
    SimulatedBrowserService browsers;
    ExtensionAutomationConsent consent(browsers);
    rig.workspace.addRunning(QStringLiteral("chromium"));
    const OnboardingServices services = rig.services();
    // The values are matched by position, so their order must follow the struct. Two differ from
    // the rig's own set: the real extension-based consent stands where the scripted automation
    // was, and the browser service is added at the end so that the presenter can hear connections.
    const OnboardingServices withExtensions{services.accessibility, services.notifications, services.workspace,
                                            consent,                services.background,    services.mainLoop,
                                            services.appEvents,     services.settings,      services.account,
                                            &browsers};
    auto presenter = std::make_unique<MacOnboardingPresenter>(withExtensions);
    rig.settle();
    EXPECT_EQ(presenter->automationState(), needsRequest);

    // No recheck is called here. The connection event alone must start the new scan, and settle()
    // then carries its result to the state.
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    rig.settle();
    EXPECT_EQ(presenter->automationState(), granted) << "no recheck and no reopening";
    browsers.disconnect(QStringLiteral("chromium"));
    rig.settle();
    EXPECT_EQ(presenter->automationState(), needsRequest);

    // The presenter goes first and the service sends another event afterwards. If the subscription
    // outlived the presenter, that event would call into a destroyed object.
    presenter.reset();
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    rig.settle(); // nothing is left to hear it
}

// The Browser Automation row and the browser list beneath it read the same browsers: what one
// says the other says too, as browsers open, connect their extension and quit.
TEST_F(MacOnboardingPresenterTest, TheAutomationRowAndTheBrowserListBeneathTellTheSame)
{
    SimulatedBrowserService browsers;
    ExtensionAutomationConsent consent(browsers);
    const OnboardingServices services = rig.services();
    const OnboardingServices withExtensions{services.accessibility, services.notifications, services.workspace,
                                            consent,                services.background,    services.mainLoop,
                                            services.appEvents,     services.settings,      services.account,
                                            &browsers};
    // The guide gets functions rather than lists, so it can ask again as things change. Two of
    // them read the same service and workspace as the presenter, which is what makes the row and
    // the list comparable; only the installed browsers are fixed.
    BrowserExtensionGuide::Sources sources;
    sources.installedIds = [] { return QStringList{QStringLiteral("chromium"), QStringLiteral("firefox-esr")}; };
    sources.connectedIds = [&browsers] {
        QStringList ids;
        for (const ConnectedBrowser &browser : browsers.connectedBrowsers())
            ids << browser.browserId;
        return ids;
    };
    sources.runningIds = [this] { return rig.workspace.runningBundleIdentifiers().values(); };
    // The returned handle is kept because terminate() at the end of the test needs it.
    const RunningApplication chromium = rig.workspace.addRunning(QStringLiteral("chromium"));
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    BrowserExtensionGuide guide(sources);
    auto presenter = std::make_unique<MacOnboardingPresenter>(withExtensions);
    // Declared after the guide and the presenter, so the page is destroyed before the two objects
    // it was given pointers to.
    MacOnboardingPermissionsPage page;
    page.setPresenter(presenter.get());
    page.setBrowserExtensions(&guide);
    rig.settle();

    // Reads the guide anew on each call and flattens each row to "name: status", for instance
    // "Chromium: Not open", so one comparison covers the texts and their order.
    const auto shown = [&] {
        QStringList rows;
        for (const QVariant &row : guide.browsers())
            rows << row.toMap().value(QStringLiteral("name")).toString() + QStringLiteral(": ") +
                        row.toMap().value(QStringLiteral("status")).toString();
        return rows;
    };
    EXPECT_EQ(presenter->automationState(), granted);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Chromium: Extension connected"),
                                    QStringLiteral("Firefox ESR: Not open")}));
    EXPECT_EQ(guide.summary(), QStringLiteral("Dorv's extension is connected in Chromium. Firefox ESR is not open: "
                                              "Dorv sees its extension once it is."));

    // Trace messages last until the end of the scope, so a failure in a later stage also prints
    // the stages before it.
    SCOPED_TRACE("Firefox ESR opens, its extension not yet connected, and Dorv's window comes to the front");
    const RunningApplication firefox = rig.workspace.addRunning(QStringLiteral("firefox-esr"));
    // Activation makes the presenter scan again. Firefox then runs without a connection, which
    // pulls the row back from granted to needsRequest although Chromium is still connected.
    rig.appEvents.post(applicationDidBecomeActiveNotification);
    rig.settle();
    EXPECT_EQ(presenter->automationState(), needsRequest);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Chromium: Extension connected"),
                                    QStringLiteral("Firefox ESR: Extension not added")}));
    // Firefox ESR is named here because it runs without its extension. In the first stage, when it
    // was merely closed, the list said "Not open" instead.
    EXPECT_EQ(guide.missingNames(), QStringList{QStringLiteral("Firefox ESR")});

    SCOPED_TRACE("its extension connects");
    // Again no activation is posted: the connection event is enough to update both the row and the
    // list.
    browsers.connect(QStringLiteral("firefox-esr"), QStringLiteral("firefox"));
    rig.settle();
    EXPECT_EQ(presenter->automationState(), granted);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Chromium: Extension connected"),
                                    QStringLiteral("Firefox ESR: Extension connected")}));

    SCOPED_TRACE("both quit");
    // The extensions disconnect and the applications quit as well. With only the disconnections
    // the browsers would still be running, and the row would say needsRequest rather than
    // noBrowserRunning.
    browsers.disconnect(QStringLiteral("firefox-esr"));
    browsers.disconnect(QStringLiteral("chromium"));
    rig.workspace.terminate(firefox);
    rig.workspace.terminate(chromium);
    rig.appEvents.post(applicationDidBecomeActiveNotification);
    rig.settle();
    EXPECT_EQ(presenter->automationState(), noBrowserRunning);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Chromium: Not open"), QStringLiteral("Firefox ESR: Not open")}));
    EXPECT_EQ(guide.summary(), QStringLiteral("Chromium and Firefox ESR are not open: Dorv sees their extension once "
                                              "they are."));
}

TEST_F(MacOnboardingPresenterTest, SafariGrantsAndChromeRefusesGivesDeniedInEitherOrder)
{
    for (const bool chromeFirst : {false, true}) {
        // Each order gets its own rig, so the prompts answered in the first round do not count as
        // given in the second.
        OnboardingRig local;
        if (chromeFirst)
            local.workspace.addRunning(chrome);
        local.workspace.addRunning(safari);
        if (!chromeFirst)
            local.workspace.addRunning(chrome);
        // This code takes effect only once the browser has been asked with a prompt. The silent
        // scan on construction therefore still finds both browsers undecided and reports
        // needsRequest.
        local.automation.setCodeAfterPrompt(safari, AutomationConsent::kGranted);
        local.automation.setCodeAfterPrompt(chrome, AutomationConsent::kNotPermitted);
        auto presenter = local.makePresenter();
        local.settle();
        EXPECT_EQ(presenter->automationState(), needsRequest) << "never asked: consent still required";
        presenter->requestAutomation();
        local.settle();
        // One grant and one refusal combine to denied, since a refusal outweighs grants in
        // whichever order the browsers were started.
        EXPECT_EQ(presenter->automationState(), denied) << chromeFirst;
        // The fake marks a check that may prompt with a trailing question mark, so the filter
        // leaves out the silent scan. What remains shows that each browser was asked once, Safari
        // first even when Chrome was started first.
        EXPECT_EQ(local.automation.checks().filter(QStringLiteral("?")),
                  (QStringList{safari + QStringLiteral("?"), chrome + QStringLiteral("?")}))
            << "asked in table order";
    }
}

TEST_F(MacOnboardingPresenterTest, ResultsFinishingOutOfOrderLeaveTheLastOneToFinish)
{
    rig.workspace.addRunning(safari);
    rig.automation.setCodeAfterPrompt(safari, AutomationConsent::kGranted);
    auto presenter = rig.makePresenter();
    // Finishes the scan queued by the constructor, so that the two tasks started next are at index
    // 0 and 1.
    rig.background.runAll();
    rig.loop.runPending();
    presenter->requestAutomation(); // waits for the user's answer
    presenter->recheckAutomation(); // silent, finishes first
    ASSERT_EQ(rig.background.tasks.size(), 2u);
    // Runs the silent recheck before the earlier request. No prompt has been answered at this
    // point, so it reports needsRequest.
    rig.background.run(1);
    rig.loop.runPending();
    EXPECT_EQ(presenter->automationState(), needsRequest);
    // The request started first but finishes last, and its answer must stand. If results were
    // ranked by when they started, the user's grant would be thrown away in favour of the older
    // silent answer.
    rig.background.run(0);
    rig.loop.runPending();
    EXPECT_EQ(presenter->automationState(), granted);
}

TEST_F(MacOnboardingPresenterTest, NoBrowserRunningAnswersAtOnceAndStartsNoTask)
{
    auto presenter = rig.makePresenter();
    rig.settle();
    EXPECT_EQ(presenter->automationState(), noBrowserRunning);
    // With no browser to ask, the press must neither queue a task nor change the state; the empty
    // queue is checked before settle() could drain it.
    presenter->requestAutomation();
    EXPECT_TRUE(rig.background.tasks.empty());
    EXPECT_EQ(presenter->automationState(), noBrowserRunning);
    presenter->recheckAutomation();
    rig.settle();
    EXPECT_EQ(presenter->automationState(), noBrowserRunning);
    // The recheck may list the applications again, but with no browser found it must not check
    // consent for anything.
    EXPECT_TRUE(rig.automation.checks().isEmpty());
    EXPECT_FALSE(presenter->allPermissionsGranted());
}

TEST_F(MacOnboardingPresenterTest, RequestAutomationWhileDeniedOpensTheAutomationPaneOnly)
{
    rig.workspace.addRunning(chrome);
    rig.automation.setCode(chrome, AutomationConsent::kNotPermitted);
    auto presenter = rig.makePresenter();
    rig.settle();
    ASSERT_EQ(presenter->automationState(), denied);
    // The count is taken after the first scan, so an unchanged number below shows that the press
    // checked nothing more and only opened the settings pane.
    const int checks = int(rig.automation.checks().size());
    presenter->requestAutomation();
    EXPECT_TRUE(rig.background.tasks.empty());
    EXPECT_EQ(rig.automation.checks().size(), checks);
    EXPECT_EQ(rig.settings.opened,
              QStringList{QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation")});
}

TEST_F(MacOnboardingPresenterTest, AHeldRunnerStartsTheFirstBrowserScanOnlyOnceReleasedThenEveryScanAtOnce)
{
    rig.workspace.addRunning(safari);
    rig.automation.setCode(safari, AutomationConsent::kGranted);
    // Wraps the rig's runner: work handed to it is kept back until release(), then passed on to
    // the rig's queue.
    HeldBackgroundRunner held(rig.background.runner());
    OnboardingServices services = rig.services();
    services.background = held.runner();
    MacOnboardingPresenter presenter(services);
    rig.settle();
    // noBrowserRunning is also the starting value, so this alone would not prove much; the zero
    // reads on the next line show that no scan took place.
    EXPECT_EQ(presenter.automationState(), noBrowserRunning) << "nothing scanned before the release";
    EXPECT_EQ(rig.workspace.runningApplicationsReads(), 0);

    held.release();
    // Releasing only moves the held scan into the rig's queue. The state changes after settle()
    // runs it.
    EXPECT_EQ(rig.background.tasks.size(), 1u) << "the held scan";
    rig.settle();
    EXPECT_EQ(presenter.automationState(), granted);

    held.release();
    EXPECT_TRUE(rig.background.tasks.empty()) << "a second release runs nothing again";
    // The answer is changed so that the later scan can be told apart from the first: granted
    // turning to denied proves that it really ran.
    rig.automation.setCode(safari, AutomationConsent::kNotPermitted);
    presenter.recheckAutomation();
    EXPECT_EQ(rig.background.tasks.size(), 1u) << "released: a later scan starts at once";
    rig.settle();
    EXPECT_EQ(presenter.automationState(), denied);
}

TEST_F(MacOnboardingPresenterTest, ResultsAfterThePresenterIsGoneAreDropped)
{
    rig.workspace.addRunning(safari);
    rig.automation.setCode(safari, AutomationConsent::kGranted);
    auto presenter = rig.makePresenter();
    // Leaves a notification request under way besides the first browser scan, so results of both
    // kinds arrive after the presenter is gone.
    presenter->requestNotificationAuthorization();
    presenter.reset();
    rig.settle();
    // Covers the other way in: an activation posted after destruction must find no handler that
    // still points to the presenter.
    rig.appEvents.post(applicationDidBecomeActiveNotification);
    rig.settle();
    SUCCEED() << "no use of the destroyed presenter (the sanitizer watches)";
}

TEST_F(MacOnboardingPresenterTest, ActivationReReadsAllThreeStates)
{
    auto presenter = rig.makePresenter();
    rig.settle();
    // The constructor has already read both once, so the test compares with these counts and
    // expects exactly one more read of each after the activation.
    const int refreshes = rig.accessibility.refreshes;
    const int reads = rig.notifications.statusReads;
    rig.accessibility.trusted = true;
    // Provisional permission counts as granted, in line with the status mapping.
    rig.notifications.status = OnboardingNotificationAuthorization::provisional;
    rig.workspace.addRunning(arc);
    rig.automation.setCode(arc, AutomationConsent::kGranted);
    rig.appEvents.post(applicationDidBecomeActiveNotification);
    rig.settle();
    EXPECT_EQ(rig.accessibility.refreshes, refreshes + 1);
    EXPECT_EQ(rig.notifications.statusReads, reads + 1);
    EXPECT_EQ(presenter->accessibilityState(), granted);
    EXPECT_EQ(presenter->notificationsState(), granted);
    EXPECT_EQ(presenter->automationState(), granted);
}

TEST_F(MacOnboardingPresenterTest, RequestAccessibilityPromptsPollsAndFollowsTheTrust)
{
    auto presenter = rig.makePresenter();
    presenter->requestAccessibility();
    EXPECT_EQ(rig.accessibility.prompts, 1);
    // The prompt returns no answer, so a poll is started to notice the change. The state stays
    // needsRequest until a refresh finds the trust given.
    EXPECT_EQ(rig.accessibility.polls, 1);
    EXPECT_EQ(presenter->accessibilityState(), needsRequest);
    rig.accessibility.trusted = true;
    // No call goes to the presenter and no loop runs in between: the refresh itself must pass the
    // new trust on to it.
    rig.accessibility.refresh(); // the poll's read
    EXPECT_EQ(presenter->accessibilityState(), granted);
}

TEST_F(MacOnboardingPresenterTest, OpenSettingsOpensOnlyAddressesThatParse)
{
    auto presenter = rig.makePresenter();
    presenter->openSettingsURL(QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications"));
    // An address with a broken percent sequence and an empty one must both be dropped before they
    // reach the opener, so only the first call is recorded.
    presenter->openSettingsURL(QStringLiteral("not an address %%"));
    presenter->openSettingsURL(QString());
    EXPECT_EQ(rig.settings.opened,
              QStringList{QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications")});
}

TEST_F(MacOnboardingPresenterTest, TheNotificationSettingsAreOfferedOnlyWhereTheDesktopHasThem)
{
    auto presenter = rig.makePresenter();
    MacOnboardingPermissionsPage page;
    EXPECT_FALSE(page.notificationSettingsAvailable());
    page.setPresenter(presenter.get());
    EXPECT_TRUE(page.notificationSettingsAvailable());
    // The page is not told of this change. It has to ask the settings opener on each call, since a
    // remembered answer would still be true.
    rig.settings.canOpen = false;
    EXPECT_FALSE(page.notificationSettingsAvailable());
}

// The permissions page.

TEST(MacOnboardingPagesTest, PermissionRowControlPerState)
{
    // Four states share three controls. noBrowserRunning gets the same button as needsRequest,
    // because pressing it is what brings up the browser hint.
    EXPECT_EQ(MacOnboardingPages::permissionRowControl(granted), MacOnboardingPages::grantedMark);
    EXPECT_EQ(MacOnboardingPages::permissionRowControl(denied), MacOnboardingPages::openSettingsButton);
    EXPECT_EQ(MacOnboardingPages::permissionRowControl(needsRequest), MacOnboardingPages::grantButton);
    EXPECT_EQ(MacOnboardingPages::permissionRowControl(noBrowserRunning), MacOnboardingPages::grantButton);
}

TEST(MacOnboardingPagesTest, BrowserHintContinueLabelAndSummaryRows)
{
    // The first argument says whether the user has pressed the button, the second is the
    // automation state. The hint needs both the press and a state that a browser or its extension
    // can still resolve, so granted and denied hide it.
    EXPECT_TRUE(MacOnboardingPages::browserHintVisible(true, noBrowserRunning));
    EXPECT_FALSE(MacOnboardingPages::browserHintVisible(false, noBrowserRunning));
    EXPECT_TRUE(MacOnboardingPages::browserHintVisible(true, needsRequest));
    EXPECT_FALSE(MacOnboardingPages::browserHintVisible(true, granted));
    EXPECT_FALSE(MacOnboardingPages::browserHintVisible(true, denied));
    EXPECT_EQ(MacOnboardingPages::continueLabel(true), QStringLiteral("Continue"));
    EXPECT_EQ(MacOnboardingPages::continueLabel(false), QStringLiteral("Continue anyway"));

    using Row = SummaryRowModel;
    const Row bell{QStringLiteral("bell.fill"), QStringLiteral("Session alerts enabled")};
    const Row input{QStringLiteral("accessibility"), QStringLiteral("Dorv Input ready")};
    const Row web{QStringLiteral("globe"), QStringLiteral("Website dorving ready in your browser")};
    // Only a granted permission earns a row, and the rows keep this order. A refused, undecided or
    // browserless state simply leaves its row out, down to an empty list.
    EXPECT_EQ(MacOnboardingPages::summaryRows(granted, granted, granted), (QList<Row>{bell, input, web}));
    EXPECT_EQ(MacOnboardingPages::summaryRows(denied, needsRequest, granted), QList<Row>{web});
    EXPECT_TRUE(MacOnboardingPages::summaryRows(needsRequest, needsRequest, noBrowserRunning).isEmpty());
}

TEST_F(MacOnboardingPresenterTest, NotificationActionAsksTheCentreOrOpensItsSettingsWhenRefused)
{
    auto presenter = rig.makePresenter();
    rig.settle();
    MacOnboardingPermissionsPage page;
    page.setPresenter(presenter.get());
    page.notificationAction();
    // The request is recorded as soon as the button is pressed; its outcome reaches the presenter
    // only after settle().
    EXPECT_EQ(rig.notifications.requestedOptions, QList<int>{7});
    rig.settle();
    EXPECT_EQ(presenter->notificationsState(), granted) << "the state is read back after the request";

    rig.notifications.status = OnboardingNotificationAuthorization::deniedStatus;
    presenter->refreshNotificationState();
    rig.settle();
    ASSERT_EQ(presenter->notificationsState(), denied);
    page.notificationAction();
    // The count stays at the one request from before. While refused, the button leads to the
    // settings address instead of asking again.
    EXPECT_EQ(rig.notifications.requestedOptions.size(), 1) << "no question while refused";
    EXPECT_EQ(rig.settings.opened,
              QStringList{QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications")});
}

TEST(MacOnboardingPagesTest, WebsiteFeatureNamesTheBrowsersFoundHere)
{
    const MacOnboardingPages pages;
    // Finds the card by its id rather than its position. Without such a card it returns an empty
    // string, which fails both comparisons below.
    const auto websites = [&pages](const QStringList &names) {
        for (const QVariant &feature : pages.featureList(names))
            if (feature.toMap().value(QStringLiteral("id")) == QStringLiteral("websites"))
                return feature.toMap().value(QStringLiteral("subtitle")).toString();
        return QString();
    };
    EXPECT_EQ(websites({QStringLiteral("Chromium"), QStringLiteral("Firefox ESR")}),
              QStringLiteral("Dorv distracting sites in Chromium and Firefox ESR — enforced at the system level."));
    // With no browser found the sentence falls back to "your browsers", so it never shows a gap
    // where the names would stand.
    EXPECT_EQ(websites({}), QStringLiteral("Dorv distracting sites in your browsers — enforced at the system level."));
}

TEST_F(MacOnboardingPresenterTest, AutomationActionRechecksAndShowsTheHintUntilABrowserRuns)
{
    auto presenter = rig.makePresenter();
    rig.settle();
    MacOnboardingPermissionsPage page;
    page.setPresenter(presenter.get());
    // No browser runs, yet the hint stays hidden until the button has been pressed once.
    EXPECT_FALSE(page.browserHintVisible());
    EXPECT_EQ(page.continueLabel(), QStringLiteral("Continue anyway"));

    page.automationAction();
    EXPECT_TRUE(page.showBrowserHint());
    EXPECT_TRUE(page.browserHintVisible());
    ASSERT_EQ(rig.background.tasks.size(), 1u) << "a silent re-check";
    rig.settle();
    // No check carries the prompt mark, so with no browser running the button only looks again and
    // puts no question to the user.
    EXPECT_TRUE(rig.automation.checks().filter(QStringLiteral("?")).isEmpty());

    rig.workspace.addRunning(safari);
    presenter->recheckAutomation();
    rig.settle();
    EXPECT_EQ(presenter->automationState(), needsRequest);
    // The press is remembered across the scan, so the hint carries on from "no browser" to
    // "browser without consent" without a second press.
    EXPECT_TRUE(page.browserHintVisible()) << "the browser running still lacks the extension";
    EXPECT_TRUE(page.showBrowserHint());

    rig.automation.setCodeAfterPrompt(safari, AutomationConsent::kGranted);
    page.automationAction();
    rig.settle();
    // The same button now asks, because the last scan found a browser. Safari is asked exactly
    // once, and the grant hides the hint.
    EXPECT_EQ(rig.automation.checks().filter(QStringLiteral("?")), QStringList{safari + QStringLiteral("?")});
    EXPECT_EQ(presenter->automationState(), granted);
    EXPECT_FALSE(page.browserHintVisible());
}

// A browser runs without the extension: "Grant" asks, and the hint on what it needs shows.
TEST_F(MacOnboardingPresenterTest, GrantWithABrowserLackingTheExtensionShowsTheHint)
{
    // No consent code is set for Safari, so it stays undecided both before and after the prompt.
    rig.workspace.addRunning(safari);
    auto presenter = rig.makePresenter();
    rig.settle();
    ASSERT_EQ(presenter->automationState(), needsRequest);
    MacOnboardingPermissionsPage page;
    page.setPresenter(presenter.get());
    // needsRequest alone does not show the hint; the press that follows does, and it stays because
    // the answer is still open.
    EXPECT_FALSE(page.browserHintVisible());
    page.automationAction();
    rig.settle();
    EXPECT_EQ(presenter->automationState(), needsRequest);
    EXPECT_TRUE(page.browserHintVisible());
}

} // namespace
