#include "Core/Managers/Support/EngineOnStoreFixture.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"

using namespace enginetest;
using namespace std::chrono_literals;

namespace {

// The schedule trigger on the real engine and session store, with simulated blockers.
class MacScheduleEngineTest : public EngineOnStoreFixture {
protected:
    ~MacScheduleEngineTest() override
    {
        trigger.reset();
        engine.reset();
        settle();
    }

    void makeEngine()
    {
        EngineOnStoreFixture::makeEngine([this](const QUuid &id, const QDateTime &until) {
            if (trigger)
                trigger->recordManualStop(id, until);
        });
    }

    MacScheduleManager &makeTrigger()
    {
        trigger = std::make_unique<MacScheduleManager>(clock, loop, mac.prefs, mac.notifications,
                                                       ScheduleTriggerHooks::forStoreAndEngine(*mac.store, *engine));
        return *trigger;
    }

    int countLines(const QString &text) const
    {
        int n = 0;
        for (const QString &line : console.lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    std::unique_ptr<MacScheduleManager> trigger;
};

} // namespace

TEST_F(MacScheduleEngineTest, ScheduleRunsOnceInItsMinuteAndStaysStoppedWhenStoppedByHand)
{
    // A daily schedule at 12:00 UTC for 30 minutes that blocks example.com, from the cloud.
    const ScheduledSession focus = StoreTest::schedule(QStringLiteral("Focus"));
    mac.writeDocument({{"Sessions", StoreTest::documentList(QList{focus})}});
    clock.setNow(StoreTest::startOfTest().addSecs(-20));
    mac.makeStore();
    mac.load();
    makeEngine();
    makeTrigger().startMonitoring();
    settle();
    EXPECT_TRUE(engine->currentSessions().isEmpty());

    advance(30s); // 12:00:10
    ASSERT_TRUE(engine->currentSessions().contains(focus.id));
    EXPECT_EQ(engine->currentSessions().value(focus.id).duration, 1800.0);
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("example.com")});
    EXPECT_EQ(StoreTest::names(StoreTest::decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))),
              QStringList{"Focus"});

    // A restart of the trigger in the same minute asks the engine for nothing.
    trigger.reset();
    advance(10s);
    makeTrigger().startMonitoring();
    advance(40s);
    EXPECT_EQ(countLines(QStringLiteral("🚀 [MacSchedule] Triggering session: Focus")), 1);
    EXPECT_EQ(countLines(QStringLiteral("already running")), 0);

    // Stopped by hand at 12:10: the 30 s checks do not bring it back before its window ends.
    advance(9min);
    engine->stopSession(focus.id, true);
    settle();
    ASSERT_EQ(trigger->manuallyStoppedSessions().value(focus.id), StoreTest::startOfTest().addSecs(30 * 60 + 10));
    advance(19min);
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(mac.store->activeSessions().isEmpty());
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_GT(countLines(QStringLiteral("📅 [MacSchedule] Skipping 'Focus' - manually stopped")), 30);
}

TEST_F(MacScheduleEngineTest, ExtendedScheduledSessionStoppedByHandStaysStoppedThroughItsWindow)
{
    // A daily schedule at 12:00 UTC for 30 minutes, run in its minute and extended by 30 minutes.
    const ScheduledSession focus = StoreTest::schedule(QStringLiteral("Focus"));
    mac.writeDocument({{"Sessions", StoreTest::documentList(QList{focus})}});
    clock.setNow(StoreTest::startOfTest().addSecs(-20));
    mac.makeStore();
    mac.load();
    makeEngine();
    makeTrigger().startMonitoring();
    advance(30s); // 12:00:10
    ASSERT_TRUE(engine->currentSessions().contains(focus.id));
    engine->extendSession(focus.id, 1800);
    settle();

    // Stopped by hand at 12:10:10: the stop holds until the extended end, 13:00:10.
    advance(10min);
    engine->stopSession(focus.id, true);
    settle();
    EXPECT_EQ(trigger->manuallyStoppedSessions().value(focus.id), StoreTest::startOfTest().addSecs(60 * 60 + 10));

    // The 30 s checks of the rest of the window leave it stopped.
    advance(19min);
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_EQ(countLines(QStringLiteral("🚀 [MacSchedule] Starting catch-up dorving for: Focus")), 0);
    EXPECT_EQ(countLines(QStringLiteral("has stale stop record")), 0);
    EXPECT_GT(countLines(QStringLiteral("📅 [MacSchedule] Skipping 'Focus' - manually stopped")), 30);
    EXPECT_TRUE(trigger->manuallyStoppedSessions().contains(focus.id));
}
