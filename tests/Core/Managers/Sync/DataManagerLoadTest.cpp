/*
 * Runs the store's backend load against a SQLite-backed document and checks how that document is
 * merged with what this computer already holds. In the usual path, local lists go into
 * preferences, makeStore() builds the store, loadDocument() writes the document and loads it, and
 * the assertions read the store, the preferences, the console lines and sometimes the document
 * itself. Seeding comes before makeStore(), so the store starts out with local data to merge.
 * Later tests hold back database answers to make loads overlap, and the parameterised suites state
 * the merge rules as tables of cases.
 */
#include "Core/Managers/Support/StoreTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace StoreTest;

namespace {

class DataManagerLoad : public StoreFixture {
protected:
    void loadDocument(const DocumentFields &fields)
    {
        // The write has to come first: the load reads whatever the document holds at that moment.
        mac.writeDocument(fields);
        mac.load();
    }
};

} // namespace

// One store goes through three loads that each end early, for a different reason each time. The
// checks at the end cover all three together, so a change made by any of them would show there.
TEST_F(DataManagerLoad, WithoutUserOrDocumentOrOnFailureNothingChanges)
{
    prefs().setData("Sessions", encoded(QList{schedule("Work")}));
    makeStore();

    mac.auth.setCurrentUser(std::nullopt);
    mac.load();
    EXPECT_TRUE(console.contains("☁️ [Mac] Backend load skipped: no signed-in user"));

    // Signing in again takes the load past the user check, so this time it reaches the database
    // and meets the injected failure.
    mac.auth.setCurrentUser(AuthUser{kUserId, std::nullopt, std::nullopt});
    mac.db.injectFailure(SqliteDocumentDatabase::Operation::Get,
                         DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")});
    mac.load();
    EXPECT_TRUE(console.containsSubstring("⚠️ [Mac] Failed to load from backend: "));

    // The injected failure was spent on the load before. This read is answered, and since the test
    // never wrote a document, it finds none.
    mac.load();
    EXPECT_TRUE(console.contains("☁️ [Mac] No backend user document found"));
    EXPECT_FALSE(store().hasLoadedFromBackend());
    EXPECT_EQ(names(store().sessions()), QStringList{"Work"});
}

// An empty localStamp leaves the preference unset, and an empty remoteStamp leaves the member out
// of the document. The remote stamp is a DocumentValue and not a double so that a case can also
// carry an integer or text.
struct StampCase {
    const char *label;
    std::optional<double> localStamp;
    std::optional<DocumentValue> remoteStamp;
    bool remoteWins;
};

class DataManagerListStamps : public DataManagerLoad, public testing::WithParamInterface<StampCase> {};

// The document wins when its stamp is strictly greater than the local one, or when the local stamp
// is absent or zero. So 101 beats 100, 100 against 100 keeps the local list, and 0 against 0 takes
// the document's. A stamp given as the text "999" is not read as a number and loses to 100.
TEST_P(DataManagerListStamps, NewerListWins)
{
    const StampCase &c = GetParam();
    if (c.localStamp) {
        prefs().setDouble("DorvedAppsModifiedAt", *c.localStamp);
        prefs().setDouble("DorvedWebsitesModifiedAt", *c.localStamp);
    }
    prefs().setData("DorvedApps", encoded(QList{app("com.local.app")}));
    prefs().setData("DorvedWebsites", encoded(QList{website("local.com")}));
    makeStore();

    // Two remote apps against one local app let the size alone tell which list won. The website
    // lists hold one entry each, so they are told apart by url.
    DocumentFields doc{{"DorvedApps", documentList(QList{app("com.remote.one"), app("com.remote.two")})},
                       {"DorvedWebsites", documentList(QList{website("remote.com")})}};
    if (c.remoteStamp) {
        doc.emplace("DorvedAppsModifiedAt", *c.remoteStamp);
        doc.emplace("DorvedWebsitesModifiedAt", *c.remoteStamp);
    }
    loadDocument(doc);

    if (c.remoteWins) {
        EXPECT_EQ(store().dorvedApps().size(), 2);
        EXPECT_EQ(store().dorvedWebsites().first().url, "remote.com");
        EXPECT_TRUE(console.contains("☁️ [Mac] Loaded 2 dorved apps from backend"));
        EXPECT_TRUE(console.contains("☁️ [Mac] Loaded 1 dorved websites from backend"));
        // The winning document's stamp becomes the local one: the integer 101 is expected as
        // 101.0, and a missing stamp as 0.
        const double expected = c.remoteStamp ? c.remoteStamp->toDouble().value_or(0) : 0;
        EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), expected);
        // The winning list has to reach the preferences as well as the store's memory, or the next
        // start would bring back the old one.
        EXPECT_EQ(Json::decodeList<DorvedApp>(prefs().data("DorvedApps").value()).size(), 2);
    } else {
        EXPECT_EQ(store().dorvedApps().first().bundleIdentifier, "com.local.app");
        EXPECT_TRUE(console.contains("☁️ [Mac] Kept 1 local dorved apps; backend copy is stale"));
        EXPECT_TRUE(console.contains("☁️ [Mac] Kept 1 local dorved websites; backend copy is stale"));
        // A stale document must not touch the local stamp: with 300 here and 200 in the document,
        // 300 stays.
        EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), c.localStamp);
    }
}

// The last argument turns each label into part of the test's name, so labels must be unique within
// the suite and made of ASCII letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DataManagerListStamps,
                         testing::Values(StampCase{"LocalNeverEditedRemoteWithoutStamp", std::nullopt, std::nullopt,
                                                   true},
                                         StampCase{"LocalZeroRemoteZero", 0.0, DocumentValue(0.0), true},
                                         StampCase{"RemoteNewer", 100.0, DocumentValue(200.0), true},
                                         StampCase{"RemoteNewerAsInteger", 100.0, DocumentValue(qint64(101)), true},
                                         StampCase{"EqualStamps", 100.0, DocumentValue(100.0), false},
                                         StampCase{"LocalNewer", 300.0, DocumentValue(200.0), false},
                                         StampCase{"RemoteStampNotANumber", 100.0, DocumentValue("999"), false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(DataManagerLoad, UndecodableLocalListIsReplacedByDocumentWhateverTheStamps)
{
    // By the stamps alone the local list would win easily, five billion against 10. Only its
    // failure to decode lets the document's list in.
    prefs().setDouble("DorvedAppsModifiedAt", 5'000'000'000.0);
    prefs().setData("DorvedApps", QByteArray("[{\"broken\": true}]"));
    makeStore();
    loadDocument({{"DorvedApps", documentList(QList{app("com.remote.one")})}, {"DorvedAppsModifiedAt", 10.0}});
    ASSERT_EQ(store().dorvedApps().size(), 1);
    EXPECT_EQ(store().dorvedApps().first().bundleIdentifier, "com.remote.one");
    // The unreadable bytes in the preferences are replaced too, not just the list in memory.
    EXPECT_EQ(Json::decodeList<DorvedApp>(prefs().data("DorvedApps").value()).size(), 1);
}

// Two kinds of bad member are tried at once: a list whose entry cannot be read as an app, and a
// map where a list belongs. Neither side has an app stamp, which would normally let the document
// win, so it is the failed decode that keeps the local app.
TEST_F(DataManagerLoad, UndecodableDocumentListLeavesLocalListAlone)
{
    prefs().setData("DorvedApps", encoded(QList{app("com.local.app")}));
    prefs().setData("Sessions", encoded(QList{schedule("Local")}));
    makeStore();
    loadDocument(
        {{"DorvedApps", DocumentList{DocumentMap{{"id", "nope"}}}}, {"Sessions", DocumentMap{{"id", "not a list"}}}});
    EXPECT_EQ(store().dorvedApps().size(), 1);
    EXPECT_EQ(names(store().sessions()), QStringList{"Local"});
    // A member that does not decode is passed over by itself; the load as a whole still counts as
    // done.
    EXPECT_TRUE(store().hasLoadedFromBackend());
}

// A stale document list is told as kept only when it decodes: one that is missing or does not
// decode leaves no line, whatever the stamps say.
TEST_F(DataManagerLoad, StaleDocumentListIsToldKeptOnlyWhenItDecodes)
{
    const struct {
        const char *description;
        // An empty value leaves the member out of the document altogether, which is not the same
        // as an empty list.
        std::optional<DocumentValue> apps;
        bool told;
    } cases[] = {
        {"decodes", documentList(QList{app("com.remote.one")}), true},
        {"missing", std::nullopt, false},
        {"does not decode", DocumentValue(DocumentList{DocumentMap{{"id", "nope"}}}), false},
        {"not a list", DocumentValue(DocumentMap{{"id", "nope"}}), false},
        {"holds a timestamp",
         DocumentValue(DocumentList{DocumentValue(DocumentTimestamp::fromDateTime(startOfTest()))}), false},
    };
    for (const auto &c : cases) {
        // All cases share one fixture, so each pass clears the console, writes the preferences
        // again and builds a new store. Otherwise a "Kept" line from the first case would satisfy
        // or spoil the later ones.
        console.clear();
        prefs().setDouble("DorvedAppsModifiedAt", 300.0);
        prefs().setData("DorvedApps", encoded(QList{app("com.local.app")}));
        makeStore();
        // 200 against the local 300 makes the document stale in every case, so only whether the
        // list decodes can change the outcome.
        DocumentFields doc{{"DorvedAppsModifiedAt", 200.0}};
        if (c.apps)
            doc.emplace("DorvedApps", *c.apps);
        loadDocument(doc);
        EXPECT_EQ(console.contains("☁️ [Mac] Kept 1 local dorved apps; backend copy is stale"), c.told)
            << c.description;
        ASSERT_EQ(store().dorvedApps().size(), 1) << c.description;
        EXPECT_EQ(store().dorvedApps().first().bundleIdentifier, "com.local.app") << c.description;
        EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), 300.0) << c.description;
    }
}

// The member is set on an otherwise good record, replacing the value if the record already has
// that key and adding it if not.
struct DocumentListCase {
    const char *label;
    const char *member;
    DocumentValue value;
    bool decodes;
};

// Needs no store fixture, because the decoder is called directly as a static function on a value
// built in the test.
class DataManagerDocumentList : public testing::TestWithParam<DocumentListCase> {};

// A record's dates count seconds from 2001; a value with no JSON form as it stands (a
// timestamp, counting from 1970, or a number JSON cannot hold) leaves the whole list out.
TEST_P(DataManagerDocumentList, ListWithoutAJsonFormDoesNotDecode)
{
    const DocumentListCase &c = GetParam();
    // Starting from a record encoded the way the document holds it leaves the one altered member
    // as the only possible cause of a failed decode.
    DocumentMap record = *documentList(QList{schedule("Work")}).list()->front().map();
    record.insert_or_assign(QString::fromUtf8(c.member), c.value);
    const DocumentValue list = DocumentList{DocumentValue(record)};
    // A failure comes back as an empty optional and not as an empty list, so a list that cannot be
    // read is never mistaken for one with nothing in it.
    EXPECT_EQ(DataManager::decodeDocumentList<ScheduledSession>(&list).has_value(), c.decodes);
}

// Neighbouring cases differ in one respect. The same date passes as a double or as an integer but
// not as a timestamp. For startTrigger the integer 3 is forgiven while a timestamp is not, which
// shows that the check for a JSON form is separate from reading the member. In "notes" a timestamp
// in second place is found although the value before it is fine.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerDocumentList,
    testing::Values(DocumentListCase{"NumberDate", "lastModifiedAt", DocumentValue(731'000'000.0), true},
                    DocumentListCase{"IntegerDate", "lastModifiedAt", DocumentValue(qint64(731'000'000)), true},
                    DocumentListCase{"TimestampDate", "lastModifiedAt",
                                     DocumentValue(DocumentTimestamp::fromDateTime(startOfTest())), false},
                    DocumentListCase{"TimestampRequiredDate", "startTime",
                                     DocumentValue(DocumentTimestamp::fromDateTime(startOfTest())), false},
                    DocumentListCase{"NotANumber", "lastModifiedAt", DocumentValue(std::nan("")), false},
                    DocumentListCase{"Infinite", "lastModifiedAt",
                                     DocumentValue(std::numeric_limits<double>::infinity()), false},
                    // Values the record never reads count the same, before or after what it reads.
                    DocumentListCase{"TimestampBeforeEveryKey", "aaa",
                                     DocumentValue(DocumentTimestamp::fromDateTime(startOfTest())), false},
                    DocumentListCase{"TimestampAfterEveryKey", "zzz",
                                     DocumentValue(DocumentTimestamp::fromDateTime(startOfTest())), false},
                    DocumentListCase{"TimestampInAnUnreadList", "notes",
                                     DocumentValue(DocumentList{qint64(1), DocumentTimestamp::fromDateTime(
                                                                               startOfTest())}),
                                     false},
                    DocumentListCase{"ServerTimestampUnread", "zzz", DocumentValue::serverTimestamp(), false},
                    DocumentListCase{"UnreadTextAndNumber", "notes",
                                     DocumentValue(DocumentList{QStringLiteral("a"), 2.5}), true},
                    // A member whose bad value the record forgives is still checked.
                    DocumentListCase{"TimestampWhereABadValueIsForgiven", "startTrigger",
                                     DocumentValue(DocumentTimestamp::fromDateTime(startOfTest())), false},
                    DocumentListCase{"BadValueForgiven", "startTrigger", DocumentValue(qint64(3)), true}),
    [](const auto &info) { return std::string(info.param.label); });

// Loads the same two schedules twice, with only the clock moved in between. The tombstone hides
// the deleted one the first time and has run out by the second.
TEST_F(DataManagerLoad, Sessions_DeleteTombstoneFiltersDocumentCopyUntilItExpires)
{
    const auto deleted = schedule("Deleted");
    const auto kept = schedule("Kept");
    makeStore();
    store().recordDeleteTombstone(deleted.id);
    const DocumentFields doc{{"Sessions", documentList(QList{deleted, kept})}};
    loadDocument(doc);
    EXPECT_EQ(names(store().sessions()), QStringList{"Kept"});
    // The count is taken after filtering: the document holds two schedules, one is filtered, so
    // one is loaded.
    EXPECT_TRUE(console.contains(
        "☁️ [Mac] Loaded 1 sessions from backend (was 0 locally, 1 filtered by delete-tombstone)"));

    // 2,592,000 seconds are 30 days of 86,400. At exactly that age the tombstone no longer
    // filters, so the limit itself already counts as expired.
    advance(2'592'000);
    // Writing the same fields again makes sure the second load meets both schedules, whatever the
    // first load did to the document.
    mac.writeDocument(doc);
    mac.load();
    EXPECT_EQ(names(store().sessions()), (QStringList{"Deleted", "Kept"}));
}

// Times are offsets so that a case does not depend on the clock; an empty one gives that copy no
// lastModifiedAt at all.
struct ScheduleMergeCase {
    const char *label;
    std::optional<qint64> localModified; // seconds after the start of the test
    std::optional<qint64> remoteModified;
    bool localWins;
};

class DataManagerScheduleMerge : public DataManagerLoad, public testing::WithParamInterface<ScheduleMergeCase> {};

// The local copy wins only with a strictly later stamp. An absent stamp counts as older than any
// present one, and two absent stamps are a tie, which goes to the document. So 11 against 10 keeps
// the local copy, while 10 against 10 does not.
TEST_P(DataManagerScheduleMerge, LaterLastModifiedWinsTiesGoToDocument)
{
    const ScheduleMergeCase &c = GetParam();
    // Both copies carry this one id, which is what makes them two versions of the same schedule
    // and not two schedules.
    const QUuid id = QUuid::createUuid();
    auto stamp = [](std::optional<qint64> s) { return s ? std::optional(startOfTest().addSecs(*s)) : std::nullopt; };
    prefs().setData("Sessions", encoded(QList{schedule("Local copy", id, stamp(c.localModified))}));
    makeStore();
    loadDocument({{"Sessions", documentList(QList{schedule("Document copy", id, stamp(c.remoteModified))})}});
    EXPECT_EQ(names(store().sessions()), QStringList{c.localWins ? "Local copy" : "Document copy"});
}

// The offset of -100000 lies more than a day before the test starts. It shows that even an old
// stamp beats a missing one, on whichever side it stands.
INSTANTIATE_TEST_SUITE_P(Cases, DataManagerScheduleMerge,
                         testing::Values(ScheduleMergeCase{"Equal", 10, 10, false},
                                         ScheduleMergeCase{"BothAbsent", std::nullopt, std::nullopt, false},
                                         ScheduleMergeCase{"LocalAbsent", std::nullopt, -100000, false},
                                         ScheduleMergeCase{"RemoteAbsent", -100000, std::nullopt, true},
                                         ScheduleMergeCase{"LocalLater", 11, 10, true},
                                         ScheduleMergeCase{"RemoteLater", 10, 11, false}),
                         [](const auto &info) { return std::string(info.param.label); });

// Each case changes one member of the document's copy. What matters is whether the whole list
// still decodes, not which copy wins.
struct CheckedCopyCase {
    const char *label;
    const char *member;
    std::optional<DocumentValue> value; // none: the member left out
    bool decodes;
};

class DataManagerCheckedCopy : public DataManagerLoad, public testing::WithParamInterface<CheckedCopyCase> {};

// The document's copy of a schedule is checked whichever copy wins: one that loses to this computer's
// by its stamp costs the list the same as one that wins, and the copy kept is this computer's whole.
TEST_P(DataManagerCheckedCopy, LosingCopyIsCheckedAsAWinningOneIs)
{
    const CheckedCopyCase &c = GetParam();
    // Runs each case with either side as the winner: local 20 against document 10, then local 10
    // against document 20.
    for (const bool localLater : {true, false}) {
        SCOPED_TRACE(localLater ? "local copy later" : "document copy later");
        const QUuid id = QUuid::createUuid();
        ScheduledSession local = macSchedule("Local copy", id);
        local.lastModifiedAt = startOfTest().addSecs(localLater ? 20 : 10);
        local.selectedDays = QList<qint64>{2, 4};
        ScheduledSession remote = schedule("Document copy", id, startOfTest().addSecs(localLater ? 10 : 20));
        // These lists are set apart from the local copy's, so a merge that mixed fields of the two
        // copies would be seen in the checks below.
        remote.macDorvedApps = QStringList{QStringLiteral("com.example.other")};
        remote.selectedDays = QList<qint64>{1};
        DocumentMap record = *documentList(QList{remote}).list()->front().map();
        if (c.value)
            record.insert_or_assign(QString::fromUtf8(c.member), *c.value);
        else
            record.erase(QString::fromUtf8(c.member));
        // A second schedule that is good in every case. When the altered record fails, this one
        // has to be missing as well, which shows that one bad record costs the whole list.
        const DocumentValue other = documentList(QList{schedule("Other")}).list()->front();

        console.clear();
        prefs().setData("Sessions", encoded(QList{local}));
        makeStore();
        loadDocument({{"Sessions", DocumentList{DocumentValue(record), other}}});

        const QStringList kept{localLater ? "Local copy" : "Document copy"};
        // If the list decodes, the winner comes first and "Other" follows. If it does not, the
        // local copy stays alone, even in the pass where the document's copy has the later stamp.
        EXPECT_EQ(names(store().sessions()), c.decodes ? kept + QStringList{"Other"} : QStringList{"Local copy"});
        EXPECT_EQ(console.containsSubstring("☁️ [Mac] Loaded 2 sessions from backend"), c.decodes);
        // Only a winning local copy can be compared with the local fields; when the document's
        // copy is later, its own lists are the right ones.
        if (c.decodes && localLater) {
            EXPECT_EQ(store().sessions().front().macDorvedApps, local.macDorvedApps);
            EXPECT_EQ(store().sessions().front().macDorvedWebsites, local.macDorvedWebsites);
            EXPECT_EQ(store().sessions().front().selectedDays, local.selectedDays);
        }
        mac.settle();
    }
}

// The pairs mark where the check draws its line. A list may be absent, null or empty, but the name
// may not be left out. In a number list 3.0 passes as a whole number and 2.5 does not. One wrong
// entry fails a list even when the entry before it is good, as with "com.a" followed by 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerCheckedCopy,
    testing::Values(
        CheckedCopyCase{"AsWritten", "selectedDays", DocumentValue(DocumentList{qint64(1)}), true},
        CheckedCopyCase{"EmptyLists", "macDorvedApps", DocumentValue(DocumentList{}), true},
        CheckedCopyCase{"NullList", "macDorvedWebsites", DocumentValue(nullptr), true},
        CheckedCopyCase{"ListLeftOut", "selectedDays", std::nullopt, true},
        CheckedCopyCase{"WholeNumberAsDouble", "selectedDays", DocumentValue(DocumentList{3.0}), true},
        CheckedCopyCase{"NumberInTextList", "macDorvedApps",
                        DocumentValue(DocumentList{QStringLiteral("com.a"), qint64(2)}), false},
        CheckedCopyCase{"TextInNumberList", "selectedDays", DocumentValue(DocumentList{QStringLiteral("1")}), false},
        CheckedCopyCase{"FractionInNumberList", "selectedDays", DocumentValue(DocumentList{qint64(1), 2.5}), false},
        CheckedCopyCase{"NullInTextList", "macDorvedWebsites", DocumentValue(DocumentList{DocumentValue()}), false},
        CheckedCopyCase{"TextWhereAListGoes", "macDorvedApps", DocumentValue(QStringLiteral("com.a")), false},
        CheckedCopyCase{"TimestampInTextList", "macDorvedWebsites",
                        DocumentValue(DocumentList{DocumentTimestamp::fromDateTime(startOfTest())}), false},
        CheckedCopyCase{"NameLeftOut", "name", std::nullopt, false},
        CheckedCopyCase{"UnknownEnumeration", "repeatOption", DocumentValue(QStringLiteral("hourly")), false},
        CheckedCopyCase{"StampAsText", "lastModifiedAt", DocumentValue(QStringLiteral("later")), false},
        CheckedCopyCase{"StampOutOfRange", "lastModifiedAt", DocumentValue(1.0e300), false},
        CheckedCopyCase{"IdNotCanonical", "id", DocumentValue(QStringLiteral("not-an-id")), false}),
    [](const auto &info) { return std::string(info.param.label); });

// A local copy that ties with the document's stands for it only when it is the same record:
// the same moments told in another time zone are not, and the document's copy is taken.
TEST_F(DataManagerLoad, Sessions_TiedCopyToldInAnotherZoneGivesWayToTheDocument)
{
    // The copies start out equal, including lastModifiedAt, so they tie and only the start time's
    // zone differs afterwards.
    const auto remote = schedule("Work", QUuid::createUuid(), now());
    auto local = remote;
    // toOffsetFromUtc() keeps the moment and changes only how it is told, here one hour ahead of
    // UTC.
    local.startTime = local.startTime.toOffsetFromUtc(3600);
    makeStore();
    store().saveSession(local, false);
    loadDocument({{"Sessions", documentList(QList{remote})}});
    ASSERT_EQ(store().sessions().size(), 1);
    // QDateTime compares moments, so this holds for either copy. The time spec on the next line is
    // what shows that the document's copy was taken.
    EXPECT_EQ(store().sessions().front().startTime, remote.startTime);
    EXPECT_EQ(store().sessions().front().startTime.timeSpec(), Qt::UTC);
}

// Two local schedules are both missing from the document's list, and the deletion record is what
// separates them: without one, the schedule is taken as not yet synced and kept; with one, it is
// dropped.
TEST_F(DataManagerLoad, Sessions_LocalScheduleMissingFromDocumentIsKeptUnlessDeleted)
{
    const auto unsynced = schedule("Made here");
    const auto deletedElsewhere = schedule("Deleted on phone");
    const auto remote = schedule("Remote");
    prefs().setData("Sessions", encoded(QList{unsynced, deletedElsewhere}));
    makeStore();
    // The record maps an id to a time in seconds since 1970. One day ahead means that the deletion
    // is still in force.
    loadDocument({{"Sessions", documentList(QList{remote})},
                  {"deletedScheduleIds", DocumentMap{{idText(deletedElsewhere.id), seconds1970(now().addDays(1))}}}});

    // The document's schedules come first, in their order, and the ones known only here follow.
    EXPECT_EQ(names(store().sessions()), (QStringList{"Remote", "Made here"}));
    // The schedule that the document lacks is written to it.
    QStringList inDocument;
    for (const auto &s : decodedList<ScheduledSession>(mac.documentFields().at("Sessions")))
        inDocument.append(s.name);
    EXPECT_EQ(inDocument, (QStringList{"Remote", "Made here"}));
}

// "work " matches "Work" once trimmed and lowered, so it becomes "work 2". The third schedule
// keeps its name "Work 2", because names are counted as they were loaded and not as they were
// renamed.
TEST_F(DataManagerLoad, Sessions_DuplicateNamesAreRenamedAndStoredLocallyOnly)
{
    auto trailing = schedule("work ");
    makeStore();
    const DocumentFields doc{{"Sessions", documentList(QList{schedule("Work"), trailing, schedule("Work 2")})}};
    loadDocument(doc);
    EXPECT_EQ(names(store().sessions()), (QStringList{"Work", "work 2", "Work 2"}));
    EXPECT_TRUE(console.contains("⚠️ [Mac] Renamed session to 'work 2' to avoid duplicate"));
    EXPECT_EQ(names(Json::decodeList<ScheduledSession>(prefs().data("Sessions").value())),
              (QStringList{"Work", "work 2", "Work 2"}));
    // The document still holds the name with its trailing space: the rename is saved to the
    // preferences but not written back.
    EXPECT_EQ(decodedList<ScheduledSession>(mac.documentFields().at("Sessions")).at(1).name, "work ");
}

namespace {

// Names are told apart trimmed and lowered as Qt lowers them, ASCII or not.
struct DuplicateNameCase {
    const char *label;
    QStringList loaded;
    QStringList kept;
};

class DataManagerDuplicateNames : public DataManagerLoad, public testing::WithParamInterface<DuplicateNameCase> {};

} // namespace

// The first holder of a name keeps it exactly as loaded, outer spaces included. Each later one is
// trimmed, keeps its letter case and gets its running count, so "FOCUS\t" in third place becomes
// "FOCUS 3". A blank name trims to nothing, which leaves " 2" and " 3".
TEST_P(DataManagerDuplicateNames, LaterOnesAreRenamedWithTheirCount)
{
    const DuplicateNameCase &c = GetParam();
    QList<ScheduledSession> schedules;
    for (const QString &name : c.loaded)
        schedules.append(schedule(name));
    makeStore();
    loadDocument({{"Sessions", documentList(schedules)}});
    EXPECT_EQ(names(store().sessions()), c.kept);
}

// Lowering is by Unicode, but accents are not stripped: "Über" and "ÜBER" collide while "Uber"
// stays apart. The Kelvin sign U+212A lowers to a plain k and so counts as a second "k". The
// no-break space and U+2003 are trimmed like ordinary spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerDuplicateNames,
    testing::Values(
        DuplicateNameCase{"Distinct", {"Work", "Play", "Work 2"}, {"Work", "Play", "Work 2"}},
        DuplicateNameCase{"AsciiCaseAndSpaces",
                          {"Focus", " focus", "FOCUS\t", "\nfocus\r\n"},
                          {"Focus", "focus 2", "FOCUS 3", "focus 4"}},
        DuplicateNameCase{"PunctuationKept", {"A-1", "a-1", "A_1", "a_1 "}, {"A-1", "a-1 2", "A_1", "a_1 2"}},
        DuplicateNameCase{"Blank", {"", "  ", "\t"}, {"", " 2", " 3"}},
        DuplicateNameCase{"NonAscii",
                          {"\u00dcber", " \u00fcber", "\u00dcBER", "Uber"},
                          {"\u00dcber", "\u00fcber 2", "\u00dcBER 3", "Uber"}},
        DuplicateNameCase{"NonAsciiSpace", {"\u00a0Focus", "focus", "Focus\u2003"}, {"\u00a0Focus", "focus 2", "Focus 3"}},
        DuplicateNameCase{"LowersToAscii", {"k", "\u212a", "K"}, {"k", "\u212a 2", "K 3"}}),
    [](const auto &info) { return std::string(info.param.label); });

// Schedules that repeat an id within the document are not folded into one. Both entries stay, and
// since they also share a name, the second is renamed like any other duplicate.
TEST_F(DataManagerLoad, Sessions_DocumentIdTwiceYieldsBothEntries)
{
    const auto twice = schedule("Twice");
    makeStore();
    loadDocument({{"Sessions", documentList(QList{twice, schedule("Other"), twice})}});
    EXPECT_EQ(names(store().sessions()), (QStringList{"Twice", "Other", "Twice 2"}));
}

// The first local copy with the id stands for it, even though the second has the later stamp, 30
// against 20. It then beats the document's 10, and the second local copy is not added as a
// schedule of its own.
TEST_F(DataManagerLoad, Sessions_LocalIdTwiceMergesItsFirstCopy)
{
    const QUuid id = QUuid::createUuid();
    prefs().setData("Sessions", encoded(QList{schedule("First local", id, startOfTest().addSecs(20)),
                                              schedule("Second local", id, startOfTest().addSecs(30))}));
    makeStore();
    loadDocument({{"Sessions", documentList(QList{schedule("Document copy", id, startOfTest().addSecs(10))})}});
    EXPECT_EQ(names(store().sessions()), QStringList{"First local"});
}

// Ids that differ in one part only each find their own local copy; every other local copy is
// the later one.
TEST_F(DataManagerLoad, Sessions_IdsDifferingInOnePartMergeWithTheirOwnCopies)
{
    // The first id is the base, and each of the others changes a single part of it. Some use
    // values with the top bit set, such as 0x80000001 and 0xffff, so a lookup that dropped or
    // confused part of an id would pair the wrong copies.
    const QList<QUuid> ids{
        QUuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),          QUuid(2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),
        QUuid(0x80000001, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), QUuid(1, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11),
        QUuid(1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11),          QUuid(1, 2, 3, 5, 5, 6, 7, 8, 9, 10, 11),
        QUuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12),          QUuid(1, 2, 3, 0xff, 5, 6, 7, 8, 9, 10, 11),
        QUuid(1, 0xffff, 3, 4, 5, 6, 7, 8, 9, 10, 11),     QUuid(1, 2, 0xffff, 4, 5, 6, 7, 8, 9, 10, 11)};
    QList<ScheduledSession> local;
    QList<ScheduledSession> remote;
    QStringList expected;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Even positions have the local copy at 20 against the document's 15, odd ones at 10
        // against 15. The expected names therefore alternate: "Local 0", "Remote 1", "Local 2".
        const bool localLater = i % 2 == 0;
        local.append(
            schedule(QStringLiteral("Local %1").arg(i), ids.at(i), startOfTest().addSecs(localLater ? 20 : 10)));
        remote.append(schedule(QStringLiteral("Remote %1").arg(i), ids.at(i), startOfTest().addSecs(15)));
        expected.append(QStringLiteral("%1 %2").arg(localLater ? "Local" : "Remote").arg(i));
    }
    // With the local list reversed, pairing by position would give wrong names. The result is
    // still expected in the document's order.
    std::reverse(local.begin(), local.end());
    prefs().setData("Sessions", encoded(local));
    makeStore();
    loadDocument({{"Sessions", documentList(remote)}});
    EXPECT_EQ(names(store().sessions()), expected);
}

// An active session is an orphan when it names a schedule that does not exist. "Orphan" points to
// a random id, "Free" names no schedule and so stays, and "Work" points to a schedule that arrives
// in this same load. The schedules must therefore be in place before the active sessions are
// judged.
TEST_F(DataManagerLoad, Active_OrphanIsDroppedAndCloudResynced)
{
    const auto work = schedule("Work");
    const QUuid orphanId = QUuid::createUuid();
    const QUuid freeId = QUuid::createUuid();
    makeStore();
    loadDocument({{"Sessions", documentList(QList{work})},
                  {"ActiveSessions", documentList(QList{active("Orphan", orphanId, now(), 600, QUuid::createUuid()),
                                                        active("Free", freeId, now(), 600),
                                                        active("Work", work.id, now(), 600, work.id)})}});
    EXPECT_EQ(names(store().activeSessions()), (QStringList{"Free", "Work"}));
    EXPECT_TRUE(console.contains("🗑️ [Mac] Removed 1 orphaned active session(s) from backend"));
    EXPECT_TRUE(console.contains("☁️ [Mac] Loaded 2 active session(s) from backend, merged to 2 total"));
    // The document itself is written again without the orphan, so other devices do not pick it up
    // from there.
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))),
              (QStringList{"Free", "Work"}));
}

// An empty list in the document clears the local sessions only because each of them has a stop
// record there. The clearing also reaches the engine and the stored Mac sessions.
TEST_F(DataManagerLoad, Active_EmptyCloudWithAllLocalStoppedClearsAndStopsEngine)
{
    const QUuid id = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Deep", id, now().addSecs(-60), 600)}));
    prefs().setData("MacDorvingSessions", encoded(QList{macSession(id, now().addSecs(-60), 600)}));
    makeStore();
    // Marks the session as running, so that the load has something to stop and the call is
    // recorded.
    engine().running = {id};
    // The first map gives the session's planned end: it began 60 seconds ago and lasts 600, so 540
    // remain. The second gives the moment it was stopped, 10 seconds ago.
    loadDocument({{"ActiveSessions", DocumentList{}},
                  {"stoppedSessionIds", DocumentMap{{idText(id), seconds1970(now().addSecs(540))}}},
                  {"stoppedSessionTimes", DocumentMap{{idText(id), seconds1970(now().addSecs(-10))}}}});

    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(console.contains("☁️ [Mac] Loaded 0 active session(s) from backend, cleared local session"));
    EXPECT_EQ(engine().stops, (QList<std::pair<QUuid, bool>>{{id, false}}));
    EXPECT_TRUE(console.contains("🛑 [Mac] Stopping local dorving because session was stopped on another device"));
    EXPECT_TRUE(store().loadMacSessions().isEmpty());
    EXPECT_TRUE(store().hasLoadedFromBackend());
}

// An empty list alone does not prove that a session has ended. Without a stop record the local
// session is kept and written back to the document, and the load still counts as done.
TEST_F(DataManagerLoad, Active_EmptyCloudWithUnstoppedLocalKeepsAndWritesBack)
{
    const QUuid id = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Deep", id, now(), 600)}));
    makeStore();
    loadDocument({{"ActiveSessions", DocumentList{}}});
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Deep"});
    EXPECT_TRUE(console.containsSubstring(
        "⚠️ [Mac] Backend has 0 active sessions but local sessions lack stop tombstones"));
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))), QStringList{"Deep"});
    EXPECT_TRUE(store().hasLoadedFromBackend());
}

TEST_F(DataManagerLoad, Active_MissingMemberCountsEveryLocalSessionAsLocalOnly)
{
    prefs().setData("ActiveSessions", encoded(QList{active("A", QUuid::createUuid(), now(), 600),
                                                    active("B", QUuid::createUuid(), now(), 600)}));
    makeStore();
    // An unrelated member makes the document exist while ActiveSessions stays absent, so the load
    // gets past the check for a missing document.
    loadDocument({{"name", "Someone"}});
    EXPECT_TRUE(console.contains("☁️ [Mac] Syncing 2 local session(s) to backend"));
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))), (QStringList{"A", "B"}));
}

// Active sessions with the same id are replaced outright, the last one read winning: the local 600
// gives way to 1200, and that to 1800. Schedules differ here, since the document may list one id
// twice and keep both.
TEST_F(DataManagerLoad, Active_DocumentVersionReplacesLocalAndLaterDuplicateWins)
{
    const QUuid id = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Deep", id, now(), 600)}));
    makeStore();
    loadDocument(
        {{"ActiveSessions", documentList(QList{active("Deep", id, now(), 1200), active("Deep", id, now(), 1800)})}});
    ASSERT_EQ(store().activeSessions().size(), 1);
    EXPECT_EQ(store().activeSessions().first().duration, 1800);
}

TEST_F(DataManagerLoad, Active_SessionStoppedHereIsNotTakenBackWithinSixtySeconds)
{
    const QUuid id = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Deep", id, now(), 3600)}));
    prefs().setData("MacDorvingSessions", encoded(QList{macSession(id, now(), 3600)}));
    makeStore();
    mac.load();
    // The stop happens here, and the sixty seconds are counted from this moment.
    store().removeMacSessions({id});
    mac.settle();

    // Another device's stale write still lists the session and lacks its tombstone.
    const DocumentFields stale{
        {"ActiveSessions", documentList(QList{active("Deep", id, now(), 3600), active("Other", other, now(), 3600)})}};
    advance(30);
    mac.writeDocument(stale);
    // With the tombstone gone, only the store's own memory of the recent stop can keep the session
    // out of the merge.
    store().clearStopTombstone(id);
    mac.load();
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Other"});
    EXPECT_TRUE(console.contains("🛑 [Mac] Skipping recently stopped session 'Deep' from merge"));

    // The two advances add up to 60 seconds, and at that point the session is taken again, so the
    // guard covers only less than sixty. "Other" comes first although the document lists "Deep"
    // first, because it is already held locally.
    advance(30);
    mac.writeDocument(stale);
    mac.load();
    EXPECT_EQ(names(store().activeSessions()), (QStringList{"Other", "Deep"}));
}

// Here the document's list is not empty, so the stopped session has to be removed within an
// ordinary merge and not by clearing everything.
TEST_F(DataManagerLoad, Active_TombstonedSessionIsNeitherKeptNorWrittenBack)
{
    const QUuid stopped = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    prefs().setData("ActiveSessions", encoded(QList{active("Stopped on phone", stopped, now().addSecs(-60), 3600)}));
    makeStore();
    engine().running = {stopped};
    // The session began 60 seconds ago and runs 3600, so its planned end is 3540 seconds from now.
    loadDocument({{"ActiveSessions", documentList(QList{active("Other", other, now(), 3600)})},
                  {"stoppedSessionIds", DocumentMap{{idText(stopped), seconds1970(now().addSecs(3540))}}},
                  {"stoppedSessionTimes", DocumentMap{{idText(stopped), seconds1970(now().addSecs(-5))}}}});

    EXPECT_EQ(names(store().activeSessions()), QStringList{"Other"});
    // Without this line being logged, the stopped session was not counted as one that the document
    // lacks, which would have sent it back there.
    EXPECT_FALSE(console.containsSubstring("☁️ [Mac] Syncing"));
    EXPECT_EQ(names(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions"))), QStringList{"Other"});
    ASSERT_EQ(engine().stops.size(), 1);
    EXPECT_EQ(engine().stops.first(), std::make_pair(stopped, false));
}

TEST_F(DataManagerLoad, OverlappingLoads_OlderAnswerIsDropped)
{
    makeStore();
    mac.writeDocument({{"Sessions", documentList(QList{schedule("Old")})}});
    // Holding the answers to reads keeps both loads under way at once and lets the test choose
    // which is answered first.
    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, true);
    store().loadFromBackend();
    // The first read has to be finished before the document changes, or both held answers would
    // carry the new schedule.
    mac.db.waitForIdle();
    mac.writeDocument({{"Sessions", documentList(QList{schedule("New")})}});
    store().loadFromBackend();
    mac.db.waitForIdle();
    ASSERT_EQ(mac.db.heldResponseCount(), 2);

    // The later load answers first; the earlier, older answer must not roll it back.
    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, false);
    // Held answers are numbered in the order of their reads, so 1 is the later load's answer.
    ASSERT_TRUE(mac.db.releaseHeldResponse(1));
    mac.drain();
    EXPECT_EQ(names(store().sessions()), QStringList{"New"});
    ASSERT_TRUE(mac.db.releaseHeldResponse(0));
    mac.drain();
    EXPECT_EQ(names(store().sessions()), QStringList{"New"});
    EXPECT_TRUE(console.contains("☁️ [Mac] Dropped an outdated backend load; a later load is under way"));
}

// An answer is dropped because a later load has been started, not because a later answer has
// already arrived. The store therefore stays empty until the newest load is answered.
TEST_F(DataManagerLoad, OverlappingLoads_EarlierAnswerArrivingFirstIsAlsoDropped)
{
    makeStore();
    mac.writeDocument({{"Sessions", documentList(QList{schedule("Old")})}});
    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, true);
    store().loadFromBackend();
    mac.db.waitForIdle();
    mac.writeDocument({{"Sessions", documentList(QList{schedule("New")})}});
    store().loadFromBackend();
    mac.db.waitForIdle();
    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, false);
    ASSERT_TRUE(mac.db.releaseHeldResponse(0));
    mac.drain();
    EXPECT_TRUE(store().sessions().isEmpty());
    // Index 0 again: the earlier answer has left the queue, so the later one has moved to the
    // front.
    ASSERT_TRUE(mac.db.releaseHeldResponse(0));
    mac.drain();
    EXPECT_EQ(names(store().sessions()), QStringList{"New"});
}

// A screen that appears while the start's load runs joins it: the document is read once, and
// the joined call finishes with that load. With no load under way, joining loads.
TEST_F(DataManagerLoad, JoiningALoadUnderWayReadsTheDocumentOnce)
{
    makeStore();
    mac.writeDocument({{"DorvedWebsites", documentList(QList{website("remote.com")})}});
    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, true);
    std::vector<std::string> finished;
    store().loadFromBackend([&] { finished.push_back("start"); });
    store().joinLoadFromBackend([&] { finished.push_back("home"); });
    // Only drained and not settled, since the load cannot finish while its answer is held.
    mac.drain();
    // A single held answer shows that joining sent no read of its own.
    EXPECT_EQ(mac.db.heldResponseCount(), 1);
    EXPECT_TRUE(finished.empty());

    mac.db.setHoldResponses(SqliteDocumentDatabase::Operation::Get, false);
    ASSERT_TRUE(mac.db.releaseHeldResponse());
    mac.settle();
    // The callbacks run in the order in which they were handed over, the load's own before the one
    // that joined.
    EXPECT_EQ(finished, (std::vector<std::string>{"start", "home"}));
    EXPECT_EQ(store().dorvedWebsites().first().url, "remote.com");

    // The earlier load is over by now, so this call has nothing to join and its callback depends
    // on a load of its own.
    store().joinLoadFromBackend([&] { finished.push_back("again"); });
    mac.settle();
    EXPECT_EQ(finished.back(), "again");
}
