#pragma once

#include "Platform/Cloud/DocumentDatabase.h"
#include "Platform/Runtime/Console.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The document database on a Firestore database, hosted or its local emulator, over the
// Firestore v1 gRPC API.
//
// Values map one to one onto Firestore values (a timestamp keeps the server's precision, which is
// microseconds on the emulator); the server-time placeholder becomes a REQUEST_TIME field
// transform. A value that Firestore cannot hold (a list inside a list, the placeholder inside a
// list) fails the whole write with InvalidArgument. Kinds that this client has no value for
// (bytes, references, geographic points) read as null.
//
// Threads: one worker thread runs get, set and transaction calls in order, with their
// completions. Each listener registration has a thread of its own that holds one Listen stream
// and delivers on it; a stream that drops is reopened with a backoff (`initialBackoff` doubling
// to `maxBackoff`) and resumes where it stood, and once it is back the listener gets the latest
// state. Every unary call has `callDeadline`. Destroying the instance finishes the queued work,
// ends the streams and joins every thread; destroyed on one of those threads (by a completion or
// a listener), it does so on a thread of its own.
//
// Errors: UNAVAILABLE and DEADLINE_EXCEEDED give Unavailable, INVALID_ARGUMENT gives
// InvalidArgument, PERMISSION_DENIED and UNAUTHENTICATED give Unauthenticated, anything else
// Internal. A transaction whose commit is ABORTED (or whose read finds the document taken by
// another) runs again, at most `maxTransactionAttempts` times, and then fails with Aborted. A
// transaction commit that ends without the server's answer (deadline, lost connection, an
// internal error) may have been applied: it fails with OutcomeUnknown and the body does not run
// again. A set in that case fails with Unavailable and says that it may have been written.
//
// The client is built as its own library (libdorv_firestore.so): the program loads it when a
// cloud database is opened (Platform/Cloud/FirestoreModule.h); tests link it.
class __attribute__((visibility("default"))) FirestoreDocumentDatabase final : public DocumentDatabase {
public:
    // The bearer token of the signed-in user for the next call; none sends no credentials.
    // Called on the database's threads. The token is never logged.
    using TokenSource = std::function<std::optional<QString>()>;

    struct Options {
        QString host;      // "127.0.0.1:8080"
        QString projectId; // "demo-dorv"
        QString databaseId = QStringLiteral("(default)");
        bool useTls = false;
        TokenSource idToken;
        std::chrono::milliseconds callDeadline{10000};
        std::chrono::milliseconds initialBackoff{1000};
        std::chrono::milliseconds maxBackoff{60000};
        int maxTransactionAttempts = 5;
        // Where the client's log lines go: the console of the program that made the options.
        void (*log)(const QString &line) = &consoleLog;
    };

    // The local emulator at `hostPort`, in plain text.
    static Options emulator(const QString &hostPort, const QString &projectId, TokenSource idToken = {});
    // The hosted service, over TLS.
    static Options hosted(const QString &projectId, TokenSource idToken);
    // An unsigned ID token for `uid` that the emulator's security rules accept (the hosted
    // service refuses it).
    static QString emulatorIdToken(const QString &uid, const QString &projectId);

    explicit FirestoreDocumentDatabase(Options options);
    ~FirestoreDocumentDatabase() override;

    FirestoreDocumentDatabase(const FirestoreDocumentDatabase &) = delete;
    FirestoreDocumentDatabase &operator=(const FirestoreDocumentDatabase &) = delete;

    void getDocument(const QString &path, GetCompletion completion) override;
    void setData(const QString &path, const DocumentFields &fields, SetOption option, Completion completion) override;
    void runTransaction(TransactionBody body, TransactionCompletion completion) override;
    std::unique_ptr<ListenerRegistration> addSnapshotListener(const QString &path, SnapshotListener listener) override;

    const Options &options() const;
    // Blocks until every operation queued so far has run, with its completion. Listener
    // deliveries come on their own threads. Not to be called from a completion.
    void waitForIdle() const;

    // Test hooks, as on the embedded database.
    // Runs on the worker thread after a transaction body and before its commit, with the
    // attempt number (1, 2, ...).
    void setBeforeCommitHook(std::function<void(int attempt)> hook);
    // The next `count` transaction attempts are rolled back instead of committed, as if the
    // server had aborted them, and run again.
    void forceTransactionConflicts(int count);
    // Transaction bodies run so far.
    int transactionAttemptCount() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
