#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The rules of the kit's drawn components, kept here where tests reach them.
struct KitGeometry {
    // The arc of a progress ring: at least a dot (0.001), at most the full ring; an undefined
    // progress shows the dot.
    static double progressRingTrim(double progress);
    // The accent fill of a time-line bar `width` wide: width × progress in [0, 1), the whole
    // width from 1, nothing below 0 or undefined; then at least 4.
    static double timelineBarFill(double width, double progress);
    // When a staggered item starts to appear: 60 ms per place in its list.
    static int staggeredAppearDelayMs(int index);
    // A time-line bar's label: the time of day only, short style, in the user's locale.
    static QString timelineTime(const QDateTime &time);
    // The time of day in the locale's short style, in hours and minutes only: the short
    // format of some locales (C among them) carries seconds.
    static QString shortTime(const QTime &time, const QLocale &locale = QLocale());
};
