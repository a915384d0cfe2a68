#pragma once

#include "Platform/Cloud/DocumentDatabase.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The document database the program uses out of the box: a local SQLite file (by default
// "<application support>/Dorv/clouddb.sqlite"). Every instance, in this process or another,
// that opens the same file shares the same documents, and its listeners see the others'
// commits: this is how a second device runs on one machine.
//
// Schema (user_version 1, WAL journal):
//
//   CREATE TABLE documents (
//       path        TEXT PRIMARY KEY NOT NULL,  -- "users/{uid}", "users/{uid}/devices/{id}", ...
//       fields      TEXT NOT NULL,              -- the fields as tagged JSON, below
//       version     INTEGER NOT NULL,           -- 1 at creation, +1 at every write
//       update_time REAL NOT NULL               -- seconds since 1970 of the last write
//   );
//
// A missing row is a missing document (version 0). `fields` is one JSON object whose members
// are the document's fields, each value tagged with its kind so that kinds survive the round
// trip:
//   {"null": true}  {"bool": true}  {"int": "-42"}  {"double": 0.5}  {"text": "..."}
//   {"timestamp": {"seconds": "1700000000", "nanos": 5000}}  {"list": [tagged, ...]}
//   {"map": {"key": tagged, ...}}
// Integers and timestamp seconds are decimal text (all 64 bits survive); a non-finite double is
// the text "NaN", "Infinity" or "-Infinity".
//
// Threads: one worker thread runs every operation, its completion and listener deliveries in
// order; while any listener is registered, a watcher thread notices other connections' commits
// (PRAGMA data_version, checked when the file or its journal is written, or every
// `Options::pollInterval` where the folder cannot be watched) and has the worker deliver the
// changed documents. Destroying the instance finishes the queued work, drops held responses and
// joins both threads; destroyed on the worker (by a completion or a listener), it does so on a
// thread of its own once that delivery is done.
class SqliteDocumentDatabase final : public DocumentDatabase {
public:
    struct Options {
        std::chrono::milliseconds pollInterval{250};
        int maxTransactionAttempts = 5;
        // Off: commits are not flushed to the disk (synchronous=OFF), for files a test throws away.
        bool durable = true;
    };

    // The folder is created when missing. When the file cannot be opened every operation fails
    // with Unavailable (see `openError`).
    explicit SqliteDocumentDatabase(QString filePath);
    SqliteDocumentDatabase(QString filePath, Options options);
    ~SqliteDocumentDatabase() override;

    SqliteDocumentDatabase(const SqliteDocumentDatabase &) = delete;
    SqliteDocumentDatabase &operator=(const SqliteDocumentDatabase &) = delete;

    void getDocument(const QString &path, GetCompletion completion) override;
    void setData(const QString &path, const DocumentFields &fields, SetOption option, Completion completion) override;
    void runTransaction(TransactionBody body, TransactionCompletion completion) override;
    std::unique_ptr<ListenerRegistration> addSnapshotListener(const QString &path, SnapshotListener listener) override;

    QString filePath() const;
    // Blocks until the file has been opened (or failed to); empty when it is open.
    QString openError() const;
    // Blocks until every operation queued so far has run, with its completion and deliveries.
    // Not to be called from a completion or listener.
    void waitForIdle() const;

    // Blocks until the watcher has checked the file for other connections' commits `count`
    // more times and what it found has been delivered: with 2 or more, a whole check begun
    // after the call. The watcher makes these checks at once, not at its interval. Returns at
    // once when there is no watcher.
    void waitForWatcherPolls(int count) const;

    // Test hooks.
    enum class Operation { Get, Set, Merge, Transaction, TransactionGet };
    // The next `times` calls of the operation fail with `error` and touch nothing.
    void injectFailure(Operation operation, DocumentError error, int times = 1);
    // Delivers `error` to every listener now registered on the path.
    void injectListenerError(const QString &path, DocumentError error);
    // While holding, the operation does its work at once but its completion waits until it is
    // released: a held read answers with the document as it was when it was called.
    void setHoldResponses(Operation operation, bool hold);
    int heldResponseCount() const;
    // Runs the held completion at `index` (0 = the oldest); false when there is none.
    bool releaseHeldResponse(int index = 0);
    // The next `count` transaction commits find their documents changed, as if another client
    // had written them, and retry.
    void forceTransactionConflicts(int count);
    // Runs on the worker thread after a transaction body and before its commit check, with the
    // attempt number (1, 2, ...): a test writes through another instance here to make real
    // contention.
    void setBeforeCommitHook(std::function<void(int attempt)> hook);
    // Transaction bodies run so far.
    int transactionAttemptCount() const;
    // The stored row as it is in the file, read through a connection of its own.
    std::optional<QByteArray> rawDocument(const QString &path) const;
    std::optional<qint64> storedVersion(const QString &path) const;

    static QByteArray encodeFields(const DocumentFields &fields);
    static std::optional<DocumentFields> decodeFields(const QByteArray &json);

    struct Impl; // shared with the registrations and the transaction handle

private:
    std::shared_ptr<Impl> m_impl;
};
