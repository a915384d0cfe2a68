/*
 * Provides sample records and a complete simulated device for tests of the real DataManager. A
 * BasicDevice joins preferences, sign-in, a database and the backend service; the store built on
 * them calls a FakeEngine through hooks, and the backend reaches the database through a counting
 * wrapper. Database answers and main-loop work feed each other, so tests call settle() to finish
 * everything, or drain() when answers are being held back. Devices signed in here share one user
 * id and therefore one document path.
 */
#pragma once

#include "Core/Managers/Sync/DataManager.h"
#include "Core/Models/JsonCoding.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <atomic>
#include <future>
#include <memory>

namespace StoreTest {

inline const QString kUserId = QStringLiteral("user-1");

// A fixed noon in UTC keeps expected values independent of the machine's date and time zone.
inline QDateTime startOfTest()
{
    return QDateTime(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
}

// The milliseconds survive as a fraction: 1500 ms after the epoch gives 1.5, and startOfTest()
// gives 1709294400.0.
inline double seconds1970(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

// The defaults give an enabled daily schedule of 30 minutes that starts at startOfTest() and was
// created one day earlier. lastModifiedAt stays empty unless given, and passing nullopt as the
// trigger leaves the schedule without one.
inline ScheduledSession schedule(const QString &name, QUuid id = QUuid::createUuid(),
                                 std::optional<QDateTime> lastModifiedAt = std::nullopt,
                                 std::optional<TriggerType> trigger = TriggerType::time)
{
    ScheduledSession s;
    s.id = id;
    s.name = name;
    s.startTime = startOfTest();
    s.startTrigger = trigger;
    s.durationValue = 30;
    s.durationUnit = DurationUnit::minutes;
    s.repeatOption = RepeatOption::daily;
    s.runOption = RunOption::runImmediately;
    s.isEnabled = true;
    s.macDorvedWebsites = QStringList{QStringLiteral("example.com")};
    s.createdAt = startOfTest().addDays(-1);
    s.lastModifiedAt = lastModifiedAt;
    return s;
}

// A schedule that blocks apps and websites on the Mac.
inline ScheduledSession macSchedule(const QString &name, QUuid id = QUuid::createUuid())
{
    ScheduledSession s = schedule(name, id);
    s.macDorvedApps = QStringList{QStringLiteral("com.example.game")};
    s.macDorvedWebsites = QStringList{QStringLiteral("example.com"), QStringLiteral("video.example")};
    return s;
}

inline DorvingSession active(const QString &name, QUuid id, std::optional<QDateTime> start, double duration,
                             std::optional<QUuid> scheduleId = std::nullopt)
{
    DorvingSession s;
    s.id = id;
    s.name = name;
    s.startTime = start;
    s.duration = duration;
    s.isActive = true;
    // The trigger follows from the schedule id: a session with one counts as started by time, a
    // session without one as started by hand.
    s.triggerType = scheduleId ? TriggerType::time : TriggerType::manual;
    s.scheduledSessionId = scheduleId;
    s.syncedToBackend = true;
    return s;
}

inline MacDorvingSession macSession(QUuid id, const QDateTime &start, double duration)
{
    MacDorvingSession s;
    s.id = id;
    s.startTime = start;
    s.duration = duration;
    s.dorvedApps = QStringList{QStringLiteral("com.example.game")};
    s.dorvedWebsites = QStringList{QStringLiteral("example.com")};
    return s;
}

inline DorvedApp app(const QString &bundleId)
{
    // The values are matched to the fields by position, so reordering the members of DorvedApp can
    // change what this builds without a compile error. The bundle id fills three of them.
    return DorvedApp{QUuid::createUuid(), bundleId, bundleId, true, bundleId, std::nullopt};
}

inline DorvedWebsite website(const QString &url)
{
    return DorvedWebsite{QUuid::createUuid(), url, true};
}

template <typename T> QByteArray encoded(const QList<T> &list)
{
    return Json::serialize(Json::encodeList(list));
}

// Uses the same list encoding as encoded(), but as a document field instead of bytes, so both
// describe equal data for the same list.
template <typename T> DocumentValue documentList(const QList<T> &list)
{
    return DocumentValue::fromJson(QJsonValue(Json::encodeList(list)));
}

template <typename T> QList<T> decodedList(const DocumentValue &value)
{
    // A value that is not an array becomes an empty array here, so a wrong type reads as an empty
    // list, not as an error.
    return Json::decodeList<T>(value.toJson().toArray());
}

// The order of the list is kept, so comparing names also checks the order of the records.
inline QStringList names(const QList<ScheduledSession> &list)
{
    QStringList out;
    for (const auto &s : list)
        out.append(s.name);
    return out;
}

inline QStringList names(const QList<DorvingSession> &list)
{
    QStringList out;
    for (const auto &s : list)
        out.append(s.name);
    return out;
}

inline QStringList names(const QList<DorvedApp> &list)
{
    QStringList out;
    for (const auto &a : list)
        out.append(a.name);
    return out;
}

inline QString idText(const QUuid &id)
{
    return Json::encodeUuid(id);
}

// The engine seen from the store: records what the store asks of it. With `store` set it also
// records its sessions there as the real engine does (saved on start, removed on stop).
struct FakeEngine {
    // While this is null the hooks only record their calls, and nothing is written back to a
    // store.
    DataManager *store = nullptr;
    // This is what the store is told is running. A test can fill it beforehand to imitate sessions
    // that were started earlier.
    QList<QUuid> running;
    QList<std::pair<QUuid, bool>> stops;
    QList<bool> stopAlls;
    QList<std::pair<QUuid, QString>> starts;
    QList<MacDorvingSession> startedSessions;
    QList<std::pair<QUuid, QDateTime>> manualStops;

    // The hooks capture this object's address, so it must neither move nor be destroyed while a
    // store can still call them.
    DataManager::SessionEngineHooks hooks()
    {
        DataManager::SessionEngineHooks h;
        h.currentSessionIds = [this] { return running; };
        h.startSession = [this](const MacDorvingSession &s, const QString &name) {
            starts.append({s.id, name});
            startedSessions.append(s);
            // The id is added before the store is called, so a store that asks for the running
            // sessions while saving already finds this one.
            running.append(s.id);
            if (store)
                store->saveMacSession(s, name);
        };
        h.stopSession = [this](const QUuid &id, bool manual) {
            stops.append({id, manual});
            // Starting an id twice lists it twice; removing all matches means one stop ends both
            // entries.
            running.removeAll(id);
            if (store)
                store->removeMacSessions({id});
        };
        h.stopAllSessions = [this](bool manual) {
            stopAlls.append(manual);
            running.clear();
        };
        h.recordManualStop = [this](const QUuid &id, const QDateTime &until) { manualStops.append({id, until}); };
        return h;
    }
};

// One device: its preferences, sign-in, document database connection and session store, on
// the shared virtual clock and main loop. `Database` is either engine: both offer the test hooks
// used here (waitForIdle, the before-commit hook, forced conflicts, the attempt count).
// Hands every call to a device's database and counts what its listeners are given.
class ListenerCountingDatabase final : public DocumentDatabase {
public:
    // The database is only referenced and must outlive this wrapper.
    explicit ListenerCountingDatabase(DocumentDatabase &db) : m_db(db) {}

    void getDocument(const QString &path, GetCompletion completion) override
    {
        m_db.getDocument(path, std::move(completion));
    }
    void setData(const QString &path, const DocumentFields &fields, SetOption option, Completion completion) override
    {
        m_db.setData(path, fields, option, std::move(completion));
    }
    void runTransaction(TransactionBody body, TransactionCompletion completion) override
    {
        m_db.runTransaction(std::move(body), std::move(completion));
    }
    std::unique_ptr<ListenerRegistration> addSnapshotListener(const QString &path, SnapshotListener listener) override
    {
        // The wrapping callback captures this object, so it has to stay alive as long as a
        // registration can still deliver.
        return m_db.addSnapshotListener(
            path, [this, listener = std::move(listener)](const std::optional<DocumentSnapshot> &snapshot,
                                                         const std::optional<DocumentError> &error) {
                // The listener runs before the count goes up, so a test that sees a higher count
                // knows the listener has already returned. Calls that carry only an error are
                // passed on but not counted.
                listener(snapshot, error);
                if (snapshot)
                    ++m_snapshots;
            });
    }

    // Snapshots handed to the listeners so far, each counted once the listener has returned.
    int snapshotCount() const { return m_snapshots; }

private:
    DocumentDatabase &m_db;
    // Atomic, so that a test can read the count while a listener is being called on another
    // thread.
    std::atomic<int> m_snapshots{0};
};

// The order of the members matters: the wrapper needs the database, and the backend needs the
// sign-in client and the wrapper. The store comes after all of them, so it is destroyed first,
// while everything it refers to still exists.
template <typename Database> class BasicDevice {
public:
    // `connection`: the database file, or the Firestore engine's options.
    template <typename Connection>
    BasicDevice(Connection &&connection, SimulatedClock &clock, SimulatedMainLoop &loop)
        : db(std::forward<Connection>(connection)), counted(db), backend(auth, counted, loop, clock), m_clock(clock),
          m_loop(loop)
    {
        // The user is signed in before any store exists, so a store made later starts with an
        // account.
        auth.setCurrentUser(AuthUser{kUserId, std::nullopt, std::nullopt});
    }

    // Cloud work still under way is finished while the store and backend exist. Without a store
    // there is nothing to wait for.
    ~BasicDevice()
    {
        if (store)
            settle();
    }

    // A second call acts like a restart of the program on the same preferences and database. The
    // new store is constructed before the old one is destroyed, so both exist for a moment.
    DataManager &makeStore()
    {
        store = std::make_unique<DataManager>(prefs, backend, m_clock, m_loop, notifications);
        store->setSessionEngineHooks(engine.hooks());
        return *store;
    }

    // Runs the main loop until no cloud work of this store is left and nothing more is posted.
    void settle()
    {
        for (int round = 0; round < 20; ++round) {
            // The wait is limited to five seconds a round, so a lost answer leads to the failure
            // below instead of a hang.
            m_loop.waitUntil([&] { return !store || store->pendingBackendWork() == 0; }, std::chrono::seconds(5));
            db.waitForIdle();
            const int ran = m_loop.runPending();
            // Both conditions are needed: main-loop work that just ran may have started a new
            // request, and finished requests may have posted more work. Only a round with neither
            // ends the loop.
            if (ran == 0 && (!store || store->pendingBackendWork() == 0))
                return;
        }
        ADD_FAILURE() << "the store did not settle";
    }

    // Runs what the database and the main loop have to do now, without waiting for held
    // answers.
    void drain()
    {
        // Pending backend work is not looked at, so this returns even while an answer is held.
        // Reaching 50 rounds ends it without a test failure.
        for (int round = 0; round < 50; ++round) {
            db.waitForIdle();
            if (m_loop.runPending() == 0)
                return;
        }
    }

    // Needs makeStore() first, as do persist() and the other calls that use the store directly.
    void load()
    {
        store->loadFromBackend();
        settle();
    }

    void persist()
    {
        store->persistToBackend();
        settle();
    }

    // Reads straight from the database, past the store and the listener count, and blocks until
    // the answer arrives. A missing document and a failed read both give nullopt.
    std::optional<DocumentFields> document()
    {
        std::promise<std::optional<DocumentFields>> promise;
        // The callback refers to the local promise, which is sound because the wait below keeps
        // this call's frame alive until the value is set.
        db.getDocument(DocumentDatabase::userDocumentPath(kUserId),
                       [&](const std::optional<DocumentSnapshot> &snapshot, const std::optional<DocumentError> &) {
                           promise.set_value(snapshot ? snapshot->data() : std::nullopt);
                       });
        return promise.get_future().get();
    }

    DocumentFields documentFields()
    {
        auto fields = document();
        EXPECT_TRUE(fields.has_value()) << "no user document";
        // A missing document has already failed the test by now; the empty fields let the
        // remaining checks run without reading an empty optional.
        return fields.value_or(DocumentFields{});
    }

    // Writes past this device's store, as a change from elsewhere would arrive. The default option
    // overwrites the document, so pass another one to keep fields that are not listed. Returns
    // once the write is answered.
    void writeDocument(const DocumentFields &fields, SetOption option = SetOption::Overwrite)
    {
        std::promise<void> done;
        db.setData(DocumentDatabase::userDocumentPath(kUserId), fields, option,
                   [&](const std::optional<DocumentError> &error) {
                       EXPECT_FALSE(error.has_value());
                       done.set_value();
                   });
        done.get_future().get();
    }

    MemoryPreferences prefs;
    NotificationCenter notifications;
    SimulatedAuthClient auth;
    Database db;
    ListenerCountingDatabase counted;
    FirebaseBackendService backend;
    FakeEngine engine;
    std::unique_ptr<DataManager> store;

private:
    SimulatedClock &m_clock;
    SimulatedMainLoop &m_loop;
};

using Device = BasicDevice<SqliteDocumentDatabase>;

// One store on a fresh database in a temporary folder.
class StoreFixture : public testing::Test {
protected:
    // The members are declared in the order they depend on each other: the folder holds the
    // database file, the loop uses the clock, and the device uses all three. Destruction runs the
    // other way, so the database closes before its folder goes.
    StoreFixture() : clock(startOfTest()), loop(&clock), mac(folder.file(QStringLiteral("cloud.sqlite")), clock, loop)
    {
    }

    DataManager &makeStore() { return mac.makeStore(); }
    // Valid only after makeStore(); before that there is no store to refer to.
    DataManager &store() { return *mac.store; }
    MemoryPreferences &prefs() { return mac.prefs; }
    FakeEngine &engine() { return mac.engine; }
    // Moves the clock by whole seconds and does not settle the device, so a test that expects
    // follow-up work has to run it afterwards.
    void advance(qint64 seconds) { clock.advanceMs(seconds * 1000); }
    QDateTime now() const { return clock.now(); }

    TestFolder folder;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop;
    Device mac;
};

} // namespace StoreTest
