#include "StoreTestSupport.h"

using namespace StoreTest;

namespace {

// "This Mac" and "the phone": two session stores, each with its own preferences and its own
// connection to one database file, signed in to the same account.
class SessionSyncEndToEnd : public testing::Test {
protected:
    SessionSyncEndToEnd()
        : clock(startOfTest()), loop(&clock), mac(folder.file(QStringLiteral("cloud.sqlite")), clock, loop),
          phone(folder.file(QStringLiteral("cloud.sqlite")), clock, loop)
    {
    }

    QDateTime now() const { return clock.now(); }

    TestFolder folder;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop;
    Device mac;
    Device phone;
};

QStringList scheduleNames(Device &device)
{
    return names(decodedList<ScheduledSession>(device.documentFields().at("Sessions")));
}

} // namespace

TEST_F(SessionSyncEndToEnd, ScheduleSavedOnOneReachesTheOtherThroughALoad)
{
    mac.prefs.setData("Sessions", encoded(QList{schedule("Work")}));
    phone.prefs.setData("Sessions", encoded(QList{schedule("Read")}));
    mac.makeStore();
    phone.makeStore();

    mac.load();
    mac.persist();
    EXPECT_EQ(scheduleNames(mac), QStringList{"Work"});

    // The phone takes the Mac's schedule and keeps its own, which it has not pushed yet.
    phone.load();
    EXPECT_EQ(names(phone.store->sessions()), (QStringList{"Work", "Read"}));
    EXPECT_EQ(scheduleNames(phone), (QStringList{"Work", "Read"}));

    mac.load();
    EXPECT_EQ(names(mac.store->sessions()), (QStringList{"Work", "Read"}));
}

TEST_F(SessionSyncEndToEnd, ScheduleDeletedOnOneDoesNotComeBackFromTheOther)
{
    const auto doomed = schedule("Doomed");
    mac.prefs.setData("Sessions", encoded(QList{doomed, schedule("Kept")}));
    mac.makeStore();
    phone.makeStore();
    mac.load();
    mac.persist();
    phone.load();
    ASSERT_EQ(phone.store->sessions().size(), 2);

    // The Mac deletes it; the phone, still holding it, writes its state afterwards.
    mac.store->recordDeleteTombstone(doomed.id);
    mac.persist();
    phone.persist();
    EXPECT_EQ(scheduleNames(phone), QStringList{"Kept"});

    phone.load();
    EXPECT_EQ(names(phone.store->sessions()), QStringList{"Kept"});
}

TEST_F(SessionSyncEndToEnd, SessionStoppedOnOneIsNotBroughtBackByTheOther)
{
    mac.makeStore();
    phone.makeStore();
    mac.load();
    phone.load();

    const QUuid macSessionId = QUuid::createUuid();
    mac.store->saveMacSession(macSession(macSessionId, now(), 3600), QStringLiteral("Deep Work"));
    mac.settle();
    const QUuid phoneSessionId = QUuid::createUuid();
    phone.load();
    phone.store->setActiveSessions(QList<DorvingSession>(phone.store->activeSessions())
                                   << active("Phone focus", phoneSessionId, now(), 3600));
    phone.settle();
    mac.load();
    ASSERT_EQ(names(mac.store->activeSessions()), (QStringList{"Deep Work", "Phone focus"}));

    // The Mac stops its session; the phone, not yet told, writes its stale list back.
    clock.advanceMs(5'000);
    mac.store->removeMacSessions({macSessionId});
    mac.settle();
    phone.persist();
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))),
              (QStringList{"Deep Work", "Phone focus"}));

    // Long after the 60 s guard, the Mac's tombstone still keeps the session stopped and puts
    // it back into the document, and the phone drops it.
    clock.advanceMs(120'000);
    mac.load();
    EXPECT_EQ(names(mac.store->activeSessions()), QStringList{"Phone focus"});
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))),
              QStringList{"Phone focus"});

    phone.load();
    EXPECT_EQ(names(phone.store->activeSessions()), QStringList{"Phone focus"});
    EXPECT_TRUE(phone.store->isStopTombstoned(macSessionId, now().addSecs(-125)));
    phone.persist();
    mac.load();
    EXPECT_EQ(names(mac.store->activeSessions()), QStringList{"Phone focus"});
}

TEST_F(SessionSyncEndToEnd, TransactionUnderContentionConverges)
{
    const auto macSchedule = schedule("Mac schedule");
    const auto phoneSchedule = schedule("Phone schedule");
    mac.prefs.setData("Sessions", encoded(QList{macSchedule}));
    mac.makeStore();
    phone.makeStore();
    mac.load();
    phone.load();

    // While the Mac's transaction is between its read and its commit, the phone writes its
    // schedule: the Mac's commit must notice and merge again.
    bool written = false;
    mac.db.setBeforeCommitHook([&](int attempt) {
        if (attempt != 1 || written)
            return;
        written = true;
        phone.writeDocument({{"Sessions", documentList(QList{phoneSchedule})}}, SetOption::Merge);
    });
    mac.persist();
    mac.db.setBeforeCommitHook({});

    EXPECT_TRUE(written);
    EXPECT_GE(mac.db.transactionAttemptCount(), 2);
    EXPECT_EQ(scheduleNames(mac), (QStringList{"Phone schedule", "Mac schedule"}));

    phone.db.forceTransactionConflicts(3);
    phone.store->recordDeleteTombstone(phoneSchedule.id);
    phone.persist();
    EXPECT_EQ(scheduleNames(phone), QStringList{"Mac schedule"});
    mac.load();
    EXPECT_EQ(names(mac.store->sessions()), QStringList{"Mac schedule"});
}
