#pragma once

#include <QString>
#include <QUuid>

// How log lines print values: a double in its shortest form that reads back as the same
// value (25.0, 0.5, 1e-05), a boolean as true or false, an id as upper-case UUID text.
namespace LogFormat {

QString number(double value);
inline QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString id(const QUuid &uuid);
// Seconds as minutes, printed with number().
inline QString minutes(double seconds)
{
    return number(seconds / 60.0);
}

} // namespace LogFormat
