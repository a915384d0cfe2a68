/*
 * Small calculations for progress shapes, staggered delays and clock texts, with out-of-range
 * input brought back into range.
 */
#include "Views/Kit/KitGeometry.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

double KitGeometry::progressRingTrim(double progress)
{
    if (std::isnan(progress))
        return 0.001;
    // 1.4 gives 1 and -0.2 gives 0.001, so the trim never reaches zero.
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
    // At least 4, even at no progress: width 200 at 0.01 gives 2, raised to 4.
    return std::max(fill, 4.0);
}

int KitGeometry::staggeredAppearDelayMs(int index)
{
    // Index 3 waits 180 ms; negative ones don't wait.
    return std::max(index, 0) * 60;
}

namespace {

QString hoursAndMinutesFormat(const QLocale &locale)
{
    // Cuts the seconds with the separator before them: "h:mm:ss AP" becomes "h:mm AP".
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}([.,]z{1,3})?"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

} // namespace

QString KitGeometry::timelineTime(const QDateTime &time)
{
    // Worked out once, so a later change of the system's format isn't picked up here.
    static const QString format = hoursAndMinutesFormat(QLocale::system());
    return QLocale::system().toString(time.toLocalTime().time(), format);
}

QString KitGeometry::shortTime(const QTime &time, const QLocale &locale)
{
    return locale.toString(time, hoursAndMinutesFormat(locale));
}
