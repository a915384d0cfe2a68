/*
 * Checks how a store merges snapshots of the user's cloud document into its local lists, its
 * preferences and the dorving engine, and what it writes back. Some tests go through the real
 * listener, where a document write reaches the store over the main loop; the others call the
 * update handler directly with hand-made fields. The usual order is to seed preferences, build and
 * load the store, set tombstones or engine state, deliver, then compare the store, preferences,
 * engine records, console lines and document. Time comes from a controlled clock, so ends and
 * tombstones can be placed to the second.
 */
#include "Core/Managers/Support/StoreTestSupport.h"
#include "Core/Managers/Sync/CustomizationManager.h"

using namespace StoreTest;

namespace {

// Builds the shape the tombstone fields have in the document: id text as the key, seconds since
// 1970 as the value. Tests use it for stopped sessions, stop times and deleted schedules alike.
DocumentValue secondsMap(std::initializer_list<std::pair<QUuid, QDateTime>> entries)
{
    DocumentMap map;
    for (const auto &[id, date] : entries)
        map.emplace(idText(id), DocumentValue(seconds1970(date)));
    return DocumentValue(map);
}

// A schedule with something to dorve on the phone but nothing on the Mac: the app list is unset,
// the website list is empty, and a token stands for the phone's apps. A session of such a schedule
// is listed without starting the engine. The default id is made anew at each call.
ScheduledSession phoneOnlySchedule(const QString &name, QUuid id = QUuid::createUuid())
{
    ScheduledSession s = schedule(name, id);
    s.macDorvedApps.reset();
    s.macDorvedWebsites = QStringList{};
    s.appTokensBase64 = QStringLiteral("dG9rZW4=");
    return s;
}

// Fixture for the snapshot tests. State changes are counted only after makeLoadedStore() has run,
// so a test that calls makeStore() by itself cannot rely on stateChanges.
class DataManagerRealtime : public StoreFixture {
protected:
    // A store whose first cloud load found no document, so its writes reach the cloud.
    DataManager &makeLoadedStore()
    {
        makeStore();
        mac.load();
        // Observing starts after the load, and the console is cleared last, so counts and log
        // lines seen by a test come from its own snapshots and not from the setup.
        m_stateChanges = NotificationObservation(mac.notifications, DataManager::sessionStateDidChange,
                                                 [this](const QString &, const QVariantMap &) { ++stateChanges; });
        console.clear();
        return store();
    }

    // Hands the fields straight to the handler without putting them in the database. Whatever
    // documentFields() shows afterwards was therefore written by the store or by the test itself.
    // Settling lets the resulting writes finish before the checks.
    void deliver(const DocumentFields &fields)
    {
        store().handleRealtimeUpdate(fields);
        mac.settle();
    }

    // Starts the store while its load fails (offline), lets `edit` run, then delivers the first
    // snapshot and returns the document as it then stands.
    DocumentFields documentAfterTheFirstSnapshotFollowingAFailedLoad(const std::function<void()> &edit = {})
    {
        makeStore();
        // The failure has to be in place before start(), since start() triggers the load that must
        // fail. The edit then runs while the store does not yet know what the cloud holds.
        mac.db.injectFailure(SqliteDocumentDatabase::Operation::Get,
                             DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")});
        store().start();
        mac.settle();
        if (edit) {
            edit();
            mac.settle();
        }
        // This write gives the listener its first snapshot. It carries none of the store's lists,
        // so a list found in the returned document can only have come from the store.
        mac.writeDocument({{"name", "Ann"}});
        EXPECT_TRUE(
            loop.waitUntil([&] { return console.contains("☁️ [Mac REALTIME] Processing real-time update..."); }));
        // The log line marks the beginning of the processing. The write that follows it still
        // needs time to land, so the document is read after settling again.
        mac.settle();
        return mac.documentFields();
    }

    // Reads the names from the stored document, not from the store. The field must already be
    // there, because at() does not tolerate a missing key.
    QStringList documentActiveNames()
    {
        return names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions")));
    }

    // Written by the notification callback. It is declared before m_stateChanges, so the
    // observation is destroyed first and cannot outlive its counter.
    int stateChanges = 0;

private:
    // Empty until makeLoadedStore() assigns it; the callback it holds captures this fixture.
    NotificationObservation m_stateChanges;
};

} // namespace

TEST_F(DataManagerRealtime, Listener_NeedsASignedInUserAndRegistersOnce)
{
    makeStore();
    mac.auth.setCurrentUser(std::nullopt);
    // Without a user, neither call may register a listener. The restart also has to stay silent
    // about restarting, since there was nothing to restart.
    store().startRealtimeListener();
    store().restartRealtimeListener();
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Cannot start listener: no signed-in user"));
    EXPECT_FALSE(console.containsSubstring("Restarting listener"));
    EXPECT_FALSE(mac.backend.hasUserDocumentListener());

    mac.auth.setCurrentUser(AuthUser{kUserId, std::nullopt, std::nullopt});
    store().startRealtimeListener();
    EXPECT_TRUE(mac.backend.hasUserDocumentListener());
    store().startRealtimeListener();
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Already listening, skipping"));

    console.clear();
    // The whole log is compared, not just searched. A restart that ran into the "Already
    // listening" branch would add a second line and fail here, so the old registration must be
    // given up before the new one is made.
    store().restartRealtimeListener();
    EXPECT_EQ(console.lines(), QStringList{"☁️ [Mac REALTIME] Restarting listener (app became active)"});
    EXPECT_TRUE(mac.backend.hasUserDocumentListener());
}

TEST_F(DataManagerRealtime, Listener_StartsAfterTheFirstLoadAndHandsSnapshotsToTheMainLoop)
{
    makeStore();
    store().start();
    mac.settle();
    // Asserted before the write below, because without a registered listener the wait for the
    // snapshot could not succeed.
    ASSERT_TRUE(mac.backend.hasUserDocumentListener());

    const auto work = schedule("Work");
    mac.writeDocument({{"Sessions", documentList(QList{work})}});
    ASSERT_TRUE(loop.waitUntil([&] { return store().sessions().size() == 1; }));
    EXPECT_EQ(store().sessions().first().id, work.id);
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Processing real-time update..."));
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Updated sessions: 1 (was 0 locally, 0 filtered by "
                                 "delete-tombstone)"));
    // The merged list must also reach the preferences, so that a restart finds the schedule
    // without the cloud.
    EXPECT_EQ(Json::decodeList<ScheduledSession>(prefs().data("Sessions").value()).size(), 1);
}

TEST_F(DataManagerRealtime, Listener_SnapshotWaitingWhenTheUserSignsOutIsDropped)
{
    makeStore();
    store().start();
    mac.settle();
    console.clear();

    mac.writeDocument({{"Sessions", documentList(QList{schedule("Other account")})}});
    // The delivery is on the main loop, not yet run, when the account goes away.
    mac.db.waitForIdle();
    // Signing out has to come between the database becoming idle and the loop running. Run the
    // loop first and the snapshot would be handled as usual, which would prove nothing about a
    // late delivery.
    store().clearSignedOutAccountData();
    loop.runPending();

    // The missing log line shows that the snapshot is turned away before processing. The empty
    // list and the absent preference show that nothing of the other account is left behind.
    EXPECT_FALSE(console.contains("☁️ [Mac REALTIME] Processing real-time update..."));
    EXPECT_TRUE(store().sessions().isEmpty());
    EXPECT_FALSE(prefs().contains("Sessions"));
}

TEST_F(DataManagerRealtime, Listener_SnapshotLetsALoadFailedStoreWriteToTheCloud)
{
    makeStore();
    mac.db.injectFailure(SqliteDocumentDatabase::Operation::Get,
                         DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")});
    store().start();
    mac.settle();
    store().addOrRemoveApp(app("com.example.early"), false);
    mac.settle();
    // The early edit stays local: after a failed load the store must not write, as it could
    // overwrite cloud data it has not seen.
    EXPECT_FALSE(mac.document().has_value());

    mac.writeDocument({{"name", "Ann"}});
    ASSERT_TRUE(
        loop.waitUntil([&] { return console.contains("☁️ [Mac REALTIME] Processing real-time update..."); }));
    // The snapshot stands in for the failed load, so this edit may be written. The document ends
    // with two apps, the early one and the late one, because the write carries the full list.
    store().addOrRemoveApp(app("com.example.late"), false);
    mac.settle();
    EXPECT_EQ(decodedList<DorvedApp>(mac.documentFields().at("DorvedApps")).size(), 2);
}

TEST_F(DataManagerRealtime, Listener_EditSkippedWhileTheLoadFailedIsSentAfterTheFirstSnapshot)
{
    // Unlike the test above, no edit follows the snapshot. The early app can reach the document
    // only if the snapshot itself sets off the write.
    const DocumentFields document = documentAfterTheFirstSnapshotFollowingAFailedLoad(
        [&] { store().addOrRemoveApp(app("com.example.early"), false); });
    ASSERT_TRUE(document.count("DorvedApps"));
    EXPECT_EQ(names(decodedList<DorvedApp>(document.at("DorvedApps"))), QStringList{"com.example.early"});
}

// A change whose write failed before a restart is known only in the stored state, and no
// write of the new run carries it: after a failed load, the first snapshot sends it.
TEST_F(DataManagerRealtime, Listener_FirstSnapshotAfterAFailedLoadSendsTheStoredState)
{
    // Seeded before the helper builds the store, as a previous run would have left it. No edit is
    // passed to the helper, so nothing in this run marks the list as changed.
    prefs().setData("Sessions", encoded(QList{schedule("Made before the restart")}));
    const DocumentFields document = documentAfterTheFirstSnapshotFollowingAFailedLoad();
    ASSERT_TRUE(document.count("Sessions"));
    EXPECT_EQ(names(decodedList<ScheduledSession>(document.at("Sessions"))), QStringList{"Made before the restart"});
}

TEST_F(DataManagerRealtime, ScheduleAndItsSessionInOneSnapshot_EnforcedAtOnce)
{
    makeLoadedStore();
    const auto evening = macSchedule("Evening");
    const auto session = active("Evening", QUuid::createUuid(), now().addSecs(-60), 1800, evening.id);

    // The session names a schedule that arrives in the same snapshot. Schedules must be merged
    // before active sessions; in the other order the session would be judged against an unknown
    // schedule and dropped, as happens to the orphan in the limit test further down.
    deliver({{"Sessions", documentList(QList{evening})}, {"ActiveSessions", documentList(QList{session})}});

    ASSERT_EQ(engine().startedSessions.size(), 1);
    const MacDorvingSession &started = engine().startedSessions.first();
    EXPECT_EQ(started.id, session.id);
    // The run keeps its original start, 60 seconds ago, so it ends together with the run on the
    // other device and not a minute later.
    EXPECT_EQ(started.startTime, *session.startTime);
    EXPECT_EQ(started.duration, 1800);
    EXPECT_EQ(started.dorvedApps, *evening.macDorvedApps);
    EXPECT_EQ(started.dorvedWebsites, *evening.macDorvedWebsites);
    EXPECT_EQ(engine().starts.first().second, "Evening");
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Evening"});
    EXPECT_TRUE(console.contains("▶️ [Mac REALTIME] Sessions started on another device: 1"));
    EXPECT_TRUE(console.contains("▶️ [Mac REALTIME] Session 'Evening' has Mac content - starting local dorving"));
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Active sessions updated: 1"));
    // Two lists changed and a session was started, yet listeners are told once per snapshot.
    EXPECT_EQ(stateChanges, 1);
}

// A value for the active list from which no session can be read. The label becomes part of the
// gtest name, so it must be unique and made of letters, digits or underscores.
struct MissingCase {
    const char *label;
    DocumentValue activeSessions;
};

class DataManagerRealtimeMissing : public DataManagerRealtime, public testing::WithParamInterface<MissingCase> {};

TEST_P(DataManagerRealtimeMissing, LocalEntriesMissingFromTheDocumentAreStoppedKeptOrDropped)
{
    // Four local entries, each missing from the document for another reason. Stopped is synced and
    // has a tombstone, so it ends. Race is synced without one, so it stays. Pending was not synced
    // yet and is valid, so it stays. Orphan was not synced either, but its schedule is unknown, so
    // it goes.
    const auto stopped = active("Stopped", QUuid::createUuid(), now().addSecs(-60), 3600);
    const auto race = active("Race", QUuid::createUuid(), now().addSecs(-60), 3600);
    auto pending = active("Pending", QUuid::createUuid(), now().addSecs(-60), 3600);
    pending.syncedToBackend = false;
    auto orphan = active("Orphan", QUuid::createUuid(), now().addSecs(-60), 3600, QUuid::createUuid());
    orphan.syncedToBackend = false;
    prefs().setData("ActiveSessions", encoded(QList{stopped, race, pending, orphan}));
    makeLoadedStore();
    // Matches the session's own end: it started 60 seconds ago and lasts 3600, which leaves 3540.
    store().recordStopTombstone(stopped.id, now().addSecs(3540));
    engine().running = {stopped.id};

    deliver({{"ActiveSessions", GetParam().activeSessions}});

    EXPECT_EQ(names(store().activeSessions()), (QStringList{"Race", "Pending"}));
    EXPECT_EQ(names(Json::decodeList<DorvingSession>(prefs().data("ActiveSessions").value())),
              (QStringList{"Race", "Pending"}));
    // Only Stopped was running in the engine, so it is the one engine stop, although two sessions
    // leave the list.
    EXPECT_EQ(engine().stops, (QList<std::pair<QUuid, bool>>{{stopped.id, false}}));
    // Each stopped session (and the schedule that the orphan names) is kept from being caught up.
    ASSERT_EQ(engine().manualStops.size(), 3);
    // The three entries are the id of Stopped, the id of Orphan and the schedule id that Orphan
    // names. For Stopped, the block on catching up lasts exactly as long as its tombstone.
    EXPECT_EQ(engine().manualStops.first(), (std::pair<QUuid, QDateTime>{stopped.id, now().addSecs(3540)}));
    EXPECT_TRUE(store().recentlyStoppedSessions().contains(idText(stopped.id)));
    EXPECT_TRUE(console.contains("⚠️ [Mac REALTIME] Session 'Race' missing from backend but no stop tombstone — "
                                 "keeping local (suspected race)"));
    EXPECT_TRUE(console.contains("⏳ [Mac REALTIME] Session 'Pending' not synced yet - keeping local state"));
    EXPECT_TRUE(console.contains("🔍 [Mac VALIDATE] Session 'Orphan' parent schedule was deleted"));
    EXPECT_TRUE(console.contains("🗑️ [Mac REALTIME] Unsynced session 'Orphan' is no longer valid - removing"));
    // Counts Stopped and Orphan. The total of 2 in the "updated" line below counts the entries
    // that remain, Race and Pending.
    EXPECT_TRUE(console.contains("🛑 [Mac REALTIME] Sessions stopped on another device: 2"));
    EXPECT_TRUE(console.contains("🛑 [Mac REALTIME] Stopping session 'Stopped' (stopped on another device)"));
    EXPECT_TRUE(console.contains("🛑 [Mac REALTIME] Stopping local Mac session " + idText(stopped.id)));
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Active sessions updated: 2"));
    EXPECT_EQ(stateChanges, 1);
    // The race is answered by writing this Mac's list back.
    EXPECT_EQ(documentActiveNames(), (QStringList{"Race", "Pending"}));
}

// A value of the wrong type and a list whose entry has a bad id are handled like an empty list.
// That differs from a snapshot without the field, which leaves the active list alone.
INSTANTIATE_TEST_SUITE_P(EmptyOrUndecodable, DataManagerRealtimeMissing,
                         testing::Values(MissingCase{"EmptyList", DocumentValue(DocumentList{})},
                                         MissingCase{"NotAList", DocumentValue("garbage")},
                                         MissingCase{"UndecodableEntry",
                                                     DocumentValue(DocumentList{DocumentValue(DocumentMap{
                                                         {"id", DocumentValue("not-a-uuid")}})})}),
                         [](const auto &info) { return std::string(info.param.label); });

// The document's copy of a synced entry is left out once its time is up or its schedule is
// gone; writing this Mac's copy back would bring the same snapshot again, without end.
TEST_F(DataManagerRealtime, SyncedEntryNoLongerValid_IsDroppedAndItsRemovalWrittenOnce)
{
    // Ended began 700 seconds ago and lasted 600, so its time was up 100 seconds ago. Orphan still
    // has time left but names an unknown schedule. Running has neither problem and must survive.
    const auto ended = active("Ended", QUuid::createUuid(), now().addSecs(-700), 600);
    const auto orphan = active("Orphan", QUuid::createUuid(), now().addSecs(-60), 3600, QUuid::createUuid());
    const auto running = active("Running", QUuid::createUuid(), now().addSecs(-60), 3600);
    prefs().setData("ActiveSessions", encoded(QList{ended, orphan, running}));
    makeLoadedStore();
    // Puts the three entries into the document first, so the snapshot lists what the store has.
    // The version is read after this write and serves as the baseline for counting later ones.
    mac.persist();
    const DocumentFields document = mac.documentFields();
    const qint64 before = mac.db.storedVersion(DocumentDatabase::userDocumentPath(kUserId)).value_or(0);

    deliver(document);

    EXPECT_EQ(names(store().activeSessions()), QStringList{"Running"});
    EXPECT_EQ(names(Json::decodeList<DorvingSession>(prefs().data("ActiveSessions").value())), QStringList{"Running"});
    EXPECT_EQ(documentActiveNames(), QStringList{"Running"});
    EXPECT_TRUE(console.contains("🗑️ [Mac REALTIME] Synced session 'Ended' is no longer valid - removing"));
    EXPECT_TRUE(console.contains("🗑️ [Mac REALTIME] Synced session 'Orphan' is no longer valid - removing"));
    EXPECT_FALSE(console.containsSubstring("suspected race"));
    // The removal is plain list keeping: the engine was running none of these sessions, so it
    // receives no stop.
    EXPECT_TRUE(engine().stops.isEmpty());
    EXPECT_EQ(stateChanges, 1);
    // Exactly one write removes both entries. A write per dropped entry would give before + 2.
    EXPECT_EQ(mac.db.storedVersion(DocumentDatabase::userDocumentPath(kUserId)).value_or(0), before + 1);

    // The snapshot of that write changes nothing and so writes nothing.
    deliver(mac.documentFields());
    EXPECT_EQ(mac.db.storedVersion(DocumentDatabase::userDocumentPath(kUserId)).value_or(0), before + 1);
    EXPECT_EQ(stateChanges, 1);
}

TEST_F(DataManagerRealtime, SnapshotWhoseReconcileChangesNothing_WritesNothing)
{
    const auto evening = macSchedule("Evening");
    const auto session = active("Evening", QUuid::createUuid(), now(), 1800, evening.id);
    prefs().setData("Sessions", encoded(QList{evening}));
    prefs().setData("ActiveSessions", encoded(QList{session}));
    prefs().setData("DorvedApps", encoded(QList{app("com.example.game")}));
    prefs().setDouble("DorvedAppsModifiedAt", 1'700'000'000.0);
    makeLoadedStore();
    // Marks the session as already enforced; otherwise the snapshot would have reason to start it
    // and the check on engine starts would fail.
    engine().running = {session.id};
    mac.persist();
    const qint64 before = mac.db.storedVersion(DocumentDatabase::userDocumentPath(kUserId)).value_or(0);
    // The version alone would miss a transaction that was tried without changing the document, so
    // the attempts are counted too.
    const int attempts = mac.db.transactionAttemptCount();

    // A minute passes so that the snapshot is not handled at the moment it was written. The
    // session lasts 1800 seconds and stays valid, so the time that has passed is no reason to
    // write.
    clock.advanceMs(60'000);
    deliver(mac.documentFields());

    EXPECT_EQ(mac.db.storedVersion(DocumentDatabase::userDocumentPath(kUserId)).value_or(0), before);
    EXPECT_EQ(mac.db.transactionAttemptCount(), attempts);
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Evening"});
    EXPECT_TRUE(engine().starts.isEmpty());
    EXPECT_EQ(stateChanges, 0);
}

// A session known on both sides keeps the copy that ends later: an extension made on the other
// device is taken here, and an older copy of the document does not shorten it again.
TEST_F(DataManagerRealtime, SessionKnownOnBothSides_KeepsTheCopyThatEndsLater)
{
    const auto session = active("Focus", QUuid::createUuid(), now(), 1800);
    prefs().setData("ActiveSessions", encoded(QList{session}));
    makeLoadedStore();
    mac.persist();

    DorvingSession extended = session;
    extended.duration = 2400;
    // Both copies start at the same time, so the duration decides: 2400 seconds ends later than
    // 1800 and is taken over, stored and announced.
    deliver({{"ActiveSessions", documentList(QList{extended})}});
    ASSERT_EQ(store().activeSessions().size(), 1);
    EXPECT_EQ(store().activeSessions().first().duration, 2400);
    EXPECT_EQ(stateChanges, 1);
    // Missing or undecodable data becomes an empty list, and value(0) then yields a default
    // session, so a failure shows up as a wrong duration instead of an access past the end.
    EXPECT_EQ(Json::tryDecodeList<DorvingSession>(prefs().data("ActiveSessions").value_or(QByteArray()))
                  .value_or(QList<DorvingSession>{})
                  .value(0)
                  .duration,
              2400);

    deliver({{"ActiveSessions", documentList(QList{session})}});
    EXPECT_EQ(store().activeSessions().first().duration, 2400);
    // persist() put 1800 into the document and deliver() does not touch it, so 2400 here is the
    // store's own write.
    EXPECT_EQ(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions")).first().duration, 2400);
}

TEST_F(DataManagerRealtime, SnapshotWithoutActiveSessions_LeavesTheActiveListAlone)
{
    const auto stopped = active("Stopped", QUuid::createUuid(), now(), 3600);
    prefs().setData("ActiveSessions", encoded(QList{stopped}));
    makeLoadedStore();
    // With this tombstone, treating the absent field as an empty list would stop the session. The
    // test therefore tells "not mentioned" apart from "mentioned as empty".
    store().recordStopTombstone(stopped.id, now().addSecs(3600));

    deliver({{"Sessions", documentList(QList<ScheduledSession>{})}});

    EXPECT_EQ(names(store().activeSessions()), QStringList{"Stopped"});
    EXPECT_TRUE(engine().stops.isEmpty());
    EXPECT_EQ(stateChanges, 0);
    EXPECT_FALSE(console.containsSubstring("Active sessions updated"));
}

TEST_F(DataManagerRealtime, RemoteEntryWhoseEndHasPassed_CountsAsMissing)
{
    // Started 3600 seconds ago for 3600 seconds, so the end is exactly now, and that already
    // counts as passed. The remote copy is ignored, and the local one, having a live tombstone,
    // takes the path of a session stopped elsewhere.
    const auto done = active("Done", QUuid::createUuid(), now().addSecs(-3600), 3600);
    prefs().setData("ActiveSessions", encoded(QList{done}));
    makeLoadedStore();
    store().recordStopTombstone(done.id, now().addSecs(60));

    deliver({{"ActiveSessions", documentList(QList{done})}});

    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(console.contains("🛑 [Mac REALTIME] Sessions stopped on another device: 1"));
}

TEST_F(DataManagerRealtime, RemoteSessionsByTheirSchedule_LimitKeptUnknownScheduleDropped)
{
    makeLoadedStore();
    // Both sessions name a schedule this store does not have. For a limit session that is
    // accepted, for the other it means the schedule was deleted. The kept one has no Mac content
    // to find, so the engine stays idle.
    auto limit = active("Limit", QUuid::createUuid(), now(), 600, QUuid::createUuid());
    limit.triggerType = TriggerType::limit;
    const auto orphan = active("Orphan", QUuid::createUuid(), now(), 600, QUuid::createUuid());

    deliver({{"ActiveSessions", documentList(QList{limit, orphan})}});

    EXPECT_EQ(names(store().activeSessions()), QStringList{"Limit"});
    EXPECT_TRUE(console.contains("▶️ [Mac REALTIME] Session 'Limit' is iOS-only (displaying in UI)"));
    EXPECT_TRUE(engine().starts.isEmpty());
}

TEST_F(DataManagerRealtime, NewRemoteSessionStillTombstoned_IsSkippedButTheListIsStoredAndAnnounced)
{
    makeLoadedStore();
    const auto stopped = active("Stopped", QUuid::createUuid(), now().addSecs(-60), 3600);
    store().recordStopTombstone(stopped.id, now().addSecs(3540));

    deliver({{"ActiveSessions", documentList(QList{stopped})}});

    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(console.contains("🛑 [Mac REALTIME] Skipping session 'Stopped' — still tombstoned"));
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Active sessions updated: 0"));
    // The list was empty before and is empty after, but it is still stored as an empty JSON array
    // and announced once.
    EXPECT_EQ(prefs().data("ActiveSessions"), QByteArray("[]"));
    EXPECT_EQ(stateChanges, 1);
}

// Stopped here while another device, not yet told, extended it: the stop holds until the longer
// end, here and in the document, so the extended run is not taken up again once the first end passes.
TEST_F(DataManagerRealtime, StopOfASessionExtendedElsewhere_HoldsUntilTheExtendedEnd)
{
    makeLoadedStore();
    const auto session = active("Evening", QUuid::createUuid(), now().addSecs(-60), 3600);
    // The stop known here ends 3600 seconds after the start. The extended copy runs 600 longer, to
    // 4200, and the tombstone has to move there with it.
    store().recordStopTombstone(session.id, session.startTime->addSecs(3600));
    auto extended = session;
    extended.duration += 600;
    const QDateTime extendedEnd = session.startTime->addSecs(4200);

    deliver({{"ActiveSessions", documentList(QList{extended})}});
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(session.id)), extendedEnd);
    const DocumentFields document = mac.documentFields();
    ASSERT_TRUE(document.at("stoppedSessionIds").map());
    // The longer end is also sent to the document, so other devices get the same limit instead of
    // the one first recorded here.
    EXPECT_EQ(document.at("stoppedSessionIds").map()->at(idText(session.id)).toDouble(), seconds1970(extendedEnd));
    EXPECT_TRUE(documentActiveNames().isEmpty());

    // Past the first end, a copy of the extended run still stays out, by a snapshot or a load.
    advance(3600);
    // The clock now stands 3660 seconds after the start: past the first end at 3600, before the
    // extended one at 4200. A tombstone left at its first end would let the session in here.
    deliver({{"ActiveSessions", documentList(QList{extended})}});
    EXPECT_TRUE(store().activeSessions().isEmpty());
    // The same stale list now comes through a load. Merging leaves the tombstones already in the
    // document in place, so both ways in are tested against the same stop.
    mac.writeDocument({{"ActiveSessions", documentList(QList{extended})}}, SetOption::Merge);
    mac.load();
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(store().isStopTombstoned(session.id, session.startTime));
}

// Stopped here while the document could not be reached, after another device had extended it
// unseen: the stop's tombstone ends at the end known here, but a copy of the extended run that
// arrives later, even after a restart, is still the run stopped here. It stays out, and the stop
// goes to the document again, held to the longer end; a later run of the same id is let in.
TEST_F(DataManagerRealtime, RunStoppedHere_StaysStoppedWhenAnExtendedCopyArrivesAfterItsKnownEnd)
{
    makeLoadedStore();
    const auto session = active("Evening", QUuid::createUuid(), now().addSecs(-60), 1800);
    deliver({{"ActiveSessions", documentList(QList{session})}});
    ASSERT_EQ(names(store().activeSessions()), QStringList{"Evening"});
    // Makes the write of the stop fail, so the document does not learn of it and the stop is known
    // on this side alone.
    mac.db.injectFailure(SqliteDocumentDatabase::Operation::Transaction,
                         DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")});
    store().stopPhoneSession(session);
    mac.settle();

    advance(1800);
    makeStore();
    mac.load();
    // The clock stands 1860 seconds after the start and the known end was at 1800. The rebuilt
    // store no longer holds the tombstone, so what keeps the session out below must be a separate
    // record of the stopped run.
    EXPECT_FALSE(store().stoppedSessionTombstones().contains(idText(session.id))) << "expired at the known end";

    // 1800 plus 1200 makes 3000 seconds, so at 1860 this copy still looks like a running session.
    auto extended = session;
    extended.duration += 1200;
    const QDateTime extendedEnd = session.startTime->addSecs(3000);
    console.clear();
    deliver({{"ActiveSessions", documentList(QList{extended})}});
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(console.contains("🛑 [Mac REALTIME] Skipping session 'Evening' — still tombstoned"));
    const DocumentFields document = mac.documentFields();
    ASSERT_TRUE(document.at("stoppedSessionIds").map());
    EXPECT_EQ(document.at("stoppedSessionIds").map()->at(idText(session.id)).toDouble(), seconds1970(extendedEnd));
    // The time of the stop is sent along with the new end, as the first attempt to write it had
    // failed.
    ASSERT_TRUE(document.at("stoppedSessionTimes").map());
    EXPECT_TRUE(document.at("stoppedSessionTimes").map()->count(idText(session.id)));

    // The renewed tombstone lasts until 3000 seconds after the first start, so it is still in
    // force at this moment. The new run gets in because its start time differs: a stop applies to
    // one run, not to the id as such.
    auto again = session;
    again.startTime = now();
    deliver({{"ActiveSessions", documentList(QList{again})}});
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Evening"});
}

// One kind of schedule definition behind a remote session and what must follow from it.
// alreadyRunning and startsEngine are separate because Mac content alone does not start the engine
// when it is already enforcing that session. line is the log text expected in either case.
struct AddedCase {
    const char *label;
    enum Definition { none, phoneOnly, mac, macByOwnId } definition;
    bool alreadyRunning;
    bool startsEngine;
    const char *line;
};

class DataManagerRealtimeAdded : public DataManagerRealtime, public testing::WithParamInterface<AddedCase> {};

TEST_P(DataManagerRealtimeAdded, NewRemoteSessionIsEnforcedOnlyWithMacContent)
{
    const AddedCase &c = GetParam();
    const QUuid sessionId = QUuid::createUuid();
    // For macByOwnId the schedule and the session share one id; the other kinds get a schedule id
    // of their own.
    const QUuid scheduleId = c.definition == AddedCase::macByOwnId ? sessionId : QUuid::createUuid();
    QList<ScheduledSession> definitions;
    if (c.definition == AddedCase::phoneOnly)
        definitions.append(phoneOnlySchedule("Read", scheduleId));
    else if (c.definition != AddedCase::none)
        definitions.append(macSchedule("Read", scheduleId));
    prefs().setData("Sessions", encoded(definitions));
    makeLoadedStore();
    if (c.alreadyRunning)
        engine().running = {sessionId};

    auto session = active("Read", sessionId, std::nullopt, 900);
    // With no definition the session is left without this id. Naming a schedule the store does not
    // know would get it dropped instead of displayed.
    if (c.definition != AddedCase::none)
        session.scheduledSessionId = scheduleId;
    deliver({{"ActiveSessions", documentList(QList{session})}});

    EXPECT_EQ(names(store().activeSessions()), QStringList{"Read"});
    // The session came from the document, so it counts as synced. Marked otherwise, its later
    // absence there would be read as "not uploaded yet" and not as a possible stop.
    EXPECT_TRUE(store().activeSessions().first().syncedToBackend);
    EXPECT_TRUE(console.contains(c.line));
    ASSERT_EQ(engine().startedSessions.size(), c.startsEngine ? 1 : 0);
    if (c.startsEngine) {
        // Without a start time the session runs from now.
        EXPECT_EQ(engine().startedSessions.first().startTime, now());
        EXPECT_EQ(engine().startedSessions.first().duration, 900);
    }
}

// The last row expects the same log line as the Mac rows but no engine start: the line reports
// that Mac content was found, while the engine's running set decides whether a start follows.
INSTANTIATE_TEST_SUITE_P(
    Definitions, DataManagerRealtimeAdded,
    testing::Values(AddedCase{"NoDefinition", AddedCase::none, false, false,
                              "▶️ [Mac REALTIME] Session 'Read' is iOS-only (displaying in UI)"},
                    AddedCase{"PhoneOnly", AddedCase::phoneOnly, false, false,
                              "▶️ [Mac REALTIME] Session 'Read' is iOS-only (displaying in UI)"},
                    AddedCase{"MacContent", AddedCase::mac, false, true,
                              "▶️ [Mac REALTIME] Session 'Read' has Mac content - starting local dorving"},
                    AddedCase{"MacContentFoundByItsOwnId", AddedCase::macByOwnId, false, true,
                              "▶️ [Mac REALTIME] Session 'Read' has Mac content - starting local dorving"},
                    AddedCase{"AlreadyRunning", AddedCase::mac, true, false,
                              "▶️ [Mac REALTIME] Session 'Read' has Mac content - starting local dorving"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(DataManagerRealtime, SessionStoppedOnThePhone_EndsHereAndAnEchoDoesNotBringItBack)
{
    const auto evening = macSchedule("Evening");
    const auto session = active("Evening", QUuid::createUuid(), now().addSecs(-600), 1800, evening.id);
    prefs().setData("Sessions", encoded(QList{evening}));
    prefs().setData("ActiveSessions", encoded(QList{session}));
    makeLoadedStore();
    // Set after makeLoadedStore(), because the store must exist before the engine can point to it.
    engine().store = &store();
    engine().running = {session.id};
    // The session began 600 seconds ago and lasts 1800, so 1200 seconds remain.
    const QDateTime end = now().addSecs(1200);

    mac.writeDocument({{"ActiveSessions", DocumentValue(DocumentList{})},
                       {"stoppedSessionIds", secondsMap({{session.id, end}})},
                       {"stoppedSessionTimes", secondsMap({{session.id, now()}})}});
    deliver(mac.documentFields());

    EXPECT_EQ(engine().stops, (QList<std::pair<QUuid, bool>>{{session.id, false}}));
    // The schedule is held back together with the session, both until the session's end. With the
    // session alone held back, the schedule's window could be caught up and start the same dorving
    // again.
    EXPECT_EQ(engine().manualStops, (QList<std::pair<QUuid, QDateTime>>{{session.id, end}, {evening.id, end}}));
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(store().loadMacSessions().isEmpty());
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(session.id)), end);

    // An older copy of the document still lists the session.
    clock.advanceMs(120'000);
    // Two of the remaining twenty minutes have passed, so the tombstone taken from the document is
    // still in force and the old entry is refused.
    deliver({{"ActiveSessions", documentList(QList{session})}});
    EXPECT_EQ(engine().starts.size(), 0);
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(console.contains("🛑 [Mac REALTIME] Skipping session 'Evening' — still tombstoned"));
}

TEST_F(DataManagerRealtime, OneSnapshotStoppingOneSessionAndStartingAnother_LeavesTheNewOneInTheDocument)
{
    const auto old = active("Old", QUuid::createUuid(), now().addSecs(-60), 3600);
    prefs().setData("ActiveSessions", encoded(QList{old}));
    makeLoadedStore();
    // Lets the engine write through this store when it stops a session, which is the write that
    // could come too early here.
    engine().store = &store();
    engine().running = {old.id};
    const auto fresh = active("Fresh", QUuid::createUuid(), now(), 3600);

    mac.writeDocument({{"ActiveSessions", documentList(QList{fresh})},
                       {"stoppedSessionIds", secondsMap({{old.id, now().addSecs(3540)}})}});
    deliver(mac.documentFields());

    EXPECT_EQ(names(store().activeSessions()), QStringList{"Fresh"});
    // The engine's own write for the stop waits for the end of the snapshot, so it does not
    // publish the list before the new session was added.
    EXPECT_EQ(documentActiveNames(), QStringList{"Fresh"});
}

TEST_F(DataManagerRealtime, RemoteScheduleWithADeleteTombstone_IsFilteredOut)
{
    const auto deleted = schedule("Deleted");
    const auto kept = schedule("Kept");
    makeLoadedStore();

    // The schedules and the tombstone arrive together, so the tombstones must be merged before the
    // list is filtered. The count in the log is taken after filtering: two arrived, one was
    // removed, one remains.
    deliver({{"Sessions", documentList(QList{deleted, kept})},
             {"deletedScheduleIds", secondsMap({{deleted.id, now().addDays(10)}})}});

    EXPECT_EQ(names(store().sessions()), QStringList{"Kept"});
    EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Updated sessions: 1 (was 0 locally, 1 filtered by "
                                 "delete-tombstone)"));
}

// Modification stamps of the two copies of a list. An unset localStamp means the list was not
// edited here, which is not the same as a stamp of zero.
struct RealtimeStampCase {
    const char *label;
    std::optional<double> localStamp;
    double remoteStamp;
    bool remoteWins;
};

class DataManagerRealtimeStamps : public DataManagerRealtime, public testing::WithParamInterface<RealtimeStampCase> {};

TEST_P(DataManagerRealtimeStamps, NewerBlockedListWins)
{
    const RealtimeStampCase &c = GetParam();
    // Stamps and lists are seeded before the store is built. Apps and websites get the same
    // stamps, so both lists must come to the same decision in a case.
    if (c.localStamp) {
        prefs().setDouble("DorvedAppsModifiedAt", *c.localStamp);
        prefs().setDouble("DorvedWebsitesModifiedAt", *c.localStamp);
    }
    prefs().setData("DorvedApps", encoded(QList{app("com.local.app")}));
    prefs().setData("DorvedWebsites", encoded(QList{website("local.com")}));
    makeLoadedStore();

    deliver({{"DorvedApps", documentList(QList{app("com.remote.one"), app("com.remote.two")})},
             {"DorvedAppsModifiedAt", c.remoteStamp},
             {"DorvedWebsites", documentList(QList{website("remote.com")})},
             {"DorvedWebsitesModifiedAt", c.remoteStamp}});

    if (c.remoteWins) {
        EXPECT_EQ(store().dorvedApps().size(), 2);
        EXPECT_EQ(store().dorvedWebsites().first().url, "remote.com");
        // The stamp is taken over together with the list. Keeping the old one would make the next
        // comparison treat the new list as older than it is.
        EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), c.remoteStamp);
        EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Updated dorved apps: 2"));
        EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Updated dorved websites: 1"));
    } else {
        EXPECT_EQ(store().dorvedApps().first().bundleIdentifier, "com.local.app");
        // When the local list stays, its stamp stays too, so a stale snapshot cannot change the
        // outcome of a later one.
        EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), c.localStamp);
        EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Kept 1 local dorved apps; backend copy is stale"));
        EXPECT_TRUE(console.contains("☁️ [Mac REALTIME] Kept 1 local dorved websites; backend copy is stale"));
    }
}

// Without a local stamp even a remote 0 wins. With 1000 here, 1001 wins, while 1000 and 999 lose:
// the remote copy must be strictly newer, so a snapshot of this store's own write does not replace
// the list.
INSTANTIATE_TEST_SUITE_P(Stamps, DataManagerRealtimeStamps,
                         testing::Values(RealtimeStampCase{"LocalNeverEdited", std::nullopt, 0, true},
                                         RealtimeStampCase{"RemoteNewer", 1000, 1001, true},
                                         RealtimeStampCase{"Equal", 1000, 1000, false},
                                         RealtimeStampCase{"RemoteOlder", 1000, 999, false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(DataManagerRealtime, SharedBlockPageLookFromTheDocumentIsTakenOver)
{
    makeLoadedStore();
    // Declared before the manager that points to it, so it is destroyed after it.
    MemoryPreferences suite;
    CustomizationManager customization(prefs(), &suite, QStringLiteral("group.test"), mac.backend, clock,
                                       mac.notifications);
    store().setCustomizationManager(&customization);

    const DocumentMap look{
        {"title", "Phone look"}, {"message", "Later"}, {"backgroundColor", "black"}, {"textColor", "white"}};
    deliver({{"DorvScreenCustomization", DocumentValue(look)},
             {"DorvScreenCustomizationShared", true},
             {"DorvScreenCustomizationModifiedAt", seconds1970(now())}});

    EXPECT_EQ(customization.dorvScreenCustomization().title, "Phone look");
    EXPECT_TRUE(customization.useForAllDevices());
    // The store belongs to the fixture and outlives this local manager, so the pointer has to be
    // cleared before the test body ends. The checks above are EXPECTs, which do not return early
    // and so cannot skip this line.
    store().setCustomizationManager(nullptr);
}

// One session and parent combination for the validity check. The elapsed time is a double so that
// a case can sit half a second before the end.
struct ValidityCase {
    const char *label;
    double startedSecondsAgo;
    TriggerType trigger;
    enum Parent { noParent, enabledParent, disabledParent, deletedParent } parent;
    bool valid;
    const char *line;
};

class DataManagerSessionValidity : public DataManagerRealtime, public testing::WithParamInterface<ValidityCase> {};

TEST_P(DataManagerSessionValidity, DecidesWhetherAnUnsyncedSessionMayStay)
{
    const ValidityCase &c = GetParam();
    auto parent = schedule("Parent");
    parent.isEnabled = c.parent != ValidityCase::disabledParent;
    prefs().setData("Sessions", encoded(QList{parent}));
    makeLoadedStore();

    // The session lasts 600 seconds. Started 599.5 seconds ago it has half a second left and is
    // valid; started 600 seconds ago its end equals now and it has expired. Milliseconds are used
    // because whole seconds could not express the first case.
    auto session = active("Run", QUuid::createUuid(), now().addMSecs(qint64(-c.startedSecondsAgo * 1000)), 600);
    session.triggerType = c.trigger;
    if (c.parent == ValidityCase::deletedParent)
        session.scheduledSessionId = QUuid::createUuid();
    else if (c.parent != ValidityCase::noParent)
        session.scheduledSessionId = parent.id;
    // Holds the parent's id in every case. A deleted parent is one whose id is not in this set,
    // while a disabled parent is in it and is recognised by the stored schedule's isEnabled.
    QSet<QUuid> scheduleIds{parent.id};

    EXPECT_EQ(store().isActiveSessionValid(session, scheduleIds, now()), c.valid);
    // makeLoadedStore() cleared the console, so any line found here comes from the check itself. A
    // case without text demands that the check logs nothing.
    if (*c.line)
        EXPECT_EQ(console.lines(), QStringList{c.line});
    else
        EXPECT_TRUE(console.lines().isEmpty());
}

// The limit row and the time row share a missing parent but differ in result: limit sessions are
// not tied to a schedule in the store. Each refused row expects its own reason in the log, so a
// refusal for the wrong reason fails as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerSessionValidity,
    testing::Values(ValidityCase{"Running", 599.5, TriggerType::time, ValidityCase::enabledParent, true, ""},
                    ValidityCase{"EndReached", 600, TriggerType::manual, ValidityCase::noParent, false,
                                 "🔍 [Mac VALIDATE] Session 'Run' has expired"},
                    ValidityCase{"LimitWithDeletedParent", 10, TriggerType::limit, ValidityCase::deletedParent, true,
                                 ""},
                    ValidityCase{"NoParent", 10, TriggerType::manual, ValidityCase::noParent, true, ""},
                    ValidityCase{"DeletedParent", 10, TriggerType::time, ValidityCase::deletedParent, false,
                                 "🔍 [Mac VALIDATE] Session 'Run' parent schedule was deleted"},
                    ValidityCase{"DisabledParent", 10, TriggerType::time, ValidityCase::disabledParent, false,
                                 "🔍 [Mac VALIDATE] Session 'Run' parent schedule is disabled"}),
    [](const auto &info) { return std::string(info.param.label); });
