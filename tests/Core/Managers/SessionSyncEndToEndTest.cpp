#include "Core/Managers/MacScheduleManager.h"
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

    // Both devices start as the program does: the first cloud load, then the realtime listener.
    // This Mac's engine records its sessions in its store.
    void startBoth()
    {
        mac.makeStore();
        phone.makeStore();
        mac.engine.store = mac.store.get();
        m_macChanges = NotificationObservation(mac.notifications, DataManager::sessionStateDidChange,
                                               [this](const QString &, const QVariantMap &) { ++macStateChanges; });
        m_phoneChanges = NotificationObservation(phone.notifications, DataManager::sessionStateDidChange,
                                                 [this](const QString &, const QVariantMap &) { ++phoneStateChanges; });
        mac.store->start();
        phone.store->start();
        settle();
        ASSERT_TRUE(mac.backend.hasUserDocumentListener());
        ASSERT_TRUE(phone.backend.hasUserDocumentListener());
    }

    void settle()
    {
        mac.settle();
        phone.settle();
        mac.settle();
    }

    // Runs the main loop until the other device's commit has reached the listeners and been
    // handled.
    bool waitFor(const std::function<bool()> &condition)
    {
        const bool reached = loop.waitUntil(condition, std::chrono::seconds(10));
        settle();
        return reached;
    }

    qint64 documentVersion() const
    {
        return mac.db.storedVersion(DocumentDatabase::userDocumentPath(kUserId)).value_or(0);
    }

    // Runs both devices until a round in which each listener has checked the file twice and
    // handled what it found leaves the document as it was; false after `rounds` busy rounds.
    bool quiesce(int rounds = 10)
    {
        for (int round = 0; round < rounds; ++round) {
            const qint64 before = documentVersion();
            mac.db.waitForWatcherPolls(2);
            phone.db.waitForWatcherPolls(2);
            settle();
            if (documentVersion() == before)
                return true;
        }
        return false;
    }

    // The phone creates a schedule with Mac content and starts it; this Mac enforces it.
    DorvingSession startOnThePhone()
    {
        const auto evening = macSchedule("Evening");
        phone.store->saveSession(evening, false);
        const auto session = active("Evening", QUuid::createUuid(), now(), 1800, evening.id);
        phone.store->setActiveSessions({session});
        EXPECT_TRUE(waitFor([&] { return !mac.engine.startedSessions.isEmpty(); }));
        return session;
    }

    TestFolder folder;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop;
    Device mac;
    Device phone;
    int macStateChanges = 0;
    int phoneStateChanges = 0;

private:
    NotificationObservation m_macChanges;
    NotificationObservation m_phoneChanges;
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

    // The Mac stops its session; the phone, not yet told, writes its stale list: the write keeps
    // the Mac's stop and leaves the stopped session out.
    clock.advanceMs(5'000);
    mac.store->removeMacSessions({macSessionId});
    mac.settle();
    phone.persist();
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))),
              QStringList{"Phone focus"});
    EXPECT_TRUE(mac.documentFields().at("stoppedSessionIds").map()->count(idText(macSessionId)));

    // Long after the 60 s guard, the Mac's tombstone still keeps the session stopped here and
    // in the document, and the phone drops it.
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

TEST_F(SessionSyncEndToEnd, ScheduleCreatedAndStartedOnThePhone_IsEnforcedOnThisMacThroughTheListener)
{
    startBoth();
    const DorvingSession session = startOnThePhone();

    ASSERT_EQ(mac.engine.startedSessions.size(), 1);
    const MacDorvingSession &started = mac.engine.startedSessions.first();
    EXPECT_EQ(started.id, session.id);
    EXPECT_EQ(started.startTime, *session.startTime);
    EXPECT_EQ(started.duration, 1800);
    EXPECT_EQ(started.dorvedWebsites, (QStringList{"example.com", "video.example"}));
    EXPECT_EQ(mac.engine.starts.first().second, "Evening");
    EXPECT_EQ(names(mac.store->activeSessions()), QStringList{"Evening"});
    EXPECT_EQ(mac.store->loadMacSessions().size(), 1);
    EXPECT_GE(macStateChanges, 1);
    // Enforcing it here writes nothing that would take it off the phone's list.
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))), QStringList{"Evening"});
    EXPECT_EQ(names(phone.store->activeSessions()), QStringList{"Evening"});
}

TEST_F(SessionSyncEndToEnd, ScheduleCreatedAndStartedInOneWrite_IsEnforcedAtOnce)
{
    startBoth();
    const auto reading = macSchedule("Reading");
    const auto session = active("Reading", QUuid::createUuid(), now(), 900, reading.id);
    // The phone application writes the new schedule and its running session together.
    phone.writeDocument({{"Sessions", documentList(QList{reading})}, {"ActiveSessions", documentList(QList{session})}},
                        SetOption::Merge);

    ASSERT_TRUE(waitFor([&] { return !mac.engine.startedSessions.isEmpty(); }));
    EXPECT_EQ(mac.engine.startedSessions.first().id, session.id);
    EXPECT_EQ(names(mac.store->sessions()), QStringList{"Reading"});
    EXPECT_EQ(names(mac.store->activeSessions()), QStringList{"Reading"});
}

TEST_F(SessionSyncEndToEnd, SessionStoppedOnThisMac_LeavesThePhonesActiveListAndStaysStopped)
{
    startBoth();
    const DorvingSession session = startOnThePhone();
    ASSERT_EQ(names(phone.store->activeSessions()), QStringList{"Evening"});

    clock.advanceMs(5'000);
    // The user stops it here; the engine drops it from this Mac's lists.
    mac.engine.hooks().stopSession(session.id, true);
    ASSERT_TRUE(waitFor([&] { return phone.store->activeSessions().isEmpty(); }));
    EXPECT_TRUE(mac.store->activeSessions().isEmpty());
    EXPECT_TRUE(phone.store->isStopTombstoned(session.id, session.startTime));
    EXPECT_TRUE(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions")).isEmpty());

    // An older copy of the list comes back into the document: neither device takes it back.
    const int macBefore = macStateChanges;
    const int phoneBefore = phoneStateChanges;
    phone.writeDocument({{"ActiveSessions", documentList(QList{session})}}, SetOption::Merge);
    ASSERT_TRUE(waitFor([&] { return macStateChanges > macBefore && phoneStateChanges > phoneBefore; }));
    EXPECT_EQ(mac.engine.startedSessions.size(), 1);
    EXPECT_TRUE(mac.engine.running.isEmpty());
    EXPECT_TRUE(mac.store->activeSessions().isEmpty());
    EXPECT_TRUE(phone.store->activeSessions().isEmpty());
}

TEST_F(SessionSyncEndToEnd, ScheduleSavedOnOneStore_ReachesTheOtherThroughTheListener)
{
    startBoth();
    const auto work = schedule("Work");
    mac.store->saveSession(work, false);
    ASSERT_TRUE(waitFor([&] { return phone.store->sessions().size() == 1; }));
    EXPECT_EQ(phone.store->sessions().first().id, work.id);

    clock.advanceMs(60'000);
    auto renamed = phone.store->sessions().first();
    renamed.name = QStringLiteral("Deep work");
    phone.store->saveSession(renamed, false);
    ASSERT_TRUE(waitFor([&] { return names(mac.store->sessions()) == QStringList{"Deep work"}; }));

    phone.store->saveSession(renamed, true);
    ASSERT_TRUE(waitFor([&] { return mac.store->sessions().isEmpty(); }));
    // A later write from this Mac does not bring it back.
    mac.store->addOrRemoveApp(app("com.example.game"), false);
    settle();
    EXPECT_TRUE(decodedList<ScheduledSession>(mac.documentFields().at("Sessions")).isEmpty());
    EXPECT_TRUE(phone.store->sessions().isEmpty());
}

// A phone-only schedule handed to the phone has no end timer here, and nothing on either device
// removes its entry when its 10 minutes are up. Its expired copy must not be written back by
// each snapshot, or the two devices keep answering each other for ever.
TEST_F(SessionSyncEndToEnd, HandOffThatEndedIsDroppedOnceByEachDeviceAndNeverWrittenBack)
{
    startBoth();
    ScheduledSession phonePlan = schedule("Phone plan");
    phonePlan.durationValue = 10;
    phonePlan.macDorvedApps.reset();
    phonePlan.macDorvedWebsites.reset();
    phonePlan.appTokensBase64 = QStringLiteral("dG9rZW4=");
    const ScheduledSession deepWork = macSchedule("Deep work");
    mac.store->saveSession(phonePlan, false);
    mac.store->saveSession(deepWork, false);
    ASSERT_TRUE(waitFor([&] { return phone.store->sessions().size() == 2; }));

    ScheduleTriggerHooks hooks = ScheduleTriggerHooks::forStore(*mac.store);
    hooks.startSession = mac.engine.hooks().startSession;
    hooks.runningSessionIds = [this] { return mac.engine.running; };
    MacScheduleManager trigger(clock, loop, mac.prefs, mac.notifications, hooks);

    trigger.triggerSession(phonePlan);
    ASSERT_TRUE(waitFor([&] { return names(phone.store->activeSessions()) == QStringList{"Phone plan"}; }));
    ASSERT_TRUE(quiesce());

    loop.advance(std::chrono::minutes(30));
    const qint64 before = documentVersion();
    trigger.triggerSession(deepWork);
    ASSERT_EQ(mac.engine.startedSessions.size(), 1);
    for (int step = 0; step < 12; ++step) {
        EXPECT_TRUE(quiesce()) << "still writing at step " << step;
        loop.advance(std::chrono::minutes(5));
    }
    ASSERT_TRUE(quiesce());

    // The Mac's start, then each device's removal of the ended hand-off: a handful at most.
    EXPECT_LE(documentVersion() - before, 4);
    EXPECT_EQ(names(mac.store->activeSessions()), QStringList{"Deep work"});
    EXPECT_EQ(names(phone.store->activeSessions()), QStringList{"Deep work"});
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))),
              QStringList{"Deep work"});
    EXPECT_FALSE(console.containsSubstring("suspected race"));
}

TEST_F(SessionSyncEndToEnd, StopOnThePhoneCommittedDuringAMacWrite_IsNotUndoneByIt)
{
    startBoth();
    const DorvingSession session = startOnThePhone();
    ASSERT_TRUE(mac.engine.running.contains(session.id));
    clock.advanceMs(5'000);

    // The phone application stops the session while this Mac's transaction is between its read
    // and its commit: the retry reads the stop, and the Mac's write must not take it back.
    const QDateTime end = session.startTime->addSecs(1800);
    bool stopped = false;
    mac.db.setBeforeCommitHook([&](int attempt) {
        if (attempt != 1 || stopped)
            return;
        stopped = true;
        phone.writeDocument({{"ActiveSessions", DocumentList{}},
                             {"stoppedSessionIds", DocumentMap{{idText(session.id), seconds1970(end)}}},
                             {"stoppedSessionTimes", DocumentMap{{idText(session.id), seconds1970(now())}}}},
                            SetOption::Merge);
    });
    mac.store->addOrRemoveApp(app("com.example.chat"), false);
    mac.settle();
    mac.db.setBeforeCommitHook({});
    ASSERT_TRUE(stopped);

    const DocumentFields document = mac.documentFields();
    EXPECT_TRUE(decodedList<DorvingSession>(document.at("ActiveSessions")).isEmpty());
    ASSERT_TRUE(document.at("stoppedSessionIds").map());
    EXPECT_TRUE(document.at("stoppedSessionIds").map()->count(idText(session.id)));
    EXPECT_TRUE(waitFor([&] { return mac.engine.running.isEmpty(); }));
    EXPECT_TRUE(mac.store->activeSessions().isEmpty());
    EXPECT_TRUE(phone.store->activeSessions().isEmpty());
    EXPECT_TRUE(mac.store->isStopTombstoned(session.id, session.startTime));
}

TEST_F(SessionSyncEndToEnd, UndecodableStoredActiveList_IsReplacedByTheNextSessionAndSyncs)
{
    mac.prefs.setData("ActiveSessions", QByteArray("not json"));
    startBoth();
    // The phone creates the document, with an empty active list.
    phone.store->saveSession(schedule("Work"), false);
    ASSERT_TRUE(waitFor([&] { return mac.store->sessions().size() == 1; }));

    const int writesBefore = mac.db.transactionAttemptCount();
    mac.engine.hooks().startSession(macSession(QUuid::createUuid(), now(), 1800), QStringLiteral("Deep Work"));
    ASSERT_TRUE(waitFor([&] { return names(phone.store->activeSessions()) == QStringList{"Deep Work"}; }));
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))), QStringList{"Deep Work"});
    EXPECT_EQ(Json::decodeList<DorvingSession>(mac.prefs.data("ActiveSessions").value()).size(), 1);
    // One write for the start, and no write answering this Mac's own snapshot.
    EXPECT_LE(mac.db.transactionAttemptCount() - writesBefore, 2);
}
