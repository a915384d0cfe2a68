#pragma once

#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// The signed-in account as the authentication client reports it.
struct AuthUser {
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;
};

// An error of the authentication client.
struct AuthError {
    enum class Code {
        InvalidCredential,     // malformed, wrongly signed, expired or for another audience
        MissingOrInvalidNonce, // the token's nonce is not the hash of the raw nonce
        OperationNotAllowed,   // a provider that this client does not accept
        KeychainError,         // the signed-in state could not be stored or removed
        Internal,
    };

    Code code = Code::Internal;
    QString message;

    QString localizedDescription() const { return message; }
    friend bool operator==(const AuthError &, const AuthError &) = default;
};

// A sign-in credential from an identity provider: its ID token and the raw nonce that the
// sign-in request hashed into it. Never logged or stored.
struct AuthCredential {
    QString providerId;
    QString idToken;
    QString rawNonce;
    std::optional<QString> accessToken;
};

namespace OAuthProvider {
// The identity provider of the sign-in flow.
inline const QString appleProviderId = QStringLiteral("apple.com");

inline AuthCredential credential(const QString &providerId, const QString &idToken, const QString &rawNonce,
                                 std::optional<QString> accessToken = std::nullopt)
{
    return {providerId, idToken, rawNonce, std::move(accessToken)};
}
} // namespace OAuthProvider

// The authentication client: sign-in with a provider's credential, the current user, sign-out
// and a state listener that is called once at registration with the current state and then on
// every change, on the thread that made the change.
class AuthClient {
public:
    using StateListener = std::function<void(const std::optional<AuthUser> &user)>;
    using ListenerHandle = quint64;
    // Exactly one of the two is present.
    using SignInCompletion =
        std::function<void(const std::optional<AuthUser> &user, const std::optional<AuthError> &error)>;

    virtual ~AuthClient() = default;
    virtual std::optional<AuthUser> currentUser() const = 0;
    virtual ListenerHandle addStateDidChangeListener(StateListener listener) = 0;
    virtual void removeStateDidChangeListener(ListenerHandle handle) = 0;
    // The completion may run before this returns, on the caller's thread, or later on another.
    virtual void signIn(const AuthCredential &credential, SignInCompletion completion) = 0;
    // On failure nothing changes.
    virtual std::optional<AuthError> signOut() = 0;
};

// An in-process client whose signed-in user the test sets; listeners and the sign-in
// completion are called on the caller's thread. A sign-in succeeds with the user given to
// `setSignInUser` (by default one whose uid is "simulated-user") unless a sign-in error is set.
class SimulatedAuthClient : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override;
    ListenerHandle addStateDidChangeListener(StateListener listener) override;
    void removeStateDidChangeListener(ListenerHandle handle) override;
    void signIn(const AuthCredential &credential, SignInCompletion completion) override;
    std::optional<AuthError> signOut() override;

    void setCurrentUser(const std::optional<AuthUser> &user);
    int listenerCount() const;
    void setSignInUser(const AuthUser &user);
    void setSignInError(const std::optional<AuthError> &error);
    void setSignOutError(const std::optional<AuthError> &error);
    int signInCount() const;
    // The provider of the last sign-in's credential.
    QString lastProviderId() const;

private:
    mutable std::mutex m_mutex;
    std::optional<AuthUser> m_user;
    std::map<ListenerHandle, StateListener> m_listeners;
    ListenerHandle m_next = 1;
    AuthUser m_signInUser{QStringLiteral("simulated-user"), std::nullopt, std::nullopt};
    std::optional<AuthError> m_signInError;
    std::optional<AuthError> m_signOutError;
    int m_signInCount = 0;
    QString m_lastProviderId;
};
