/*
 * Checks how mergeSessionsTransactionBody combines the schedules in a stored document with the
 * ones a device holds, and how mergedCountFromTransactionResult reads a count back. Small builders
 * make documents whose schedule copies are marked through `name`, and the readers flatten the
 * written fields into text lists that one comparison can judge. A table of cases runs through a
 * single parameterised test, while separate tests cover additional fields, a repeated run and
 * stopped sessions. Expiry is judged against the call time passed in, so the outcomes do not
 * depend on the real clock.
 */
#include "Core/Services/MergeSessions.h"

#include <gtest/gtest.h>

namespace {

// Tombstone expiries in these tests are set relative to this moment. It is a whole number, so
// converting an expiry such as `later` to qint64 and back loses nothing.
constexpr double callTime = 1'700'000'000.0;

// A schedule map; `copy` tells the two sides' copies apart.
DocumentMap schedule(const char *id, const char *copy, std::optional<DocumentValue> modified = std::nullopt)
{
    DocumentMap map{{QStringLiteral("id"), id}, {QStringLiteral("name"), copy}};
    // Without a time the key is left out altogether, which is how the "missing modification time"
    // cases are made; a stored null would be a different input.
    if (modified)
        map.emplace(QStringLiteral("lastModifiedAt"), *modified);
    return map;
}

DocumentFields documentWith(DocumentList sessions, std::optional<DocumentMap> deleted = std::nullopt)
{
    DocumentFields document{{QStringLiteral("Sessions"), std::move(sessions)}};
    // No argument means a document without the tombstone field, not one with an empty tombstone
    // map.
    if (deleted)
        document.emplace(QStringLiteral("deletedScheduleIds"), *deleted);
    return document;
}

// The merged list as "id:copy" texts.
QStringList mergedList(const MergedSessionsWrite &write)
{
    QStringList out;
    // The dereferences need `Sessions` to be a list holding only maps, and `at` throws if `id` or
    // `name` is absent. A merge that let a nameless map through would therefore fail the test here
    // instead of passing unnoticed.
    for (const DocumentValue &element : *write.fields.at(QStringLiteral("Sessions")).list()) {
        const DocumentMap &map = *element.map();
        // An id that is not text shows up as "?", so it makes the comparison fail rather than
        // vanish.
        out << map.at(QStringLiteral("id")).toText().value_or(QStringLiteral("?")) + QLatin1Char(':') +
                   map.at(QStringLiteral("name")).toText().value_or(QString());
    }
    return out;
}

// One row of the table: the first three inputs go to the merge as they are, and the two
// expectations cover the list, in order, and the tombstones that get written.
struct MergeCase {
    const char *name;
    DocumentFields document;
    std::vector<DocumentMap> local;
    std::map<QString, double> localTombstones;
    QStringList expected;
    // Compared as a whole map, so an expired or skipped tombstone that is still written fails the
    // case.
    DocumentMap expectedDeleted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures;
// otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const MergeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MergeSessionsBody : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeSessionsBody, MergesAsExpected)
{
    const MergeCase &c = GetParam();
    // The fourth argument, the additional fields, stays empty here so that the table sees the
    // merge of schedules and tombstones alone.
    const MergedSessionsWrite write =
        mergeSessionsTransactionBody(c.document, c.local, c.localTombstones, {}, callTime);
    EXPECT_EQ(mergedList(write), c.expected);
    // The count is that of the merged list, not of either input: two document schedules and two
    // local ones sharing B give 3.
    EXPECT_EQ(write.mergedCount, c.expected.size());
    // The tombstone field is expected even when nothing is left in it; `at` throws if the merge
    // omits it.
    EXPECT_EQ(write.fields.at(QStringLiteral("deletedScheduleIds")), DocumentValue(c.expectedDeleted));
}

// One and two hours past the call. Having two live expiries lets a case tell which side's
// tombstone was kept.
const double later = callTime + 3600;
const double muchLater = callTime + 7200;

// Document order comes first and local-only schedules follow: document A, B with local C, B gives
// A, B, C, where B holds the local map in its old place. For each id the larger expiry is kept, so
// `later` against `muchLater` leaves `muchLater`, and only an expiry above callTime removes a
// schedule. Between two copies the document wins only if its time is strictly later or the local
// one has none: 200 beats 150.5, while 100 against 100 goes to local. Integers count as numbers,
// text does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSessionsBody,
    ::testing::Values(MergeCase{"DocumentOnlyScheduleStaysAtItsPlace",
                                documentWith({schedule("A", "doc"), schedule("B", "doc")}),
                                {schedule("C", "local"), schedule("B", "local")},
                                {},
                                {"A:doc", "B:local", "C:local"},
                                {}},
                      MergeCase{"LocalDeleteRemovesDocumentScheduleAndKeepsLaterExpiry",
                                documentWith({schedule("A", "doc"), schedule("B", "doc")}, DocumentMap{{"A", later}}),
                                {},
                                {{"A", muchLater}},
                                {"B:doc"},
                                {{"A", muchLater}}},
                      MergeCase{"DocumentTombstoneLaterThanLocalIsKept",
                                documentWith({}, DocumentMap{{"A", muchLater}}),
                                {schedule("A", "local")},
                                {{"A", later}},
                                {},
                                {{"A", muchLater}}},
                      MergeCase{"TombstoneEqualToCallTimeHasExpired",
                                documentWith({schedule("A", "doc")}, DocumentMap{{"A", callTime}}),
                                {schedule("B", "local")},
                                {{"B", callTime}},
                                {"A:doc", "B:local"},
                                {}},
                      MergeCase{"IntegerTombstonesCountAndOtherValuesAreSkipped",
                                documentWith({schedule("A", "doc"), schedule("B", "doc")},
                                             DocumentMap{{"A", qint64(later)}, {"B", "soon"}}),
                                {},
                                {},
                                {"B:doc"},
                                {{"A", later}}},
                      MergeCase{"EqualModificationTimesGoToLocal",
                                documentWith({schedule("A", "doc", 100.0)}),
                                {schedule("A", "local", 100.0)},
                                {},
                                {"A:local"},
                                {}},
                      MergeCase{"NeitherHasModificationTimeGoesToLocal",
                                documentWith({schedule("A", "doc")}),
                                {schedule("A", "local")},
                                {},
                                {"A:local"},
                                {}},
                      MergeCase{"OnlyDocumentCopyHasModificationTimeKeepsDocument",
                                documentWith({schedule("A", "doc", 100.0)}),
                                {schedule("A", "local")},
                                {},
                                {"A:doc"},
                                {}},
                      MergeCase{"LaterDocumentCopyWinsAndIntegerTimesCount",
                                documentWith({schedule("A", "doc", qint64(200))}),
                                {schedule("A", "local", 150.5)},
                                {},
                                {"A:doc"},
                                {}},
                      MergeCase{"LaterLocalCopyWins",
                                documentWith({schedule("A", "doc", 100.0)}),
                                {schedule("A", "local", 100.5)},
                                {},
                                {"A:local"},
                                {}},
                      MergeCase{"TextModificationTimeCountsAsMissing",
                                documentWith({schedule("A", "doc", DocumentValue("yesterday"))}),
                                {schedule("A", "local")},
                                {},
                                {"A:local"},
                                {}},
                      MergeCase{"MapsWithoutTextIdAreDroppedOnEitherSide",
                                documentWith({DocumentMap{{"name", "doc"}}, DocumentMap{{"id", 5}, {"name", "doc"}},
                                              schedule("A", "doc")}),
                                {DocumentMap{{"name", "local"}}},
                                {},
                                {"A:doc"},
                                {}},
                      MergeCase{"DuplicateIdInDocumentKeepsFirstPlaceWithLaterMap",
                                documentWith({schedule("A", "first"), schedule("B", "doc"), schedule("A", "second")}),
                                {},
                                {},
                                {"A:second", "B:doc"},
                                {}},
                      MergeCase{"DuplicateIdInDocumentThenLocalWins",
                                documentWith({schedule("A", "first", 1.0), schedule("A", "second", 2.0)}),
                                {schedule("A", "local", 3.0)},
                                {},
                                {"A:local"},
                                {}},
                      MergeCase{"NonMapElementIsSkippedWithoutLosingTheOthers",
                                documentWith({schedule("A", "doc"), DocumentValue("garbage"), schedule("B", "doc")}),
                                {},
                                {},
                                {"A:doc", "B:doc"},
                                {}},
                      MergeCase{"SessionsThatIsNotAListCountsAsEmpty",
                                DocumentFields{{"Sessions", DocumentMap{{"A", schedule("A", "doc")}}}},
                                {schedule("B", "local")},
                                {},
                                {"B:local"},
                                {}},
                      MergeCase{"MissingDocumentTakesLocalScheduleAndTombstones",
                                DocumentFields{},
                                {schedule("A", "local"), schedule("B", "local")},
                                {{"B", later}},
                                {"A:local"},
                                {{"B", later}}}),
    [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

// The additional fields carry a `Sessions` of their own to show that the merged list is laid over
// them, not the other way round.
TEST(MergeSessionsBodyWrite, FurtherFieldsRideAlongAndMergedFieldsWin)
{
    const DocumentFields additional{
        {"ActiveSessions", DocumentList{}}, {"DorvedAppsModifiedAt", 0.0}, {"Sessions", "stale"}};
    const MergedSessionsWrite write =
        mergeSessionsTransactionBody(documentWith({schedule("A", "doc")}), {}, {}, additional, callTime);
    // Two additional fields plus `Sessions` and `deletedScheduleIds`. The count also shows that no
    // stopped-session fields are added when neither side has them.
    EXPECT_EQ(write.fields.size(), 4u);
    EXPECT_EQ(write.fields.at(QStringLiteral("ActiveSessions")), DocumentValue(DocumentList{}));
    EXPECT_EQ(write.fields.at(QStringLiteral("DorvedAppsModifiedAt")), DocumentValue(0.0));
    EXPECT_EQ(mergedList(write), QStringList{QStringLiteral("A:doc")});
}

// A transaction body may run again on data that already holds its result, so the second run must
// settle on the same fields. In the first run local A wins with 2.0 over 1.0, B falls to the local
// tombstone and D is appended. In the second, A meets an equal copy and the tombstones of B and C
// meet equal or no counterparts, so nothing moves.
TEST(MergeSessionsBodyWrite, RunningTwiceOnItsOwnResultChangesNothing)
{
    const DocumentFields document =
        documentWith({schedule("A", "doc", 1.0), schedule("B", "doc")}, DocumentMap{{"C", later}});
    const std::vector<DocumentMap> local{schedule("A", "local", 2.0), schedule("D", "local")};
    const MergedSessionsWrite first = mergeSessionsTransactionBody(document, local, {{"B", later}}, {}, callTime);
    const MergedSessionsWrite second = mergeSessionsTransactionBody(first.fields, local, {{"B", later}}, {}, callTime);
    // Comparing the whole field maps covers tombstones and order too, not just the ids.
    EXPECT_EQ(first.fields, second.fields);
    EXPECT_EQ(mergedList(first), (QStringList{"A:local", "D:local"}));
}

// A floating-point 3.0, a text "3" and an empty value all give 0, so 0 can mean either an empty
// merge or an unusable result.
TEST(MergeSessionsResult, OnlyAnIntegerCounts)
{
    EXPECT_EQ(mergedCountFromTransactionResult(DocumentValue(3)), 3);
    EXPECT_EQ(mergedCountFromTransactionResult(DocumentValue(3.0)), 0);
    EXPECT_EQ(mergedCountFromTransactionResult(DocumentValue("3")), 0);
    EXPECT_EQ(mergedCountFromTransactionResult(DocumentValue()), 0);
}

} // namespace

namespace {

// An active-list record as the store writes it: its start in seconds since 2001.
DocumentMap activeRecord(const char *id, std::optional<double> startedAt1970 = std::nullopt)
{
    DocumentMap map{{QStringLiteral("id"), id}, {QStringLiteral("name"), id}};
    // Subtracting the distance between the two epochs turns a 1970-based time into the stored
    // form: 1'699'999'940 becomes 721'692'740. Stop times in this test remain 1970-based, so the
    // merge has to bridge the two bases when it compares them.
    if (startedAt1970)
        map.emplace(QStringLiteral("startTime"), *startedAt1970 - 978'307'200.0);
    return map;
}

// Reads the active list in written order; like mergedList it needs the field to be a list of maps
// that each have an `id`.
QStringList activeIds(const MergedSessionsWrite &write)
{
    QStringList out;
    for (const DocumentValue &element : *write.fields.at(QStringLiteral("ActiveSessions")).list())
        out << element.map()->at(QStringLiteral("id")).toText().value_or(QStringLiteral("?"));
    return out;
}

} // namespace

// A stop removes an active session unless that session started after it. X began 600 s before its
// stop and goes, Z began 1 s after and stays, and W has no tombstone. Y has no start time, so
// nothing shows a restart and its tombstone removes it.
TEST(MergeSessionsBodyWrite, StopCommittedByAnotherDeviceIsKeptAndItsSessionLeftOut)
{
    const double stoppedAt = callTime - 60;
    // The document holds the phone's stop of X (and an older, shorter tombstone of Y); this
    // device still lists X, Y, a session Z restarted after its stop, and W.
    const DocumentFields document{
        {"stoppedSessionIds", DocumentMap{{"X", later}, {"Y", later}, {"Z", later}, {"Old", callTime}}},
        {"stoppedSessionTimes", DocumentMap{{"X", stoppedAt}, {"Y", stoppedAt}, {"Z", stoppedAt}, {"Old", 1.0}}},
    };
    const DocumentFields updates{
        {"ActiveSessions", DocumentList{activeRecord("X", stoppedAt - 600), activeRecord("Y"),
                                        activeRecord("Z", stoppedAt + 1), activeRecord("W", stoppedAt - 600)}},
        {"stoppedSessionIds", DocumentMap{{"Y", muchLater}}},
        {"stoppedSessionTimes", DocumentMap{{"Y", stoppedAt - 5}}},
    };
    // Run against an empty document first, as a control: only the device's own tombstone of Y
    // applies, so X is still listed. The difference between the two results comes from the
    // document alone.
    const MergedSessionsWrite write = mergeSessionsTransactionBody({}, {}, {}, updates, callTime);
    const MergedSessionsWrite merged = mergeSessionsTransactionBody(document, {}, {}, updates, callTime);

    EXPECT_EQ(activeIds(write), (QStringList{"X", "Z", "W"}));
    EXPECT_EQ(activeIds(merged), (QStringList{"Z", "W"}));
    // Y takes the larger expiry, from the updates. `Old` expires exactly at callTime and is
    // dropped.
    EXPECT_EQ(merged.fields.at(QStringLiteral("stoppedSessionIds")),
              DocumentValue(DocumentMap{{"X", later}, {"Y", muchLater}, {"Z", later}}));
    // Y keeps the larger stop time, here the document's, although its expiry came from the other
    // side. `Old` leaves this map together with its expiry, so both maps hold the same ids.
    EXPECT_EQ(merged.fields.at(QStringLiteral("stoppedSessionTimes")),
              DocumentValue(DocumentMap{{"X", stoppedAt}, {"Y", stoppedAt}, {"Z", stoppedAt}}));
}
