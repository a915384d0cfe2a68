/*
 * Checks the slash-separated paths that address documents and builds the path of a user's
 * document.
 */
#include "Platform/Cloud/DocumentDatabase.h"

#include <QStringList>

bool DocumentDatabase::isValidDocumentPath(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    // Collection and id alternate, so "users/u1" passes, while "users/u1/devices" has three
    // segments and is refused.
    if (segments.size() < 2 || segments.size() % 2 != 0)
        return false;
    for (const QString &segment : segments) {
        // The limit counts UTF-8 bytes, not characters.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.toUtf8().size() > 1500)
            return false;
    }
    return true;
}

QString DocumentDatabase::userDocumentPath(const QString &userId)
{
    // A slash would address another document; "users" alone is refused by every operation.
    if (userId.isEmpty() || userId.contains(QLatin1Char('/')))
        return QStringLiteral("users");
    return QStringLiteral("users/") + userId;
}
