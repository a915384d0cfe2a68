#pragma once

#include "Platform/Cloud/AuthClient.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

class Clock;

// An account of the local identity provider.
struct LocalIdentity {
    QString subject;
    std::optional<QString> email;
    std::optional<QString> name;
};

// The identity provider the program uses out of the box: it issues signed ID tokens for local
// identities, in place of the provider's web sign-in. Tokens are compact three-part tokens
// (header, claims, HMAC-SHA256 signature, each base64url) with the claims "iss", "aud", "sub",
// "nonce", "iat", "exp" and, when known, "email" and "name". The signing key is 32 random bytes
// in `keyFilePath`, created owner-only on first use; it never leaves the machine.
class LocalIdentityProvider {
public:
    struct Claims {
        QString subject;
        std::optional<QString> email;
        std::optional<QString> name;
        QString nonce;
        qint64 issuedAt = 0;
        qint64 expiresAt = 0;
    };

    static inline const QString issuer = QStringLiteral("dorv-local-identity");
    static inline const QString audience = QStringLiteral("com.jqv.dorv");

    LocalIdentityProvider(QString keyFilePath, const Clock &clock);

    // Empty when the key is usable; otherwise why not.
    QString keyError() const;

    // A token for the identity carrying `hashedNonce` (the SHA-256 hex of the sign-in request's
    // raw nonce) as its nonce claim; none when there is no usable key or no subject.
    std::optional<QString> issueIdToken(const LocalIdentity &identity, const QString &hashedNonce,
                                        std::chrono::seconds lifetime = std::chrono::minutes(10)) const;
    // Checks form, signature, issuer, audience and lifetime; not the nonce.
    std::optional<Claims> verifyIdToken(const QString &token, AuthError &error) const;
    // The backend user id of a subject: 28 hex digits, the same for as long as the key lives.
    std::optional<QString> userId(const QString &subject) const;

    // Lower-case hex SHA-256 of the UTF-8 text.
    static QString sha256Hex(const QString &text);
    // A fresh random nonce for a sign-in request (base64url of 32 random bytes).
    static QString randomNonce();
    // The identity of the operating-system account that runs the program.
    static LocalIdentity systemIdentity();

private:
    const QByteArray *key() const;

    QString m_keyFilePath;
    const Clock &m_clock;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable QByteArray m_key;
    mutable QString m_keyError;
};

// The authentication client the program uses out of the box, on the local identity provider.
// It accepts credentials of the provider "apple.com" whose token the provider verifies and whose
// nonce claim equals the SHA-256 hex of the credential's raw nonce. The signed-in user (id,
// e-mail, name; never a token) is kept owner-only in `stateFilePath` so that it survives a
// restart. Listeners and completions run on the caller's thread.
class LocalAuthClient final : public AuthClient {
public:
    LocalAuthClient(LocalIdentityProvider &provider, QString stateFilePath);

    std::optional<AuthUser> currentUser() const override;
    ListenerHandle addStateDidChangeListener(StateListener listener) override;
    void removeStateDidChangeListener(ListenerHandle handle) override;
    void signIn(const AuthCredential &credential, SignInCompletion completion) override;
    std::optional<AuthError> signOut() override;

private:
    LocalIdentityProvider &m_provider;
    QString m_stateFilePath;
    AuthUserState m_state;
};
