/*
 * Issues and checks HMAC-signed ID tokens with a key kept on this machine, and turns a checked
 * token into a signed-in user that is stored on disk. A sign-in starts with a random nonce whose
 * hash goes into the token; signIn() gets the token with the raw nonce, verifies both, derives the
 * user id from the subject and writes the state file before it changes the state in memory. The
 * provider loads its key once, on first need, under a mutex. Key and state file go through one
 * helper that moves a finished owner-only file into place.
 */
#include "Platform/Cloud/LocalAuthClient.h"

#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int keyLength = 32;
constexpr qsizetype maxTokenLength = 16 * 1024;
// How far ahead of this clock a token's issue time may lie. With the clock at 1000, an iat of 1060
// passes and 1061 does not; the expiry gets no such allowance.
constexpr qint64 clockSkewSeconds = 60;

constexpr auto base64UrlOptions = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Collects the differences of all byte pairs before it answers, so the time taken does not tell
// where two equally long values first differ. Different lengths are answered at once.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        bytes[i] = char(generator->bounded(256));
    return bytes;
}

// Gives the complete file `from` the name `path` unless that name exists; a file another process
// put there first stays as it is.
bool linkWithoutReplacing(const QString &from, const QString &path)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(path);
    if (::link(source.constData(), target.constData()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // File systems without hard links.
    return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0;
}

// Writes an owner-only file beside `path`, then renames it over `path` (or, without
// `overwrite`, gives it the name only when `path` does not exist yet).
bool writePrivateFile(const QString &path, const QByteArray &bytes, bool overwrite)
{
    if (path.isEmpty() || !PrivateFiles::makeFolder(QFileInfo(path).absolutePath()))
        return false;
    // The temporary file lies in the target's own folder, because link and rename work only within
    // one file system. Six random bytes give a 12-digit suffix that keeps concurrent writers
    // apart.
    const QString temporary = path + QStringLiteral(".tmp-") + QString::fromLatin1(randomBytes(6).toHex());
    QFile file(temporary);
    // NewOnly refuses a name that is already there, and the permissions are given at creation, so
    // the file does not start out with wider ones.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    bool moved = false;
    if (written) {
        moved = overwrite
                    ? std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0
                    : linkWithoutReplacing(temporary, path);
    }
    // After a link the data has two names and this drops the temporary one; after a rename that
    // name is gone already; after a failure this clears the leftover.
    if (QFileInfo::exists(temporary))
        QFile::remove(temporary);
    return moved;
}

AuthError invalidCredential(const QString &message)
{
    return {AuthError::Code::InvalidCredential, message};
}

} // namespace

LocalIdentityProvider::LocalIdentityProvider(QString keyFilePath, const Clock &clock)
    : m_keyFilePath(std::move(keyFilePath)), m_clock(clock)
{
}

// Loads the key on the first call, creating the file when there is none, and keeps the outcome,
// good or bad, for the life of the object. The returned pointer stays usable after the lock is
// released because m_key does not change once loaded; null means that m_keyError holds the reason.
const QByteArray *LocalIdentityProvider::key() const
{
    std::lock_guard lock(m_mutex);
    if (!m_loaded) {
        // Set before the attempt, so a failed load is not tried again: a key file repaired later
        // is noticed only by a new provider.
        m_loaded = true;
        if (m_keyFilePath.isEmpty()) {
            m_keyError = QStringLiteral("There is no folder for the identity key.");
            return nullptr;
        }
        // When another process makes the key at the same moment, its key is the one read below.
        if (!QFileInfo::exists(m_keyFilePath))
            writePrivateFile(m_keyFilePath, randomBytes(keyLength), false);
        QFile file(m_keyFilePath);
        // One byte more than needed is asked for, so that a file that is too long shows: a 40-byte
        // file yields 33 bytes and is refused instead of being cut to 32.
        if (!file.open(QIODevice::ReadOnly))
            m_keyError = QStringLiteral("The identity key cannot be read.");
        else if ((m_key = file.read(keyLength + 1)).size() != keyLength)
            m_keyError = QStringLiteral("The identity key is damaged.");
        if (!m_keyError.isEmpty())
            m_key.clear();
    }
    return m_keyError.isEmpty() ? &m_key : nullptr;
}

QString LocalIdentityProvider::keyError() const
{
    // Makes sure that loading has been tried. It must come before the lock, as key() takes the
    // same non-recursive mutex.
    key();
    std::lock_guard lock(m_mutex);
    return m_keyError;
}

std::optional<QString> LocalIdentityProvider::issueIdToken(const LocalIdentity &identity, const QString &hashedNonce,
                                                           std::chrono::seconds lifetime) const
{
    const QByteArray *signingKey = key();
    if (!signingKey || identity.subject.isEmpty())
        return std::nullopt;
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    QJsonObject claims{{QStringLiteral("iss"), issuer},
                       {QStringLiteral("aud"), audience},
                       {QStringLiteral("sub"), identity.subject},
                       {QStringLiteral("nonce"), hashedNonce},
                       {QStringLiteral("iat"), now},
                       {QStringLiteral("exp"), now + qint64(lifetime.count())}};
    if (identity.email)
        claims.insert(QStringLiteral("email"), *identity.email);
    if (identity.name)
        claims.insert(QStringLiteral("name"), *identity.name);
    const QByteArray header = QJsonDocument(QJsonObject{{QStringLiteral("alg"), QStringLiteral("HS256")},
                                                        {QStringLiteral("typ"), QStringLiteral("JWT")}})
                                  .toJson(QJsonDocument::Compact)
                                  .toBase64(base64UrlOptions);
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(base64UrlOptions);
    // The signature covers the encoded text, dot included, and not the JSON. verifyIdToken()
    // hashes the same two parts as they arrived, so the order of the JSON members does not matter.
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, *signingKey, QCryptographicHash::Sha256)
                                     .toBase64(base64UrlOptions);
    return QString::fromLatin1(signingInput + '.' + signature);
}

// Reads no claim before the signature has been checked, and reports the first failing test through
// error, which is left untouched on success.
std::optional<LocalIdentityProvider::Claims> LocalIdentityProvider::verifyIdToken(const QString &token,
                                                                                  AuthError &error) const
{
    const QByteArray *signingKey = key();
    if (!signingKey) {
        error = {AuthError::Code::Internal, keyError()};
        return std::nullopt;
    }
    if (token.size() > maxTokenLength) {
        error = invalidCredential(QStringLiteral("The ID token is too long."));
        return std::nullopt;
    }
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) {
        error = invalidCredential(QStringLiteral("The ID token is malformed."));
        return std::nullopt;
    }
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64Encoding(part,
                                              QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto headerBytes = decode(parts[0]);
    const auto payloadBytes = decode(parts[1]);
    // A 32-byte signature fills 43 characters of 6 bits, 258 bits for 256, so four different last
    // characters decode to the same bytes. Encoding the result again and comparing lets only one
    // of them through.
    const auto signatureBytes = decode(parts[2]);
    // One spelling per signature: no padding, no stray bits in the last character.
    if (!headerBytes || !payloadBytes || !signatureBytes || (*signatureBytes).toBase64(base64UrlOptions) != parts[2]) {
        error = invalidCredential(QStringLiteral("The ID token is malformed."));
        return std::nullopt;
    }
    const QJsonObject header = QJsonDocument::fromJson(*headerBytes).object();
    if (header.value(QStringLiteral("alg")).toString() != QLatin1String("HS256")) {
        error = invalidCredential(QStringLiteral("The ID token's signature algorithm is not accepted."));
        return std::nullopt;
    }
    const QByteArray expected =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], *signingKey, QCryptographicHash::Sha256);
    if (!constantTimeEquals(expected, *signatureBytes)) {
        error = invalidCredential(QStringLiteral("The ID token's signature is not valid."));
        return std::nullopt;
    }
    const QJsonObject payload = QJsonDocument::fromJson(*payloadBytes).object();
    Claims claims;
    claims.subject = payload.value(QStringLiteral("sub")).toString();
    claims.nonce = payload.value(QStringLiteral("nonce")).toString();
    claims.issuedAt = payload.value(QStringLiteral("iat")).toInteger();
    // A missing or non-numeric time reads as 0, so a token without exp counts as expired.
    claims.expiresAt = payload.value(QStringLiteral("exp")).toInteger();
    if (payload.value(QStringLiteral("email")).isString())
        claims.email = payload.value(QStringLiteral("email")).toString();
    if (payload.value(QStringLiteral("name")).isString())
        claims.name = payload.value(QStringLiteral("name")).toString();
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    if (payload.value(QStringLiteral("iss")).toString() != issuer ||
        payload.value(QStringLiteral("aud")).toString() != audience || claims.subject.isEmpty()) {
        error = invalidCredential(QStringLiteral("The ID token was not issued for this application."));
        return std::nullopt;
    }
    if (claims.expiresAt <= now || claims.issuedAt > now + clockSkewSeconds) {
        error = invalidCredential(QStringLiteral("The ID token has expired."));
        return std::nullopt;
    }
    return claims;
}

std::optional<QString> LocalIdentityProvider::userId(const QString &subject) const
{
    const QByteArray *signingKey = key();
    if (!signingKey || subject.isEmpty())
        return std::nullopt;
    // The "user-id" prefix with its line break keeps this input apart from what a token signs,
    // which has no line breaks, though both use one key. As the hash is keyed, a new key gives
    // every subject a new id.
    const QByteArray mac =
        QMessageAuthenticationCode::hash((QStringLiteral("user-id\n") + issuer + QLatin1Char('\n') + subject).toUtf8(),
                                         *signingKey, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toHex().left(28));
}

QString LocalIdentityProvider::sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString LocalIdentityProvider::randomNonce()
{
    return QString::fromLatin1(randomBytes(32).toBase64(base64UrlOptions));
}

LocalIdentity LocalIdentityProvider::systemIdentity()
{
    QString account = qEnvironmentVariable("USER");
    if (account.isEmpty())
        account = QDir::home().dirName();
    return {QStringLiteral("local:") + account, std::nullopt, account};
}

// Restores the last user from the state file without checking a token again. A missing, unreadable
// or malformed file, or one without uid, means signed out.
LocalAuthClient::LocalAuthClient(LocalIdentityProvider &provider, QString stateFilePath)
    : m_provider(provider), m_stateFilePath(std::move(stateFilePath))
{
    QFile file(m_stateFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject state = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    const QString uid = state.value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        return;
    AuthUser user{uid, std::nullopt, std::nullopt};
    if (state.value(QStringLiteral("email")).isString())
        user.email = state.value(QStringLiteral("email")).toString();
    if (state.value(QStringLiteral("displayName")).isString())
        user.displayName = state.value(QStringLiteral("displayName")).toString();
    m_state.setUser(user);
}

std::optional<AuthUser> LocalAuthClient::currentUser() const
{
    return m_state.user();
}

AuthClient::ListenerHandle LocalAuthClient::addStateDidChangeListener(StateListener listener)
{
    return m_state.addListener(std::move(listener));
}

void LocalAuthClient::removeStateDidChangeListener(ListenerHandle handle)
{
    m_state.removeListener(handle);
}

// Calls the completion once on each path, before returning. A failed attempt leaves the previous
// user signed in, as m_state changes only after every check has passed and the file is written.
void LocalAuthClient::signIn(const AuthCredential &credential, SignInCompletion completion)
{
    if (credential.providerId != OAuthProvider::appleProviderId) {
        completion(std::nullopt, AuthError{AuthError::Code::OperationNotAllowed,
                                           QStringLiteral("Sign-in with this provider is not enabled.")});
        return;
    }
    AuthError error;
    const std::optional<LocalIdentityProvider::Claims> claims = m_provider.verifyIdToken(credential.idToken, error);
    if (!claims) {
        completion(std::nullopt, error);
        return;
    }
    // The token carries the hash and the credential the raw value, so a token alone is not enough
    // to sign in. Empty values are refused first, since an empty nonce has a hash too.
    if (credential.rawNonce.isEmpty() || claims->nonce.isEmpty() ||
        !constantTimeEquals(LocalIdentityProvider::sha256Hex(credential.rawNonce).toLatin1(),
                            claims->nonce.toLatin1())) {
        completion(std::nullopt, AuthError{AuthError::Code::MissingOrInvalidNonce,
                                           QStringLiteral("The nonce of the ID token does not match the request.")});
        return;
    }
    const std::optional<QString> uid = m_provider.userId(claims->subject);
    if (!uid) {
        completion(std::nullopt, AuthError{AuthError::Code::Internal, m_provider.keyError()});
        return;
    }
    const AuthUser user{*uid, claims->email, claims->name};
    QJsonObject state{{QStringLiteral("uid"), user.uid}};
    if (user.email)
        state.insert(QStringLiteral("email"), *user.email);
    if (user.displayName)
        state.insert(QStringLiteral("displayName"), *user.displayName);
    // The file is written before the state changes, so a user who cannot be remembered is not
    // shown as signed in either.
    if (!writePrivateFile(m_stateFilePath, QJsonDocument(state).toJson(QJsonDocument::Compact), true)) {
        completion(std::nullopt,
                   AuthError{AuthError::Code::KeychainError, QStringLiteral("The signed-in state cannot be stored.")});
        return;
    }
    m_state.setUser(user);
    completion(user, std::nullopt);
}

std::optional<AuthError> LocalAuthClient::signOut()
{
    // The file goes first: if it cannot be removed the user stays signed in, because the next
    // start would restore them anyway. Having no file at all counts as success.
    if (QFileInfo::exists(m_stateFilePath) && !QFile::remove(m_stateFilePath))
        return AuthError{AuthError::Code::KeychainError, QStringLiteral("The signed-in state cannot be removed.")};
    m_state.setUser(std::nullopt);
    return std::nullopt;
}
