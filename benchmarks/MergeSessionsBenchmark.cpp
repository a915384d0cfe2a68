/*
 * Times merging a large stored user document with a device's local schedules, and converting that
 * document to and from its stored bytes. One set of builders makes all the data, with ids computed
 * from a kind and an index, so the stored and local copies of a schedule share an id. Each
 * benchmark builds its input before the timed loop, so a figure covers just the merge, the decode
 * or the encode.
 */
#include "Core/Services/MergeSessions.h"
#include "Platform/SqliteDocumentDatabase.h"

#include <QUuid>
#include <benchmark/benchmark.h>

namespace {

// The kind fills the first UUID group and the index the second, so kinds can't collide: (3, 1)
// gives 00000003-0001-0000-0000-000000000000. The index is cut to 16 bits, so ids repeat from
// 65536 on.
QString uuidText(int kind, int index)
{
    return QUuid(uint(kind), ushort(index), 0, 0, 0, 0, 0, 0, 0, 0, 0).toString(QUuid::WithoutBraces).toUpper();
}

DocumentMap scheduleMap(int index, double modified)
{
    // The five apps and five websites have the same ids in every schedule, as their ids don't
    // depend on the schedule's index.
    DocumentList apps, websites;
    for (int i = 0; i < 5; ++i) {
        apps.push_back(DocumentMap{{"id", uuidText(3, i)},
                                   {"bundleIdentifier", QStringLiteral("com.example.app%1").arg(i)},
                                   {"name", QStringLiteral("App %1").arg(i)}});
        websites.push_back(
            DocumentMap{{"id", uuidText(4, i)}, {"domain", QStringLiteral("site%1.example.com").arg(i)}});
    }
    return {{"id", uuidText(1, index)},
            {"name", QStringLiteral("Schedule %1").arg(index)},
            {"startTime", 750000000.0 + index},
            {"endTime", 750003600.0 + index},
            {"duration", 60},
            {"durationUnit", "minutes"},
            {"repeatOption", "daily"},
            {"runOption", "schedule"},
            {"isEnabled", true},
            {"lastModifiedAt", modified},
            {"dorvedApps", apps},
            {"dorvedWebsites", websites}};
}

// A user document of 1,000 schedules, 2,000 websites and 200 active sessions.
DocumentFields userDocument()
{
    DocumentList sessions, websites, active;
    for (int i = 0; i < 1000; ++i)
        sessions.push_back(scheduleMap(i, 100.0));
    for (int i = 0; i < 2000; ++i)
        websites.push_back(DocumentMap{{"id", uuidText(5, i)}, {"domain", QStringLiteral("w%1.example.org").arg(i)}});
    for (int i = 0; i < 200; ++i)
        active.push_back(DocumentMap{{"id", uuidText(6, i)},
                                     {"name", QStringLiteral("Session %1").arg(i)},
                                     {"startTime", 750000000.0},
                                     {"duration", 3600.0},
                                     {"scheduledSessionId", uuidText(1, i)}});
    // Kind 7 is used for no schedule, so these 50 deletions match nothing in the document.
    DocumentMap deleted;
    for (int i = 0; i < 50; ++i)
        deleted.emplace(uuidText(7, i), 1.9e9);
    return {{"Sessions", sessions},
            {"DorvedWebsites", websites},
            {"ActiveSessions", active},
            {"deletedScheduleIds", deleted},
            {"DorvedWebsitesModifiedAt", 1.7e9}};
}

void MergeSessionsTransactionBody(benchmark::State &state)
{
    const DocumentFields document = userDocument();
    std::vector<DocumentMap> local;
    // The stored copies all carry 100.0, so odd schedules are newer here (200.0) and even ones
    // older (50.0): 500 each way.
    for (int i = 0; i < 1000; ++i)
        local.push_back(scheduleMap(i, i % 2 ? 200.0 : 50.0));
    // Schedules 10 and 20 exist on both sides, and their deletion times are later than either
    // copy's change time.
    const std::map<QString, double> tombstones{{uuidText(1, 10), 1.9e9}, {uuidText(1, 20), 1.9e9}};
    const DocumentFields additional{{"ActiveSessions", document.at("ActiveSessions")},
                                    {"DorvedWebsites", document.at("DorvedWebsites")}};
    for (auto _ : state)
        benchmark::DoNotOptimize(mergeSessionsTransactionBody(document, local, tombstones, additional, 1.7e9));
}
BENCHMARK(MergeSessionsTransactionBody)->Unit(benchmark::kMillisecond);

void StoredUserDocumentDecode(benchmark::State &state)
{
    const QByteArray stored = SqliteDocumentDatabase::encodeFields(userDocument());
    state.counters["bytes"] = double(stored.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteDocumentDatabase::decodeFields(stored));
}
BENCHMARK(StoredUserDocumentDecode)->Unit(benchmark::kMillisecond);

void StoredUserDocumentEncode(benchmark::State &state)
{
    const DocumentFields document = userDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteDocumentDatabase::encodeFields(document));
}
BENCHMARK(StoredUserDocumentEncode)->Unit(benchmark::kMillisecond);

} // namespace
