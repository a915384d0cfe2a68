// One large account, 1,000 schedules, 2,000 websites and 200 active sessions, and one
// benchmark per question about it: the stored document's decode and encode, the decode of its
// lists into records, its whole load into a store, and the schedule-merging transaction body.
// Console lines are silenced for the whole run, so none is written inside a timed region.

#include "Core/Managers/Sync/DataManager.h"
#include "Core/Services/BackendServiceProtocol.h"
#include "Core/Services/MergeSessions.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Cloud/TaggedDocumentJson.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include "AccountData.h"

#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

using namespace BenchmarkData;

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
    explicit DocumentBackend(const AccountData &account = data()) : m_account(account)
    {
        m_auth.setCurrentUser(AuthUser{QStringLiteral("bench"), std::nullopt, std::nullopt});
    }
    AuthClient &auth() const override { return m_auth; }
    DocumentDatabase &db() const override { return m_db; }
    void signInWithApple(const QString &, const QString &, SignInCompletion) override {}
    void getUser(const QString &, GetUserCompletion completion) override
    {
        completion(m_account.document, std::nullopt);
    }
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
    const AccountData &m_account;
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

// The same bytes through Qt's JSON objects, as the stored form was first written: the reference.
void BM_StoredUserDocumentEncodeWithQt(benchmark::State &state)
{
    const ConsoleSilence silence;
    const DocumentFields &document = data().document;
    for (auto _ : state)
        benchmark::DoNotOptimize(TaggedDocumentJson::encodeWithQt(document));
}

// A write after a merge that replaced one list: the other lists are taken as last written.
void BM_StoredUserDocumentReencodeOneList(benchmark::State &state)
{
    const ConsoleSilence silence;
    DocumentFields document = data().document;
    TaggedDocumentJson::EncodedFields previous;
    TaggedDocumentJson::encode(document, previous);
    const auto longest = std::max_element(document.begin(), document.end(), [](const auto &a, const auto &b) {
        return (a.second.list() ? a.second.list()->size() : 0) < (b.second.list() ? b.second.list()->size() : 0);
    });
    const QString replaced = longest->first;
    for (auto _ : state) {
        state.PauseTiming();
        DocumentList changed = document.at(replaced).list() ? *document.at(replaced).list() : DocumentList{};
        changed.push_back(qint64(1));
        document.insert_or_assign(replaced, DocumentValue(std::move(changed)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(TaggedDocumentJson::encode(document, previous));
    }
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

// The stored copy of one account's lists on this Mac, as the store reads them at its start.
struct StoredCopy {
    QByteArray sessions;
    QByteArray websites;
    QByteArray active;

    explicit StoredCopy(const AccountData &account)
        : sessions(Json::serialize(Json::encodeList(account.localSchedules))),
          websites(Json::serialize(Json::encodeList(account.websites))),
          active(Json::serialize(Json::encodeList(account.localActive)))
    {
    }

    void storeIn(Preferences &prefs) const
    {
        prefs.setData(QStringLiteral("Sessions"), sessions);
        prefs.setData(QStringLiteral("DorvedWebsites"), websites);
        prefs.setDouble(QStringLiteral("DorvedWebsitesModifiedAt"), 1'600'000'000.0);
        prefs.setData(QStringLiteral("ActiveSessions"), active);
    }
};

// The whole load of the document into a store that holds this Mac's copy: decoding, the
// tombstone and list merges and storing the merged lists in the preferences. With `withStart`
// the store's own start is timed too, its read of this Mac's copy (`loadLocal`), as the program
// pays both at every start. The argument scales the account (1: 1,000 schedules, 2,000 websites,
// 200 active sessions); the time should grow with it in proportion.
void loadUserDocument(benchmark::State &state, bool withStart)
{
    const ConsoleSilence silence;
    const int scale = int(state.range(0));
    const AccountData &account = scaledData(scale);
    const StoredCopy stored(account);
    SimulatedClock clock(kNow);
    SimulatedMainLoop loop(&clock);
    NotificationCenter notifications;
    DocumentBackend backend(account);
    for (auto _ : state) {
        state.PauseTiming();
        MemoryPreferences prefs;
        stored.storeIn(prefs);
        std::unique_ptr<DataManager> store;
        if (withStart)
            state.ResumeTiming();
        store = std::make_unique<DataManager>(prefs, backend, clock, loop, notifications);
        if (!withStart)
            state.ResumeTiming();

        store->loadFromBackend();

        state.PauseTiming();
        if (store->sessions().size() != kSchedules * scale)
            state.SkipWithError("the schedules did not merge");
        store.reset();
        loop.runPending();
        state.ResumeTiming();
    }
    state.counters["schedules"] = kSchedules * scale;
}

void BM_LoadUserDocumentIntoStore(benchmark::State &state)
{
    loadUserDocument(state, false);
}

void BM_StartStoreAndLoadUserDocument(benchmark::State &state)
{
    loadUserDocument(state, true);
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
BENCHMARK(BM_StoredUserDocumentEncodeWithQt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredUserDocumentReencodeOneList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUserDocumentLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadUserDocumentIntoStore)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartStoreAndLoadUserDocument)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionsTransactionBody)->Unit(benchmark::kMillisecond);
