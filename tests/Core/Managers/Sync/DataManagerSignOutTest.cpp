/*
 * Checks what signing out does to a store that has synced one account's data. The first test fills
 * preferences, document and tombstones, signs out through the user service, then looks at both
 * memory and preferences. The second clears the store directly while a load is still unanswered,
 * switches the user, and follows the late answer, a write before any load, and a load and write
 * for the new account.
 */
#include "Core/Managers/Support/StoreTestSupport.h"
#include "Core/Services/UserService.h"

using namespace StoreTest;

namespace {

class DataManagerSignOut : public StoreFixture {};

} // namespace

TEST_F(DataManagerSignOut, SignOutForgetsTheAccountsSyncedDataAndKeepsMacSessions)
{
    const QUuid running = QUuid::createUuid();
    // The one entry put here is the one still counted after sign-out; its key is therefore absent
    // from the list of removed keys below.
    prefs().setData("MacDorvingSessions", encoded(QList{macSession(running, now(), 600)}));
    makeStore();
    mac.writeDocument({{"DorvedApps", documentList(QList{app("com.a")})},
                       {"DorvedAppsModifiedAt", 10.0},
                       {"Sessions", documentList(QList{schedule("Work")})},
                       {"ActiveSessions", documentList(QList{active("Phone", QUuid::createUuid(), now(), 600)})}});
    mac.load();
    store().recordStopTombstone(QUuid::createUuid(), now().addSecs(60));
    store().recordDeleteTombstone(QUuid::createUuid());
    mac.backend.startListening(kUserId, [](const DocumentFields &) {});
    int posted = 0;
    // Observed only after the load and the tombstones, so the count covers sign-out alone:
    // clearing several lists must post once.
    NotificationObservation observation(mac.notifications, DataManager::sessionStateDidChange,
                                        [&](const QString &, const QVariantMap &) { ++posted; });

    UserService users(mac.backend, prefs(), clock, mac.notifications);
    ASSERT_FALSE(users.signOut().has_value());

    EXPECT_FALSE(mac.backend.hasUserDocumentListener());
    EXPECT_TRUE(store().dorvedApps().isEmpty());
    EXPECT_TRUE(store().sessions().isEmpty());
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(store().stoppedSessionTombstones().isEmpty());
    EXPECT_TRUE(store().deletedScheduleTombstones().isEmpty());
    for (const char *key : {"DorvedApps", "DorvedAppsModifiedAt", "Sessions", "ActiveSessions",
                            "StoppedSessionTombstones", "StoppedSessionStoppedAt", "DeletedScheduleTombstones"})
        EXPECT_FALSE(prefs().contains(key)) << key;
    EXPECT_EQ(store().loadMacSessions().size(), 1);
    EXPECT_EQ(posted, 1);
}

TEST_F(DataManagerSignOut, NextAccountGetsNothingOfThePrevious)
{
    prefs().setData("Sessions", encoded(QList{schedule("First account's")}));
    makeStore();
    mac.load();

    // A load of the first account is still under way when it signs out.
    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, true);
    store().loadFromBackend();
    mac.db.waitForIdle();
    store().clearSignedOutAccountData();
    mac.auth.setCurrentUser(AuthUser{QStringLiteral("user-2"), std::nullopt, std::nullopt});
    // Ends holding for later reads only; the answer already held still needs its own release,
    // which comes after the user has changed.
    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, false);
    mac.db.releaseHeldResponse(0);
    mac.drain();
    EXPECT_TRUE(store().sessions().isEmpty());

    // Until the new account's document has been read, nothing is written for it.
    store().persistToBackend();
    mac.settle();
    EXPECT_TRUE(console.contains("☁️ [Mac] Not syncing yet: the backend document has not been loaded in this run"));

    store().loadFromBackend();
    mac.settle();
    store().persistToBackend();
    mac.settle();
    // Waiting on the future blocks this thread, so the completion must be able to run without the
    // main loop.
    std::promise<std::optional<DocumentFields>> second;
    mac.db.getDocument(DocumentDatabase::userDocumentPath("user-2"),
                       [&](const std::optional<DocumentSnapshot> &snapshot, const std::optional<DocumentError> &) {
                           second.set_value(snapshot ? snapshot->data() : std::nullopt);
                       });
    const auto fields = second.get_future().get();
    ASSERT_TRUE(fields.has_value());
    // The key must exist with an empty list; a leaked schedule of the first account would make it
    // non-empty.
    EXPECT_TRUE(fields->at("Sessions").list()->empty());
}
