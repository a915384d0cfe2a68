/*
 * Checks the values shown on the home view's session cards and rows, the press handling of preset
 * tiles and the duration sheet. Most of the rules are functions of their arguments, so the tests
 * feed them tables of times, limits and triggers and compare the results. Where time matters it is
 * passed in or comes from a SimulatedClock, and the press tests move a SimulatedMainLoop forward
 * by hand. Several tests set the default QLocale, which is shared by the whole process, because
 * the formatted times depend on it.
 */
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Home/DurationSheetModel.h"
#include "Views/Home/SessionCards.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <limits>
#include <tuple>

namespace {

using ms = std::chrono::milliseconds;

TEST(CompactTimeLeftTest, TruncatesAndDropsSecondsOnceAMinuteIsLeft)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {3599, "59m"}, {3600, "1h"}, {3660, "1h 1m"}, {59.9, "59s"}, {60, "1m"}, {0, "0s"}, {3900, "1h 5m"},
        {7199.99, "1h 59m"}, {std::nan(""), "0s"}, {inf, "277777777777h 46m"}, {1e300, "277777777777h 46m"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compactTimeLeft(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(PresetIconNameTest, HashesScalarsInWrappingArithmeticOverTheMagnitude)
{
    const struct {
        const char *name;
        const char *icon;
    } cases[] = {
        {"", "shield.fill"},
        {"A", "moon.fill"},
        {"Sleep", "briefcase.fill"},
        {"\xF0\x9F\x8E\xAF", "briefcase.fill"},
        {"Weekend social media detox", "book.fill"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(presetIconName(QString::fromUtf8(c.name)), QString::fromLatin1(c.icon)) << c.name;
    EXPECT_EQ(presetIconName(QStringLiteral("Deep Work")), presetIconName(QStringLiteral("Deep Work")));
}

TEST(HeroCardTest, ProgressTimeLeftAndSizeFollowTheClock)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());

    // 3599 s are left here and 3600 s in the next call, so the text goes from minutes to hours and
    // the font shrinks from 20 to 17.
    HeroCardValues v = HeroCardValues::at(start, start.addSecs(7200), start.addSecs(3601));
    EXPECT_EQ(v.timeLeft, QStringLiteral("59m"));
    EXPECT_EQ(v.timeLeftFontSize, 20);
    v = HeroCardValues::at(start, start.addSecs(7200), start.addSecs(3600));
    EXPECT_EQ(v.timeLeft, QStringLiteral("1h"));
    EXPECT_EQ(v.timeLeftFontSize, 17);
    EXPECT_DOUBLE_EQ(v.progress, 0.5);

    // Not after the start: progress 0. Past the end: a full ring and 0s.
    EXPECT_EQ(HeroCardValues::at(start, start, start.addSecs(10)).progress, 0);
    v = HeroCardValues::at(start, start.addSecs(60), start.addSecs(600));
    EXPECT_EQ(v.progress, 1);
    EXPECT_EQ(v.timeLeft, QStringLiteral("0s"));

    // 42.9 % through with 5 minutes left.
    const QDateTime end = start.addMSecs(qint64(300000 / 0.571));
    const QDateTime now = end.addSecs(-300);
    v = HeroCardValues::at(start, end, now);
    EXPECT_EQ(v.accessibilityValue, QStringLiteral("42 percent, 5m remaining"));
    // Just the two ends of the text are compared, as the clock time between them depends on the
    // time zone of the machine.
    EXPECT_TRUE(v.endsText.startsWith(QStringLiteral("Ends at "))) << v.endsText.toStdString();
    EXPECT_TRUE(v.endsText.endsWith(QStringLiteral(" · 5m left"))) << v.endsText.toStdString();
}

TEST(HeroCardTest, RingStepRoundsHalfUpFromTheSmallestArc)
{
    const struct {
        double progress;
        int steps;
        qint64 step;
    } cases[] = {
        {0, 261, 0}, {0, 600, 1}, {std::nan(""), 261, 0}, {0.5, 261, 131}, {0.25, 261, 65},
        {1, 261, 261}, {1.5, 64, 64}, {-1, 64, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HeroCardValues::ringStep(c.progress, c.steps), c.step) << c.progress << " of " << c.steps;
}

TEST(HeroCardTest, WaitEndsAtTheNextChangeOfAnythingShown)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    constexpr qint64 hours2 = 7200000;
    constexpr qint64 minutes10 = 600000;
    // The hero card's ring: 90 wide with a 7 wide line.
    constexpr int steps = 261;
    const struct {
        const char *what;
        qint64 lengthMs;
        qint64 nowMs; // from the start
        int steps;
        qint64 waitMs;
    } cases[] = {
        // "1h 30m" turns "1h 29m" as soon as the whole minute has passed.
        {"two hours, on a whole minute", hours2, 1800000, steps, 1},
        // The ring's next step (65.5 of 261) comes before the next minute and the next percent.
        {"two hours, just after a minute", hours2, 1800001, steps, 6896},
        {"two hours, just before a step", hours2, 1806896, steps, 1},
        {"two hours, just after a step", hours2, 1806897, steps, 27586},
        // A ring of 64 steps moves every 112.5 s.
        {"two hours, a small ring", hours2, 1800001, 64, 56249},
        // Under a minute left the text changes every second.
        {"ten minutes, 29.5 s left", minutes10, 570500, steps, 501},
        {"ten minutes, two minutes left", minutes10, 480000, steps, 1},
        {"ten minutes, just before the end", minutes10, minutes10 - 1, steps, 1},
        {"ten minutes, at the end", minutes10, minutes10, steps, 60000},
        {"ten minutes, an hour past the end", minutes10, minutes10 + 3600000, steps, 60000},
        // Started 10 s from now on another device's clock: "1h" turns "59m" in 10 s.
        {"an hour, starting in 10 s", 3600000, -10000, steps, 10001},
        {"an hour, starting in 10 min", 3600000, -600000, steps, 1},
        {"no length", 0, -60500, steps, 501},
        {"eight hours, a new hour", 8 * 3600000, 3600000, steps, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QDateTime end = start.addMSecs(c.lengthMs);
        const QDateTime now = start.addMSecs(c.nowMs);
        const qint64 wait = HeroCardValues::msUntilChange(start, end, now, c.steps);
        EXPECT_EQ(wait, c.waitMs);
        // What the card shows is the same until the wait is over, and differs from then on.
        const auto shown = [&](qint64 afterMs) {
            const HeroCardValues v = HeroCardValues::at(start, end, now.addMSecs(afterMs));
            return std::tuple(v.timeLeft, v.timeLeftFontSize, v.accessibilityValue, v.endsText,
                              HeroCardValues::ringStep(v.progress, c.steps));
        };
        // For a wait of 1 this would compare the moment with itself.
        if (wait > 1) {
            EXPECT_EQ(shown(wait - 1), shown(0));
        }
        // A wait below 60000 must end on a visible change. 60000 itself is the cap, and in these
        // cases it is reached when nothing changes.
        if (wait < 60000) {
            EXPECT_NE(shown(wait), shown(0));
        } else {
            EXPECT_EQ(shown(wait), shown(0));
        }
    }
    // A wall-clock jump or a wake from sleep shows within the longest wait.
    EXPECT_EQ(HeroCardValues::msUntilChange(start, start.addMSecs(minutes10), start.addSecs(3600), steps, 5000), 5000);
}

// Supplies a ready schedule for the row tests and a clock fixed at 9:00 UTC on the day of its
// 14:30 start. A time schedule is therefore outside its window unless a test moves its start. The
// schedule gets a new random id per call, so usage has to be stored under the id of the very
// object that is passed on.
class SessionRowTest : public ::testing::Test {
protected:
    static ScheduledSession schedule(std::optional<TriggerType> trigger)
    {
        ScheduledSession s;
        s.id = QUuid::createUuid();
        s.name = QStringLiteral("Focus");
        s.startTrigger = trigger;
        s.startTime = QDateTime(QDate(2026, 3, 2), QTime(14, 30), QTimeZone::utc());
        s.durationValue = 30;
        s.durationUnit = DurationUnit::minutes;
        return s;
    }
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
};

TEST_F(SessionRowTest, TheLimitRowCountsMinutesLeftFromTodaysUsage)
{
    // Built once, outside the loop, so that the id stays the same while limit and usage vary.
    ScheduledSession s = schedule(TriggerType::limit);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<qint64> limit;
        std::optional<double> used;
        const char *text;
    } cases[] = {
        {std::nullopt, std::nullopt, "Dorvs after 5 min of usage"},
        {std::nullopt, 0.0, "Dorvs after 5 min of usage"},
        {10, 570.0, "Dorvs after 10 min of usage · 1 min left"},
        {10, 720.0, "Dorvs after 10 min of usage · 0 min left"},
        {10, 1.0, "Dorvs after 10 min of usage · 10 min left"},
        {10, inf, "Dorvs after 10 min of usage · 0 min left"},
        {10, std::nan(""), "Dorvs after 10 min of usage"},
    };
    for (const auto &c : cases) {
        s.usageLimitMinutes = c.limit;
        QHash<QUuid, double> usage;
        // No value means no entry in the hash, which is a different input from a usage of 0.
        if (c.used)
            usage.insert(s.id, *c.used);
        EXPECT_EQ(SessionRowRules::detailText(s, usage, clock), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST_F(SessionRowTest, TimesShowHoursAndMinutesWhateverTheLocalesShortFormat)
{
    // C's short format is "HH:mm:ss"; the rows and cards show hours and minutes only.
    const struct {
        QLocale locale;
        const char *start;
        const char *ends;
    } cases[] = {
        {QLocale::c(), "14:30", "Ends at 06:22 · "},
        {QLocale(QLocale::English, QLocale::UnitedStates), "2:30 PM", "Ends at 6:22 AM · "},
        {QLocale(QLocale::German, QLocale::Germany), "14:30", "Ends at 06:22 · "},
        {QLocale(QLocale::Finnish, QLocale::Finland), "14.30", "Ends at 6.22 · "},
    };
    // Given in local time because the card prints the end in local time, so the expected 6:22
    // holds in whatever zone the test runs. The 24 seconds must not appear in the text.
    const QDateTime end(QDate(2026, 3, 2), QTime(6, 22, 24), Qt::LocalTime);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        ScheduledSession s = schedule(TriggerType::time);
        // Makes the start 14:30:56, so a format with seconds, or rounding to the next minute,
        // would fail.
        s.startTime = s.startTime.addSecs(56);
        EXPECT_EQ(SessionRowRules::detailText(s, {}, clock), QString::fromUtf8(c.start));
        const HeroCardValues v = HeroCardValues::at(end.addSecs(-600), end, end.addSecs(-300));
        EXPECT_TRUE(v.endsText.startsWith(QString::fromUtf8(c.ends))) << v.endsText.toStdString();
    }
    // Puts US English back, since the default locale would otherwise stay Finnish for the tests
    // that follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(SessionRowTest, DetailIconSwitchAndPhoneFollowTheTrigger)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(SessionRowRules::detailText(schedule(TriggerType::manual), {}, clock), QStringLiteral("30 Minutes"));
    // A schedule without a trigger reads like a manual one, and further down its icon is the
    // calendar.
    EXPECT_EQ(SessionRowRules::detailText(schedule(std::nullopt), {}, clock), QStringLiteral("30 Minutes"));
    EXPECT_EQ(SessionRowRules::detailText(schedule(TriggerType::scrolling), {}, clock),
              QString::fromUtf8("Scrolling · 30 Minutes"));
    EXPECT_EQ(SessionRowRules::detailText(schedule(TriggerType::time), {}, clock), QStringLiteral("2:30 PM"));

    EXPECT_EQ(SessionRowRules::iconName(schedule(TriggerType::limit)), QStringLiteral("hourglass"));
    EXPECT_EQ(SessionRowRules::iconName(schedule(TriggerType::scrolling)), QStringLiteral("hand.tap.fill"));
    EXPECT_EQ(SessionRowRules::iconName(schedule(TriggerType::time)), QStringLiteral("calendar"));
    EXPECT_EQ(SessionRowRules::iconName(schedule(std::nullopt)), QStringLiteral("calendar"));

    // A scrolling schedule with phone selections only: no switch, the phone icon.
    ScheduledSession phoneOnly = schedule(TriggerType::scrolling);
    phoneOnly.categoryTokensBase64 = QString();
    EXPECT_FALSE(SessionRowRules::showsSwitch(phoneOnly));
    EXPECT_TRUE(SessionRowRules::showsPhone(phoneOnly));
    // One website to act on here is enough to flip both answers for the same schedule.
    phoneOnly.macDorvedWebsites = QStringList{QStringLiteral("example.com")};
    EXPECT_TRUE(SessionRowRules::showsSwitch(phoneOnly));
    EXPECT_FALSE(SessionRowRules::showsPhone(phoneOnly));

    ScheduledSession repeating = schedule(TriggerType::time);
    repeating.repeatOption = RepeatOption::daily;
    EXPECT_TRUE(SessionRowRules::showsRepeat(repeating));
    // The daily repeat is still set, so the trigger alone takes the repeat sign away.
    repeating.startTrigger = TriggerType::limit;
    EXPECT_FALSE(SessionRowRules::showsRepeat(repeating));
}

TEST_F(SessionRowTest, TheMenuOffersStartOnlyWhenStartableAndNothingElseForADefault)
{
    // Reads the menu through rowData(), as a list of titles. An entry without a title, like the
    // one between Edit and Delete, becomes an empty string and still counts in the comparison.
    const auto actions = [&](const ScheduledSession &s) {
        QStringList list;
        for (const QVariant &item : SessionRowRules::rowData(s, {}, clock).value(QStringLiteral("menu")).toList())
            list.append(item.toMap().value(QStringLiteral("title")).toString());
        return list;
    };
    ScheduledSession manual = schedule(TriggerType::manual);
    EXPECT_EQ(actions(manual), (QStringList{QStringLiteral("Start Session"), QStringLiteral("Edit"), QString(),
                                           QStringLiteral("Delete")}));
    // Being a default removes Edit, Delete and the untitled entry between them, and leaves
    // starting untouched.
    manual.isDefault = true;
    EXPECT_EQ(actions(manual), QStringList{QStringLiteral("Start Session")});
    ScheduledSession time = schedule(TriggerType::time);
    time.isDefault = true;
    EXPECT_TRUE(actions(time).isEmpty()); // not in its window, so it cannot start now

    // Inside today's window a time schedule resumes; a scrolling one never starts from here.
    time.startTime = clock.now().addSecs(-60);
    time.isDefault = false;
    const QVariantMap row = SessionRowRules::rowData(time, {}, clock);
    EXPECT_TRUE(row.value(QStringLiteral("canStartNow")).toBool());
    EXPECT_EQ(row.value(QStringLiteral("playHelp")).toString(), QStringLiteral("Resume session"));
    EXPECT_EQ(actions(time).first(), QStringLiteral("Resume Session"));
    EXPECT_EQ(row.value(QStringLiteral("rowIdentifier")).toString(), QStringLiteral("macSchedule.row.Focus"));
    // Copied from the startable schedule, so the trigger is the one difference that can turn the
    // answer to false.
    ScheduledSession scrolling = time;
    scrolling.startTrigger = TriggerType::scrolling;
    EXPECT_FALSE(SessionRowRules::canStartNow(scrolling, clock));
}

// Drives one MacPresetTilePress by hand: change() begins or moves a press, end() releases it, and
// loop.advance() lets the hold time pass. The two counters record the tapped and longPressed
// signals. The clock and the loop are declared before the press because it is built on the loop
// and has to be destroyed first.
class PresetTilePressTest : public ::testing::Test {
protected:
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MacPresetTilePress press{loop};
    struct Counter {
        int n = 0;
        int count() const { return n; }
        void clear() { n = 0; }
    };
    Counter taps;
    Counter holds;
    void SetUp() override
    {
        QObject::connect(&press, &MacPresetTilePress::tapped, [this] { ++taps.n; });
        QObject::connect(&press, &MacPresetTilePress::longPressed, [this] { ++holds.n; });
    }
};

TEST_F(PresetTilePressTest, HoldingStillRunsTheHoldOnceAndTheReleaseNothing)
{
    press.setHasLongPress(true);
    press.change(0, 0);
    // The hold takes 700 ms: nothing may happen at 699, and the next millisecond fires it while
    // the finger is still down.
    loop.advance(ms(699));
    EXPECT_EQ(holds.count(), 0);
    loop.advance(ms(1));
    EXPECT_EQ(holds.count(), 1);
    EXPECT_TRUE(press.longPressFired());
    loop.advance(ms(2000));
    // After a hold the release must not count as a tap as well, and it clears longPressFired() for
    // the next press.
    press.end();
    EXPECT_EQ(holds.count(), 1);
    EXPECT_EQ(taps.count(), 0);
    EXPECT_FALSE(press.longPressFired());

    press.change(0, 0);
    loop.advance(ms(300));
    press.end();
    // In total 1300 ms have passed since this press began. A hold timer left running by end()
    // would have fired at 700 and raised the count to 2.
    loop.advance(ms(1000));
    EXPECT_EQ(taps.count(), 1);
    EXPECT_EQ(holds.count(), 1);
}

TEST_F(PresetTilePressTest, MovingMoreThanTenPointsCancelsBothTenDoesNot)
{
    press.setHasLongPress(true);
    const struct {
        double dx, dy;
        bool cancels;
    } cases[] = {{10, 0, false}, {0, -10, false}, {11, 0, true}, {0, -11, true}, {10.5, 3, true}};
    for (const auto &c : cases) {
        // The press object is reused for each case, so the counts have to start from zero again.
        taps.clear();
        holds.clear();
        press.change(0, 0);
        press.change(c.dx, c.dy);
        EXPECT_EQ(press.isHoldArmed(), !c.cancels) << c.dx << "," << c.dy;
        // Released at 200 ms, well before the hold, so an unmoved press is a tap. The 1000 ms
        // after the release show that no hold follows late.
        loop.advance(ms(200));
        press.end();
        loop.advance(ms(1000));
        EXPECT_EQ(taps.count(), c.cancels ? 0 : 1) << c.dx << "," << c.dy;
        EXPECT_EQ(holds.count(), 0);
        // Read after end(), so unlike longPressFired() this flag has to outlast the release.
        EXPECT_EQ(press.movedTooFar(), c.cancels);
    }
}

TEST_F(PresetTilePressTest, WithoutAHoldActionAnyPressIsAClick)
{
    // setHasLongPress() is not called, so the default applies: even 5 seconds, far beyond the 700
    // ms hold, end in a tap.
    press.change(0, 0);
    loop.advance(ms(5000));
    press.end();
    EXPECT_EQ(taps.count(), 1);
    EXPECT_EQ(holds.count(), 0);
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

TEST(PresetTilePressLifetimeTest, ATileGoneBeforeTheHoldEndsFiresNothing)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    auto press = std::make_unique<MacPresetTilePress>(loop);
    press->setHasLongPress(true);
    press->change(0, 0);
    // Destroying the press has to take its timer out of the loop. Otherwise the advance below
    // would call into an object that is gone.
    press.reset();
    EXPECT_EQ(loop.activeTimerCount(), 0);
    loop.advance(ms(1000));
}

TEST(DurationSheetModelTest, TotalsAndTheZeroThatDisablesConfirming)
{
    DurationSheetModel model;
    EXPECT_EQ(model.selectedHours(), 0);
    EXPECT_EQ(model.selectedMinutes(), 30);
    EXPECT_EQ(model.totalSeconds(), 1800);
    EXPECT_EQ(model.hours().size(), 13);
    EXPECT_EQ(model.minutes(), (QList<int>{0, 5, 10, 15, 20, 30, 45, 60}));

    const struct {
        int hours, minutes;
        double total;
    } cases[] = {{1, 60, 7200}, {12, 60, 46800}, {0, 0, 0}, {0, 15, 900}};
    for (const auto &c : cases) {
        model.setSelectedHours(c.hours);
        model.setSelectedMinutes(c.minutes);
        EXPECT_EQ(model.totalSeconds(), c.total);
        EXPECT_EQ(model.canConfirm(), c.total > 0);
    }

    model.applyPreset(2, 0); // "2 hours"
    // A preset just sets the two selections, so changing the minutes afterwards keeps its hours:
    // 7200 + 900 = 8100.
    model.setSelectedMinutes(15);
    EXPECT_EQ(model.totalSeconds(), 8100);
    const QVariantList presets = model.presets();
    // Has to stop the test on a mismatch, because presets[2] is read next.
    ASSERT_EQ(presets.size(), 4);
    EXPECT_EQ(presets[2].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("1 hour"));
}

} // namespace
