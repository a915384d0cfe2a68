/*
 * Runs the engine on a real session store and checks that the two agree over a session's life:
 * start, restart, extension, stop and natural end. The store keeps Mac sessions and active records
 * in separate lists, so the tests look at both after a change. Tests create the store before the
 * engine that uses it, and settle() or advance() must run before results are read.
 */
#include "EngineOnStoreFixture.h"

using namespace enginetest;

namespace {

class MacDorvingStoreTest : public EngineOnStoreFixture {
protected:
    QList<MacDorvingSession> storedMacSessions() { return mac.store->loadMacSessions(); }
};

TEST_F(MacDorvingStoreTest, SessionIsStoredRestoredAfterARestartAndRemovedAtItsEnd)
{
    mac.makeStore();
    mac.load();
    makeEngine();
    const MacDorvingSession session =
        makeSession(clock.now(), 3600, {QStringLiteral("app.one")}, {QStringLiteral("site.example")});
    engine->startSession(session, QStringLiteral("Deep Work"));
    settle();

    // Asserted rather than expected, because first() on an empty list is undefined.
    ASSERT_EQ(storedMacSessions().size(), 1);
    EXPECT_EQ(storedMacSessions().first().id, session.id);
    ASSERT_EQ(mac.store->activeSessions().size(), 1);
    EXPECT_EQ(mac.store->activeSessions().first().name, QStringLiteral("Deep Work"));

    advance(std::chrono::minutes(10));

    // The program ends; a new one reads the same preferences and database.
    engine.reset();
    adapter.reset();
    mac.store.reset();
    *apps = AppBlockerState();
    mac.makeStore();
    // Built before the load this time, to show that an engine on an unloaded store starts out with
    // no sessions.
    makeEngine();
    EXPECT_TRUE(engine->currentSessions().isEmpty()) << "the restore waits for the cloud load";
    mac.load();
    advance(std::chrono::milliseconds(100));

    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Deep Work"));
    // The original start time must survive, or the restored session would run a full hour again
    // instead of the 50 minutes left.
    EXPECT_EQ(engine->currentSessions().value(session.id).startTime, session.startTime);
    // The blocker state was blanked at the restart, so this can only be true if the restored
    // session was enforced again.
    EXPECT_TRUE(apps->active);
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("site.example")});

    // With the 10 minutes and 100 ms already passed, this moves the clock just beyond the 3600 s
    // end.
    advance(std::chrono::minutes(50));

    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(storedMacSessions().isEmpty());
    EXPECT_TRUE(mac.store->activeSessions().isEmpty());
    EXPECT_TRUE(mac.store->recentlyStoppedSessions().contains(StoreTest::idText(session.id)));
    EXPECT_FALSE(firewall->hasRules());
}

TEST_F(MacDorvingStoreTest, StoppingAMacSessionKeepsAPhoneSessionOfTheSameName)
{
    mac.makeStore();
    mac.load();
    const QUuid phoneId = QUuid::createUuid();
    mac.store->setActiveSessions({StoreTest::active(QStringLiteral("Focus"), phoneId, clock.now(), 3600)});
    makeEngine();

    const MacDorvingSession session = makeSession(clock.now(), 1800, {QStringLiteral("app.one")}, {});
    engine->startSession(session, QStringLiteral("Focus"));
    settle();
    engine->stopSession(session.id, true);
    settle();

    ASSERT_EQ(mac.store->activeSessions().size(), 1);
    // Both records are called "Focus", so the removal must go by id; matching on the name would
    // take the phone's session too.
    EXPECT_EQ(mac.store->activeSessions().first().id, phoneId);
    EXPECT_TRUE(storedMacSessions().isEmpty());
}

TEST_F(MacDorvingStoreTest, ExtendingUpdatesTheActiveRecordsDuration)
{
    mac.makeStore();
    mac.load();
    makeEngine();
    const MacDorvingSession session = makeSession(clock.now(), 1800, {QStringLiteral("app.one")}, {});
    engine->startSession(session, QStringLiteral("Focus"));
    settle();

    engine->extendSession(session.id, 600);
    settle();

    // 1800 + 600 = 2400, and the two lists each hold a duration that has to be updated.
    EXPECT_EQ(mac.store->activeSessions().first().duration, 2400);
    EXPECT_EQ(storedMacSessions().first().duration, 2400);
}

} // namespace
