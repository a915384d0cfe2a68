/*
 * Exercises the browser-automation consent side of MacPermissionsManager against simulated apps,
 * consent codes and queues. Checks run on a manually driven serial queue and their results come
 * back through the main loop, so the tests call settle() before reading any outcome of a check.
 * Outcomes show up in two places that have to agree: the manager's own status map, and a granted
 * set reached through free functions, which outlives a manager and is therefore cleared under its
 * lock before use. The last tests swap in consent derived from connected browser extensions, and
 * compare the two ways a new manager can do its first read.
 */
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Browser/BrowserService.h"
#include "Platform/Browser/ExtensionAutomationConsent.h"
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

#include <gtest/gtest.h>

// The members are built in declaration order and destroyed in reverse, so the manager, which takes
// the others by reference, has to stay last.
class MacPermissionsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The granted set is shared by the whole process, so a browser granted in one test would
        // still be granted in the next. The guard is released when SetUp returns, before any check
        // can want the lock.
        std::lock_guard lock(automationGrantedLock());
        automationGrantedBrowserIds().clear();
    }

    void settle()
    {
        // One pass is not enough: work on the queue posts to the main loop, and what runs there
        // may queue more. The loop ends once a pass finds both sides empty.
        while (utility.runAll() + loop.runPending() > 0) {
        }
    }

    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    ManualSerialQueue utility;
    SimulatedWorkspace workspace;
    SimulatedAutomationConsent consent;
    MacPermissionsManager manager{workspace, consent, loop, utility};
};

// A browser is prompted for when it is in the request, running, known to the manager and not asked
// before. Chrome fails the second condition and Firefox the third, which leaves Safari and Brave.
TEST_F(MacPermissionsManagerTest, AsksEachRunningKnownBrowserOnceAndPublishesTheGrantedSet)
{
    workspace.addRunning(QStringLiteral("com.brave.Browser"));
    workspace.addRunning(QStringLiteral("com.apple.Safari"));
    workspace.addRunning(QStringLiteral("org.mozilla.firefox"));
    consent.setCodeAfterPrompt(QStringLiteral("com.apple.Safari"), AutomationConsent::kGranted);
    consent.setCodeAfterPrompt(QStringLiteral("com.brave.Browser"), AutomationConsent::kNotPermitted);
    // The browsers were added as Brave, Safari, Firefox, but the list comes back sorted by
    // identifier and without Firefox.
    EXPECT_EQ(manager.runningAppBundleIdentifiers(),
              (QStringList{QStringLiteral("com.apple.Safari"), QStringLiteral("com.brave.Browser")}));

    const QStringList request{QStringLiteral("com.apple.Safari"), QStringLiteral("com.google.Chrome"),
                              QStringLiteral("com.brave.Browser"), QStringLiteral("org.mozilla.firefox")};
    manager.requestAutomationIfNeeded(request);
    EXPECT_EQ(automationGrantedBrowserIdsSnapshot(), QSet<QString>()); // checked off the main thread first
    settle();
    // The simulated consent records each check by identifier and appends "?" when the check was
    // allowed to prompt.
    EXPECT_EQ(consent.checks(),
              (QStringList{QStringLiteral("com.apple.Safari?"), QStringLiteral("com.brave.Browser?")}));
    // Brave was checked too but refused, so it gets a denied entry in the status map and stays out
    // of the granted set.
    EXPECT_EQ(automationGrantedBrowserIdsSnapshot(), QSet<QString>{QStringLiteral("com.apple.Safari")});
    EXPECT_EQ(manager.automationStatusByBrowser().value(QStringLiteral("com.brave.Browser")),
              MacPermissionsManager::AutomationStatus::denied);
    EXPECT_TRUE(manager.anyBrowserAutomationDenied());

    // Both browsers now count as asked, even the one that refused, so repeating the request leaves
    // the total at 2 checks.
    manager.requestAutomationIfNeeded(request);
    settle();
    EXPECT_EQ(consent.checks().size(), 2);
}

// The change signal follows each usable result, not each new value: two granted results in a row
// give 2 signals. A code the manager does not map gives no result, so there is no signal and the
// map and granted set stay as they were.
TEST_F(MacPermissionsManagerTest, UnknownCodesKeepTheEarlierStateAndEveryResultNotifies)
{
    workspace.addRunning(QStringLiteral("com.google.Chrome"));
    consent.setCode(QStringLiteral("com.google.Chrome"), AutomationConsent::kGranted);
    int changes = 0;
    QObject::connect(&manager, &MacPermissionsManager::automationStatusByBrowserChanged, [&] { ++changes; });
    manager.checkAutomation({QStringLiteral("com.google.Chrome")}, false);
    settle();
    EXPECT_EQ(changes, 1);
    manager.checkAutomation({QStringLiteral("com.google.Chrome")}, false);
    settle();
    EXPECT_EQ(changes, 2);

    consent.setCode(QStringLiteral("com.google.Chrome"), -600);
    manager.checkAutomation({QStringLiteral("com.google.Chrome")}, false);
    settle();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(automationGrantedBrowserIdsSnapshot(), QSet<QString>{QStringLiteral("com.google.Chrome")});
    // The checks passed false for prompting, so none of them uses up the one prompt a browser gets
    // per launch.
    EXPECT_TRUE(manager.askedBrowsersThisLaunch().isEmpty());
}

// Sorting goes by display name, not identifier: com.apple.Safari precedes com.brave.Browser, yet
// Brave is listed before Safari. Chrome has an entry but is not denied, so it counts in the map
// and not in the names.
TEST_F(MacPermissionsManagerTest, DeniedBrowserNamesAreSortedDisplayNames)
{
    manager.applyAutomationResults(
        {{QStringLiteral("com.apple.Safari"), MacPermissionsManager::AutomationStatus::denied},
         {QStringLiteral("com.brave.Browser"), MacPermissionsManager::AutomationStatus::denied},
         {QStringLiteral("com.google.Chrome"), MacPermissionsManager::AutomationStatus::notDetermined}});
    EXPECT_EQ(manager.deniedBrowserNames(), (QStringList{QStringLiteral("Brave"), QStringLiteral("Safari")}));
    // An identifier without a display name is returned unchanged.
    EXPECT_EQ(MacPermissionsManager::browserDisplayName(QStringLiteral("org.mozilla.firefox")),
              QStringLiteral("org.mozilla.firefox"));
    EXPECT_EQ(manager.automationStatusByBrowserMap().size(), 3);
}

TEST(MacPermissionsManagerBrowsers, AutomationStatusFollowsExtensionsConnectingAndGoing)
{
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    ManualSerialQueue utility;
    SimulatedWorkspace workspace;
    SimulatedBrowserService browsers;
    ExtensionAutomationConsent consent(browsers);
    const auto settle = [&] {
        while (utility.runAll() + loop.runPending() > 0) {
        }
    };
    // The fallback of -1 matches no real status, so a browser missing from the map cannot pass for
    // notDetermined.
    const auto status = [](const MacPermissionsManager &manager, const char *id) {
        return manager.automationStatusByBrowser().value(QString::fromLatin1(id),
                                                         MacPermissionsManager::AutomationStatus(-1));
    };
    using Status = MacPermissionsManager::AutomationStatus;
    {
        std::lock_guard lock(automationGrantedLock());
        automationGrantedBrowserIds().clear();
    }
    {
        // The manager lives in an inner block so that it is destroyed while the browser service it
        // follows still exists.
        MacPermissionsManager manager{workspace, consent, loop, utility};
        manager.followBrowsers(browsers);
        const RunningApplication chromium = workspace.addRunning(QStringLiteral("chromium"));
        workspace.addRunning(QStringLiteral("firefox-esr"));

        browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
        settle();
        EXPECT_EQ(status(manager, "chromium"), Status::granted);
        // Firefox is running without a connected extension. It still gets an entry, because the
        // connection of Chromium led to a check of both running browsers.
        EXPECT_EQ(status(manager, "firefox-esr"), Status::notDetermined);
        EXPECT_EQ(automationGrantedBrowserIdsSnapshot(), QSet<QString>{QStringLiteral("chromium")});

        // Chromium quits: it is not running any more, and still loses "granted".
        workspace.forceTerminate(chromium);
        browsers.disconnect(QStringLiteral("chromium"));
        settle();
        EXPECT_EQ(status(manager, "chromium"), Status::notDetermined);
        EXPECT_EQ(automationGrantedBrowserIdsSnapshot(), QSet<QString>());
    }
    // If the manager's subscription survived it, this connection would call into a destroyed
    // object.
    browsers.connect(QStringLiteral("firefox-esr"), QStringLiteral("firefox"));
    settle(); // the manager that is gone hears nothing
}

// A manager made before the launch's refresh reads the screen-recording access in place and leaves
// the running-browser scan and the sound-capture consent to its first refresh; one made at any
// other time reads every consent at once.
TEST_F(MacPermissionsManagerTest, FirstReadLeavesTheScansToTheFirstRefreshOnlyWhenAsked)
{
    using FirstRead = MacPermissionsManager::FirstRead;
    // Pairs a first-read mode with whether the sound-capture and browser results must be there
    // before any refresh.
    struct Case {
        FirstRead firstRead;
        bool scansAtOnce;
    };
    for (const Case &c : {Case{FirstRead::all, true}, Case{FirstRead::screenRecordingOnly, false}}) {
        SCOPED_TRACE(c.scansAtOnce ? "all" : "screen recording only");
        {
            // The first case ends with Chrome granted, so the shared set has to be emptied again
            // between cases.
            std::lock_guard lock(automationGrantedLock());
            automationGrantedBrowserIds().clear();
        }
        // The simulated services are new for each case, otherwise the privacy calls recorded by
        // the first would make the second look as if it had scanned.
        SimulatedWorkspace running;
        running.addRunning(QStringLiteral("com.google.Chrome"));
        SimulatedAutomationConsent browserConsent;
        browserConsent.setCode(QStringLiteral("com.google.Chrome"), AutomationConsent::kGranted);
        SimulatedScreenCaptureAccess screenCapture;
        screenCapture.setGranted(true);
        SimulatedPrivacyDatabase privacy;
        RecordingUserNotifications notifications;
        MemoryPreferences preferences;
        MacPermissionsManager made(running, browserConsent, loop, utility, screenCapture, privacy, notifications,
                                   preferences, NotificationCenter::shared(), nullptr, c.firstRead);
        // Read before settle(), which shows that screen recording is known as soon as the
        // constructor returns, in both modes.
        EXPECT_TRUE(made.screenRecordingGranted());
        settle();
        EXPECT_EQ(!privacy.calls().isEmpty(), c.scansAtOnce);
        EXPECT_EQ(made.automationStatusByBrowser().contains(QStringLiteral("com.google.Chrome")), c.scansAtOnce);

        // After one full refresh the two modes can no longer be told apart: both have asked the
        // privacy database and hold Chrome as granted.
        made.refreshAll();
        settle();
        EXPECT_FALSE(privacy.calls().isEmpty());
        EXPECT_EQ(made.automationStatusByBrowser().value(QStringLiteral("com.google.Chrome")),
                  MacPermissionsManager::AutomationStatus::granted);
    }
}
