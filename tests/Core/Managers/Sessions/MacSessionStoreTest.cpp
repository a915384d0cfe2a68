/*
 * Exercises how the Mac side of the data store saves, loads, clears, removes, extends and stops
 * dorving sessions. The tests seed raw preference keys, build the store, act on it, and then
 * compare its in-memory lists with the stored JSON and the cloud document. Local effects are
 * visible right after a call, while cloud effects are checked after mac.settle(). Many tests turn
 * on stop tombstones, which map an id to the time until which its stop holds, so the expected
 * values are worked out from the session's start and duration.
 */
#include "Core/Managers/Support/StoreTestSupport.h"

using namespace StoreTest;

namespace {

class MacSessionStoreTest : public StoreFixture {
protected:
    // Decodes the preference key directly instead of asking the store, so a test sees what was
    // really persisted. A missing key is read as "[]" and gives an empty list.
    QList<MacDorvingSession> storedMacSessions()
    {
        return Json::decodeList<MacDorvingSession>(prefs().data("MacDorvingSessions").value_or("[]"));
    }

    QList<DorvingSession> storedActive()
    {
        return Json::decodeList<DorvingSession>(prefs().data("ActiveSessions").value_or("[]"));
    }

    // Reads the list as the cloud holds it. Use it after a push has settled, since it expects the
    // ActiveSessions field to be in the document.
    QList<DorvingSession> cloudActive()
    {
        return decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"));
    }

    // A store that has read the (empty) cloud document, so its writes reach the cloud.
    DataManager &loadedStore()
    {
        // The tests seed their preferences before this call, so that the new store starts from
        // them.
        makeStore();
        mac.load();
        // Drops what loading printed, so console checks see only the lines of the test's own
        // calls; the empty-removal test depends on that.
        console.clear();
        return store();
    }
};

} // namespace

TEST_F(MacSessionStoreTest, Save_StoresMacSessionAndAddsActiveRecord)
{
    // The legacy key holds one object and not a list. Its id differs from the one saved below, so
    // the list must end with two entries: the moved one and the new one.
    prefs().setData("MacDorvingSession", Json::serialize(macSession(QUuid::createUuid(), now(), 60).toJson()));
    loadedStore();
    const QUuid id = QUuid::createUuid();
    // A stop that still has 100 seconds to run for the very id about to be saved. The save has to
    // lift it, or the fresh session would count as already stopped.
    store().recordStopTombstone(id, now().addSecs(100));

    store().saveMacSession(macSession(id, now(), 1500), QStringLiteral("Mac Quick dorv"));

    // The legacy single session moves into the list.
    ASSERT_EQ(storedMacSessions().size(), 2);
    EXPECT_FALSE(prefs().contains("MacDorvingSession"));
    EXPECT_TRUE(
        console.contains(QStringLiteral("💾 [Mac] Saved dorving session locally: %1 (2 persisted)").arg(idText(id))));
    ASSERT_EQ(store().activeSessions().size(), 1);
    const DorvingSession &record = store().activeSessions().first();
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.name, "Mac Quick dorv");
    EXPECT_EQ(record.startTime, now());
    EXPECT_EQ(record.duration, 1500);
    EXPECT_EQ(record.triggerType, TriggerType::manual);
    // No stored schedule has this id, so the record carries no schedule link and its trigger is
    // manual.
    EXPECT_FALSE(record.scheduledSessionId.has_value());
    // The flag is already true before the push has settled, so it is no proof that the cloud holds
    // the session.
    EXPECT_TRUE(record.syncedToBackend);
    EXPECT_FALSE(store().isStopTombstoned(id, std::nullopt));
    EXPECT_EQ(storedActive().size(), 1);

    mac.settle();
    EXPECT_TRUE(console.contains("☁️ [Mac] Synced active session to backend"));
    EXPECT_EQ(names(cloudActive()), QStringList{"Mac Quick dorv"});
}

// One row pairs the trigger a schedule is stored with and the trigger the active record must end
// up with. An empty scheduleTrigger is a schedule without one.
struct TriggerCase {
    const char *label;
    std::optional<TriggerType> scheduleTrigger;
    TriggerType recorded;
};

class MacSessionTriggerTest : public MacSessionStoreTest, public testing::WithParamInterface<TriggerCase> {};

TEST_P(MacSessionTriggerTest, RecordTakesTriggerAndTokensFromSchedule)
{
    auto s = schedule("Focus", QUuid::createUuid(), std::nullopt, GetParam().scheduleTrigger);
    s.webTokensBase64 = QStringLiteral("d2Vi");
    prefs().setData("Sessions", encoded(QList{s}));
    loadedStore();
    // The session is saved under the schedule's own id. That match is what ties the record to the
    // schedule and lets it take over the trigger and the web tokens.
    store().saveMacSession(macSession(s.id, now(), 600), s.name);
    const DorvingSession &record = store().activeSessions().first();
    EXPECT_EQ(record.triggerType, GetParam().recorded);
    EXPECT_EQ(record.scheduledSessionId, s.id);
    EXPECT_EQ(record.webTokensBase64, QStringLiteral("d2Vi"));
    // Only web tokens were set on the schedule, and the absent app tokens stay absent instead of
    // turning into an empty text.
    EXPECT_FALSE(record.appTokensBase64.has_value());
}

// Only time and limit are carried over. Scrolling, manual and a missing trigger are all recorded
// as manual.
INSTANTIATE_TEST_SUITE_P(Cases, MacSessionTriggerTest,
                         testing::Values(TriggerCase{"Time", TriggerType::time, TriggerType::time},
                                         TriggerCase{"Limit", TriggerType::limit, TriggerType::limit},
                                         TriggerCase{"Scrolling", TriggerType::scrolling, TriggerType::manual},
                                         TriggerCase{"Manual", TriggerType::manual, TriggerType::manual},
                                         TriggerCase{"None", std::nullopt, TriggerType::manual}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(MacSessionStoreTest, Save_KnownIdRewritesMacSessionsButLeavesActiveListAlone)
{
    const QUuid id = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("From phone", id, now(), 600)}));
    loadedStore();
    // Kept as raw bytes, so that even a rewrite of the same sessions in another form would show up
    // in the comparison.
    const QByteArray activeBefore = prefs().data("ActiveSessions").value();
    // Counted after the load, so that transactions made by loading are not mistaken for a push by
    // the saves.
    const int transactions = mac.db.transactionAttemptCount();

    store().saveMacSession(macSession(id, now(), 900), QStringLiteral("From phone"));
    // The second save replaces the first entry of the same id: one Mac session of 1200 seconds
    // remains. The active record keeps the 600 seconds it came with.
    store().saveMacSession(macSession(id, now(), 1200), QStringLiteral("From phone"));
    mac.settle();

    ASSERT_EQ(storedMacSessions().size(), 1);
    EXPECT_EQ(storedMacSessions().first().duration, 1200);
    EXPECT_EQ(prefs().data("ActiveSessions"), activeBefore);
    EXPECT_TRUE(console.contains(
        "ℹ️ [Mac] Session already exists in activeSessions, skipping sync to prevent feedback loop"));
    // An unchanged count proves that a known id causes no push. A session that arrived from
    // another device would otherwise be sent back and could set off another round of updates.
    EXPECT_EQ(mac.db.transactionAttemptCount(), transactions);
}

TEST_F(MacSessionStoreTest, Save_PhoneSessionWithTheSameNameIsKept)
{
    const QUuid phoneId = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Deep Work", phoneId, now(), 600)}));
    loadedStore();
    const QUuid macId = QUuid::createUuid();
    // Same name but a new id. Sessions are told apart by id, so the Mac record is appended after
    // the phone's instead of replacing it.
    store().saveMacSession(macSession(macId, now(), 600), QStringLiteral("Deep Work"));
    ASSERT_EQ(store().activeSessions().size(), 2);
    EXPECT_EQ(store().activeSessions().at(0).id, phoneId);
    EXPECT_EQ(store().activeSessions().at(1).id, macId);
    mac.settle();
    EXPECT_EQ(cloudActive().size(), 2);
}

TEST_F(MacSessionStoreTest, Load_EmptyListWinsOverLegacyAndLegacyAloneMigrates)
{
    const auto legacy = macSession(QUuid::createUuid(), now(), 60);
    prefs().setData("MacDorvingSession", Json::serialize(legacy.toJson()));
    makeStore();

    ASSERT_EQ(store().loadMacSessions().size(), 1);
    EXPECT_EQ(store().loadMacSessions().first().id, legacy.id);
    const QString line = QStringLiteral("📂 [Mac] Migrating legacy single dorving session: %1").arg(idText(legacy.id));
    // Loading only reads: the legacy session is decoded anew on each call, which is why two calls
    // print two lines and the old key is still there. It is a save that moves the session into the
    // list.
    EXPECT_EQ(console.lines().count(line), 2);
    EXPECT_TRUE(prefs().contains("MacDorvingSession"));

    // A list key that exists counts even when it is empty. If it did not, the old single session
    // would come back after the list had been emptied.
    prefs().setData("MacDorvingSessions", QByteArray("[]"));
    EXPECT_TRUE(store().loadMacSessions().isEmpty());

    // The entry has a number where an id text belongs. One session is returned, as many as the
    // legacy key still holds, whereas the empty list above gave none.
    prefs().setData("MacDorvingSessions", QByteArray("[{\"id\": 1}]"));
    EXPECT_EQ(store().loadMacSessions().size(), 1);
}

TEST_F(MacSessionStoreTest, Clear_RemovesBothKeysAndTheirActiveRecords)
{
    const QUuid macId = QUuid::createUuid();
    const QUuid legacyId = QUuid::createUuid();
    const QUuid phoneId = QUuid::createUuid();
    // Each key holds a different id, and only the first has an active record. The phone's id is in
    // neither key, which is what keeps its record alive through the clear.
    prefs().setData("MacDorvingSessions", encoded(QList{macSession(macId, now(), 600)}));
    prefs().setData("MacDorvingSession", Json::serialize(macSession(legacyId, now(), 600).toJson()));
    prefs().setData("ActiveSessions",
                    encoded(QList{active("Mac", macId, now(), 600), active("Phone", phoneId, now(), 600)}));
    loadedStore();

    store().clearMacSession();
    EXPECT_FALSE(prefs().contains("MacDorvingSessions"));
    EXPECT_FALSE(prefs().contains("MacDorvingSession"));
    EXPECT_TRUE(console.contains("🗑️ [Mac] Cleared dorving session locally"));
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Phone"});
    // Unlike removeMacSessions, clearing records no stop for the ids it drops.
    EXPECT_TRUE(store().stoppedSessionTombstones().isEmpty());
    mac.settle();
    EXPECT_TRUE(console.contains("☁️ [Mac] Removed Mac session from backend (kept 1 other sessions)"));
    EXPECT_EQ(names(cloudActive()), QStringList{"Phone"});
}

TEST_F(MacSessionStoreTest, Remove_EmptyListDoesNothing)
{
    loadedStore();
    // Both counters are read after the load. An empty id list must return before it writes
    // preferences, prints a line or starts a transaction.
    const int syncs = prefs().synchronizeCount();
    const int transactions = mac.db.transactionAttemptCount();
    store().removeMacSessions({});
    mac.settle();
    EXPECT_EQ(prefs().synchronizeCount(), syncs);
    EXPECT_EQ(mac.db.transactionAttemptCount(), transactions);
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(MacSessionStoreTest, Remove_TombstonesUntilEndOrFortyEightHoursAndPushes)
{
    const QUuid listed = QUuid::createUuid();
    const QUuid unlisted = QUuid::createUuid();
    const QUuid noStart = QUuid::createUuid();
    const QUuid phone = QUuid::createUuid();
    // The phone's id is in the Mac list as well but is not passed for removal, so it is the one
    // entry that must still be persisted afterwards.
    prefs().setData("MacDorvingSessions", encoded(QList{macSession(listed, now(), 600), macSession(phone, now(), 60)}));
    prefs().setData("ActiveSessions",
                    encoded(QList{active("Listed", listed, now().addSecs(-100), 600),
                                  active("No start", noStart, std::nullopt, 300), active("Phone", phone, now(), 600)}));
    loadedStore();

    store().removeMacSessions({listed, unlisted, noStart});
    // The 3 counts the ids passed in and not the entries deleted: only one of them was in the Mac
    // list.
    EXPECT_TRUE(console.contains("🗑️ [Mac] Cleared 3 dorving session(s) locally (1 still persisted)"));
    EXPECT_EQ(storedMacSessions().size(), 1);
    // The stop holds until the planned end: started 100 seconds ago for 600 seconds leaves 500.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(listed)), now().addSecs(500));
    // With no active record there is no end to work out, so the stop holds for the fixed 48 hours:
    // 48 * 3600 = 172800 seconds.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(unlisted)), now().addSecs(172'800));
    // The record has a duration but no start, so the full 300 seconds are counted from the moment
    // of the stop.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(noStart)), now().addSecs(300));
    EXPECT_EQ(store().recentlyStoppedSessions().size(), 3);
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Phone"});

    mac.settle();
    // Says 2 where the local line said 3, because this counts active records taken out and the
    // unlisted id had none.
    EXPECT_TRUE(console.contains("☁️ [Mac] Removed 2 Mac session(s) from backend (kept 1 other sessions)"));
    const DocumentFields doc = mac.documentFields();
    // All three stops reach the cloud, including the one for the id that had no active record.
    EXPECT_EQ(doc.at("stoppedSessionIds").map()->size(), 3u);
    EXPECT_EQ(names(decodedList<DorvingSession>(doc.at("ActiveSessions"))), QStringList{"Phone"});
}

TEST_F(MacSessionStoreTest, Remove_UnlistedIdStillPushesItsTombstone)
{
    loadedStore();
    const QUuid id = QUuid::createUuid();
    store().removeMacSessions({id});
    mac.settle();
    // No active record was removed, so the removal line is not printed. The push still happens,
    // because other devices need to learn of the stop.
    EXPECT_FALSE(console.containsSubstring("☁️ [Mac] Removed"));
    // The cloud keeps a stop as a number of seconds since 1970 under the id's text, here the
    // 48-hour default.
    EXPECT_EQ(mac.documentFields().at("stoppedSessionIds").map()->at(idText(id)).toDouble(),
              seconds1970(now().addSecs(172'800)));
}

TEST_F(MacSessionStoreTest, UpdateDuration_ReplacesAndPushesOrWarns)
{
    const QUuid id = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Deep", id, now(), 600)}));
    loadedStore();

    // The value is the new total and not an extension: 600 becomes 1800, not 2400.
    store().updateSessionDuration(id, 1800);
    EXPECT_EQ(store().activeSessions().first().duration, 1800);
    EXPECT_EQ(storedActive().first().duration, 1800);
    mac.settle();
    EXPECT_TRUE(console.contains("☁️ [Mac] Synced extended session duration to backend"));
    EXPECT_EQ(cloudActive().first().duration, 1800);

    // An id without an active record only leads to a warning here; the session changed above is
    // not touched by it.
    const QUuid missing = QUuid::createUuid();
    store().updateSessionDuration(missing, 10);
    EXPECT_TRUE(
        console.contains(QStringLiteral("⚠️ [Mac] Session %1 not found in activeSessions for duration update")
                             .arg(idText(missing))));
}

TEST_F(MacSessionStoreTest, StopPhone_TombstonesSessionAndScheduleAndRecordsManualStopsLater)
{
    const QUuid scheduleId = QUuid::createUuid();
    const QUuid id = QUuid::createUuid();
    // Started 60 seconds ago for 900 seconds, so 840 are left; every tombstone and manual stop
    // below ends there.
    const auto session = active("Phone focus", id, now().addSecs(-60), 900, scheduleId);
    prefs().setData("ActiveSessions", encoded(QList{session}));
    loadedStore();
    int posted = 0;
    // The callback captures posted by reference, so the counter is declared first and outlives the
    // observation.
    NotificationObservation observation(mac.notifications, DataManager::sessionStateDidChange,
                                        [&](const QString &, const QVariantMap &) { ++posted; });

    store().stopPhoneSession(session);
    EXPECT_TRUE(console.contains("🛑 [Mac] Stopping iOS session 'Phone focus' remotely"));
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(id)), now().addSecs(840));
    // The schedule is stopped along with its session, or the same schedule could start the session
    // again within the remaining time.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(scheduleId)), now().addSecs(840));
    EXPECT_TRUE(store().recentlyStoppedSessions().contains(idText(id)));
    // The manual stops reach the engine only as settle() runs queued work, so code that reads them
    // right after the call finds none yet.
    EXPECT_TRUE(engine().manualStops.isEmpty());

    mac.settle();
    ASSERT_EQ(engine().manualStops.size(), 2);
    // The order is fixed: the session's id first, then the schedule's, both with the same end.
    EXPECT_EQ(engine().manualStops.at(0), std::make_pair(id, now().addSecs(840)));
    EXPECT_EQ(engine().manualStops.at(1), std::make_pair(scheduleId, now().addSecs(840)));
    EXPECT_TRUE(
        console.contains("☁️ [Mac] Removed iOS session 'Phone focus' from backend - iOS will sync and stop"));
    EXPECT_TRUE(cloudActive().isEmpty());
}

TEST_F(MacSessionStoreTest, StopPhone_SessionNoLongerListedStillRecordsButPostsNothing)
{
    loadedStore();
    int posted = 0;
    NotificationObservation observation(mac.notifications, DataManager::sessionStateDidChange,
                                        [&](const QString &, const QVariantMap &) { ++posted; });
    const QUuid id = QUuid::createUuid();
    const int transactions = mac.db.transactionAttemptCount();
    store().stopPhoneSession(active("Gone", id, std::nullopt, 300, id));
    mac.settle();
    EXPECT_TRUE(console.contains("⚠️ [Mac] Session 'Gone' not found in activeSessions"));
    EXPECT_EQ(posted, 0);
    // There is no listed record to take out, so no transaction is attempted, although the stop
    // itself is still recorded locally.
    EXPECT_EQ(mac.db.transactionAttemptCount(), transactions);
    // No start time: the tombstone runs the full duration from the stop. The schedule id equals
    // the session id, so one manual stop.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(id)), now().addSecs(300));
    EXPECT_EQ(engine().manualStops.size(), 1);
}

TEST_F(MacSessionStoreTest, SetActiveSessions_ClearsTombstonesAndPushes)
{
    loadedStore();
    const QUuid scheduleId = QUuid::createUuid();
    const QUuid id = QUuid::createUuid();
    store().recordStopTombstone(id, now().addSecs(600));
    store().recordStopTombstone(scheduleId, now().addSecs(600));
    // The session's id loses its stop altogether because it is set as active again, while the
    // schedule's stop remains for earlier starts.
    store().setActiveSessions({active("Phone only", id, now(), 600, scheduleId)});
    EXPECT_FALSE(store().stoppedSessionTombstones().contains(idText(id)));
    // The schedule's own id stays stopped for what ran before the stop (this Mac's session of
    // the schedule carries that id), and not for a start after it.
    EXPECT_TRUE(store().isStopTombstoned(scheduleId, now().addSecs(-60)));
    // One second later is well inside the 600 seconds of the tombstone, yet it counts as a new
    // start and is let through.
    EXPECT_FALSE(store().isStopTombstoned(scheduleId, now().addSecs(1)));
    EXPECT_EQ(storedActive().size(), 1);
    mac.settle();
    EXPECT_TRUE(console.contains("☁️ [Mac] Synced 1 active session(s) to backend"));
    EXPECT_EQ(names(cloudActive()), QStringList{"Phone only"});
}

// A schedule's runs on this Mac share its id. The stop of a long run holds for that run after a
// later, shorter run of the same id started and was stopped too, so a copy of the long run that
// comes back (from a device that never heard of the stop) is kept out.
TEST_F(MacSessionStoreTest, StopOfAnEarlierRunHoldsThroughALaterRunOfTheSameId)
{
    loadedStore();
    const ScheduledSession evening = macSchedule(QStringLiteral("Evening"));
    store().saveSession(evening, false);
    const QDateTime longStart = now();
    store().saveMacSession(macSession(evening.id, longStart, 6 * 3600), evening.name);
    mac.settle();
    // A copy taken before the removal. It plays the stale record that another device sends back at
    // the end.
    const DorvingSession longRun = store().activeSessions().first();
    // The first stop has to hold until the long run's planned end, 6 * 3600 = 21600 seconds after
    // longStart.
    store().removeMacSessions({evening.id});
    mac.settle();

    advance(60);
    store().saveMacSession(macSession(evening.id, now(), 600), evening.name);
    mac.settle();
    EXPECT_EQ(store().activeSessions().size(), 1) << "a later start of the id is let through";
    advance(60);
    // Stopped 120 seconds after longStart. The short run was due to end at 60 + 600 = 660, so a
    // stop kept for this run alone would be over by then.
    store().removeMacSessions({evening.id});
    mac.settle();

    // The clock is now at 1320 seconds, past the short run's end at 660 but far before the long
    // run's at 21600. Only a first stop that survived the second one still covers longStart.
    advance(1200);
    EXPECT_TRUE(store().isStopTombstoned(evening.id, longStart));
    // The update lists the long run as active and carries no stop, so the local tombstone alone
    // must keep it out.
    store().handleRealtimeUpdate({{"Sessions", documentList(QList{evening})},
                                  {"ActiveSessions", documentList(QList{longRun})}});
    mac.settle();
    EXPECT_TRUE(store().activeSessions().isEmpty());
}

