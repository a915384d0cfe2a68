#pragma once

#include "Core/Models/UserModel.h"
#include "Core/Services/BackendServiceProtocol.h"

#include <functional>
#include <optional>
#include <variant>

class Clock;
class NotificationCenter;
class Preferences;

// A failure of the user document's read (the backend's error) or of its write (the database's).
using UserServiceError = std::variant<BackendError, DocumentError>;
QString describe(const UserServiceError &error);

// Connects a fresh sign-in with the user's cloud document and the locally stored current user
// ("currentUser"). Callers make one per use; an operation under way carries on when its
// UserService is gone.
class UserService {
public:
    using Completion = std::function<void(const std::optional<UserServiceError> &error)>;

    // Posted (userInfo "userId") when a sign-out has succeeded. The session store clears the
    // signed-out account's synced local data on it, so that the next account starts clean.
    static inline const QString didSignOutNotification = QStringLiteral("userDidSignOut");

    UserService(BackendServiceProtocol &backend, Preferences &preferences, const Clock &clock,
                NotificationCenter &notifications);
    // On the program's default preferences, clock and notification center.
    explicit UserService(BackendServiceProtocol &backend);

    // Creates the user document on the first sign-in, or refreshes name, e-mail and last-login
    // time on later ones; then stores the user and identifies it to analytics. The completion
    // runs on the main thread; on failure nothing is stored.
    void createUserIfNeeded(const UserModel &user, Completion completion);
    // Signs out of the authentication client; on success stops the realtime listener, removes
    // the stored user, posts didSignOutNotification and resets analytics.
    std::optional<AuthError> signOut();
    void saveCurrentUser(const UserModel &user);
    std::optional<UserModel> loadCurrentUser() const;

private:
    BackendServiceProtocol &m_backend;
    Preferences &m_preferences;
    const Clock &m_clock;
    NotificationCenter &m_notifications;
};
