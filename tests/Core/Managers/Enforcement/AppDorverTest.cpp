/*
 * Drives an AppDorver through a simulated workspace, a notification recorder and a hand-turned
 * main loop, then checks which apps still run, what was logged and what was posted. Starting ends
 * matching apps that already run and watches later launches and activations until a stop.
 * Terminations and log lines show up during the call itself, but notifications wait for the loop,
 * so tests turn it with runPending() before they read any. Console texts are compared literally,
 * symbols included, so a changed log message breaks these tests.
 */
#include "Core/Managers/Enforcement/AppDorver.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"

#include <QUuid>
#include <gtest/gtest.h>

class AppDorverTest : public ::testing::Test {
protected:
    QStringList notificationBodies() const
    {
        QStringList bodies;
        for (const auto &request : notifications.delivered())
            bodies << request.body;
        return bodies;
    }

    // Members are built from top to bottom and destroyed in reverse. The loop takes the clock's
    // address and the dorver is built from the workspace, the notifications and the loop, so it
    // has to stay last: it then goes away before the objects it works with.
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    SimulatedWorkspace workspace;
    RecordingUserNotifications notifications;
    ConsoleRecorder console;
    AppDorver dorver{workspace, notifications, loop};
};

TEST_F(AppDorverTest, RunningDorvedAppIsTerminatedAtOnceAndNamedInOneNotification)
{
    workspace.addRunning(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    workspace.addRunning(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    // Mail is running and listed, Notes is running but not listed, and the third app is listed but
    // not running. The log still counts 2 apps, because it reports the accepted set and not the
    // apps found running.
    dorver.start({QStringLiteral("com.apple.mail"), QStringLiteral("com.tinyspeck.slackmacgap")});
    EXPECT_TRUE(dorver.isActive());
    EXPECT_FALSE(workspace.isRunning(QStringLiteral("com.apple.mail")));
    EXPECT_TRUE(workspace.isRunning(QStringLiteral("com.apple.Notes")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("🔒 [AppDorver] Monitoring 2 apps: [\"com.apple.mail\", \"com.tinyspeck.slackmacgap\"]")));
    EXPECT_TRUE(console.contains(QStringLiteral("🚫 [AppDorver] Terminating running dorved app: com.apple.mail")));

    EXPECT_TRUE(notifications.delivered().empty()); // posted on the next turn of the main loop
    loop.runPending();
    ASSERT_EQ(notifications.delivered().size(), 1u);
    const UserNotificationRequest request = notifications.delivered().front();
    EXPECT_EQ(request.title, QStringLiteral("App Dorved"));
    EXPECT_EQ(request.body, QStringLiteral("Mail is dorved during this session"));
    EXPECT_FALSE(request.playsSound);
    // QUuid::fromString() gives a null id for text it can't parse, so this requires a well-formed,
    // non-null UUID without fixing its value.
    EXPECT_FALSE(QUuid::fromString(request.identifier).isNull());
}

TEST_F(AppDorverTest, EveryLaunchAndActivationOfADorvedAppTerminatesItAgain)
{
    dorver.start({QStringLiteral("com.apple.mail")});
    workspace.launch(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    // The launched instance has already been terminated, so a second one is added. addRunning()
    // puts it in the workspace without counting as a launch.
    const RunningApplication again = workspace.addRunning(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    // An app that ignores the request stays alive, which is what lets the same process be
    // activated twice.
    workspace.setQuitBehaviour(again.processIdentifier, SimulatedWorkspace::QuitBehaviour::IgnoresRequest);
    workspace.activate(again.processIdentifier);
    workspace.activate(again.processIdentifier);
    workspace.launch(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    // Identifiers are matched with regard to case: com.apple.MAIL isn't com.apple.mail and is
    // still running at the end.
    workspace.launch(QStringLiteral("com.apple.MAIL"), QStringLiteral("Mail in capitals"));
    loop.runPending();
    // One launch plus two activations make three notifications. The added instance, Notes and the
    // capitalised identifier contribute none.
    EXPECT_EQ(notificationBodies(), QStringList(3, QStringLiteral("Mail is dorved during this session")));
    EXPECT_TRUE(console.contains(QStringLiteral("📱 [AppDorver] App launched: com.apple.Notes")));
    EXPECT_TRUE(console.contains(QStringLiteral("🚫 [AppDorver] Dorved app launched: com.apple.mail")));
    EXPECT_EQ(console.lines().count(QStringLiteral("🚫 [AppDorver] Dorved app activated: com.apple.mail")), 2);
    EXPECT_TRUE(workspace.isRunning(QStringLiteral("com.apple.MAIL")));
}

TEST_F(AppDorverTest, RefusedQuitRequestIsFollowedByAForcedOne)
{
    // No display name is given here, so the notification body below falls back to the word "App".
    const RunningApplication app = workspace.addRunning(QStringLiteral("com.valvesoftware.steam"));
    workspace.setQuitBehaviour(app.processIdentifier, SimulatedWorkspace::QuitBehaviour::RefusesRequest);
    dorver.start({QStringLiteral("com.valvesoftware.steam")});
    // Comparing the whole list proves that exactly one forced request was made, and for this
    // process.
    EXPECT_EQ(workspace.forceTerminateRequests(), QList<qint64>{app.processIdentifier});
    EXPECT_FALSE(workspace.isRunning(QStringLiteral("com.valvesoftware.steam")));
    loop.runPending();
    EXPECT_EQ(notificationBodies(), QStringList{QStringLiteral("App is dorved during this session")});
}

TEST_F(AppDorverTest, PhoneTokensAndMalformedIdentifiersAreSkipped)
{
    // Each pair holds an identifier and whether it is accepted. Identifiers made only of digits,
    // dots and hyphens fail, also with non-Latin digits, while com.1password.7 passes because it
    // contains letters too. The dorved. prefix marks a phone token and fails although its shape
    // would otherwise do.
    const std::pair<const char *, bool> cases[] = {
        {"com.apple.mail", true}, {"dorved.abc123", false},  {"123.456", false}, {"1-2.3", false},
        {"com.1password.7", true}, {"١٢.٣", false},          {"a.b", true},
        // Desktop-entry ids without a dot name apps too; anything else without one does not.
        {"chromium", true},       {"steam_app-42", true},    {"no dots", false}, {"a/b", false},
        {"", false},              {"1234", false},           {"caf\u00e9", false}, {"tab\tname", false}};
    for (const auto &[identifier, valid] : cases)
        EXPECT_EQ(AppDorver::isValidMacBundleId(QString::fromUtf8(identifier)), valid) << identifier;
    // No session was started in this test, so these lines come from the validity check itself,
    // with a different message for each kind of rejection.
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [AppDorver] Skipping iOS token: dorved.abc123")));
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [AppDorver] Skipping invalid bundle ID: no dots")));
}

TEST_F(AppDorverTest, OnlyPhoneTokensKeepsTheActiveBlockerAsItWas)
{
    dorver.start({QStringLiteral("com.apple.mail")});
    // Both entries are phone tokens, so nothing valid remains. Such a start is refused as a whole
    // and doesn't count as a request for an empty set.
    dorver.start({QStringLiteral("dorved.token1"), QStringLiteral("dorved.token2")});
    EXPECT_TRUE(console.contains(
        QStringLiteral("⚠️ [AppDorver] No valid Mac bundle IDs to dorv. Add apps using the Mac app picker.")));
    EXPECT_TRUE(dorver.isActive());
    EXPECT_EQ(dorver.dorvedBundleIds(), QSet<QString>{QStringLiteral("com.apple.mail")});
    // The launch shows that the observers still work, which the stored set alone would not prove.
    workspace.launch(QStringLiteral("com.apple.mail"));
    EXPECT_FALSE(workspace.isRunning(QStringLiteral("com.apple.mail")));
}

TEST_F(AppDorverTest, StartingWhileActiveReplacesTheSetWithoutASecondPairOfObservers)
{
    dorver.start({QStringLiteral("com.apple.mail")});
    // Music is not in the first set, so it runs untouched until the second start looks through the
    // running apps again.
    workspace.addRunning(QStringLiteral("com.apple.Music"), QStringLiteral("Music"));
    dorver.start({QStringLiteral("com.apple.Music")});
    EXPECT_TRUE(console.contains(QStringLiteral("🔒 [AppDorver] Updated dorved set: 1 apps")));
    EXPECT_FALSE(workspace.isRunning(QStringLiteral("com.apple.Music")));
    workspace.launch(QStringLiteral("com.apple.mail"));
    EXPECT_TRUE(workspace.isRunning(QStringLiteral("com.apple.mail")));
    workspace.launch(QStringLiteral("com.apple.Music"));
    // A second registered launch observer would log this line twice, so the count of 1 shows that
    // the first pair was reused.
    EXPECT_EQ(console.lines().count(QStringLiteral("📱 [AppDorver] App launched: com.apple.Music")), 1);
}

TEST_F(AppDorverTest, ANewSetWhileAnAppIsStillQuittingAsksItOnce)
{
    const RunningApplication mail = workspace.addRunning(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    // Mail stays alive after the first request, so the second start finds it running and listed
    // again.
    workspace.setQuitBehaviour(mail.processIdentifier, SimulatedWorkspace::QuitBehaviour::IgnoresRequest);
    dorver.start({QStringLiteral("com.apple.mail")});
    dorver.start({QStringLiteral("com.apple.mail"), QStringLiteral("com.apple.Music")});
    const QString line = QStringLiteral("🚫 [AppDorver] Terminating running dorved app: com.apple.mail");
    EXPECT_EQ(console.lines().count(line), 1);
    EXPECT_EQ(workspace.terminateRequests().size(), 1);
    // A new session after a stop asks again.
    dorver.stop();
    dorver.start({QStringLiteral("com.apple.mail")});
    // One line comes from before the stop and one from after it, so stopping also forgets which
    // apps were already asked to quit.
    EXPECT_EQ(console.lines().count(line), 2);
}

TEST_F(AppDorverTest, StoppingEndsTheWatchAndTwiceLogsOnce)
{
    dorver.start({QStringLiteral("com.apple.mail")});
    dorver.stop();
    // The second stop finds nothing active and must not log again.
    dorver.stop();
    EXPECT_FALSE(dorver.isActive());
    EXPECT_TRUE(dorver.dorvedBundleIds().isEmpty());
    EXPECT_EQ(console.lines().count(QStringLiteral("🔓 [AppDorver] Stopped monitoring apps")), 1);
    workspace.launch(QStringLiteral("com.apple.mail"));
    EXPECT_TRUE(workspace.isRunning(QStringLiteral("com.apple.mail")));
}

TEST_F(AppDorverTest, NotificationThatCannotBeShownIsLogged)
{
    notifications.setFailure(QStringLiteral("Notifications are not allowed for this application"));
    workspace.addRunning(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    dorver.start({QStringLiteral("com.apple.mail")});
    loop.runPending();
    EXPECT_TRUE(console.contains(QStringLiteral(
        "⚠️ [AppDorver] Failed to show notification: Notifications are not allowed for this application")));
    // Termination doesn't depend on the notification: the app is gone although its message could
    // not be shown.
    EXPECT_FALSE(workspace.isRunning(QStringLiteral("com.apple.mail")));
}

// Uses its own objects instead of the fixture, because the dorver has to be destroyed while the
// workspace and the loop live on.
TEST(AppDorverLifetime, DestroyedBlockerLeavesNoObserverBehind)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    SimulatedWorkspace workspace;
    RecordingUserNotifications notifications;
    {
        AppDorver dorver(workspace, notifications, loop);
        workspace.addRunning(QStringLiteral("com.apple.mail"));
        // This start terminates the running app and leaves its notification waiting for the next
        // turn of the loop.
        dorver.start({QStringLiteral("com.apple.mail")});
    }
    workspace.launch(QStringLiteral("com.apple.mail"));
    // The waiting notification comes due only now, after its dorver is gone. It must be dropped
    // and not touch the destroyed object, hence the empty list below.
    loop.runPending();
    EXPECT_TRUE(workspace.isRunning(QStringLiteral("com.apple.mail")));
    EXPECT_TRUE(notifications.delivered().empty());
}
