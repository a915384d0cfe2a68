#pragma once

#include "Core/Models/RawEnum.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <set>

class Calendar;

enum class DorvColorRepeatMode { daily, weekly };
QString rawValue(DorvColorRepeatMode mode);
template <> inline const QList<DorvColorRepeatMode> &allCases<DorvColorRepeatMode>()
{
    static const QList<DorvColorRepeatMode> cases{DorvColorRepeatMode::daily, DorvColorRepeatMode::weekly};
    return cases;
}

// When the display turns grayscale by itself; stored under "dorvColorSchedule".
struct DorvColorSchedule {
    bool isEnabled = false;
    // Only the hour and minute of these two count, read in the calendar given to isActive.
    QDateTime startTime;
    QDateTime endTime;
    DorvColorRepeatMode repeatMode = DorvColorRepeatMode::daily;
    // Days of the week, 0 = the calendar's first weekday (Sunday) ... 6.
    std::set<int> selectedDays;

    // Off, 22:00 to 06:00 every day: times on the calendar's first day of its era, or `now`
    // when the calendar cannot make one.
    static DorvColorSchedule defaultSchedule(const Calendar &calendar, const QDateTime &now);

    // Whether the window covers the moment; `isEnabled` is the caller's to check first.
    bool isActive(const QDateTime &date, const Calendar &calendar) const;

    static DorvColorSchedule fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const DorvColorSchedule &) const = default;
};
