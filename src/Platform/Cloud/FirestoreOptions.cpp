// The connection settings of the cloud database client, which the program needs without the
// client's module (Modules/FirestoreDocumentDatabase.cpp) loaded.
#include "Platform/Cloud/FirestoreDocumentDatabase.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Gives the base64url form that token parts use: '-' and '_' stand in for '+' and '/', and no '='
// follows. One byte gives two characters, where plain base64 gives four.
QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Leaves useTls at the default that Options gives it. The token source is only stored here; it is
// asked later, when a call is prepared.
FirestoreDocumentDatabase::Options FirestoreDocumentDatabase::emulator(const QString &hostPort,
                                                                       const QString &projectId, TokenSource idToken)
{
    Options options;
    options.host = hostPort;
    options.projectId = projectId;
    options.idToken = std::move(idToken);
    return options;
}

// TLS is switched on here, which makes the client choose SSL credentials for its channel.
FirestoreDocumentDatabase::Options FirestoreDocumentDatabase::hosted(const QString &projectId, TokenSource idToken)
{
    Options options;
    options.host = QStringLiteral("firestore.googleapis.com:443");
    options.projectId = projectId;
    options.useTls = true;
    options.idToken = std::move(idToken);
    return options;
}

// Builds an unsigned token: the header names the algorithm "none", and uid appears as both sub and
// user_id. Issued at second 1000, it expires at 4600.
QString FirestoreDocumentDatabase::emulatorIdToken(const QString &uid, const QString &projectId)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("none")}, {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject claims{
        {QStringLiteral("iss"), QStringLiteral("https://securetoken.google.com/") + projectId},
        {QStringLiteral("aud"), projectId},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + 3600},
        {QStringLiteral("auth_time"), now},
        {QStringLiteral("sub"), uid},
        {QStringLiteral("user_id"), uid},
        {QStringLiteral("firebase"),
         QJsonObject{{QStringLiteral("sign_in_provider"), QStringLiteral("custom")}, {QStringLiteral("identities"), QJsonObject()}}},
    };
    // The closing dot leaves the third part, the signature, empty; a compact token needs both dots
    // even so.
    return QString::fromLatin1(base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                               + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + '.');
}

