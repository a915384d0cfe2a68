/*
 * Keeps three things in step around sign-in and sign-out: the user's backend document, the local
 * copy under one preferences key, and the analytics identity. createUserIfNeeded reads the
 * document, then updates or creates it; the local copy and the identity follow only once the
 * needed write has succeeded, and each branch ends by calling the completion. signOut undoes the
 * local side, but only after the authentication client has accepted the sign-out. The callbacks
 * hold references to the services and copies of the rest, so the services must outlive a request
 * under way.
 */
#include "Core/Services/UserService.h"

#include "Core/Models/JsonCoding.h"
#include "Core/Services/Analytics.h"
#include "Core/Services/Logger.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Preferences.h"

namespace {

const QString currentUserKey = QStringLiteral("currentUser");
const QString createFunction = QStringLiteral("createUserIfNeeded(_:)");

double secondsSinceEpoch(const QDateTime &moment)
{
    // Milliseconds are kept as the fraction: 1500 ms becomes 1.5.
    return double(moment.toMSecsSinceEpoch()) / 1000.0;
}

void storeUser(Preferences &preferences, const UserModel &user)
{
    // An encoding failure is swallowed here, so callers go on as usual and whatever was stored
    // before stays in place.
    try {
        preferences.setData(currentUserKey, Json::serialize(user.toJson()));
    } catch (const EncodingError &) {
        // Nothing is stored.
    }
}

std::optional<QString> textField(const DocumentFields &document, const QString &key)
{
    const auto it = document.find(key);
    return it == document.end() ? std::nullopt : it->second.toText();
}

bool hasText(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

// The value this sign-in writes; else the document's text; else what the sign-in gave.
std::optional<QString> storedValue(const std::optional<QString> &signIn, const DocumentFields &document,
                                   const QString &key)
{
    // With a stored name "Ann", a sign-in name of "" or none yields "Ann", while "Bob" yields
    // "Bob". Only when the document has no text either does the empty or absent sign-in value come
    // back unchanged.
    if (hasText(signIn))
        return signIn;
    if (std::optional<QString> text = textField(document, key))
        return text;
    return signIn;
}

} // namespace

QString describe(const UserServiceError &error)
{
    if (const auto *backend = std::get_if<BackendError>(&error))
        return backend->description();
    return std::get<DocumentError>(error).localizedDescription();
}

UserService::UserService(BackendServiceProtocol &backend, Preferences &preferences, const Clock &clock,
                         NotificationCenter &notifications)
    : m_backend(backend), m_preferences(preferences), m_clock(clock), m_notifications(notifications)
{
}

// The defaults are dereferenced at once, so they must be set up before this constructor runs.
UserService::UserService(BackendServiceProtocol &backend)
    : UserService(backend, *PlatformServices::defaults().standardPreferences, *PlatformServices::defaults().clock,
                  *PlatformServices::defaults().notifications)
{
}

void UserService::createUserIfNeeded(const UserModel &user, Completion completion)
{
    // Only long-lived services are captured: the caller may drop this object at once.
    BackendServiceProtocol &backend = m_backend;
    Preferences &preferences = m_preferences;
    const Clock &clock = m_clock;
    backend.getUser(
        user.id, [&backend, &preferences, &clock, user, completion](const std::optional<DocumentFields> &document,
                                                                    const std::optional<BackendError> &readError) {
            // A failed read must not pass for a missing document: the creation branch would merge
            // a new createdAt and onboarded = false over an existing user's values.
            if (readError)
                return completion(UserServiceError(*readError));

            if (document) {
                // Only values with text are sent, so a sign-in that brings no name or email does
                // not blank the ones in the document.
                DocumentFields updates;
                if (hasText(user.name))
                    updates.emplace(QStringLiteral("name"), *user.name);
                if (hasText(user.email))
                    updates.emplace(QStringLiteral("email"), *user.email);

                // The stored user is the document as read, with the values this sign-in writes.
                UserModel stored;
                // The document's own id goes into the local copy and to analytics, while the write
                // below is still addressed by user.id.
                stored.id = textField(*document, QStringLiteral("id")).value_or(user.id);
                stored.name = storedValue(user.name, *document, QStringLiteral("name"));
                stored.email = storedValue(user.email, *document, QStringLiteral("email"));
                if (const auto it = document->find(QStringLiteral("onboarded")); it != document->end())
                    stored.onboarded = it->second.toBool();

                // The common ending for the path with a write and the one without. It owns copies
                // of what it needs, because it may run after this callback has returned.
                const auto finish = [&preferences, stored, completion] {
                    storeUser(preferences, stored);
                    Analytics::identify(stored.id, stored.email, stored.name);
                    completion(std::nullopt);
                };
                // With neither a name nor an email to write, no request is made at all, so
                // lastLoginAt is not sent either.
                if (updates.empty())
                    return finish();
                updates.emplace(QStringLiteral("lastLoginAt"), secondsSinceEpoch(clock.now()));
                backend.updateUser(user.id, updates, [userId = user.id, finish, completion](const auto &writeError) {
                    if (writeError)
                        return completion(UserServiceError(*writeError));
                    Logger::success(QStringLiteral(" Updated existing user in backend: ") + userId, createFunction);
                    finish();
                });
                return;
            }

            // A merge-set, not a replacing set: a document that another device created since the
            // read keeps its other fields.
            const DocumentFields created{{QStringLiteral("id"), user.id},
                                         {QStringLiteral("name"), user.name.value_or(QString())},
                                         {QStringLiteral("email"), user.email.value_or(QString())},
                                         {QStringLiteral("createdAt"), secondsSinceEpoch(clock.now())},
                                         {QStringLiteral("onboarded"), false}};
            // The new document gets empty strings for a missing name or email, while the local
            // copy and analytics keep them absent.
            backend.updateUser(user.id, created, [&preferences, user, completion](const auto &writeError) {
                if (writeError)
                    return completion(UserServiceError(*writeError));
                Logger::success(QStringLiteral(" Created new user in backend: ") + user.id, createFunction);
                Analytics::identify(user.id, user.email, user.name);
                UserModel stored = user;
                // Matches the value just written to the document, whatever the caller's user
                // carried.
                stored.onboarded = false;
                storeUser(preferences, stored);
                completion(std::nullopt);
            });
        });
}

std::optional<AuthError> UserService::signOut()
{
    // Read before signing out, since the notification below still has to name the account that
    // left.
    const std::optional<AuthUser> user = m_backend.auth().currentUser();
    // On an error nothing below runs: the listener, the stored user and the analytics identity
    // stay as they were.
    if (std::optional<AuthError> error = m_backend.auth().signOut())
        return error;
    m_backend.stopListening();
    m_preferences.remove(currentUserKey);
    // Posted after the stored user is removed, so an observer that loads it finds none. The userId
    // is empty when nobody was signed in.
    m_notifications.post(didSignOutNotification, {{QStringLiteral("userId"), user ? user->uid : QString()}});
    Analytics::reset();
    Logger::success(QStringLiteral(" Signed out"), QStringLiteral("signOut()"));
    return std::nullopt;
}

void UserService::saveCurrentUser(const UserModel &user)
{
    storeUser(m_preferences, user);
}

std::optional<UserModel> UserService::loadCurrentUser() const
{
    // No entry gives none; an existing one is returned as tryDecode reads it.
    const std::optional<QByteArray> data = m_preferences.data(currentUserKey);
    if (!data)
        return std::nullopt;
    return Json::tryDecode<UserModel>(*data);
}
