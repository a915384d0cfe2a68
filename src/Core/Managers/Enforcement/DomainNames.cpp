/*
 * Turns domain names into one lowercase ASCII form, so that different spellings of a name compare
 * equal, and refuses what cannot be a host name. The list version applies this to each entry and
 * can hand back the refused ones, while a separate helper makes arbitrary text fit on one log
 * line.
 */
#include "Core/Managers/Enforcement/DomainNames.h"

#include <QUrl>

namespace DomainNames {

namespace {

// Accepts lowercase only, so callers must lower the name first.
bool isLabelCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-';
}

bool isValidAsciiName(const QString &name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    // The split keeps empty parts, so "a..b" and a trailing dot as in "example.com." are refused.
    // A dot isn't required: "localhost" passes.
    for (const QString &label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label) {
            if (!isLabelCharacter(c))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<QString> normalized(const QString &domain)
{
    const QString lower = domain.toLower();
    if (isValidAsciiName(lower))
        return lower;
    // Only a name with letters outside ASCII can have an ASCII form worth trying.
    bool hasNonAscii = false;
    for (QChar c : lower) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        if (c.unicode() > 0x7f)
            hasNonAscii = true;
    }
    if (!hasNonAscii)
        return std::nullopt;
    // For example, "bücher.example" becomes "xn--bcher-kva.example". A failed conversion gives an
    // empty string, which the check below refuses.
    const QString ascii = QString::fromLatin1(QUrl::toAce(lower)).toLower();
    if (!isValidAsciiName(ascii))
        return std::nullopt;
    return ascii;
}

QStringList normalizedList(const QStringList &domains, QStringList *rejected)
{
    QStringList result;
    for (const QString &domain : domains) {
        const auto name = normalized(domain);
        if (!name) {
            if (rejected)
                rejected->append(domain);
            continue;
        }
        // Compared after normalizing, so "Example.com" and "example.com" give one entry, at the
        // place of the first.
        if (!result.contains(*name))
            result.append(*name);
    }
    return result;
}

QString quotedForLog(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            quoted += QLatin1Char('\\') + c;
        else if (u == u'\n')
            quoted += QStringLiteral("\\n");
        else if (u == u'\r')
            quoted += QStringLiteral("\\r");
        else if (u == u'\t')
            quoted += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f)
            quoted += QStringLiteral("\\u{%1}").arg(uint(u), 0, 16);
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

} // namespace DomainNames
