#pragma once

#include "Platform/Cloud/WebAuthenticationSession.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class SecureRandom;

// Sign in with Apple as a web flow in the web authentication session: a fresh nonce and state
// per flow, the response read from the callback address's fragment. Main thread only. Nothing
// of a flow is logged: not the token, the nonces, the state nor the callback address.
class MacAppleSignIn {
public:
    class SignInError {
    public:
        enum class Kind { badCallback, cancelled };

        static SignInError badCallback(const QString &detail) { return {Kind::badCallback, detail}; }
        static SignInError cancelled() { return {Kind::cancelled, {}}; }

        Kind kind() const { return m_kind; }
        const QString &detail() const { return m_detail; }
        QString localizedDescription() const;
        friend bool operator==(const SignInError &, const SignInError &) = default;

    private:
        SignInError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
        Kind m_kind;
        QString m_detail;
    };

    // The system's random generator gave no bytes: the flow ends before any page opens.
    struct RandomBytesUnavailable {
        QString localizedDescription() const;
        friend bool operator==(const RandomBytesUnavailable &, const RandomBytesUnavailable &) = default;
    };

    using Failure = std::variant<SignInError, WebAuthenticationError, RandomBytesUnavailable>;

    struct Credential {
        QString idToken;
        QString rawNonce;
    };

    // Exactly one of the two is present.
    using Completion = std::function<void(const std::optional<Credential> &credential, const std::optional<Failure> &failure)>;

    static inline const QString clientId = QStringLiteral("com.jqv.dorv.auth");
    static inline const QString authorizeEndpoint = QStringLiteral("https://appleid.apple.com/auth/authorize");
    static inline const QString redirectUri = QStringLiteral("https://dorv.app/auth/callback");
    static inline const QString callbackScheme = QStringLiteral("dorvauth");

    MacAppleSignIn(WebAuthenticationSession &webSession, SecureRandom &random);
    ~MacAppleSignIn();
    MacAppleSignIn(const MacAppleSignIn &) = delete;
    MacAppleSignIn &operator=(const MacAppleSignIn &) = delete;

    // On the program's web session and the system's random generator.
    static MacAppleSignIn &shared();

    WebAuthenticationSession &webSession() const { return m_webSession; }
    // The latest flow; a later flow replaces it.
    std::shared_ptr<const WebAuthenticationSession::Flow> session() const { return m_session; }

    // The completion runs once, on the main thread; never before the web session reports,
    // except when no random bytes can be had.
    void signIn(Completion completion);

    // 32 random bytes as 64 lowercase hex digits; none when the generator fails.
    static std::optional<QString> randomHex(SecureRandom &random);
    // Lowercase hex SHA-256 of the text's UTF-8 bytes.
    static QString sha256Hex(const QString &text);
    static QUrl authorizationUrl(const QString &state, const QString &hashedNonce);
    // The fragment's pieces: split at "&", then at the first "="; values percent-decoded (kept
    // as they are when that fails), keys not; pieces without "=" skipped; later keys win.
    static QHash<QString, QString> parseFragment(const QString &fragment);
    // The identity token of a callback for the flow with `expectedState`, or why not.
    static std::variant<QString, SignInError> readCallback(const QUrl &callbackUrl, const QString &expectedState);

private:
    WebAuthenticationSession &m_webSession;
    SecureRandom &m_random;
    std::shared_ptr<const WebAuthenticationSession::Flow> m_session;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

bool isCancellation(const MacAppleSignIn::Failure &failure);
QString localizedDescription(const MacAppleSignIn::Failure &failure);
