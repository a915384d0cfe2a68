/*
 * Checks how the store reads, prunes, merges and rewrites the data it keeps in preferences, and
 * how it stops a session by its schedule id. Tests that start from saved data put it into the
 * preferences first, because makeStore() is where the store reads it. They then act on the store
 * and look at two places: its in-memory maps and the JSON left in the preferences, which can
 * differ until something is persisted. Time comes from the fixture's clock, moved by advance(), so
 * expiry limits are exact to the second. The stop and delete tombstones differ in when a merge
 * prunes them, and the later merge tests pin that difference.
 */
#include "Core/Managers/Support/StoreTestSupport.h"

using namespace StoreTest;

namespace {

// Builds the stored form of a date map, a JSON object from id text to encoded date, so a test can
// seed preferences without going through the store. storedDateMap() is its inverse.
QByteArray dateMap(std::initializer_list<std::pair<QString, QDateTime>> entries)
{
    QJsonObject object;
    for (const auto &[id, date] : entries)
        object.insert(id, Json::encodeDate(date));
    return Json::serialize(object);
}

// A key that was never written reads as "{}", so an empty result means either a missing key or an
// empty map; it can't tell the two apart.
DataManager::DateMap storedDateMap(const Preferences &prefs, const QString &key)
{
    DataManager::DateMap out;
    const QJsonObject object = Json::parseObject(prefs.data(key).value_or(QByteArray("{}")));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        out.insert(it.key(), Json::decodeDate(it.value().toDouble()));
    return out;
}

class DataManagerLocal : public StoreFixture {};

} // namespace

TEST_F(DataManagerLocal, LoadLocal_ReadsListsAndPrunesTombstones)
{
    const QString live = idText(QUuid::createUuid());
    const QString expired = idText(QUuid::createUuid());
    // Sits exactly on the limit: an expiry equal to the current time already counts as expired, so
    // this id must go along with the one a second past.
    const QString expiresNow = idText(QUuid::createUuid());
    prefs().setData("DorvedApps", encoded(QList{app("com.example.a")}));
    prefs().setData("DorvedWebsites", encoded(QList{website("a.com"), website("b.com")}));
    prefs().setData("Sessions", encoded(QList{schedule("Work")}));
    prefs().setData("ActiveSessions", encoded(QList{active("Run", QUuid::createUuid(), now(), 600)}));
    prefs().setData("StoppedSessionTombstones",
                    dateMap({{live, now().addSecs(60)}, {expired, now().addSecs(-1)}, {expiresNow, now()}}));
    // Stop times carry no expiry of their own. The second entry is dropped because its tombstone
    // has expired, not because the stop lies 100 seconds back.
    prefs().setData("StoppedSessionStoppedAt", dateMap({{live, now()}, {expired, now().addSecs(-100)}}));
    // Here the expired entry lies exactly at now, which checks the same limit for deleted
    // schedules.
    prefs().setData("DeletedScheduleTombstones", dateMap({{live, now().addDays(2)}, {expired, now()}}));

    makeStore();

    EXPECT_EQ(store().dorvedApps().size(), 1);
    EXPECT_EQ(store().dorvedWebsites().size(), 2);
    EXPECT_EQ(names(store().sessions()), QStringList{"Work"});
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Run"});
    EXPECT_EQ(store().stoppedSessionTombstones().keys(), QStringList{live});
    EXPECT_EQ(store().stoppedSessionStoppedAt().keys(), QStringList{live});
    EXPECT_EQ(store().deletedScheduleTombstones().keys(), QStringList{live});
    EXPECT_TRUE(console.contains("📂 [Mac] Loaded: 1 apps, 2 websites, 1 sessions"));
    // The pruned maps are written by the next operation that persists them, not by the load.
    EXPECT_EQ(storedDateMap(prefs(), "StoppedSessionTombstones").size(), 3);
}

TEST_F(DataManagerLocal, LoadLocal_UndecodableListReadsEmptyAndStaysStored)
{
    // Well-formed JSON whose id can't be decoded: one bad element makes the whole list read as
    // empty. The "{" below covers the other case, text that doesn't parse at all.
    const QByteArray corrupt = R"([{"id":"not-a-uuid","name":"Work"}])";
    prefs().setData("Sessions", corrupt);
    prefs().setData("DorvedApps", QByteArray("{"));
    makeStore();

    EXPECT_TRUE(store().sessions().isEmpty());
    EXPECT_TRUE(store().dorvedApps().isEmpty());
    // The stored bytes must survive the load. Writing the empty list back would destroy data that
    // could not be read this time.
    EXPECT_EQ(prefs().data("Sessions"), corrupt);
    EXPECT_EQ(prefs().data("DorvedApps"), QByteArray("{"));
}

TEST_F(DataManagerLocal, LoadLocal_UndecodableTombstoneMapLeavesFieldEmpty)
{
    const QString id = idText(QUuid::createUuid());
    // Valid JSON, but the date is a string where a number is expected, so the map fails to decode
    // as a whole.
    prefs().setData("StoppedSessionTombstones", QByteArray(R"({"x": "soon"})"));
    prefs().setData("StoppedSessionStoppedAt", dateMap({{id, now()}}));
    makeStore();
    EXPECT_TRUE(store().stoppedSessionTombstones().isEmpty());
    // The stop time itself is readable, yet it goes too, since no tombstone is left for its id.
    EXPECT_TRUE(store().stoppedSessionStoppedAt().isEmpty());
}

// One row of the isStopTombstoned() table: a tombstone's expiry, an optional session start, and
// the answer expected for that pair.
struct TombstoneCase {
    // Becomes part of the test name, so it must be unique among the rows and use just letters,
    // digits and underscores.
    const char *label;
    qint64 expiryOffset;               // seconds from now
    // Without a value the start is unknown and the expiry alone decides.
    std::optional<qint64> startOffset; // seconds from the recorded stop
    bool tombstoned;
};

class StopTombstoneTest : public DataManagerLocal, public testing::WithParamInterface<TombstoneCase> {};

TEST_P(StopTombstoneTest, IsStopTombstoned)
{
    const TombstoneCase &c = GetParam();
    makeStore();
    const QUuid id = QUuid::createUuid();
    // recordStopTombstone() takes no stop time; it records the current one. The clock doesn't move
    // in this test, so this value equals the recorded stop and start offsets can be counted from
    // it.
    const QDateTime stoppedAt = now();
    store().recordStopTombstone(id, now().addSecs(c.expiryOffset));
    std::optional<QDateTime> start;
    if (c.startOffset)
        start = stoppedAt.addSecs(*c.startOffset);
    EXPECT_EQ(store().isStopTombstoned(id, start), c.tombstoned);
}

// An id is tombstoned while its expiry is later than now and its start, if known, is not later
// than the recorded stop. With expiry 60, a start offset of 0 still matches the stop, while 1
// means a new run that must be let through. With expiry -10 the answer is false even for a start
// 600 seconds before the stop.
INSTANTIATE_TEST_SUITE_P(Cases, StopTombstoneTest,
                         testing::Values(TombstoneCase{"NoStartLiveExpiry", 60, std::nullopt, true},
                                         TombstoneCase{"NoStartExpiryNow", 0, std::nullopt, false},
                                         TombstoneCase{"StartEqualsStop", 60, 0, true},
                                         TombstoneCase{"StartBeforeStop", 60, -600, true},
                                         TombstoneCase{"StartOneSecondAfterStop", 60, 1, false},
                                         TombstoneCase{"StartedAfterExpiry", -10, -5, false},
                                         TombstoneCase{"ExpiredWithOldStart", -10, -600, false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(DataManagerLocal, StopTombstone_UnknownIdIsNotTombstoned)
{
    makeStore();
    EXPECT_FALSE(store().isStopTombstoned(QUuid::createUuid(), now()));
}

TEST_F(DataManagerLocal, StopTombstone_RecordPersistsBothMapsAndClearWritesOnlyWhenPresent)
{
    makeStore();
    const QUuid id = QUuid::createUuid();
    store().recordStopTombstone(id, now().addSecs(300));
    EXPECT_EQ(storedDateMap(prefs(), "StoppedSessionTombstones").value(idText(id)), now().addSecs(300));
    EXPECT_EQ(storedDateMap(prefs(), "StoppedSessionStoppedAt").value(idText(id)), now());

    // The synchronize count shows whether a clear wrote anything: clearing an id without a
    // tombstone must leave it unchanged.
    const int syncs = prefs().synchronizeCount();
    store().clearStopTombstone(QUuid::createUuid());
    EXPECT_EQ(prefs().synchronizeCount(), syncs);
    store().clearStopTombstone(id);
    // Compares with "greater than" so that the test doesn't fix how many synchronizations one
    // write takes.
    EXPECT_GT(prefs().synchronizeCount(), syncs);
    EXPECT_TRUE(storedDateMap(prefs(), "StoppedSessionTombstones").isEmpty());
    EXPECT_FALSE(store().isStopTombstoned(id, std::nullopt));
}

TEST_F(DataManagerLocal, StopTombstone_PersistingDropsExpiredEntries)
{
    makeStore();
    const QUuid old = QUuid::createUuid();
    store().recordStopTombstone(old, now().addSecs(10));
    // Moves one second past the first expiry. Nothing prunes at that moment; recording the second
    // tombstone does, and it removes the old id from memory and from both stored maps.
    advance(11);
    const QUuid fresh = QUuid::createUuid();
    store().recordStopTombstone(fresh, now().addSecs(10));
    EXPECT_EQ(storedDateMap(prefs(), "StoppedSessionTombstones").keys(), QStringList{idText(fresh)});
    EXPECT_EQ(storedDateMap(prefs(), "StoppedSessionStoppedAt").keys(), QStringList{idText(fresh)});
    EXPECT_EQ(store().stoppedSessionTombstones().keys(), QStringList{idText(fresh)});
}

TEST_F(DataManagerLocal, StopTombstone_RemoteMergeKeepsLaterExpiry)
{
    makeStore();
    const QUuid localLater = QUuid::createUuid();
    const QUuid remoteLater = QUuid::createUuid();
    const QUuid remoteOnly = QUuid::createUuid();
    store().recordStopTombstone(localLater, now().addSecs(500));
    store().recordStopTombstone(remoteLater, now().addSecs(100));

    // Five remote expiries, three survivors. The local 500 beats the remote 200, the remote 900
    // beats the local 100, and the id known only remotely is added, with its expiry given as an
    // integer instead of a double. The text value is skipped without spoiling the rest, and the
    // expiry five seconds ago is not taken over.
    const DocumentFields document{
        {"stoppedSessionIds", DocumentMap{{idText(localLater), seconds1970(now().addSecs(200))},
                                          {idText(remoteLater), seconds1970(now().addSecs(900))},
                                          {idText(remoteOnly), qint64(seconds1970(now())) + 50},
                                          {idText(QUuid::createUuid()), "soon"},
                                          {idText(QUuid::createUuid()), seconds1970(now().addSecs(-5))}}},
        {"stoppedSessionTimes", DocumentMap{{idText(remoteOnly), seconds1970(now().addSecs(-20))},
                                            {idText(QUuid::createUuid()), seconds1970(now())}}}};
    store().mergeRemoteStopTombstones(document);

    const auto &tombstones = store().stoppedSessionTombstones();
    EXPECT_EQ(tombstones.size(), 3);
    EXPECT_EQ(tombstones.value(idText(localLater)), now().addSecs(500));
    EXPECT_EQ(tombstones.value(idText(remoteLater)), now().addSecs(900));
    EXPECT_EQ(tombstones.value(idText(remoteOnly)), now().addSecs(50));
    // Stop times only for ids that keep a tombstone; the local stop time is the later one.
    EXPECT_EQ(store().stoppedSessionStoppedAt().size(), 3);
    // This id was never stopped here, so its stop time can come only from the remote map. The
    // other remote stop time has no tombstone and is ignored, which keeps the count at three.
    EXPECT_EQ(store().stoppedSessionStoppedAt().value(idText(remoteOnly)), now().addSecs(-20));
    EXPECT_EQ(storedDateMap(prefs(), "StoppedSessionTombstones").size(), 3);
}

TEST_F(DataManagerLocal, StopTombstone_MergeWithoutRemoteMapsStillPrunesAndRewrites)
{
    const QString expired = idText(QUuid::createUuid());
    prefs().setData("StoppedSessionTombstones", dateMap({{expired, now().addSecs(30)}}));
    prefs().setData("StoppedSessionStoppedAt", dateMap({{expired, now()}}));
    makeStore();
    advance(31);
    // The field has the wrong type and the stop times are absent, so there is nothing to merge.
    // The entry expired one second ago (30 against 31) and must still leave both memory and the
    // preferences.
    store().mergeRemoteStopTombstones(DocumentFields{{"stoppedSessionIds", "not a map"}});
    EXPECT_TRUE(store().stoppedSessionTombstones().isEmpty());
    EXPECT_TRUE(storedDateMap(prefs(), "StoppedSessionTombstones").isEmpty());
    EXPECT_TRUE(storedDateMap(prefs(), "StoppedSessionStoppedAt").isEmpty());
}

TEST_F(DataManagerLocal, DeleteTombstone_DefaultLastsThirtyDays)
{
    makeStore();
    const QUuid id = QUuid::createUuid();
    store().recordDeleteTombstone(id);
    // 30 days of 86,400 seconds make 2,592,000.
    EXPECT_EQ(store().deletedScheduleTombstones().value(idText(id)), now().addSecs(2'592'000));
    EXPECT_EQ(storedDateMap(prefs(), "DeletedScheduleTombstones").value(idText(id)), now().addSecs(2'592'000));
    // Recording the same id again replaces the expiry even when the new one is earlier. Keeping
    // the later date is a rule of the remote merge, not of a local record.
    store().recordDeleteTombstone(id, now().addSecs(5));
    EXPECT_EQ(store().deletedScheduleTombstones().value(idText(id)), now().addSecs(5));
}

TEST_F(DataManagerLocal, DeleteTombstone_RemoteMapMergesLaterAndAbsentMapTouchesNothing)
{
    const QString stale = idText(QUuid::createUuid());
    const QString kept = idText(QUuid::createUuid());
    prefs().setData("DeletedScheduleTombstones", dateMap({{stale, now().addSecs(10)}, {kept, now().addSecs(100)}}));
    makeStore();
    advance(20);
    // The stale entry expired ten seconds ago but is still stored. A null pointer or a value that
    // isn't a map must leave it there, unlike the stop tombstone merge, which prunes even without
    // remote data.
    const QByteArray before = prefs().data("DeletedScheduleTombstones").value();

    store().mergeRemoteDeleteTombstones(nullptr);
    const DocumentValue notAMap(DocumentList{});
    store().mergeRemoteDeleteTombstones(&notAMap);
    EXPECT_EQ(prefs().data("DeletedScheduleTombstones"), before);
    EXPECT_EQ(store().deletedScheduleTombstones().size(), 2);

    const QString remote = idText(QUuid::createUuid());
    // Twenty seconds have passed, so the local expiry of the kept id, set at 100, is now 80
    // seconds away and wins over the remote 50. A usable map also triggers pruning: the stale id
    // leaves, the remote one joins, and the size is again two.
    const DocumentValue map(
        DocumentMap{{kept, seconds1970(now().addSecs(50))}, {remote, seconds1970(now().addSecs(70))}});
    store().mergeRemoteDeleteTombstones(&map);
    EXPECT_EQ(store().deletedScheduleTombstones().size(), 2);
    EXPECT_EQ(store().deletedScheduleTombstones().value(kept), now().addSecs(80));
    EXPECT_EQ(store().deletedScheduleTombstones().value(remote), now().addSecs(70));
    EXPECT_FALSE(storedDateMap(prefs(), "DeletedScheduleTombstones").contains(stale));
}

TEST_F(DataManagerLocal, StopSession_OnThisMacStopsThroughEngineAfterReturning)
{
    const QUuid scheduleId = QUuid::createUuid();
    const QUuid sessionId = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Deep", sessionId, now(), 600, scheduleId)}));
    makeStore();
    // Listing the session as running in the engine is what makes it a session of this Mac. The
    // next test leaves this unset and takes the other path.
    engine().running = {sessionId};

    // Takes the schedule's id, while the engine is later given the session's id. The stop is
    // queued on the loop, so the engine must not see it before runPending().
    store().stopSession(scheduleId);
    EXPECT_TRUE(engine().stops.isEmpty());
    loop.runPending();
    ASSERT_EQ(engine().stops.size(), 1);
    EXPECT_EQ(engine().stops.first(), std::make_pair(sessionId, true));
}

TEST_F(DataManagerLocal, StopSession_ElsewhereStopsAsPhoneSessionAndUnknownDoesNothing)
{
    const QUuid scheduleId = QUuid::createUuid();
    const QUuid sessionId = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Phone", sessionId, now(), 600, scheduleId)}));
    makeStore();

    store().stopSession(QUuid::createUuid());
    EXPECT_EQ(store().activeSessions().size(), 1);

    // The engine isn't running this session, so the store removes it from its own list at once,
    // without waiting for the loop.
    store().stopSession(scheduleId);
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(console.contains("🛑 [Mac] Stopping iOS session 'Phone' remotely"));
    mac.settle();
}
