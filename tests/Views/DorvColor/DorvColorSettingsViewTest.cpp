/*
 * Drives the grayscale schedule's settings view over a manager that runs on a simulated clock,
 * main loop, preferences, display tables and colour filter. Changes go in through the view's
 * setters and are read back from the view, the manager's schedule or the filter, so both the shown
 * text and the state behind it are checked. Tests that depend on the hour set the clock by hand
 * before they switch the schedule on.
 */
#include "Views/DorvColor/DorvColorSettingsView.h"
#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <gtest/gtest.h>

namespace {

// Members are built top to bottom and destroyed in reverse, so the manager must stay below the
// parts it is given and the view below the manager.
struct ColorScreenRig : ::testing::Test {
    SimulatedClock clock{QDateTime(QDate(2026, 3, 3), QTime(12, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedDisplayTransferTables displays;
    SimulatedColorFilter filter;
    DorvColorManager manager{{preferences, clock, loop, nullptr, displays, filter}};
    DorvColorSettingsView view{manager, clock};
};

struct SpanCase {
    int startHour, startMinute, endHour, endMinute;
    bool spans;
};

TEST_F(ColorScreenRig, SpansMidnightWhenTheStartIsAtOrAfterTheEnd)
{
    // Equal times count as spanning: 8:00 to 8:00 is true, while 0:00 to 23:59 stays within one
    // day and 23:59 to 0:00 does not.
    const SpanCase cases[] = {
        {22, 0, 6, 0, true}, {9, 0, 17, 0, false}, {8, 0, 8, 0, true}, {0, 0, 23, 59, false}, {23, 59, 0, 0, true},
    };
    for (const SpanCase &c : cases) {
        view.setStartTime(c.startHour, c.startMinute);
        view.setEndTime(c.endHour, c.endMinute);
        EXPECT_EQ(view.spansMidnight(), c.spans) << c.startHour << ":" << c.startMinute << "-" << c.endHour;
        EXPECT_EQ(view.startHour(), c.startHour);
        EXPECT_EQ(view.endMinute(), c.endMinute);
    }
    // Only the end is set, so there is no chosen start to compare with it and the answer must be
    // false.
    DorvColorSchedule missing;
    missing.endTime = QDateTime(QDate(2026, 1, 1), QTime(6, 0), QTimeZone::utc());
    EXPECT_FALSE(DorvColorSettingsView::spansMidnight(missing, Calendar(QTimeZone::utc())));
}

TEST_F(ColorScreenRig, DayButtonsToggleAndDailyKeepsTheDays)
{
    view.setRepeatMode(QStringLiteral("weekly"));
    EXPECT_EQ(view.selectedDays(), (QVariantList{true, true, true, true, true, true, true}));
    view.toggleDay(0);
    view.toggleDay(6);
    // Day 7 is past the last index, 6, and must change nothing: the two toggles before it leave 1
    // to 5.
    view.toggleDay(7);
    EXPECT_EQ(manager.schedule().selectedDays, (std::set<int>{1, 2, 3, 4, 5}));
    view.toggleDay(6);
    EXPECT_EQ(manager.schedule().selectedDays, (std::set<int>{1, 2, 3, 4, 5, 6}));

    view.setRepeatMode(QStringLiteral("daily"));
    EXPECT_EQ(manager.schedule().repeatMode, DorvColorRepeatMode::daily);
    EXPECT_EQ(manager.schedule().selectedDays, (std::set<int>{1, 2, 3, 4, 5, 6}));
    // An unknown mode name is ignored, so the mode stays daily.
    view.setRepeatMode(QStringLiteral("hourly"));
    EXPECT_EQ(view.repeatMode(), QStringLiteral("daily"));

    // Empties the set while the mode is daily; going back to weekly must keep it empty rather than
    // select the days again.
    for (int day = 1; day <= 6; ++day)
        view.toggleDay(day);
    view.setRepeatMode(QStringLiteral("weekly"));
    EXPECT_TRUE(manager.schedule().selectedDays.empty());
    EXPECT_EQ(view.weekdays(), (QStringList{"S", "M", "T", "W", "T", "F", "S"}));
}

TEST_F(ColorScreenRig, ModeTextsFollowTheManagerAndTheSwitchGoesThroughIt)
{
    EXPECT_EQ(view.badgeText(), QStringLiteral("Off"));
    EXPECT_EQ(view.displayModeSubtitle(), QStringLiteral("Color — normal display"));
    EXPECT_EQ(view.displayModeIcon(), QStringLiteral("paintpalette.fill"));
    view.setGrayscale(true);
    EXPECT_EQ(view.badgeText(), QStringLiteral("Active"));
    EXPECT_EQ(view.displayModeSubtitle(), QStringLiteral("Grayscale — colors are disabled"));
    EXPECT_EQ(view.displayModeIcon(), QStringLiteral("circle.lefthalf.filled"));
    EXPECT_TRUE(filter.isEnabled(1));

    // The filter switched off outside the program shows when the screen appears again.
    filter.setEnabledOutside(1, false);
    view.appear();
    EXPECT_EQ(view.badgeText(), QStringLiteral("Off"));
}

TEST_F(ColorScreenRig, FlippingTheSwitchInsideAnOpenWindowKeepsTheActiveNote)
{
    // 23:00 lies inside the 22:00 to 6:00 window, so switching the schedule on turns grayscale on
    // at once.
    clock.setNow(QDateTime(QDate(2026, 3, 3), QTime(23, 0), QTimeZone::utc()));
    view.setScheduleEnabled(true);
    EXPECT_TRUE(view.isScheduleActive());
    EXPECT_TRUE(view.isGrayscale());
    // A manual switch changes the display but not whether the window is open, so the two answers
    // differ from here on.
    view.setGrayscale(false);
    EXPECT_FALSE(view.isGrayscale());
    EXPECT_TRUE(view.isScheduleActive());

    // Turning the schedule off and on shows the earlier times again.
    view.setScheduleEnabled(false);
    view.setScheduleEnabled(true);
    EXPECT_EQ(view.startHour(), 22);
    EXPECT_EQ(view.endHour(), 6);
}

} // namespace
