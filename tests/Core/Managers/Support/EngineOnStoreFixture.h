#pragma once

#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "Core/Managers/Sessions/SessionEngineServices.h"

#include <gtest/gtest.h>

namespace enginetest {

// The session engine on the real session store (local preferences and the cloud document on a
// database file), with simulated blockers, on a virtual clock.
class EngineOnStoreFixture : public ::testing::Test {
protected:
    EngineOnStoreFixture()
        : clock(StoreTest::startOfTest()), loop(&clock), mac(folder.file(QStringLiteral("cloud.sqlite")), clock, loop)
    {
    }

    ~EngineOnStoreFixture() override
    {
        engine.reset();
        settle();
    }

    // `recordManualStop` is where the engine reports stops made by hand, if anyone listens.
    MacDorvingManager &makeEngine(std::function<void(const QUuid &, const QDateTime &)> recordManualStop = {})
    {
        adapter = std::make_unique<DataManagerSessionStore>(*mac.store);
        MacDorvingManager::Services s;
        s.clock = &clock;
        s.mainLoop = &loop;
        s.store = adapter.get();
        s.appDorver = std::make_unique<SimulatedAppBlocker>(apps);
        s.makeWebsiteDorver = [firewall = firewall] { return std::make_shared<SimulatedWebsiteBlocker>(firewall); };
        s.websiteRulesQueue = &rules;
        s.notifications = &mac.notifications;
        if (recordManualStop)
            s.recordManualStop = std::move(recordManualStop);
        engine = std::make_unique<MacDorvingManager>(std::move(s));
        mac.store->setSessionEngineHooks(sessionEngineHooks(*engine));
        settle();
        return *engine;
    }

    // Runs main-loop work, rule work and the store's cloud work until none is left.
    void settle()
    {
        for (int round = 0; round < 50; ++round) {
            mac.drain();
            const int ran = rules.runAll() + loop.runPending();
            if (ran == 0 && (!mac.store || mac.store->pendingBackendWork() == 0))
                return;
            if (ran == 0)
                loop.waitUntil([&] { return mac.store->pendingBackendWork() == 0; });
        }
        ADD_FAILURE() << "did not settle";
    }

    void advance(std::chrono::milliseconds by)
    {
        loop.advance(by);
        settle();
    }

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

} // namespace enginetest
