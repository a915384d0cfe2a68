#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class LocalIdentityProvider;
class MainLoop;
class SecureRandom;

// An error of the web authentication session, by code.
struct WebAuthenticationError {
    static inline const QString errorDomain = QStringLiteral("WebAuthenticationSessionErrorDomain");
    // The user closed the session's page.
    static constexpr int canceledLogin = 1;
    static constexpr int presentationContextNotProvided = 2;
    static constexpr int presentationContextInvalid = 3;

    QString domain = errorDomain;
    int code = 0;
    QString localizedDescription;

    static WebAuthenticationError cancelled();
    friend bool operator==(const WebAuthenticationError &, const WebAuthenticationError &) = default;
};

// The system's web sign-in session: shows the page at `url` and ends when the page hands on to
// an address of `callbackScheme`. Each flow completes exactly once, on the main thread and
// never before `start` returns, with a callback address, an error, or (rarely) neither.
// Starting a flow while another is open cancels the older one.
class WebAuthenticationSession {
public:
    using Completion =
        std::function<void(const std::optional<QUrl> &callbackUrl, const std::optional<WebAuthenticationError> &error)>;

    // One flow; the caller may keep it to know which flow it started.
    struct Flow {
        QUrl url;
        QString callbackScheme;
    };

    virtual ~WebAuthenticationSession() = default;
    virtual std::shared_ptr<const Flow> start(const QUrl &url, const QString &callbackScheme, Completion completion) = 0;
};

// Flows the test completes by hand; every start is recorded.
class SimulatedWebAuthenticationSession final : public WebAuthenticationSession {
public:
    std::shared_ptr<const Flow> start(const QUrl &url, const QString &callbackScheme, Completion completion) override;

    QList<Flow> started() const;
    bool hasPending() const;
    // The pending flow's request address.
    QUrl pendingUrl() const;
    // The value of a query item of the pending flow's request.
    QString pendingQueryItem(const QString &name) const;

    void completeWithUrl(const QUrl &callbackUrl);
    void completeWithError(const WebAuthenticationError &error);
    void completeWithNothing();

private:
    void finish(const std::optional<QUrl> &url, const std::optional<WebAuthenticationError> &error);

    mutable std::mutex m_mutex;
    QList<Flow> m_started;
    Completion m_pending;
};

// The program's session on Linux, with no network: the request is checked as the provider
// would and answered by the local identity provider. A sheet of the program stands for the
// provider's page: "Continue" (`continueSignIn`) has the provider issue an ID token for the
// system account with the request's nonce and completes with the address the product's web
// endpoint forwards ("dorvauth://callback#state=…&code=…&id_token=…"); "Cancel" completes with
// the cancelled-login error. A request for another client or response mode is answered with
// an `error` in the fragment. Main thread only.
class LocalWebAuthenticationSession final : public QObject, public WebAuthenticationSession {
    Q_OBJECT
    Q_PROPERTY(bool pending READ isPending NOTIFY pendingChanged)

public:
    static inline const QString acceptedClientId = QStringLiteral("com.jqv.dorv.auth");

    LocalWebAuthenticationSession(LocalIdentityProvider &provider, SecureRandom &random, MainLoop &mainLoop,
                                  QObject *parent = nullptr);

    std::shared_ptr<const Flow> start(const QUrl &url, const QString &callbackScheme, Completion completion) override;

    bool isPending() const { return bool(m_pending); }
    Q_INVOKABLE void continueSignIn();
    Q_INVOKABLE void cancel();

    // The callback address the provider's page would hand on for this request.
    QUrl responseFor(const QUrl &requestUrl, const QString &callbackScheme) const;

signals:
    void pendingChanged();

private:
    void finish(const std::optional<QUrl> &url, const std::optional<WebAuthenticationError> &error);

    LocalIdentityProvider &m_provider;
    SecureRandom &m_random;
    MainLoop &m_mainLoop;
    std::shared_ptr<const Flow> m_flow;
    Completion m_pending;
};
