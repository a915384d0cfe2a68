/*
 * Runs the session store and the session engine together, with simulated firewall and app
 * blockers, to check that a change in the store reaches the blockers and comes back as the store's
 * list of active sessions. Changes come in two ways: local calls that save, toggle or delete a
 * schedule, and document updates as another device would send them. Each change is followed by
 * settle() before the results are checked.
 */
#include "EngineOnStoreFixture.h"

using namespace enginetest;
using StoreTest::active;
using StoreTest::documentList;
using StoreTest::macSchedule;

namespace {

// The session store driving the real session engine (simulated blockers) through its hooks.
class DataManagerOnEngine : public EngineOnStoreFixture {
protected:
    // The store is created and loaded before the engine, which is then built on a store that
    // already has its data.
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
    // Five minutes pass between saving and enabling; the session must then run for 25 * 60 = 1500
    // s. A session started from a schedule is also keyed by the schedule's own id.
    clock.advanceMs(5 * 60'000);
    settle();

    store().toggleSession(evening);
    settle();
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

    store().toggleSession(evening);
    settle();
    ASSERT_TRUE(engine->currentSessions().contains(evening.id));

    // With true as the second argument the call deletes the schedule instead of saving it. As its
    // session is running, the engine, the blockers, the local list and both document lists must
    // all be cleared.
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

    store().handleRealtimeUpdate(
        {{"Sessions", documentList(QList{reading})}, {"ActiveSessions", documentList(QList{session})}});
    settle();
    // Here the engine uses the id the session arrived with, not that of its schedule.
    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Reading"));
    EXPECT_EQ(firewall->appliedDomains(), (QStringList{"example.com", "video.example"}));
    EXPECT_EQ(store().activeSessions().size(), 1);

    clock.advanceMs(60'000);
    // The update both empties the active list and names the session as stopped. The value beside
    // the id is the start plus 1800 s, its planned end; only 60 s have passed, so the block is
    // lifted by the stop and not by the session running out.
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

} // namespace
