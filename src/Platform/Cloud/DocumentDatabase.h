#pragma once

#include "Platform/Cloud/DocumentValue.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// An error of the document database client.
struct DocumentError {
    enum class Code {
        Unavailable,     // the database cannot be reached or opened
        Aborted,         // a transaction gave up after its retries
        InvalidArgument, // a malformed path or value
        DataLoss,        // a stored document that cannot be read
        Unauthenticated, // no valid sign-in, or the signed-in user may not touch the document
        Internal,
        OutcomeUnknown,  // a transaction's commit went out but its answer did not come: it may have taken effect
    };

    Code code = Code::Internal;
    QString message;

    QString localizedDescription() const { return message; }
    friend bool operator==(const DocumentError &, const DocumentError &) = default;
};

// A document as read at one moment: its path and its fields, or none when the document does not
// exist. An existing document may have no fields.
class DocumentSnapshot {
public:
    DocumentSnapshot(QString path, std::optional<DocumentFields> data)
        : m_path(std::move(path)), m_data(std::move(data))
    {
    }

    const QString &path() const { return m_path; }
    bool exists() const { return m_data.has_value(); }
    const std::optional<DocumentFields> &data() const { return m_data; }

private:
    QString m_path;
    std::optional<DocumentFields> m_data;
};

// How a write treats the fields that it does not name.
enum class SetOption {
    // The document becomes exactly the given fields.
    Overwrite,
    // Each given top-level field is written whole; every other field stays. A map-valued field
    // is replaced whole, not merged key by key. A missing document is created.
    Merge,
};

// The handle a transaction body reads and writes through.
class DocumentTransaction {
public:
    virtual ~DocumentTransaction() = default;
    // The document as this attempt sees it; none, with `error` filled, when the read fails.
    virtual std::optional<DocumentSnapshot> getDocument(const QString &path, std::optional<DocumentError> &error) = 0;
    // Takes effect at the commit, in the order given.
    virtual void setData(const QString &path, const DocumentFields &fields, SetOption option) = 0;
};

// A snapshot listener's registration. `remove()` (or destroying the registration) stops
// deliveries: once it returns, the listener is not called again, and a delivery under way on
// another thread has finished. It may be called from inside the listener itself.
class ListenerRegistration {
public:
    virtual ~ListenerRegistration() = default;
    virtual void remove() = 0;
};

// The cloud document database client. Documents are addressed by slash-separated paths of
// collection / document id pairs: "users/{uid}", "users/{uid}/devices/{id}",
// "users/{uid}/chat/thread". A path with an odd number of segments, an empty segment or a
// segment "." or ".." is refused with InvalidArgument.
//
// Every operation returns at once. Completions and listener deliveries run on a thread of the
// database (never the caller's main thread); callers that touch main-thread state hop there
// with MainLoop::post.
class DocumentDatabase {
public:
    using Completion = std::function<void(const std::optional<DocumentError> &error)>;
    // Exactly one of the two is present.
    using GetCompletion =
        std::function<void(const std::optional<DocumentSnapshot> &snapshot, const std::optional<DocumentError> &error)>;
    using SnapshotListener = GetCompletion;
    // Runs once per attempt. It reads and writes only through the handle and has no other
    // effect, because it may run several times. Filling `errorSlot` ends the transaction with
    // that error and without a write.
    using TransactionBody =
        std::function<DocumentValue(DocumentTransaction &transaction, std::optional<DocumentError> &errorSlot)>;
    // On success the body's result of the attempt that committed, and no error.
    using TransactionCompletion =
        std::function<void(const DocumentValue &result, const std::optional<DocumentError> &error)>;

    virtual ~DocumentDatabase() = default;

    virtual void getDocument(const QString &path, GetCompletion completion) = 0;
    virtual void setData(const QString &path, const DocumentFields &fields, SetOption option,
                         Completion completion) = 0;
    // Optimistic: the body runs against the documents as they are; when one that it read has
    // changed by the commit, nothing is written and the body runs again, a bounded number of
    // times, after which the transaction fails with Aborted. Completes exactly once; a commit
    // whose answer is lost is not run again and fails with OutcomeUnknown.
    virtual void runTransaction(TransactionBody body, TransactionCompletion completion) = 0;
    // The listener gets the document's current state soon after registration, then a snapshot
    // after every commit that changes the document (this client's own writes and other
    // clients' alike; commits that follow each other closely may arrive as one snapshot of the
    // latest state). A read failure reaches it as an error; it stays registered.
    virtual std::unique_ptr<ListenerRegistration> addSnapshotListener(const QString &path,
                                                                      SnapshotListener listener) = 0;

    static bool isValidDocumentPath(const QString &path);
    // "users/{userId}"; for an empty id or one holding a slash, a path that every operation
    // refuses.
    static QString userDocumentPath(const QString &userId);
};
