/*
 * Runs the store and the session engine together, so that a change on either side has to show up
 * on the other. Schedules, realtime snapshots and backend loads go into the store, and the results
 * are read from the engine's sessions, the simulated firewall and app blocker, the store's active
 * list and the document. Much of this travels through queued work, so settle() has to run between
 * an action and its checks. The last two tests depend on a finer order: they change state after
 * the database has answered but before the main loop delivers that answer.
 */
#include "Core/Managers/Support/EngineOnStoreFixture.h"

using namespace enginetest;
using StoreTest::active;
using StoreTest::documentList;
using StoreTest::macSchedule;

namespace {

// The session store driving the real session engine (simulated blockers) through its hooks.
class DataManagerOnEngine : public EngineOnStoreFixture {
protected:
    // The store is created and loaded before the engine exists. The load matters for the document
    // checks, since the store doesn't sync anything until it has read the document once in a run.
    DataManagerOnEngine()
    {
        mac.makeStore();
        mac.load();
        makeEngine();
    }

    DataManager &store() { return *mac.store; }
};

TEST_F(DataManagerOnEngine, EnablingDisablingAndDeletingAScheduleDriveItsMacSession)
{
    auto evening = macSchedule(QStringLiteral("Evening"));
    evening.isEnabled = false;
    store().saveSession(evening, false);
    // Five minutes pass before the schedule is enabled, so the session gets the 25 minutes that
    // remain and not the schedule's full length.
    clock.advanceMs(5 * 60'000);
    settle();

    store().toggleSession(evening);
    settle();
    // The Mac session runs under the schedule's own id, so both the engine and the store can be
    // asked for it by evening.id.
    ASSERT_TRUE(engine->currentSessions().contains(evening.id));
    EXPECT_EQ(engine->currentSessions().value(evening.id).duration, 25 * 60);
    EXPECT_EQ(firewall->appliedDomains(), (QStringList{"example.com", "video.example"}));
    ASSERT_EQ(store().activeSessions().size(), 1);
    EXPECT_EQ(store().activeSessions().first().scheduledSessionId, evening.id);

    store().toggleSession(evening);
    settle();
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_TRUE(store().activeSessions().isEmpty());

    // Starts the same id that was stopped a moment ago. The earlier stop must not keep the new run
    // from starting.
    store().toggleSession(evening);
    settle();
    ASSERT_TRUE(engine->currentSessions().contains(evening.id));

    // With true as its second argument saveSession() deletes the schedule. It is enabled and
    // running here, so the delete also has to end the session, lift the blocking and empty both
    // lists in the document.
    store().saveSession(evening, true);
    settle();
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_FALSE(apps->active);
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(store().loadMacSessions().isEmpty());
    const DocumentFields doc = mac.documentFields();
    EXPECT_TRUE(StoreTest::decodedList<DorvingSession>(doc.at("ActiveSessions")).isEmpty());
    EXPECT_TRUE(StoreTest::decodedList<ScheduledSession>(doc.at("Sessions")).isEmpty());
}

TEST_F(DataManagerOnEngine, SessionsStartedAndStoppedElsewhereAreEnforcedAndLiftedHere)
{
    const auto reading = macSchedule(QStringLiteral("Reading"));
    const auto session = active(QStringLiteral("Reading"), QUuid::createUuid(), clock.now(), 1800, reading.id);

    // The session points to its schedule through reading.id, and both arrive in one snapshot, so
    // the schedule is at hand when the engine starts blocking.
    store().handleRealtimeUpdate(
        {{"Sessions", documentList(QList{reading})}, {"ActiveSessions", documentList(QList{session})}});
    settle();
    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Reading"));
    EXPECT_EQ(firewall->appliedDomains(), (QStringList{"example.com", "video.example"}));
    EXPECT_EQ(store().activeSessions().size(), 1);

    clock.advanceMs(60'000);
    // The session is gone from the list and also has a stop entry. That entry expires at the
    // session's planned end, 1800 seconds after its start; one minute in, it is still live for
    // another 1740 seconds.
    store().handleRealtimeUpdate(
        {{"ActiveSessions", DocumentValue(DocumentList{})},
         {"stoppedSessionIds",
          DocumentValue(DocumentMap{
              {StoreTest::idText(session.id), DocumentValue(StoreTest::seconds1970(*session.startTime) + 1800)}})}});
    settle();
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(store().loadMacSessions().isEmpty());
}

TEST_F(DataManagerOnEngine, LoadFindingAllLocalSessionsStopped_LeavesASessionStartedAfterItRunning)
{
    const auto deepWork = StoreTest::macSession(QUuid::createUuid(), clock.now(), 3600);
    engine->startSession(deepWork, QStringLiteral("Deep Work"));
    settle();
    // The phone stopped it: the document lists nothing and holds its stop.
    const DocumentValue stop =
        DocumentMap{{StoreTest::idText(deepWork.id), StoreTest::seconds1970(clock.now()) + 3600}};
    mac.writeDocument({{"ActiveSessions", DocumentList{}}, {"stoppedSessionIds", stop}}, SetOption::Merge);

    // The load's answer waits on the main loop; a snapshot queued behind it starts a phone
    // session with Mac content before the load's stop of local blocking runs.
    const auto reading = macSchedule(QStringLiteral("Reading"));
    const auto session = active(QStringLiteral("Reading"), QUuid::createUuid(), clock.now(), 1800, reading.id);
    store().loadFromBackend();
    // Waits for the database alone, without running the main loop, so the load's answer is already
    // queued when the snapshot is posted behind it.
    mac.db.waitForIdle();
    loop.post([&] {
        store().handleRealtimeUpdate({{"Sessions", documentList(QList{reading})},
                                      {"ActiveSessions", documentList(QList{session})},
                                      {"stoppedSessionIds", stop}});
    });
    settle();

    // The stop must reach just the session the phone ended. Stopping whatever runs by then would
    // also end the one the snapshot started.
    EXPECT_FALSE(engine->currentSessions().contains(deepWork.id));
    EXPECT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(StoreTest::names(store().activeSessions()), QStringList{"Reading"});
    ASSERT_EQ(store().loadMacSessions().size(), 1);
    EXPECT_EQ(store().loadMacSessions().first().id, session.id);
    EXPECT_EQ(firewall->appliedDomains(), (QStringList{"example.com", "video.example"}));
}

TEST_F(DataManagerOnEngine, LoadReadBeforeAnExtension_DoesNotRollItBack)
{
    const auto deepWork = StoreTest::macSession(QUuid::createUuid(), clock.now(), 1800);
    engine->startSession(deepWork, QStringLiteral("Deep Work"));
    settle();

    // The document has been read, with the session's old duration, when the user extends it.
    store().loadFromBackend();
    // Fixes the order: the read finishes with 1800 seconds, and its answer is delivered only in
    // the settle() after the extension.
    mac.db.waitForIdle();
    engine->extendSession(deepWork.id, 900);
    settle();

    ASSERT_EQ(store().activeSessions().size(), 1);
    // 1800 plus the 900 added here. Taking over the duration that was read would give 1800 again.
    EXPECT_EQ(store().activeSessions().first().duration, 2700);
    // Checks the published copy as well, so that other devices also get the extended duration.
    mac.persist();
    const auto published = StoreTest::decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"));
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published.first().duration, 2700);
}

} // namespace
