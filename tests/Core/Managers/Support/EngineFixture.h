/*
 * Builds a session engine for a test out of simulated parts that share one virtual clock.
 * services() lends the engine pointers to the fixture's members, makeEngine() constructs it, and
 * settle() runs the main loop and the rule queue until both are idle. Time moves through
 * advance(), which settles again so that timers and the rule work they cause are finished when it
 * returns.
 */
#pragma once

#include "EngineTestSupport.h"

#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Console.h"

#include <gtest/gtest.h>

namespace enginetest {

// A session engine on a virtual clock, simulated blockers and an in-memory store. The rule
// queue runs only when the test settles it, on the test's thread.
class EngineFixture : public ::testing::Test {
protected:
    using ms = std::chrono::milliseconds;
    using sec = std::chrono::seconds;
    using min = std::chrono::minutes;

    struct ManualStop {
        QUuid id;
        QDateTime until;
    };

    // The pointers are borrowed, so an engine built from them must be destroyed before this
    // fixture. A queue passed in takes the place of rulesQueue, and settle() does not run it; the
    // test has to.
    MacDorvingManager::Services services(SerialQueue *queue = nullptr)
    {
        MacDorvingManager::Services s;
        s.clock = &clock;
        s.mainLoop = &loop;
        s.store = &store;
        s.appDorver = std::make_unique<SimulatedAppBlocker>(apps);
        // The capture copies the shared pointer, so each blocker made here works on the same
        // firewall, and rules left by one engine are visible to the next.
        s.makeWebsiteDorver = [firewall = firewall] { return std::make_shared<SimulatedWebsiteBlocker>(firewall); };
        s.websiteRulesQueue = queue ? queue : &rulesQueue;
        s.notifications = &notifications;
        s.alerts = &alerts;
        s.workspace = &workspace;
        s.recordManualStop = [this](const QUuid &id, const QDateTime &until) { manualStops.append({id, until}); };
        return s;
    }

    // Builds the engine and lets its first main-loop turn (restore, sweep) run.
    MacDorvingManager &makeEngine(bool settleNow = true)
    {
        engine = std::make_unique<MacDorvingManager>(services());
        if (settleNow)
            settle();
        return *engine;
    }

    // Runs posted main-loop work and queued rule work until neither has any left.
    void settle()
    {
        for (int round = 0; round < 100; ++round) {
            // Either side can create work for the other, so the loop ends only after a round in
            // which both ran nothing. If the first round runs 2 + 0 tasks, at least one more round
            // follows.
            const int ran = loop.runPending() + rulesQueue.runAll();
            if (ran == 0)
                return;
        }
        // The limit of 100 rounds turns work that keeps posting itself into a failed test instead
        // of a hang.
        ADD_FAILURE() << "work keeps coming";
    }

    void advance(ms by)
    {
        loop.advance(by);
        settle();
    }

    MacDorvingSession startNew(const QString &name, double duration, const QStringList &appIds,
                               const QStringList &websites)
    {
        const MacDorvingSession session = makeSession(clock.now(), duration, appIds, websites);
        engine->startSession(session, name);
        settle();
        return session;
    }

    QDateTime now() const { return clock.now(); }

    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    ManualSerialQueue rulesQueue{QStringLiteral("com.jqv.dorv.websiteRules")};
    NotificationCenter notifications;
    SimulatedAlerts alerts;
    SimulatedWorkspace workspace;
    MemorySessionStore store;
    std::shared_ptr<SimulatedFirewall> firewall = std::make_shared<SimulatedFirewall>();
    std::shared_ptr<AppBlockerState> apps = std::make_shared<AppBlockerState>();
    QList<ManualStop> manualStops;
    ConsoleRecorder console;
    std::unique_ptr<MacDorvingManager> engine;

    void TearDown() override
    {
        // The engine goes first, while the parts it points to still exist; settle() then runs what
        // it left queued.
        engine.reset();
        settle();
    }
};

} // namespace enginetest
