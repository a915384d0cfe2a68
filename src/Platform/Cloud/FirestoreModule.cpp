/*
 * Opens the cloud document database through a function found in a library that is loaded at run
 * time. If the function cannot be found, or returns no database, the caller gets a substitute
 * whose operations all fail with Unavailable, so it needs no null check. One overload looks the
 * library up once and keeps the result, while the other searches the given candidates on each
 * call.
 */
#include "Platform/Cloud/FirestoreModule.h"

#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Modules.h"
#include "Platform/Runtime/SerialQueue.h"

#include <mutex>

namespace {

const QString firestoreModuleName = QStringLiteral("libdorv_firestore.so");

struct LoadedFirestoreModule {
    FirestoreModuleEntry entry = nullptr;
    QString error;
};

LoadedFirestoreModule loadFirestoreModule(const QStringList &candidates)
{
    LoadedFirestoreModule module;
    // The lookup is by name alone, so the library's function must have exactly the signature of
    // FirestoreModuleEntry.
    module.entry = reinterpret_cast<FirestoreModuleEntry>(
        resolveModuleFunction(candidates, "dorvOpenFirestoreDatabase", &module.error));
    return module;
}

// Stands in for the client when its module cannot be loaded: every call fails with Unavailable
// on the database's own thread, as the client's calls complete.
class UnavailableDocumentDatabase final : public DocumentDatabase {
public:
    explicit UnavailableDocumentDatabase(const QString &reason)
        : m_error{DocumentError::Code::Unavailable, QStringLiteral("Cloud database unavailable: ") + reason}
    {
    }

    void getDocument(const QString &, GetCompletion completion) override
    {
        // Queued rather than called here, so the caller is not re-entered before its own call
        // returns. The task carries its own copy of the error.
        m_queue.async([completion = std::move(completion), error = m_error] { completion(std::nullopt, error); });
    }

    void setData(const QString &, const DocumentFields &, SetOption, Completion completion) override
    {
        m_queue.async([completion = std::move(completion), error = m_error] { completion(error); });
    }

    void runTransaction(TransactionBody, TransactionCompletion completion) override
    {
        // The body is never run; the completion gets a null result beside the error.
        m_queue.async([completion = std::move(completion), error = m_error] { completion(DocumentValue(), error); });
    }

    std::unique_ptr<ListenerRegistration> addSnapshotListener(const QString &, SnapshotListener listener) override
    {
        auto registration = std::make_unique<Registration>();
        // The task shares the state, not the registration, which may be destroyed before the task
        // runs.
        m_queue.async([state = registration->state, listener = std::move(listener), error = m_error] {
            // Held while the listener runs, so a remove() on another thread waits for the delivery
            // to finish, and one that came first suppresses it.
            std::lock_guard lock(state->mutex);
            if (!state->removed)
                listener(std::nullopt, error);
        });
        return registration;
    }

private:
    struct RegistrationState {
        // Recursive: the listener may remove itself.
        std::recursive_mutex mutex;
        bool removed = false;
    };

    class Registration final : public ListenerRegistration {
    public:
        ~Registration() override { remove(); }
        void remove() override
        {
            std::lock_guard lock(state->mutex);
            state->removed = true;
        }
        // Shared with the queued task: if the listener destroys its own registration, the mutex
        // that the task still holds stays alive.
        std::shared_ptr<RegistrationState> state = std::make_shared<RegistrationState>();
    };

    DocumentError m_error;
    // Last: destroyed first, so that a delivery under way finishes while the rest is alive.
    ThreadSerialQueue m_queue{QStringLiteral("com.jqv.dorv.cloud-unavailable")};
};

std::unique_ptr<DocumentDatabase> openWith(const LoadedFirestoreModule &module,
                                           const FirestoreDocumentDatabase::Options &options)
{
    QString error = module.error;
    if (module.entry) {
        // The returned pointer is owned from here on. Null is taken to mean that the library did
        // not accept the version passed.
        if (DocumentDatabase *database = module.entry(firestoreModuleVersion, &options))
            return std::unique_ptr<DocumentDatabase>(database);
        error = firestoreModuleName + QStringLiteral(" is of another version");
    }
    consoleLog(QStringLiteral("⚠️ [Cloud] Cloud database unavailable: ") + error);
    return std::make_unique<UnavailableDocumentDatabase>(error);
}

} // namespace

std::unique_ptr<DocumentDatabase> openFirestoreDocumentDatabase(FirestoreDocumentDatabase::Options options)
{
    // Initialised once, even with concurrent callers. A failed load is kept as well, so later
    // calls get the substitute until the program restarts.
    static const LoadedFirestoreModule module = loadFirestoreModule(moduleCandidates(firestoreModuleName));
    return openWith(module, options);
}

std::unique_ptr<DocumentDatabase> openFirestoreDocumentDatabase(FirestoreDocumentDatabase::Options options,
                                                                const QStringList &candidates)
{
    // Leaves the result kept by the other overload untouched.
    return openWith(loadFirestoreModule(candidates), options);
}
