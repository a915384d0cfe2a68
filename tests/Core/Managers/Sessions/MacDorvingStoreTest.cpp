/*
 * Runs the engine against a store that keeps its data in preferences and a database, to check that
 * the two agree over starts, stops, extensions and restarts. A session started on the engine shows
 * up twice in the store, as a Mac session and as an active record, and both have to change
 * together. The later tests add a phone as a second device on the same cloud database and change
 * sessions while this Mac's program is closed. The order of makeStore(), load() and makeEngine()
 * matters, since it decides whether the engine has to wait for the load.
 */
#include "Core/Managers/Support/EngineOnStoreFixture.h"

using namespace enginetest;

namespace {

class MacDorvingStoreTest : public EngineOnStoreFixture {
protected:
    // Reads the list from the store at each call, so a check sees what is stored at that moment
    // and not what the engine holds in memory.
    QList<MacDorvingSession> storedMacSessions() { return mac.store->loadMacSessions(); }

    // This Mac loads its store, makes the engine and starts an hour of "Deep Work".
    MacDorvingSession startDeepWork()
    {
        mac.makeStore();
        mac.load();
        makeEngine();
        const MacDorvingSession session =
            makeSession(clock.now(), 3600, {QStringLiteral("app.one")}, {QStringLiteral("site.example")});
        engine->startSession(session, QStringLiteral("Deep Work"));
        settle();
        return session;
    }
};

// Covers the whole life of a session: stored, restored after 10 minutes, and removed from both
// lists at its end. The 10 minutes before the restart, 100 ms of waiting and 50 minutes after it
// add up to just over the 3600 s.
TEST_F(MacDorvingStoreTest, SessionIsStoredRestoredAfterARestartAndRemovedAtItsEnd)
{
    const MacDorvingSession session = startDeepWork();

    ASSERT_EQ(storedMacSessions().size(), 1);
    EXPECT_EQ(storedMacSessions().first().id, session.id);
    ASSERT_EQ(mac.store->activeSessions().size(), 1);
    EXPECT_EQ(mac.store->activeSessions().first().name, QStringLiteral("Deep Work"));

    advance(std::chrono::minutes(10));

    // The program ends; a new one reads the same preferences and database.
    engine.reset();
    // The engine goes first and the store last, the reverse of the order in which they are made,
    // so nothing is taken away from under a part still using it.
    adapter.reset();
    mac.store.reset();
    *apps = AppBlockerState();
    mac.makeStore();
    // Made before the load, so that the engine meets a store that is not ready yet.
    makeEngine();
    EXPECT_TRUE(engine->currentSessions().isEmpty()) << "the restore waits for the cloud load";
    mac.load();
    advance(std::chrono::milliseconds(100));

    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Deep Work"));
    EXPECT_EQ(engine->currentSessions().value(session.id).startTime, session.startTime);
    EXPECT_TRUE(apps->active);
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("site.example")});

    advance(std::chrono::minutes(50));

    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(storedMacSessions().isEmpty());
    EXPECT_TRUE(mac.store->activeSessions().isEmpty());
    // Reaching its end also records the session's id as recently stopped, besides removing it from
    // both lists.
    EXPECT_TRUE(mac.store->recentlyStoppedSessions().contains(StoreTest::idText(session.id)));
    EXPECT_FALSE(firewall->hasRules());
}

// Both sessions are called "Focus" and differ only in their ids. Removing the active record by
// name would take the phone's session away too.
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
    EXPECT_EQ(mac.store->activeSessions().first().id, phoneId);
    EXPECT_TRUE(storedMacSessions().isEmpty());
}

// Both stored copies must follow the extension: 1800 + 600 = 2400 s. If just one did, the duration
// restored after a restart would differ from the one in the active list.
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

    EXPECT_EQ(mac.store->activeSessions().first().duration, 2400);
    EXPECT_EQ(storedMacSessions().first().duration, 2400);
}

// This Mac and the phone on one cloud database; this Mac's program ends and starts again.
class MacDorvingRelaunchTest : public MacDorvingStoreTest {
protected:
    void quit()
    {
        engine.reset();
        adapter.reset();
        mac.store.reset();
        *apps = AppBlockerState();
    }

    // The program starts: the engine waits for the first cloud load, then restores.
    void launch()
    {
        // The engine is made before the load, so each launch goes through the waiting restore; the
        // 100 ms let one poll see the finished load.
        mac.makeStore();
        makeEngine();
        mac.load();
        advance(std::chrono::milliseconds(100));
    }

    // Uses the same clock and loop as the Mac, so advance() moves time for both devices.
    StoreTest::Device phone{folder.file(QStringLiteral("cloud.sqlite")), clock, loop};
};

TEST_F(MacDorvingRelaunchTest, SessionStoppedOnThePhoneWhileClosed_IsNotRestored)
{
    const MacDorvingSession session = startDeepWork();
    phone.makeStore();
    phone.load();
    // The list is set as a whole, so the present entries are copied and the new one appended.
    // Passing just the new session would drop "Deep Work".
    phone.store->setActiveSessions(QList<DorvingSession>(phone.store->activeSessions()) << StoreTest::active(
                                       QStringLiteral("Phone focus"), QUuid::createUuid(), clock.now(), 7200));
    phone.settle();

    quit();
    advance(std::chrono::minutes(10));
    phone.load();
    // Besides showing that the phone received the Mac's session, this fixes the order: the next
    // line stops the first entry, which has to be "Deep Work". Only 10 of its 60 minutes have
    // passed, so it cannot have ended by itself.
    ASSERT_EQ(StoreTest::names(phone.store->activeSessions()), (QStringList{"Deep Work", "Phone focus"}));
    phone.store->stopPhoneSession(phone.store->activeSessions().first());
    phone.settle();

    launch();
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_FALSE(apps->active);
    EXPECT_TRUE(storedMacSessions().isEmpty());
    EXPECT_EQ(StoreTest::names(mac.store->activeSessions()), QStringList{"Phone focus"});
}

TEST_F(MacDorvingRelaunchTest, SessionWithMacContentStartedOnThePhoneWhileClosed_IsEnforcedAtLaunch)
{
    mac.makeStore();
    mac.load();
    quit();
    phone.makeStore();
    phone.load();
    const auto reading = StoreTest::macSchedule(QStringLiteral("Reading"));
    // The schedule is saved because the active record carries just its id. The Mac apps and
    // websites to block are found through it.
    phone.store->saveSession(reading, false);
    const auto session =
        StoreTest::active(QStringLiteral("Reading"), QUuid::createUuid(), clock.now(), 1800, reading.id);
    phone.store->setActiveSessions({session});
    phone.settle();
    advance(std::chrono::minutes(5));

    launch();
    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Reading"));
    EXPECT_TRUE(apps->active);
    EXPECT_EQ(firewall->appliedDomains(), (QStringList{"example.com", "video.example"}));
    // Enforcing the phone's session must not add a second active record for it.
    EXPECT_EQ(StoreTest::names(mac.store->activeSessions()), QStringList{"Reading"});

    // It ends at its planned end, not a full duration after the launch.
    advance(std::chrono::minutes(25));
    advance(std::chrono::seconds(30));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
}

// Here the load is over before the engine exists, so no later load can bring the session to its
// notice. It has to pick up the running session from the store as it is made, without any time
// passing.
TEST_F(MacDorvingRelaunchTest, SessionStartedOnThePhoneBeforeTheEngineExists_IsEnforcedWhenItIsMade)
{
    phone.makeStore();
    phone.load();
    const auto reading = StoreTest::macSchedule(QStringLiteral("Reading"));
    phone.store->saveSession(reading, false);
    const auto session =
        StoreTest::active(QStringLiteral("Reading"), QUuid::createUuid(), clock.now(), 1800, reading.id);
    phone.store->setActiveSessions({session});
    phone.settle();

    // The store's first load has finished before the engine is made.
    mac.makeStore();
    mac.load();
    makeEngine();
    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(StoreTest::names(mac.store->activeSessions()), QStringList{"Reading"});
}

} // namespace
