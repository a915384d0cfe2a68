/*
 * Stores documents as tagged JSON text in one SQLite table, keyed by path, each with a version
 * that rises by one per write, and offers reads, writes, optimistic transactions and change
 * listeners. These run as tasks on one serial worker that owns the main connection; the open task
 * is queued first, so later ones find the database open or the reason it is not. Commits made here
 * reach listeners straight after COMMIT, while a watcher thread with its own connection notices
 * other connections' commits and queues a refresh on the worker. Each listener remembers its last
 * version, so neither route repeats a change.
 */
#include "Platform/Cloud/SqliteDocumentDatabase.h"

#include "Platform/Cloud/TaggedDocumentJson.h"
#include "Platform/Runtime/PrivateFiles.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int schemaVersion = 1;
// Serves twice: as SQLite's own wait for a lock on each connection, and as the limit for repeating
// the schema step in open().
constexpr int busyTimeoutMs = 5000;

// Searches lists and maps to any depth and stops at the first placeholder found.
bool hasServerTimestamp(const DocumentValue &value)
{
    switch (value.kind()) {
    case DocumentValue::Kind::ServerTimestamp:
        return true;
    case DocumentValue::Kind::List:
        return std::any_of(value.list()->begin(), value.list()->end(),
                           [](const DocumentValue &element) { return hasServerTimestamp(element); });
    case DocumentValue::Kind::Map:
        return std::any_of(value.map()->begin(), value.map()->end(),
                           [](const auto &entry) { return hasServerTimestamp(entry.second); });
    default:
        return false;
    }
}

// Values without the placeholder stay as they are: their lists and maps keep being the same ones.
DocumentValue resolveServerTimestamps(const DocumentValue &value, const DocumentTimestamp &now)
{
    // The whole subtree is searched before anything is copied. For a list of 1, a map holding a
    // placeholder and a map holding 2, the list and its first map are rebuilt while the second map
    // is passed on unchanged.
    if (!hasServerTimestamp(value))
        return value;
    switch (value.kind()) {
    case DocumentValue::Kind::ServerTimestamp:
        return now;
    case DocumentValue::Kind::List: {
        DocumentList list;
        for (const DocumentValue &element : *value.list())
            list.push_back(resolveServerTimestamps(element, now));
        return list;
    }
    case DocumentValue::Kind::Map: {
        DocumentMap map;
        map.reserve(value.map()->size());
        for (const auto &[key, element] : *value.map())
            map.emplace_hint(map.end(), key, resolveServerTimestamps(element, now));
        return map;
    }
    default:
        return value;
    }
}

DocumentFields resolveServerTimestamps(const DocumentFields &fields, const DocumentTimestamp &now)
{
    DocumentFields out;
    for (const auto &[key, value] : fields)
        out.emplace(key, resolveServerTimestamps(value, now));
    return out;
}

DocumentError invalidPath(const QString &path)
{
    return {DocumentError::Code::InvalidArgument, QStringLiteral("Invalid document path \"%1\".").arg(path)};
}

// ---- SQLite ----

// What a connection keeps between uses: the statements it runs again and again, each prepared
// once and kept until the connection closes (found by the address of their text, one of the
// constants below), and the last document it decoded at each path with the stored text it came
// from, so that reading unchanged text again does not decode it again.
class ConnectionCache {
public:
    ConnectionCache() = default;
    ~ConnectionCache() { finalize(); }
    ConnectionCache(const ConnectionCache &) = delete;
    ConnectionCache &operator=(const ConnectionCache &) = delete;

    // Prepares on first use and hands out the same statement afterwards. The key is the pointer,
    // not the characters, so callers must pass text that stays at one address for the life of the
    // cache. A failed prepare is not remembered: the caller gets null and the next call tries
    // again.
    sqlite3_stmt *get(sqlite3 *db, const char *sql)
    {
        if (const auto it = m_statements.find(sql); it != m_statements.end())
            return it->second;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return nullptr;
        }
        m_statements.emplace(sql, statement);
        return statement;
    }

    // Before the connection closes.
    void finalize()
    {
        // sqlite3_close refuses a connection that still has statements, so this has to run before
        // it. Clearing the maps makes a second call, such as the one from the destructor, do
        // nothing.
        for (const auto &[sql, statement] : m_statements)
            sqlite3_finalize(statement);
        m_statements.clear();
        m_decoded.clear();
        m_encoded.clear();
    }

    // The fields of the stored text, decoded once for each text read at the path.
    std::optional<DocumentFields> decoded(const QString &path, const QByteArray &text);
    // The text to store for the fields at the path, re-encoding only the lists and maps that
    // the last text written there did not hold; reading that text back gives these fields.
    // A write that does not commit leaves nothing wrong here: entries are found by their text.
    QByteArray encoded(const QString &path, const DocumentFields &fields);

private:
    std::map<const char *, sqlite3_stmt *> m_statements;
    // One entry per path, valid only together with its text: a lookup that finds other text counts
    // as a miss.
    std::map<QString, std::pair<QByteArray, DocumentFields>> m_decoded;
    std::map<QString, TaggedDocumentJson::EncodedFields> m_encoded;
};

QByteArray ConnectionCache::encoded(const QString &path, const DocumentFields &fields)
{
    // The encoder gets the path's entry from the previous write and can reuse its pieces; the
    // first write at a path starts with an empty entry.
    QByteArray text = TaggedDocumentJson::encode(fields, m_encoded[path]);
    // The fields are remembered as the decoded form of this text, so the listener delivery after
    // the commit, or the next merge, needs no decoding. After a rollback the table still holds the
    // older text, which does not match and is decoded anew.
    m_decoded.insert_or_assign(path, std::make_pair(text, fields));
    return text;
}

std::optional<DocumentFields> ConnectionCache::decoded(const QString &path, const QByteArray &text)
{
    // Comparing the text rather than a version also covers writes by other connections: whatever
    // they stored is either the same text, with the same fields, or a miss.
    const auto it = m_decoded.find(path);
    if (it != m_decoded.end() && it->second.first == text)
        return it->second.second;
    // Only a successful decode is kept. When the text cannot be decoded, the path's older entry is
    // dropped too and the caller gets nothing.
    std::optional<DocumentFields> fields = SqliteDocumentDatabase::decodeFields(text);
    if (fields)
        m_decoded.insert_or_assign(path, std::make_pair(text, *fields));
    else if (it != m_decoded.end())
        m_decoded.erase(it);
    return fields;
}

// This text and the two below are named arrays because their addresses are the keys of
// ConnectionCache; the same words written inline elsewhere could end up as a separate entry.
constexpr char selectDocumentSql[] = "SELECT fields, version FROM documents WHERE path = ?1";
// A new path starts at version 1 and each later write adds one inside SQLite, so three writes
// leave 3. Writing identical fields also raises the version, which listeners and transactions then
// treat as a change.
constexpr char upsertDocumentSql[] = "INSERT INTO documents (path, fields, version, update_time) VALUES (?1, ?2, 1, ?3) "
                                     "ON CONFLICT(path) DO UPDATE SET fields = excluded.fields, "
                                     "version = documents.version + 1, update_time = excluded.update_time";
constexpr char dataVersionSql[] = "PRAGMA data_version";

// Ties a prepared statement to a scope. One made from plain text is finalized at the end; one
// taken from a ConnectionCache still belongs to the cache and is only reset. Two live objects must
// not share a kept statement, since they would step and bind the same one.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
    // One of the kept statements, reset for its next use when this is done with it.
    Statement(sqlite3 *db, const char *sql, ConnectionCache &kept) : m_statement(kept.get(db, sql)), m_kept(true) {}
    ~Statement()
    {
        if (!m_kept) {
            sqlite3_finalize(m_statement);
        } else if (m_statement) {
            // A SELECT left on its row would keep its read transaction open, so later reads on the
            // connection could go on seeing old data and the journal could not be fully
            // checkpointed. Clearing the bindings lets go of the copied texts.
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_statement != nullptr; }
    // Parameter indexes start at 1, while the column indexes of the readers below start at 0.
    void bind(int index, const QByteArray &text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes. The QString overload passes a temporary
        // that is gone before step() runs, so a plain pointer would dangle.
        sqlite3_bind_text(m_statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, const QString &text) { bind(index, text.toUtf8()); }
    void bind(int index, double value) { sqlite3_bind_double(m_statement, index, value); }
    // A statement that could not be prepared reports an error here, so callers that only compare
    // with SQLITE_ROW or SQLITE_DONE need no check of their own.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    QByteArray columnText(int index) const
    {
        // The text is fetched before its length, because sqlite3_column_text may convert the value
        // and the byte count must be that of the converted form. The result is a copy, so it
        // outlives the next step or reset.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index));
        return QByteArray(text ? text : "", sqlite3_column_bytes(m_statement, index));
    }
    qint64 columnInt64(int index) const { return sqlite3_column_int64(m_statement, index); }

private:
    sqlite3_stmt *m_statement = nullptr;
    bool m_kept = false;
};

QString lastError(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("not open");
}

DocumentError unavailable(sqlite3 *db)
{
    return {DocumentError::Code::Unavailable, QStringLiteral("The document database failed: %1").arg(lastError(db))};
}

// Constant statements without any input (transaction control, pragmas).
bool execute(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3 *openConnection(const QString &path, int flags, QString *error)
{
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's locking of the connection, so a connection may be
    // used by one thread at a time: the worker for the main one, the watcher thread for its own
    // once it has started.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = lastError(db);
        // sqlite3_open_v2 can hand back a connection even when it fails, and that one has to be
        // closed too. The message is read first because it lives in the connection.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return db;
}

// Changes whenever another connection commits to the file.
qint64 dataVersionOf(sqlite3 *connection, ConnectionCache &kept)
{
    Statement pragma(connection, dataVersionSql, kept);
    // A failed read gives -1. The watcher sees that as a different number and queues a refresh,
    // which delivers nothing for documents whose version stayed the same.
    return pragma.step() == SQLITE_ROW ? pragma.columnInt64(0) : -1;
}

bool isBusy(sqlite3 *db)
{
    // Extended codes carry the primary one in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xff is 5, which is SQLITE_BUSY.
    const int code = sqlite3_errcode(db) & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

QString textResult(sqlite3 *db, const char *sql)
{
    Statement statement(db, sql);
    return statement.step() == SQLITE_ROW ? QString::fromUtf8(statement.columnText(0)) : QString();
}

// Creates the table and switches to WAL, writing only what is missing; empty on success.
// `busy` tells whether a failure came from another connection's lock.
QString prepareSchema(sqlite3 *db, bool &busy)
{
    busy = false;
    // Looks at the connection's last error code, so it must run before any further SQLite call on
    // the connection replaces that code.
    const auto failure = [db, &busy](const QString &text) {
        busy = isBusy(db);
        return text;
    };
    int userVersion = 0;
    {
        // The block finalizes this statement before the journal switch and BEGIN below, which an
        // open read on the same connection would get in the way of.
        Statement version(db, "PRAGMA user_version");
        if (version.step() != SQLITE_ROW)
            return failure(lastError(db));
        userVersion = int(version.columnInt64(0));
    }
    // Leaves `busy` false, so open() gives up at once instead of repeating a check that waiting
    // cannot change.
    if (userVersion > schemaVersion)
        return QStringLiteral("the file was written by a newer version (schema %1)").arg(userVersion);
    if (textResult(db, "PRAGMA journal_mode").compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0 &&
        textResult(db, "PRAGMA journal_mode=WAL").compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return failure(QStringLiteral("cannot switch to WAL: %1").arg(lastError(db)));
    if (userVersion == schemaVersion)
        return {};
    // Two clients can both have read version 0. IMMEDIATE makes the second wait for the first, and
    // IF NOT EXISTS then lets it pass over the table that is already there. Table and version
    // number are committed together, so a file stamped 1 has its table.
    if (!execute(db, "BEGIN IMMEDIATE"))
        return failure(lastError(db));
    if (!execute(db, "CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY NOT NULL, fields TEXT NOT NULL, "
                     "version INTEGER NOT NULL, update_time REAL NOT NULL)") ||
        !execute(db, "PRAGMA user_version = 1") || !execute(db, "COMMIT")) {
        // The message and the busy test are taken before ROLLBACK, which would replace the
        // connection's error.
        const QString error = failure(lastError(db));
        execute(db, "ROLLBACK");
        return error;
    }
    return {};
}

// A missing document is a valid result with version 0. Stored ones start at 1, so a document's
// creation always shows as a version change.
struct StoredDocument {
    std::optional<DocumentFields> fields; // none: missing
    qint64 version = 0;
};

// Reads one document; an error when the row cannot be read or decoded.
// One column of the document at `path`, read on a connection of its own (for test inspection).
template <typename T, typename Read>
std::optional<T> selectOne(const QString &filePath, const char *sql, const QString &path, Read read)
{
    // A separate read-only connection can be used from any thread, as the main one belongs to the
    // worker. It sees committed data only; a missing row and a failure both give nothing.
    sqlite3 *db = openConnection(filePath, SQLITE_OPEN_READONLY, nullptr);
    if (!db)
        return std::nullopt;
    std::optional<T> out;
    {
        // The inner scope finalizes the statement before the connection is closed.
        Statement select(db, sql);
        select.bind(1, path);
        if (select.step() == SQLITE_ROW)
            out = read(select);
    }
    sqlite3_close(db);
    return out;
}

std::optional<StoredDocument> readDocument(sqlite3 *db, ConnectionCache &kept, const QString &path,
                                          std::optional<DocumentError> &error)
{
    Statement select(db, selectDocumentSql, kept);
    if (!select.ok()) {
        error = unavailable(db);
        return std::nullopt;
    }
    select.bind(1, path);
    const int rc = select.step();
    // No row means the document does not exist, which is a result and not an error: the caller
    // gets empty fields and version 0. Nothing is returned only together with `error` set.
    if (rc == SQLITE_DONE)
        return StoredDocument{};
    if (rc != SQLITE_ROW) {
        error = unavailable(db);
        return std::nullopt;
    }
    // Text that is present but cannot be decoded is reported as DataLoss instead of as a missing
    // document, so a merge fails rather than replacing it.
    std::optional<DocumentFields> fields = kept.decoded(path, select.columnText(0));
    if (!fields) {
        error = DocumentError{DocumentError::Code::DataLoss,
                              QStringLiteral("The stored document \"%1\" cannot be read.").arg(path)};
        return std::nullopt;
    }
    return StoredDocument{std::move(fields), select.columnInt64(1)};
}

bool writeDocument(sqlite3 *db, ConnectionCache &kept, const QString &path, const DocumentFields &fields,
                   double updateTime)
{
    Statement upsert(db, upsertDocumentSql, kept);
    if (!upsert.ok())
        return false;
    upsert.bind(1, path);
    // Encoding also fills the cache for the path, before the write is known to succeed; the cache
    // matches by text, so a failed write does not mislead later reads.
    upsert.bind(2, kept.encoded(path, fields));
    upsert.bind(3, updateTime);
    return upsert.step() == SQLITE_DONE;
}

struct PendingWrite {
    QString path;
    DocumentFields fields;
    SetOption option;
};

// Applies writes inside an open write transaction; the caller commits or rolls back.
std::optional<DocumentError> applyWrites(sqlite3 *db, ConnectionCache &kept, const std::vector<PendingWrite> &writes)
{
    // One clock reading serves the whole batch, so every server timestamp written in one commit is
    // equal and agrees with the rows' update_time to the millisecond.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const DocumentTimestamp serverTime = DocumentTimestamp::fromDateTime(now);
    for (const PendingWrite &write : writes) {
        DocumentFields fields = resolveServerTimestamps(write.fields, serverTime);
        if (write.option == SetOption::Merge) {
            std::optional<DocumentError> error;
            // Reading inside the write transaction means no other connection can change the
            // document between this read and the write, and that a second merge of a path in the
            // same batch builds on the first.
            std::optional<StoredDocument> current = readDocument(db, kept, write.path, error);
            if (!current)
                return error;
            // Merging works on top-level keys only. Stored {a: {x: 1}, b: 2} merged with {a: {y:
            // 3}} becomes {a: {y: 3}, b: 2}: the nested map is replaced as a whole. A missing
            // document is merged into empty fields, which creates it.
            DocumentFields merged = current->fields.value_or(DocumentFields{});
            for (auto &[key, value] : fields)
                merged.insert_or_assign(key, std::move(value));
            fields = std::move(merged);
        }
        // update_time is in seconds with the milliseconds as a fraction, so 1500 ms is stored as
        // 1.5.
        if (!writeDocument(db, kept, write.path, fields, double(now.toMSecsSinceEpoch()) / 1000.0))
            return unavailable(db);
    }
    return std::nullopt;
}

// Shared by the listeners map, the registration handed to the caller and queued tasks, so a task
// that still holds it can run after the listener is removed; the `removed` flag then stops the
// callback.
struct ListenerState {
    QString path;
    DocumentDatabase::SnapshotListener callback;
    // Held during the callback. It is recursive because a callback may remove its own listener,
    // which locks it again on the same thread.
    std::recursive_mutex deliveryMutex;
    bool removed = false; // under deliveryMutex
    // Worker thread only.
    bool initialized = false;
    // No stored document has version -1 and a missing one has 0, so the first successful read
    // always counts as a change.
    qint64 lastVersion = -1;
};

} // namespace

// The database's state, kept apart from the public object so that it can outlive it while shutting
// down. The worker uses the connection, the statements and the listeners' versions without locks;
// the rest that threads share has its own mutex or is atomic.
struct SqliteDocumentDatabase::Impl {
    QString filePath;
    Options options;

    // Worker thread only, after the open task.
    sqlite3 *db = nullptr;
    ConnectionCache statements;

    mutable std::mutex openMutex;
    mutable std::condition_variable openedCondition;
    bool opened = false;
    QString openError;

    std::unique_ptr<ThreadSerialQueue> worker;

    std::mutex listenersMutex;
    std::map<quint64, std::shared_ptr<ListenerState>> listeners;
    quint64 nextListenerId = 1;

    mutable std::mutex hooksMutex;
    // Queued errors per operation, taken from the front, one for each call of that operation.
    std::map<Operation, std::deque<DocumentError>> failures;
    std::set<Operation> holding;
    std::deque<std::function<void()>> held;
    int forcedConflicts = 0;
    std::function<void(int)> beforeCommit;
    std::atomic<int> attempts{0};

    std::thread watcher;
    std::mutex watcherMutex;
    // Wakes the watcher: a stop, a test's request, a listener's arrival.
    int watcherWake = -1;
    bool stopping = false;
    // Under watcherMutex: the checks made so far, the count a waiting test wants made without
    // waiting for the interval, and whether the watcher runs.
    quint64 polls = 0;
    // Ahead of `polls` while a caller of waitForWatcherPolls waits; the watcher then checks again
    // and again without sleeping until it has caught up.
    quint64 requestedPolls = 0;
    bool watching = false;
    std::condition_variable pollCondition;
    // Keeps at most one refresh waiting on the worker, however many commits the watcher notices
    // meanwhile.
    std::atomic<bool> refreshQueued{false};
    // Written by the open task before the watcher thread starts and read by that thread. The
    // number has meaning only on the connection it was read from, which is why the same connection
    // is passed on.
    qint64 baselineDataVersion = -1;

    void open();
    void watch(sqlite3 *connection, int changes);
    void wakeWatcher() const
    {
        // The eventfd keeps its count until it is read, so a wake sent just before the watcher
        // enters poll() is not lost, and several wakes in a row end one wait.
        if (watcherWake >= 0) {
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t written = ::write(watcherWake, &one, sizeof one);
        }
    }
    bool hasListeners()
    {
        std::lock_guard lock(listenersMutex);
        return !listeners.empty();
    }
    void shutdown();

    // Uses up one injected error per call, so three injected failures make the next three calls
    // fail and the fourth run normally.
    std::optional<DocumentError> takeFailure(Operation operation)
    {
        std::lock_guard lock(hooksMutex);
        auto it = failures.find(operation);
        if (it == failures.end() || it->second.empty())
            return std::nullopt;
        DocumentError error = it->second.front();
        it->second.pop_front();
        return error;
    }

    // Runs a completion now, or parks it while the operation's responses are held.
    void respond(Operation operation, std::function<void()> completion)
    {
        {
            std::lock_guard lock(hooksMutex);
            if (holding.count(operation)) {
                held.push_back(std::move(completion));
                return;
            }
        }
        // Runs after the lock is released, because a completion may itself call functions that
        // take hooksMutex, which is not recursive.
        completion();
    }

    // For worker tasks only: both `db` and `openError` are written by the open task on that
    // thread, so no lock is needed here.
    std::optional<DocumentError> notOpen() const
    {
        if (db)
            return std::nullopt;
        return DocumentError{DocumentError::Code::Unavailable,
                             QStringLiteral("The document database could not be opened: %1").arg(openError)};
    }

    std::vector<std::shared_ptr<ListenerState>> listenersSnapshot()
    {
        // The list is copied so that callbacks run without listenersMutex and may add or remove
        // listeners. The map is ordered by rising id, so delivery follows the order of
        // registration.
        std::lock_guard lock(listenersMutex);
        std::vector<std::shared_ptr<ListenerState>> out;
        for (const auto &[id, state] : listeners)
            out.push_back(state);
        return out;
    }

    static void deliver(ListenerState &state, const std::optional<DocumentSnapshot> &snapshot,
                        const std::optional<DocumentError> &error)
    {
        // `removed` is tested under the same lock that covers the callback, so once remove()
        // returns on another thread, no callback is running or will start.
        std::lock_guard lock(state.deliveryMutex);
        if (state.removed)
            return;
        state.callback(snapshot, error);
    }

    // Delivers the current state to every listener (of `paths`, when given) whose document has
    // changed since its last delivery.
    void deliverChanges(const std::optional<std::set<QString>> &paths)
    {
        // Each path is read once per pass, so several listeners of one document get the same
        // state, or the same error.
        std::map<QString, std::pair<std::optional<StoredDocument>, std::optional<DocumentError>>> reads;
        for (const std::shared_ptr<ListenerState> &state : listenersSnapshot()) {
            // A listener is in the map before its first delivery has run. Skipping it until then
            // keeps a commit from an earlier task from reaching it ahead of its initial snapshot.
            if (!state->initialized || (paths && !paths->count(state->path)))
                continue;
            auto it = reads.find(state->path);
            if (it == reads.end()) {
                std::optional<DocumentError> error;
                std::optional<StoredDocument> stored = readDocument(db, statements, state->path, error);
                it = reads.emplace(state->path, std::make_pair(std::move(stored), std::move(error))).first;
            }
            const auto &[stored, error] = it->second;
            // An error leaves lastVersion alone, so a change that could not be read is still
            // delivered by a later pass that succeeds.
            if (!stored) {
                deliver(*state, std::nullopt, error);
                continue;
            }
            // The watcher's connection also sees the worker's own commits as foreign and queues a
            // refresh for them. Those were delivered right after COMMIT, so the versions match
            // here and nothing is sent twice.
            if (stored->version == state->lastVersion)
                continue;
            state->lastVersion = stored->version;
            deliver(*state, DocumentSnapshot(state->path, stored->fields), std::nullopt);
        }
    }

    void deliverInitial(const std::shared_ptr<ListenerState> &state)
    {
        // Set even when the read below fails: the listener then gets the error now and still
        // receives later changes, since its lastVersion is still -1.
        state->initialized = true;
        if (std::optional<DocumentError> error = notOpen()) {
            deliver(*state, std::nullopt, error);
            return;
        }
        std::optional<DocumentError> error;
        std::optional<StoredDocument> stored = readDocument(db, statements, state->path, error);
        if (!stored) {
            deliver(*state, std::nullopt, error);
            return;
        }
        state->lastVersion = stored->version;
        deliver(*state, DocumentSnapshot(state->path, stored->fields), std::nullopt);
    }

    // Commits writes in one write transaction; the conflict test runs inside it.
    enum class CommitResult { Committed, Conflict, Failed };
    CommitResult commit(const std::vector<PendingWrite> &writes, const std::function<bool()> &conflicts,
                        std::optional<DocumentError> &error)
    {
        // IMMEDIATE takes the write lock before the conflict test, so the versions compared there
        // cannot move before COMMIT. A plain BEGIN would take it only at the first write, after
        // the test.
        if (!execute(db, "BEGIN IMMEDIATE")) {
            error = unavailable(db);
            return CommitResult::Failed;
        }
        if (conflicts && conflicts()) {
            execute(db, "ROLLBACK");
            return CommitResult::Conflict;
        }
        error = applyWrites(db, statements, writes);
        if (error) {
            execute(db, "ROLLBACK");
            return CommitResult::Failed;
        }
        if (!execute(db, "COMMIT")) {
            // The message is taken before ROLLBACK replaces it. A COMMIT that fails can leave the
            // transaction open, and the next BEGIN on this connection would then fail.
            error = unavailable(db);
            execute(db, "ROLLBACK");
            return CommitResult::Failed;
        }
        // Listeners hear of the write here, before the caller's completion runs. A path written
        // twice in the batch is delivered once, in its final state.
        std::set<QString> written;
        for (const PendingWrite &write : writes)
            written.insert(write.path);
        deliverChanges(written);
        return CommitResult::Committed;
    }
};

namespace {

// What a transaction body works on during one attempt. Reads go to the database at once and note
// the versions seen; writes are only collected, so a read does not show the body's own writes.
// Nothing is locked meanwhile: commit() compares the versions later, and a retry starts with a new
// object.
class SqliteTransaction final : public DocumentTransaction {
public:
    SqliteTransaction(SqliteDocumentDatabase::Impl &impl) : m_impl(impl) {}

    std::optional<DocumentSnapshot> getDocument(const QString &path, std::optional<DocumentError> &error) override
    {
        // The assignments also clear `error` when there is nothing to report. Each failure below
        // is kept in m_readError as well, so the attempt fails even if the body ignores it.
        if ((error = m_impl.takeFailure(SqliteDocumentDatabase::Operation::TransactionGet)) ||
            (error = m_impl.notOpen())) {
            m_readError = error;
            return std::nullopt;
        }
        if (!DocumentDatabase::isValidDocumentPath(path)) {
            error = m_readError = invalidPath(path);
            return std::nullopt;
        }
        std::optional<StoredDocument> stored = readDocument(m_impl.db, m_impl.statements, path, error);
        if (!stored) {
            m_readError = error;
            return std::nullopt;
        }
        // If the first read saw version 3 and a second sees 4, 3 stays recorded; the check at
        // commit finds 4 and starts over, because the body has worked with two different states.
        m_readVersions.emplace(path, stored->version); // the first read of a path counts
        return DocumentSnapshot(path, std::move(stored->fields));
    }

    void setData(const QString &path, const DocumentFields &fields, SetOption option) override
    {
        // There is no error to return here, so the first bad path is kept and ends the attempt
        // after the body returns, before any of its writes is applied.
        if (!DocumentDatabase::isValidDocumentPath(path) && !m_writeError)
            m_writeError = invalidPath(path);
        m_writes.push_back({path, fields, option});
    }

    const std::map<QString, qint64> &readVersions() const { return m_readVersions; }
    const std::vector<PendingWrite> &writes() const { return m_writes; }
    const std::optional<DocumentError> &readError() const { return m_readError; }
    const std::optional<DocumentError> &writeError() const { return m_writeError; }

private:
    SqliteDocumentDatabase::Impl &m_impl;
    std::map<QString, qint64> m_readVersions;
    std::vector<PendingWrite> m_writes;
    std::optional<DocumentError> m_readError;
    std::optional<DocumentError> m_writeError;
};

// Holds the database weakly, so it neither keeps it alive nor depends on being destroyed before
// it. Destroying the registration removes the listener.
class SqliteListenerRegistration final : public ListenerRegistration {
public:
    SqliteListenerRegistration(std::weak_ptr<SqliteDocumentDatabase::Impl> impl, quint64 id,
                               std::shared_ptr<ListenerState> state)
        : m_impl(std::move(impl)), m_id(id), m_state(std::move(state))
    {
    }
    ~SqliteListenerRegistration() override { remove(); }

    void remove() override
    {
        if (!m_state)
            return;
        {
            // Waits for a delivery under way on the worker; re-entrant from the listener itself.
            std::lock_guard lock(m_state->deliveryMutex);
            m_state->removed = true;
        }
        // The delivery lock is released by now, so the two mutexes are never held together here.
        // If the database is already gone there is no map left to clean.
        if (auto impl = m_impl.lock()) {
            std::lock_guard lock(impl->listenersMutex);
            impl->listeners.erase(m_id);
        }
        m_state.reset();
    }

private:
    std::weak_ptr<SqliteDocumentDatabase::Impl> m_impl;
    quint64 m_id;
    std::shared_ptr<ListenerState> m_state;
};

} // namespace

void SqliteDocumentDatabase::Impl::open()
{
    QString error;
    const QString folder = QFileInfo(filePath).absolutePath();
    if (filePath.isEmpty() || !PrivateFiles::makeFolder(folder)) {
        error = QStringLiteral("cannot create the folder of \"%1\"").arg(filePath);
    } else if ((db = openConnection(filePath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error))) {
        // The user's documents: owner only, and the journal files SQLite makes take the same mode.
        for (const char *suffix : {"", "-wal", "-shm"})
            PrivateFiles::tighten(filePath + QLatin1String(suffix));
        // Another client opening the same new file at the same moment can hold the locks that
        // the journal switch needs without waiting for them; retry within the busy timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
        bool busy = false;
        while (!(error = prepareSchema(db, busy)).isEmpty() && busy && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!error.isEmpty()) {
            sqlite3_close(db);
            db = nullptr;
        } else if (!options.durable) {
            // SQLite then does not wait for data to reach the disk: faster, but a power loss can
            // cost commits or damage the file.
            execute(db, "PRAGMA synchronous=OFF");
        }
    }
    {
        // Published on failure too, as openError() waits for this flag whatever the outcome.
        std::lock_guard lock(openMutex);
        opened = true;
        openError = error;
    }
    openedCondition.notify_all();
    if (!db)
        return;
    // The watcher's connection is opened here, before any listener reads, so that no commit
    // between a listener's first read and the watcher's first poll goes unnoticed.
    if (sqlite3 *connection = openConnection(filePath, SQLITE_OPEN_READONLY, nullptr)) {
        {
            // A short-lived cache whose statement is finalized at the end of the block; the
            // connection then passes to the watcher thread, which keeps its own.
            ConnectionCache once;
            baselineDataVersion = dataVersionOf(connection, once);
        }
        // Other connections' commits write the file or its journal in this folder: the watcher
        // wakes on those writes, and only checks at its interval where the folder cannot be watched.
        int changes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The folder is watched, not the files, since the journal can be deleted and created
        // again. On failure `changes` becomes -1, which tells watch() to go by the interval.
        if (changes >= 0 &&
            ::inotify_add_watch(changes, QFile::encodeName(QFileInfo(filePath).absolutePath()).constData(),
                                IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            ::close(changes);
            changes = -1;
        }
        {
            // Set before the thread starts, so that after the open task a waiting caller reads
            // false only if there is no watcher or it has ended.
            std::lock_guard lock(watcherMutex);
            watching = true;
        }
        watcher = std::thread([this, connection, changes] { watch(connection, changes); });
    }
}

namespace {

// Reads the pending change events; true when one is about the database file or its journal.
bool drainChanges(int changes, const QByteArray &fileName)
{
    bool relevant = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking: once the queue is empty, read() returns -1 and the loop
        // ends.
        const ssize_t size = ::read(changes, buffer, sizeof buffer);
        if (size <= 0)
            return relevant;
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Events vary in length: the 16-byte header is followed by `len` bytes of padded name.
            // With a len of 16 the next event starts 32 bytes on.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // The kernel dropped events, and one of them may have been about the database, so this
            // counts as a change.
            if (event->mask & IN_Q_OVERFLOW) {
                relevant = true;
                continue;
            }
            // The name is padded with zero bytes; building it from the pointer alone stops at the
            // first one, so that it can equal the file name.
            const QByteArray name(event->len ? event->name : "");
            if (name == fileName || name == fileName + "-wal" || name == fileName + "-journal")
                relevant = true;
        }
    }
}

} // namespace

// The watcher thread: sleeps until something suggests a commit, compares data_version with the
// last value and, if it moved, queues a refresh. It never calls listeners itself, which keeps
// callbacks on the worker.
void SqliteDocumentDatabase::Impl::watch(sqlite3 *connection, int changes)
{
    qint64 last = baselineDataVersion;
    ConnectionCache kept;
    const QByteArray fileName = QFile::encodeName(QFileInfo(filePath).fileName());
    // A commit writes the journal before it shows in the shared index, and writes to the index
    // are not seen: after a write the file is checked again a few times.
    constexpr int settleDelaysMs[] = {5, 20, 100, 500, 2000};
    size_t settle = std::size(settleDelaysMs);
    std::unique_lock lock(watcherMutex);
    for (;;) {
        // Without listeners nothing waits for another connection's commit: sleep until woken.
        while (!stopping && polls >= requestedPolls) {
            // Released while sleeping, so that shutdown() and waitForWatcherPolls() can set their
            // fields; both then wake the poll below.
            lock.unlock();
            const bool listening = hasListeners();
            // -1 sleeps without limit. After a file change the first check is immediate and the
            // others follow waits of 5, 20, 100, 500 and 2000 ms, so the last comes about 2.6 s
            // later; `settle` is then 5 and the thread sleeps until woken. Another change starts
            // the row again.
            int timeout = -1;
            if (listening && changes < 0)
                timeout = int(std::clamp<qint64>(options.pollInterval.count(), 1, INT_MAX));
            else if (listening && settle < std::size(settleDelaysMs))
                timeout = settleDelaysMs[settle];
            // Only the first entry is passed when there is no folder watch.
            pollfd waits[2] = {{watcherWake, POLLIN, 0}, {changes, POLLIN, 0}};
            const int ready = ::poll(waits, changes >= 0 ? 2 : 1, timeout);
            if (waits[0].revents & POLLIN) {
                // Reading resets the counter; otherwise poll() would return at once from then on.
                // A wake alone does not force a check, it only makes the loop look at its
                // conditions again.
                quint64 count = 0;
                [[maybe_unused]] const ssize_t read = ::read(watcherWake, &count, sizeof count);
            }
            const bool changed = changes >= 0 && (waits[1].revents & POLLIN) && drainChanges(changes, fileName);
            lock.lock();
            if (changed) {
                // Reset even when nobody listens, so a listener that arrives later begins with the
                // quick checks.
                settle = 0;
                // A listener that arrived during the wait counts: the commit may be one it must see.
                if (hasListeners())
                    break;
            } else if (ready == 0) {
                if (changes >= 0)
                    ++settle;
                break;
            }
        }
        if (stopping)
            break;
        lock.unlock();
        const qint64 current = dataVersionOf(connection, kept);
        if (current != last) {
            last = current;
            // Only the exchange that finds false queues a task. The task clears the flag before it
            // reads, so a commit noticed during the reading queues another refresh instead of
            // being lost.
            if (!refreshQueued.exchange(true)) {
                worker->async([this] {
                    refreshQueued = false;
                    deliverChanges(std::nullopt);
                });
            }
        }
        lock.lock();
        // Counted after the refresh has been queued, so a caller that sees the count can drain the
        // worker and know the refresh has run.
        ++polls;
        pollCondition.notify_all();
    }
    // Releases callers of waitForWatcherPolls whose target will not be reached any more.
    watching = false;
    pollCondition.notify_all();
    lock.unlock();
    kept.finalize();
    sqlite3_close(connection);
    if (changes >= 0)
        ::close(changes);
}

void SqliteDocumentDatabase::Impl::shutdown()
{
    {
        // Set under the mutex because the watcher tests it there between sleeps.
        std::lock_guard lock(watcherMutex);
        stopping = true;
    }
    wakeWatcher();
    // The open task starts the watcher, and the watcher queues refreshes: let the queued work
    // run, stop the watcher, then the worker.
    worker->drain();
    // After the drain the open task is over, so `watcher` is no longer being assigned; it is not
    // joinable if opening failed. The join comes before worker.reset() because the thread queues
    // its refreshes on the worker.
    if (watcher.joinable())
        watcher.join();
    worker.reset();
    {
        // Completions still parked are dropped without being called.
        std::lock_guard lock(hooksMutex);
        held.clear();
    }
    // Both threads are gone, so this thread may use the connection. The statements go first, as
    // sqlite3_close would otherwise refuse.
    statements.finalize();
    sqlite3_close(db);
    db = nullptr;
    if (watcherWake >= 0)
        ::close(watcherWake);
    watcherWake = -1;
}

SqliteDocumentDatabase::SqliteDocumentDatabase(QString filePath)
    : SqliteDocumentDatabase(std::move(filePath), Options{})
{
}

SqliteDocumentDatabase::SqliteDocumentDatabase(QString filePath, Options options) : m_impl(std::make_shared<Impl>())
{
    m_impl->filePath = std::move(filePath);
    m_impl->options = options;
    // At least one attempt: with 0 the loop in runTransaction would not run the body at all.
    m_impl->options.maxTransactionAttempts = std::max(1, options.maxTransactionAttempts);
    m_impl->watcherWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_impl->worker = std::make_unique<ThreadSerialQueue>(QStringLiteral("com.jqv.dorv.clouddb"));
    // Tasks carry a plain pointer. It stays valid because shutdown() waits for the worker before
    // the Impl is released.
    Impl *impl = m_impl.get();
    m_impl->worker->async([impl] { impl->open(); });
}

SqliteDocumentDatabase::~SqliteDocumentDatabase()
{
    // Released by a completion or a listener on its worker: the shutdown, which waits for the
    // worker, runs on another thread once this task is done.
    if (m_impl->worker && m_impl->worker->isCurrentThread()) {
        // Waiting for the worker on the worker itself would never end. Moving m_impl into the task
        // keeps the Impl alive until its shutdown is done, and leaves nothing here to use
        // afterwards.
        endOnAnotherThread([impl = std::move(m_impl)] { impl->shutdown(); });
        return;
    }
    m_impl->shutdown();
}

QString SqliteDocumentDatabase::filePath() const
{
    return m_impl->filePath;
}

// Blocks until the open task has finished; empty means the database is open.
QString SqliteDocumentDatabase::openError() const
{
    std::unique_lock lock(m_impl->openMutex);
    m_impl->openedCondition.wait(lock, [this] { return m_impl->opened; });
    return m_impl->openError;
}

void SqliteDocumentDatabase::waitForIdle() const
{
    m_impl->worker->drain();
}

void SqliteDocumentDatabase::waitForWatcherPolls(int count) const
{
    // The open task starts the watcher.
    waitForIdle();
    {
        std::unique_lock lock(m_impl->watcherMutex);
        // With 7 checks made and a count of 2 the target is 9. Taking the larger value keeps the
        // request of another waiting caller; a negative count adds nothing.
        const quint64 target = m_impl->polls + quint64(std::max(count, 0));
        m_impl->requestedPolls = std::max(m_impl->requestedPolls, target);
        m_impl->wakeWatcher();
        m_impl->pollCondition.wait(lock, [&] { return m_impl->polls >= target || !m_impl->watching; });
    }
    // The checks may have queued a refresh; this waits until it has been delivered.
    waitForIdle();
}

void SqliteDocumentDatabase::getDocument(const QString &path, GetCompletion completion)
{
    Impl *impl = m_impl.get();
    impl->worker->async([impl, path, completion = std::move(completion)] {
        // The order decides which error is reported: an injected one, then a failed opening, then
        // a bad path. The database is read only if none applies.
        std::optional<DocumentError> error = impl->takeFailure(Operation::Get);
        if (!error)
            error = impl->notOpen();
        if (!error && !isValidDocumentPath(path))
            error = invalidPath(path);
        std::optional<DocumentSnapshot> snapshot;
        if (!error) {
            if (std::optional<StoredDocument> stored = readDocument(impl->db, impl->statements, path, error))
                snapshot = DocumentSnapshot(path, std::move(stored->fields));
        }
        // Captured by value, since the response may be parked and run long after this task has
        // ended.
        impl->respond(Operation::Get, [completion, snapshot, error] { completion(snapshot, error); });
    });
}

void SqliteDocumentDatabase::setData(const QString &path, const DocumentFields &fields, SetOption option,
                                     Completion completion)
{
    Impl *impl = m_impl.get();
    const Operation operation = option == SetOption::Merge ? Operation::Merge : Operation::Set;
    impl->worker->async([impl, path, fields, option, operation, completion = std::move(completion)] {
        std::optional<DocumentError> error = impl->takeFailure(operation);
        if (!error)
            error = impl->notOpen();
        if (!error && !isValidDocumentPath(path))
            error = invalidPath(path);
        // There is nothing to compare for a plain write, so the conflict test is empty and the
        // result is either committed or an error in `error`.
        if (!error)
            impl->commit({{path, fields, option}}, {}, error);
        impl->respond(operation, [completion, error] { completion(error); });
    });
}

// Runs the body without a lock and commits only if the documents it read are unchanged; otherwise
// it runs the body again, up to the limit. The body therefore has to tolerate being repeated. It
// runs on the worker, so waiting in it for another operation of this database would block.
void SqliteDocumentDatabase::runTransaction(TransactionBody body, TransactionCompletion completion)
{
    Impl *impl = m_impl.get();
    impl->worker->async([impl, body = std::move(body), completion = std::move(completion)] {
        // Called within the task, so a reference to the completion will do here; the response
        // takes its own copies because it may be held.
        auto finish = [impl, &completion](DocumentValue result, std::optional<DocumentError> error) {
            impl->respond(Operation::Transaction,
                          [completion, result, error] { completion(error ? DocumentValue() : result, error); });
        };
        std::optional<DocumentError> failure = impl->takeFailure(Operation::Transaction);
        if (!failure)
            failure = impl->notOpen();
        if (failure)
            return finish({}, failure);

        const int maxAttempts = impl->options.maxTransactionAttempts;
        for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
            ++impl->attempts;
            SqliteTransaction transaction(*impl);
            std::optional<DocumentError> errorSlot;
            DocumentValue result;
            try {
                result = body(transaction, errorSlot);
            } catch (const std::exception &e) {
                errorSlot = DocumentError{DocumentError::Code::Internal, QString::fromUtf8(e.what())};
            }
            // The body's own error comes first, then a failed read, then an invalid write path.
            // Any of them ends the transaction without another attempt; only conflicts are
            // retried.
            if (!errorSlot)
                errorSlot = transaction.readError();
            if (!errorSlot)
                errorSlot = transaction.writeError();
            if (errorSlot)
                return finish({}, errorSlot);

            // Copied under the lock and called without it, so the hook may use the other test
            // functions. It runs between the body and BEGIN, which is where a write from another
            // connection causes a conflict.
            std::function<void(int)> hook;
            {
                std::lock_guard lock(impl->hooksMutex);
                hook = impl->beforeCommit;
            }
            if (hook)
                hook(attempt);

            const auto conflicts = [impl, &transaction] {
                {
                    std::lock_guard lock(impl->hooksMutex);
                    // Each commit uses up one forced conflict: a count of 2 makes two attempts
                    // fail and lets the third go on to the real comparison.
                    if (impl->forcedConflicts > 0) {
                        --impl->forcedConflicts;
                        return true;
                    }
                }
                for (const auto &[path, version] : transaction.readVersions()) {
                    std::optional<DocumentError> readError;
                    std::optional<StoredDocument> now = readDocument(impl->db, impl->statements, path, readError);
                    // A document that cannot be read again counts as changed, so the next attempt
                    // runs into the problem in its body. A document that was missing and still is
                    // compares 0 with 0.
                    if (!now || now->version != version)
                        return true;
                }
                return false;
            };
            std::optional<DocumentError> error;
            switch (impl->commit(transaction.writes(), conflicts, error)) {
            case Impl::CommitResult::Committed:
                return finish(result, std::nullopt);
            case Impl::CommitResult::Failed:
                return finish({}, error);
            case Impl::CommitResult::Conflict:
                break;
            }
        }
        finish({}, DocumentError{DocumentError::Code::Aborted,
                                 QStringLiteral("The transaction failed after %1 attempts: the document kept changing.")
                                     .arg(maxAttempts)});
    });
}

std::unique_ptr<ListenerRegistration> SqliteDocumentDatabase::addSnapshotListener(const QString &path,
                                                                                  SnapshotListener listener)
{
    auto state = std::make_shared<ListenerState>();
    state->path = path;
    state->callback = std::move(listener);
    quint64 id;
    {
        // Entered before the watcher is woken, because the watcher decides by this map whether it
        // has anything to wait for.
        std::lock_guard lock(m_impl->listenersMutex);
        id = m_impl->nextListenerId++;
        m_impl->listeners.emplace(id, state);
    }
    // The watcher starts watching for other connections' commits.
    m_impl->wakeWatcher();
    Impl *impl = m_impl.get();
    impl->worker->async([impl, state] {
        if (!isValidDocumentPath(state->path)) {
            // Stays uninitialised, so no commit delivers to it.
            Impl::deliver(*state, std::nullopt, invalidPath(state->path));
            return;
        }
        impl->deliverInitial(state);
    });
    return std::make_unique<SqliteListenerRegistration>(m_impl, id, state);
}

void SqliteDocumentDatabase::injectFailure(Operation operation, DocumentError error, int times)
{
    std::lock_guard lock(m_impl->hooksMutex);
    for (int i = 0; i < times; ++i)
        m_impl->failures[operation].push_back(error);
}

// Goes through the worker so that the callback runs where real deliveries do. The remembered
// version is not touched, so the next real change still arrives.
void SqliteDocumentDatabase::injectListenerError(const QString &path, DocumentError error)
{
    Impl *impl = m_impl.get();
    impl->worker->async([impl, path, error] {
        for (const std::shared_ptr<ListenerState> &state : impl->listenersSnapshot()) {
            if (state->path == path)
                Impl::deliver(*state, std::nullopt, error);
        }
    });
}

// Turning the hold off affects later responses only; those already parked stay until
// releaseHeldResponse() takes them.
void SqliteDocumentDatabase::setHoldResponses(Operation operation, bool hold)
{
    std::lock_guard lock(m_impl->hooksMutex);
    if (hold)
        m_impl->holding.insert(operation);
    else
        m_impl->holding.erase(operation);
}

int SqliteDocumentDatabase::heldResponseCount() const
{
    std::lock_guard lock(m_impl->hooksMutex);
    return int(m_impl->held.size());
}

// Indexes follow the order of parking and close up after a release: with three parked, releasing 0
// makes the former 1 the new 0. An index out of range changes nothing and gives false.
bool SqliteDocumentDatabase::releaseHeldResponse(int index)
{
    std::function<void()> completion;
    {
        std::lock_guard lock(m_impl->hooksMutex);
        if (index < 0 || index >= int(m_impl->held.size()))
            return false;
        completion = std::move(m_impl->held[size_t(index)]);
        m_impl->held.erase(m_impl->held.begin() + index);
    }
    // Queued instead of called here, so the completion runs on the worker like any other, after
    // the tasks already waiting.
    m_impl->worker->async(std::move(completion));
    return true;
}

void SqliteDocumentDatabase::forceTransactionConflicts(int count)
{
    std::lock_guard lock(m_impl->hooksMutex);
    m_impl->forcedConflicts = count;
}

void SqliteDocumentDatabase::setBeforeCommitHook(std::function<void(int attempt)> hook)
{
    std::lock_guard lock(m_impl->hooksMutex);
    m_impl->beforeCommit = std::move(hook);
}

// Counts attempts over all transactions since construction, retries included; it is not reset in
// between.
int SqliteDocumentDatabase::transactionAttemptCount() const
{
    return m_impl->attempts;
}

std::optional<QByteArray> SqliteDocumentDatabase::rawDocument(const QString &path) const
{
    // Called only to wait until the open task has created the file and its table; the text it
    // returns is not used.
    openError();
    return selectOne<QByteArray>(m_impl->filePath, "SELECT fields FROM documents WHERE path = ?1", path,
                                 [](Statement &row) { return row.columnText(0); });
}

std::optional<qint64> SqliteDocumentDatabase::storedVersion(const QString &path) const
{
    // Waits for the open task, as in rawDocument().
    openError();
    return selectOne<qint64>(m_impl->filePath, "SELECT version FROM documents WHERE path = ?1", path,
                             [](Statement &row) { return row.columnInt64(0); });
}

QByteArray SqliteDocumentDatabase::encodeFields(const DocumentFields &fields)
{
    return TaggedDocumentJson::encode(fields);
}

std::optional<DocumentFields> SqliteDocumentDatabase::decodeFields(const QByteArray &json)
{
    return TaggedDocumentJson::decode(json);
}
