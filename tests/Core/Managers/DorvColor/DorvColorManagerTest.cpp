/*
 * Checks the manager that turns displays gray, by hand or on a daily schedule. It works on two
 * outputs, a system colour filter and each display's transfer tables: switching on saves the
 * tables it could read and writes gray ones, switching off restores them. A schedule timer, waking
 * from sleep and display changes also lead to the same switch. Everything outside the manager is
 * simulated, so the tests move the clock and loop themselves and compare the resulting tables,
 * filter calls and flags.
 */
#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A display's own curves: three different channels, so a gray of them differs from each.
TransferTable colorCurves(int size)
{
    TransferTable t;
    for (int i = 0; i < size; ++i) {
        // Dividing by size - 1 makes the curve run from exactly 0 to exactly 1; a size of 1 would
        // divide by zero.
        const float x = float(i) / float(size - 1);
        t.red.push_back(x);
        t.green.push_back(x * x);
        t.blue.push_back(std::sqrt(x));
    }
    return t;
}

// One weighted sum of the three channels goes to all of them. Halfway along the test curves, 0.5,
// 0.25 and about 0.707 give 0.106 + 0.179 + 0.051, about 0.336. The weights add up to 1, and the
// cap at 1 catches rounding above it.
TransferTable expectedGray(const TransferTable &t)
{
    std::vector<float> gray;
    for (size_t i = 0; i < t.red.size(); ++i)
        gray.push_back(std::min(1.0f, 0.2126f * t.red[i] + 0.7152f * t.green[i] + 0.0722f * t.blue[i]));
    return {gray, gray, gray};
}

// Monday 1 January 2024, in UTC.
QDateTime colorMoment(int day, int hour, int minute)
{
    return QDateTime(QDate(2024, 1, day), QTime(hour, minute), QTimeZone::utc());
}

// The manager is declared last so that it is destroyed first, while the clock, loop and other
// services it was given still exist.
struct ColorRig : ::testing::Test {
    SimulatedClock clock{colorMoment(1, 15, 0)};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedWorkspace workspace;
    SimulatedDisplayTransferTables displays;
    SimulatedColorFilter filter;
    std::unique_ptr<DorvColorManager> manager;

    // Can be called again for a second manager on the same preferences, as after a restart. Call
    // manager.reset() first: the new manager is built before the assignment destroys the old one,
    // so both would otherwise be alive for a moment.
    void make()
    {
        manager = std::make_unique<DorvColorManager>(
            DorvColorManager::Services{preferences, clock, loop, &workspace, displays, filter});
    }
    // The default schedule, 22:00 to 06:00, with the switch set as asked.
    DorvColorSchedule overnight(bool enabled = true) const
    {
        const Calendar calendar(QTimeZone::utc());
        DorvColorSchedule s = DorvColorSchedule::defaultSchedule(calendar, clock.now());
        s.isEnabled = enabled;
        return s;
    }
    // Moves to the moment in 30 s steps or less, as the schedule timer runs.
    void runUntil(const QDateTime &moment)
    {
        const qint64 ms = clock.now().msecsTo(moment);
        // Time only runs forward here, so the steps of a timeline must be in order; two steps at
        // the same moment are fine.
        ASSERT_GE(ms, 0);
        loop.advance(std::chrono::milliseconds(ms));
    }
};

TEST_F(ColorRig, SwitchingOnTwiceKeepsTheGrayOfTheFirstTables)
{
    displays.addDisplay(1, colorCurves(256));
    make();
    manager->setGrayscale(true);
    const TransferTable first = *displays.currentTable(1);
    EXPECT_EQ(first, expectedGray(colorCurves(256)));
    manager->setGrayscale(true);
    EXPECT_EQ(*displays.currentTable(1), first);
    EXPECT_TRUE(manager->isGrayscale());
}

TEST_F(ColorRig, SwitchingOffRestoresAndTheNextOnReadsAfresh)
{
    displays.addDisplay(1, colorCurves(256));
    make();
    manager->setGrayscale(true);
    manager->setGrayscale(false);
    EXPECT_EQ(displays.restoreCount(), 1);
    EXPECT_EQ(*displays.currentTable(1), colorCurves(256));
    // The saved originals are dropped on switching off. If they were kept, the next switch-on
    // would use old curves and miss a change made in between.
    EXPECT_TRUE(manager->originalGammaTables().empty());

    TransferTable changed = colorCurves(256);
    changed.blue.assign(256, 0.25f);
    displays.addDisplay(1, changed);
    manager->setGrayscale(true);
    EXPECT_EQ(*displays.currentTable(1), expectedGray(changed));
}

struct TableCase {
    const char *name;
    int displaySize;
    // What a read returns; none for a failed read.
    std::optional<TransferTable> read;
    TransferTable expected;
};

TEST_F(ColorRig, EachDisplayGetsAGrayOfItsOwnSizeOrALinearRamp)
{
    TransferTable decreasing = TransferTable::identity(256);
    // Entry 9 of the identity is 9/255, about 0.035, so a 0 at entry 10 makes the curve fall.
    decreasing.green[10] = 0.0f;
    TransferTable outOfRange = TransferTable::identity(256);
    outOfRange.red[255] = 7.5f;
    const TableCase cases[] = {
        {"short table", 16, colorCurves(16), expectedGray(colorCurves(16))},
        {"large table", 1024, colorCurves(1024), expectedGray(colorCurves(1024))},
        {"unreadable", 256, std::nullopt, TransferTable::identity(256)},
        {"not a ramp", 256, decreasing, TransferTable::identity(256)},
        {"values past 1 (uninitialised gamma)", 256, outOfRange, TransferTable::identity(256)},
        {"read at another size", 64, colorCurves(32), TransferTable::identity(64)},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDisplayTransferTables tables;
        tables.addDisplay(7, TransferTable::identity(c.displaySize));
        if (c.read)
            tables.setCurrentTable(7, *c.read);
        else
            tables.setUnreadable(7, true);
        // The manager also has to work without a workspace, hence the null.
        DorvColorManager m({preferences, clock, loop, nullptr, tables, filter});
        m.setGrayscale(true);
        ASSERT_TRUE(tables.currentTable(7));
        // Whatever was read, the table written must have the display's own size: 32 entries read
        // for a display of 64 give a 64-entry ramp.
        EXPECT_EQ(tables.currentTable(7)->size(), c.displaySize);
        EXPECT_EQ(*tables.currentTable(7), c.expected);
        // Only a table that was read and accepted is kept as an original; where the linear ramp
        // was used instead, nothing is saved for that display.
        EXPECT_EQ(m.originalGammaTables().count(7), c.expected == TransferTable::identity(c.displaySize) ? 0u : 1u);
    }
}

TEST_F(ColorRig, SeventeenDisplaysGraysTheFirstSixteen)
{
    for (DisplayTransferTables::DisplayId id = 1; id <= 17; ++id)
        displays.addDisplay(id, colorCurves(256));
    make();
    manager->setGrayscale(true);
    for (DisplayTransferTables::DisplayId id = 1; id <= 16; ++id)
        EXPECT_EQ(*displays.currentTable(id), expectedGray(colorCurves(256))) << id;
    EXPECT_EQ(*displays.currentTable(17), colorCurves(256));
    // One write for each grayed display, and none for the seventeenth.
    EXPECT_EQ(displays.writeCount(), 16);
}

TEST_F(ColorRig, FilterPresentIsSetWithTypeZeroAndReadWhenShown)
{
    filter.setEnabledOutside(1, true);
    make();
    // The state at creation comes from the filter, which was already on before the manager
    // existed.
    EXPECT_TRUE(manager->isGrayscale());
    filter.clearCalls();

    manager->setGrayscale(false);
    manager->setGrayscale(true);
    using Call = SimulatedColorFilter::Call;
    // The type is set before the category is switched, in both directions, so the filter never
    // comes on with another type.
    EXPECT_EQ(filter.calls(),
              (std::vector<Call>{
                  {"setType", 1, 0}, {"setCategoryEnabled", 1, 0}, {"setType", 1, 0}, {"setCategoryEnabled", 1, 1}}));

    filter.setEnabledOutside(1, false);
    manager->refreshFromFilter();
    EXPECT_FALSE(manager->isGrayscale());
}

TEST_F(ColorRig, WithoutTheFilterTablesAloneGrayAndShowingKeepsTheState)
{
    filter.setPresent(false, false, false);
    displays.addDisplay(1, colorCurves(256));
    make();
    EXPECT_FALSE(manager->isGrayscale());
    EXPECT_FALSE(manager->hasFilterReader());
    manager->setGrayscale(true);
    EXPECT_EQ(*displays.currentTable(1), expectedGray(colorCurves(256)));
    manager->refreshFromFilter();
    // With no filter to read, a refresh must keep the manager's own state rather than take the
    // missing answer for "off".
    EXPECT_TRUE(manager->isGrayscale());
    EXPECT_TRUE(filter.calls().empty());
}

// The two flags are what is expected after the action, not before it. They are separate because
// gray can be set by hand outside the window, and switched off by hand inside it.
struct Step {
    int day, hour, minute;
    // What the test does at that moment before checking.
    enum class Action { none, on, off, disable, endAt2230 } action = Action::none;
    bool isGrayscale;
    bool isScheduleActive;
};

struct Timeline {
    const char *name;
    std::vector<Step> steps;
};

TEST_F(ColorRig, ScheduleTimelines)
{
    using A = Step::Action;
    // A switch by hand holds until the next edge of the window: off at 23:30 stays off until
    // 06:00, and 22:00 grays again. Gray set at 15:00 is taken over by the window and ends with
    // it. Disabling the schedule removes gray only while the window is active; outside it, gray
    // set by hand stays.
    const Timeline timelines[] = {
        {"window 22:00 to 06:00",
         {{1, 21, 59, A::none, false, false},
          {1, 22, 0, A::none, true, true},
          {2, 5, 59, A::none, true, true},
          {2, 6, 0, A::none, false, false},
          {2, 21, 59, A::none, false, false}}},
        {"on by hand at 15:00",
         {{1, 15, 0, A::on, true, false},
          {1, 21, 59, A::none, true, false},
          {1, 22, 0, A::none, true, true},
          {2, 6, 0, A::none, false, false}}},
        {"off by hand at 23:30",
         {{1, 22, 0, A::none, true, true},
          {1, 23, 30, A::off, false, true},
          {2, 5, 59, A::none, false, true},
          {2, 6, 0, A::none, false, false},
          {2, 22, 0, A::none, true, true}}},
        {"disabled while active",
         {{1, 23, 0, A::none, true, true}, {1, 23, 0, A::disable, false, false}, {1, 23, 30, A::none, false, false}}},
        {"disabled while set by hand",
         {{1, 16, 0, A::on, true, false}, {1, 16, 0, A::disable, true, false}, {1, 22, 30, A::none, true, false}}},
        {"end moved before now", {{1, 23, 0, A::none, true, true}, {1, 23, 0, A::endAt2230, false, false}}},
    };
    for (const Timeline &timeline : timelines) {
        SCOPED_TRACE(timeline.name);
        clock.setNow(colorMoment(1, 15, 0));
        // The stored schedule is removed and the display gets its colour curves back, so that a
        // timeline does not start from what the one before it left.
        preferences.remove(DorvColorManager::scheduleKey);
        displays.addDisplay(1, colorCurves(256));
        make();
        manager->setSchedule(overnight());
        for (const Step &step : timeline.steps) {
            runUntil(colorMoment(step.day, step.hour, step.minute));
            switch (step.action) {
            case A::none:
                break;
            case A::on:
                manager->setGrayscale(true);
                break;
            case A::off:
                manager->setGrayscale(false);
                break;
            case A::disable: {
                DorvColorSchedule s = manager->schedule();
                s.isEnabled = false;
                manager->setSchedule(s);
                EXPECT_FALSE(manager->hasScheduleTimer());
                break;
            }
            case A::endAt2230: {
                DorvColorSchedule s = manager->schedule();
                // The end is dated in the year 1 while the clock is in 2024, so only its time of
                // day can count. At 23:00 an end of 22:30 has passed, and the window closes at
                // once.
                s.endTime = *Calendar(QTimeZone::utc()).moment(QDate(1, 1, 1), 22, 30);
                manager->setSchedule(s);
                break;
            }
            }
            const QString at = clock.now().toString(Qt::ISODate);
            EXPECT_EQ(manager->isGrayscale(), step.isGrayscale) << at.toStdString();
            EXPECT_EQ(manager->isScheduleActive(), step.isScheduleActive) << at.toStdString();
            // The display must be in its own curves exactly when gray is not expected, which ties
            // the flag to what was really written.
            EXPECT_EQ(*displays.currentTable(1) == colorCurves(256), !step.isGrayscale) << at.toStdString();
        }
        // The manager must be gone before the next timeline sets the clock back to 15:00, or it
        // would live through that jump.
        manager.reset();
    }
}

TEST_F(ColorRig, ScheduleIsStoredAndLoadedWithItsTimer)
{
    make();
    EXPECT_FALSE(manager->hasScheduleTimer());
    manager->setSchedule(overnight());
    EXPECT_TRUE(manager->hasScheduleTimer());
    const auto stored = preferences.data(DorvColorManager::scheduleKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Json::tryDecode<DorvColorSchedule>(*stored), overnight());

    manager.reset();
    make();
    EXPECT_EQ(manager->schedule(), overnight());
    EXPECT_TRUE(manager->hasScheduleTimer());

    manager.reset();
    // The stored object has a number for the switch and lacks the times. It is not used in part:
    // the manager falls back to the default schedule, which is off and so has no timer.
    preferences.setData(DorvColorManager::scheduleKey, QByteArray("{\"isEnabled\": 1}"));
    make();
    EXPECT_EQ(manager->schedule(), overnight(false));
    EXPECT_FALSE(manager->hasScheduleTimer());
}

TEST_F(ColorRig, WakeChecksTheScheduleAtOnce)
{
    make();
    manager->setSchedule(overnight());
    // Asleep through the window's start: the clock jumps without the timer running.
    clock.setNow(colorMoment(1, 23, 0));
    // An hour into the window the state is still the old one, because setting the clock runs
    // nothing; the change comes only with the wake and the loop.
    EXPECT_FALSE(manager->isGrayscale());
    workspace.wake();
    loop.runPending();
    EXPECT_TRUE(manager->isGrayscale());
    EXPECT_TRUE(manager->isScheduleActive());
}

TEST_F(ColorRig, ABurstOfDisplayChangesGraysOnceASecondAfterTheLast)
{
    displays.addDisplay(1, colorCurves(256));
    make();
    manager->setGrayscale(true);
    const int writes = displays.writeCount();
    filter.clearCalls();

    // A new display arrives with the burst: it is read and grayed by the re-apply.
    displays.addDisplay(2, colorCurves(64));
    // A change is announced twice, first with the begin flag and then without it; only the second
    // kind starts the wait.
    displays.reconfigure(2, DisplayTransferTables::beginConfigurationFlag);
    displays.reconfigure(2, 0);
    loop.advance(250ms);
    displays.reconfigure(1, 0);
    loop.advance(250ms);
    displays.reconfigure(2, 0);
    // Changes came at 0, 250 and 500 ms, and each restarts the wait of one second. The re-apply is
    // therefore due at 1500 ms, and this stops at 1499.
    loop.advance(999ms);
    EXPECT_EQ(displays.writeCount(), writes);
    EXPECT_TRUE(manager->hasPendingReconfigure());
    loop.advance(1ms);
    // Two writes, one for each display, although three finished changes came in.
    EXPECT_EQ(displays.writeCount(), writes + 2);
    EXPECT_EQ(*displays.currentTable(2), expectedGray(colorCurves(64)));
    using Call = SimulatedColorFilter::Call;
    // The re-apply switches the filter off before setting the type and switching it on again,
    // unlike a plain switch-on, which does not switch it off first.
    EXPECT_EQ(filter.calls(),
              (std::vector<Call>{{"setCategoryEnabled", 1, 0}, {"setType", 1, 0}, {"setCategoryEnabled", 1, 1}}));
    loop.advance(5s);
    EXPECT_EQ(displays.writeCount(), writes + 2);
}

TEST_F(ColorRig, DisplayChangesWhileInColourOrOnlyBeginningDoNothing)
{
    displays.addDisplay(1, colorCurves(256));
    make();
    displays.reconfigure(1, 0);
    // The wait would be over by now. It is let run out before gray goes on, so a re-apply left
    // from the time in colour cannot affect the count taken below.
    loop.advance(2s);
    manager->setGrayscale(true);
    const int writes = displays.writeCount();
    displays.reconfigure(1, DisplayTransferTables::beginConfigurationFlag);
    loop.advance(2s);
    EXPECT_EQ(displays.writeCount(), writes);

    // Switched off while a re-apply waits: it does not gray again.
    displays.reconfigure(1, 0);
    // Lets the loop handle the change first, so that the switch-off finds a re-apply already
    // waiting.
    loop.runPending();
    manager->setGrayscale(false);
    loop.advance(2s);
    EXPECT_EQ(*displays.currentTable(1), colorCurves(256));
}

TEST_F(ColorRig, QuitRestoresAGrayDisplayAndTheFilter)
{
    displays.addDisplay(1, colorCurves(256));
    make();
    manager->restoreDisplays();
    // In colour there is nothing to undo, so quitting must leave the display tables alone.
    EXPECT_EQ(displays.restoreCount(), 0);
    manager->setGrayscale(true);
    manager->restoreDisplays();
    EXPECT_EQ(displays.restoreCount(), 1);
    EXPECT_EQ(*displays.currentTable(1), colorCurves(256));
    EXPECT_FALSE(filter.isEnabled(1));
}

} // namespace
