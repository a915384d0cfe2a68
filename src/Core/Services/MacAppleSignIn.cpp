/*
 * Runs one web sign-in flow at a time of asking and turns its outcome into either a credential or
 * a failure. `signIn` draws a raw nonce and a state, puts the state and the nonce's hash into the
 * authorization address, and starts the web session. When the session reports, the callback's
 * fragment is parsed, checked against that flow's state and searched for the token. The raw nonce
 * never enters the address; it reaches the caller together with the token.
 */
#include "Core/Services/MacAppleSignIn.h"

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/SecureRandom.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QUrlQuery>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict decoding: a "%" without two hex digits, or bytes that are not UTF-8, fail.
std::optional<QString> percentDecoded(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    // Decoding never lengthens the text, so the input size is enough room.
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        // Both digits must lie inside the input: "%4" has size 2, and 0 + 2 >= 2 fails, while
        // "%41" passes.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int high = hexValue(in[i + 1]);
        const int low = hexValue(in[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the byte for "/".
        out.append(char(high * 16 + low));
        i += 2;
    }
    // The bytes are decoded together at the end because one character may span several escapes:
    // "%C3%A9" is a single letter. Stateless makes a sequence cut off at the end an error instead
    // of something held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(out);
    // The conversion runs when the result is assigned to the QString, so the error flag means
    // something only after that line.
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

QString MacAppleSignIn::SignInError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::badCallback:
        return QStringLiteral("Sign in failed: ") + m_detail;
    case Kind::cancelled:
        return QStringLiteral("Sign in was cancelled.");
    }
    return {};
}

QString MacAppleSignIn::RandomBytesUnavailable::localizedDescription() const
{
    return QStringLiteral("The system could not provide secure random bytes.");
}

MacAppleSignIn::MacAppleSignIn(WebAuthenticationSession &webSession, SecureRandom &random)
    : m_webSession(webSession), m_random(random)
{
}

MacAppleSignIn::~MacAppleSignIn() = default;

MacAppleSignIn &MacAppleSignIn::shared()
{
    // Created on first use and never deleted, so references to it stay valid through program exit.
    // Both platform services must exist by then, as their pointers are dereferenced here.
    static MacAppleSignIn *instance =
        new MacAppleSignIn(*PlatformServices::defaults().webAuthentication, *PlatformServices::defaults().secureRandom);
    return *instance;
}

std::optional<QString> MacAppleSignIn::randomHex(SecureRandom &random)
{
    const auto bytes = random.randomBytes(32);
    // A short result counts as failure, so callers get either the full 64 digits or nothing.
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    return QString::fromLatin1(bytes->toHex());
}

QString MacAppleSignIn::sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QUrl MacAppleSignIn::authorizationUrl(const QString &state, const QString &hashedNonce)
{
    QUrl url(authorizeEndpoint);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code id_token"));
    query.addQueryItem(QStringLiteral("response_mode"), QStringLiteral("fragment"));
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("nonce"), hashedNonce);
    url.setQuery(query);
    return url;
}

QHash<QString, QString> MacAppleSignIn::parseFragment(const QString &fragment)
{
    QHash<QString, QString> values;
    for (const QString &piece : fragment.split(QLatin1Char('&'))) {
        // Only the first "=" separates, so "a=x=y" gives the key "a" and the value "x=y".
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString raw = piece.mid(equals + 1);
        values.insert(piece.left(equals), percentDecoded(raw).value_or(raw));
    }
    return values;
}

std::variant<QString, MacAppleSignIn::SignInError> MacAppleSignIn::readCallback(const QUrl &callbackUrl,
                                                                              const QString &expectedState)
{
    if (!callbackUrl.isValid() || !callbackUrl.hasFragment())
        return SignInError::badCallback(QStringLiteral("missing response fragment"));
    // The fragment is taken still encoded so that an escaped "&" or "=" inside a value can't split
    // it; `parseFragment` decodes after splitting.
    const auto values = parseFragment(callbackUrl.fragment(QUrl::FullyEncoded));
    // An error is read before the state is compared, so a refused flow reports its own reason even
    // when no state came back.
    if (const auto error = values.constFind(QStringLiteral("error")); error != values.cend()) {
        if (*error == QLatin1String("user_cancelled_authorize"))
            return SignInError::cancelled();
        return SignInError::badCallback(*error);
    }
    const auto state = values.constFind(QStringLiteral("state"));
    // The state must be the one sent with this flow; a response to another flow ends here, before
    // its token is read.
    if (state == values.cend() || *state != expectedState)
        return SignInError::badCallback(QStringLiteral("state mismatch"));
    const QString token = values.value(QStringLiteral("id_token"));
    if (token.isEmpty())
        return SignInError::badCallback(QStringLiteral("missing id_token"));
    return token;
}

void MacAppleSignIn::signIn(Completion completion)
{
    const auto rawNonce = randomHex(m_random);
    // If the first draw fails, the second is skipped.
    const auto state = rawNonce ? randomHex(m_random) : std::nullopt;
    if (!rawNonce || !state) {
        // This completion runs before `signIn` returns, and the previous `m_session` stays in
        // place.
        completion(std::nullopt, Failure(RandomBytesUnavailable{}));
        return;
    }
    const QUrl url = authorizationUrl(*state, sha256Hex(*rawNonce));
    // The callback captures copies of its own nonce and state, not `this`, so a later flow can't
    // change what an earlier one is checked against.
    m_session = m_webSession.start(
        url, callbackScheme,
        [alive = std::weak_ptr<bool>(m_alive), rawNonce = *rawNonce, state = *state,
         completion](const std::optional<QUrl> &callbackUrl, const std::optional<WebAuthenticationError> &error) {
            // The weak pointer expires with the object; a report that arrives afterwards is
            // dropped without calling the completion.
            if (!alive.lock())
                return;
            // A cancel reported by the session becomes the same `SignInError` as a cancel reported
            // in the fragment; other session errors pass through unchanged.
            if (!callbackUrl) {
                if (!error)
                    completion(std::nullopt, Failure(SignInError::badCallback(QStringLiteral("no callback URL"))));
                else if (error->code == WebAuthenticationError::canceledLogin)
                    completion(std::nullopt, Failure(SignInError::cancelled()));
                else
                    completion(std::nullopt, Failure(*error));
                return;
            }
            auto token = readCallback(*callbackUrl, state);
            if (auto *failure = std::get_if<SignInError>(&token))
                completion(std::nullopt, Failure(*failure));
            else
                completion(Credential{std::get<QString>(token), rawNonce}, std::nullopt);
        });
}

// Relies on `signIn` having mapped cancels to `SignInError`: a bare `WebAuthenticationError` gives
// false, whatever its code.
bool isCancellation(const MacAppleSignIn::Failure &failure)
{
    const auto *error = std::get_if<MacAppleSignIn::SignInError>(&failure);
    return error && error->kind() == MacAppleSignIn::SignInError::Kind::cancelled;
}

QString localizedDescription(const MacAppleSignIn::Failure &failure)
{
    if (const auto *webError = std::get_if<WebAuthenticationError>(&failure))
        return webError->localizedDescription;
    if (const auto *signInError = std::get_if<MacAppleSignIn::SignInError>(&failure))
        return signInError->localizedDescription();
    // The only alternative left; one added to `Failure` without a branch above would make this
    // throw.
    return std::get<MacAppleSignIn::RandomBytesUnavailable>(failure).localizedDescription();
}
