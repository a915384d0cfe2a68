/*
 * Runs the engine on a simulated Mac and reads the hosts file that results. One test follows a
 * session's rules from start to last stop; the other begins with rules left behind and has
 * cleanUpOrphanedRules clear them.
 */
#include "Core/Managers/Support/EngineOnSimulatedMacFixture.h"

using namespace enginetest;

namespace {

using MacDorvingOnSimulatedMacTest = EngineOnSimulatedMacTest;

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
    // An entry that is not the session's must survive when the section is taken out.
    EXPECT_TRUE(read(layout.hostsFile).contains(QStringLiteral("10.0.0.5\tnas.local")));
}

TEST_F(MacDorvingOnSimulatedMacTest, OrphanedRulesAreRemovedAtLaunch)
{
    // A fatal failure inside the helper only leaves the helper, so this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(killWithTheRulesInPlace());
    console.clear();

    engine->cleanUpOrphanedRules();
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("🔍 [MacDorving] Firewall/hosts rules present: true")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Orphaned firewall/hosts rules removed")));
    EXPECT_FALSE(hostsHasSection());
}

} // namespace
