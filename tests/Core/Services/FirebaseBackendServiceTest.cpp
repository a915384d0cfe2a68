/*
 * Drives the backend service through the fixture's document database and checks what its callers
 * get back and what ends up stored. The helpers getUser, write and merge turn callback-style calls
 * into blocking ones: they start the call, stay in waitFor until the completion sets a flag, then
 * return what it delivered. Failures and conflicts are set up on m_db before the call that has to
 * meet them. Listener tests have no completion to wait for, so they let the database settle before
 * reading what a recorder collected or which lines were logged.
 */
#include "Core/Services/BackendTestSupport.h"
#include "Platform/Cloud/LocalAuthClient.h"
#include "Platform/Runtime/Console.h"

#include <atomic>
#include <thread>

namespace {

using Operation = SqliteDocumentDatabase::Operation;

const QString uid = QStringLiteral("U1");
// Has to match the path the service derives from uid: the tests hand uid to the service but seed
// and inspect the document directly through this path.
const QString userPath = QStringLiteral("users/U1");
// Compared as a whole value in several tests, and its message is also spelled out in the expected
// description and in the expected listener log line, so a change here must be repeated there.
const DocumentError offline{DocumentError::Code::Unavailable, QStringLiteral("The client is offline.")};

class FirebaseBackendServiceTest : public BackendFixture {
protected:
    // Both members empty means the read succeeded and found nothing; a failed read is told apart
    // by the error.
    struct GetResult {
        std::optional<DocumentFields> fields;
        std::optional<BackendError> error;
    };

    // The completion writes to locals by reference, so the function has to stay in waitFor until
    // it has run. An assignment replaces both members, leaving no stale value from an earlier
    // step.
    GetResult getUser(BackendServiceProtocol &backend)
    {
        GetResult result;
        bool done = false;
        backend.getUser(uid, [&](const auto &fields, const auto &error) {
            result = {fields, error};
            done = true;
        });
        waitFor(done);
        return result;
    }

    // Returns the error the completion delivered, where nullopt means the write succeeded. The
    // merge flag picks updateUser, which keeps fields it is not given, over setUser, which
    // replaces the document.
    std::optional<DocumentError> write(bool merge, const DocumentFields &fields)
    {
        std::optional<DocumentError> result;
        bool done = false;
        const auto completion = [&](const auto &error) {
            result = error;
            done = true;
        };
        if (merge)
            m_backend.updateUser(uid, fields, completion);
        else
            m_backend.setUser(uid, fields, completion);
        waitFor(done);
        return result;
    }

    // The returned count is the length of the session list after merging, not the number added:
    // with P stored and A passed in it is 2. It is 0 when the transaction fails.
    std::pair<qint64, std::optional<BackendError>> merge(const std::vector<DocumentMap> &local,
                                                         const std::map<QString, double> &tombstones = {},
                                                         const DocumentFields &additional = {})
    {
        std::pair<qint64, std::optional<BackendError>> result;
        bool done = false;
        m_backend.mergeSessionsAtomically(uid, local, tombstones, additional, [&](qint64 count, const auto &error) {
            result = {count, error};
            done = true;
        });
        waitFor(done);
        return result;
    }

    // Built from members inherited from the fixture. Base members are constructed before this one
    // and destroyed after it, so the service can hold on to them for its whole life.
    FirebaseBackendService m_backend{m_auth, m_db, m_loop, m_clock};
};

// The id doubles as the name, so schedule("A") gives {id: A, name: A} and a test can tell entries
// apart by one letter.
DocumentMap schedule(const char *id)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), id}};
}

// Keeps the stored order, which the merge tests compare. The document must have a "Sessions" list
// whose elements are maps with a text "id", because nothing here handles a missing or differently
// typed value.
QStringList scheduleIds(const DocumentFields &document)
{
    QStringList ids;
    for (const DocumentValue &element : *document.at(QStringLiteral("Sessions")).list())
        ids << *element.map()->at(QStringLiteral("id")).toText();
    return ids;
}

// ---- Reads and writes ----

TEST_F(FirebaseBackendServiceTest, GetUser_MissingOrEmptyDocumentReadsAsNothing)
{
    EXPECT_EQ(getUser(m_backend).fields, std::nullopt);
    // A document that exists without fields must look the same to the caller as one that does not
    // exist, and neither counts as an error.
    ASSERT_EQ(DocumentSync::set(m_db, userPath, {}), std::nullopt);
    const GetResult empty = getUser(m_backend);
    EXPECT_EQ(empty.fields, std::nullopt);
    EXPECT_EQ(empty.error, std::nullopt);
    // One field is enough for the document to be handed over, which shows that the empty results
    // above come from the content and not from the path.
    DocumentSync::set(m_db, userPath, {{QStringLiteral("name"), "Ada"}});
    EXPECT_EQ(getUser(m_backend).fields, (DocumentFields{{QStringLiteral("name"), "Ada"}}));
}

// The wrapped error keeps the client's whole error as its payload, so the code and the message
// both survive and show up nested in the description.
TEST_F(FirebaseBackendServiceTest, GetUser_ReadFailureIsWrappedAsUnknown)
{
    m_db.injectFailure(Operation::Get, offline);
    const GetResult result = getUser(m_backend);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, BackendError::unknown(offline));
    EXPECT_EQ(result.error->description(),
              QStringLiteral("unknown(DocumentError(code: unavailable, message: \"The client is offline.\"))"));
}

// The hosted database refuses a missing or wrong sign-in: the service reports a sign-in problem.
TEST_F(FirebaseBackendServiceTest, RefusedSignInIsReportedAsAuthenticationFailed)
{
    // This code is the exception to wrapping as unknown: the service turns it into
    // authenticationFailed and carries over just the message.
    const DocumentError refused{DocumentError::Code::Unauthenticated, QStringLiteral("Missing or insufficient permissions.")};
    m_db.injectFailure(Operation::Get, refused);
    const GetResult result = getUser(m_backend);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, BackendError::authenticationFailed(refused.message));

    // The transaction has its own path through the service, so the same translation is checked
    // there as well as for a plain read.
    m_db.injectFailure(Operation::Transaction, refused);
    const auto [count, error] = merge({schedule("A")});
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("authenticationFailed(\"Missing or insufficient permissions.\")"));
}

// The thread id is taken inside the completion and compared with the test's own thread, which is
// the one waiting in waitFor. Listener callbacks follow a different rule and arrive off this
// thread.
TEST_F(FirebaseBackendServiceTest, Completions_RunOnTheMainLoop)
{
    std::thread::id thread;
    bool done = false;
    m_backend.getUser(uid, [&](const auto &, const auto &) {
        thread = std::this_thread::get_id();
        done = true;
    });
    waitFor(done);
    EXPECT_EQ(thread, std::this_thread::get_id());
}

// Updating {a: 1, b: 2} with {b: 3, c: 4} leaves a = 1, b = 3 and c = 4. Setting {d: 5} afterwards
// drops all three earlier fields.
TEST_F(FirebaseBackendServiceTest, SetUserReplacesAndUpdateUserMerges)
{
    ASSERT_EQ(write(false, {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}}), std::nullopt);
    ASSERT_EQ(write(true, {{QStringLiteral("b"), 3}, {QStringLiteral("c"), 4}}), std::nullopt);
    EXPECT_EQ(DocumentSync::data(m_db, userPath),
              (DocumentFields{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 3}, {QStringLiteral("c"), 4}}));
    ASSERT_EQ(write(false, {{QStringLiteral("d"), 5}}), std::nullopt);
    EXPECT_EQ(DocumentSync::data(m_db, userPath), (DocumentFields{{QStringLiteral("d"), 5}}));
}

TEST_F(FirebaseBackendServiceTest, Writes_PassTheClientsErrorThroughUnchanged)
{
    // Both operations need a failure because setUser goes through Set and updateUser through
    // Merge.
    m_db.injectFailure(Operation::Set, offline);
    m_db.injectFailure(Operation::Merge, offline);
    // Writes report the plain DocumentError, unlike getUser and the merge, which report a
    // BackendError around it.
    EXPECT_EQ(write(false, {{QStringLiteral("a"), 1}}), offline);
    EXPECT_EQ(write(true, {{QStringLiteral("a"), 1}}), offline);
    EXPECT_FALSE(DocumentSync::get(m_db, userPath).snapshot->exists());
}

// A text payload is shown quoted in parentheses, a case without payload is its bare name, and
// unknown nests the document error, whose code is written with a small first letter, as in
// OutcomeUnknown becoming outcomeUnknown.
TEST(BackendError, DefaultTextualFormNamesTheCaseAndPayload)
{
    EXPECT_EQ(BackendError::configurationNotFound(QStringLiteral("GoogleService-Info")).description(),
              QStringLiteral("configurationNotFound(\"GoogleService-Info\")"));
    EXPECT_EQ(BackendError::authenticationFailed(QStringLiteral("x")).description(),
              QStringLiteral("authenticationFailed(\"x\")"));
    EXPECT_EQ(BackendError::userNotFound().description(), QStringLiteral("userNotFound"));
    EXPECT_EQ(BackendError::firebaseUnavailable().description(), QStringLiteral("firebaseUnavailable"));
    EXPECT_EQ(BackendError::unknown({DocumentError::Code::Aborted, QStringLiteral("busy")}).description(),
              QStringLiteral("unknown(DocumentError(code: aborted, message: \"busy\"))"));
    EXPECT_EQ(BackendError::unknown({DocumentError::Code::OutcomeUnknown, QStringLiteral("lost")}).description(),
              QStringLiteral("unknown(DocumentError(code: outcomeUnknown, message: \"lost\"))"));
}

// ---- Sign-in ----

class FirebaseSignInTest : public FirebaseBackendServiceTest {
protected:
    // Goes through m_service rather than the inherited m_backend, since m_service is the one built
    // on the local auth client. On success the first value is the user id and the second is empty.
    std::pair<std::optional<QString>, std::optional<AuthError>> signIn(const QString &token, const QString &nonce)
    {
        std::pair<std::optional<QString>, std::optional<AuthError>> result;
        bool done = false;
        m_service.signInWithApple(token, nonce, [&](const auto &userId, const auto &error) {
            result = {userId, error};
            done = true;
        });
        waitFor(done);
        return result;
    }

    // The order of these members matters: the auth client is built from the provider and the
    // service from the auth client, and members are constructed in the order they are declared.
    LocalIdentityProvider m_provider{m_folder.file(QStringLiteral("identity.key")), m_clock};
    LocalAuthClient m_localAuth{m_provider, m_folder.file(QStringLiteral("session.json"))};
    // Shares the database, loop and clock with m_backend but has a different auth client, so the
    // signed-in user has to be read from this service.
    FirebaseBackendService m_service{m_localAuth, m_db, m_loop, m_clock};
    const LocalIdentity m_identity{QStringLiteral("local:ada"), std::nullopt, QStringLiteral("Ada")};
};

TEST_F(FirebaseSignInTest, SignInWithApple_GivesTheUserIdAndLogsNoSecret)
{
    // Has to exist before the sign-in starts, or lines printed during it would not be recorded.
    ConsoleRecorder console;
    const QString nonce = LocalIdentityProvider::randomNonce();
    // The token carries the hash of the nonce while the sign-in call gets the raw nonce, so the
    // client can hash what it is given and compare.
    const QString token = *m_provider.issueIdToken(m_identity, LocalIdentityProvider::sha256Hex(nonce));
    const auto [userId, error] = signIn(token, nonce);
    ASSERT_FALSE(error);
    EXPECT_EQ(userId, m_provider.userId(m_identity.subject));
    EXPECT_EQ(m_service.auth().currentUser()->uid, *userId);
    // The service reads and creates no document here.
    EXPECT_FALSE(DocumentSync::get(m_db, DocumentDatabase::userDocumentPath(*userId)).snapshot->exists());
    // Console output and system log lines are searched together, because a leaked token or nonce
    // could appear in either.
    for (const QString &line : console.lines() + logLines()) {
        EXPECT_FALSE(line.contains(token));
        EXPECT_FALSE(line.contains(nonce));
    }
}

TEST_F(FirebaseSignInTest, SignInWithApple_WrongNonceFailsWithTheClientsError)
{
    // The token is bound to the hash of "n1" but the sign-in presents "n2", so the hashes differ
    // although the token itself was properly issued.
    const QString token = *m_provider.issueIdToken(m_identity, LocalIdentityProvider::sha256Hex(QStringLiteral("n1")));
    const auto [userId, error] = signIn(token, QStringLiteral("n2"));
    EXPECT_FALSE(userId);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AuthError::Code::MissingOrInvalidNonce);
    // A refused sign-in must not leave a user behind in the auth client.
    EXPECT_FALSE(m_service.auth().currentUser());
}

// ---- The schedule-merging transaction ----

TEST_F(FirebaseBackendServiceTest, MergeSessions_CreatesAMissingDocumentInsideTheTransaction)
{
    // B is both passed in and tombstoned. Its tombstone is a time in seconds since the epoch that
    // lies decades ahead, so it is still in force: A and B go in, A is stored and the count is 1.
    const auto [count, error] = merge({schedule("A"), schedule("B")}, {{QStringLiteral("B"), 4'000'000'000.0}},
                                      {{QStringLiteral("ActiveSessions"), DocumentList{}}});
    ASSERT_FALSE(error);
    EXPECT_EQ(count, 1);
    const auto document = DocumentSync::data(m_db, userPath);
    ASSERT_TRUE(document);
    EXPECT_EQ(scheduleIds(*document), QStringList{QStringLiteral("A")});
    // The tombstone is stored along with the sessions, so a later merge can still hold B back.
    EXPECT_EQ(document->at(QStringLiteral("deletedScheduleIds")),
              DocumentValue(DocumentMap{{QStringLiteral("B"), 4'000'000'000.0}}));
    // The additional fields are written with the merge, and an empty list is kept as a value
    // rather than left out.
    EXPECT_EQ(document->at(QStringLiteral("ActiveSessions")), DocumentValue(DocumentList{}));
}

TEST_F(FirebaseBackendServiceTest, MergeSessions_KeepsFieldsItDoesNotWrite)
{
    // The stored name is not among the fields the merge is given, so it shows whether the
    // transaction updates the document or replaces it.
    DocumentSync::set(m_db, userPath,
                      {{QStringLiteral("name"), "Ada"}, {QStringLiteral("Sessions"), DocumentList{schedule("P")}}});
    const auto [count, error] = merge({schedule("A")});
    ASSERT_FALSE(error);
    EXPECT_EQ(count, 2);
    const auto document = DocumentSync::data(m_db, userPath);
    EXPECT_EQ(document->at(QStringLiteral("name")), DocumentValue("Ada"));
    // Stored sessions keep their place and new local ones follow, so P comes before A.
    EXPECT_EQ(scheduleIds(*document), (QStringList{QStringLiteral("P"), QStringLiteral("A")}));
}

TEST_F(FirebaseBackendServiceTest, MergeSessions_TombstonesExpireAtTheCallTimeOfTheClock)
{
    // The boundary case: a tombstone holds while its time is later than now, so one equal to now
    // has already expired and A stays, giving a count of 1. Taking the time from m_clock keeps the
    // comparison exact.
    const double now = double(m_clock.now().toSecsSinceEpoch());
    DocumentSync::set(m_db, userPath, {{QStringLiteral("Sessions"), DocumentList{schedule("A")}}});
    const auto [count, error] = merge({}, {{QStringLiteral("A"), now}});
    ASSERT_FALSE(error);
    EXPECT_EQ(count, 1);
}

TEST_F(FirebaseBackendServiceTest, MergeSessions_PhoneWriteDuringTheTransactionIsNotLost)
{
    // A second client on the same data, standing in for another device that writes while this one
    // is in a transaction.
    auto phone = openPhone();
    DocumentSync::set(m_db, userPath, {{QStringLiteral("Sessions"), DocumentList{schedule("A")}}});
    std::atomic<int> phoneWrites = 0;
    // Runs after an attempt has read the document and before it commits. The write is limited to
    // attempt 1, since repeating it would make later attempts conflict too.
    m_db.setBeforeCommitHook([&](int attempt) {
        if (attempt == 1) {
            ++phoneWrites;
            DocumentSync::set(*phone, userPath,
                              {{QStringLiteral("Sessions"), DocumentList{schedule("A"), schedule("PHONE")}}},
                              SetOption::Merge);
        }
    });
    const auto [count, error] = merge({schedule("MAC")});
    ASSERT_FALSE(error);
    EXPECT_EQ(phoneWrites, 1);
    // The first attempt read [A], but the phone then stored [A, PHONE], so that commit is turned
    // down. The second attempt reads the new list and adds MAC, which gives 3 sessions with the
    // phone's entry intact.
    EXPECT_EQ(m_db.transactionAttemptCount(), 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(scheduleIds(*DocumentSync::data(*phone, userPath)),
              (QStringList{QStringLiteral("A"), QStringLiteral("PHONE"), QStringLiteral("MAC")}));
}

// A nonzero conflicts value selects forced contention, and operation is then not used. With zero,
// operation names the step that fails with the offline error.
struct MergeFailureCase {
    const char *name;
    Operation operation;
    int conflicts;
    DocumentError::Code code;
};

// GoogleTest finds this overload by argument type and prints the case name in failure output
// instead of the raw bytes of the struct.
void PrintTo(const MergeFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class MergeSessionsFailure : public FirebaseBackendServiceTest,
                             public ::testing::WithParamInterface<MergeFailureCase> {};

TEST_P(MergeSessionsFailure, FailureIsWrappedAsUnknownAndWritesNothing)
{
    const MergeFailureCase &c = GetParam();
    // Contention needs its own setup because it is not a failing operation: the commit is refused
    // again and again until the retries run out.
    if (c.conflicts)
        m_db.forceTransactionConflicts(c.conflicts);
    else
        m_db.injectFailure(c.operation, offline);
    const auto [count, error] = merge({schedule("A")});
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::unknown);
    // The code separates the cases: the injected failures arrive as Unavailable and exhausted
    // retries as Aborted.
    EXPECT_EQ(error->underlying()->code, c.code);
    // The document did not exist before, so its absence shows that no attempt left a partial
    // result.
    EXPECT_FALSE(DocumentSync::get(m_db, userPath).snapshot->exists());
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. The 1000 conflicts just have to exceed the number of retries.
INSTANTIATE_TEST_SUITE_P(
    Failures, MergeSessionsFailure,
    ::testing::Values(MergeFailureCase{"TransactionFails", Operation::Transaction, 0, DocumentError::Code::Unavailable},
                      MergeFailureCase{"ReadFails", Operation::TransactionGet, 0, DocumentError::Code::Unavailable},
                      MergeFailureCase{"ContentionOutlastsTheRetries", Operation::Transaction, 1000,
                                       DocumentError::Code::Aborted}),
    [](const ::testing::TestParamInfo<MergeFailureCase> &info) { return std::string(info.param.name); });

// ---- Realtime listener ----

// Collects the fields the service hands on and the threads they arrive on.
struct UpdateRecorder {
    // Guards both vectors, since deliveries come in on another thread while the test thread reads.
    // One delivery appends to both, so equal indexes belong together.
    std::mutex mutex;
    std::vector<DocumentFields> updates;
    std::vector<std::thread::id> threads;

    BackendServiceProtocol::UserDataCallback callback()
    {
        return [this](const DocumentFields &fields) {
            std::lock_guard lock(mutex);
            updates.push_back(fields);
            threads.push_back(std::this_thread::get_id());
        };
    }
    // Takes the lock so that the size can be read while a delivery is being appended.
    size_t count()
    {
        std::lock_guard lock(mutex);
        return updates.size();
    }
};

TEST_F(FirebaseBackendServiceTest, Listener_DeliversCurrentDocumentOffTheMainThreadAndLogs)
{
    DocumentSync::set(m_db, userPath, {{QStringLiteral("name"), "Ada"}});
    UpdateRecorder recorder;
    m_backend.startListening(uid, recorder.callback());
    EXPECT_TRUE(m_backend.hasUserDocumentListener());
    // Starting the listener does not hand over the current document before returning, so the test
    // waits for that first delivery to be finished.
    m_db.waitForIdle();
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.updates[0], (DocumentFields{{QStringLiteral("name"), "Ada"}}));
    EXPECT_NE(recorder.threads[0], std::this_thread::get_id());
    // The first delivery runs on the database's thread and may log before the start line.
    const QStringList lines = logLines();
    // One line each for stopping, starting and the update. startListening stops any earlier
    // listener first and logs that even when there was none, which is why the stop line leads.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("stopListening() -  [Firebase] Stopped real-time listener"));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("startListening(userId:onChange:) -  [Firebase] Started real-time listener for user: U1")));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("startListening(userId:onChange:) -  [Firebase] Real-time update received")));
    for (const SystemLog::Record &record : m_log.records()) {
        // The line number after the colon is left unchecked, so that moving code in the service
        // does not break the test.
        EXPECT_TRUE(record.text.startsWith(QStringLiteral("[FirebaseBackendService.cpp:")));
        EXPECT_EQ(record.subsystem, QStringLiteral("com.jqv.dorv"));
        EXPECT_EQ(record.category, QStringLiteral("app"));
    }
}

// Two snapshots are expected, one for the missing document and one for the document created
// without fields. Both end in a debug line, giving 2, and neither reaches the callback.
TEST_F(FirebaseBackendServiceTest, Listener_MissingOrEmptyDocumentGivesTheDebugLineAndNoCallback)
{
    UpdateRecorder recorder;
    m_backend.startListening(uid, recorder.callback());
    m_db.waitForIdle();
    DocumentSync::set(m_db, userPath, {});
    m_db.waitForIdle();
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(logLines().filter(QStringLiteral("Snapshot received but no data")).size(), 2);
    EXPECT_EQ(m_log.records().back().type, SystemLog::Type::Debug);
}

TEST_F(FirebaseBackendServiceTest, Listener_ErrorIsLoggedAndTheListenerStays)
{
    UpdateRecorder recorder;
    m_backend.startListening(uid, recorder.callback());
    m_db.injectListenerError(userPath, offline);
    m_db.waitForIdle();
    EXPECT_TRUE(logLines().contains(QStringLiteral(
        "startListening(userId:onChange:) -  [Firebase] Snapshot listener error: The client is offline.")));
    EXPECT_TRUE(m_backend.hasUserDocumentListener());
    // This write proves that the listener still works and is not just still registered. The count
    // is 1 because neither the first snapshot of the missing document nor the error calls back.
    DocumentSync::set(m_db, userPath, {{QStringLiteral("a"), 1}});
    m_db.waitForIdle();
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(FirebaseBackendServiceTest, Listener_SeesOwnWritesAndThePhones)
{
    auto phone = openPhone();
    UpdateRecorder recorder;
    m_backend.startListening(uid, recorder.callback());
    m_db.waitForIdle();
    ASSERT_EQ(write(true, {{QStringLiteral("from"), "mac"}}), std::nullopt);
    ASSERT_EQ(DocumentSync::set(*phone, userPath, {{QStringLiteral("from"), "phone"}}, SetOption::Merge), std::nullopt);
    // The phone's write comes through another client, so the test waits for the value itself to
    // arrive instead of for m_db to go idle.
    ASSERT_TRUE(m_loop.waitUntil([&] {
        std::lock_guard lock(recorder.mutex);
        return !recorder.updates.empty() &&
               recorder.updates.back().at(QStringLiteral("from")) == DocumentValue("phone");
    }));
    // The lock inside the wait condition is released when it returns, so it is taken again here.
    // The first snapshot had no data and was not recorded, which makes the service's own write the
    // first entry.
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.updates.front().at(QStringLiteral("from")), DocumentValue("mac"));
}

// The first callback sees n = 1 and is then replaced. The second gets n = 1 as the current
// document and n = 2 from the write, hence counts of 1 and 2.
TEST_F(FirebaseBackendServiceTest, Listener_RestartDropsTheOldCallbackAndLogsStopBeforeStart)
{
    DocumentSync::set(m_db, userPath, {{QStringLiteral("n"), 1}});
    UpdateRecorder first, second;
    m_backend.startListening(uid, first.callback());
    m_db.waitForIdle();
    // Marks where the log stands, so that the lines of the second start can be looked at on their
    // own.
    const int before = int(logLines().size());
    m_backend.startListening(uid, second.callback());
    m_db.waitForIdle();
    DocumentSync::set(m_db, userPath, {{QStringLiteral("n"), 2}});
    m_db.waitForIdle();
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 2u);
    const QStringList lines = logLines().mid(before);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("stopListening() -  [Firebase] Stopped real-time listener"));
    EXPECT_EQ(lines.filter(QStringLiteral("Started real-time listener for user: U1")).size(), 1);
}

TEST_F(FirebaseBackendServiceTest, Listener_StopEndsDeliveries)
{
    UpdateRecorder recorder;
    m_backend.startListening(uid, recorder.callback());
    // Lets the snapshot of the missing document pass before stopping, so that the later write is
    // the one change that could still cause a delivery.
    m_db.waitForIdle();
    m_backend.stopListening();
    EXPECT_FALSE(m_backend.hasUserDocumentListener());
    DocumentSync::set(m_db, userPath, {{QStringLiteral("a"), 1}});
    m_db.waitForIdle();
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(FirebaseBackendServiceTest, Listener_DeliveryAfterTheServiceIsGoneDoesNothing)
{
    UpdateRecorder recorder;
    // A service of its own, so that it can be destroyed in mid-test while the database lives on.
    auto service = std::make_unique<FirebaseBackendService>(m_auth, m_db, m_loop, m_clock);
    service->startListening(uid, recorder.callback());
    m_db.waitForIdle();
    service.reset();
    auto phone = openPhone();
    ASSERT_EQ(DocumentSync::set(*phone, userPath, {{QStringLiteral("a"), 1}}), std::nullopt);
    // Nothing is expected to arrive, so there is no event to wait for. Two polls of the watcher
    // give the phone's change time to be noticed before the count is checked.
    m_db.waitForWatcherPolls(2);
    EXPECT_EQ(recorder.count(), 0u);
}

} // namespace
