// One large account, 1,000 schedules, 2,000 websites and 200 active sessions, and one
// benchmark per question about it: the stored document's decode and encode, the decode of its
// lists into records, its whole load into a store, and the schedule-merging transaction body.
// Console lines are silenced for the whole run, so none is written inside a timed region.

#include "Core/Managers/DataManager.h"
#include "Core/Services/BackendServiceProtocol.h"
#include "Core/Services/MergeSessions.h"
#include "Platform/AuthClient.h"
#include "Platform/Clock.h"
#include "Platform/MainLoop.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Console.h"
#include "Platform/Preferences.h"
#include "Platform/SqliteDocumentDatabase.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kSchedules = 1000;
constexpr int kWebsites = 2000;
constexpr int kActiveSessions = 200;

const QDateTime kNow(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());

template <typename T> DocumentValue documentList(const QList<T> &list)
{
    return DocumentValue::fromJson(QJsonValue(Json::encodeList(list)));
}

// The data of one account as the phone wrote it, and this Mac's older copy of it: every other
// schedule is newer here, half of the active sessions are only here.
struct AccountData {
    QList<ScheduledSession> remoteSchedules;
    QList<ScheduledSession> localSchedules;
    QList<DorvedWebsite> websites;
    QList<DorvingSession> remoteActive;
    QList<DorvingSession> localActive;
    DocumentFields document;
    std::vector<DocumentMap> localScheduleMaps;
    std::map<QString, double> localDeleted;
    DocumentFields additionalUpdates;

    AccountData()
    {
        for (int i = 0; i < kSchedules; ++i) {
            ScheduledSession s;
            s.id = QUuid::createUuid();
            s.name = QStringLiteral("Schedule %1").arg(i);
            s.startTime = kNow.addSecs(i * 60);
            s.startTrigger = TriggerType::time;
            s.durationValue = 45;
            s.durationUnit = DurationUnit::minutes;
            s.repeatOption = RepeatOption::weekly;
            s.selectedDays = QList<qint64>{1, 3, 5};
            s.runOption = RunOption::runImmediately;
            s.macDorvedApps = QStringList{QStringLiteral("com.example.app%1").arg(i % 7)};
            s.macDorvedWebsites = QStringList{QStringLiteral("site%1.com").arg(i), QStringLiteral("news.com")};
            s.webTokensBase64 = QStringLiteral("dG9rZW4=");
            s.createdAt = kNow.addDays(-30);
            s.lastModifiedAt = kNow.addSecs(-3600);
            remoteSchedules.append(s);
            if (i % 2 == 0)
                s.lastModifiedAt = kNow.addSecs(-60);
            localSchedules.append(s);
        }
        for (int i = 0; i < kWebsites; ++i)
            websites.append(DorvedWebsite{QUuid::createUuid(), QStringLiteral("website%1.example.com").arg(i), true});
        for (int i = 0; i < kActiveSessions; ++i) {
            DorvingSession s;
            s.id = QUuid::createUuid();
            s.name = QStringLiteral("Session %1").arg(i);
            s.startTime = kNow.addSecs(-i);
            s.duration = 3600;
            s.triggerType = TriggerType::manual;
            if (i % 2 == 0)
                remoteActive.append(s);
            localActive.append(s);
        }
        for (int i = 0; i < kActiveSessions / 2; ++i) {
            DorvingSession s = remoteActive.at(i);
            s.id = QUuid::createUuid();
            remoteActive.append(s);
        }

        document = {{QStringLiteral("Sessions"), documentList(remoteSchedules)},
                    {QStringLiteral("DorvedWebsites"), documentList(websites)},
                    {QStringLiteral("DorvedWebsitesModifiedAt"), 1'700'000'000.0},
                    {QStringLiteral("ActiveSessions"), documentList(remoteActive)},
                    {QStringLiteral("stoppedSessionIds"), DocumentMap{}},
                    {QStringLiteral("deletedScheduleIds"), DocumentMap{}}};
        const DocumentValue localList = documentList(localSchedules);
        for (const DocumentValue &item : *localList.list())
            localScheduleMaps.push_back(*item.map());
        for (int i = 0; i < 50; ++i)
            localDeleted.emplace(Json::encodeUuid(QUuid::createUuid()), 1'800'000'000.0);
        additionalUpdates = {{QStringLiteral("DorvedWebsites"), documentList(websites)},
                             {QStringLiteral("ActiveSessions"), documentList(localActive)}};
    }
};

const AccountData &data()
{
    static const AccountData instance;
    return instance;
}

class NoDatabase final : public DocumentDatabase {
public:
    void getDocument(const QString &, GetCompletion) override {}
    void setData(const QString &, const DocumentFields &, SetOption, Completion) override {}
    void runTransaction(TransactionBody, TransactionCompletion) override {}
    std::unique_ptr<ListenerRegistration> addSnapshotListener(const QString &, SnapshotListener) override
    {
        return nullptr;
    }
};

// Answers at once with the account's document; writes go nowhere.
class DocumentBackend final : public BackendServiceProtocol {
public:
    DocumentBackend() { m_auth.setCurrentUser(AuthUser{QStringLiteral("bench"), std::nullopt, std::nullopt}); }
    AuthClient &auth() const override { return m_auth; }
    DocumentDatabase &db() const override { return m_db; }
    void signInWithApple(const QString &, const QString &, SignInCompletion) override {}
    void getUser(const QString &, GetUserCompletion completion) override { completion(data().document, std::nullopt); }
    void setUser(const QString &, const DocumentFields &, WriteCompletion completion) override { completion({}); }
    void updateUser(const QString &, const DocumentFields &, WriteCompletion completion) override { completion({}); }
    void mergeSessionsAtomically(const QString &, const std::vector<DocumentMap> &, const std::map<QString, double> &,
                                 const DocumentFields &, MergeCompletion completion) override
    {
        completion(0, std::nullopt);
    }
    void startListening(const QString &, UserDataCallback) override {}
    void stopListening() override {}
    bool hasUserDocumentListener() const override { return false; }

private:
    mutable SimulatedAuthClient m_auth;
    mutable NoDatabase m_db;
};

// The document as the database file stores it, read back at every load and snapshot.
void BM_StoredUserDocumentDecode(benchmark::State &state)
{
    const ConsoleSilence silence;
    const QByteArray stored = SqliteDocumentDatabase::encodeFields(data().document);
    state.counters["bytes"] = double(stored.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteDocumentDatabase::decodeFields(stored));
}

// The same at every write.
void BM_StoredUserDocumentEncode(benchmark::State &state)
{
    const ConsoleSilence silence;
    const DocumentFields &document = data().document;
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteDocumentDatabase::encodeFields(document));
}

void BM_DecodeUserDocumentLists(benchmark::State &state)
{
    const ConsoleSilence silence;
    const DocumentFields &document = data().document;
    for (auto _ : state) {
        auto schedules = DataManager::decodeDocumentList<ScheduledSession>(&document.at(QStringLiteral("Sessions")));
        auto websites = DataManager::decodeDocumentList<DorvedWebsite>(&document.at(QStringLiteral("DorvedWebsites")));
        auto active = DataManager::decodeDocumentList<DorvingSession>(&document.at(QStringLiteral("ActiveSessions")));
        benchmark::DoNotOptimize(schedules);
        benchmark::DoNotOptimize(websites);
        benchmark::DoNotOptimize(active);
    }
}

// The whole load of the document into a store that holds this Mac's copy: decoding, the
// tombstone and list merges and storing the merged lists in the preferences.
void BM_LoadUserDocumentIntoStore(benchmark::State &state)
{
    const ConsoleSilence silence;
    const QByteArray sessions = Json::serialize(Json::encodeList(data().localSchedules));
    const QByteArray websites = Json::serialize(Json::encodeList(data().websites));
    const QByteArray active = Json::serialize(Json::encodeList(data().localActive));
    SimulatedClock clock(kNow);
    SimulatedMainLoop loop(&clock);
    NotificationCenter notifications;
    DocumentBackend backend;
    for (auto _ : state) {
        state.PauseTiming();
        MemoryPreferences prefs;
        prefs.setData(QStringLiteral("Sessions"), sessions);
        prefs.setData(QStringLiteral("DorvedWebsites"), websites);
        prefs.setDouble(QStringLiteral("DorvedWebsitesModifiedAt"), 1'600'000'000.0);
        prefs.setData(QStringLiteral("ActiveSessions"), active);
        auto store = std::make_unique<DataManager>(prefs, backend, clock, loop, notifications);
        state.ResumeTiming();

        store->loadFromBackend();

        state.PauseTiming();
        if (store->sessions().size() != kSchedules)
            state.SkipWithError("the schedules did not merge");
        store.reset();
        loop.runPending();
        state.ResumeTiming();
    }
}

void BM_SessionsTransactionBody(benchmark::State &state)
{
    const ConsoleSilence silence;
    const AccountData &d = data();
    for (auto _ : state) {
        MergedSessionsWrite write =
            mergeSessionsTransactionBody(d.document, d.localScheduleMaps, d.localDeleted, d.additionalUpdates, 1.7e9);
        benchmark::DoNotOptimize(write);
    }
}

} // namespace

BENCHMARK(BM_StoredUserDocumentDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredUserDocumentEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUserDocumentLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadUserDocumentIntoStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionsTransactionBody)->Unit(benchmark::kMillisecond);
