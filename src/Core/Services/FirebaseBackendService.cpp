/*
 * Forwards sign-in and user document calls to the authentication and database clients and posts
 * their results to the main loop. The one-shot calls capture the loop but not the service, so
 * their answers do not depend on its lifetime. Realtime updates take another path: the listener
 * holds a weak pointer to a shared target and calls the callback stored there directly. One mutex
 * guards the registration and another the callback; the two are never held together.
 */
#include "Core/Services/FirebaseBackendService.h"

#include "Core/Services/Logger.h"
#include "Core/Services/MergeSessions.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"

namespace {

const QString startListeningFunction = QStringLiteral("startListening(userId:onChange:)");

double secondsSince1970(const QDateTime &moment)
{
    // Keeps the milliseconds as a fraction: 1500 ms becomes 1.5.
    return double(moment.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

FirebaseBackendService::FirebaseBackendService(AuthClient &auth, DocumentDatabase &db, MainLoop &mainLoop,
                                               const Clock &clock)
    : m_auth(auth), m_db(db), m_mainLoop(mainLoop), m_clock(clock)
{
}

FirebaseBackendService::~FirebaseBackendService()
{
    // The registration is taken out under the lock and removed after it is released, as in
    // stopListening. The target goes away with the members afterwards, and from then on the
    // listener's weak pointer finds nothing.
    std::unique_ptr<ListenerRegistration> registration;
    {
        std::lock_guard lock(m_mutex);
        registration = std::move(m_userDocumentListener);
    }
    if (registration)
        registration->remove();
}

FirebaseBackendService &FirebaseBackendService::shared()
{
    // Created on first use and never deleted, so the destructor does not run for this instance,
    // and a listener still active at exit is not removed by it.
    static FirebaseBackendService *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new FirebaseBackendService(*services.auth, *services.documentDatabase, *services.mainLoop,
                                          *services.clock);
    }();
    return *instance;
}

void FirebaseBackendService::signInWithApple(const QString &idToken, const QString &rawNonce,
                                             SignInCompletion completion)
{
    // The callback refers to the loop instead of this, so the service may be gone when the answer
    // comes; the loop must still exist.
    MainLoop &loop = m_mainLoop;
    const AuthCredential credential = OAuthProvider::credential(OAuthProvider::appleProviderId, idToken, rawNonce);
    m_auth.signIn(credential, [&loop, completion = std::move(completion)](const std::optional<AuthUser> &user,
                                                                          const std::optional<AuthError> &error) {
        // The completion gets exactly one of the two: an error outweighs a user, and an answer
        // with neither is turned into an Internal error.
        std::optional<QString> userId;
        if (!error && user)
            userId = user->uid;
        std::optional<AuthError> failure = error;
        if (!error && !user)
            failure = AuthError{AuthError::Code::Internal, QStringLiteral("The sign-in gave no user.")};
        loop.post([completion, userId, failure] { completion(userId, failure); });
    });
}

void FirebaseBackendService::getUser(const QString &userId, GetUserCompletion completion)
{
    MainLoop &loop = m_mainLoop;
    m_db.getDocument(DocumentDatabase::userDocumentPath(userId),
                     [&loop, completion = std::move(completion)](const std::optional<DocumentSnapshot> &snapshot,
                                                                 const std::optional<DocumentError> &error) {
                         // Both stay empty when the document is missing or has no fields, so a new
                         // user is not reported as a failure.
                         std::optional<DocumentFields> fields;
                         std::optional<BackendError> failure;
                         if (error)
                             failure = BackendError::fromDatabase(*error);
                         else if (snapshot && snapshot->data() && !snapshot->data()->empty())
                             fields = snapshot->data();
                         loop.post([completion, fields, failure] { completion(fields, failure); });
                     });
}

void FirebaseBackendService::setUser(const QString &userId, const DocumentFields &fields, WriteCompletion completion)
{
    MainLoop &loop = m_mainLoop;
    m_db.setData(DocumentDatabase::userDocumentPath(userId), fields, SetOption::Overwrite,
                 [&loop, completion = std::move(completion)](const std::optional<DocumentError> &error) {
                     // The error is copied into the posted task, which runs after the reference
                     // passed to this callback may have ended.
                     loop.post([completion, error] { completion(error); });
                 });
}

void FirebaseBackendService::updateUser(const QString &userId, const DocumentFields &fields, WriteCompletion completion)
{
    MainLoop &loop = m_mainLoop;
    m_db.setData(DocumentDatabase::userDocumentPath(userId), fields, SetOption::Merge,
                 [&loop, completion = std::move(completion)](const std::optional<DocumentError> &error) {
                     loop.post([completion, error] { completion(error); });
                 });
}

void FirebaseBackendService::mergeSessionsAtomically(const QString &userId,
                                                     const std::vector<DocumentMap> &localSessions,
                                                     const std::map<QString, double> &deletedScheduleIds,
                                                     const DocumentFields &additionalUpdates,
                                                     MergeCompletion completion)
{
    // Taken once, before the transaction starts, so the merge works with the time of the call even
    // if the body runs late or more than once.
    const double callTime = secondsSince1970(m_clock.now());
    const QString path = DocumentDatabase::userDocumentPath(userId);
    MainLoop &loop = m_mainLoop;
    // The body owns copies of all its inputs, so it needs neither the caller's arguments nor the
    // service while it runs.
    m_db.runTransaction(
        [path, localSessions, deletedScheduleIds, additionalUpdates,
         callTime](DocumentTransaction &transaction, std::optional<DocumentError> &errorSlot) -> DocumentValue {
            std::optional<DocumentError> readError;
            const std::optional<DocumentSnapshot> snapshot = transaction.getDocument(path, readError);
            // No snapshot means the read itself failed: the error goes into the slot and the
            // returned value is empty. A missing document is different, as it comes with a
            // snapshot without data, and the merge then starts from an empty set of fields.
            if (!snapshot) {
                errorSlot = readError.value_or(
                    DocumentError{DocumentError::Code::Internal, QStringLiteral("The document could not be read.")});
                return {};
            }
            const MergedSessionsWrite write =
                mergeSessionsTransactionBody(snapshot->data().value_or(DocumentFields{}), localSessions,
                                             deletedScheduleIds, additionalUpdates, callTime);
            transaction.setData(path, write.fields, SetOption::Merge);
            // The count leaves the transaction as its result value, and the completion below turns
            // it back into a number.
            return write.mergedCount;
        },
        [&loop, completion = std::move(completion)](const DocumentValue &result,
                                                    const std::optional<DocumentError> &error) {
            std::optional<BackendError> failure;
            if (error)
                failure = BackendError::fromDatabase(*error);
            // After a failure the result is not looked at and the count is 0, so the completion
            // should check the error before using the number.
            const qint64 count = error ? 0 : mergedCountFromTransactionResult(result);
            loop.post([completion, count, failure] { completion(count, failure); });
        });
}

void FirebaseBackendService::startListening(const QString &userId, UserDataCallback onChange)
{
    // Has to come first, because it also clears the stored callback; called later, it would wipe
    // out the new one. It also removes the old listener before the new callback is in place, so an
    // update for the previous user cannot reach it.
    stopListening();
    {
        // Stored before the listener is added, since the first snapshot may arrive before
        // addSnapshotListener returns.
        std::lock_guard lock(m_target->mutex);
        m_target->onUserDataChanged = std::move(onChange);
    }
    std::weak_ptr<ListenerTarget> target = m_target;
    auto registration = m_db.addSnapshotListener(
        DocumentDatabase::userDocumentPath(userId),
        [target](const std::optional<DocumentSnapshot> &snapshot, const std::optional<DocumentError> &error) {
            // The strong pointer keeps the target alive until this delivery is finished, even if
            // the service is destroyed meanwhile.
            const std::shared_ptr<ListenerTarget> receiver = target.lock();
            if (!receiver)
                return;
            // Errors are only logged: the callback has no parameter for them, and the registration
            // stays held.
            if (error) {
                Logger::warning(QStringLiteral(" [Firebase] Snapshot listener error: ") +
                                        error->localizedDescription(),
                                    startListeningFunction);
                return;
            }
            if (snapshot && snapshot->data() && !snapshot->data()->empty()) {
                Logger::info(QStringLiteral(" [Firebase] Real-time update received"), startListeningFunction);
                // Copied under the lock and called after it is released, so a callback that leads
                // back to code taking this mutex does not block on itself.
                UserDataCallback callback;
                {
                    std::lock_guard lock(receiver->mutex);
                    callback = receiver->onUserDataChanged;
                }
                if (callback)
                    callback(*snapshot->data());
                return;
            }
            // Reached for a missing document or one without fields. The callback is not called, so
            // the receiver does not learn from here that a document was deleted.
            Logger::debug(QStringLiteral(" [Firebase] Snapshot received but no data"), startListeningFunction);
        });
    {
        std::lock_guard lock(m_mutex);
        m_userDocumentListener = std::move(registration);
    }
    Logger::success(QStringLiteral(" [Firebase] Started real-time listener for user: ") + userId,
                        startListeningFunction);
}

void FirebaseBackendService::stopListening()
{
    // Works without a running listener too: the removal is skipped, while the callback is still
    // cleared and the message logged.
    std::unique_ptr<ListenerRegistration> registration;
    {
        std::lock_guard lock(m_mutex);
        registration = std::move(m_userDocumentListener);
    }
    // Outside the lock: removing waits for a delivery under way.
    if (registration)
        registration->remove();
    {
        // Cleared once the listener is gone, which also releases whatever the callback had
        // captured.
        std::lock_guard lock(m_target->mutex);
        m_target->onUserDataChanged = nullptr;
    }
    Logger::info(QStringLiteral(" [Firebase] Stopped real-time listener"), QStringLiteral("stopListening()"));
}

bool FirebaseBackendService::hasUserDocumentListener() const
{
    std::lock_guard lock(m_mutex);
    // Tells that a registration is held, not that updates arrive; after a listener error it is
    // still true.
    return m_userDocumentListener != nullptr;
}
