/*
 * Decides whether a daily or weekly time window covers a given moment, and converts the schedule
 * to and from JSON. Only the hour and minute of the stored start and end count; their dates are
 * ignored. The window includes its start minute, excludes its end minute and may run past
 * midnight.
 */
#include "Core/Models/DorvColorSchedule.h"

#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/Calendar.h"

#include <QJsonArray>
#include <limits>

QString rawValue(DorvColorRepeatMode mode)
{
    switch (mode) {
    case DorvColorRepeatMode::daily:
        return QStringLiteral("daily");
    case DorvColorRepeatMode::weekly:
        return QStringLiteral("weekly");
    }
    return {};
}

DorvColorSchedule DorvColorSchedule::defaultSchedule(const Calendar &calendar, const QDateTime &now)
{
    // Date components with only an hour and a minute name a time on the era's first day.
    const QDate firstDay(1, 1, 1);
    DorvColorSchedule s;
    s.isEnabled = false;
    // If the calendar cannot form the moment, the current time stands in, so the field still gets
    // a value.
    s.startTime = calendar.moment(firstDay, 22, 0).value_or(now);
    s.endTime = calendar.moment(firstDay, 6, 0).value_or(now);
    s.repeatMode = DorvColorRepeatMode::daily;
    s.selectedDays = {0, 1, 2, 3, 4, 5, 6};
    return s;
}

bool DorvColorSchedule::isActive(const QDateTime &date, const Calendar &calendar) const
{
    const DateComponents start = calendar.components(startTime);
    const DateComponents end = calendar.components(endTime);
    const DateComponents at = calendar.components(date);
    // Minutes since midnight make the times comparable as integers: 22:00 is 1320 and 6:00 is 360.
    const int s = start.hour * 60 + start.minute;
    const int e = end.hour * 60 + end.minute;
    const int n = at.hour * 60 + at.minute;
    // The calendar's weekday is shifted down by one to match the day numbers in selectedDays,
    // which start at 0.
    const int w = at.weekday - 1;

    if (s < e) {
        // A window from 9:00 to 17:00 covers 16:59 but not 17:00.
        const bool inside = s <= n && n < e;
        if (repeatMode == DorvColorRepeatMode::daily)
            return inside;
        return inside && selectedDays.contains(w);
    }

    // Past midnight (or the whole day when start equals end): the part after midnight
    // belongs to the day the window started.
    if (repeatMode == DorvColorRepeatMode::daily)
        return n >= s || n < e;
    if (n >= s)
        return selectedDays.contains(w);
    // Adding 6 modulo 7 steps back one day without going negative: day 0 gives 6, day 3 gives 2.
    // So 5:00 on day 3 is active only if day 2 is selected.
    if (n < e)
        return selectedDays.contains((w + 6) % 7);
    return false;
}

DorvColorSchedule DorvColorSchedule::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvColorSchedule s;
    s.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    s.startTime = r.date(QStringLiteral("startTime"));
    s.endTime = r.date(QStringLiteral("endTime"));
    s.repeatMode = r.enumeration<DorvColorRepeatMode>(QStringLiteral("repeatMode"), fromRawValue<DorvColorRepeatMode>);
    for (const qint64 day : r.integerList(QStringLiteral("selectedDays"))) {
        // Checked before narrowing, since 4294967297 would otherwise wrap to day 1. One such
        // number rejects the whole schedule.
        if (day < std::numeric_limits<int>::min() || day > std::numeric_limits<int>::max())
            throw DecodingError(QStringLiteral("Expected to decode Array<Int> for key \"selectedDays\""));
        s.selectedDays.insert(int(day));
    }
    return s;
}

QJsonObject DorvColorSchedule::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    Json::putDate(o, QStringLiteral("startTime"), startTime);
    Json::putDate(o, QStringLiteral("endTime"), endTime);
    o.insert(QStringLiteral("repeatMode"), rawValue(repeatMode));
    QJsonArray days;
    for (const int day : selectedDays)
        days.append(day);
    o.insert(QStringLiteral("selectedDays"), days);
    return o;
}
