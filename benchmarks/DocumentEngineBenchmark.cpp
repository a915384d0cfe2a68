// The large user document on each engine: read, written by the schedule-merging transaction and
// delivered to a second device's listener. The embedded SQLite file, and Firestore on the
// emulator named by FIRESTORE_EMULATOR_HOST (skipped without one).

#include "AccountData.h"

#include "Core/Services/MergeSessions.h"
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QUuid>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using namespace BenchmarkData;

// The same path serves each benchmark; runs stay apart because openEngine gives each one a new
// SQLite folder or a new Firestore project.
const QString kPath = QStringLiteral("users/bench");

// Two connections to one store of documents, as two devices have.
struct Engine {
    // Declared first so that it is destroyed last: the folder is removed only after both
    // connections to the file in it are gone.
    QTemporaryDir folder;
    std::unique_ptr<DocumentDatabase> first;
    std::unique_ptr<DocumentDatabase> second;
    // Set only when no engine could be opened; first and second are then null, so callers test
    // first before anything else.
    QString skipReason;
};

std::unique_ptr<Engine> openEngine(bool firestore)
{
    auto engine = std::make_unique<Engine>();
    if (!firestore) {
        const QString file = engine->folder.filePath(QStringLiteral("cloud.sqlite"));
        engine->first = std::make_unique<SqliteDocumentDatabase>(file);
        engine->second = std::make_unique<SqliteDocumentDatabase>(file);
        return engine;
    }
    const QString host = qEnvironmentVariable("FIRESTORE_EMULATOR_HOST");
    // An unset variable and an empty one both end here.
    if (host.isEmpty()) {
        engine->skipReason = QStringLiteral("no Firestore emulator: FIRESTORE_EMULATOR_HOST is not set");
        return engine;
    }
    // Twelve hex digits of a random UUID make a new project name at each call, so documents left
    // in the emulator by an earlier run are not seen.
    const QString project = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const auto options = FirestoreDocumentDatabase::emulator(host, project, [] {
        return std::optional<QString>(QStringLiteral("owner"));
    });
    engine->first = std::make_unique<FirestoreDocumentDatabase>(options);
    engine->second = std::make_unique<FirestoreDocumentDatabase>(options);
    return engine;
}

// Turns the asynchronous setData into a blocking call. The result is empty on success, so a true
// value means that the write failed.
std::optional<DocumentError> write(DocumentDatabase &db, const DocumentFields &fields, SetOption option)
{
    std::promise<std::optional<DocumentError>> done;
    // The callback holds a reference to the local promise, which stays alive because get() below
    // blocks until the value is set. The callback must therefore come exactly once and must not
    // need this thread: without it the wait has no end, and a second set_value would throw.
    db.setData(kPath, fields, option, [&](const auto &error) { done.set_value(error); });
    return done.get_future().get();
}

void BM_ReadUserDocument(benchmark::State &state, bool firestore)
{
    auto engine = openEngine(firestore);
    if (!engine->first) {
        state.SkipWithError(engine->skipReason.toStdString().c_str());
        return;
    }
    // Seeding through the first connection also makes the first use of data() here, so building
    // the account stays outside the timed loop.
    if (const auto error = write(*engine->first, data().document, SetOption::Overwrite)) {
        state.SkipWithError(("the document could not be written: " + error->message.left(200)).toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        std::promise<size_t> done;
        engine->second->getDocument(kPath, [&](const auto &snapshot, const auto &) {
            // A failed read or a missing document counts as 0 fields, which cannot equal the 6
            // that were written. Only the number of top-level fields is compared, not their
            // contents.
            done.set_value(snapshot && snapshot->data() ? snapshot->data()->size() : 0);
        });
        if (done.get_future().get() != data().document.size())
            state.SkipWithError("the document did not read back");
    }
}

// What the store's persist does: one transaction that reads the document, merges this Mac's
// schedules into it and writes the merged lists.
void BM_MergeTransaction(benchmark::State &state, bool firestore)
{
    auto engine = openEngine(firestore);
    if (!engine->first) {
        state.SkipWithError(engine->skipReason.toStdString().c_str());
        return;
    }
    const AccountData &d = data();
    for (auto _ : state) {
        // Each iteration puts the phone's copy back, untimed, so that the transaction merges into
        // the same starting state and not into the result of the previous merge.
        state.PauseTiming();
        const bool written = !write(*engine->first, d.document, SetOption::Overwrite);
        state.ResumeTiming();
        if (!written) {
            state.SkipWithError("the document could not be written");
            return;
        }
        std::promise<std::optional<DocumentError>> done;
        engine->first->runTransaction(
            [&d](DocumentTransaction &transaction, std::optional<DocumentError> &errorSlot) -> DocumentValue {
                // The body only reads the captured account and keeps its results in locals, so
                // running it again, as Firestore does when a transaction meets contention, starts
                // from the same input.
                std::optional<DocumentError> readError;
                const auto snapshot = transaction.getDocument(kPath, readError);
                if (!snapshot) {
                    // The read's error is handed on through errorSlot, and nothing is written on
                    // this path.
                    errorSlot = readError;
                    return {};
                }
                const MergedSessionsWrite merged =
                    mergeSessionsTransactionBody(snapshot->data().value_or(DocumentFields{}), d.localScheduleMaps,
                                                 d.localDeleted, d.additionalUpdates, 1.7e9);
                transaction.setData(kPath, merged.fields, SetOption::Merge);
                return merged.mergedCount;
            },
            [&](const DocumentValue &, const auto &error) { done.set_value(error); });
        // The future carries the optional error, so a true value is a failure; the merged count
        // that the body returns is ignored.
        if (done.get_future().get())
            state.SkipWithError("the transaction failed");
    }
}

// One device writes the document's lists; the time until the other device's listener has the
// new state.
void BM_DeliverToSecondDevice(benchmark::State &state, bool firestore)
{
    auto engine = openEngine(firestore);
    if (!engine->first) {
        state.SkipWithError(engine->skipReason.toStdString().c_str());
        return;
    }
    // The listener uses these three by reference. They are declared before the registration and so
    // outlive it when the function returns.
    std::mutex mutex;
    std::condition_variable changed;
    // No write carries -1, since revisions start at 1, so the first wait cannot be met before a
    // delivery.
    qint64 seen = -1;
    auto registration = engine->second->addSnapshotListener(kPath, [&](const auto &snapshot, const auto &) {
        // A snapshot without data or without a revision leaves seen as it was.
        if (!snapshot || !snapshot->data())
            return;
        const auto it = snapshot->data()->find(QStringLiteral("revision"));
        if (it == snapshot->data()->end())
            return;
        std::lock_guard lock(mutex);
        seen = it->second.toInteger().value_or(-1);
        changed.notify_all();
    });
    // A copy, because the shared account is const and the revision field is added to it.
    DocumentFields fields = data().document;
    qint64 revision = 0;
    for (auto _ : state) {
        // A new number per write tells its delivery from earlier ones. The timing covers both the
        // wait for the write's own completion and the wait for the listener.
        fields[QStringLiteral("revision")] = ++revision;
        if (write(*engine->first, fields, SetOption::Merge)) {
            state.SkipWithError("the document could not be written");
            return;
        }
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a delivery that came before this line is not
        // missed. Equality is enough because the next write starts only after this one was seen.
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen == revision; })) {
            state.SkipWithError("the second device's listener did not see the write");
            return;
        }
    }
}

} // namespace

// The last argument is passed as firestore, and the word before it becomes part of the benchmark's
// name. Each of the five repetitions calls the function anew with its own engine, and only the
// aggregates, such as mean and median, are reported.
BENCHMARK_CAPTURE(BM_ReadUserDocument, Sqlite, false)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ReadUserDocument, Firestore, true)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MergeTransaction, Sqlite, false)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MergeTransaction, Firestore, true)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_DeliverToSecondDevice, Sqlite, false)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_DeliverToSecondDevice, Firestore, true)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
