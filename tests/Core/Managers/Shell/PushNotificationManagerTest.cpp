/*
 * Tests how PushNotificationManager connects notification permission, the platform token, the
 * messaging token and the signed-in user. setUpAtLaunch() installs the manager as delegate of
 * three services and listens for sign-in; a token and a user together lead to a device document in
 * the database. Background pushes take another path: a reload, then a schedule check once the
 * reload has reported back. The tests observe all this through console lines, the document itself
 * and a list of recorded steps, running the main loop by hand where work was posted to it.
 */
#include "Core/Managers/Shell/PushNotificationManager.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The id has to match the user part of devicePath(), otherwise the tests would look for the
// document in the wrong place.
const AuthUser ada{QStringLiteral("uid-ada"), QStringLiteral("ada@example.com"), std::nullopt};

class PushNotificationManagerTest : public ::testing::Test {
protected:
    // Each call builds a new manager over the same preferences and services, so calling it twice
    // acts like two launches. The handlers record their names in steps, which makes the order of
    // the two checkable.
    std::unique_ptr<PushNotificationManager> make()
    {
        PushNotificationManager::PushHandlers handlers{
            [this](std::function<void()> completion) {
                steps << QStringLiteral("reload");
                // The reload reports on the main loop once it is done, whatever its outcome.
                loop.post(std::move(completion));
            },
            [this] { steps << QStringLiteral("checkSchedules"); }};
        return std::make_unique<PushNotificationManager>(notifications, remote, messaging, auth, db, preferences, loop,
                                                         handlers);
    }
    QString devicePath(const QString &deviceId) const
    {
        return QStringLiteral("users/uid-ada/devices/") + deviceId;
    }
    // Writing the document takes more than one turn of the loop, so this keeps it running until
    // the line shows up. It compares a prefix because the synced line goes on with part of the
    // device id.
    bool waitForLine(const QString &prefix)
    {
        return loop.waitUntil([&] {
            for (const QString &line : console.lines()) {
                if (line.startsWith(prefix))
                    return true;
            }
            return false;
        });
    }

    // Declared ahead of the database so that the folder is there when the file is opened and is
    // removed after the database has closed it.
    TestFolder folder;
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    RecordingUserNotifications notifications;
    SimulatedRemoteNotifications remote;
    SimulatedMessagingClient messaging;
    SimulatedAuthClient auth;
    SqliteDocumentDatabase db{folder.file(QStringLiteral("clouddb.sqlite"))};
    MemoryPreferences preferences;
    ConsoleRecorder console;
    QStringList steps;
};

TEST_F(PushNotificationManagerTest, DeviceIdIsMadeOnceAsAnUpperCaseUuidAndKept)
{
    EXPECT_FALSE(preferences.contains(QStringLiteral("PushNotificationManager.deviceId")));
    // The temporary manager is gone at the end of this line, so a later match can come only from
    // the stored preference.
    const QString first = make()->deviceId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    EXPECT_EQ(preferences.string(QStringLiteral("PushNotificationManager.deviceId")), first);
    // A later launch reuses it.
    EXPECT_EQ(make()->deviceId(), first);
}

// A refusal is an answer, not an error. The manager logs granted=false and still registers for
// remote notifications, whereas an error stops it before registration.
TEST_F(PushNotificationManagerTest, LaunchAsksForAlertSoundAndBadgeAndRegistersEvenWhenRefused)
{
    notifications.setAuthorizationAnswer(false);
    auto manager = make();
    manager->setUpAtLaunch();
    loop.runPending();
    // The options are bits, badge 1, sound 2 and alert 4, and 1 + 2 + 4 = 7.
    EXPECT_EQ(notifications.authorizationRequests(), std::vector<int>{7});
    EXPECT_TRUE(console.contains(QStringLiteral("ℹ️ [Push] Notification authorization granted=false")));
    EXPECT_EQ(remote.registrationCount(), 1);
    EXPECT_EQ(notifications.delegate(), manager.get());
    EXPECT_EQ(remote.delegate(), manager.get());
    EXPECT_EQ(messaging.delegate(), manager.get());
    EXPECT_TRUE(manager->authStateHandle().has_value());
}

TEST_F(PushNotificationManagerTest, AnAuthorizationErrorRegistersNothing)
{
    // The error text is what sets this apart from a plain refusal; the granted flag is false in
    // both.
    notifications.setAuthorizationAnswer(false, QStringLiteral("The service is unavailable"));
    auto manager = make();
    manager->setUpAtLaunch();
    loop.runPending();
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [Push] requestAuthorization error: The service is unavailable")));
    EXPECT_EQ(remote.registrationCount(), 0);
}

TEST_F(PushNotificationManagerTest, ThePlatformTokenGoesToTheMessagingClientAndOnlyItsLengthIsLogged)
{
    auto manager = make();
    manager->setUpAtLaunch();
    const QByteArray token = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // Goes through the delegate that setUpAtLaunch() installed, as the platform would call it.
    remote.delegate()->didRegisterForRemoteNotifications(token);
    EXPECT_EQ(messaging.platformTokens(), std::vector<QByteArray>{token});
    EXPECT_TRUE(console.contains(QStringLiteral("ℹ️ [Push] APNs token received (32 bytes)")));
    remote.delegate()->didFailToRegisterForRemoteNotifications(QStringLiteral("no network"));
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [Push] APNs registration failed: no network")));
    // 64 hex digits make the 32 bytes named in the log, and the digits themselves must not appear
    // in any line.
    EXPECT_FALSE(console.containsSubstring(QString::fromLatin1(token.toHex())));
}

TEST_F(PushNotificationManagerTest, SigningInWritesTheDeviceDocument)
{
    auto manager = make();
    manager->setUpAtLaunch();
    loop.runPending();
    EXPECT_EQ(messaging.tokenRequestCount(), 0); // nobody signed in yet
    // Has to come before the sign-in, because signing in is what makes the manager fetch the
    // token.
    messaging.setTokenAnswer(QStringLiteral("messaging-token-1"));
    auth.setCurrentUser(ada);
    ASSERT_TRUE(waitForLine(QStringLiteral("✅ [Push] Device token synced")));

    const QString deviceId = manager->deviceId();
    // The log shows the first 8 characters of the device id, and the whole id is needed just for
    // the document path.
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [Push] Device token synced (device=") + deviceId.left(8)
                                 + QStringLiteral("…)")));
    const auto fields = DocumentSync::data(db, devicePath(deviceId));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at(QStringLiteral("fcmToken")), DocumentValue(QStringLiteral("messaging-token-1")));
    EXPECT_EQ(fields->at(QStringLiteral("platform")), DocumentValue(QStringLiteral("macos")));
    // The time of the write varies, so only the type of the value can be compared.
    EXPECT_EQ(fields->at(QStringLiteral("updatedAt")).kind(), DocumentValue::Kind::Timestamp);
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("messaging-token-1")));
}

TEST_F(PushNotificationManagerTest, TheWriteMergesAndKeepsOtherFields)
{
    // This test skips setUpAtLaunch() and hands the token over directly, so the user has to be
    // signed in already for the write to happen.
    auth.setCurrentUser(ada);
    auto manager = make();
    // The result is an error if there is one, so false means that the document was stored.
    ASSERT_FALSE(DocumentSync::set(db, devicePath(manager->deviceId()), {{QStringLiteral("label"), "Desk"}}));
    manager->didReceiveRegistrationToken(QStringLiteral("t2"));
    ASSERT_TRUE(waitForLine(QStringLiteral("✅ [Push] Device token synced")));
    const auto fields = DocumentSync::data(db, devicePath(manager->deviceId()));
    ASSERT_TRUE(fields);
    // A write that replaced the document instead of merging would have dropped the label.
    EXPECT_EQ(fields->at(QStringLiteral("label")), DocumentValue("Desk"));
    EXPECT_EQ(fields->at(QStringLiteral("fcmToken")), DocumentValue("t2"));
    EXPECT_TRUE(console.contains(QStringLiteral("ℹ️ [Push] FCM token refreshed")));
}

// Two refreshes produce one log line, because the one without a token is ignored. The real token
// finds no user, so the manager logs that it will sync later and leaves the database alone.
TEST_F(PushNotificationManagerTest, ARefreshWhileSignedOutLogsAndWritesNothing)
{
    auto manager = make();
    manager->setUpAtLaunch();
    messaging.refreshToken(QStringLiteral("t3"));
    messaging.refreshToken(std::nullopt);
    EXPECT_EQ(console.lines().filter(QStringLiteral("[Push] FCM token refreshed")).size(), 1);
    EXPECT_TRUE(console.contains(QStringLiteral("ℹ️ [Push] No signed-in user yet — will sync on auth change")));
    EXPECT_FALSE(DocumentSync::data(db, devicePath(manager->deviceId())));
}

TEST_F(PushNotificationManagerTest, AFailedTokenFetchIsLoggedAndWritesNothing)
{
    // With a user present from the start, the launch itself triggers the token fetch, so no later
    // sign-in is needed to reach the failure.
    auth.setCurrentUser(ada);
    messaging.setTokenAnswer(std::nullopt, QStringLiteral("fetch failed"));
    auto manager = make();
    manager->setUpAtLaunch();
    loop.runPending();
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [Push] Fetch FCM token failed: fetch failed")));
    EXPECT_FALSE(DocumentSync::data(db, devicePath(manager->deviceId())));
}

// The push here has no kind, which is logged as unknown and handled like any other. The line is
// written at once, while the reload and the schedule check wait for the main loop.
TEST_F(PushNotificationManagerTest, APushWithoutKindLogsUnknownThenReloadsThenChecksSchedules)
{
    auto manager = make();
    manager->setUpAtLaunch();
    remote.delegate()->didReceiveRemoteNotification({{QStringLiteral("aps"), QVariantMap{}}});
    EXPECT_TRUE(console.contains(QStringLiteral("ℹ️ [Push] Background push received: unknown")));
    EXPECT_TRUE(steps.isEmpty()); // on the main loop
    loop.runPending();
    EXPECT_EQ(steps, (QStringList{QStringLiteral("reload"), QStringLiteral("checkSchedules")}));

    steps.clear();
    // Calls the handler directly with a named kind: the log line changes, the two steps and their
    // order do not.
    manager->handleBackgroundPush({{QStringLiteral("kind"), QStringLiteral("sessionsChanged")}});
    loop.runPending();
    EXPECT_TRUE(console.contains(QStringLiteral("ℹ️ [Push] Background push received: sessionsChanged")));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("reload"), QStringLiteral("checkSchedules")}));
}

// The same manager is asked in both situations: the notification added while frontmost is
// withheld, and the one added afterwards is delivered.
TEST_F(PushNotificationManagerTest, NothingIsShownWhileTheProgramIsFrontmost)
{
    auto manager = make();
    manager->setUpAtLaunch();
    notifications.setFrontmost(true);
    notifications.add({QStringLiteral("a"), QStringLiteral("App Dorved"), QString(), true}, {});
    notifications.setFrontmost(false);
    notifications.add({QStringLiteral("b"), QStringLiteral("Break time"), QString(), false}, {});
    // Checks the size first, since the next line reads element 0.
    ASSERT_EQ(notifications.withheld().size(), 1u);
    EXPECT_EQ(notifications.withheld()[0].identifier, QStringLiteral("a"));
    ASSERT_EQ(notifications.delivered().size(), 1u);
    EXPECT_EQ(notifications.delivered()[0].identifier, QStringLiteral("b"));
}

} // namespace
