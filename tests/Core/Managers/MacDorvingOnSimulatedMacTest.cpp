/*
 * Runs the engine against the real website blocker and checks the result in a simulated hosts
 * file, so a session's effect is seen where the system would see it. SetUp seeds that file and
 * installs the helper before it builds the engine, and each test then alternates an engine call
 * with settle(), which runs the queued work. The expectations read both the console and the file.
 */
#include "EngineTestSupport.h"
#include "SimulatedMacFixture.h"

#include "Core/Managers/SessionEngineServices.h"

using namespace enginetest;

namespace {

// The engine as the program builds it: the real website blocker behind its adapter, called on
// the main loop, on a simulated Mac with the helper installed.
class MacDorvingOnSimulatedMacTest : public SimulatedMacTest {
protected:
    void SetUp() override
    {
        SimulatedMacTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // engine would be built on a half-prepared fixture.
        if (HasFatalFailure())
            return;
        // The nas.local entry stands for the user's own content, which must survive when the rules
        // are removed.
        write(layout.hostsFile, QStringLiteral("127.0.0.1\tlocalhost\n10.0.0.5\tnas.local\n"));
        installHelper();

        MacDorvingManager::Services s;
        s.clock = &clock;
        s.mainLoop = &loop;
        s.store = &store;
        s.appDorver = std::make_unique<SimulatedAppBlocker>(apps);
        s.makeWebsiteDorver = [this] { return std::make_shared<WebsiteDorverBlocking>(makeDorver()); };
        s.websiteRulesQueue = &mainQueue;
        s.alerts = &alerts;
        s.workspace = &workspace;
        engine = std::make_unique<MacDorvingManager>(std::move(s));
        settle();
    }

    void TearDown() override
    {
        // The engine goes first and the loop is drained while the store, queue and simulated Mac
        // it points to still exist.
        engine.reset();
        settle();
        SimulatedMacTest::TearDown();
    }

    bool hostsHasSection() const { return read(layout.hostsFile).contains(QStringLiteral("# BEGIN DORV DORV")); }

    MemorySessionStore store;
    std::shared_ptr<AppBlockerState> apps = std::make_shared<AppBlockerState>();
    MainLoopSerialQueue mainQueue{loop, QStringLiteral("com.jqv.dorv.websiteRules")};
    // Declared last so that it is destroyed before the store and queue it holds by raw pointer.
    std::unique_ptr<MacDorvingManager> engine;
};

TEST_F(MacDorvingOnSimulatedMacTest, SessionWritesTheRulesAndTheLastStopRemovesThem)
{
    const auto session = makeSession(clock.now(), 600, {}, {QStringLiteral("example.com")});
    engine->startSession(session, QStringLiteral("Focus"));
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites dorved successfully via firewall")));
    EXPECT_TRUE(hostsHasSection());
    EXPECT_TRUE(read(layout.hostsFile).contains(QStringLiteral("0.0.0.0\texample.com\n")));
    EXPECT_TRUE(engine->isTabWatchRunning());

    engine->stopSession(session.id, true);
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites undorved successfully via firewall")));
    EXPECT_FALSE(hostsHasSection());
    // Only the marked section may go; the seeded entry outside it has to remain.
    EXPECT_TRUE(read(layout.hostsFile).contains(QStringLiteral("10.0.0.5\tnas.local")));
}

TEST_F(MacDorvingOnSimulatedMacTest, OrphanedRulesAreRemovedAtLaunch)
{
    const auto session = makeSession(clock.now(), 600, {}, {QStringLiteral("example.com")});
    engine->startSession(session, QStringLiteral("Focus"));
    settle();
    ASSERT_TRUE(hostsHasSection());

    // The program is killed: the rules stay, the store forgets the session.
    engine.reset();
    store.macSessions.clear();
    store.active.clear();
    MacDorvingManager::Services s;
    s.clock = &clock;
    s.mainLoop = &loop;
    s.store = &store;
    s.appDorver = std::make_unique<SimulatedAppBlocker>(apps);
    s.makeWebsiteDorver = [this] { return std::make_shared<WebsiteDorverBlocking>(makeDorver()); };
    s.websiteRulesQueue = &mainQueue;
    engine = std::make_unique<MacDorvingManager>(std::move(s));
    // Emptied so that the lines expected below can only come from the second engine.
    console.clear();

    engine->cleanUpOrphanedRules();
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("🔍 [MacDorving] Firewall/hosts rules present: true")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Orphaned firewall/hosts rules removed")));
    EXPECT_FALSE(hostsHasSection());
}

} // namespace
