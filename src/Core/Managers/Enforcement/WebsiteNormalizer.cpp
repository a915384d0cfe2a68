#include "Core/Managers/Enforcement/WebsiteNormalizer.h"

#include "Core/Managers/Enforcement/DomainNames.h"

namespace WebsiteNormalizer {

namespace {

void stripPrefix(QString &text, QLatin1StringView prefix)
{
    if (text.startsWith(prefix, Qt::CaseInsensitive))
        text.remove(0, prefix.size());
}

} // namespace

std::optional<QString> normalized(const QString &typed)
{
    QString text = typed.trimmed();
    if (text.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive))
        stripPrefix(text, QLatin1StringView("https://"));
    else
        stripPrefix(text, QLatin1StringView("http://"));
    stripPrefix(text, QLatin1StringView("www."));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            text.truncate(i);
            break;
        }
    }
    if (text.isEmpty())
        return std::nullopt;
    std::optional<QString> host = DomainNames::normalized(text);
    // A single label such as "localhost" is refused here for want of a dot.
    if (!host || !host->contains(QLatin1Char('.')))
        return std::nullopt;
    return host;
}

QString example() { return QStringLiteral("youtube.com"); }

QString refusedMessage() { return QStringLiteral("Enter a website such as youtube.com"); }

QStringList suggestions()
{
    return {QStringLiteral("youtube.com"), QStringLiteral("twitter.com"), QStringLiteral("reddit.com"),
            QStringLiteral("instagram.com")};
}

} // namespace WebsiteNormalizer
