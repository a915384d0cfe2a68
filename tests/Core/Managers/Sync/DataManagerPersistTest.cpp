/*
 * Checks when the store writes its lists to the backend document, what it puts there, and what
 * happens when a write fails. A write needs a signed-in user and a document read earlier in the
 * same run, so most tests call mac.load() before mac.persist(). Writes merge inside a transaction:
 * modification stamps decide between two versions of the app list, and tombstones take out deleted
 * schedules. The later tests inject transaction failures and move the loop's time forward to
 * follow the retries, including changes that are left over after a restart.
 */
#include "Core/Managers/Support/StoreTestSupport.h"

using namespace StoreTest;

namespace {

class DataManagerPersist : public StoreFixture {};

} // namespace

TEST_F(DataManagerPersist, WithoutUserNothingIsWritten)
{
    makeStore();
    mac.auth.setCurrentUser(std::nullopt);
    bool answered = false;
    // The callback runs even though nothing is sent, so a caller waiting for it isn't left
    // hanging. The failed transaction further down is held to the same rule.
    store().persistToBackend([&] { answered = true; });
    mac.settle();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(console.contains("☁️ [Mac] Cannot persist: no signed-in user"));
    EXPECT_FALSE(mac.document().has_value());
}

TEST_F(DataManagerPersist, NothingIsWrittenBeforeTheDocumentWasLoadedInThisRun)
{
    // A fresh device with empty lists must not overwrite the cloud's.
    makeStore();
    // Differs from the empty local lists in both apps and active sessions, so an early write would
    // show in the comparison of the whole document.
    const DocumentFields cloud{
        {"DorvedApps", documentList(QList{app("com.cloud.app")})},
        {"DorvedAppsModifiedAt", 50.0},
        {"ActiveSessions", documentList(QList{active("Phone", QUuid::createUuid(), now(), 600)})}};
    mac.writeDocument(cloud);
    mac.persist();
    EXPECT_TRUE(console.contains("☁️ [Mac] Not syncing yet: the backend document has not been loaded in this run"));
    EXPECT_EQ(mac.documentFields(), cloud);

    mac.load();
    // Writing is allowed now, and the cloud's data must come through it: the local app list was
    // never edited, so its stamp of 0 doesn't beat 50.
    mac.persist();
    EXPECT_EQ(decodedList<DorvedApp>(mac.documentFields().at("DorvedApps")).size(), 1);
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))), QStringList{"Phone"});
}

TEST_F(DataManagerPersist, EditSkippedBeforeTheFirstLoadIsSentOnceTheDocumentIsLoaded)
{
    // Another device wrote its list earlier; this Mac's edit, made before its first load, is newer.
    mac.writeDocument({{"DorvedApps", documentList(QList{app("com.cloud.app")})},
                       {"DorvedAppsModifiedAt", seconds1970(now()) - 100}});
    makeStore();
    store().addOrRemoveApp(app("com.example.early"), false);
    mac.settle();
    ASSERT_TRUE(console.contains("☁️ [Mac] Not syncing yet: the backend document has not been loaded in this run"));

    // No explicit persist follows. The load itself has to keep the newer local list, whose edit is
    // 100 seconds younger than the cloud's stamp, and send the edit that was held back.
    mac.load();
    EXPECT_EQ(names(store().dorvedApps()), QStringList{"com.example.early"});
    EXPECT_EQ(names(decodedList<DorvedApp>(mac.documentFields().at("DorvedApps"))), QStringList{"com.example.early"});
}

TEST_F(DataManagerPersist, MissingDocumentIsCreatedByTheTransaction)
{
    const auto work = schedule("Work");
    prefs().setData("Sessions", encoded(QList{work}));
    prefs().setData("DorvedWebsites", encoded(QList{website("news.com")}));
    makeStore();
    mac.load();
    // Loading a missing document doesn't create it, but it counts as the load that a write needs.
    ASSERT_FALSE(mac.document().has_value());
    const QUuid deleted = QUuid::createUuid();
    store().recordDeleteTombstone(deleted);

    mac.persist();
    const DocumentFields doc = mac.documentFields();
    EXPECT_EQ(names(decodedList<ScheduledSession>(doc.at("Sessions"))), QStringList{"Work"});
    EXPECT_EQ(doc.at("deletedScheduleIds").map()->at(idText(deleted)).toDouble(),
              seconds1970(now().addSecs(2'592'000)));
    EXPECT_EQ(decodedList<DorvedWebsite>(doc.at("DorvedWebsites")).first().url, "news.com");
    // Never edited here: the stamps are 0.
    EXPECT_EQ(doc.at("DorvedAppsModifiedAt").toDouble(), 0.0);
    EXPECT_EQ(doc.at("DorvedWebsitesModifiedAt").toDouble(), 0.0);
    // An empty list is written as an empty list; the field isn't left out.
    EXPECT_TRUE(doc.at("ActiveSessions").list()->empty());
    // A lower limit, because a transaction may be attempted more than once.
    EXPECT_GE(mac.db.transactionAttemptCount(), 1);
    EXPECT_TRUE(console.contains("☁️ [Mac] Merged Sessions transactionally (final count=1, local=1)"));
}

TEST_F(DataManagerPersist, WritesStampsAndOnlyLiveTombstones)
{
    prefs().setDouble("DorvedAppsModifiedAt", 1234.5);
    makeStore();
    mac.writeDocument({{"name", "Someone"}, {"onboarded", true}});
    mac.load();

    const QUuid live = QUuid::createUuid();
    const QUuid expiring = QUuid::createUuid();
    // Timeline in seconds from the start: this one is recorded at 0 and expires at 5, the live one
    // is recorded at 1 and expires at 601, and the write happens at 11. Just the second may reach
    // the document, with 1 as its stop time.
    store().recordStopTombstone(expiring, now().addSecs(5));
    advance(1);
    store().recordStopTombstone(live, now().addSecs(600));
    advance(10);
    mac.persist();

    const DocumentFields doc = mac.documentFields();
    EXPECT_EQ(doc.at("DorvedAppsModifiedAt").toDouble(), 1234.5);
    const DocumentMap &ids = *doc.at("stoppedSessionIds").map();
    const DocumentMap &times = *doc.at("stoppedSessionTimes").map();
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.at(idText(live)).toDouble(), seconds1970(startOfTest().addSecs(601)));
    EXPECT_EQ(times.size(), 1u);
    EXPECT_EQ(times.at(idText(live)).toDouble(), seconds1970(startOfTest().addSecs(1)));
    // Fields that the store does not own are left alone.
    EXPECT_EQ(doc.at("name"), DocumentValue("Someone"));
    EXPECT_EQ(doc.at("onboarded"), DocumentValue(true));
}

TEST_F(DataManagerPersist, ScheduleDeletedHereLeavesTheDocument)
{
    const auto deleted = schedule("Deleted");
    const auto phoneOnly = schedule("Phone only");
    makeStore();
    // The cloud still lists the schedule although it already holds a tombstone for it that ends in
    // 60 seconds. The local delete lasts 30 days, and the later of the two expiries must be the
    // one written.
    mac.writeDocument({{"Sessions", documentList(QList{phoneOnly, deleted})},
                       {"deletedScheduleIds", DocumentMap{{idText(deleted.id), seconds1970(now().addSecs(60))}}}});
    mac.load();
    store().recordDeleteTombstone(deleted.id);
    mac.persist();
    const DocumentFields doc = mac.documentFields();
    EXPECT_EQ(names(decodedList<ScheduledSession>(doc.at("Sessions"))), QStringList{"Phone only"});
    EXPECT_EQ(doc.at("deletedScheduleIds").map()->at(idText(deleted.id)).toDouble(),
              seconds1970(now().addSecs(2'592'000)));
}

TEST_F(DataManagerPersist, UndecodableLocalListIsLeftOutOfTheWrite)
{
    prefs().setData("DorvedWebsites", QByteArray("not json"));
    // This parses as JSON, but its elements are numbers and not schedules, so it is undecodable in
    // a different way from the text above.
    prefs().setData("Sessions", QByteArray("[1, 2]"));
    makeStore();
    const DocumentFields cloud{{"DorvedWebsites", DocumentList{DocumentMap{{"url", "cloud.com"}}}},
                               {"DorvedWebsitesModifiedAt", 77.0},
                               {"Sessions", DocumentList{DocumentMap{{"name", "unreadable"}}}}};
    mac.writeDocument(cloud);
    mac.load();
    mac.persist();
    const DocumentFields doc = mac.documentFields();
    // The unreadable local list must not go out as an empty one. The cloud keeps its list and also
    // its stamp of 77, since a new stamp without the matching list would misstate which version is
    // newer.
    EXPECT_EQ(doc.at("DorvedWebsites"), cloud.at("DorvedWebsites"));
    EXPECT_EQ(doc.at("DorvedWebsitesModifiedAt").toDouble(), 77.0);
    EXPECT_EQ(prefs().data("DorvedWebsites"), QByteArray("not json"));
}

TEST_F(DataManagerPersist, FailedTransactionIsLoggedAndLocalDataStays)
{
    prefs().setData("Sessions", encoded(QList{schedule("Work")}));
    makeStore();
    mac.load();
    // Injected after the load, so that the load succeeds and the write alone fails.
    mac.db.injectFailure(SqliteDocumentDatabase::Operation::Transaction,
                         DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")});
    bool answered = false;
    store().persistToBackend([&] { answered = true; });
    mac.settle();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(console.containsSubstring("⚠️ [Mac] Failed to sync to backend: "));
    EXPECT_EQ(names(store().sessions()), QStringList{"Work"});
    EXPECT_FALSE(mac.document().has_value());
}

// A write made while the document cannot be reached is not dropped: it goes out again after a
// wait (doubling while it keeps failing), and the other devices get the change.
TEST_F(DataManagerPersist, WriteThatCouldNotReachTheDocumentIsSentAgainLater)
{
    makeStore();
    mac.load();
    // Two failures cover the first send and the first retry.
    mac.db.injectFailure(SqliteDocumentDatabase::Operation::Transaction,
                         DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")}, 2);
    store().saveSession(schedule("Offline edit"), false);
    mac.settle();
    EXPECT_FALSE(mac.document().has_value());
    ASSERT_TRUE(store().hasWriteRetryPending());

    // The first retry fails as well; the second, twice as late, goes through.
    loop.advance(DataManager::kFirstWriteRetryDelay);
    mac.settle();
    EXPECT_FALSE(mac.document().has_value());
    ASSERT_TRUE(store().hasWriteRetryPending());
    // With a first delay of D, the send at 0 and the retry at D have failed, and the next wait is
    // 2D. This step reaches 2D, where nothing may have been sent yet; the one after it reaches 3D,
    // when the second retry is due.
    loop.advance(DataManager::kFirstWriteRetryDelay);
    mac.settle();
    EXPECT_FALSE(mac.document().has_value());
    loop.advance(DataManager::kFirstWriteRetryDelay);
    mac.settle();
    ASSERT_TRUE(mac.document().has_value());
    EXPECT_EQ(names(decodedList<ScheduledSession>(mac.documentFields().at("Sessions"))), QStringList{"Offline edit"});
    EXPECT_FALSE(store().hasWriteRetryPending());
    EXPECT_TRUE(console.containsSubstring("☁️ [Mac] Sending the failed sync again"));
}

// A merge whose commit was not confirmed is sent again too: running it once more is harmless
// whether or not the first one took effect.
TEST_F(DataManagerPersist, MergeWhoseCommitWasNotConfirmedIsSentAgainLater)
{
    makeStore();
    mac.load();
    // OutcomeUnknown must schedule a retry just as Unavailable does. One failure is enough here,
    // so the retry after the first delay succeeds.
    mac.db.injectFailure(SqliteDocumentDatabase::Operation::Transaction,
                         DocumentError{DocumentError::Code::OutcomeUnknown, QStringLiteral("not confirmed")}, 1);
    store().saveSession(schedule("Unconfirmed edit"), false);
    mac.settle();
    ASSERT_TRUE(store().hasWriteRetryPending());

    loop.advance(DataManager::kFirstWriteRetryDelay);
    mac.settle();
    ASSERT_TRUE(mac.document().has_value());
    EXPECT_EQ(names(decodedList<ScheduledSession>(mac.documentFields().at("Sessions"))),
              QStringList{"Unconfirmed edit"});
    EXPECT_FALSE(store().hasWriteRetryPending());
}

// The retry of a failed write ends with the program; its changes stay stored here, and the
// next run sends them once it has read the document, though it has nothing new to write.
TEST_F(DataManagerPersist, WriteThatFailedBeforeARestartIsSentAfterTheNextLoad)
{
    const auto gone = schedule("Gone");
    mac.writeDocument({{"Sessions", documentList(QList{gone, schedule("Kept")})}});
    makeStore();
    mac.load();
    mac.db.injectFailure(SqliteDocumentDatabase::Operation::Transaction,
                         DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")});
    // A delete shows a lost write clearly: until it is sent, the document still lists the
    // schedule.
    store().saveSession(gone, true);
    mac.settle();
    ASSERT_TRUE(store().hasWriteRetryPending());

    // Stands for a restart. The new store reads the same preferences, but the retry timer of the
    // old one is gone, so the unsent change has to be recognised from what was stored.
    makeStore();
    mac.load();
    EXPECT_TRUE(console.contains("☁️ [Mac] Syncing the changes whose sync failed before the last quit"));
    EXPECT_EQ(names(decodedList<ScheduledSession>(mac.documentFields().at("Sessions"))), QStringList{"Kept"});

    // Sent once: the run after that has nothing left over.
    console.clear();
    // A third run without any edit: the successful send must also have cleared the stored mark, or
    // each start would sync again.
    makeStore();
    mac.load();
    EXPECT_FALSE(console.containsSubstring("failed before the last quit"));
}
