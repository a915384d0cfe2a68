#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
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

// A client's signed-in user and its state listeners, for use from any thread. Listeners are
// called outside the lock, on the thread that registers them or changes the user. Each listener
// gets one call at a time and never a state older than one it has already had, so it ends on the
// latest user even when registration and changes race on several threads.
class AuthUserState {
public:
    std::optional<AuthUser> user() const;
    // Calls the listener once with the current user.
    AuthClient::ListenerHandle addListener(AuthClient::StateListener listener);
    void removeListener(AuthClient::ListenerHandle handle);
    // Stores the user and calls every listener with it.
    void setUser(const std::optional<AuthUser> &user);
    int listenerCount() const;

private:
    struct Subscriber {
        explicit Subscriber(AuthClient::StateListener listener) : listener(std::move(listener)) {}
        AuthClient::StateListener listener;
        // Recursive: a listener may change the user itself.
        std::recursive_mutex delivering;
        quint64 delivered = 0;
    };
    // Calls the listener unless it has had this state or a newer one.
    static void deliver(Subscriber &subscriber, quint64 version, const std::optional<AuthUser> &user);

    mutable std::mutex m_mutex;
    std::optional<AuthUser> m_user;
    quint64 m_version = 1;
    std::map<AuthClient::ListenerHandle, std::shared_ptr<Subscriber>> m_listeners;
    AuthClient::ListenerHandle m_next = 1;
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
    AuthUserState m_state;
    mutable std::mutex m_mutex;
    AuthUser m_signInUser{QStringLiteral("simulated-user"), std::nullopt, std::nullopt};
    std::optional<AuthError> m_signInError;
    std::optional<AuthError> m_signOutError;
    int m_signInCount = 0;
    QString m_lastProviderId;
};
