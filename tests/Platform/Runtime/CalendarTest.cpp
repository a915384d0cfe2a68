/*
 * Checks how Calendar turns a wall-clock time in a zone into a moment, and a moment back into
 * local components. A table of Berlin cases covers both clock changes of 2024, with the expected
 * results in UTC so that they don't depend on the zone code under test. The remaining tests cover
 * invalid input, weekday numbers and day boundaries, using moments whose UTC date differs from the
 * local one.
 */
#include "Platform/Runtime/Calendar.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()); }

struct MomentCase {
    const char *name;
    QDate day;
    int hour;
    int minute;
    // Berlin is one hour ahead of UTC in winter and two in summer, so 09:00 is 08:00 UTC on 30
    // March and 07:00 UTC on 1 July.
    QDateTime expectedUtc;
};

class CalendarMoment : public ::testing::TestWithParam<MomentCase> {};

TEST_P(CalendarMoment, ResolvesWallTimeInBerlin)
{
    const Calendar calendar(QTimeZone("Europe/Berlin"));
    const MomentCase &c = GetParam();
    const auto moment = calendar.moment(c.day, c.hour, c.minute);
    // Must stop the test here: the next line reads through the optional.
    ASSERT_TRUE(moment.has_value());
    EXPECT_EQ(moment->toUTC(), c.expectedUtc) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    DaylightSaving, CalendarMoment,
    ::testing::Values(
        MomentCase{"ordinary winter time", QDate(2024, 3, 30), 9, 0, utc(2024, 3, 30, 8, 0)},
        MomentCase{"ordinary summer time", QDate(2024, 7, 1), 9, 0, utc(2024, 7, 1, 7, 0)},
        // 02:30 does not exist on 31 March 2024: the next existing moment is 03:00 CEST.
        MomentCase{"inside the spring gap", QDate(2024, 3, 31), 2, 30, utc(2024, 3, 31, 1, 0)},
        MomentCase{"start of the spring gap", QDate(2024, 3, 31), 2, 0, utc(2024, 3, 31, 1, 0)},
        MomentCase{"after the spring gap", QDate(2024, 3, 31), 3, 0, utc(2024, 3, 31, 1, 0)},
        // 02:30 happens twice on 27 October 2024: the first is 02:30 CEST.
        MomentCase{"repeated autumn hour", QDate(2024, 10, 27), 2, 30, utc(2024, 10, 27, 0, 30)},
        MomentCase{"after the repeated hour", QDate(2024, 10, 27), 3, 0, utc(2024, 10, 27, 2, 0)},
        MomentCase{"midnight on the autumn day", QDate(2024, 10, 27), 0, 0, utc(2024, 10, 26, 22, 0)}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "inside the
        // spring gap" becomes "inside_the_spring_gap". Two cases must not end up with the same
        // name.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Calendar, RejectsInvalidDayOrTime)
{
    const Calendar calendar(QTimeZone::utc());
    EXPECT_FALSE(calendar.moment(QDate(), 1, 0));
    // Hour 24 is refused rather than read as midnight of the next day, and minute 60 is not
    // carried into the hour.
    EXPECT_FALSE(calendar.moment(QDate(2024, 1, 1), 24, 0));
    EXPECT_FALSE(calendar.moment(QDate(2024, 1, 1), 1, 60));
}

TEST(Calendar, ComponentsUseLocalZoneAndSundayAsOne)
{
    const Calendar calendar(QTimeZone("Europe/Berlin"));
    // 2024-03-30 23:30 UTC is Sunday 31 March 00:30 in Berlin.
    const DateComponents c = calendar.components(utc(2024, 3, 30, 23, 30));
    EXPECT_EQ(c.day, 31);
    EXPECT_EQ(c.hour, 0);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.weekday, 1);
    EXPECT_EQ(calendar.weekday(utc(2024, 4, 6, 12, 0)), 7);  // Saturday
}

TEST(Calendar, StartOfDayAndSameDayFollowTheZone)
{
    const Calendar calendar(QTimeZone("Europe/Berlin"));
    // The day began at 00:00 winter time, which is 23:00 UTC the evening before, although noon UTC
    // already lies in summer time. Subtracting the noon offset of two hours would give 22:00.
    EXPECT_EQ(calendar.startOfDay(utc(2024, 3, 31, 12, 0)), utc(2024, 3, 30, 23, 0));
    // Two UTC dates but one Berlin day: 00:30 and 22:00 on 31 March. The pair below is the
    // reverse, one UTC date with 23:30 on the 30th and 00:30 on the 31st.
    EXPECT_TRUE(calendar.isDateInSameDay(utc(2024, 3, 30, 23, 30), utc(2024, 3, 31, 20, 0)));
    EXPECT_FALSE(calendar.isDateInSameDay(utc(2024, 3, 30, 22, 30), utc(2024, 3, 30, 23, 30)));
}

} // namespace
