/*
 * Two implementations of the web sign-in flow: one driven by hand, the other answering through the
 * local identity provider. Both keep a single pending completion, and `finish` empties that slot
 * before the completion can run, so one completion is not delivered twice. The simulated session
 * guards its state with a mutex and calls back directly, while the local one uses no lock and
 * posts the call to the main loop. In the local session, `continueSignIn` turns the stored request
 * into a callback address through `responseFor`.
 */
#include "Platform/Cloud/WebAuthenticationSession.h"

#include "Platform/Cloud/LocalAuthClient.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SecureRandom.h"

#include <QUrlQuery>

// The defaulted `==` also compares the description, so an error with the same code but another
// text is not equal to this one.
WebAuthenticationError WebAuthenticationError::cancelled()
{
    return {errorDomain, canceledLogin, QStringLiteral("The user canceled the login.")};
}

std::shared_ptr<const WebAuthenticationSession::Flow>
SimulatedWebAuthenticationSession::start(const QUrl &url, const QString &callbackScheme, Completion completion)
{
    Completion previous;
    {
        // Recording the flow and replacing the completion under one lock keeps the last entry of
        // `m_started` the pending flow, which `pendingUrl` relies on.
        std::lock_guard lock(m_mutex);
        m_started.append({url, callbackScheme});
        previous = std::exchange(m_pending, std::move(completion));
    }
    // Called after the lock is released, because a completion may call back into this session and
    // the mutex is not recursive.
    if (previous)
        previous(std::nullopt, WebAuthenticationError::cancelled());
    return std::make_shared<const Flow>(Flow{url, callbackScheme});
}

QList<WebAuthenticationSession::Flow> SimulatedWebAuthenticationSession::started() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool SimulatedWebAuthenticationSession::hasPending() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_pending);
}

QUrl SimulatedWebAuthenticationSession::pendingUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_pending && !m_started.isEmpty() ? m_started.last().url : QUrl();
}

QString SimulatedWebAuthenticationSession::pendingQueryItem(const QString &name) const
{
    return QUrlQuery(pendingUrl()).queryItemValue(name, QUrl::FullyDecoded);
}

void SimulatedWebAuthenticationSession::completeWithUrl(const QUrl &callbackUrl)
{
    finish(callbackUrl, std::nullopt);
}

void SimulatedWebAuthenticationSession::completeWithError(const WebAuthenticationError &error)
{
    finish(std::nullopt, error);
}

void SimulatedWebAuthenticationSession::completeWithNothing()
{
    finish(std::nullopt, std::nullopt);
}

void SimulatedWebAuthenticationSession::finish(const std::optional<QUrl> &url,
                                               const std::optional<WebAuthenticationError> &error)
{
    Completion completion;
    {
        std::lock_guard lock(m_mutex);
        // Taking the completion out leaves the slot empty, so finishing again without a new start
        // does nothing.
        completion = std::exchange(m_pending, nullptr);
    }
    if (completion)
        completion(url, error);
}

LocalWebAuthenticationSession::LocalWebAuthenticationSession(LocalIdentityProvider &provider, SecureRandom &random,
                                                             MainLoop &mainLoop, QObject *parent)
    : QObject(parent), m_provider(provider), m_random(random), m_mainLoop(mainLoop)
{
}

std::shared_ptr<const WebAuthenticationSession::Flow>
LocalWebAuthenticationSession::start(const QUrl &url, const QString &callbackScheme, Completion completion)
{
    // The older flow must finish before the members are overwritten, since `finish` takes whatever
    // `m_pending` holds.
    if (m_pending)
        finish(std::nullopt, WebAuthenticationError::cancelled());
    m_flow = std::make_shared<const Flow>(Flow{url, callbackScheme});
    m_pending = std::move(completion);
    emit pendingChanged();
    return m_flow;
}

void LocalWebAuthenticationSession::continueSignIn()
{
    if (!m_pending || !m_flow)
        return;
    finish(responseFor(m_flow->url, m_flow->callbackScheme), std::nullopt);
}

void LocalWebAuthenticationSession::cancel()
{
    if (m_pending)
        finish(std::nullopt, WebAuthenticationError::cancelled());
}

QUrl LocalWebAuthenticationSession::responseFor(const QUrl &requestUrl, const QString &callbackScheme) const
{
    const QUrlQuery request(requestUrl);
    const auto item = [&request](const QString &name) { return request.queryItemValue(name, QUrl::FullyDecoded); };

    QUrlQuery response;
    const QString state = item(QStringLiteral("state"));
    // A missing item reads as an empty text, so a request without a response mode is refused too.
    if (item(QStringLiteral("client_id")) != acceptedClientId
        || item(QStringLiteral("response_mode")) != QLatin1String("fragment")) {
        response.addQueryItem(QStringLiteral("error"), QStringLiteral("invalid_request"));
    } else {
        const auto token = m_provider.issueIdToken(LocalIdentityProvider::systemIdentity(), item(QStringLiteral("nonce")));
        const auto codeBytes = m_random.randomBytes(16);
        // Without both a token and random bytes there is no partial answer, only the error.
        if (!token || !codeBytes) {
            response.addQueryItem(QStringLiteral("error"), QStringLiteral("server_error"));
        } else {
            // Encoded first because a query item's value is read as percent-encoded text: a state
            // of "a%41" is added as "a%2541" and decodes back to "a%41", not "aA".
            response.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
            // 16 bytes give 32 hex digits, which need no percent-encoding.
            response.addQueryItem(QStringLiteral("code"), QString::fromLatin1(codeBytes->toHex()));
            response.addQueryItem(QStringLiteral("id_token"), QString::fromLatin1(QUrl::toPercentEncoding(*token)));
        }
    }
    QUrl callback;
    callback.setScheme(callbackScheme);
    callback.setHost(QStringLiteral("callback"));
    callback.setFragment(response.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    return callback;
}

void LocalWebAuthenticationSession::finish(const std::optional<QUrl> &url,
                                           const std::optional<WebAuthenticationError> &error)
{
    // Cleared before the signal, so a listener reading `isPending` sees false, and a flow it
    // starts does not disturb this completion.
    Completion completion = std::exchange(m_pending, nullptr);
    emit pendingChanged();
    if (!completion)
        return;
    // The completion comes from the run loop, as the system's session delivers it.
    m_mainLoop.post([completion, url, error] { completion(url, error); });
}
