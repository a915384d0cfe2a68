// The contract of DocumentDatabase, run on each engine: the embedded SQLite file and Firestore
// (its emulator; skipped where the machine has none).
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/FirestoreEmulatorSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

using Code = DocumentError::Code;
using Kind = DocumentValue::Kind;

// The test parameter. INSTANTIATE_TEST_SUITE_P at the end runs each TEST_P once per value, and
// open() turns the value into a concrete database.
enum class Engine { Sqlite, Firestore };

// gtest puts this text into the test's name, where it accepts only ASCII letters, digits and
// underscores, and no two parameters may give the same text.
std::string engineName(const testing::TestParamInfo<Engine> &info)
{
    return info.param == Engine::Sqlite ? "Sqlite" : "Firestore";
}


// gtest builds a new fixture for each test, so m_db starts null and each Firestore test asks for a
// project id of its own. db() keeps one connection for the whole test, while open() adds further
// ones to the same documents.
class DocumentDatabaseContract : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        // SQLite needs no preparation: open() names its file in m_folder by itself.
        if (GetParam() == Engine::Firestore) {
            // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so open() may
            // dereference host() without a check of its own.
            if (!FirestoreEmulator::host())
                GTEST_SKIP() << FirestoreEmulator::skipReason();
            m_project = FirestoreEmulator::uniqueProjectId(QStringLiteral("contract"));
        }
    }

    // A new connection to the same documents, as another device has.
    std::unique_ptr<DocumentDatabase> open()
    {
        // The same file name in the same folder at each call, so what one connection writes
        // another one can read.
        if (GetParam() == Engine::Sqlite)
            return std::make_unique<SqliteDocumentDatabase>(m_folder.file(QStringLiteral("cloud.sqlite")));
        // m_project is set once in SetUp, so the connections of one test meet in one project.
        return std::make_unique<FirestoreDocumentDatabase>(
            FirestoreEmulator::ownerOptions(*FirestoreEmulator::host(), m_project));
    }

    // Opens the connection at the first call and keeps it, so repeated calls in a test talk over
    // the same one. There is no lock around the check, so it belongs to the test's own thread.
    DocumentDatabase &db()
    {
        if (!m_db)
            m_db = open();
        return *m_db;
    }

    // Declared before m_db and so destroyed after it: the connection closes before the folder with
    // its file goes.
    TestFolder m_folder;
    // Stays empty for SQLite, where open() does not read it.
    QString m_project;
    std::unique_ptr<DocumentDatabase> m_db;
};

// Equality for values read back. It differs from == in that two NaNs count as the same, also
// inside lists at any depth. A map is handed to == whole, so that rule does not reach into maps.
bool sameValue(const DocumentValue &a, const DocumentValue &b)
{
    // NaN compares unequal to itself, so a correct round trip would look like a failure. If only a
    // is NaN the answer is false; if only b is, the plain comparison at the end decides.
    if (a.kind() == Kind::Double && b.kind() == Kind::Double && std::isnan(*a.toDouble()))
        return std::isnan(*b.toDouble());
    if (a.kind() == Kind::List && b.kind() == Kind::List) {
        // The sizes come first, because at(i) throws when b is the shorter list.
        if (a.list()->size() != b.list()->size())
            return false;
        for (size_t i = 0; i < a.list()->size(); ++i) {
            if (!sameValue(a.list()->at(i), b.list()->at(i)))
                return false;
        }
        return true;
    }
    // Two values of different kinds also end here, such as an integer 2 and a double 2.0. The test
    // that calls this compares the kinds separately.
    return a == b;
}

// ---- Values and writes ----

TEST_P(DocumentDatabaseContract, EveryKindOfValueReadsBackAsWritten)
{
    const DocumentMap nested{{QStringLiteral("inner"), DocumentMap{{QStringLiteral("n"), 1}}},
                             {QStringLiteral("list"), DocumentList{1, QStringLiteral("two")}}};
    // Several entries sit where an engine could lose something: 2^63-1 has no exact double, so
    // integers must not pass through one; 2.0 must stay a double and not turn into the integer 2;
    // -86400 seconds lies one day before the epoch; and a dot in a key is part of the name, not a
    // step into a map.
    const std::vector<std::pair<QString, DocumentValue>> values{
        {QStringLiteral("null"), DocumentValue()},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("intMax"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("intMin"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("double"), 0.1},
        {QStringLiteral("wholeDouble"), 2.0},
        {QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN()},
        {QStringLiteral("infinity"), std::numeric_limits<double>::infinity()},
        {QStringLiteral("minusInfinity"), -std::numeric_limits<double>::infinity()},
        {QStringLiteral("text"), QStringLiteral("Grüße, 世界 \"quoted\"")},
        {QStringLiteral("emptyText"), QString()},
        {QStringLiteral("timestamp"), DocumentTimestamp{1700000000, 123456000}},
        {QStringLiteral("beforeEpoch"), DocumentTimestamp{-86400, 0}},
        {QStringLiteral("list"), DocumentList{DocumentValue(), true, 3, 4.5, QStringLiteral("x"),
                                               DocumentMap{{QStringLiteral("k"), QStringLiteral("v")}}}},
        {QStringLiteral("listOfMapsWithLists"),
         DocumentList{DocumentMap{{QStringLiteral("sites"), DocumentList{QStringLiteral("a.com"), QStringLiteral("b.com")}}}}},
        {QStringLiteral("emptyList"), DocumentList{}},
        {QStringLiteral("map"), nested},
        {QStringLiteral("emptyMap"), DocumentMap{}},
        {QStringLiteral("key with spaces.and.dots"), 7},
    };
    // All values share one document. A repeated key would be dropped by emplace, and the size
    // check below would then fail, so new entries need new keys.
    DocumentFields fields;
    for (const auto &[key, value] : values)
        fields.emplace(key, value);
    ASSERT_EQ(DocumentSync::set(db(), userPath, fields), std::nullopt);

    // A second connection reads, so the values must come from the store and not from something the
    // writing connection still holds.
    auto other = open();
    const auto read = DocumentSync::data(*other, userPath);
    ASSERT_TRUE(read);
    // Together with the count(key) check in the loop, equal sizes mean that no field was lost and
    // none was added.
    EXPECT_EQ(read->size(), values.size());
    for (const auto &[key, value] : values) {
        SCOPED_TRACE(key.toStdString());
        // ASSERT ends the test here; at(key) below would throw for a missing field.
        ASSERT_TRUE(read->count(key));
        // Compared apart from the value, so a 2.0 that came back as an integer fails here whatever
        // == makes of the pair.
        EXPECT_EQ(read->at(key).kind(), value.kind());
        EXPECT_TRUE(sameValue(read->at(key), value)) << describe(read->at(key)).toStdString();
    }
}

TEST_P(DocumentDatabaseContract, MissingDocumentReadsAsNoDocumentAndEmptyOneAsNoFields)
{
    // A missing document is not a failure: there is no error, and the snapshot still names its
    // path. Callers have to ask exists() to tell it from an empty document.
    const auto missing = DocumentSync::get(db(), userPath);
    ASSERT_EQ(missing.error, std::nullopt);
    ASSERT_TRUE(missing.snapshot);
    EXPECT_FALSE(missing.snapshot->exists());
    EXPECT_EQ(missing.snapshot->path(), userPath);

    // A set without fields still creates the document.
    ASSERT_EQ(DocumentSync::set(db(), userPath, {}), std::nullopt);
    const auto empty = DocumentSync::get(db(), userPath);
    ASSERT_TRUE(empty.snapshot);
    EXPECT_TRUE(empty.snapshot->exists());
    EXPECT_TRUE(empty.snapshot->data()->empty());
}

TEST_P(DocumentDatabaseContract, OverwriteReplacesTheDocumentAndMergeReplacesOnlyTheGivenFieldsWhole)
{
    ASSERT_EQ(DocumentSync::set(db(), userPath,
                                {{QStringLiteral("a"), 1},
                                 {QStringLiteral("b"), DocumentMap{{QStringLiteral("x"), 1}, {QStringLiteral("y"), 2}}},
                                 {QStringLiteral("c"), QStringLiteral("keep")}}),
              std::nullopt);
    // Merge works on top-level fields only. The map b is replaced whole, so {x: 1, y: 2} becomes
    // {z: 3} and not {x: 1, y: 2, z: 3}; c is not named and stays.
    ASSERT_EQ(DocumentSync::set(db(), userPath,
                                {{QStringLiteral("a"), 2}, {QStringLiteral("b"), DocumentMap{{QStringLiteral("z"), 3}}}},
                                SetOption::Merge),
              std::nullopt);
    EXPECT_EQ(DocumentSync::data(db(), userPath),
              (DocumentFields{{QStringLiteral("a"), 2},
                              {QStringLiteral("b"), DocumentMap{{QStringLiteral("z"), 3}}},
                              {QStringLiteral("c"), QStringLiteral("keep")}}));

    // Without an option the set overwrites, so a, b and c are gone afterwards.
    ASSERT_EQ(DocumentSync::set(db(), userPath, {{QStringLiteral("only"), true}}), std::nullopt);
    EXPECT_EQ(DocumentSync::data(db(), userPath), (DocumentFields{{QStringLiteral("only"), true}}));

    // A merge onto a document that is not there creates it, here one in a collection below the
    // user's document.
    const QString created = QStringLiteral("users/U1/devices/mac");
    ASSERT_EQ(DocumentSync::set(db(), created, {{QStringLiteral("token"), QStringLiteral("t")}}, SetOption::Merge),
              std::nullopt);
    EXPECT_EQ(DocumentSync::data(db(), created), (DocumentFields{{QStringLiteral("token"), QStringLiteral("t")}}));
}

TEST_P(DocumentDatabaseContract, ServerTimestampBecomesTheCommitTimeWhereverItStands)
{
    // A minute of slack, so a server whose clock runs a little behind this machine's still passes.
    // The check is that the time is recent, not that it is exact.
    const auto before = DocumentTimestamp::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-60));
    // The placeholder stands at the top level and inside a map, next to an ordinary field that
    // must come through unchanged.
    ASSERT_EQ(DocumentSync::set(db(), userPath,
                                {{QStringLiteral("at"), DocumentValue::serverTimestamp()},
                                 {QStringLiteral("nested"),
                                  DocumentMap{{QStringLiteral("at"), DocumentValue::serverTimestamp()},
                                              {QStringLiteral("n"), 1}}}},
                                SetOption::Merge),
              std::nullopt);
    const auto read = DocumentSync::data(db(), userPath);
    ASSERT_TRUE(read);
    const auto at = read->at(QStringLiteral("at")).toTimestamp();
    ASSERT_TRUE(at);
    EXPECT_GT(*at, before);
    const DocumentMap *nested = read->at(QStringLiteral("nested")).map();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->at(QStringLiteral("at")).kind(), Kind::Timestamp);
    EXPECT_EQ(nested->at(QStringLiteral("n")), DocumentValue(1));
}

TEST_P(DocumentDatabaseContract, MalformedPathsAreRefusedByEveryOperation)
{
    // A document path alternates collection and document names, so its segments are even in number
    // and not empty. "users" has one segment and "users/a/devices" three, so both name
    // collections; "users//x" has an empty segment and "users/../x" one made of dots.
    for (const QString &path : {QStringLiteral("users"), QStringLiteral("users//x"), QStringLiteral("users/../x"),
                                QStringLiteral(""), QStringLiteral("users/a/devices")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(DocumentSync::get(db(), path).error->code, Code::InvalidArgument);
        EXPECT_EQ(DocumentSync::set(db(), path, {{QStringLiteral("a"), 1}})->code, Code::InvalidArgument);
        ListenerRecorder recorder;
        // Registering has no error to return, so the refusal must arrive as the listener's first
        // delivery.
        auto registration = db().addSnapshotListener(path, recorder.listener());
        ASSERT_TRUE(recorder.waitForCount(1));
        ASSERT_TRUE(recorder.deliveries().front().error);
        EXPECT_EQ(recorder.deliveries().front().error->code, Code::InvalidArgument);
    }
}

// ---- Transactions ----

TEST_P(DocumentDatabaseContract, TransactionGivesTheBodysResultAndWritesItsSets)
{
    ASSERT_EQ(DocumentSync::set(db(), userPath, {{QStringLiteral("count"), 41}, {QStringLiteral("other"), 1}}),
              std::nullopt);
    // The body reports failure by filling errorSlot, and what it returns becomes the transaction's
    // result, here 41 + 1 = 42.
    const auto result = DocumentSync::transact(db(), [](DocumentTransaction &transaction, auto &errorSlot) {
        std::optional<DocumentError> readError;
        const auto snapshot = transaction.getDocument(userPath, readError);
        // No snapshot means that the read itself failed. The body passes that error on, so the
        // transaction ends with it instead of writing from a value it does not have.
        if (!snapshot) {
            errorSlot = readError;
            return DocumentValue();
        }
        // The set above has stored count, so data() and the integer are there to dereference.
        const qint64 next = *snapshot->data()->at(QStringLiteral("count")).toInteger() + 1;
        // Merge leaves the field "other" at 1, which the last check looks for.
        transaction.setData(userPath, {{QStringLiteral("count"), next}}, SetOption::Merge);
        return DocumentValue(next);
    });
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.result, DocumentValue(42));
    EXPECT_EQ(DocumentSync::data(db(), userPath),
              (DocumentFields{{QStringLiteral("count"), 42}, {QStringLiteral("other"), 1}}));
}

TEST_P(DocumentDatabaseContract, TransactionWhoseBodyFailsWritesNothing)
{
    const auto result = DocumentSync::transact(db(), [](DocumentTransaction &transaction, auto &errorSlot) {
        std::optional<DocumentError> readError;
        transaction.getDocument(userPath, readError);
        // Placed before the failure, to show that a set in the body takes effect only with the
        // commit and is dropped when there is none.
        transaction.setData(userPath, {{QStringLiteral("written"), true}}, SetOption::Overwrite);
        // A filled errorSlot decides the outcome although the body also returns a value; the
        // caller gets this error with its code and message unchanged.
        errorSlot = DocumentError{Code::Internal, QStringLiteral("the body gave up")};
        return DocumentValue(1);
    });
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, (DocumentError{Code::Internal, QStringLiteral("the body gave up")}));
    const auto read = DocumentSync::get(db(), userPath);
    ASSERT_TRUE(read.snapshot);
    EXPECT_FALSE(read.snapshot->exists());
}

// Two connections add to one counter at the same time: every increment lands once.
TEST_P(DocumentDatabaseContract, ConcurrentTransactionsFromTwoConnectionsConverge)
{
    constexpr int perConnection = 4;
    auto first = open();
    auto second = open();
    // Captures nothing, so both threads can run it at the same time.
    const auto increment = [](DocumentTransaction &transaction, std::optional<DocumentError> &errorSlot) {
        std::optional<DocumentError> readError;
        const auto snapshot = transaction.getDocument(userPath, readError);
        if (!snapshot) {
            errorSlot = readError;
            return DocumentValue();
        }
        // Before the first increment there is no document, so data() is empty and counting starts
        // at 0. Once the document exists it has count, because this body is its only writer.
        const qint64 count =
            snapshot->data() ? snapshot->data()->at(QStringLiteral("count")).toInteger().value_or(0) : 0;
        // The value written depends on the one read: if both connections read 3 and both committed
        // 4, one increment would be lost. One of the two must be refused and run again.
        transaction.setData(userPath, {{QStringLiteral("count"), count + 1}}, SetOption::Merge);
        return DocumentValue(count + 1);
    };
    // Atomic because both threads add to it.
    std::atomic<int> failures = 0;
    const auto run = [&](DocumentDatabase &connection) {
        for (int i = 0; i < perConnection; ++i) {
            // An attempt that loses every race fails with Aborted; the caller's retry is the
            // store's own, next time it persists.
            for (int tries = 0; tries < 5; ++tries) {
                const auto result = DocumentSync::transact(connection, increment);
                if (!result.error)
                    break;
                // Aborted counts only on the fifth try, when tries is 4. Any other error counts
                // each time it occurs.
                if (result.error->code != Code::Aborted || tries == 4)
                    ++failures;
            }
        }
    };
    std::thread a([&] { run(*first); });
    std::thread b([&] { run(*second); });
    // The threads hold references to failures and to both connections, so they have to end before
    // those are read or destroyed.
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    // 2 * 4 = 8: less would be a lost increment, more one applied twice. db() opens its connection
    // only now, with both threads finished.
    EXPECT_EQ(DocumentSync::data(db(), userPath), (DocumentFields{{QStringLiteral("count"), 2 * perConnection}}));
}

// ---- Listeners ----

TEST_P(DocumentDatabaseContract, ListenerGetsTheCurrentStateThenEveryChangeFromAnyConnection)
{
    ListenerRecorder recorder;
    auto registration = db().addSnapshotListener(userPath, recorder.listener());
    // The first delivery is awaited before anything is written, so it must show the missing
    // document and not the first write.
    ASSERT_TRUE(recorder.waitForCount(1));
    {
        const auto first = recorder.deliveries().front();
        EXPECT_EQ(first.error, std::nullopt);
        ASSERT_TRUE(first.snapshot);
        EXPECT_FALSE(first.snapshot->exists());
        // Deliveries arrive on a thread other than the registering one, so a listener has to guard
        // whatever it shares with the rest of the program.
        EXPECT_NE(first.thread, std::this_thread::get_id());
    }

    auto other = open();
    ASSERT_EQ(DocumentSync::set(*other, userPath, {{QStringLiteral("n"), 1}}), std::nullopt);
    // Looks for the content and not for a number of deliveries, so an additional one in between
    // does no harm.
    EXPECT_TRUE(recorder.waitFor([](const auto &d) {
        return d.snapshot && d.snapshot->data() == DocumentFields{{QStringLiteral("n"), 1}};
    }));
    ASSERT_EQ(DocumentSync::set(db(), userPath, {{QStringLiteral("n"), 2}}, SetOption::Merge), std::nullopt);
    EXPECT_TRUE(recorder.waitFor([](const auto &d) {
        return d.snapshot && d.snapshot->data() == DocumentFields{{QStringLiteral("n"), 2}};
    }));
    // The last delivery is the latest state.
    const auto last = recorder.deliveries().back();
    ASSERT_TRUE(last.snapshot);
    EXPECT_EQ(last.snapshot->data(), (DocumentFields{{QStringLiteral("n"), 2}}));
}

TEST_P(DocumentDatabaseContract, RemovedListenerIsNeverCalledAgain)
{
    // This flag and the counters are used by the test's thread and by the deliveries, hence
    // atomic.
    std::atomic<bool> removed = false;
    std::atomic<int> callsAfterRemoval = 0;
    ListenerRecorder first;
    auto firstListener = first.listener();
    // Wraps the recorder's listener so that a call made once the flag is up gets counted.
    auto registration = db().addSnapshotListener(userPath, [&](const auto &snapshot, const auto &error) {
        if (removed)
            ++callsAfterRemoval;
        firstListener(snapshot, error);
    });
    ASSERT_TRUE(first.waitForCount(1));

    // A listener that removes itself from inside its first delivery.
    std::unique_ptr<ListenerRegistration> selfRemoving;
    std::mutex selfMutex;
    std::atomic<int> selfCalls = 0;
    {
        // Held across the assignment: a delivery that arrives before addSnapshotListener has
        // returned waits for the lock, and so finds selfRemoving set and not null. This works
        // because deliveries come on another thread; on this one the lock would block itself.
        std::lock_guard lock(selfMutex);
        selfRemoving = db().addSnapshotListener(userPath, [&](const auto &, const auto &) {
            ++selfCalls;
            std::lock_guard lock(selfMutex);
            // Runs inside the listener's own call, so remove() cannot wait here for that call to
            // end.
            selfRemoving->remove();
        });
    }

    registration->remove();
    // Raised only after remove() has returned, so a delivery that checks it during the removal is
    // not counted as late.
    removed = true;

    // A witness that stays registered sees the write, so the removed ones would have too.
    ListenerRecorder witness;
    auto witnessRegistration = db().addSnapshotListener(userPath, witness.listener());
    ASSERT_TRUE(witness.waitForCount(1));
    auto other = open();
    ASSERT_EQ(DocumentSync::set(*other, userPath, {{QStringLiteral("n"), 1}}), std::nullopt);
    ASSERT_TRUE(witness.waitFor([](const auto &d) { return d.snapshot && d.snapshot->exists(); }));
    // The witness has to see both writes before the counters are read. Otherwise a count of zero
    // could just mean that nothing had been delivered yet.
    ASSERT_EQ(DocumentSync::set(*other, userPath, {{QStringLiteral("n"), 2}}), std::nullopt);
    ASSERT_TRUE(witness.waitFor([](const auto &d) {
        return d.snapshot && d.snapshot->data() == DocumentFields{{QStringLiteral("n"), 2}};
    }));
    EXPECT_EQ(callsAfterRemoval, 0);
    // The one call is the first delivery, in which the listener removed itself.
    EXPECT_EQ(selfCalls, 1);
}

// Makes two tests of each TEST_P above. A further engine needs a value here, a name in
// engineName() and a branch in open().
INSTANTIATE_TEST_SUITE_P(Engines, DocumentDatabaseContract, testing::Values(Engine::Sqlite, Engine::Firestore),
                         engineName);

} // namespace
