/*
 * Talks to Firestore over gRPC and presents it as the program's document database. Single reads,
 * writes and transactions are posted to one worker thread, which runs them and their completions
 * in the order of the calls; each listener with a valid path has a thread of its own that keeps a
 * Listen stream open. Values go out through Encoder and come back through decodeValue(). Tasks and
 * listener threads use Impl by plain pointer, so it ends the worker and joins those threads before
 * its other members go. Registrations hold it weakly and may outlive it.
 */
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Platform/Runtime/OwnedThread.h"

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <QByteArray>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace v1 = google::firestore::v1;

namespace {

constexpr int listenTargetId = 1;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString qstring(const std::string &text)
{
    return QString::fromStdString(text);
}

DocumentError invalidArgument(const QString &message)
{
    return {DocumentError::Code::InvalidArgument, message};
}

// Expects a failed status: OK would fall to the default and become Internal. Codes not named here,
// such as RESOURCE_EXHAUSTED, become Internal too, with the server's text kept.
DocumentError errorFromStatus(const grpc::Status &status)
{
    using Code = DocumentError::Code;
    const QString message = qstring(status.error_message());
    switch (status.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return {Code::Unavailable, message.isEmpty() ? QStringLiteral("The database cannot be reached.") : message};
    case grpc::StatusCode::INVALID_ARGUMENT:
        return {Code::InvalidArgument, message};
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::UNAUTHENTICATED:
        return {Code::Unauthenticated, message};
    case grpc::StatusCode::ABORTED:
        return {Code::Aborted, message};
    default:
        return {Code::Internal, message};
    }
}

// A field name as a field path segment: simple names stand as they are, others in backticks.
QString fieldPathSegment(const QString &name)
{
    static const QRegularExpression simple(QStringLiteral("^[A-Za-z_][A-Za-z_0-9]*$"));
    if (simple.match(name).hasMatch())
        return name;
    QString escaped = name;
    // Backslashes are doubled before backticks are escaped; in the other order the backslash put
    // before a backtick would itself be doubled and no longer escape it.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('`') + escaped + QLatin1Char('`');
}

// ---- Values ----

struct Encoder {
    // Filled by encodeMap() with the escaped paths of the server-time fields, which makeWrite()
    // turns into transforms. It is of use only while error is empty.
    std::vector<QString> serverTimePaths;
    std::optional<DocumentError> error;

    // `inList`: the value is an element of a list; `belowList`: it stands anywhere inside one,
    // where no field transform can reach it.
    void encode(const DocumentValue &value, v1::Value &out, const QString &fieldPath, bool inList, bool belowList)
    {
        using Kind = DocumentValue::Kind;
        switch (value.kind()) {
        case Kind::Null:
            out.set_null_value(google::protobuf::NULL_VALUE);
            break;
        case Kind::Boolean:
            out.set_boolean_value(*value.toBool());
            break;
        case Kind::Integer:
            out.set_integer_value(*value.toInteger());
            break;
        case Kind::Double:
            out.set_double_value(*value.toDouble());
            break;
        case Kind::Text:
            out.set_string_value(utf8(*value.toText()));
            break;
        case Kind::Timestamp: {
            const DocumentTimestamp t = *value.toTimestamp();
            out.mutable_timestamp_value()->set_seconds(t.seconds);
            out.mutable_timestamp_value()->set_nanos(t.nanoseconds);
            break;
        }
        case Kind::List: {
            // Only a direct element counts: [[1]] is refused, but [{a: [1]}] passes, because
            // encodeMap() hands its values on with inList false.
            if (inList) {
                fail(QStringLiteral("A list cannot hold another list (field %1).").arg(fieldPath));
                return;
            }
            auto *array = out.mutable_array_value();
            for (const DocumentValue &element : *value.list())
                encode(element, *array->add_values(), fieldPath, true, true);
            break;
        }
        case Kind::Map:
            encodeMap(*value.map(), *out.mutable_map_value()->mutable_fields(), fieldPath, belowList);
            break;
        case Kind::ServerTimestamp:
            fail(QStringLiteral("The server time cannot stand inside a list (field %1).").arg(fieldPath));
            break;
        }
    }

    // Server-time placeholders leave the map and become transforms at their paths.
    void encodeMap(const DocumentMap &map, google::protobuf::Map<std::string, v1::Value> &out, const QString &prefix,
                   bool belowList)
    {
        // For {a: {b: server time}} the path a.b is recorded and a itself is encoded as an empty
        // map; the placeholder leaves no value behind.
        for (const auto &[key, value] : map) {
            const QString path =
                prefix.isEmpty() ? fieldPathSegment(key) : prefix + QLatin1Char('.') + fieldPathSegment(key);
            if (value.kind() == DocumentValue::Kind::ServerTimestamp && !belowList) {
                serverTimePaths.push_back(path);
                continue;
            }
            encode(value, out[utf8(key)], path, false, belowList);
        }
    }

    // Keeps the first error only. Encoding goes on after it, so the output is then incomplete and
    // must not be sent.
    void fail(const QString &message)
    {
        if (!error)
            error = invalidArgument(message);
    }
};

DocumentValue decodeValue(const v1::Value &value, SharedDocumentTexts &texts);

DocumentMap decodeMap(const google::protobuf::Map<std::string, v1::Value> &fields, SharedDocumentTexts &texts)
{
    // A protobuf map is in no order: its members are sorted once, into the map's own block.
    DocumentMap::sequence_type members;
    members.reserve(fields.size());
    for (const auto &[key, value] : fields)
        members.emplace_back(texts.shared(qstring(key)), decodeValue(value, texts));
    DocumentMap map;
    map.adopt_sequence(std::move(members));
    return map;
}

DocumentMap decodeMap(const google::protobuf::Map<std::string, v1::Value> &fields)
{
    SharedDocumentTexts texts;
    return decodeMap(fields, texts);
}

DocumentValue decodeValue(const v1::Value &value, SharedDocumentTexts &texts)
{
    switch (value.value_type_case()) {
    case v1::Value::kBooleanValue:
        return DocumentValue(value.boolean_value());
    case v1::Value::kIntegerValue:
        return DocumentValue(qint64(value.integer_value()));
    case v1::Value::kDoubleValue:
        return DocumentValue(value.double_value());
    case v1::Value::kTimestampValue:
        return DocumentValue(DocumentTimestamp{value.timestamp_value().seconds(), value.timestamp_value().nanos()});
    case v1::Value::kStringValue:
        return DocumentValue(texts.shared(qstring(value.string_value())));
    case v1::Value::kArrayValue: {
        DocumentList list;
        list.reserve(size_t(value.array_value().values_size()));
        for (const v1::Value &element : value.array_value().values())
            list.push_back(decodeValue(element, texts));
        return DocumentValue(std::move(list));
    }
    case v1::Value::kMapValue:
        return DocumentValue(decodeMap(value.map_value().fields(), texts));
    default:
        // Null, and the kinds that have no document value here.
        return DocumentValue();
    }
}

// ---- A serial worker ----

class Worker {
public:
    Worker() : m_thread([this] { run(); }) {}

    // Ends only after the queue is empty: run() tests for tasks before it returns, so work posted
    // earlier, and work those tasks post, is still done. It must not run on the worker's own
    // thread, which cannot join itself.
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_changed.notify_all();
    }

    // Waits for the running task as well as the queue, so a task that called this would wait for
    // itself forever.
    void waitForIdle() const
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
    }

    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
            lock.unlock();
            task();
            // Destroys what the task captured before the worker counts as idle, and outside the
            // lock, as destructors of captured objects may call back into the worker.
            task = nullptr;
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;
    bool m_stopping = false;
    // Declared last because members are initialised in the order of their declaration, and the
    // thread uses the mutex, the queue and the flags as soon as it starts.
    std::thread m_thread;
};

} // namespace

// ---- The client ----

struct ListenerState {
    QString path;
    DocumentDatabase::SnapshotListener callback;

    // Held while the callback runs, so that remove() can wait for a delivery under way.
    std::mutex deliveryMutex;
    // Set before stop() and tested under deliveryMutex: once remove() has held that mutex, no
    // further callback can start.
    std::atomic<bool> removed{false};
    // The thread inside the callback, or an empty id. remove() compares it with its own thread to
    // tell whether it was called from the callback, where waiting for deliveryMutex would block on
    // itself.
    std::atomic<std::thread::id> deliveringThread{};

    std::mutex streamMutex;
    std::condition_variable wake;
    bool stopping = false;
    // Points to a local variable of listen() and is set only while that stream is in use; listen()
    // clears it under streamMutex before the context is destroyed.
    grpc::ClientContext *context = nullptr;
    std::thread thread;

    void deliver(const std::optional<DocumentSnapshot> &snapshot, const std::optional<DocumentError> &error)
    {
        std::lock_guard lock(deliveryMutex);
        if (removed)
            return;
        deliveringThread = std::this_thread::get_id();
        callback(snapshot, error);
        deliveringThread = std::thread::id();
    }

    // Ends the stream in whichever state it is: TryCancel makes a blocked Read return, the
    // notification cuts a backoff wait short, and stopping catches a thread that is between the
    // two.
    void stop()
    {
        std::lock_guard lock(streamMutex);
        stopping = true;
        if (context)
            context->TryCancel();
        wake.notify_all();
    }
};

struct FirestoreDocumentDatabase::Impl {
    Options options;
    void logLine(const QString &line) const
    {
        if (options.log)
            options.log(line);
    }

    std::string databaseName;
    std::string documentsRoot;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<v1::Firestore::Stub> stub;

    std::mutex hookMutex;
    std::function<void(int)> beforeCommitHook;
    int forcedConflicts = 0;
    std::atomic<int> attemptCount{0};

    std::mutex listenersMutex;
    std::vector<std::shared_ptr<ListenerState>> listeners;

    std::unique_ptr<Worker> worker = std::make_unique<Worker>();

    explicit Impl(Options o) : options(std::move(o))
    {
        // Project p and database d give projects/p/databases/d; a document path users/1 then
        // becomes projects/p/databases/d/documents/users/1.
        databaseName = "projects/" + utf8(options.projectId) + "/databases/" + utf8(options.databaseId);
        documentsRoot = databaseName + "/documents/";
        // The channel tries a lost server again within seconds, so that calls work soon after it
        // is back; the listen streams keep their own, longer backoff.
        grpc::ChannelArguments arguments;
        arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 500);
        arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 5000);
        // A connection of its own: gRPC otherwise shares one among the process's channels to the
        // same server, so that a stalled or reset connection would reach every other database.
        arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        const auto credentials =
            options.useTls ? grpc::SslCredentials(grpc::SslCredentialsOptions()) : grpc::InsecureChannelCredentials();
        channel = grpc::CreateCustomChannel(utf8(options.host), credentials, arguments);
        stub = v1::Firestore::NewStub(channel);
    }

    ~Impl()
    {
        // The queued tasks still use the stub and the options, so the worker finishes them before
        // anything else is taken down.
        worker.reset();
        std::vector<std::shared_ptr<ListenerState>> remaining;
        {
            std::lock_guard lock(listenersMutex);
            remaining.swap(listeners);
        }
        // All streams are told to stop before the first join, so that the waits overlap. Setting
        // removed keeps a change that was already read from being delivered.
        for (const auto &listener : remaining) {
            listener->removed = true;
            listener->stop();
        }
        for (const auto &listener : remaining) {
            if (listener->thread.joinable())
                listener->thread.join();
        }
    }

    // Whether the calling thread is one that ending the database waits for: the worker's or a
    // listener's.
    bool runsOnThisThread()
    {
        if (worker && worker->isCurrent())
            return true;
        std::lock_guard lock(listenersMutex);
        return std::any_of(listeners.begin(), listeners.end(), [](const std::shared_ptr<ListenerState> &listener) {
            return listener->thread.get_id() == std::this_thread::get_id();
        });
    }

    std::string documentName(const QString &path) const { return documentsRoot + utf8(path); }

    // Must run before the context is handed to a call, as deadline and metadata count only from
    // the start. The token is asked for anew each time, so a renewed one is used from the next
    // call or reconnect on; without a token no authorization is sent. listen() passes no deadline,
    // because it would end the stream.
    void prepare(grpc::ClientContext &context, bool withDeadline) const
    {
        if (withDeadline)
            context.set_deadline(std::chrono::system_clock::now() + options.callDeadline);
        context.AddMetadata("google-cloud-resource-prefix", databaseName);
        if (options.idToken) {
            if (const std::optional<QString> token = options.idToken(); token && !token->isEmpty())
                context.AddMetadata("authorization", "Bearer " + utf8(*token));
        }
    }

    // The document, none when it does not exist.
    std::optional<DocumentSnapshot> fetch(const QString &path, const std::string &transaction,
                                          std::optional<DocumentError> &error, grpc::StatusCode *code = nullptr)
    {
        grpc::ClientContext context;
        prepare(context, true);
        v1::GetDocumentRequest request;
        request.set_name(documentName(path));
        if (!transaction.empty())
            request.set_transaction(transaction);
        v1::Document document;
        const grpc::Status status = stub->GetDocument(&context, request, &document);
        if (code)
            *code = status.error_code();
        // A missing document is an answer, not an error: the snapshot comes back without fields,
        // whereas nullopt goes with error set.
        if (status.error_code() == grpc::StatusCode::NOT_FOUND)
            return DocumentSnapshot(path, std::nullopt);
        if (!status.ok()) {
            error = errorFromStatus(status);
            return std::nullopt;
        }
        return DocumentSnapshot(path, decodeMap(document.fields()));
    }

    // The write of `fields` to `path`; an error when a value cannot be written.
    std::optional<DocumentError> makeWrite(const QString &path, const DocumentFields &fields, SetOption option,
                                           v1::Write &write) const
    {
        Encoder encoder;
        auto *document = write.mutable_update();
        document->set_name(documentName(path));
        encoder.encodeMap(fields, *document->mutable_fields(), QString(), false);
        if (encoder.error)
            return encoder.error;
        // Without a mask the write replaces the document; with one, only the named fields change.
        // The mask holds top-level keys, so a nested map replaces the stored map whole. For {a: 1,
        // t: server time} it names a, and t is set by its transform.
        if (option == SetOption::Merge) {
            // Created even if no key is added, as with server times alone: an empty mask leaves
            // the other fields as they are, a missing one would replace the document.
            auto *mask = write.mutable_update_mask();
            for (const auto &[key, value] : fields) {
                if (value.kind() != DocumentValue::Kind::ServerTimestamp)
                    mask->add_field_paths(utf8(fieldPathSegment(key)));
            }
        }
        for (const QString &fieldPath : encoder.serverTimePaths) {
            auto *transform = write.add_update_transforms();
            transform->set_field_path(utf8(fieldPath));
            transform->set_set_to_server_value(v1::DocumentTransform::FieldTransform::REQUEST_TIME);
        }
        return std::nullopt;
    }

    // Sends all writes in one request, which the server applies together or not at all. An empty
    // transaction id makes it a commit on its own.
    grpc::Status commit(const std::vector<v1::Write> &writes, const std::string &transaction)
    {
        grpc::ClientContext context;
        prepare(context, true);
        v1::CommitRequest request;
        request.set_database(databaseName);
        for (const v1::Write &write : writes)
            *request.add_writes() = write;
        if (!transaction.empty())
            request.set_transaction(transaction);
        v1::CommitResponse response;
        return stub->Commit(&context, request, &response);
    }

    // The status is ignored: the caller has settled on its result already, and a transaction whose
    // rollback gets lost expires at the server.
    void rollback(const std::string &transaction)
    {
        grpc::ClientContext context;
        prepare(context, true);
        v1::RollbackRequest request;
        request.set_database(databaseName);
        request.set_transaction(transaction);
        google::protobuf::Empty response;
        stub->Rollback(&context, request, &response);
    }

    struct TransactionOutcome {
        DocumentValue result;
        std::optional<DocumentError> error;
    };
    // Runs the attempts; the caller completes the transaction once with the outcome.
    TransactionOutcome transact(const TransactionBody &body);
    void listen(const std::shared_ptr<ListenerState> &listener);
};

namespace {

// What a transaction body sees. Reads go to the server at once under the transaction's id, while
// writes are only collected until the commit, so a read in the same body does not show them.
class Transaction final : public DocumentTransaction {
public:
    Transaction(FirestoreDocumentDatabase::Impl &impl, std::string id) : m_impl(impl), m_id(std::move(id)) {}

    std::optional<DocumentSnapshot> getDocument(const QString &path, std::optional<DocumentError> &error) override
    {
        if (!DocumentDatabase::isValidDocumentPath(path)) {
            error = invalidArgument(QStringLiteral("Invalid document path: %1").arg(path));
            return std::nullopt;
        }
        grpc::StatusCode code = grpc::StatusCode::OK;
        auto snapshot = m_impl.fetch(path, m_id, error, &code);
        // Remembered apart from error, so that transact() starts a new attempt even if the body
        // swallows the read error.
        if (code == grpc::StatusCode::ABORTED)
            m_aborted = true;
        return snapshot;
    }

    void setData(const QString &path, const DocumentFields &fields, SetOption option) override
    {
        if (m_error)
            return;
        if (!DocumentDatabase::isValidDocumentPath(path)) {
            m_error = invalidArgument(QStringLiteral("Invalid document path: %1").arg(path));
            return;
        }
        v1::Write write;
        // On an error the half-built write is still appended, but transact() tests writeError()
        // before it uses writes().
        m_error = m_impl.makeWrite(path, fields, option, write);
        m_writes.push_back(std::move(write));
    }

    bool aborted() const { return m_aborted; }
    const std::optional<DocumentError> &writeError() const { return m_error; }
    const std::vector<v1::Write> &writes() const { return m_writes; }

private:
    FirestoreDocumentDatabase::Impl &m_impl;
    std::string m_id;
    std::vector<v1::Write> m_writes;
    std::optional<DocumentError> m_error;
    bool m_aborted = false;
};

// Whether a failed commit may still have been applied: the request may have reached the server
// and only its answer been lost.
bool commitMayHaveTakenEffect(const grpc::Status &status)
{
    switch (status.error_code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::DATA_LOSS:
        return true;
    default:
        return false;
    }
}

} // namespace

// Each attempt begins a transaction, runs the body and commits. The body may thus run several
// times and must not leave effects behind that a second run would repeat. A limit below 1 runs
// nothing and gives Aborted.
FirestoreDocumentDatabase::Impl::TransactionOutcome FirestoreDocumentDatabase::Impl::transact(const TransactionBody &body)
{
    std::string previous;
    for (int attempt = 1; attempt <= options.maxTransactionAttempts; ++attempt) {
        grpc::ClientContext context;
        prepare(context, true);
        v1::BeginTransactionRequest request;
        request.set_database(databaseName);
        auto *readWrite = request.mutable_options()->mutable_read_write();
        if (!previous.empty())
            readWrite->set_retry_transaction(previous);
        v1::BeginTransactionResponse response;
        const grpc::Status status = stub->BeginTransaction(&context, request, &response);
        if (!status.ok())
            return {{}, errorFromStatus(status)};
        const std::string id = response.transaction();
        previous = id;

        ++attemptCount;
        Transaction transaction(*this, id);
        std::optional<DocumentError> errorSlot;
        const DocumentValue result = body(transaction, errorSlot);
        // Tested before errorSlot, because an aborted read has normally set that too; in the other
        // order a conflict would be reported instead of tried again.
        if (transaction.aborted()) {
            rollback(id);
            continue;
        }
        if (errorSlot || transaction.writeError()) {
            rollback(id);
            return {{}, errorSlot ? errorSlot : transaction.writeError()};
        }
        // The hook is copied under the lock and called without it, so it can itself call
        // setBeforeCommitHook() or forceTransactionConflicts().
        std::function<void(int)> hook;
        bool forced = false;
        {
            std::lock_guard lock(hookMutex);
            hook = beforeCommitHook;
            if (forcedConflicts > 0) {
                --forcedConflicts;
                forced = true;
            }
        }
        if (hook)
            hook(attempt);
        // A forced conflict takes the path of an aborted read. With a count of 2 and three
        // attempts allowed, the first two are rolled back and the third commits.
        if (forced) {
            rollback(id);
            continue;
        }
        const grpc::Status committed = commit(transaction.writes(), id);
        if (committed.ok())
            return {result, std::nullopt};
        // Only a commit that the server refused may run again; one whose answer went missing may
        // have been applied, and running the body again could apply it twice.
        if (commitMayHaveTakenEffect(committed)) {
            logLine(QStringLiteral("[Firestore] Transaction commit unconfirmed (%1)")
                           .arg(errorFromStatus(committed).message.simplified()));
            return {{}, DocumentError{DocumentError::Code::OutcomeUnknown,
                                      QStringLiteral("The commit was sent but not confirmed (%1); it may have "
                                                     "taken effect.")
                                          .arg(errorFromStatus(committed).message.simplified())}};
        }
        if (committed.error_code() != grpc::StatusCode::ABORTED)
            return {{}, errorFromStatus(committed)};
    }
    return {{}, DocumentError{DocumentError::Code::Aborted, QStringLiteral("The transaction gave up after %1 attempts.")
                                                               .arg(options.maxTransactionAttempts)}};
}

// One Listen stream at a time for the registration, reopened with a backoff until it is removed.
void FirestoreDocumentDatabase::Impl::listen(const std::shared_ptr<ListenerState> &listener)
{
    const std::string name = documentName(listener->path);
    // Token and state both live across reconnects: with a token the server sends only what changed
    // since, so state must still hold the document as last seen. An empty token means a fresh
    // start, and state is cleared below.
    std::string resumeToken;
    std::optional<v1::Document> state;
    auto backoff = options.initialBackoff;
    bool failing = false;

    for (;;) {
        grpc::ClientContext context;
        prepare(context, false);
        {
            // stopping is tested and the context published under one lock: stop() either comes
            // first and is seen here, or finds the context and cancels it.
            std::lock_guard lock(listener->streamMutex);
            if (listener->stopping)
                return;
            listener->context = &context;
        }
        if (resumeToken.empty())
            state.reset();
        bool current = false;
        bool pending = true; // the state is delivered once the stream is current, also after a reconnect
        bool reachedCurrent = false;

        auto stream = stub->Listen(&context);
        v1::ListenRequest request;
        request.set_database(databaseName);
        auto *target = request.mutable_add_target();
        target->mutable_documents()->add_documents(name);
        target->set_target_id(listenTargetId);
        if (!resumeToken.empty())
            target->set_resume_token(resumeToken);
        std::optional<grpc::Status> targetError;

        if (stream->Write(request)) {
            v1::ListenResponse response;
            // A first contact runs so: a document change stores state, CURRENT sets current, then
            // NO_CHANGE without target ids closes the snapshot and delivers it once. Changes in
            // between are only noted, so the listener does not see a half-way state.
            while (stream->Read(&response)) {
                switch (response.response_type_case()) {
                case v1::ListenResponse::kTargetChange: {
                    const v1::TargetChange &change = response.target_change();
                    switch (change.target_change_type()) {
                    case v1::TargetChange::CURRENT:
                        current = true;
                        break;
                    case v1::TargetChange::RESET:
                        state.reset();
                        pending = true;
                        break;
                    // The server has dropped the target, for instance because access was denied.
                    // The break leaves only the switch; the test below the switch leaves the loop.
                    case v1::TargetChange::REMOVE:
                        targetError = grpc::Status(grpc::StatusCode(change.cause().code()), change.cause().message());
                        break;
                    default:
                        break;
                    }
                    if (!change.resume_token().empty())
                        resumeToken = change.resume_token();
                    // A NO_CHANGE that names no target marks a point at which the changes so far
                    // are consistent. Only now does the stream count as healthy, so the backoff
                    // starts over and the next loss is reported again.
                    if (change.target_change_type() == v1::TargetChange::NO_CHANGE && change.target_ids_size() == 0
                        && current) {
                        reachedCurrent = true;
                        if (failing) {
                            logLine(QStringLiteral("[Firestore] Listen stream on %1 is back").arg(listener->path));
                            failing = false;
                        }
                        backoff = options.initialBackoff;
                        if (pending) {
                            pending = false;
                            listener->deliver(
                                DocumentSnapshot(listener->path,
                                                 state ? std::optional<DocumentFields>(decodeMap(state->fields()))
                                                       : std::nullopt),
                                std::nullopt);
                        }
                    }
                    break;
                }
                case v1::ListenResponse::kDocumentChange:
                    if (response.document_change().document().name() == name) {
                        state = response.document_change().document();
                        pending = true;
                    }
                    break;
                // No name is compared, as the stream watches a single document. state becomes
                // empty and the next marker delivers a snapshot without fields.
                case v1::ListenResponse::kDocumentDelete:
                case v1::ListenResponse::kDocumentRemove:
                    state.reset();
                    pending = true;
                    break;
                default:
                    break;
                }
                if (targetError)
                    break;
            }
        }
        // The server may keep the stream open after dropping the target, and Finish would then
        // wait for its end.
        if (targetError)
            context.TryCancel();
        grpc::Status status = stream->Finish();
        // Finish reports the cancellation made above, so the cause the server gave takes its
        // place.
        if (targetError)
            status = *targetError;
        {
            std::lock_guard lock(listener->streamMutex);
            listener->context = nullptr;
            if (listener->stopping)
                return;
        }
        // A stream that never became current may hold a token the server no longer knows.
        if (!reachedCurrent)
            resumeToken.clear();
        const DocumentError error = status.ok() ? DocumentError{DocumentError::Code::Unavailable,
                                                                QStringLiteral("The listen stream ended.")}
                                                : errorFromStatus(status);
        // One error per outage: three failed tries in a row deliver it once, and the snapshot
        // after the return ends the outage. The callback runs before streamMutex is taken, so it
        // can call remove().
        if (!failing) {
            failing = true;
            logLine(QStringLiteral("[Firestore] Listen stream on %1 lost (%2); retrying with backoff")
                           .arg(listener->path, error.message.simplified()));
            listener->deliver(std::nullopt, error);
        }
        std::unique_lock lock(listener->streamMutex);
        // The wait ends early only when stop() sets stopping. With 1 s to start and a limit of 5 s
        // the pauses are 1, 2, 4, 5 and 5 s.
        listener->wake.wait_for(lock, backoff, [&] { return listener->stopping; });
        if (listener->stopping)
            return;
        backoff = std::min(backoff * 2, options.maxBackoff);
    }
}

namespace {

// Ends its listener when destroyed. After remove() returns on an outside thread no callback is
// running or will start; from within the callback it returns at once, and that delivery finishes
// afterwards.
class Registration final : public ListenerRegistration {
public:
    Registration(std::weak_ptr<FirestoreDocumentDatabase::Impl> impl, std::shared_ptr<ListenerState> listener)
        : m_impl(std::move(impl)), m_listener(std::move(listener))
    {
    }

    ~Registration() override { remove(); }

    void remove() override
    {
        if (!m_listener)
            return;
        // Emptying m_listener makes a second call, such as the destructor's after an explicit
        // remove(), do nothing.
        const std::shared_ptr<ListenerState> listener = std::move(m_listener);
        listener->removed = true;
        listener->stop();
        // From inside the listener the delivery under way is the caller's own.
        if (listener->deliveringThread.load() == std::this_thread::get_id())
            return;
        { std::lock_guard wait(listener->deliveryMutex); }
        // Also true outside a delivery, since the log and idToken functions are called on the
        // listener's thread too; it cannot join itself. The entry then stays in listeners and is
        // joined when the database ends.
        if (std::this_thread::get_id() == listener->thread.get_id())
            return;
        if (auto impl = m_impl.lock()) {
            std::unique_lock lock(impl->listenersMutex);
            // Taking the entry out of the list claims the join, so that it happens once. An
            // invalid path has no entry, as no thread was started for it.
            const auto it = std::find(impl->listeners.begin(), impl->listeners.end(), listener);
            if (it == impl->listeners.end())
                return; // the database is joining it
            impl->listeners.erase(it);
            lock.unlock();
            if (listener->thread.joinable())
                listener->thread.join();
        }
    }

private:
    std::weak_ptr<FirestoreDocumentDatabase::Impl> m_impl;
    std::shared_ptr<ListenerState> m_listener;
};

} // namespace

FirestoreDocumentDatabase::FirestoreDocumentDatabase(Options options)
    : m_impl(std::make_shared<Impl>(std::move(options)))
{
}

// On any other thread the release of m_impl does the work: calls already posted still run with
// their completions, then the listeners are stopped and joined.
FirestoreDocumentDatabase::~FirestoreDocumentDatabase()
{
    // Released by a completion or a listener on one of its own threads: it ends on another one,
    // which waits for that thread to finish its work and end.
    if (m_impl && m_impl->runsOnThisThread())
        endOnAnotherThread([impl = std::move(m_impl)]() mutable { impl.reset(); });
}

const FirestoreDocumentDatabase::Options &FirestoreDocumentDatabase::options() const
{
    return m_impl->options;
}

// The task holds a plain pointer to Impl, which lasts because ~Impl empties the worker's queue
// first. The completion runs on the worker, so a slow one holds up the calls behind it.
void FirestoreDocumentDatabase::getDocument(const QString &path, GetCompletion completion)
{
    m_impl->worker->post([impl = m_impl.get(), path, completion = std::move(completion)] {
        if (!isValidDocumentPath(path)) {
            completion(std::nullopt, invalidArgument(QStringLiteral("Invalid document path: %1").arg(path)));
            return;
        }
        std::optional<DocumentError> error;
        const auto snapshot = impl->fetch(path, {}, error);
        completion(error ? std::nullopt : snapshot, error);
    });
}

void FirestoreDocumentDatabase::setData(const QString &path, const DocumentFields &fields, SetOption option,
                                        Completion completion)
{
    m_impl->worker->post([impl = m_impl.get(), path, fields, option, completion = std::move(completion)] {
        if (!isValidDocumentPath(path)) {
            completion(invalidArgument(QStringLiteral("Invalid document path: %1").arg(path)));
            return;
        }
        v1::Write write;
        if (auto error = impl->makeWrite(path, fields, option, write)) {
            completion(error);
            return;
        }
        const grpc::Status status = impl->commit({write}, {});
        if (status.ok()) {
            completion(std::nullopt);
            return;
        }
        DocumentError error = errorFromStatus(status);
        // A set written again has the same effect, so the caller may simply send it again.
        if (commitMayHaveTakenEffect(status))
            error.message += QStringLiteral(" The write may have taken effect.");
        completion(error);
    });
}

// The whole transaction, retries included, is one task, so calls posted later wait for it. Body
// and completion both run on the worker, the completion once.
void FirestoreDocumentDatabase::runTransaction(TransactionBody body, TransactionCompletion completion)
{
    m_impl->worker->post([impl = m_impl.get(), body = std::move(body), completion = std::move(completion)] {
        const Impl::TransactionOutcome outcome = impl->transact(body);
        completion(outcome.result, outcome.error);
    });
}

std::unique_ptr<ListenerRegistration> FirestoreDocumentDatabase::addSnapshotListener(const QString &path,
                                                                                     SnapshotListener listener)
{
    auto state = std::make_shared<ListenerState>();
    state->path = path;
    state->callback = std::move(listener);
    if (!isValidDocumentPath(path)) {
        // Still delivered on a thread of the database, as every answer is.
        m_impl->worker->post([state] {
            state->deliver(std::nullopt, invalidArgument(QStringLiteral("Invalid document path: %1").arg(state->path)));
        });
        return std::make_unique<Registration>(m_impl, state);
    }
    {
        // The entry and its thread are set under one lock, for runsOnThisThread() looks at both.
        // The first callback may run before this function has returned.
        std::lock_guard lock(m_impl->listenersMutex);
        m_impl->listeners.push_back(state);
        state->thread = std::thread([impl = m_impl.get(), state] { impl->listen(state); });
    }
    return std::make_unique<Registration>(m_impl, state);
}

// Covers posted calls, not listener threads. Called from a completion or a transaction body it
// would wait for its own task.
void FirestoreDocumentDatabase::waitForIdle() const
{
    m_impl->worker->waitForIdle();
}

// The hook gets the attempt number, counted from 1, and runs on the worker after the body and
// before the commit; an empty function takes it away.
void FirestoreDocumentDatabase::setBeforeCommitHook(std::function<void(int attempt)> hook)
{
    std::lock_guard lock(m_impl->hookMutex);
    m_impl->beforeCommitHook = std::move(hook);
}

// Replaces what is left of an earlier count instead of adding to it. The count is used up by the
// attempts of whichever transactions come next.
void FirestoreDocumentDatabase::forceTransactionConflicts(int count)
{
    std::lock_guard lock(m_impl->hookMutex);
    m_impl->forcedConflicts = count;
}

// A total over all transactions since the database was opened; an attempt whose BeginTransaction
// failed is not in it.
int FirestoreDocumentDatabase::transactionAttemptCount() const
{
    return m_impl->attemptCount;
}
