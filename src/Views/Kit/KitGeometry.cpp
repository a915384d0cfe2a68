#include "Views/Kit/KitGeometry.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

double KitGeometry::progressRingTrim(double progress)
{
    if (std::isnan(progress))
        return 0.001;
    return std::max(0.001, std::min(progress, 1.0));
}

double KitGeometry::timelineBarFill(double width, double progress)
{
    double fill = 0;
    if (std::isnan(progress) || progress < 0)
        fill = 0;
    else if (progress >= 1)
        fill = width;
    else
        fill = width * progress;
    return std::max(fill, 4.0);
}

int KitGeometry::staggeredAppearDelayMs(int index)
{
    return std::max(index, 0) * 60;
}

QString KitGeometry::timelineTime(const QDateTime &time)
{
    // Some locales' short format still carries seconds; the short style shows none.
    static const QString format =
        QLocale::system().timeFormat(QLocale::ShortFormat).remove(QRegularExpression(QStringLiteral("[:.]ss")));
    return QLocale::system().toString(time.toLocalTime().time(), format);
}
