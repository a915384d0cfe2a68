/*
 * Keeps a window frame in the preferences as four space-separated integers and reads it back,
 * treating any text that is not exactly four integers as no saved frame.
 */
#include "Platform/Desktop/FrameAutosave.h"

#include "Platform/Runtime/Preferences.h"

#include <QStringList>

QString FrameAutosave::key(const QString &name)
{
    return QStringLiteral("NSWindow Frame ") + name;
}

std::optional<QRect> FrameAutosave::savedFrame(const QString &name) const
{
    const QStringList parts = m_preferences.value(key(name)).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // A frame without area also counts as not saved; x and y may be negative, so "-1920 0 800 600"
    // is accepted and "0 0 0 600" is not.
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

void FrameAutosave::saveFrame(const QString &name, const QRect &frame)
{
    m_preferences.setValue(key(name), QStringLiteral("%1 %2 %3 %4")
                                          .arg(frame.x())
                                          .arg(frame.y())
                                          .arg(frame.width())
                                          .arg(frame.height()));
}
