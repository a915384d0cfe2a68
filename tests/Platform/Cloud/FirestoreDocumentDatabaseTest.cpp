// What the Firestore engine does beyond the shared contract: values Firestore cannot hold,
// errors and deadlines, retries, security rules and a server that goes away.
#include "Platform/Cloud/CloudDatabaseChoice.h"
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Platform/Runtime/Console.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/FirestoreEmulatorSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

namespace {

using Code = DocumentError::Code;


// Each test asks for its own project id, so tests that all write to the same userPath do not see
// one another's documents.
class FirestoreOnEmulator : public testing::Test {
protected:
    void SetUp() override
    {
        // open() and openAs() dereference host() relying on this check.
        if (!FirestoreEmulator::host())
            GTEST_SKIP() << FirestoreEmulator::skipReason();
        m_project = FirestoreEmulator::uniqueProjectId(QStringLiteral("firestore"));
    }

    std::unique_ptr<FirestoreDocumentDatabase> open()
    {
        return std::make_unique<FirestoreDocumentDatabase>(
            FirestoreEmulator::ownerOptions(*FirestoreEmulator::host(), m_project));
    }

    // A connection that sends the ID token of `uid`, or none.
    std::unique_ptr<FirestoreDocumentDatabase> openAs(std::optional<QString> uid)
    {
        // Copied so that the token callback holds the uid and the project by value and needs
        // nothing from the fixture when the database calls it.
        const QString project = m_project;
        return std::make_unique<FirestoreDocumentDatabase>(FirestoreDocumentDatabase::emulator(
            *FirestoreEmulator::host(), project, [uid, project]() -> std::optional<QString> {
                // No token at all, so the server sees a request without a signed-in user.
                if (!uid)
                    return std::nullopt;
                return FirestoreDocumentDatabase::emulatorIdToken(*uid, project);
            }));
    }

    QString m_project;
};

TEST_F(FirestoreOnEmulator, ValueFirestoreCannotHoldFailsTheWholeWrite)
{
    auto db = open();
    // A known state first: each write that follows must fail and leave it as it is.
    ASSERT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("kept"), 1}}), std::nullopt);
    // Firestore takes a map inside a list, but not a list directly inside one, not even an empty
    // one. Server time is set through the path of a field, and such a path cannot point at an
    // element of a list.
    const std::vector<std::pair<const char *, DocumentValue>> cases{
        {"list in a list", DocumentList{1, DocumentList{2}}},
        {"list in a list in a map", DocumentMap{{QStringLiteral("l"), DocumentList{DocumentList{}}}}},
        {"server time in a list", DocumentList{DocumentValue::serverTimestamp()}},
        {"server time in a map in a list", DocumentList{DocumentMap{{QStringLiteral("at"), DocumentValue::serverTimestamp()}}}},
    };
    for (const auto &[name, value] : cases) {
        SCOPED_TRACE(name);
        for (const SetOption option : {SetOption::Overwrite, SetOption::Merge}) {
            // The valid field beside the bad one must not be stored either, whether the set
            // overwrites or merges.
            const auto error = DocumentSync::set(*db, userPath, {{QStringLiteral("good"), 2}, {QStringLiteral("bad"), value}},
                                                 option);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, Code::InvalidArgument);
        }
        const auto transaction = DocumentSync::transact(*db, [&](DocumentTransaction &t, auto &) {
            // The body reports no error itself, and its first set is valid. The second one has to
            // fail the transaction and take the first with it.
            t.setData(userPath, {{QStringLiteral("good"), 2}}, SetOption::Merge);
            t.setData(userPath, {{QStringLiteral("bad"), value}}, SetOption::Merge);
            return DocumentValue();
        });
        ASSERT_TRUE(transaction.error);
        EXPECT_EQ(transaction.error->code, Code::InvalidArgument);
    }
    // Four cases with two sets and one transaction each make twelve refused writes, and the
    // document still has just its first field.
    EXPECT_EQ(DocumentSync::data(*db, userPath), (DocumentFields{{QStringLiteral("kept"), 1}}));
}

TEST_F(FirestoreOnEmulator, MergeNamesFieldsThatAreNoPlainIdentifiers)
{
    auto db = open();
    ASSERT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("a.b"), 1}, {QStringLiteral("c"), 1}}), std::nullopt);
    // A merge tells the server by field path which fields it writes. There a dot separates levels,
    // so a name such as a.b must be quoted with backticks, a backtick inside a name escaped, and a
    // name that begins with a digit quoted too.
    ASSERT_EQ(DocumentSync::set(*db, userPath,
                                {{QStringLiteral("a.b"), 2},
                                 {QStringLiteral("back`tick"), 3},
                                 {QStringLiteral("7up"), DocumentValue::serverTimestamp()}},
                                SetOption::Merge),
              std::nullopt);
    const auto read = DocumentSync::data(*db, userPath);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(QStringLiteral("a.b")), DocumentValue(2));
    EXPECT_EQ(read->at(QStringLiteral("back`tick")), DocumentValue(3));
    EXPECT_EQ(read->at(QStringLiteral("c")), DocumentValue(1));
    EXPECT_EQ(read->at(QStringLiteral("7up")).kind(), DocumentValue::Kind::Timestamp);
    // If the dot had been taken as a separator, the merge would have created a map "a" with an
    // entry "b".
    EXPECT_FALSE(read->count(QStringLiteral("a")));
}

TEST_F(FirestoreOnEmulator, TimestampKeepsMicroseconds)
{
    auto db = open();
    // 123456000 nanoseconds are 123456 whole microseconds, the finest step Firestore stores. A
    // value with digits below that would not come back equal.
    const DocumentTimestamp moment{1700000000, 123456000};
    ASSERT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("t"), moment}}), std::nullopt);
    EXPECT_EQ(DocumentSync::data(*db, userPath), (DocumentFields{{QStringLiteral("t"), moment}}));
}

TEST_F(FirestoreOnEmulator, TransactionThatNeverWinsFailsWithAbortedAfterFiveAttempts)
{
    auto db = open();
    // Five forced conflicts use up all the attempts a transaction has.
    db->forceTransactionConflicts(5);
    const auto result = DocumentSync::transact(*db, [](DocumentTransaction &t, auto &) {
        t.setData(userPath, {{QStringLiteral("n"), 1}}, SetOption::Merge);
        return DocumentValue(1);
    });
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, Code::Aborted);
    EXPECT_EQ(db->transactionAttemptCount(), 5);
    // None of the five attempts may have left its write behind.
    const auto read = DocumentSync::get(*db, userPath);
    ASSERT_TRUE(read.snapshot);
    EXPECT_FALSE(read.snapshot->exists());

    // One conflict fewer, so the fifth and last attempt goes through.
    db->forceTransactionConflicts(4);
    const auto fifth = DocumentSync::transact(*db, [](DocumentTransaction &t, auto &) {
        t.setData(userPath, {{QStringLiteral("n"), 1}}, SetOption::Merge);
        return DocumentValue(1);
    });
    EXPECT_EQ(fifth.error, std::nullopt);
    // The count runs on over the life of the database: 5 attempts from the first transaction and 5
    // from this one.
    EXPECT_EQ(db->transactionAttemptCount(), 10);
}

// Another client writes the document between the body's read and the commit: the body runs
// again and sees the write.
TEST_F(FirestoreOnEmulator, WriteBetweenReadAndCommitRunsTheBodyAgain)
{
    auto db = open();
    auto other = open();
    ASSERT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("list"), DocumentList{QStringLiteral("a")}}}),
              std::nullopt);
    // Set in the completion of the other connection's write, while the test reads it from its own
    // thread.
    std::atomic<bool> otherWritten = false;
    // Runs after the body and before the commit, just where a rival write makes the body's read
    // stale. It acts on attempt 1 only, so a second attempt meets no new rival.
    db->setBeforeCommitHook([&](int attempt) {
        if (attempt != 1)
            return;
        // Not waited for: the server may hold the write until this transaction ends.
        other->setData(userPath, {{QStringLiteral("list"), DocumentList{QStringLiteral("a"), QStringLiteral("b")}}},
                       SetOption::Merge, [&](const auto &error) { otherWritten = !error; });
    });
    const auto result = DocumentSync::transact(*db, [](DocumentTransaction &t, auto &errorSlot) {
        std::optional<DocumentError> readError;
        const auto snapshot = t.getDocument(userPath, readError);
        if (!snapshot) {
            errorSlot = readError;
            return DocumentValue();
        }
        // A copy, so appending does not touch the list in the snapshot.
        DocumentList list = *snapshot->data()->at(QStringLiteral("list")).list();
        list.push_back(QStringLiteral("c"));
        t.setData(userPath, {{QStringLiteral("list"), list}}, SetOption::Merge);
        // The size shows which state the body saw: 3 if it read [a, b], 2 if it read [a].
        return DocumentValue(qint64(list.size()));
    });
    // The other write may still be under way when the transaction ends. It has to finish before
    // its flag and the stored list are read.
    other->waitForIdle();
    ASSERT_EQ(result.error, std::nullopt);
    EXPECT_TRUE(otherWritten);
    const auto read = DocumentSync::data(*db, userPath);
    ASSERT_TRUE(read);
    // Whichever the server let through first, neither write is lost.
    const DocumentList &list = *read->at(QStringLiteral("list")).list();
    // Three entries mean that the rival write landed first. Attempt 1 had read [a], so its commit
    // had to fail, and a later attempt read [a, b] and added c; hence at least two attempts.
    if (list.size() == 3) {
        EXPECT_EQ(list, (DocumentList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        EXPECT_GE(db->transactionAttemptCount(), 2);
    } else {
        // The transaction committed first and the other client's merge came after it.
        EXPECT_EQ(list, (DocumentList{QStringLiteral("a"), QStringLiteral("b")}));
        // The body had added c to [a], which gives 2. The merge that came afterwards set the field
        // "list" as a whole.
        EXPECT_EQ(result.result, DocumentValue(2));
    }
}

TEST_F(FirestoreOnEmulator, SecurityRulesKeepEachUserToTheirOwnDocument)
{
    // Loaded before the first request, for this test's project id.
    ASSERT_TRUE(FirestoreEmulator::loadRules(*FirestoreEmulator::host(), m_project, QStringLiteral(DORV_FIRESTORE_RULES)));
    // The three connections go to the same documents and differ only in the token they send.
    auto alice = openAs(QStringLiteral("alice"));
    auto bob = openAs(QStringLiteral("bob"));
    auto nobody = openAs(std::nullopt);
    const QString alicePath = QStringLiteral("users/alice");
    const QString aliceDevice = QStringLiteral("users/alice/devices/mac");

    ASSERT_EQ(DocumentSync::set(*alice, alicePath, {{QStringLiteral("n"), 1}}), std::nullopt);
    ASSERT_EQ(DocumentSync::set(*alice, aliceDevice, {{QStringLiteral("token"), QStringLiteral("t")}}), std::nullopt);
    EXPECT_EQ(DocumentSync::data(*alice, alicePath), (DocumentFields{{QStringLiteral("n"), 1}}));
    // The read and the commit inside a transaction must carry the user's token too, not just the
    // plain calls above.
    const auto own = DocumentSync::transact(*alice, [&](DocumentTransaction &t, auto &errorSlot) {
        std::optional<DocumentError> readError;
        if (!t.getDocument(alicePath, readError))
            errorSlot = readError;
        t.setData(alicePath, {{QStringLiteral("n"), 2}}, SetOption::Merge);
        return DocumentValue();
    });
    EXPECT_EQ(own.error, std::nullopt);

    // Bob is signed in as someone else, and nobody sends no token. Both get Unauthenticated, so
    // this code alone does not tell a missing sign-in from a missing right.
    for (auto *intruder : {bob.get(), nobody.get()}) {
        for (const QString &path : {alicePath, aliceDevice}) {
            SCOPED_TRACE(path.toStdString());
            const auto read = DocumentSync::get(*intruder, path);
            ASSERT_TRUE(read.error);
            EXPECT_EQ(read.error->code, Code::Unauthenticated);
            const auto write = DocumentSync::set(*intruder, path, {{QStringLiteral("n"), 99}}, SetOption::Merge);
            ASSERT_TRUE(write);
            EXPECT_EQ(write->code, Code::Unauthenticated);
        }
        // A stream that the rules refuse must say so in a delivery; otherwise the listener would
        // go on waiting for a first state.
        ListenerRecorder recorder;
        auto registration = intruder->addSnapshotListener(alicePath, recorder.listener());
        ASSERT_TRUE(recorder.waitForCount(1));
        ASSERT_TRUE(recorder.deliveries().front().error);
        EXPECT_EQ(recorder.deliveries().front().error->code, Code::Unauthenticated);
    }
    // Bob's own document stays open to him.
    EXPECT_EQ(DocumentSync::set(*bob, QStringLiteral("users/bob"), {{QStringLiteral("n"), 1}}), std::nullopt);
    // The 2 comes from Alice's own transaction, so none of the attempts to write 99 got in.
    EXPECT_EQ(DocumentSync::data(*alice, alicePath), (DocumentFields{{QStringLiteral("n"), 2}}));
}

// ---- Without an emulator ----

TEST(FirestoreDocumentDatabase, ServerThatIsNotThereGivesUnavailable)
{
    // Nothing is expected to listen on this port, so connecting to it fails.
    const auto port = FirestoreEmulator::freePort();
    ASSERT_TRUE(port);
    FirestoreDocumentDatabase db(
        FirestoreEmulator::ownerOptions(QStringLiteral("127.0.0.1:%1").arg(*port), QStringLiteral("nowhere")));
    EXPECT_EQ(DocumentSync::get(db, userPath).error->code, Code::Unavailable);
    EXPECT_EQ(DocumentSync::set(db, userPath, {{QStringLiteral("a"), 1}})->code, Code::Unavailable);
    // The body succeeds without reading or writing, so the error can only come from the engine's
    // own calls to the server.
    EXPECT_EQ(DocumentSync::transact(db, [](auto &, auto &) { return DocumentValue(); }).error->code,
              Code::Unavailable);

    // Set up before the listener, so that the line about the lost stream is among those it
    // records.
    ConsoleRecorder console;
    ListenerRecorder recorder;
    auto registration = db.addSnapshotListener(userPath, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.deliveries().front().error->code, Code::Unavailable);
    // Removed before the counting, so that a retry cannot add a line or a delivery in between.
    registration->remove();
    // One line when the stream is lost, none per retry.
    int lostLines = 0;
    for (const QString &line : console.lines())
        lostLines += line.startsWith(QStringLiteral("[Firestore] Listen stream on users/U1 lost")) ? 1 : 0;
    EXPECT_EQ(lostLines, 1);
    // The listener hears of the loss once; the retries that fail after it bring no further
    // delivery.
    EXPECT_EQ(recorder.count(), 1u);
}

// A server that takes the connection and never answers: every call ends at its deadline.
TEST(FirestoreDocumentDatabase, ServerThatNeverAnswersGivesUnavailableAtTheDeadline)
{
    // Listening is enough: the system completes the TCP connection by itself, and since no event
    // loop runs in this test, nobody reads from it or answers.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    auto options = FirestoreEmulator::ownerOptions(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                                                   QStringLiteral("silent"));
    // Nothing but the deadline ends this call, so a short one keeps the test short.
    options.callDeadline = std::chrono::milliseconds(300);
    FirestoreDocumentDatabase db(options);
    const auto error = DocumentSync::set(db, userPath, {{QStringLiteral("a"), 1}});
    ASSERT_TRUE(error);
    // The same code as for a server that is not there, so a caller can treat the two alike.
    EXPECT_EQ(error->code, Code::Unavailable);
}

TEST(FirestoreDocumentDatabase, EmulatorTokenNamesTheUserAndIsUnsigned)
{
    const QString token = FirestoreDocumentDatabase::emulatorIdToken(QStringLiteral("alice"), QStringLiteral("demo"));
    const QStringList parts = token.split(QLatin1Char('.'));
    // A JWT has the form header.claims.signature. split() keeps empty parts, so a token without a
    // signature still gives three, the last of them empty.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[2].isEmpty());
    // The parts of a JWT use the URL alphabet, with - and _ in place of + and /. Without this
    // option Qt would skip those characters and decode something else.
    const QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(
                                                           parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
                                   .object();
    EXPECT_EQ(claims.value(QStringLiteral("sub")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(claims.value(QStringLiteral("user_id")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(claims.value(QStringLiteral("aud")).toString(), QStringLiteral("demo"));
}

TEST(CloudDatabaseChoice, EmbeddedUnlessTheEnvironmentOrTheSettingNamesFirestore)
{
    using Engine = CloudDatabaseChoice::Engine;
    // One row: the three inputs to choose(), then the engine and the startup line expected from
    // them.
    struct Case {
        const char *emulatorHost;
        const char *stored;
        const char *environmentProject;
        Engine engine;
        const char *line;
    };
    // An emulator host wins over everything else; without one, a stored project selects Firestore,
    // and with neither the embedded database is used. On the emulator the stored project goes
    // before the environment's, and demo-dorv stands in when both are missing: dorv-prod with
    // other gives dorv-prod. A lone space counts as not set.
    const Case cases[] = {
        {"", "", "", Engine::Embedded, "[Database] Cloud documents in the embedded database /data/clouddb.sqlite"},
        {"", "dorv-prod", "", Engine::Firestore, "[Database] Cloud documents on Firestore, project dorv-prod"},
        {"127.0.0.1:8080", "", "", Engine::FirestoreEmulator,
         "[Database] Cloud documents on the Firestore emulator at 127.0.0.1:8080, project demo-dorv"},
        {"127.0.0.1:8080", "", "other", Engine::FirestoreEmulator,
         "[Database] Cloud documents on the Firestore emulator at 127.0.0.1:8080, project other"},
        {"localhost:9000", "dorv-prod", "other", Engine::FirestoreEmulator,
         "[Database] Cloud documents on the Firestore emulator at localhost:9000, project dorv-prod"},
        {" ", " ", "", Engine::Embedded, "[Database] Cloud documents in the embedded database /data/clouddb.sqlite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The inputs are passed in, so the rows run without changing the environment of the test
        // process.
        const auto choice = CloudDatabaseChoice::choose(QString::fromUtf8(c.emulatorHost), QString::fromUtf8(c.stored),
                                                        QString::fromUtf8(c.environmentProject),
                                                        QStringLiteral("/data/clouddb.sqlite"));
        EXPECT_EQ(choice.engine, c.engine);
        EXPECT_EQ(choice.startupLine(), QString::fromUtf8(c.line));
    }
}

// ---- The server goes away and comes back ----

TEST(FirestoreEmulatorRestart, ListenerReconnectsAndWritesFailUntilTheServerIsBack)
{
    // This test stops its server midway, so it starts one of its own and leaves the one the other
    // tests use alone.
    const auto program = FirestoreEmulator::OwnEmulator::program();
    if (!program)
        GTEST_SKIP() << "no Firestore emulator program (DORV_FIRESTORE_EMULATOR is not set; scripts/test.sh sets it)";
    const auto port = FirestoreEmulator::freePort();
    ASSERT_TRUE(port);
    // Declared before the emulator that is given its path, so it is destroyed after it.
    TestFolder folder;
    FirestoreEmulator::OwnEmulator emulator(*program, *port, folder.path());
    ASSERT_TRUE(emulator.start());

    const QString project = QStringLiteral("restart");
    // Writer and reader are separate connections, so a write can reach the listener only through
    // the server.
    FirestoreDocumentDatabase writer(FirestoreEmulator::ownerOptions(emulator.hostPort(), project));
    FirestoreDocumentDatabase reader(FirestoreEmulator::ownerOptions(emulator.hostPort(), project));
    ASSERT_EQ(DocumentSync::set(writer, userPath, {{QStringLiteral("n"), 1}}), std::nullopt);

    ConsoleRecorder console;
    ListenerRecorder recorder;
    auto registration = reader.addSnapshotListener(userPath, recorder.listener());
    // The document has to arrive before the server is stopped. Only then is the stream known to be
    // up, so that the error that follows means a loss and not a failed first connection.
    ASSERT_TRUE(recorder.waitFor([](const auto &d) { return d.snapshot && d.snapshot->exists(); }));

    emulator.stop(project);
    // The time allowed is long, because the reader first has to notice that its stream has broken.
    ASSERT_TRUE(recorder.waitFor([](const auto &d) { return d.error && d.error->code == Code::Unavailable; },
                                 std::chrono::seconds(60)));
    // This write must fail for good and not be kept for later; the first delivery after the
    // restart would otherwise show 2.
    const auto failed = DocumentSync::set(writer, userPath, {{QStringLiteral("n"), 2}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, Code::Unavailable);
    EXPECT_EQ(DocumentSync::get(writer, userPath).error->code, Code::Unavailable);
    // The number of deliveries up to now is also the index of the next one: after two, the third
    // is at(2).
    const size_t beforeRestart = recorder.count();

    // The same object and so the same port, which lets both databases reach the server again
    // without being rebuilt.
    ASSERT_TRUE(emulator.start());
    // The stored state survived, and the listener delivers it once its stream is back.
    ASSERT_TRUE(recorder.waitForCount(beforeRestart + 1, std::chrono::seconds(90)));
    const auto afterRestart = recorder.deliveries().at(beforeRestart);
    ASSERT_TRUE(afterRestart.snapshot);
    // 1 and not 2: the write that failed during the outage was not sent after all when the
    // connection returned.
    EXPECT_EQ(afterRestart.snapshot->data(), (DocumentFields{{QStringLiteral("n"), 1}}));
    // The caller's write once the server is back lands and reaches the listener.
    ASSERT_EQ(DocumentSync::set(writer, userPath, {{QStringLiteral("n"), 2}}), std::nullopt);
    EXPECT_TRUE(recorder.waitFor([](const auto &d) {
        return d.snapshot && d.snapshot->data() == DocumentFields{{QStringLiteral("n"), 2}};
    }));
    EXPECT_TRUE(console.contains(QStringLiteral("[Firestore] Listen stream on users/U1 is back")));
    registration.reset();
}

} // namespace
