/*
 * Checks when MacPermissionsManager rereads each consent: at creation, on app activation, on
 * request, and during a poll that ticks once a second for 300 ticks. Each test prepares the
 * simulated services, builds a manager with make(), and moves time with tick(), which lets the
 * checks of one second finish before the next begins. Parameterised suites pin how raw system
 * codes and privacy-database answers map to statuses. The remaining tests cover what outlasts a
 * refresh, such as entries of browsers that have quit, and which calls may prompt the user.
 */
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/PrivacyDatabase.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace {

using Status = MacPermissionsManager::AutomationStatus;
using Audio = MacPermissionsManager::AudioCaptureStatus;

const QString safari = QStringLiteral("com.apple.Safari");
const QString brave = QStringLiteral("com.brave.Browser");

class MacPermissionsPollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard lock(automationGrantedLock());
        automationGrantedBrowserIds().clear();
    }

    // The first read is finished when this returns. Whatever a test sets on the services
    // beforehand is seen by that read, and later settings need a refresh, a check or a tick to be
    // noticed.
    std::unique_ptr<MacPermissionsManager> make()
    {
        auto manager = std::make_unique<MacPermissionsManager>(workspace, consent, loop, utility, screen, privacy,
                                                               notifications, preferences, center);
        settle();
        return manager;
    }

    void settle()
    {
        // Results of queued checks arrive through the main loop, so both are drained until a pass
        // runs nothing.
        while (utility.runAll() + loop.runPending() > 0) {
        }
    }

    // Advances one second at a time, settling the checks each tick starts.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            // A single advance of count seconds would fire the ticks back to back with their
            // checks still queued, and tests could not tell which tick started which check.
            loop.advance(std::chrono::milliseconds(1000));
            settle();
        }
    }

    // Counts silent and prompting checks alike.
    int automationChecks() const { return int(consent.checks().size()); }

    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    ManualSerialQueue utility;
    SimulatedWorkspace workspace;
    SimulatedAutomationConsent consent;
    SimulatedScreenCaptureAccess screen;
    SimulatedPrivacyDatabase privacy;
    RecordingUserNotifications notifications;
    MemoryPreferences preferences;
    // A center of its own keeps posted notifications away from managers that listen to the shared
    // one.
    NotificationCenter center;
};

// Silent means two things here: the consent check is recorded without the "?" that marks a prompt,
// and the screen-recording request count stays at 0.
TEST_F(MacPermissionsPollTest, CreationReadsEveryConsentSilently)
{
    screen.setGranted(true);
    privacy.setAnswer(0);
    notifications.setAuthorizationStatus(UserNotificationAuthorizationStatus::authorized);
    workspace.addRunning(chrome);
    consent.setCode(chrome, AutomationConsent::kNotPermitted);
    auto manager = make();
    EXPECT_TRUE(manager->screenRecordingGranted());
    EXPECT_EQ(manager->audioCaptureStatus(), Audio::granted);
    EXPECT_EQ(manager->notificationsStatus(), UserNotificationAuthorizationStatus::authorized);
    EXPECT_EQ(consent.checks(), QStringList{chrome});
    EXPECT_EQ(manager->deniedBrowserNames(), QStringList{QStringLiteral("Chrome")});
    EXPECT_EQ(screen.requestCount(), 0);
}

TEST_F(MacPermissionsPollTest, ActivationRefreshesEverything)
{
    auto manager = make();
    screen.setGranted(true);
    notifications.setAuthorizationStatus(UserNotificationAuthorizationStatus::denied);
    // Nothing is polling, so this notification is the sole trigger for the refresh that follows.
    center.post(applicationDidBecomeActiveNotification);
    settle();
    EXPECT_TRUE(manager->screenRecordingGranted());
    EXPECT_EQ(manager->notificationsStatus(), UserNotificationAuthorizationStatus::denied);
}

// Browser checks happen on ticks 3, 6, 9 and so on up to 300, which makes 300 / 3 = 100 checks in
// a full poll. The last tick still does its work before the poll stops.
TEST_F(MacPermissionsPollTest, AutomationRunsOnEveryThirdTickAndThePollEndsAfter300)
{
    workspace.addRunning(safari);
    auto manager = make();
    // Creation has already checked Safari, and that check must not count towards the poll.
    const int atStart = automationChecks();
    manager->startPolling();
    std::vector<int> checkedOn;
    for (int t = 1; t <= 12; ++t) {
        const int before = automationChecks();
        tick();
        if (automationChecks() > before)
            checkedOn.push_back(t);
    }
    EXPECT_EQ(checkedOn, (std::vector<int>{3, 6, 9, 12}));
    // 12 + 287 = 299 ticks, one short of the end. The next single tick is the 300th and stops the
    // poll.
    tick(287);
    EXPECT_TRUE(manager->isPolling());
    tick();
    EXPECT_FALSE(manager->isPolling());
    EXPECT_EQ(manager->pollTicks(), 300);
    EXPECT_EQ(automationChecks() - atStart, 100);
    const int settings = notifications.settingsRequestCount();
    tick(10);
    // The settings count standing still for 10 more seconds shows that the timer is really gone,
    // not just that isPolling() changed.
    EXPECT_EQ(notifications.settingsRequestCount(), settings);
}

// A start during a poll sets the tick count back to 0 and keeps the one timer. After 200 ticks and
// a restart the poll runs 300 more, not the 100 that were left, and a second timer would have made
// it count twice as fast.
TEST_F(MacPermissionsPollTest, ASecondStartRestartsTheCountOnTheSameTimer)
{
    auto manager = make();
    manager->startPolling();
    tick(200);
    manager->startPolling();
    EXPECT_EQ(manager->pollTicks(), 0);
    EXPECT_EQ(loop.activeTimerCount(), 1);
    tick(299);
    EXPECT_TRUE(manager->isPolling());
    tick();
    EXPECT_FALSE(manager->isPolling());
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

// The first tick finds the value unchanged and must stay quiet, so the single signal belongs to
// the tick after access was granted.
TEST_F(MacPermissionsPollTest, PollRereadsScreenRecordingEveryTick)
{
    auto manager = make();
    manager->startPolling();
    int changes = 0;
    QObject::connect(manager.get(), &MacPermissionsManager::screenRecordingGrantedChanged, [&] { ++changes; });
    tick();
    EXPECT_EQ(changes, 0);
    screen.setGranted(true);
    tick();
    EXPECT_TRUE(manager->screenRecordingGranted());
    EXPECT_EQ(changes, 1);
}

// One system code and the status it must give. An empty expected means the code is not mapped and
// the earlier status stays. When noDescriptor is set, the code field is not used.
struct CodeCase {
    const char *name;
    int code;
    bool noDescriptor;
    std::optional<Status> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const CodeCase &c, std::ostream *os) { *os << c.name; }

class AutomationCodeTest : public MacPermissionsPollTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(AutomationCodeTest, MapsTheSystemCode)
{
    const CodeCase &c = GetParam();
    workspace.addRunning(brave);
    auto manager = make();
    // Starting from granted makes a kept entry visible: in the "other" case the result must still
    // be granted, whereas the denied and notDetermined cases must replace it.
    manager->applyAutomationResults({{brave, Status::granted}});
    if (c.noDescriptor)
        consent.setNoDescriptor(brave);
    else
        consent.setCode(brave, c.code);
    manager->checkAutomation({brave}, false);
    settle();
    // Another code keeps the entry from before.
    EXPECT_EQ(manager->automationStatusByBrowser().value(brave), c.expected.value_or(Status::granted));
    // The shared set has to follow the map in both directions, so a browser that turns denied or
    // notDetermined must also leave the set.
    EXPECT_EQ(automationGrantedBrowserIdsSnapshot().contains(brave), c.expected.value_or(Status::granted) == Status::granted);
}

// The lambda turns the case name into the test name, so names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Codes, AutomationCodeTest,
                         ::testing::Values(CodeCase{"granted", 0, false, Status::granted},
                                           CodeCase{"notPermitted", -1743, false, Status::denied},
                                           CodeCase{"consentRequired", -1744, false, Status::notDetermined},
                                           CodeCase{"other", -600, false, std::nullopt},
                                           CodeCase{"noDescriptor", 0, true, Status::notDetermined}),
                         [](const auto &info) { return std::string(info.param.name); });

// One privacy-database answer and its status. An empty answer stands for a database that could not
// be asked.
struct PreflightCase {
    const char *name;
    std::optional<qint32> answer;
    Audio expected;
};

void PrintTo(const PreflightCase &c, std::ostream *os) { *os << c.name; }

class AudioPreflightTest : public MacPermissionsPollTest, public ::testing::WithParamInterface<PreflightCase> {};

// The answer is set before make(), so the status comes from the first read alone. 0, 1 and 2 have
// meanings; 5, -1 and no answer all become unknown.
TEST_P(AudioPreflightTest, MapsTheDatabaseAnswer)
{
    privacy.setAnswer(GetParam().answer);
    auto manager = make();
    EXPECT_EQ(manager->audioCaptureStatus(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, AudioPreflightTest,
                         ::testing::Values(PreflightCase{"granted", 0, Audio::granted},
                                           PreflightCase{"denied", 1, Audio::denied},
                                           PreflightCase{"notDetermined", 2, Audio::notDetermined},
                                           PreflightCase{"five", 5, Audio::unknown},
                                           PreflightCase{"minusOne", -1, Audio::unknown},
                                           PreflightCase{"notAvailable", std::nullopt, Audio::unknown}),
                         [](const auto &info) { return std::string(info.param.name); });

// The first empty answer is remembered for the life of the manager. The database would now answer
// 0, which maps to granted, but neither the direct refresh nor the full one asks again, so the
// call list keeps its single entry.
TEST_F(MacPermissionsPollTest, AnUnavailableDatabaseIsNotAskedAgainInTheRun)
{
    privacy.setAnswer(std::nullopt);
    auto manager = make();
    privacy.setAnswer(0);
    manager->refreshAudioCaptureStatus();
    manager->refreshAll();
    settle();
    EXPECT_EQ(manager->audioCaptureStatus(), Audio::unknown);
    EXPECT_EQ(privacy.calls(), QStringList{QStringLiteral("kTCCServiceAudioCapture")});
}

// A stored preference tells a first request from a later one. The first asks the system and sets
// the flag; a later one without access asks again and also opens the settings pane. Both start a
// poll.
TEST_F(MacPermissionsPollTest, ScreenRecordingFirstRequestAsksAndLaterOnesOpenThePane)
{
    auto manager = make();
    const QUrl pane(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));

    manager->requestScreenRecording();
    EXPECT_EQ(screen.requestCount(), 1);
    EXPECT_TRUE(workspace.openedURLs().isEmpty());
    EXPECT_TRUE(preferences.boolForKey(QStringLiteral("MacPermissions.didRequestScreenRecording")));
    EXPECT_TRUE(manager->isPolling());

    // The first poll is still at tick 120 here, so the 0 ticks and single timer below show that
    // the second request restarted it.
    tick(120);
    manager->requestScreenRecording();
    EXPECT_EQ(screen.requestCount(), 2);
    EXPECT_EQ(workspace.openedURLs(), QList<QUrl>{pane});
    EXPECT_EQ(manager->pollTicks(), 0);
    EXPECT_EQ(loop.activeTimerCount(), 1);
}

// With the flag set beforehand this counts as a later request, so the granted access is what keeps
// the pane closed. Access being there already does not shorten the poll.
TEST_F(MacPermissionsPollTest, ScreenRecordingAlreadyGrantedOpensNoPaneAndStillPolls)
{
    preferences.setBool(QStringLiteral("MacPermissions.didRequestScreenRecording"), true);
    screen.setGranted(true);
    auto manager = make();
    manager->requestScreenRecording();
    EXPECT_TRUE(workspace.openedURLs().isEmpty());
    tick(299);
    EXPECT_TRUE(manager->isPolling());
    tick();
    EXPECT_FALSE(manager->isPolling());
}

TEST_F(MacPermissionsPollTest, NoBrowserRunningMakesNoCheckAndKeepsOldEntries)
{
    auto manager = make();
    manager->applyAutomationResults({{safari, Status::denied}});
    manager->refreshAll();
    manager->startPolling();
    // Nine ticks include the 3rd, 6th and 9th, where a running browser would have been checked.
    tick(9);
    EXPECT_TRUE(consent.checks().isEmpty());
    // An empty scan adds nothing and removes nothing, so the entry applied by hand survives.
    EXPECT_EQ(manager->deniedBrowserNames(), QStringList{QStringLiteral("Safari")});
}

// A refresh looks at running browsers, so one that has quit keeps its last status.
// checkAutomation() does not filter by running state, and naming Safari there is what replaces the
// old entry.
TEST_F(MacPermissionsPollTest, ADeniedBrowserThatQuitStaysDeniedUntilCheckedAgain)
{
    const RunningApplication running = workspace.addRunning(safari);
    consent.setCode(safari, AutomationConsent::kNotPermitted);
    auto manager = make();
    EXPECT_TRUE(manager->anyBrowserAutomationDenied());
    workspace.activate(running.processIdentifier);
    workspace.terminate(running);
    manager->refreshAll();
    settle();
    EXPECT_EQ(manager->deniedBrowserNames(), QStringList{QStringLiteral("Safari")});
    consent.setCode(safari, AutomationConsent::kGranted);
    manager->checkAutomation({safari}, false);
    settle();
    EXPECT_FALSE(manager->anyBrowserAutomationDenied());
}

TEST_F(MacPermissionsPollTest, AnAskedBrowserIsNotAskedAgainButSilentChecksStillUpdateIt)
{
    workspace.addRunning(chrome);
    consent.setCodeAfterPrompt(chrome, AutomationConsent::kNotPermitted);
    auto manager = make();
    manager->requestAutomationIfNeeded({chrome});
    settle();
    EXPECT_EQ(manager->automationStatusByBrowser().value(chrome), Status::denied);
    consent.setCode(chrome, AutomationConsent::kGranted);
    // Chrome was already asked and Firefox is neither running nor known, so this request must not
    // prompt for either one.
    manager->requestAutomationIfNeeded({chrome, QStringLiteral("org.mozilla.firefox")});
    settle();
    // The filter is a plain substring match, so it picks out exactly the checks that were allowed
    // to prompt.
    EXPECT_EQ(consent.checks().filter(QStringLiteral("?")).size(), 1);
    // A refresh checks silently and ignores the list of asked browsers. That is how a consent
    // changed outside the program still reaches the map.
    manager->refreshAll();
    settle();
    EXPECT_EQ(manager->automationStatusByBrowser().value(chrome), Status::granted);
}

// The setters compare before they signal, so repeating a value is not heard. Notifications change
// twice, to authorized and then to denied.
TEST_F(MacPermissionsPollTest, ScreensMayStoreFreshValuesAndSubscribersHearOnlyChanges)
{
    auto manager = make();
    int screenChanges = 0;
    int notificationChanges = 0;
    QObject::connect(manager.get(), &MacPermissionsManager::screenRecordingGrantedChanged, [&] { ++screenChanges; });
    QObject::connect(manager.get(), &MacPermissionsManager::notificationsStatusChanged,
                     [&] { ++notificationChanges; });
    manager->setScreenRecordingGranted(true);
    manager->setScreenRecordingGranted(true);
    manager->setNotificationsStatus(UserNotificationAuthorizationStatus::authorized);
    manager->setNotificationsStatus(UserNotificationAuthorizationStatus::authorized);
    // Writing by property name has to end up in the same setter, signal included.
    manager->setProperty("notificationsStatus", int(UserNotificationAuthorizationStatus::denied));
    EXPECT_EQ(screenChanges, 1);
    EXPECT_EQ(notificationChanges, 2);
    EXPECT_EQ(manager->notificationsStatus(), UserNotificationAuthorizationStatus::denied);
}

} // namespace
