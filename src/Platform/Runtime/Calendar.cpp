/*
 * Converts between UTC moments and wall-clock readings in one time zone. Going from a moment to
 * local fields is a plain conversion; the way back, in moment(), has to search, because a reading
 * can occur once, twice or not at all on a given day. startOfDay is built on that search, so a day
 * whose midnight is skipped starts at its first existing moment.
 */
#include "Platform/Runtime/Calendar.h"

#include "Platform/Runtime/Clock.h"

#include <algorithm>
#include <vector>

Calendar::Calendar(QTimeZone zone) : m_zone(std::move(zone))
{
    // An invalid zone falls back to UTC, so the conversions below have a usable zone.
    if (!m_zone.isValid())
        m_zone = QTimeZone::utc();
}

Calendar Calendar::current(const Clock &clock) { return Calendar(clock.timeZone()); }

DateComponents Calendar::components(const QDateTime &moment) const
{
    const QDateTime local = moment.toTimeZone(m_zone);
    const QDate d = local.date();
    const QTime t = local.time();
    // Qt counts Monday = 1 ... Sunday = 7.
    const int weekday = d.dayOfWeek() % 7 + 1;
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), weekday};
}

QDate Calendar::localDate(const QDateTime &moment) const { return moment.toTimeZone(m_zone).date(); }

int Calendar::weekday(const QDateTime &moment) const { return components(moment).weekday; }

bool Calendar::isDateInSameDay(const QDateTime &a, const QDateTime &b) const
{
    return localDate(a) == localDate(b);
}

QDateTime Calendar::startOfDay(const QDateTime &moment) const { return startOfDay(localDate(moment)); }

QDateTime Calendar::startOfDay(const QDate &day) const
{
    // An invalid day gives a null QDateTime here, where moment() gives nullopt.
    return moment(day, 0, 0).value_or(QDateTime());
}

std::optional<QDateTime> Calendar::moment(const QDate &day, int hour, int minute, int second) const
{
    const QTime time(hour, minute, second);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;

    // The wall-clock reading taken as if it were UTC; a real moment t shows it when
    // t + offset(t) equals it.
    const qint64 wall = QDateTime(day, time, QTimeZone::utc()).toSecsSinceEpoch();
    auto offsetAt = [this](qint64 t) {
        return m_zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc()));
    };

    // Distinct offsets in force up to two days either side; a transition near the reading leaves
    // both its old and new offset here.
    std::vector<qint64> offsets;
    for (qint64 probe : {wall - 2 * 86400, wall - 86400, wall, wall + 86400, wall + 2 * 86400}) {
        const qint64 o = offsetAt(probe);
        if (std::find(offsets.begin(), offsets.end(), o) == offsets.end())
            offsets.push_back(o);
    }

    std::optional<qint64> first;
    for (qint64 o : offsets) {
        // New York, 3 November 2024, 01:30: offsets -4h and -5h give 05:30 and 06:30 UTC, both
        // hold, and the earlier wins.
        const qint64 t = wall - o;
        if (offsetAt(t) == o && (!first || t < *first))
            first = t;
    }
    if (first)
        return QDateTime::fromSecsSinceEpoch(*first, QTimeZone::utc());

    // A gap: the next existing moment is the transition that opened it.
    const qint64 largest = *std::max_element(offsets.begin(), offsets.end());
    // The largest offset gives the earliest candidate, which lies before the transition. New York,
    // 10 March 2024, 02:30: -4h gives 06:30 UTC, and the next transition is 07:00 UTC, 03:00
    // local.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(wall - largest, QTimeZone::utc());
    const QTimeZone::OffsetData next = m_zone.nextTransition(before);
    if (next.atUtc.isValid())
        return next.atUtc.toUTC();
    const qint64 smallest = *std::min_element(offsets.begin(), offsets.end());
    return QDateTime::fromSecsSinceEpoch(wall - smallest, QTimeZone::utc());
}
