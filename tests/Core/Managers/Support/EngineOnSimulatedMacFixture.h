#pragma once

#include "EngineTestSupport.h"
#include "SimulatedMacFixture.h"

#include "Core/Managers/Sessions/SessionEngineServices.h"

// The engine as the program builds it: the real website blocker behind its adapter, called on
// the main loop, on a simulated Mac with the helper installed and a hosts file of its own.
class EngineOnSimulatedMacTest : public SimulatedMacTest {
protected:
    void SetUp() override
    {
        SimulatedMacTest::SetUp();
        if (HasFatalFailure())
            return;
        write(layout.hostsFile, QStringLiteral("127.0.0.1\tlocalhost\n10.0.0.5\tnas.local\n"));
        installHelper();
        engine = makeEngine(store, std::make_unique<enginetest::SimulatedAppBlocker>(apps), mainQueue);
        settle();
    }

    void TearDown() override
    {
        engine.reset();
        settle();
        SimulatedMacTest::TearDown();
    }

    // A session's rules written, then the program killed: the rules stay, the store forgets the
    // session, and a new engine starts.
    void killWithTheRulesInPlace()
    {
        const auto session = enginetest::makeSession(clock.now(), 600, {}, {QStringLiteral("example.com")});
        engine->startSession(session, QStringLiteral("Focus"));
        settle();
        ASSERT_TRUE(hostsHasSection());
        engine.reset();
        // The killed program's hold on the account's rules lock ended with its process.
        makeDorver()->setOwnsRules(false);
        store.macSessions.clear();
        store.active.clear();
        engine = makeEngine(store, std::make_unique<enginetest::SimulatedAppBlocker>(apps), mainQueue);
    }

    bool hostsHasSection() const { return read(layout.hostsFile).contains(QStringLiteral("# BEGIN DORV DORV")); }

    enginetest::MemorySessionStore store;
    std::shared_ptr<enginetest::AppBlockerState> apps = std::make_shared<enginetest::AppBlockerState>();
    MainLoopSerialQueue mainQueue{loop, QStringLiteral("com.jqv.dorv.websiteRules")};
    std::unique_ptr<MacDorvingManager> engine;
};
