/*
 * Turns an output target into its string key and back, and derives a short name from it.
 */
#include "Audio/Output/DorvOutputTarget.h"

namespace {
const QString instancePrefix = QStringLiteral("chrome-instance:");
}

DorvOutputTarget DorvOutputTarget::fromKey(const QString &key)
{
    if (key.startsWith(instancePrefix))
        return chromeInstance(key.mid(instancePrefix.size()));
    return app(key);
}

QString DorvOutputTarget::key() const
{
    return kind == Kind::app ? value : instancePrefix + value;
}

QString DorvOutputTarget::shortName() const
{
    if (kind == Kind::app)
        return value;
    // "/data/Work Profile" gives "chrome.Work-Profile"; a path ending in "/" has an empty last
    // section and gives "chrome.profile".
    QString last = value.section(QLatin1Char('/'), -1);
    last.replace(QLatin1Char(' '), QLatin1Char('-'));
    return QStringLiteral("chrome.") + (last.isEmpty() ? QStringLiteral("profile") : last);
}
