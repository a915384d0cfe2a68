// What the Firestore engine makes of a commit that fails, against a server of the test's own
// that keeps documents in memory and fails the commits it is told to.
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Support/DocumentDatabaseTestSupport.h"

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

namespace v1 = google::firestore::v1;
using Code = DocumentError::Code;

const QString outcomeUserPath = QStringLiteral("users/U1");
// The same document as outcomeUserPath, under the full name that requests carry. "fake" must match
// the project in the fixture's options(), or count() would look up a name that no write uses.
const std::string userName = "projects/fake/databases/(default)/documents/users/U1";

// How the server treats one commit.
enum class CommitFault {
    None,
    AnswerLost,   // applies the writes, then the answer is lost
    AnswerLate,   // applies the writes, then answers only once the client has given up waiting
    Aborted,      // refuses it as a conflict, without applying
    Refused,      // refuses it as invalid, without applying
};

// gRPC runs the handlers on its own threads while the test calls failCommits() and count() from
// another, so m_mutex guards the documents, the faults and the transaction counter. Calls that are
// not overridden here answer UNIMPLEMENTED, the default of the generated service.
class FakeFirestore final : public v1::Firestore::Service {
public:
    FakeFirestore()
    {
        grpc::ServerBuilder builder;
        // Port 0 lets the system choose a free one. gRPC writes it to m_port in BuildAndStart(),
        // so hostPort() is right only after that.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }

    // Shutdown() waits for the handlers under way, so none of them still uses the members when
    // these are destroyed.
    ~FakeFirestore() override { m_server->Shutdown(); }

    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // The next commits meet these faults, in order; later ones go through.
    void failCommits(std::deque<CommitFault> faults)
    {
        std::lock_guard lock(m_mutex);
        m_faults = std::move(faults);
    }

    // No value both when the document was not stored and when it has no such field. A test sees by
    // this that a refused commit left nothing behind.
    std::optional<qint64> count() const
    {
        std::lock_guard lock(m_mutex);
        const auto document = m_documents.find(userName);
        if (document == m_documents.end())
            return std::nullopt;
        const auto field = document->second.fields().find("count");
        if (field == document->second.fields().end())
            return std::nullopt;
        return field->second.integer_value();
    }

    grpc::Status BeginTransaction(grpc::ServerContext *, const v1::BeginTransactionRequest *,
                                  v1::BeginTransactionResponse *response) override
    {
        std::lock_guard lock(m_mutex);
        // Ids run t1, t2 and so on. Commit() does not look at them: a conflict here comes from the
        // fault list, not from comparing reads and writes.
        response->set_transaction("t" + std::to_string(++m_transactions));
        return grpc::Status::OK;
    }

    grpc::Status GetDocument(grpc::ServerContext *, const v1::GetDocumentRequest *request,
                             v1::Document *response) override
    {
        std::lock_guard lock(m_mutex);
        const auto document = m_documents.find(request->name());
        // The server starts without documents, so the first read of a transaction gets this
        // answer. The engine must turn it into a snapshot without data, from which increment()
        // counts up from 0.
        if (document == m_documents.end())
            return {grpc::StatusCode::NOT_FOUND, "no such document"};
        *response = document->second;
        return grpc::Status::OK;
    }

    grpc::Status Commit(grpc::ServerContext *context, const v1::CommitRequest *request,
                        v1::CommitResponse *) override
    {
        CommitFault fault = CommitFault::None;
        {
            // The lock covers choosing the fault and applying the writes, and ends before the wait
            // for AnswerLate. Held any longer, it would block count() and the other calls until
            // the client gives up.
            std::lock_guard lock(m_mutex);
            if (!m_faults.empty()) {
                fault = m_faults.front();
                m_faults.pop_front();
            }
            // This and the next refusal return before any write is applied, which sets them apart
            // from the two lost answers.
            if (fault == CommitFault::Aborted)
                return {grpc::StatusCode::ABORTED, "the documents changed"};
            if (fault == CommitFault::Refused)
                return {grpc::StatusCode::INVALID_ARGUMENT, "the write is not valid"};
            for (const v1::Write &write : request->writes())
                apply(write);
        }
        // gRPC reports UNAVAILABLE for a broken connection too, so the client cannot tell from it
        // whether the commit was applied.
        if (fault == CommitFault::AnswerLost)
            return {grpc::StatusCode::UNAVAILABLE, "the connection was reset"};
        if (fault == CommitFault::AnswerLate) {
            // The server side of a call counts as cancelled once the client's deadline has passed,
            // so callDeadline sets how long this loop runs. The OK after it reaches nobody.
            while (!context->IsCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return grpc::Status::OK;
    }

    grpc::Status Rollback(grpc::ServerContext *, const v1::RollbackRequest *, google::protobuf::Empty *) override
    {
        // Nothing to undo, because writes arrive only with Commit().
        return grpc::Status::OK;
    }

private:
    void apply(const v1::Write &write)
    {
        const v1::Document &update = write.update();
        // Creates the document if it is missing, so a merge can also be its first write.
        v1::Document &stored = m_documents[update.name()];
        stored.set_name(update.name());
        // A mask marks a merge, which keeps the fields already stored; without one the write
        // replaces the document, so they go first. Which fields the mask names is not read: those
        // in the update are taken.
        if (!write.has_update_mask())
            stored.mutable_fields()->clear();
        for (const auto &[key, value] : update.fields())
            (*stored.mutable_fields())[key] = value;
    }

    // Mutable so that count(), which is const, can lock it.
    mutable std::mutex m_mutex;
    std::map<std::string, v1::Document> m_documents;
    std::deque<CommitFault> m_faults;
    int m_transactions = 0;
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
};

class FirestoreCommitOutcome : public testing::Test {
protected:
    FirestoreCommitOutcome() : m_db(options()) {}

    FirestoreDocumentDatabase::Options options() const
    {
        return FirestoreDocumentDatabase::emulator(m_server.hostPort(), QStringLiteral("fake"));
    }

    // Declared before m_db: options() asks it for its port while m_db is being constructed, and it
    // is still up when m_db is destroyed.
    FakeFirestore m_server;
    FirestoreDocumentDatabase m_db;
};

// Reads the counter and writes it one higher.
DocumentValue increment(DocumentTransaction &transaction, std::optional<DocumentError> &errorSlot)
{
    std::optional<DocumentError> readError;
    const auto snapshot = transaction.getDocument(outcomeUserPath, readError);
    if (!snapshot) {
        errorSlot = readError;
        return DocumentValue();
    }
    // With no document the count is 0, so the first run on an empty server writes and returns 1. A
    // rerun after a conflict reads nothing again and gives 1 as well.
    const qint64 count = snapshot->data() ? snapshot->data()->at(QStringLiteral("count")).toInteger().value_or(0) : 0;
    transaction.setData(outcomeUserPath, {{QStringLiteral("count"), count + 1}}, SetOption::Merge);
    return DocumentValue(count + 1);
}

TEST_F(FirestoreCommitOutcome, TransactionCompletesOnceAndNeverAppliesItsWritesTwice)
{
    struct Case {
        const char *name;
        std::deque<CommitFault> faults;
        std::optional<Code> error; // none: it succeeds with the result 1
        // What the server holds at the end; none when nothing was applied.
        std::optional<qint64> stored;
        int attempts;
    };
    // After Aborted nothing was applied, so the body may run again and the counter still ends at
    // 1. After a lost answer the write may be in, and a second run would read 1 and store 2, so
    // the transaction has to stop with OutcomeUnknown. The fourth case has both: attempt 1
    // conflicts, attempt 2 is applied and its answer is lost.
    const std::vector<Case> cases{
        {"answer lost after the commit was applied", {CommitFault::AnswerLost}, Code::OutcomeUnknown, 1, 1},
        {"answer after the deadline", {CommitFault::AnswerLate}, Code::OutcomeUnknown, 1, 1},
        {"conflict: runs again", {CommitFault::Aborted}, std::nullopt, 1, 2},
        {"conflict, then the answer lost", {CommitFault::Aborted, CommitFault::AnswerLost}, Code::OutcomeUnknown, 1, 2},
        {"refused", {CommitFault::Refused}, Code::InvalidArgument, std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeFirestore server;
        // this-> is needed because the new local is already in scope in its own initializer and
        // hides the method. Only the host changes: each case has its own server and database, so
        // no count carries over to the next.
        auto options = this->options();
        options.host = server.hostPort();
        // Short only where the answer must come after it: a loaded machine may take longer than
        // that for an ordinary call.
        if (std::find(c.faults.begin(), c.faults.end(), CommitFault::AnswerLate) != c.faults.end())
            options.callDeadline = std::chrono::seconds(3);
        FirestoreDocumentDatabase db(options);
        server.failCommits(c.faults);

        std::mutex mutex;
        // A vector and not a single slot, so that a completion called twice shows as a size of 2.
        std::vector<DocumentSync::TransactionResult> completions;
        db.runTransaction(increment, [&](const DocumentValue &result, const std::optional<DocumentError> &error) {
            std::lock_guard lock(mutex);
            completions.push_back({result, error});
        });
        // The results are read only once the database is idle, so a further attempt or a second
        // completion has had its chance to show.
        db.waitForIdle();

        std::lock_guard lock(mutex);
        ASSERT_EQ(completions.size(), 1u);
        if (c.error) {
            ASSERT_TRUE(completions.front().error);
            EXPECT_EQ(completions.front().error->code, *c.error);
        } else {
            EXPECT_EQ(completions.front().error, std::nullopt);
            EXPECT_EQ(completions.front().result, DocumentValue(1));
        }
        EXPECT_EQ(server.count(), c.stored);
        EXPECT_EQ(db.transactionAttemptCount(), c.attempts);
    }
}

// A set is the same when sent again, so it keeps its error code; the message says that it may
// have been written.
TEST_F(FirestoreCommitOutcome, SetWhoseAnswerIsLostSaysItMayHaveBeenWritten)
{
    m_server.failCommits({CommitFault::AnswerLost});
    const auto error = DocumentSync::set(m_db, outcomeUserPath, {{QStringLiteral("count"), 5}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Code::Unavailable);
    EXPECT_TRUE(error->message.contains(QStringLiteral("may have taken effect"))) << error->message.toStdString();
    EXPECT_EQ(m_server.count(), 5);

    // The one fault is used up, so this set goes through. Sending it again leaves 5 in place,
    // whereas repeating the counter's transaction would add another one.
    ASSERT_EQ(DocumentSync::set(m_db, outcomeUserPath, {{QStringLiteral("count"), 5}}), std::nullopt);
    EXPECT_EQ(m_server.count(), 5);
}

} // namespace
