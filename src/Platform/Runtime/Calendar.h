#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <optional>

class Clock;

// Local date components of one moment; weekday counts 1 = Sunday ... 7 = Saturday.
struct DateComponents {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 1;
};

// Gregorian calendar arithmetic in one time zone. Unlike QDateTime's own constructor,
// wall-clock times inside a daylight-saving gap resolve to the next existing moment and
// repeated times to their first occurrence.
class Calendar {
public:
    explicit Calendar(QTimeZone zone);
    // The user's current calendar, as the clock sees it now.
    static Calendar current(const Clock &clock);

    const QTimeZone &timeZone() const { return m_zone; }

    DateComponents components(const QDateTime &moment) const;
    QDate localDate(const QDateTime &moment) const;
    int weekday(const QDateTime &moment) const;
    bool isDateInSameDay(const QDateTime &a, const QDateTime &b) const;
    // The first moment of the moment's local day.
    QDateTime startOfDay(const QDateTime &moment) const;
    QDateTime startOfDay(const QDate &day) const;
    // The first moment at or after hour:minute:second on the given local day; none for an
    // invalid day or time.
    std::optional<QDateTime> moment(const QDate &day, int hour, int minute, int second = 0) const;

private:
    QTimeZone m_zone;
};
