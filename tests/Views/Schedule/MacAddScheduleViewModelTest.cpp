/*
 * Tests the form model that creates and edits a scheduled session, without any view. Form supplies
 * a simulated clock, a list of stored schedules and callbacks that record saves, dismissals and
 * deletions; open() builds the model on them. A test then changes fields through the setters,
 * which apply the duration and usage rules at once, and calls save() to inspect the resulting
 * record. Expected times are worked out from the clock, which starts at 09:00 UTC on 2 March 2026.
 */
#include "Platform/Runtime/Clock.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A fixed day in UTC keeps the expected times independent of the zone and date of the machine
// running the tests.
QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 3, 2), QTime(hour, minute), QTimeZone::utc());
}

QString addScheduleBase64Of(const QByteArray &json)
{
    return QString::fromLatin1(json.toBase64());
}

// The callbacks capture this, so a Form must not be copied or moved once open() has been called.
struct Form {
    SimulatedClock clock{at(9)};
    // The model reads this list through a callback, so a test can change it after opening the form
    // to imitate an edit made elsewhere.
    QList<ScheduledSession> stored;
    QList<ScheduledSession> saved;
    int dismissals = 0;
    int deletions = 0;
    // Declared last and so destroyed first, while the clock and the lists it refers to still
    // exist.
    std::unique_ptr<MacAddScheduleViewModel> model;

    // Builds a new model each time, so a reference from an earlier call dangles afterwards, while
    // saved and the counters carry on. The session is taken by value and may therefore come from
    // saved itself.
    MacAddScheduleViewModel &open(std::optional<ScheduledSession> session = std::nullopt, bool withDelete = true)
    {
        MacAddScheduleViewModel::Actions actions;
        actions.onSave = [this](const ScheduledSession &s) { saved.append(s); };
        actions.onDismiss = [this] { ++dismissals; };
        // Without this the callback stays empty, which the model reports as canDelete() being
        // false even for an existing schedule.
        if (withDelete)
            actions.onDelete = [this] { ++deletions; };
        model = std::make_unique<MacAddScheduleViewModel>(
            clock, [this] { return stored; }, std::move(session), std::move(actions));
        return *model;
    }
};

// Each call makes a new random id, so two schedules with the same name still count as different
// ones. The creation time, 31 January 2026, differs from the clock's and shows whether an edit
// keeps it.
ScheduledSession storedSchedule(const QString &name)
{
    ScheduledSession s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.startTime = at(8);
    s.startTrigger = TriggerType::manual;
    s.durationValue = 45;
    s.macDorvedWebsites = QStringList{QStringLiteral("news.example")};
    s.createdAt = at(7).addDays(-30);
    return s;
}

TEST(MacAddScheduleForm, ANewFormStartsAtItsInitialValues)
{
    Form f;
    auto &m = f.open();
    EXPECT_EQ(m.name(), QString());
    EXPECT_EQ(m.triggerType(), TriggerType::time);
    // The form proposes a start two minutes after the current time.
    EXPECT_EQ(m.startTime(), at(9, 2));
    EXPECT_EQ(m.durationValue(), 30);
    EXPECT_EQ(m.durationUnit(), DurationUnit::minutes);
    EXPECT_EQ(m.availableDurationUnits().size(), 4);
    EXPECT_EQ(m.repeatOption(), RepeatOption::none);
    EXPECT_EQ(m.maxDurationText(), QString());
    // The proposed end of the repetition is one calendar month after now, at the same time of day.
    EXPECT_EQ(m.repeatEndDate(), QDateTime(QDate(2026, 4, 2), QTime(9, 0), QTimeZone::utc()));
    EXPECT_EQ(m.usageLimitValue(), 30);
    EXPECT_EQ(m.title(), QStringLiteral("Add Session"));
    EXPECT_EQ(m.saveTitle(), QStringLiteral("Create Session"));
    // The delete callback is set here, but a new form has no schedule to delete.
    EXPECT_FALSE(m.canDelete());
    // With no name to quote, the message falls back to a general phrase.
    EXPECT_EQ(m.deleteAlertMessage(), QStringLiteral("Are you sure you want to delete 'this session'?"));
}

TEST(MacAddScheduleForm, TheRepetitionLimitsTheDuration)
{
    struct Case {
        RepeatOption repeat;
        QList<int> days;
        DurationUnit unit;
        int gap;
        qint64 max;
        const char *text;
    };
    // The limit is the time between two starts less five minutes: one day gives 1440 - 5 = 1435
    // and Monday to Wednesday, days 1 and 3, gives 2880 - 5 = 2875. Hours round down, so 1435
    // minutes become 23. Days 0 and 6 are neighbours across the end of the week, hence a gap of 1.
    // One day or none gives 7, and a daily repetition uses one day whatever the gap says.
    const Case cases[] = {
        {RepeatOption::daily, {}, DurationUnit::minutes, 7, 1435, "max 1435 minutes"},
        {RepeatOption::daily, {}, DurationUnit::hours, 7, 23, "max 23 hours"},
        {RepeatOption::weekly, {0, 6}, DurationUnit::minutes, 1, 1435, "max 1435 minutes"},
        {RepeatOption::weekly, {1, 3}, DurationUnit::minutes, 2, 2875, "max 2875 minutes"},
        {RepeatOption::weekly, {1, 3}, DurationUnit::hours, 2, 47, "max 47 hours"},
        {RepeatOption::weekly, {1}, DurationUnit::minutes, 7, 10075, "max 10075 minutes"},
        {RepeatOption::weekly, {}, DurationUnit::hours, 7, 167, "max 167 hours"},
    };
    for (const Case &c : cases) {
        Form f;
        auto &m = f.open();
        m.setRepeatOption(c.repeat);
        for (int day : c.days)
            m.toggleDay(day);
        m.setDurationUnit(c.unit);
        EXPECT_EQ(m.minimumWeeklyGapDays(), c.gap) << c.text;
        EXPECT_EQ(m.maxDurationValue(), c.max) << c.text;
        EXPECT_EQ(m.maxDurationText(), QString::fromLatin1(c.text));
    }
}

TEST(MacAddScheduleForm, ChangeRulesKeepTheDurationInsideTheLimits)
{
    {
        Form f;
        auto &m = f.open();
        // Days are not offered for a daily repetition, so the unit falls to hours with the number
        // kept, and 30 is then cut to 23.
        m.applyDurationPreset(30, DurationUnit::days);
        m.setRepeatOption(RepeatOption::daily);
        EXPECT_EQ(m.durationUnit(), DurationUnit::hours);
        EXPECT_EQ(m.durationValue(), 23);
        EXPECT_EQ(m.maxDurationText(), QStringLiteral("max 23 hours"));
    }
    {
        Form f;
        auto &m = f.open();
        m.applyDurationPreset(2, DurationUnit::days);
        m.setTriggerType(TriggerType::scrolling);
        // The unit changes and the number stays.
        EXPECT_EQ(m.durationUnit(), DurationUnit::hours);
        EXPECT_EQ(m.durationValue(), 2);
        EXPECT_EQ(m.availableDurationUnits(), (QList<DurationUnit>{DurationUnit::minutes, DurationUnit::hours}));
    }
    {
        Form f;
        auto &m = f.open();
        m.setRepeatOption(RepeatOption::daily);
        // 1500 is within no daily limit in minutes, so the setter itself lowers it to 1435 and
        // isAboveMaximum() has nothing to report.
        m.setDurationValue(1500);
        EXPECT_EQ(m.durationValue(), 1435);
        EXPECT_FALSE(m.isAboveMaximum());
    }
    // There are two lower bounds. The setter raises anything below 1 to 1, but the 30 minute
    // minimum is only reported, so the value stays at 1 with a message.
    for (const int typed : {0, -5}) {
        Form f;
        auto &m = f.open();
        m.setDurationValue(typed);
        EXPECT_EQ(m.durationValue(), 1);
        EXPECT_TRUE(m.isBelowMinimumDuration());
        EXPECT_EQ(m.minimumDurationMessage(), QStringLiteral("Minimum duration is 30 minutes"));
    }
    {
        // Selecting a day that shortens the gap lowers the value; deselecting never raises it.
        Form f;
        auto &m = f.open();
        m.setRepeatOption(RepeatOption::weekly);
        m.toggleDay(1);
        // With one day chosen the limit is 10075, so 5000 is accepted. Adding day 3 shortens the
        // gap to two days and cuts the value to 2875.
        m.setDurationValue(5000);
        m.toggleDay(3);
        EXPECT_EQ(m.durationValue(), 2875);
        m.toggleDay(3);
        EXPECT_EQ(m.durationValue(), 2875);
        EXPECT_EQ(m.maxDurationValue(), 10075);
    }
    {
        // A chip sets value and unit before any rule: 30 Minutes, not 23.
        Form f;
        auto &m = f.open();
        m.setRepeatOption(RepeatOption::daily);
        m.applyDurationPreset(20, DurationUnit::hours);
        // The previous chip left the unit at hours. Setting the number alone first would run the
        // daily limit of 23 hours against 30.
        m.applyDurationPreset(30, DurationUnit::minutes);
        EXPECT_EQ(m.durationValue(), 30);
        EXPECT_EQ(m.durationUnit(), DurationUnit::minutes);
        m.applyDurationPreset(8, DurationUnit::hours);
        EXPECT_EQ(m.durationValue(), 8);
        EXPECT_EQ(m.durationUnit(), DurationUnit::hours);
    }
}

TEST(MacAddScheduleForm, MinimumsAndTheUsageLimit)
{
    Form f;
    auto &m = f.open();
    // One minute under the 30 minute minimum.
    m.applyDurationPreset(29, DurationUnit::minutes);
    EXPECT_TRUE(m.isBelowMinimumDuration());
    m.applyDurationPreset(2, DurationUnit::months);
    EXPECT_FALSE(m.isBelowMinimumDuration());
    // The largest 32-bit value in months still counts in 64 bits.
    m.setDurationValue(std::numeric_limits<int>::max());
    EXPECT_FALSE(m.isBelowMinimumDuration());
    m.setTriggerType(TriggerType::scrolling);
    // Scrolling has a minimum of its own, 1 minute, so a value that the time trigger would refuse
    // passes here.
    m.applyDurationPreset(1, DurationUnit::minutes);
    EXPECT_FALSE(m.isBelowMinimumDuration());
    m.setDurationValue(0);
    EXPECT_EQ(m.durationValue(), 1);
    EXPECT_EQ(m.minimumDurationMessage(), QStringLiteral("Minimum duration is 1 minute"));

    m.setTriggerType(TriggerType::limit);
    // The usage limit is held between 1 and 360 minutes by its setter: 0 becomes 1 and, further
    // down, 500 becomes 360. The note is built from the corrected value and uses the singular for
    // 1.
    m.setUsageLimitValue(0);
    EXPECT_EQ(m.usageLimitValue(), 1);
    EXPECT_EQ(m.usageLimitNote(),
              QStringLiteral("Monitors usage of the selected apps and websites on this computer. "
                             "After 1 minute of usage, the dorv activates and lasts until midnight."));
    m.setUsageLimitValue(500);
    EXPECT_EQ(m.usageLimitValue(), 360);
    EXPECT_TRUE(m.usageLimitNote().contains(QStringLiteral("After 360 minutes of usage")));
}

TEST(MacAddScheduleForm, CanSaveNeedsANameContentDaysAndAValidDuration)
{
    Form f;
    auto &m = f.open();
    m.setName(QStringLiteral("Study"));
    EXPECT_FALSE(m.canSave()); // no content
    m.setSelectedWebsites({QStringLiteral("news.example")});
    EXPECT_TRUE(m.canSave());
    // A name of blanks counts as no name.
    m.setName(QStringLiteral("   "));
    EXPECT_FALSE(m.canSave());
    m.setName(QStringLiteral("Study"));
    // The new repetition starts with no day chosen, which blocks saving until toggleDay() adds
    // one.
    m.setRepeatOption(RepeatOption::weekly);
    EXPECT_FALSE(m.canSave()); // no day
    m.toggleDay(2);
    EXPECT_TRUE(m.canSave());
    m.applyDurationPreset(10, DurationUnit::minutes);
    EXPECT_FALSE(m.canSave()); // below the minimum
    // The 10 minutes from the step before are still set. A limit session lasts until midnight, so
    // its duration plays no part.
    m.setTriggerType(TriggerType::limit);
    EXPECT_TRUE(m.canSave()); // the duration is not checked
    m.setSelectedWebsites({});
    m.setTriggerType(TriggerType::scrolling);
    // Five minutes is above the 1 minute minimum for scrolling, and the name is still set, so the
    // missing content is the one thing under test.
    m.applyDurationPreset(5, DurationUnit::minutes);
    EXPECT_TRUE(m.canSave()); // scrolling needs no content
}

TEST(MacAddScheduleForm, LoadingAScheduleRunsTheRules)
{
    ScheduledSession s = storedSchedule(QStringLiteral("Evening"));
    // A record without a trigger is shown as a time trigger.
    s.startTrigger.reset();
    s.repeatOption = RepeatOption::daily;
    // A full day is five minutes over the daily limit of 1435, so loading has to lower it just as
    // typing would.
    s.durationValue = 1440;
    // The record holds a list of 64-bit numbers in any order, while the form holds a set of int.
    // Order is restored on saving.
    s.selectedDays = QList<qint64>{3, 1};
    Form f;
    auto &m = f.open(s);
    EXPECT_EQ(m.triggerType(), TriggerType::time);
    EXPECT_EQ(m.durationValue(), 1435);
    // The record has no end date or usage limit, so the form shows the same proposals as for a new
    // session.
    EXPECT_EQ(m.repeatEndDate(), QDateTime(QDate(2026, 4, 2), QTime(9, 0), QTimeZone::utc()));
    EXPECT_EQ(m.usageLimitValue(), 30);
    EXPECT_EQ(m.selectedDays(), (QSet<int>{1, 3}));
    EXPECT_EQ(m.selectedWebsites(), QStringList{QStringLiteral("news.example")});
    EXPECT_EQ(m.title(), QStringLiteral("Edit Session"));
    EXPECT_EQ(m.saveTitle(), QStringLiteral("Save Changes"));
    EXPECT_TRUE(m.canDelete());
    EXPECT_EQ(m.deleteIdentifier(), QStringLiteral("macSchedule.deleteButton.Evening"));
    Form g;
    // An existing schedule is not enough: without a delete callback the form offers no deletion.
    EXPECT_FALSE(g.open(s, false).canDelete());
}

TEST(MacAddScheduleForm, PhoneCountsReadOnlyJsonArrays)
{
    // The count is the number of elements in the decoded top-level array. An absent value, text
    // that is not base64, a JSON object and JSON that breaks off all count as 0 instead of
    // failing.
    const struct {
        std::optional<QString> text;
        int count;
    } cases[] = {
        {std::nullopt, 0},
        {addScheduleBase64Of("[\"a\",\"b\",\"c\"]"), 3},
        {addScheduleBase64Of("{\"a\":1}"), 0},
        {QStringLiteral("not base64!"), 0},
        {addScheduleBase64Of("[1,"), 0},
        {QStringLiteral("W10"), 0}, // missing padding
        {QString(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokenCount(c.text), c.count) << c.text.value_or(QStringLiteral("<none>")).toStdString();

    ScheduledSession s = storedSchedule(QStringLiteral("Phone"));
    // Removing the websites leaves the phone's fields as the only content, so what follows depends
    // on them alone.
    s.macDorvedWebsites.reset();
    s.categoryTokensBase64 = addScheduleBase64Of("[1]");
    s.appTokensBase64 = addScheduleBase64Of("[1,2]");
    s.webTokensBase64 = addScheduleBase64Of("{\"x\":1}");
    Form f;
    auto &m = f.open(s);
    EXPECT_TRUE(m.showsPhoneContent());
    const QVariantList rows = m.phoneRows();
    // Three fields are set but only two rows appear, because the object in the web field counts as
    // 0 and a row is shown just for a positive count.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("1 category"));
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("2 apps"));
    // Phone content alone enables Save, the object field included.
    EXPECT_TRUE(m.canSave());
}

TEST(MacAddScheduleForm, SummariesShowThreeEntriesThenDots)
{
    Form f;
    auto &m = f.open();
    m.setSelectedApps({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(m.appsSummary(), QStringLiteral("Apps: a, b, c"));
    // The fourth entry is replaced by dots in the summary, while the button text still counts all
    // four.
    m.setSelectedApps({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    EXPECT_EQ(m.appsSummary(), QStringLiteral("Apps: a, b, c..."));
    EXPECT_EQ(m.appsButtonText(), QStringLiteral("4 Apps"));
    // With nothing selected the summary is empty and has no label.
    EXPECT_EQ(m.websitesSummary(), QString());
}

TEST(MacAddScheduleForm, ButtonCountsAreSingularForOne)
{
    const struct {
        QStringList entries;
        QString apps;
        QString websites;
    } cases[] = {
        {{}, QStringLiteral("0 Apps"), QStringLiteral("0 Websites")},
        {{QStringLiteral("a.example")}, QStringLiteral("1 App"), QStringLiteral("1 Website")},
        {{QStringLiteral("a.example"), QStringLiteral("b.example")}, QStringLiteral("2 Apps"),
         QStringLiteral("2 Websites")},
    };
    // One form serves all rows, which works because each setter replaces the earlier selection.
    Form f;
    auto &m = f.open();
    for (const auto &one : cases) {
        m.setSelectedApps(one.entries);
        m.setSelectedWebsites(one.entries);
        EXPECT_EQ(m.appsButtonText(), one.apps);
        EXPECT_EQ(m.websitesButtonText(), one.websites);
    }
}

TEST(MacAddScheduleForm, ADuplicateNameShowsTheAlertAndSavesNothing)
{
    Form f;
    // The stored name ends in a blank and the typed one is in lower case, so a match shows that
    // both differences are ignored. The message quotes the stored name as it is, blank included.
    const ScheduledSession work = storedSchedule(QStringLiteral("Work "));
    f.stored = {work};
    auto &m = f.open();
    m.setName(QStringLiteral("work"));
    m.setSelectedWebsites({QStringLiteral("a.example")});
    m.save();
    EXPECT_TRUE(m.showDuplicateNameAlert());
    EXPECT_EQ(m.duplicateNameMessage(), QStringLiteral("\"Work \" already exists. Choose a different name."));
    EXPECT_TRUE(f.saved.isEmpty());
    EXPECT_EQ(f.dismissals, 0);

    // Editing that schedule under its own name is allowed.
    Form g;
    g.stored = {work};
    auto &edit = g.open(work);
    // The form holds the schedule with the same id, so that entry is not treated as a duplicate.
    // The name is trimmed of newlines and tabs as well as blanks before it is saved.
    edit.setName(QStringLiteral("\n Work \t"));
    edit.save();
    ASSERT_EQ(g.saved.size(), 1);
    EXPECT_EQ(g.saved[0].name, QStringLiteral("Work"));
    EXPECT_EQ(g.dismissals, 1);
}

TEST(MacAddScheduleForm, AOneTimeStartIsTodayOrTomorrowAtTheChosenTime)
{
    // At 09:00 a start at 10:30 is still ahead and stays today, while 08:30 has passed and moves
    // to the next day.
    for (const auto &[hour, expected] : {std::pair{10, at(10, 30)}, std::pair{8, at(8, 30).addDays(1)}}) {
        Form f;
        f.clock.setNow(at(9, 0).addSecs(17)); // seconds are dropped
        auto &m = f.open();
        m.setStartHourMinute(hour, 30);
        EXPECT_EQ(m.effectiveStartTime(), expected) << hour;
    }
}

TEST(MacAddScheduleForm, AOneTimeStartAcrossTheSpringChangeInBerlin)
{
    const QTimeZone berlin("Europe/Berlin");
    Form f;
    // Saturday 28 March 2026, 23:00 in Berlin; the clocks go forward at 02:00 the next night.
    f.clock.setTimeZone(berlin);
    // The zone is set on the clock before the form opens, since the chosen hour and minute are
    // meant in that zone.
    f.clock.setNow(QDateTime(QDate(2026, 3, 28), QTime(23, 0), berlin));
    auto &m = f.open();
    m.setStartHourMinute(2, 30);
    // 02:30 has passed today; tomorrow's 02:30 does not exist and becomes the next moment.
    EXPECT_EQ(m.effectiveStartTime(), QDateTime(QDate(2026, 3, 29), QTime(3, 0), berlin));
    // 23:30 is still half an hour ahead, so this start stays on the Saturday and is not touched by
    // the change.
    m.setStartHourMinute(23, 30);
    EXPECT_EQ(m.effectiveStartTime(), QDateTime(QDate(2026, 3, 28), QTime(23, 30), berlin));
}

TEST(MacAddScheduleForm, AOneTimeStartInTheRepeatedAutumnHourInBerlinIsTheFirstOne)
{
    const QTimeZone berlin("Europe/Berlin");
    Form f;
    // Sunday 25 October 2026, 01:00 summer time; at 03:00 the clocks go back to 02:00.
    f.clock.setTimeZone(berlin);
    // Summer time in Berlin is two hours ahead of UTC, so 23:00 UTC on the 24th is 01:00 on the
    // 25th there.
    f.clock.setNow(QDateTime(QDate(2026, 10, 24), QTime(23, 0), QTimeZone::utc()));
    auto &m = f.open();
    // The second 02:30, in winter time, would be 01:30 UTC. QDateTime compares moments, so an
    // expected value in UTC tells the two apart.
    m.setStartHourMinute(2, 30);
    // 02:30 comes twice that night: the summer-time one, at 00:30 UTC.
    EXPECT_EQ(m.effectiveStartTime(), QDateTime(QDate(2026, 10, 25), QTime(0, 30), QTimeZone::utc()));
}

TEST(MacAddScheduleForm, TheSavedRecordPerTriggerAndRepetition)
{
    {
        Form f;
        auto &m = f.open();
        m.setName(QStringLiteral("  Deep Work  "));
        m.setSelectedApps({QStringLiteral("com.example.chat")});
        m.setStartHourMinute(10, 0);
        m.save();
        ASSERT_EQ(f.saved.size(), 1);
        const ScheduledSession &r = f.saved[0];
        EXPECT_FALSE(r.id.isNull());
        EXPECT_EQ(r.name, QStringLiteral("Deep Work"));
        // 10:00 is later than the clock's 09:00, so the one-time start falls on the same day.
        EXPECT_EQ(r.startTime, at(10));
        EXPECT_EQ(r.startTrigger, TriggerType::time);
        // These are optionals tested for presence. A one-time session with a time trigger must
        // leave out the repetition dates, the days and the usage limit, even though the form shows
        // values for some of them.
        EXPECT_FALSE(r.startDate || r.repeatEndDate || r.selectedDays || r.usageLimitMinutes);
        EXPECT_EQ(r.durationValue, 30);
        EXPECT_EQ(r.runOption, RunOption::runImmediately);
        EXPECT_TRUE(r.isEnabled);
        EXPECT_FALSE(r.isDefault);
        EXPECT_EQ(r.macDorvedApps, QStringList{QStringLiteral("com.example.chat")});
        // An empty selection is saved as an absent field and not as an empty list.
        EXPECT_FALSE(r.macDorvedWebsites.has_value());
        EXPECT_EQ(r.createdAt, at(9));
        EXPECT_FALSE(r.lastModifiedAt.has_value());
        EXPECT_FALSE(r.appTokensBase64.has_value());
        EXPECT_EQ(f.dismissals, 1);
    }
    {
        Form f;
        auto &m = f.open();
        m.setName(QStringLiteral("Gym"));
        m.setSelectedWebsites({QStringLiteral("a.example")});
        m.setRepeatOption(RepeatOption::weekly);
        // The days are toggled out of order on purpose: the record must list them ascending, as 1,
        // 3, 5.
        m.toggleDay(5);
        m.toggleDay(1);
        m.toggleDay(3);
        m.save();
        ASSERT_EQ(f.saved.size(), 1);
        const ScheduledSession &r = f.saved[0];
        EXPECT_EQ(r.selectedDays, (QList<qint64>{1, 3, 5}));
        // A repeating session begins at the moment of saving, 09:00, while its start time keeps
        // the proposed 09:02.
        EXPECT_EQ(r.startDate, at(9));
        EXPECT_EQ(r.repeatEndDate, QDateTime(QDate(2026, 4, 2), QTime(9, 0), QTimeZone::utc()));
        EXPECT_EQ(r.startTime, at(9, 2)); // a repeating start is kept as it is
    }
    {
        Form f;
        auto &m = f.open();
        m.setName(QStringLiteral("Daily"));
        m.setSelectedWebsites({QStringLiteral("a.example")});
        m.setRepeatOption(RepeatOption::daily);
        // A day can be toggled under a daily repetition, but it must not reach the record.
        m.toggleDay(2);
        m.save();
        ASSERT_EQ(f.saved.size(), 1);
        EXPECT_FALSE(f.saved[0].selectedDays.has_value());
        EXPECT_TRUE(f.saved[0].startDate.has_value());
    }
    {
        Form f;
        auto &m = f.open();
        m.setName(QStringLiteral("Scroll"));
        // Moving the clock after opening tells the possible sources apart: the form proposed
        // 09:02, it was opened at 09:00, and saving happens at 09:01. The record must hold the
        // last. No content is set, as scrolling needs none.
        f.clock.advanceMs(60000);
        m.setTriggerType(TriggerType::scrolling);
        m.save();
        ASSERT_EQ(f.saved.size(), 1);
        EXPECT_EQ(f.saved[0].startTime, at(9, 1));
        EXPECT_EQ(f.saved[0].startTrigger, TriggerType::scrolling);
    }
    {
        // Limit saves the usage; the same schedule switched to Manual does not.
        Form f;
        auto &m = f.open();
        m.setName(QStringLiteral("Social"));
        m.setSelectedWebsites({QStringLiteral("a.example")});
        m.setTriggerType(TriggerType::limit);
        m.setUsageLimitValue(45);
        m.save();
        ASSERT_EQ(f.saved.size(), 1);
        EXPECT_EQ(f.saved[0].usageLimitMinutes, 45);
        // This replaces the model, so m must not be used from here on.
        auto &again = f.open(f.saved[0]);
        again.setTriggerType(TriggerType::manual);
        again.save();
        ASSERT_EQ(f.saved.size(), 2);
        // The form loaded 45 from the record, but only a limit trigger writes it back.
        EXPECT_FALSE(f.saved[1].usageLimitMinutes.has_value());
        // Switching to manual keeps the start time of the loaded record.
        EXPECT_EQ(f.saved[1].startTime, f.saved[0].startTime);
    }
}

TEST(MacAddScheduleForm, AnEditKeepsCreationRunOptionAndThePhonesLatestSelections)
{
    ScheduledSession s = storedSchedule(QStringLiteral("Phone"));
    s.macDorvedWebsites.reset();
    s.appTokensBase64 = addScheduleBase64Of("[1]");
    // These three fields are set to telling values, so that a save that rebuilt the record from a
    // new form's values would show up below.
    s.isEnabled = false;
    s.isStrictMode = true;
    s.runOption = RunOption::notifyWhenRun;
    Form f;
    auto &m = f.open(s);
    // The phone changes the schedule while the form is open.
    ScheduledSession latest = s;
    latest.appTokensBase64 = addScheduleBase64Of("[1,2]");
    latest.webTokensBase64 = addScheduleBase64Of("[3]");
    latest.runOption = RunOption::runAfterConfirmation;
    // Set after open(), so the model can see it only by reading the stored list again while
    // saving.
    f.stored = {latest};
    m.save();
    ASSERT_EQ(f.saved.size(), 1);
    const ScheduledSession &r = f.saved[0];
    EXPECT_EQ(r.id, s.id);
    // The phone's selections and the run option come from the stored record as it is now, not from
    // the copy the form was opened with. Otherwise saving here would undo the change made on the
    // phone.
    EXPECT_EQ(r.appTokensBase64, latest.appTokensBase64);
    EXPECT_EQ(r.webTokensBase64, latest.webTokensBase64);
    EXPECT_FALSE(r.categoryTokensBase64.has_value());
    EXPECT_EQ(r.createdAt, s.createdAt);
    EXPECT_EQ(r.runOption, RunOption::runAfterConfirmation);
    EXPECT_FALSE(r.isEnabled);
    EXPECT_TRUE(r.isStrictMode);
    // The form has no apps selected, so the field stays absent after the edit too.
    EXPECT_FALSE(r.macDorvedApps.has_value());
}

TEST(MacAddScheduleForm, AnOldStartDateIsKeptWhileTheDayPickerShowsItsMinimum)
{
    ScheduledSession s = storedSchedule(QStringLiteral("Old"));
    s.repeatOption = RepeatOption::daily;
    // More than a year before the clock's day, so it lies below the minimum that the picker
    // allows.
    s.startDate = QDateTime(QDate(2025, 1, 6), QTime(7, 0), QTimeZone::utc());
    Form f;
    auto &m = f.open(s);
    EXPECT_EQ(m.startDateMinimum(), QDate(2026, 3, 2));
    m.save();
    ASSERT_EQ(f.saved.size(), 1);
    // The minimum binds the picker only. Saving must not move the date when nobody changed it.
    EXPECT_EQ(f.saved[0].startDate, s.startDate);
}

TEST(MacAddScheduleForm, DeleteAndCancel)
{
    Form f;
    auto &m = f.open(storedSchedule(QStringLiteral("Work")));
    EXPECT_EQ(m.deleteAlertMessage(), QStringLiteral("Are you sure you want to delete 'Work'?"));
    m.setShowDeleteConfirmation(true);
    // Confirming calls the delete callback and does not dismiss the form itself, so closing it is
    // left to whoever supplies that callback.
    m.confirmDelete();
    EXPECT_EQ(f.deletions, 1);
    EXPECT_EQ(f.dismissals, 0);
    // Cancelling dismisses once and saves nothing.
    m.cancel();
    EXPECT_EQ(f.dismissals, 1);
    EXPECT_TRUE(f.saved.isEmpty());
}

} // namespace
