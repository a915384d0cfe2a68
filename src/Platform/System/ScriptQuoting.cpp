/*
 * Escapes values for shell text, AppleScript literals and sudoers entries, character by character
 * and without failing. administratorScript() wraps escaped shell text between a fixed prefix and
 * suffix, and shellTextOfAdministratorScript() undoes exactly that form.
 */
#include "Platform/System/ScriptQuoting.h"

namespace ScriptQuoting {

namespace {

const QString kAdministratorPrefix = QStringLiteral("do shell script \"");
const QString kAdministratorSuffix = QStringLiteral("\" with administrator privileges");

// The ASCII test comes first because isLetterOrNumber() also accepts letters such as é.
bool isPlainShellCharacter(QChar c)
{
    if (c.unicode() > 0x7f)
        return false;
    if (c.isLetterOrNumber())
        return true;
    return QStringLiteral("@%+=:,./_-").contains(c);
}

} // namespace

QString shellQuoted(const QString &value)
{
    QString quoted = value;
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellWord(const QString &value)
{
    // Without the quotes an empty value would vanish from the command line.
    if (value.isEmpty())
        return QStringLiteral("''");
    for (QChar c : value) {
        if (!isPlainShellCharacter(c))
            return shellQuoted(value);
    }
    return value;
}

QString appleScriptEscaped(const QString &value)
{
    QString escaped = value;
    // Backslashes go first; otherwise those added for the double quotes would be doubled too.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return escaped;
}

QString sudoersEscaped(const QString &value)
{
    QString escaped;
    for (QChar c : value) {
        if (QStringLiteral("\\,:= \t").contains(c))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString administratorScript(const QString &shellText)
{
    return kAdministratorPrefix + appleScriptEscaped(shellText) + kAdministratorSuffix;
}

// Accepts just the two escapes appleScriptEscaped() produces; *shellText is written on success
// alone.
bool shellTextOfAdministratorScript(const QString &source, QString *shellText)
{
    if (!source.startsWith(kAdministratorPrefix) || !source.endsWith(kAdministratorSuffix))
        return false;
    const QString body = source.mid(kAdministratorPrefix.size(),
                                    source.size() - kAdministratorPrefix.size() - kAdministratorSuffix.size());
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c == QLatin1Char('"'))
            return false; // the literal would end here
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= body.size())
                return false;
            const QChar next = body.at(++i);
            if (next != QLatin1Char('\\') && next != QLatin1Char('"'))
                return false;
            text += next;
            continue;
        }
        text += c;
    }
    if (shellText)
        *shellText = text;
    return true;
}

} // namespace ScriptQuoting
