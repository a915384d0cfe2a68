#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "Core/Managers/SessionEngineServices.h"

using namespace enginetest;
using StoreTest::active;
using StoreTest::documentList;
using StoreTest::macSchedule;

namespace {

// The session store driving the real session engine (simulated blockers) through its hooks.
class DataManagerOnEngine : public ::testing::Test {
protected:
    DataManagerOnEngine()
        : clock(StoreTest::startOfTest()), loop(&clock), mac(folder.file(QStringLiteral("cloud.sqlite")), clock, loop)
    {
        mac.makeStore();
        mac.load();
        adapter = std::make_unique<DataManagerSessionStore>(*mac.store);
        MacDorvingManager::Services s;
        s.clock = &clock;
        s.mainLoop = &loop;
        s.store = adapter.get();
        s.appDorver = std::make_unique<SimulatedAppBlocker>(apps);
        s.makeWebsiteDorver = [firewall = firewall] { return std::make_shared<SimulatedWebsiteBlocker>(firewall); };
        s.websiteRulesQueue = &rules;
        s.notifications = &mac.notifications;
        engine = std::make_unique<MacDorvingManager>(std::move(s));
        mac.store->setSessionEngineHooks(sessionEngineHooks(*engine));
        settle();
    }

    ~DataManagerOnEngine() override
    {
        engine.reset();
        settle();
    }

    void settle()
    {
        for (int round = 0; round < 50; ++round) {
            mac.drain();
            const int ran = rules.runAll() + loop.runPending();
            if (ran == 0 && mac.store->pendingBackendWork() == 0)
                return;
            if (ran == 0)
                loop.waitUntil([&] { return mac.store->pendingBackendWork() == 0; });
        }
        ADD_FAILURE() << "did not settle";
    }

    DataManager &store() { return *mac.store; }

    TestFolder folder;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop;
    StoreTest::Device mac;
    ManualSerialQueue rules;
    std::shared_ptr<SimulatedFirewall> firewall = std::make_shared<SimulatedFirewall>();
    std::shared_ptr<AppBlockerState> apps = std::make_shared<AppBlockerState>();
    std::unique_ptr<DataManagerSessionStore> adapter;
    std::unique_ptr<MacDorvingManager> engine;
};

TEST_F(DataManagerOnEngine, EnablingDisablingAndDeletingAScheduleDriveItsMacSession)
{
    auto evening = macSchedule(QStringLiteral("Evening"));
    evening.isEnabled = false;
    store().saveSession(evening, false);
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
    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Reading"));
    EXPECT_EQ(firewall->appliedDomains(), (QStringList{"example.com", "video.example"}));
    EXPECT_EQ(store().activeSessions().size(), 1);

    clock.advanceMs(60'000);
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
