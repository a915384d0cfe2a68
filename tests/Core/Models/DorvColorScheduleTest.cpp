/*
 * Checks when a colour schedule is active and how it is stored as JSON. Start and end are full
 * moments of which only hour and minute count, read in the calendar that the caller passes. A
 * weekly window belongs to the day on which it starts, even when it runs past midnight. The table
 * covers this for windows within a day, overnight and of 24 hours; the later tests cover time
 * zones, the default schedule and decoding.
 */
#include "Core/Models/DorvColorSchedule.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/Calendar.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Berlin is one hour ahead of UTC in winter and two in summer. The schedules are made from winter
// dates and the table asks about June, so a fixed offset would shift the results by an hour.
const char *const zone = "Europe/Berlin";

// 3 to 9 June 2024 runs Monday to Sunday.
enum Day { mon = 3, tue, wed, thu, fri, sat, sun };

// Days count from 0 for Sunday to 6 for Saturday. The odd seconds must play no part: a start
// stored as 22:00:42 is already active at 22:00:00, and an end stored as 06:00:07 is over at
// 06:00:00.
DorvColorSchedule schedule(int startHour, int startMinute, int endHour, int endMinute, DorvColorRepeatMode mode,
                           std::set<int> days)
{
    DorvColorSchedule s;
    s.isEnabled = true;
    // The day of these two plays no part.
    s.startTime = localTime(zone, 2024, 1, 15, startHour, startMinute, 42);
    s.endTime = localTime(zone, 2023, 11, 2, endHour, endMinute, 7);
    s.repeatMode = mode;
    s.selectedDays = std::move(days);
    return s;
}

// The day is a date in June 2024, while the schedule's own days are weekday numbers; Sunday is 9
// here and 0 there.
struct ColorActiveCase {
    const char *name;
    DorvColorSchedule schedule;
    int day;
    int hour;
    int minute;
    int second;
    bool expected;
};

void PrintTo(const ColorActiveCase &c, std::ostream *os)
{
    *os << c.name;
}

class DorvColorScheduleActiveTest : public ::testing::TestWithParam<ColorActiveCase> {};

TEST_P(DorvColorScheduleActiveTest, CoversTheMomentInTheGivenCalendar)
{
    const ColorActiveCase &c = GetParam();
    const Calendar calendar{QTimeZone(zone)};
    const QDateTime moment = localTime(zone, 2024, 6, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(c.schedule.isActive(moment, calendar), c.expected);
}

using M = DorvColorRepeatMode;
// Start after end means that the window crosses midnight. In minutes of the day it runs from 1320
// to 360: 1320 and 359 are inside, 360 and 1319 are outside.
const DorvColorSchedule overnightDaily = schedule(22, 0, 6, 0, M::daily, {});
const DorvColorSchedule officeHours = schedule(9, 0, 17, 0, M::weekly, {1, 2, 3, 4, 5});
// Covers Friday 22:00 to Saturday 06:00. Friday at 03:00 is outside, because that hour belongs to
// the night that began on Thursday, day 4.
const DorvColorSchedule fridayNight = schedule(22, 0, 6, 0, M::weekly, {5});
// Makes the step back to the previous day wrap: Sunday at 01:00 is day 0, and the night began on
// day 6, not on day -1.
const DorvColorSchedule saturdayNight = schedule(22, 0, 6, 0, M::weekly, {6});
const DorvColorSchedule sundayNight = schedule(22, 0, 6, 0, M::weekly, {0});
// Equal start and end mean a full 24 hours, not an empty window.
const DorvColorSchedule wholeDayDaily = schedule(8, 0, 8, 0, M::daily, {});
// Runs from Wednesday 08:00 to Thursday 08:00, so Thursday at 07:59 is still inside and Wednesday
// at 07:59 is not.
const DorvColorSchedule wholeDayWednesday = schedule(8, 0, 8, 0, M::weekly, {3});
// A weekly schedule without days is never active, whereas the daily one below ignores its equally
// empty set.
const DorvColorSchedule noDaysWithin = schedule(9, 0, 17, 0, M::weekly, {});
const DorvColorSchedule noDaysOvernight = schedule(22, 0, 6, 0, M::weekly, {});
const DorvColorSchedule dailyWithoutDays = schedule(9, 0, 17, 0, M::daily, {});

// The end is exclusive: the last minute counts up to its 59th second, and the end minute is
// outside from its first second.
INSTANTIATE_TEST_SUITE_P(
    Cases, DorvColorScheduleActiveTest,
    ::testing::Values(ColorActiveCase{"OvernightDailyAtStart", overnightDaily, mon, 22, 0, 0, true},
                      ColorActiveCase{"OvernightDailyBeforeMidnight", overnightDaily, mon, 23, 59, 0, true},
                      ColorActiveCase{"OvernightDailyAtMidnight", overnightDaily, tue, 0, 0, 0, true},
                      ColorActiveCase{"OvernightDailyLastMinute", overnightDaily, tue, 5, 59, 59, true},
                      ColorActiveCase{"OvernightDailyAtEnd", overnightDaily, tue, 6, 0, 0, false},
                      ColorActiveCase{"OvernightDailyNoon", overnightDaily, tue, 12, 0, 0, false},
                      ColorActiveCase{"OvernightDailyMinuteBefore", overnightDaily, tue, 21, 59, 59, false},
                      ColorActiveCase{"OfficeMondayStart", officeHours, mon, 9, 0, 0, true},
                      ColorActiveCase{"OfficeFridayLastMinute", officeHours, fri, 16, 59, 0, true},
                      ColorActiveCase{"OfficeWednesdayBeforeStart", officeHours, wed, 8, 59, 0, false},
                      ColorActiveCase{"OfficeMondayAtEnd", officeHours, mon, 17, 0, 0, false},
                      ColorActiveCase{"OfficeSaturday", officeHours, sat, 12, 0, 0, false},
                      ColorActiveCase{"OfficeSunday", officeHours, sun, 12, 0, 0, false},
                      ColorActiveCase{"FridayNightFridayEvening", fridayNight, fri, 22, 0, 0, true},
                      ColorActiveCase{"FridayNightSaturdayMorning", fridayNight, sat, 5, 59, 0, true},
                      ColorActiveCase{"FridayNightSaturdayAtEnd", fridayNight, sat, 6, 0, 0, false},
                      ColorActiveCase{"FridayNightThursdayEvening", fridayNight, thu, 23, 0, 0, false},
                      ColorActiveCase{"FridayNightFridayMorningBelongsToThursday", fridayNight, fri, 3, 0, 0, false},
                      ColorActiveCase{"FridayNightSaturdayEvening", fridayNight, sat, 23, 0, 0, false},
                      ColorActiveCase{"SaturdayNightWrapsIntoSunday", saturdayNight, sun, 1, 0, 0, true},
                      ColorActiveCase{"SundayNightWrapsIntoMonday", sundayNight, mon, 1, 0, 0, true},
                      ColorActiveCase{"SundayNightSundayMorningBelongsToSaturday", sundayNight, sun, 1, 0, 0, false},
                      ColorActiveCase{"WholeDayDailyJustBeforeStart", wholeDayDaily, thu, 7, 59, 0, true},
                      ColorActiveCase{"WholeDayDailyAtStart", wholeDayDaily, thu, 8, 0, 0, true},
                      ColorActiveCase{"WholeDayDailyEvening", wholeDayDaily, thu, 20, 0, 0, true},
                      ColorActiveCase{"WholeDayWeeklyFromStart", wholeDayWednesday, wed, 8, 0, 0, true},
                      ColorActiveCase{"WholeDayWeeklyNextMorning", wholeDayWednesday, thu, 7, 59, 0, true},
                      ColorActiveCase{"WholeDayWeeklyNextDayAtStart", wholeDayWednesday, thu, 8, 0, 0, false},
                      ColorActiveCase{"WholeDayWeeklyBeforeStart", wholeDayWednesday, wed, 7, 59, 0, false},
                      ColorActiveCase{"NoDaysWithinDay", noDaysWithin, tue, 10, 0, 0, false},
                      ColorActiveCase{"NoDaysOvernightEvening", noDaysOvernight, tue, 23, 0, 0, false},
                      ColorActiveCase{"NoDaysOvernightMorning", noDaysOvernight, tue, 1, 0, 0, false},
                      ColorActiveCase{"DailyIgnoresSelectedDays", dailyWithoutDays, sat, 10, 0, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DorvColorSchedule, WindowIsWallClockTimeInTheCalendarAcrossDaylightSaving)
{
    // Chosen in winter as 22:00 to 06:00 Berlin time; on a summer evening 20:30 UTC is 22:30 there.
    const DorvColorSchedule s = schedule(22, 0, 6, 0, M::daily, {});
    const QDateTime moment = localTime("UTC", 2024, 6, 10, 20, 30);
    EXPECT_TRUE(s.isActive(moment, Calendar(QTimeZone(zone))));
    // Read in UTC, the same winter times give a window from 21:00 to 05:00, so 20:30 lies before
    // its start.
    EXPECT_FALSE(s.isActive(moment, Calendar(QTimeZone::utc())));
}

TEST(DorvColorSchedule, DefaultIsOffFromTenAtNightToSixEveryDay)
{
    for (const char *name : {"Europe/Berlin", "America/New_York", "UTC"}) {
        const Calendar calendar{QTimeZone(name)};
        // The current time goes in, so the expected hours must hold on whatever day the test runs.
        // They are read back with the calendar that made them; another zone would show other hours
        // for the same moments.
        const DorvColorSchedule s = DorvColorSchedule::defaultSchedule(calendar, QDateTime::currentDateTimeUtc());
        EXPECT_FALSE(s.isEnabled);
        EXPECT_EQ(calendar.components(s.startTime).hour, 22) << name;
        EXPECT_EQ(calendar.components(s.startTime).minute, 0) << name;
        EXPECT_EQ(calendar.components(s.endTime).hour, 6) << name;
        EXPECT_EQ(calendar.components(s.endTime).minute, 0) << name;
        EXPECT_EQ(s.repeatMode, M::daily);
        EXPECT_EQ(s.selectedDays, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(DorvColorSchedule::fromJson(s.toJson()), s) << name;
    }
}

TEST(DorvColorSchedule, EncodesDatesAsSecondsSince2001AndDaysAsIntegers)
{
    DorvColorSchedule s;
    s.isEnabled = true;
    // Dates are stored as seconds since the start of 2001 in UTC: 01:00 gives 3600, and half past
    // midnight plus 500 ms gives 1800.5, so fractions of a second have to survive.
    s.startTime = QDateTime(QDate(2001, 1, 1), QTime(1, 0), QTimeZone::utc());
    s.endTime = QDateTime(QDate(2001, 1, 1), QTime(0, 30, 0, 500), QTimeZone::utc());
    s.repeatMode = M::weekly;
    // The set sorts its days, so they are written as [1,5] whatever the order here.
    s.selectedDays = {5, 1};

    const QJsonObject expected = Json::parseObject(
        R"({"isEnabled":true,"startTime":3600,"endTime":1800.5,"repeatMode":"weekly","selectedDays":[1,5]})");
    EXPECT_EQ(s.toJson(), expected);
    EXPECT_EQ(DorvColorSchedule::fromJson(expected), s);
}

TEST(DorvColorSchedule, DecodingNeedsEveryKeyWellFormed)
{
    const QJsonObject full = Json::parseObject(
        R"({"isEnabled":true,"startTime":3600,"endTime":1800,"repeatMode":"weekly","selectedDays":[3,1,3]})");
    // A repeated day is no error: [3,1,3] collapses to the set of 1 and 3.
    EXPECT_EQ(DorvColorSchedule::fromJson(full).selectedDays, (std::set<int>{1, 3}));

    for (const QString &key : full.keys()) {
        QJsonObject json = full;
        json.remove(key);
        EXPECT_THROW(DorvColorSchedule::fromJson(json), DecodingError) << key.toStdString();
    }
    // Each entry breaks one key: a wrong capital, a fractional day, a day as text, a bare number
    // in place of a list, a date as text, and a null.
    const std::pair<const char *, QJsonValue> bad[] = {
        {"repeatMode", "Daily"}, {"selectedDays", QJsonArray{1.5}},     {"selectedDays", QJsonArray{"1"}},
        {"selectedDays", 1},     {"startTime", "2024-01-01T00:00:00Z"}, {"isEnabled", QJsonValue::Null},
    };
    for (const auto &[key, value] : bad) {
        // A fresh copy keeps the other keys valid, so the error can only come from the replaced
        // value.
        QJsonObject json = full;
        json.insert(key, value);
        EXPECT_THROW(DorvColorSchedule::fromJson(json), DecodingError) << key;
    }
}

} // namespace
