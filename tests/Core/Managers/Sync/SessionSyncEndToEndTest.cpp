#include "Core/Managers/Support/StoreTestSupport.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Support/FirestoreEmulatorSupport.h"

using namespace StoreTest;

namespace {

// Where the two devices keep the user's document: one database file, or one project on the
// Firestore emulator (skipped where the machine has none).
template <typename Database> struct SyncEngine;

template <> struct SyncEngine<SqliteDocumentDatabase> {
    static bool available() { return true; }
    static QString connection(const TestFolder &folder, const QString &) { return folder.file("cloud.sqlite"); }
};

template <> struct SyncEngine<FirestoreDocumentDatabase> {
    static bool available() { return FirestoreEmulator::host().has_value(); }
    static FirestoreDocumentDatabase::Options connection(const TestFolder &, const QString &project)
    {
        // Without an emulator the connection is never used: the test is skipped.
        return FirestoreEmulator::ownerOptions(FirestoreEmulator::host().value_or("127.0.0.1:1"), project);
    }
};

// "This Mac" and "the phone": two session stores, each with its own preferences and its own
// connection to the same database, signed in to the same account.
template <typename Database> class SessionSyncEndToEnd : public testing::Test {
protected:
    SessionSyncEndToEnd()
        : project(FirestoreEmulator::uniqueProjectId(QStringLiteral("sync"))), clock(startOfTest()), loop(&clock),
          mac(SyncEngine<Database>::connection(folder, project), clock, loop),
          phone(SyncEngine<Database>::connection(folder, project), clock, loop)
    {
    }

    void SetUp() override
    {
        if (!SyncEngine<Database>::available())
            GTEST_SKIP() << FirestoreEmulator::skipReason();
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
        // The emulator can leave out a commit that lands while a listener is still being set
        // up, and then never send it: the cases write once both listeners have their first
        // snapshot.
        ASSERT_TRUE(waitFor([&] { return mac.counted.snapshotCount() > 0 && phone.counted.snapshotCount() > 0; }));
    }

    void settle()
    {
        mac.settle();
        phone.settle();
        mac.settle();
    }

    // Runs the main loop until the other device's commit has reached the listeners and been
    // handled. On a loaded machine the emulator can take many seconds to answer a listener, so
    // the limit only stops a run that would never get there.
    bool waitFor(const std::function<bool()> &condition)
    {
        const bool reached = loop.waitUntil(condition, std::chrono::seconds(90));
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
    QString project;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop;
    BasicDevice<Database> mac;
    BasicDevice<Database> phone;
    int macStateChanges = 0;
    int phoneStateChanges = 0;

private:
    NotificationObservation m_macChanges;
    NotificationObservation m_phoneChanges;
};

template <typename Database> QStringList scheduleNames(BasicDevice<Database> &device)
{
    return names(decodedList<ScheduledSession>(device.documentFields().at("Sessions")));
}

// Cases that count the database file's versions and its listeners' polls.
class SessionSyncEndToEndOnFile : public SessionSyncEndToEnd<SqliteDocumentDatabase> {};

using Engines = testing::Types<SqliteDocumentDatabase, FirestoreDocumentDatabase>;

class EngineNames {
public:
    template <typename Database> static std::string GetName(int)
    {
        return std::is_same_v<Database, SqliteDocumentDatabase> ? "Sqlite" : "Firestore";
    }
};

TYPED_TEST_SUITE(SessionSyncEndToEnd, Engines, EngineNames);

} // namespace

TYPED_TEST(SessionSyncEndToEnd, ScheduleSavedOnOneReachesTheOtherThroughALoad)
{
    this->mac.prefs.setData("Sessions", encoded(QList{schedule("Work")}));
    this->phone.prefs.setData("Sessions", encoded(QList{schedule("Read")}));
    this->mac.makeStore();
    this->phone.makeStore();

    this->mac.load();
    this->mac.persist();
    EXPECT_EQ(scheduleNames(this->mac), QStringList{"Work"});

    // The this->phone takes the Mac's schedule and keeps its own, which it has not pushed yet.
    this->phone.load();
    EXPECT_EQ(names(this->phone.store->sessions()), (QStringList{"Work", "Read"}));
    EXPECT_EQ(scheduleNames(this->phone), (QStringList{"Work", "Read"}));

    this->mac.load();
    EXPECT_EQ(names(this->mac.store->sessions()), (QStringList{"Work", "Read"}));
}

TYPED_TEST(SessionSyncEndToEnd, ScheduleDeletedOnOneDoesNotComeBackFromTheOther)
{
    const auto doomed = schedule("Doomed");
    this->mac.prefs.setData("Sessions", encoded(QList{doomed, schedule("Kept")}));
    this->mac.makeStore();
    this->phone.makeStore();
    this->mac.load();
    this->mac.persist();
    this->phone.load();
    ASSERT_EQ(this->phone.store->sessions().size(), 2);

    // The Mac deletes it; the this->phone, still holding it, writes its state afterwards.
    this->mac.store->recordDeleteTombstone(doomed.id);
    this->mac.persist();
    this->phone.persist();
    EXPECT_EQ(scheduleNames(this->phone), QStringList{"Kept"});

    this->phone.load();
    EXPECT_EQ(names(this->phone.store->sessions()), QStringList{"Kept"});
}

TYPED_TEST(SessionSyncEndToEnd, SessionStoppedOnOneIsNotBroughtBackByTheOther)
{
    this->mac.makeStore();
    this->phone.makeStore();
    this->mac.load();
    this->phone.load();

    const QUuid macSessionId = QUuid::createUuid();
    this->mac.store->saveMacSession(macSession(macSessionId, this->now(), 3600), QStringLiteral("Deep Work"));
    this->mac.settle();
    const QUuid phoneSessionId = QUuid::createUuid();
    this->phone.load();
    this->phone.store->setActiveSessions(QList<DorvingSession>(this->phone.store->activeSessions())
                                   << active("Phone focus", phoneSessionId, this->now(), 3600));
    this->phone.settle();
    this->mac.load();
    ASSERT_EQ(names(this->mac.store->activeSessions()), (QStringList{"Deep Work", "Phone focus"}));

    // The Mac stops its session; the phone, not yet told, writes its stale list: the write keeps
    // the Mac's stop and leaves the stopped session out.
    this->clock.advanceMs(5'000);
    this->mac.store->removeMacSessions({macSessionId});
    this->mac.settle();
    this->phone.persist();
    EXPECT_EQ(names(decodedList<DorvingSession>(this->mac.documentFields().at("ActiveSessions"))),
              QStringList{"Phone focus"});
    EXPECT_TRUE(this->mac.documentFields().at("stoppedSessionIds").map()->count(idText(macSessionId)));

    // Long after the 60 s guard, the Mac's tombstone still keeps the session stopped here and
    // in the document, and the phone drops it.
    this->clock.advanceMs(120'000);
    this->mac.load();
    EXPECT_EQ(names(this->mac.store->activeSessions()), QStringList{"Phone focus"});
    EXPECT_EQ(names(decodedList<DorvingSession>(this->mac.documentFields().at("ActiveSessions"))),
              QStringList{"Phone focus"});

    this->phone.load();
    EXPECT_EQ(names(this->phone.store->activeSessions()), QStringList{"Phone focus"});
    EXPECT_TRUE(this->phone.store->isStopTombstoned(macSessionId, this->now().addSecs(-125)));
    this->phone.persist();
    this->mac.load();
    EXPECT_EQ(names(this->mac.store->activeSessions()), QStringList{"Phone focus"});
}

TYPED_TEST(SessionSyncEndToEnd, TransactionUnderContentionConverges)
{
    if constexpr (std::is_same_v<TypeParam, FirestoreDocumentDatabase>)
        GTEST_SKIP() << "On Firestore the transaction's read lock holds a plain write back until its commit; "
                        "TransactionsOfBothDevicesUnderContentionConverge covers that engine";
    const auto macSchedule = schedule("Mac schedule");
    const auto phoneSchedule = schedule("Phone schedule");
    this->mac.prefs.setData("Sessions", encoded(QList{macSchedule}));
    this->mac.makeStore();
    this->phone.makeStore();
    this->mac.load();
    this->phone.load();

    // While the Mac's transaction is between its read and its commit, the this->phone writes its
    // schedule: the Mac's commit must notice and merge again.
    bool written = false;
    this->mac.db.setBeforeCommitHook([&](int attempt) {
        if (attempt != 1 || written)
            return;
        written = true;
        this->phone.writeDocument({{"Sessions", documentList(QList{phoneSchedule})}}, SetOption::Merge);
    });
    this->mac.persist();
    this->mac.db.setBeforeCommitHook({});

    EXPECT_TRUE(written);
    EXPECT_GE(this->mac.db.transactionAttemptCount(), 2);
    EXPECT_EQ(scheduleNames(this->mac), (QStringList{"Phone schedule", "Mac schedule"}));

    this->phone.db.forceTransactionConflicts(3);
    this->phone.store->recordDeleteTombstone(phoneSchedule.id);
    this->phone.persist();
    EXPECT_EQ(scheduleNames(this->phone), QStringList{"Mac schedule"});
    this->mac.load();
    EXPECT_EQ(names(this->mac.store->sessions()), QStringList{"Mac schedule"});
}

// While this Mac's merge transaction is between its read and its commit, the phone runs its own:
// whichever commits second merges again, and the document ends with both schedules.
TYPED_TEST(SessionSyncEndToEnd, TransactionsOfBothDevicesUnderContentionConverge)
{
    const auto macSchedule = schedule("Mac schedule");
    const auto phoneSchedule = schedule("Phone schedule");
    this->mac.prefs.setData("Sessions", encoded(QList{macSchedule}));
    this->mac.makeStore();
    this->mac.load();

    const DocumentValue phoneList = documentList(QList{phoneSchedule});
    const std::vector<DocumentMap> phoneSessions{*phoneList.list()->front().map()};
    std::atomic<bool> started = false;
    std::atomic<bool> phoneDone = false;
    std::optional<BackendError> phoneError;
    this->mac.db.setBeforeCommitHook([&](int attempt) {
        if (attempt != 1 || started.exchange(true))
            return;
        this->phone.backend.mergeSessionsAtomically(kUserId, phoneSessions, {}, {},
                                                    [&](qint64, const std::optional<BackendError> &error) {
                                                        phoneError = error;
                                                        phoneDone = true;
                                                    });
    });
    this->mac.persist();
    ASSERT_TRUE(this->waitFor([&] { return phoneDone.load(); }));
    this->mac.db.setBeforeCommitHook({});

    EXPECT_TRUE(started);
    EXPECT_EQ(phoneError, std::nullopt);
    QStringList stored = scheduleNames(this->mac);
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"Mac schedule", "Phone schedule"}));
}

TYPED_TEST(SessionSyncEndToEnd, ScheduleCreatedAndStartedOnThePhone_IsEnforcedOnThisMacThroughTheListener)
{
    this->startBoth();
    const DorvingSession session = this->startOnThePhone();

    ASSERT_EQ(this->mac.engine.startedSessions.size(), 1);
    const MacDorvingSession &started = this->mac.engine.startedSessions.first();
    EXPECT_EQ(started.id, session.id);
    EXPECT_EQ(started.startTime, *session.startTime);
    EXPECT_EQ(started.duration, 1800);
    EXPECT_EQ(started.dorvedWebsites, (QStringList{"example.com", "video.example"}));
    EXPECT_EQ(this->mac.engine.starts.first().second, "Evening");
    EXPECT_EQ(names(this->mac.store->activeSessions()), QStringList{"Evening"});
    EXPECT_EQ(this->mac.store->loadMacSessions().size(), 1);
    EXPECT_GE(this->macStateChanges, 1);
    // Enforcing it here writes nothing that would take it off the this->phone's list.
    EXPECT_EQ(names(decodedList<DorvingSession>(this->mac.documentFields().at("ActiveSessions"))), QStringList{"Evening"});
    EXPECT_EQ(names(this->phone.store->activeSessions()), QStringList{"Evening"});
}

TYPED_TEST(SessionSyncEndToEnd, ScheduleCreatedAndStartedInOneWrite_IsEnforcedAtOnce)
{
    this->startBoth();
    const auto reading = macSchedule("Reading");
    const auto session = active("Reading", QUuid::createUuid(), this->now(), 900, reading.id);
    // The this->phone application writes the new schedule and its running session together.
    this->phone.writeDocument({{"Sessions", documentList(QList{reading})}, {"ActiveSessions", documentList(QList{session})}},
                        SetOption::Merge);

    ASSERT_TRUE(this->waitFor([&] { return !this->mac.engine.startedSessions.isEmpty(); }));
    EXPECT_EQ(this->mac.engine.startedSessions.first().id, session.id);
    EXPECT_EQ(names(this->mac.store->sessions()), QStringList{"Reading"});
    EXPECT_EQ(names(this->mac.store->activeSessions()), QStringList{"Reading"});
}

TYPED_TEST(SessionSyncEndToEnd, SessionStoppedOnThisMac_LeavesThePhonesActiveListAndStaysStopped)
{
    this->startBoth();
    const DorvingSession session = this->startOnThePhone();
    ASSERT_EQ(names(this->phone.store->activeSessions()), QStringList{"Evening"});

    this->clock.advanceMs(5'000);
    // The user stops it here; the engine drops it from this Mac's lists.
    this->mac.engine.hooks().stopSession(session.id, true);
    ASSERT_TRUE(this->waitFor([&] { return this->phone.store->activeSessions().isEmpty(); }));
    EXPECT_TRUE(this->mac.store->activeSessions().isEmpty());
    EXPECT_TRUE(this->phone.store->isStopTombstoned(session.id, session.startTime));
    EXPECT_TRUE(decodedList<DorvingSession>(this->mac.documentFields().at("ActiveSessions")).isEmpty());

    // An older copy of the list comes back into the document: neither device takes it back, and
    // the first to see it writes the stop's list again. A device may see only that later list.
    this->phone.writeDocument({{"ActiveSessions", documentList(QList{session})}}, SetOption::Merge);
    ASSERT_TRUE(this->waitFor([&] {
        return decodedList<DorvingSession>(this->mac.documentFields().at("ActiveSessions")).isEmpty();
    }));
    EXPECT_EQ(this->mac.engine.startedSessions.size(), 1);
    EXPECT_TRUE(this->mac.engine.running.isEmpty());
    EXPECT_TRUE(this->mac.store->activeSessions().isEmpty());
    EXPECT_TRUE(this->phone.store->activeSessions().isEmpty());
}

TYPED_TEST(SessionSyncEndToEnd, ScheduleSavedOnOneStore_ReachesTheOtherThroughTheListener)
{
    this->startBoth();
    const auto work = schedule("Work");
    this->mac.store->saveSession(work, false);
    ASSERT_TRUE(this->waitFor([&] { return this->phone.store->sessions().size() == 1; }));
    EXPECT_EQ(this->phone.store->sessions().first().id, work.id);

    this->clock.advanceMs(60'000);
    auto renamed = this->phone.store->sessions().first();
    renamed.name = QStringLiteral("Deep work");
    this->phone.store->saveSession(renamed, false);
    ASSERT_TRUE(this->waitFor([&] { return names(this->mac.store->sessions()) == QStringList{"Deep work"}; }));

    this->phone.store->saveSession(renamed, true);
    ASSERT_TRUE(this->waitFor([&] { return this->mac.store->sessions().isEmpty(); }));
    // A later write from this Mac does not bring it back.
    this->mac.store->addOrRemoveApp(app("com.example.game"), false);
    this->settle();
    EXPECT_TRUE(decodedList<ScheduledSession>(this->mac.documentFields().at("Sessions")).isEmpty());
    EXPECT_TRUE(this->phone.store->sessions().isEmpty());
}

// A phone-only schedule handed to the phone has no end timer here, and nothing on either device
// removes its entry when its 10 minutes are up. Its expired copy must not be written back by
// each snapshot, or the two devices keep answering each other for ever.
TEST_F(SessionSyncEndToEndOnFile, HandOffThatEndedIsDroppedOnceByEachDeviceAndNeverWrittenBack)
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

TEST_F(SessionSyncEndToEndOnFile, StopOnThePhoneCommittedDuringAMacWrite_IsNotUndoneByIt)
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

TEST_F(SessionSyncEndToEndOnFile, UndecodableStoredActiveList_IsReplacedByTheNextSessionAndSyncs)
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
