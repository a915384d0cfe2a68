#pragma once

#include "Core/Models/UserModel.h"
#include "Platform/Cloud/AuthClient.h"

#include <QObject>
#include <QVariant>
#include <optional>

class MainLoop;
class Preferences;

// The user stored under "currentUser" in the standard preferences; none when nothing is
// stored or the bytes do not decode.
std::optional<UserModel> loadStoredCurrentUser(const Preferences &standard);

// The application's shared state for its windows: the signed-in user. Used on the main thread.
class AppState : public QObject {
    Q_OBJECT
    // For views: no value when nobody is signed in, otherwise a map of the user's fields.
    Q_PROPERTY(QVariant currentUser READ currentUserValue NOTIFY currentUserChanged)

public:
    // Starts from the stored user and listens to the authentication client: a report of no
    // user after the first one clears the stored user.
    AppState(Preferences &standard, AuthClient &auth, MainLoop &mainLoop, QObject *parent = nullptr);
    ~AppState() override;

    static AppState &shared();

    std::optional<UserModel> currentUser() const { return m_currentUser; }
    // Publishes the user only; nothing is stored.
    void setCurrentUser(const std::optional<UserModel> &user);
    QVariant currentUserValue() const;

    // Stores the user under "currentUser", then publishes it (also when it cannot be encoded).
    void saveCurrentUser(const UserModel &user);
    // Removes the stored user, writes the preferences through and publishes no user.
    Q_INVOKABLE void clearCurrentUser();

    std::optional<AuthClient::ListenerHandle> authStateHandle() const { return m_authStateHandle; }

signals:
    void currentUserChanged();

private:
    Preferences &m_standard;
    AuthClient &m_auth;
    std::optional<UserModel> m_currentUser;
    std::optional<AuthClient::ListenerHandle> m_authStateHandle;
};
