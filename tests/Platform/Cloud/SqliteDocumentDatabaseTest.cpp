/*
 * Checks a document store kept in one SQLite file, through the store's public calls and, in
 * places, through the raw stored text or a second SQLite connection. Most tests open a store on
 * the fixture's file, write at userPath with the blocking DocumentSync helpers, and compare what
 * comes back. Two stores open on the same file stand for two clients, which meet only through that
 * file. Tables of cases cover value kinds, merge against overwrite, and injected failures. The
 * later tests cover transactions, which rerun their body on a conflict, and listeners, whose
 * deliveries come on another thread and so have to be waited for before they are checked.
 */
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <limits>
#include <sqlite3.h>

namespace {

using Code = DocumentError::Code;
using Operation = SqliteDocumentDatabase::Operation;


// GoogleTest builds a new fixture object for each test, so documents written by one test are not
// seen by the next.
class SqliteDocumentDatabaseTest : public ::testing::Test {
protected:
    // The nested folders, one with a space in its name, are not made by the tests; opening the
    // store has to cope with a path like this.
    QString file() const { return m_folder.file(QStringLiteral("Application Support/Dorv/clouddb.sqlite")); }
    // A new store on the same file each time. Calling it while an earlier one lives gives a second
    // client; calling it after the earlier one is destroyed is a reopen.
    std::unique_ptr<SqliteDocumentDatabase> open() { return std::make_unique<SqliteDocumentDatabase>(file()); }

    // As a fixture member it outlives the stores, which are locals of the test bodies, so they
    // close before the folder object goes.
    TestFolder m_folder;
};

// ---- Values ----

struct ValueCase {
    // Used as the last part of the test's name, so within one table it must be unique and hold
    // only letters, digits and underscores.
    const char *name;
    DocumentValue value;
    // The key expected inside the field's stored object: an integer v is kept in the form {"v":
    // {"int": ...}}.
    const char *storedTag;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the file fixture with a parameter, so TEST_P bodies can use both open() and GetParam().
class ValueRoundTrip : public SqliteDocumentDatabaseTest, public ::testing::WithParamInterface<ValueCase> {};

// Writes the value with one store, looks at the stored form, then reads it with a second store and
// compares kind and value.
TEST_P(ValueRoundTrip, ValueKeepsItsKindAcrossReopen)
{
    const ValueCase &c = GetParam();
    {
        // The inner scope destroys this store before the next one opens, so the value has to come
        // from the file and not from memory.
        auto db = open();
        ASSERT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("v"), c.value}}), std::nullopt);
        // Looks at the stored text itself. A plain JSON number could not tell 0 from 0.0, so the
        // kind has to stand beside the value as a key.
        const QJsonObject raw = QJsonDocument::fromJson(*db->rawDocument(userPath)).object();
        EXPECT_TRUE(raw.value(QStringLiteral("v")).toObject().contains(QLatin1String(c.storedTag)))
            << db->rawDocument(userPath)->toStdString();
    }
    auto reopened = open();
    const std::optional<DocumentFields> data = DocumentSync::data(*reopened, userPath);
    ASSERT_TRUE(data);
    const DocumentValue &read = data->at(QStringLiteral("v"));
    // Checked apart from the value, so that a whole double such as 1700000000.0 may not come back
    // as an integer.
    EXPECT_EQ(read.kind(), c.value.kind());
    // NaN is not equal to itself, so it needs a test of its own; infinity compares normally and
    // takes the other branch.
    if (c.value.kind() == DocumentValue::Kind::Double && std::isnan(*c.value.toDouble()))
        EXPECT_TRUE(std::isnan(*read.toDouble()));
    else
        EXPECT_EQ(read, c.value);
}

// The values sit where a careless encoding loses something. 9007199254740993 is 2^53 + 1, which a
// double would round to 9007199254740992. The timestamp {-5, 1} is one nanosecond after five
// seconds before 1970, so its seconds are negative while its fraction is positive. EmptyText
// starts from a null QString, which compares equal to an empty one, so either may come back.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueRoundTrip,
    ::testing::Values(
        ValueCase{"Null", DocumentValue(), "null"}, ValueCase{"True", DocumentValue(true), "bool"},
        ValueCase{"False", DocumentValue(false), "bool"}, ValueCase{"IntegerZero", DocumentValue(0), "int"},
        ValueCase{"DoubleZero", DocumentValue(0.0), "double"},
        ValueCase{"IntegerMax", DocumentValue(std::numeric_limits<qint64>::max()), "int"},
        ValueCase{"IntegerMin", DocumentValue(std::numeric_limits<qint64>::min()), "int"},
        ValueCase{"BeyondDoublePrecision", DocumentValue(qint64(9007199254740993)), "int"},
        ValueCase{"WholeDouble", DocumentValue(1700000000.0), "double"},
        ValueCase{"FractionalDouble", DocumentValue(0.1), "double"},
        ValueCase{"Infinity", DocumentValue(std::numeric_limits<double>::infinity()), "double"},
        ValueCase{"NaN", DocumentValue(std::numeric_limits<double>::quiet_NaN()), "double"},
        ValueCase{"Text", DocumentValue(QStringLiteral("Grüße \"quoted\" 🎯")), "text"},
        ValueCase{"EmptyText", DocumentValue(QString()), "text"},
        ValueCase{"TimestampWithMicroseconds", DocumentValue(DocumentTimestamp{1700000000, 123456000}), "timestamp"},
        ValueCase{"TimestampBefore1970", DocumentValue(DocumentTimestamp{-5, 1}), "timestamp"},
        ValueCase{"EmptyList", DocumentValue(DocumentList{}), "list"},
        ValueCase{"EmptyMap", DocumentValue(DocumentMap{}), "map"},
        ValueCase{"NestedListOfMaps",
                  DocumentValue(DocumentList{DocumentMap{{QStringLiteral("id"), "A"}, {QStringLiteral("n"), 1}},
                                             DocumentMap{{QStringLiteral("t"), 2.5},
                                                         {QStringLiteral("l"), DocumentList{true, DocumentValue()}}}}),
                  "list"}),
    [](const ::testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.name); });

// This is the plain JSON form, without the kind keys of the stored form, so the kind has to be
// worked out from the number itself.
TEST(DocumentValue, JsonFormKeepsIntegersAndReadsNumbersEitherWay)
{
    const QJsonObject json = QJsonDocument::fromJson(R"({"i": 5, "d": 5.5, "e": 1e3, "s": "x", "n": null,
        "l": [1, {"k": false}]})")
                                 .object();
    const DocumentMap map = DocumentValue::fromJson(json);
    // 5 becomes an Integer and 5.5 a Double. For 1e3 only the numeric value is checked, so its
    // kind is left open.
    EXPECT_EQ(map.at(QStringLiteral("i")).kind(), DocumentValue::Kind::Integer);
    EXPECT_EQ(map.at(QStringLiteral("d")).kind(), DocumentValue::Kind::Double);
    EXPECT_EQ(map.at(QStringLiteral("e")).toDouble(), 1000.0);
    EXPECT_EQ(map.at(QStringLiteral("i")).toDouble(), 5.0);
    EXPECT_TRUE(map.at(QStringLiteral("n")).isNull());
    // Going back must give an equal object, including the null and the list with a nested map.
    EXPECT_EQ(DocumentValue::toJson(map), json);
    // A timestamp turns into seconds with a fraction: 10 + 500000000 / 1000000000 = 10.5.
    EXPECT_EQ(DocumentValue(DocumentTimestamp{10, 500000000}).toJson().toDouble(), 10.5);
}

// ---- Reads and writes ----

TEST_F(SqliteDocumentDatabaseTest, Get_MissingDocumentIsASnapshotWithoutData)
{
    auto db = open();
    // A document that is not there is an answer and not an error: the error stays empty and the
    // snapshot is present, still carrying the path that was asked for.
    const auto result = DocumentSync::get(*db, userPath);
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.snapshot);
    EXPECT_FALSE(result.snapshot->exists());
    EXPECT_EQ(result.snapshot->path(), userPath);
}

TEST_F(SqliteDocumentDatabaseTest, Set_EmptyFieldsMakeAnExistingDocumentWithoutFields)
{
    auto db = open();
    // An empty write still creates the document. Data that is present but empty must stay distinct
    // from no data at all, which means the document is missing.
    ASSERT_EQ(DocumentSync::set(*db, userPath, {}), std::nullopt);
    const auto data = DocumentSync::data(*db, userPath);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->empty());
}

// One run of WriteSemantics: which option is used, whether a document was there before, and the
// fields that must be left.
struct WriteCase {
    const char *name;
    SetOption option;
    // When true, the test first stores a = 1, b = {x: 1, y: 2} and c = "keep"; when false, the
    // write meets no document.
    bool existing;
    DocumentFields expected;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

// A separate type from ValueRoundTrip, because a parameterized fixture has a single parameter
// type.
class WriteSemantics : public SqliteDocumentDatabaseTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSemantics, WriteLeavesTheDocumentAsExpected)
{
    const WriteCase &c = GetParam();
    auto db = open();
    if (c.existing) {
        ASSERT_EQ(
            DocumentSync::set(*db, userPath,
                              {{QStringLiteral("a"), 1},
                               {QStringLiteral("b"), DocumentMap{{QStringLiteral("x"), 1}, {QStringLiteral("y"), 2}}},
                               {QStringLiteral("c"), "keep"}}),
            std::nullopt);
    }
    // The same write serves all the cases. Its b lacks y, which shows whether nested maps are
    // merged: in a merge over the stored document b ends as {x: 5}, not {x: 5, y: 2}.
    const DocumentFields write{{QStringLiteral("b"), DocumentMap{{QStringLiteral("x"), 5}}},
                               {QStringLiteral("d"), true}};
    ASSERT_EQ(DocumentSync::set(*db, userPath, write, c.option), std::nullopt);
    // Compares the whole field map, so a field left over by an overwrite fails the test just as a
    // lost one does.
    EXPECT_EQ(DocumentSync::data(*db, userPath), c.expected);
}

// The last two cases expect the same fields by different routes: a merge with nothing to keep, and
// an overwrite that drops a and c.
INSTANTIATE_TEST_SUITE_P(
    Options, WriteSemantics,
    ::testing::Values(
        // Named fields are written whole (a nested map is replaced, not merged); others stay.
        WriteCase{"MergeKeepsOtherFieldsAndReplacesMapsWhole",
                  SetOption::Merge,
                  true,
                  {{QStringLiteral("a"), 1},
                   {QStringLiteral("b"), DocumentMap{{QStringLiteral("x"), 5}}},
                   {QStringLiteral("c"), "keep"},
                   {QStringLiteral("d"), true}}},
        WriteCase{"MergeCreatesAMissingDocument",
                  SetOption::Merge,
                  false,
                  {{QStringLiteral("b"), DocumentMap{{QStringLiteral("x"), 5}}}, {QStringLiteral("d"), true}}},
        WriteCase{"OverwriteReplacesTheWholeDocument",
                  SetOption::Overwrite,
                  true,
                  {{QStringLiteral("b"), DocumentMap{{QStringLiteral("x"), 5}}}, {QStringLiteral("d"), true}}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// Versions count per document from 1: two writes leave userPath at 2, the device's single write
// leaves it at 1, and a document never written has no version at all.
TEST_F(SqliteDocumentDatabaseTest, Write_BumpsTheVersionOfThatDocumentOnly)
{
    auto db = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}});
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 2}}, SetOption::Merge);
    DocumentSync::set(*db, QStringLiteral("users/U1/devices/D1"), {{QStringLiteral("platform"), "macos"}});
    EXPECT_EQ(db->storedVersion(userPath), 2);
    EXPECT_EQ(db->storedVersion(QStringLiteral("users/U1/devices/D1")), 1);
    EXPECT_EQ(db->storedVersion(QStringLiteral("users/U2")), std::nullopt);
}

// Writing below a user does not create the user document. A reader may therefore find a
// subdocument whose parent does not exist.
TEST_F(SqliteDocumentDatabaseTest, Write_SubcollectionDocumentsAreSeparateFromTheirParent)
{
    auto db = open();
    DocumentSync::set(*db, QStringLiteral("users/U1/chat/thread"), {{QStringLiteral("messages"), DocumentList{}}});
    EXPECT_FALSE(DocumentSync::get(*db, userPath).snapshot->exists());
    EXPECT_TRUE(DocumentSync::get(*db, QStringLiteral("users/U1/chat/thread")).snapshot->exists());
}

TEST_F(SqliteDocumentDatabaseTest, Write_ServerTimestampBecomesTheCommitTime)
{
    auto db = open();
    // One second of slack on either side keeps the range check from failing on rounding or a small
    // clock step.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    DocumentSync::set(*db, QStringLiteral("users/U1/devices/D1"),
                      {{QStringLiteral("updatedAt"), DocumentValue::serverTimestamp()}}, SetOption::Merge);
    const auto data = DocumentSync::data(*db, QStringLiteral("users/U1/devices/D1"));
    ASSERT_TRUE(data);
    // The placeholder must have been replaced by a real timestamp in what is read back; otherwise
    // there would be no range to compare.
    const auto stamp = data->at(QStringLiteral("updatedAt")).toTimestamp();
    ASSERT_TRUE(stamp);
    EXPECT_GE(stamp->toDateTime(), before);
    EXPECT_LE(stamp->toDateTime(), QDateTime::currentDateTimeUtc().addSecs(1));
}

// A document path alternates collection and document names, so it needs an even number of
// non-empty parts. The list breaks this with one or three parts, a trailing, leading or doubled
// slash, and also tries ".." as a name.
TEST_F(SqliteDocumentDatabaseTest, Paths_MalformedPathsAreRefused)
{
    auto db = open();
    // The user id "U1/chat/thread" matters most here. Simply joined to "users/" it would give
    // users/U1/chat/thread, a valid path to another document, so userDocumentPath must return
    // something that is refused instead.
    const QString bad[] = {QStringLiteral("users"),
                           QStringLiteral("users/"),
                           QStringLiteral("users/U1/devices"),
                           QStringLiteral("/users/U1"),
                           QStringLiteral("users/.."),
                           QStringLiteral("users//x/y"),
                           DocumentDatabase::userDocumentPath(QStringLiteral("U1/chat/thread")),
                           DocumentDatabase::userDocumentPath(QString())};
    // Reads and writes both have to refuse the path, and with InvalidArgument, not by reporting a
    // missing document.
    for (const QString &path : bad) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(DocumentSync::get(*db, path).error->code, Code::InvalidArgument);
        EXPECT_EQ(DocumentSync::set(*db, path, {{QStringLiteral("a"), 1}})->code, Code::InvalidArgument);
    }
    EXPECT_EQ(DocumentDatabase::userDocumentPath(QStringLiteral("U1")), userPath);
}

// Both the document's path and a field's text carry quotes and SQL statements, so binding only one
// of them as a parameter would not be enough.
TEST_F(SqliteDocumentDatabaseTest, Values_TextThatLooksLikeSqlIsStoredVerbatim)
{
    auto db = open();
    const QString path = QStringLiteral("users/x'); DROP TABLE documents; --");
    const QString text = QStringLiteral("'; DELETE FROM documents; --");
    ASSERT_EQ(DocumentSync::set(*db, path, {{QStringLiteral("name"), text}}), std::nullopt);
    // A second document written afterwards shows that the table is still there and still takes
    // writes.
    ASSERT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}}), std::nullopt);
    EXPECT_EQ(DocumentSync::data(*db, path)->at(QStringLiteral("name")), DocumentValue(text));
    EXPECT_TRUE(DocumentSync::data(*db, userPath));
}

TEST_F(SqliteDocumentDatabaseTest, Persistence_DocumentsSurviveReopen)
{
    // Creates the file and closes it with no document in it, so the next open meets an existing
    // but empty database.
    open().reset();
    {
        auto db = open();
        DocumentSync::set(*db, userPath, {{QStringLiteral("name"), "Ada"}});
    }
    auto db = open();
    EXPECT_EQ(DocumentSync::data(*db, userPath), (DocumentFields{{QStringLiteral("name"), "Ada"}}));
}

// Each round uses a new file in a new folder. The second store opens while the first is still
// open, so setting up the schema has to cope with it being there already.
TEST_F(SqliteDocumentDatabaseTest, Open_TwoClientsCreatingOneNewFileAtOnceBothWork)
{
    for (int round = 0; round < 10; ++round) {
        const QString path = m_folder.file(QStringLiteral("round%1/clouddb.sqlite").arg(round));
        SqliteDocumentDatabase mac(path);
        SqliteDocumentDatabase phone(path);
        ASSERT_EQ(mac.openError(), QString());
        ASSERT_EQ(phone.openError(), QString());
        // Written through one store and read through the other, which shows that both really use
        // the same file.
        ASSERT_EQ(DocumentSync::set(phone, userPath, {{QStringLiteral("a"), round}}), std::nullopt);
        EXPECT_EQ(DocumentSync::data(mac, userPath)->at(QStringLiteral("a")), DocumentValue(round));
    }
}

TEST_F(SqliteDocumentDatabaseTest, Open_UnusableFileFailsEveryOperationAsUnavailable)
{
    // A plain file stands where the database path needs a folder, so the folder cannot be made and
    // the open must fail.
    QFile blocker(m_folder.file(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SqliteDocumentDatabase db(m_folder.file(QStringLiteral("blocker/clouddb.sqlite")));
    // The constructor does not report the failure by throwing: the object exists, keeps the reason
    // in openError, and answers later calls with Unavailable.
    EXPECT_FALSE(db.openError().isEmpty());
    EXPECT_EQ(DocumentSync::get(db, userPath).error->code, Code::Unavailable);
    EXPECT_EQ(DocumentSync::set(db, userPath, {})->code, Code::Unavailable);
    EXPECT_EQ(DocumentSync::transact(db, [](DocumentTransaction &, auto &) { return DocumentValue(1); }).error->code,
              Code::Unavailable);
    // A listener learns of the failure through its callback, since addSnapshotListener returns a
    // registration and no error.
    ListenerRecorder recorder;
    auto registration = db.addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.deliveries()[0].error->code, Code::Unavailable);
}

TEST_F(SqliteDocumentDatabaseTest, Get_DamagedStoredDocumentIsDataLoss)
{
    auto db = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}});
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file()).constData(), &raw), SQLITE_OK);
    // Makes this connection wait up to five seconds for a lock instead of failing at once with
    // SQLITE_BUSY while the store is using the file.
    sqlite3_busy_timeout(raw, 5000);
    // The new text is valid JSON, but its 1 lacks the object with a kind key, so it cannot be
    // decoded. There is no WHERE clause, so each row is changed; here that is the one document.
    // The version goes up as it would for a commit.
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE documents SET fields = '{\"a\": 1}', version = version + 1", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    // Undecodable fields must be reported as DataLoss and not passed off as a missing document,
    // which a caller might then create anew.
    EXPECT_EQ(DocumentSync::get(*db, userPath).error->code, Code::DataLoss);
    // A merge cannot keep fields it cannot read; an overwrite repairs the document.
    EXPECT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("b"), 2}}, SetOption::Merge)->code, Code::DataLoss);
    // An overwrite does not depend on the old fields, so it can succeed where the merge had to
    // refuse.
    EXPECT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("b"), 2}}), std::nullopt);
    EXPECT_EQ(DocumentSync::data(*db, userPath), (DocumentFields{{QStringLiteral("b"), 2}}));
}

// ---- Failures and held responses ----

struct FailureCase {
    const char *name;
    // Serves twice: it names the operation to fail and picks the call that the test makes.
    Operation operation;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class InjectedFailure : public SqliteDocumentDatabaseTest, public ::testing::WithParamInterface<FailureCase> {};

// Stores a = 1, arms one failure, then tries to write 2 (or to read, for Get). The injected error
// has to come back and a has to stay 1.
TEST_P(InjectedFailure, FailureSurfacesAsTheErrorAndWritesNothing)
{
    auto db = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}});
    const DocumentError injected{Code::Unavailable, QStringLiteral("The client is offline.")};
    // Armed only after the first write, which would otherwise use up the failure in the Set case.
    db->injectFailure(GetParam().operation, injected);

    std::optional<DocumentError> error;
    switch (GetParam().operation) {
    case Operation::Get:
        error = DocumentSync::get(*db, userPath).error;
        break;
    case Operation::Set:
        error = DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 2}});
        break;
    case Operation::Merge:
        error = DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 2}}, SetOption::Merge);
        break;
    case Operation::Transaction:
    case Operation::TransactionGet:
        // Transaction and TransactionGet share this body. When the read inside it fails, the body
        // copies the error to slot, which is how a body ends its transaction with an error; the
        // value returned beside it does not count.
        error = DocumentSync::transact(*db, [](DocumentTransaction &transaction, std::optional<DocumentError> &slot) {
                    std::optional<DocumentError> readError;
                    if (!transaction.getDocument(userPath, readError)) {
                        slot = readError;
                        return DocumentValue();
                    }
                    transaction.setData(userPath, {{QStringLiteral("a"), 2}}, SetOption::Merge);
                    return DocumentValue(1);
                }).error;
        break;
    }
    EXPECT_EQ(error, injected);
    // Still 1, so the refused write of 2 left nothing behind, not even in the transaction cases.
    EXPECT_EQ(DocumentSync::data(*db, userPath), (DocumentFields{{QStringLiteral("a"), 1}}));
    // One failure only: the next call works.
    EXPECT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 3}}, SetOption::Merge), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Operations, InjectedFailure,
                         ::testing::Values(FailureCase{"Get", Operation::Get}, FailureCase{"Set", Operation::Set},
                                           FailureCase{"Merge", Operation::Merge},
                                           FailureCase{"Transaction", Operation::Transaction},
                                           FailureCase{"TransactionGet", Operation::TransactionGet}),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

// Holding back answers lets a test choose their order. Each held answer must carry the document as
// it was at the time of its call, not at its release.
TEST_F(SqliteDocumentDatabaseTest, HeldRead_AnswersLaterWithTheDocumentAsItWasWhenCalled)
{
    auto db = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("n"), 1}});
    db->setHoldResponses(Operation::Get, true);
    // The callbacks fill these from another point in time; get() on the future waits until that
    // has happened.
    std::promise<std::optional<DocumentFields>> first, second;
    db->getDocument(userPath, [&](const auto &snapshot, const auto &) { first.set_value(snapshot->data()); });
    // Makes sure the first read has been carried out before n becomes 2. Without this wait it
    // might see the newer value.
    db->waitForIdle();
    // Goes through although answers are being held, because only those of Get are.
    DocumentSync::set(*db, userPath, {{QStringLiteral("n"), 2}});
    db->getDocument(userPath, [&](const auto &snapshot, const auto &) { second.set_value(snapshot->data()); });
    db->waitForIdle();
    ASSERT_EQ(db->heldResponseCount(), 2);

    // The later read answers first.
    ASSERT_TRUE(db->releaseHeldResponse(1));
    // Index 1 is the later read, so its 2 arrives before the earlier read's 1. A caller that
    // simply keeps the last answer would end up with the old value.
    EXPECT_EQ(second.get_future().get()->at(QStringLiteral("n")), DocumentValue(2));
    ASSERT_TRUE(db->releaseHeldResponse(0));
    EXPECT_EQ(first.get_future().get()->at(QStringLiteral("n")), DocumentValue(1));
    // Both answers are gone by now, so releasing reports false and calls nothing.
    EXPECT_FALSE(db->releaseHeldResponse(0));
}

// ---- Transactions ----

DocumentDatabase::TransactionBody incrementBody(std::atomic<int> *runs = nullptr)
{
    // The body may run several times for one transaction, so it works out the count afresh from
    // its own read on each run. The counter is the one thing that lasts across runs; runs is a
    // bare pointer, so what it points to must outlive the transaction.
    return [runs](DocumentTransaction &transaction, std::optional<DocumentError> &slot) -> DocumentValue {
        if (runs)
            ++*runs;
        std::optional<DocumentError> error;
        const std::optional<DocumentSnapshot> snapshot = transaction.getDocument(userPath, error);
        // No snapshot means that the read failed. A missing document does give a snapshot, only
        // one without data.
        if (!snapshot) {
            slot = error;
            return {};
        }
        // A missing document, a missing field and a value that is not an integer all count as 0,
        // so the first increment gives 1.
        const qint64 count = snapshot->data() && snapshot->data()->count(QStringLiteral("count"))
                                 ? snapshot->data()->at(QStringLiteral("count")).toInteger().value_or(0)
                                 : 0;
        // Merging keeps the document's other fields and also creates the document when it is
        // missing.
        transaction.setData(userPath, {{QStringLiteral("count"), count + 1}}, SetOption::Merge);
        return count + 1;
    };
}

TEST_F(SqliteDocumentDatabaseTest, Transaction_CreatesAMissingDocumentThroughAMergeSet)
{
    auto db = open();
    const auto result = DocumentSync::transact(*db, incrementBody());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.result, DocumentValue(1));
    EXPECT_EQ(DocumentSync::data(*db, userPath), (DocumentFields{{QStringLiteral("count"), 1}}));
}

TEST_F(SqliteDocumentDatabaseTest, Transaction_ForcedContentionRetriesAndConverges)
{
    auto db = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("count"), 10}, {QStringLiteral("other"), "x"}});
    // Three forced conflicts make the first three attempts fail, and the fourth commits: four runs
    // in all. The count ends at 11 and not 14, because attempts that failed wrote nothing.
    db->forceTransactionConflicts(3);
    std::atomic<int> runs = 0;
    const auto result = DocumentSync::transact(*db, incrementBody(&runs));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(result.result, DocumentValue(11));
    EXPECT_EQ(DocumentSync::data(*db, userPath),
              (DocumentFields{{QStringLiteral("count"), 11}, {QStringLiteral("other"), "x"}}));
}

TEST_F(SqliteDocumentDatabaseTest, Transaction_GivesUpAfterTheBoundWithoutWriting)
{
    auto db = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("count"), 10}});
    // Far more conflicts than there are attempts, so none can succeed and the limit has to end the
    // transaction.
    db->forceTransactionConflicts(1000);
    std::atomic<int> runs = 0;
    const auto result = DocumentSync::transact(*db, incrementBody(&runs));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, Code::Aborted);
    // The limit is five runs of the body, counting the first. The version is still that of the
    // opening write, so none of the five reached the file.
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(db->storedVersion(userPath), 1);
}

// Attempt 1 reads 0 and the phone commits 1; attempt 2 reads 1 and the phone commits 2; attempt 3
// reads 2, is left alone and commits 3.
TEST_F(SqliteDocumentDatabaseTest, Transaction_AnotherClientsCommitMakesTheBodyRunAgainOnFreshData)
{
    auto db = open();
    auto phone = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("count"), 0}});
    // The phone writes through its own connection from inside the hook. SQLite allows one writer
    // at a time, so the hook has to run before this client takes the write lock, or the phone
    // could not commit.
    db->setBeforeCommitHook([&phone](int attempt) {
        // The phone commits between this client's read and its commit, twice.
        if (attempt <= 2)
            DocumentSync::transact(*phone, incrementBody());
    });
    std::atomic<int> runs = 0;
    const auto result = DocumentSync::transact(*db, incrementBody(&runs));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(runs, 3);
    // Both of the phone's increments and this one: none is lost.
    EXPECT_EQ(result.result, DocumentValue(3));
    EXPECT_EQ(DocumentSync::data(*phone, userPath)->at(QStringLiteral("count")), DocumentValue(3));
}

TEST_F(SqliteDocumentDatabaseTest, Transaction_ConcurrentIncrementsFromTwoClientsAreAllKept)
{
    auto mac = open();
    auto phone = open();
    std::vector<std::future<DocumentSync::TransactionResult>> results;
    for (int i = 0; i < 8; ++i) {
        // Odd turns go to the phone and even ones to the mac, four each, so transactions compete
        // within one store as well as between the two.
        DocumentDatabase *db = i % 2 ? phone.get() : mac.get();
        results.push_back(
            std::async(std::launch::async, [db] { return DocumentSync::transact(*db, incrementBody()); }));
    }
    int failures = 0;
    for (auto &result : results)
        failures += result.get().error.has_value();
    // Compared with the failures taken off, so a lost increment shows up here, while a transaction
    // that merely gave up shows up in the next check.
    EXPECT_EQ(DocumentSync::data(*mac, userPath)->at(QStringLiteral("count")), DocumentValue(8 - failures));
    EXPECT_EQ(failures, 0);
}

TEST_F(SqliteDocumentDatabaseTest, Transaction_ErrorSlotEndsWithoutWriting)
{
    auto db = open();
    const DocumentError bodyError{Code::Internal, QStringLiteral("refused")};
    const auto result = DocumentSync::transact(*db, [&](DocumentTransaction &transaction, auto &slot) {
        // The write is made before the error is set: it must only be held until the commit, and
        // dropped when the body ends with an error.
        transaction.setData(userPath, {{QStringLiteral("a"), 1}}, SetOption::Merge);
        slot = bodyError;
        return DocumentValue(1);
    });
    // The error wins over the returned value of 1, and the document is not created.
    EXPECT_EQ(result.error, bodyError);
    EXPECT_FALSE(DocumentSync::get(*db, userPath).snapshot->exists());
}

// ---- Listeners ----

TEST_F(SqliteDocumentDatabaseTest, Listener_GetsTheCurrentStateAtRegistrationOffTheCallingThread)
{
    auto db = open();
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}});
    ListenerRecorder recorder;
    auto registration = db->addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    const auto delivery = recorder.deliveries()[0];
    EXPECT_FALSE(delivery.error);
    EXPECT_EQ(delivery.snapshot->data(), (DocumentFields{{QStringLiteral("a"), 1}}));
    // Being called on another thread lets a caller hold a lock while it registers without being
    // called back under that same lock.
    EXPECT_NE(delivery.thread, std::this_thread::get_id());
}

TEST_F(SqliteDocumentDatabaseTest, Listener_MissingDocumentAtRegistrationThenItsCreation)
{
    auto db = open();
    ListenerRecorder recorder;
    auto registration = db->addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    // A missing document also gives a first delivery, with a snapshot that does not exist, so a
    // listener can tell "not there" from "not known yet".
    EXPECT_FALSE(recorder.deliveries()[0].snapshot->exists());
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}}, SetOption::Merge);
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_TRUE(recorder.deliveries()[1].snapshot->exists());
}

TEST_F(SqliteDocumentDatabaseTest, Listener_SeesEveryOwnCommitInOrder)
{
    auto db = open();
    ListenerRecorder recorder;
    // The writes follow at once, without waiting for the first delivery, so the state at
    // registration has to be taken before them for the count of five to hold.
    auto registration = db->addSnapshotListener(userPath, recorder.listener());
    for (int i = 1; i <= 3; ++i)
        DocumentSync::set(*db, userPath, {{QStringLiteral("n"), i}}, SetOption::Merge);
    // A transaction that only writes, without reading first, must reach listeners just as a plain
    // set does.
    DocumentSync::transact(*db, [](DocumentTransaction &transaction, auto &) {
        transaction.setData(userPath, {{QStringLiteral("n"), 4}}, SetOption::Merge);
        return DocumentValue();
    });
    ASSERT_TRUE(recorder.waitForCount(5));
    const auto deliveries = recorder.deliveries();
    // Delivery 0 is the missing document at registration, so delivery i carries n = i: three sets
    // and then the transaction. Commits in quick succession may not be folded into one delivery.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(deliveries[size_t(i)].snapshot->data()->at(QStringLiteral("n")), DocumentValue(i));
}

TEST_F(SqliteDocumentDatabaseTest, Listener_SeesAnotherInstancesCommitOnTheSameFile)
{
    auto mac = open();
    auto phone = open();
    ListenerRecorder recorder;
    auto registration = mac->addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    DocumentSync::set(*phone, userPath, {{QStringLiteral("from"), "phone"}}, SetOption::Merge);
    // Waits for the content and not for a position in the list. The checks on snapshot and data
    // skip deliveries that carry an error or a missing document.
    ASSERT_TRUE(recorder.waitFor([](const auto &delivery) {
        return delivery.snapshot && delivery.snapshot->data() &&
               delivery.snapshot->data()->count(QStringLiteral("from"));
    }));
}

// The watcher wakes on the other connection's writes to the file, not at its interval: with an
// interval of an hour a listener still sees each commit, also one made before it registered
// that it has not read yet, and one made after it was removed and another registered.
TEST_F(SqliteDocumentDatabaseTest, Listener_SeesOtherInstancesCommitsWithoutWaitingForTheInterval)
{
    SqliteDocumentDatabase::Options slow;
    slow.pollInterval = std::chrono::hours(1);
    SqliteDocumentDatabase mac(file(), slow);
    auto phone = open();
    // Creating n beforehand matters to the conditions below, which read it with at() and would
    // throw on a document without it.
    ASSERT_EQ(DocumentSync::set(*phone, userPath, {{QStringLiteral("n"), 0}}), std::nullopt);
    for (int round = 1; round <= 2; ++round) {
        ListenerRecorder recorder;
        auto registration = mac.addSnapshotListener(userPath, recorder.listener());
        ASSERT_TRUE(recorder.waitForCount(1));
        // Round 1 writes 10, 11, 12 and round 2 writes 20, 21, 22, with -1 and -2 after each
        // removal. No value repeats, so a delivery cannot be mistaken for an earlier one.
        for (int n = round * 10; n < round * 10 + 3; ++n) {
            ASSERT_EQ(DocumentSync::set(*phone, userPath, {{QStringLiteral("n"), n}}, SetOption::Merge), std::nullopt);
            ASSERT_TRUE(recorder.waitFor([n](const auto &delivery) {
                return delivery.snapshot && delivery.snapshot->data() &&
                       delivery.snapshot->data()->at(QStringLiteral("n")) == DocumentValue(n);
            })) << "round " << round << ", n " << n;
        }
        registration->remove();
        // Written while nothing listens.
        ASSERT_EQ(DocumentSync::set(*phone, userPath, {{QStringLiteral("n"), -round}}, SetOption::Merge),
                  std::nullopt);
    }
}

// A test waiting for the watcher's checks has them made at once, whatever the interval; a
// connection that does not flush its commits still shares them with the others, and its kept
// statements read every commit, not the first one's state.
TEST_F(SqliteDocumentDatabaseTest, Listener_WaitedForChecksRunAtOnceAndSeeUnflushedCommits)
{
    SqliteDocumentDatabase::Options slow;
    slow.pollInterval = std::chrono::hours(1);
    SqliteDocumentDatabase::Options unflushed;
    unflushed.durable = false;
    SqliteDocumentDatabase mac(file(), slow);
    SqliteDocumentDatabase phone(file(), unflushed);
    ListenerRecorder recorder;
    auto registration = mac.addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(DocumentSync::set(phone, userPath, {{QStringLiteral("n"), n}}, SetOption::Merge), std::nullopt);
        // Two checks and not one, because a check already under way when the wait begins may have
        // read the file before the commit.
        mac.waitForWatcherPolls(2);
        // One delivery at registration and one for each commit so far: after n = 3 there must be
        // exactly 4, so the extra checks may not deliver the same state twice.
        ASSERT_EQ(recorder.count(), size_t(n) + 1);
        EXPECT_EQ(recorder.deliveries().back().snapshot->data()->at(QStringLiteral("n")), DocumentValue(n));
        EXPECT_EQ(DocumentSync::data(phone, userPath)->at(QStringLiteral("n")), DocumentValue(n));
    }
}

TEST_F(SqliteDocumentDatabaseTest, Listener_OtherDocumentsCommitsDeliverNothing)
{
    auto db = open();
    ListenerRecorder recorder;
    auto registration = db->addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    DocumentSync::set(*db, QStringLiteral("users/U2"), {{QStringLiteral("a"), 1}});
    // This path starts with the watched one, so listeners have to be matched by the whole path and
    // not by its beginning.
    DocumentSync::set(*db, QStringLiteral("users/U1/devices/D"), {{QStringLiteral("a"), 1}});
    // That nothing arrives can only be checked once the watcher has had its chance to deliver
    // something.
    db->waitForWatcherPolls(2);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(SqliteDocumentDatabaseTest, Listener_RemovedRegistrationGetsNothingMore)
{
    auto mac = open();
    auto phone = open();
    ListenerRecorder recorder;
    auto registration = mac->addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    registration->remove();
    // One write from the listener's own store and one from another, since commits reach a listener
    // by both ways and removal must close both.
    DocumentSync::set(*mac, userPath, {{QStringLiteral("a"), 1}});
    DocumentSync::set(*phone, userPath, {{QStringLiteral("a"), 2}});
    mac->waitForWatcherPolls(2);
    EXPECT_EQ(recorder.count(), 1u);
    registration->remove(); // twice is harmless
}

TEST_F(SqliteDocumentDatabaseTest, Listener_MayRemoveItselfWhileBeingCalled)
{
    auto db = open();
    std::unique_ptr<ListenerRegistration> registration;
    std::mutex mutex;
    std::atomic<int> calls = 0;
    {
        // The callback uses registration, which is assigned only when addSnapshotListener returns.
        // Holding the mutex until then makes an early callback wait. This works only because
        // callbacks come on another thread; on this one the second lock would never be gained.
        std::lock_guard lock(mutex);
        registration = db->addSnapshotListener(userPath, [&](const auto &, const auto &) {
            ++calls;
            std::lock_guard lock(mutex);
            // Called from inside the callback, so remove must not wait for running callbacks to
            // finish, or it would wait for itself.
            registration->remove();
        });
    }
    // Lets the first delivery arrive and remove the listener before the write, which then must not
    // raise calls above 1.
    db->waitForIdle();
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}});
    db->waitForIdle();
    EXPECT_EQ(calls, 1);
}

TEST_F(SqliteDocumentDatabaseTest, Listener_InjectedErrorArrivesAndLaterCommitsStillDo)
{
    auto db = open();
    ListenerRecorder recorder;
    auto registration = db->addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    db->injectListenerError(userPath, {Code::Unavailable, QStringLiteral("lost connection")});
    ASSERT_TRUE(recorder.waitForCount(2));
    // The error comes without a snapshot and does not end the registration: the next commit is
    // delivered as usual.
    EXPECT_EQ(recorder.deliveries()[1].error->message, QStringLiteral("lost connection"));
    EXPECT_FALSE(recorder.deliveries()[1].snapshot);
    DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}});
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_TRUE(recorder.deliveries()[2].snapshot->exists());
}

TEST_F(SqliteDocumentDatabaseTest, Listener_OutlivingTheDatabaseIsHarmless)
{
    auto db = open();
    ListenerRecorder recorder;
    auto registration = db->addSnapshotListener(userPath, recorder.listener());
    // The store goes first, so both remove() and the registration's destructor must manage without
    // it.
    db.reset();
    registration->remove();
    registration.reset();
}

} // namespace
