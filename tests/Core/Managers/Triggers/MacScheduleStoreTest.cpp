/*
 * Follows one schedule from the cloud document through the Mac schedule trigger into the active
 * sessions, the preferences and back into the cloud document. The order matters: the document is
 * written, the store is made and loaded, time moves on, and only then is the trigger built on that
 * store and asked to check.
 */
#include "Core/Managers/Support/StoreTestSupport.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"

using namespace StoreTest;

namespace {

class MacScheduleWithStore : public StoreFixture {
protected:
    MacScheduleManager &makeTrigger()
    {
        trigger = std::make_unique<MacScheduleManager>(clock, loop, mac.prefs, mac.notifications,
                                                       ScheduleTriggerHooks::forStore(store()));
        return *trigger;
    }

    // Declared in the derived fixture, so it is destroyed before the clock, loop and store of the
    // base class that it was built with.
    std::unique_ptr<MacScheduleManager> trigger;
};

} // namespace

TEST_F(MacScheduleWithStore, PhoneOnlyCatchUpIsStoredAndWrittenToTheCloud)
{
    // The phone wrote a 30-minute daily schedule from 12:00 with content for the phone only.
    ScheduledSession phonePlan = schedule("Phone plan");
    phonePlan.macDorvedWebsites.reset();
    phonePlan.webTokensBase64 = QStringLiteral("d2Vi");
    const DorvingSession elsewhere = active("Reading", QUuid::createUuid(), now(), 3600);
    mac.writeDocument(
        {{"Sessions", documentList(QList{phonePlan})}, {"ActiveSessions", documentList(QList{elsewhere})}});
    makeStore();
    mac.load();
    advance(600);
    int changes = 0;
    // Observing starts after loading, so only changes made by the check are counted.
    NotificationObservation observation(mac.notifications, "sessionStateDidChange",
                                        [&](const QString &, const QVariantMap &) { ++changes; });

    makeTrigger().checkForActiveSchedules();
    mac.settle();

    ASSERT_EQ(names(store().activeSessions()), (QStringList{"Reading", "Phone plan"}));
    const DorvingSession handed = store().activeSessions().last();
    EXPECT_EQ(handed.id, phonePlan.id);
    EXPECT_EQ(handed.triggerType, TriggerType::time);
    // Ten minutes of the 30 have passed, so 1800 - 600 = 1200 seconds remain.
    EXPECT_EQ(handed.duration, 1200.0);
    EXPECT_EQ(handed.webTokensBase64, QStringLiteral("d2Vi"));
    EXPECT_EQ(changes, 1);
    const auto stored = Json::decodeList<DorvingSession>(Json::parseArray(*prefs().data("ActiveSessions")));
    EXPECT_EQ(names(stored), (QStringList{"Reading", "Phone plan"}));
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))),
              (QStringList{"Reading", "Phone plan"}));

    // The store now lists it as running: a second pass leaves it alone.
    trigger->checkForActiveSchedules();
    EXPECT_TRUE(console.contains("📅 [MacSchedule] Skipping 'Phone plan' - already active from backend"));
}
