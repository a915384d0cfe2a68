/*
 * Pins down how a schedule record is read from JSON, written back, compared, and asked whether it
 * is running at a given moment. Decoding tests start from one valid JSON object and alter single
 * keys, so a failure points at one rule. Window tests share named schedules built by dailyAt() and
 * changed(), then pass a simulated clock to isActiveNow() and remainingWindowSeconds(), or a
 * calendar to occursOn(). The expected times are Berlin wall-clock times, because daylight saving
 * changes are where the window arithmetic is easiest to get wrong. The shared schedules are
 * namespace constants derived from one another, so their order of definition matters.
 */
#include "Core/Models/ScheduledSession.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "RecordTestSupport.h"
#include "Support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>

using RecordTest::object;
using RecordTest::removed;
using RecordTest::with;

namespace {

// Builds a moment in UTC. The daylight saving cases use it because a Berlin wall time is ambiguous
// or absent around a clock change, while a UTC time names exactly one moment.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// The smallest record that decodes: taking out any key used by a "missing" failure case below
// makes decoding throw. Dates are seconds since the start of 2001 in UTC, so 731145600 is 8462
// days and 8 hours, which gives 08:00 on 3 March 2024.
QJsonObject scheduleJson()
{
    return object(R"({
        "id": "6B29FC40-CA47-1067-B31D-00DD010662DA",
        "name": "Morning focus",
        "startTime": 731145600,
        "durationValue": 60,
        "durationUnit": "Minutes",
        "repeatOption": "Daily",
        "runOption": "Run Immediately",
        "isEnabled": true,
        "isDefault": false
    })");
}

// A time-triggered daily schedule starting at hour:minute Berlin time (taken on a January day).
ScheduledSession dailyAt(int hour, int minute, qint64 value = 60, DurationUnit unit = DurationUnit::minutes)
{
    // isEnabled is not set here, so the active cases below also depend on a newly made
    // ScheduledSession being enabled. The start and repeat end dates stay empty, which leaves the
    // schedule unbounded until a test sets them.
    ScheduledSession s;
    s.id = QUuid::createUuid();
    s.name = QStringLiteral("Focus");
    // In January Berlin is one hour ahead of UTC, so 9:00 is stored as 08:00 UTC. A summer test
    // can then tell whether the wall-clock hour or the UTC hour is repeated each day.
    s.startTime = localTime(berlin, 2024, 1, 15, hour, minute);
    // Without the time trigger the window tests would all report inactive, as the "no trigger"
    // case shows.
    s.startTrigger = TriggerType::time;
    s.durationValue = value;
    s.durationUnit = unit;
    s.repeatOption = RepeatOption::daily;
    return s;
}

TEST(ScheduledSessionEnumerations, CasesAndRawTextsInOrder)
{
    // A generic lambda, since each enumeration yields a list of a different element type. The
    // lists are compared in order, so moving a case fails the test as surely as renaming one.
    auto raws = [](const auto &cases) {
        QStringList out;
        for (auto c : cases)
            out << rawValue(c);
        return out;
    };
    EXPECT_EQ(raws(allCases<RunOption>()),
              QStringList({"Run After Confirmation", "Run Immediately", "Notify When Run"}));
    EXPECT_EQ(raws(allCases<RepeatOption>()), QStringList({"None", "Daily", "Weekly"}));
    EXPECT_EQ(raws(allCases<DurationUnit>()), QStringList({"Minutes", "Hours", "Days", "Months"}));
    EXPECT_EQ(fromRawValue<RunOption>(QStringLiteral("Notify When Run")), RunOption::notifyWhenRun);
    // Raw texts match by exact case: "Weekly" is a repeat option and "weekly" is not. The decoding
    // failures for lower case units rest on this.
    EXPECT_EQ(fromRawValue<RepeatOption>(QStringLiteral("weekly")), std::nullopt);

    // The factors are 60, 60 × 60, 24 × 3600 and 30 × 86400. A month is thus a fixed 30 days and a
    // day a fixed 24 hours, whatever the calendar says.
    QList<qint64> seconds;
    for (DurationUnit unit : allCases<DurationUnit>())
        seconds << secondsPerUnit(unit);
    EXPECT_EQ(seconds, QList<qint64>({60, 3600, 86400, 2592000}));
}

TEST(ScheduledSessionDecoding, MinimalRecordGetsItsDefaults)
{
    const ScheduledSession s = ScheduledSession::fromJson(scheduleJson());
    EXPECT_EQ(s.id, QUuid::fromString(QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA")));
    // Equality of QDateTime compares moments and not time specs, so this checks the decoded
    // instant only. The identity test further down covers the spec.
    EXPECT_EQ(s.startTime, utc(2024, 3, 3, 8, 0));
    EXPECT_FALSE(s.startTrigger.has_value());
    EXPECT_FALSE(s.isStrictMode);
    EXPECT_EQ(s.createdAt, Json::distantPast());
    // Each optional is tested for presence, not for content, so a list decoded as empty instead of
    // absent would also fail here.
    EXPECT_FALSE(s.startDate || s.repeatEndDate || s.selectedDays || s.appTokensBase64 || s.webTokensBase64 ||
                 s.categoryTokensBase64 || s.macDorvedApps || s.macDorvedWebsites || s.usageLimitMinutes ||
                 s.lastModifiedAt);
}

TEST(ScheduledSessionDecoding, DefaultsAreWrittenBackAndAbsentOptionalsLeftOut)
{
    const QJsonObject out = ScheduledSession::fromJson(scheduleJson()).toJson();
    // Only these two keys are added on writing: both are plain members with a default, so they
    // always have a value to write. The large negative number is Json::distantPast() in seconds
    // before 2001. An absent optional must not turn into a null or an empty list, or the objects
    // would differ.
    EXPECT_EQ(out, with(scheduleJson(), {{"isStrictMode", false}, {"createdAt", -63114076800.0}}));
}

TEST(ScheduledSessionDecoding, FullRecordRoundTrips)
{
    // Mixes whole and fractional seconds: 733622400.25 lies a quarter of a second past midnight
    // UTC on 1 April 2024, and the fraction has to survive the conversion to a date and back.
    const QJsonObject json = with(scheduleJson(), {{"startTrigger", "Time"},
                                                   {"startDate", 731116800},
                                                   {"repeatOption", "Weekly"},
                                                   {"repeatEndDate", 733622400.25},
                                                   {"runOption", "Notify When Run"},
                                                   {"selectedDays", QJsonArray{1, 3}},
                                                   {"appTokensBase64", "YQ=="},
                                                   {"webTokensBase64", ""},
                                                   {"categoryTokensBase64", "Yw=="},
                                                   {"isDefault", true},
                                                   {"macDorvedApps", QJsonArray{"com.apple.Safari"}},
                                                   {"macDorvedWebsites", QJsonArray{}},
                                                   {"isStrictMode", true},
                                                   {"usageLimitMinutes", 45},
                                                   {"createdAt", 731000000},
                                                   {"lastModifiedAt", 731145601.5}});
    const ScheduledSession s = ScheduledSession::fromJson(json);
    EXPECT_EQ(s.startTrigger, TriggerType::time);
    EXPECT_EQ(s.repeatOption, RepeatOption::weekly);
    EXPECT_EQ(s.runOption, RunOption::notifyWhenRun);
    EXPECT_EQ(s.selectedDays, QList<qint64>({1, 3}));
    // An empty list is a value of its own: it reads as present and empty, and the round trip below
    // requires it to be written again.
    EXPECT_EQ(s.macDorvedWebsites, QStringList());
    EXPECT_EQ(s.usageLimitMinutes, 45);
    EXPECT_TRUE(s.isStrictMode);
    // Comparing the whole object catches a key that is dropped, added or written under another
    // name, which the member checks above would miss.
    EXPECT_EQ(s.toJson(), json);
}

// A record stands for another only when every member matches, dates told the same way too:
// the same moment in another time spec or zone is a different record.
TEST(ScheduledSessionIdentity, EveryMemberAndEveryDatesSpecCounts)
{
    // Fills in all the optional members, so that the cases below which reset one make a real
    // change. An optional already empty in the base would leave the copy identical and prove
    // nothing.
    const QJsonObject json = with(scheduleJson(), {{"startTrigger", "Time"},
                                                   {"startDate", 731116800},
                                                   {"repeatEndDate", 733622400.25},
                                                   {"selectedDays", QJsonArray{1, 3}},
                                                   {"appTokensBase64", "YQ=="},
                                                   {"webTokensBase64", "Yg=="},
                                                   {"categoryTokensBase64", "Yw=="},
                                                   {"macDorvedApps", QJsonArray{"com.apple.Safari"}},
                                                   {"macDorvedWebsites", QJsonArray{"example.com"}},
                                                   {"usageLimitMinutes", 45},
                                                   {"createdAt", 731000000},
                                                   {"lastModifiedAt", 731145601.5}});
    const ScheduledSession base = ScheduledSession::fromJson(json);
    // Moves a date into a zone without moving the moment. Plain QDateTime equality would still
    // hold afterwards, so these cases fail if isIdenticalTo() relies on it alone.
    const auto inZone = [](const QDateTime &date, const QTimeZone &zone) { return date.toTimeZone(zone); };
    // Hides the berlin that dailyAt() passes to localTime(); inside this test the name means a
    // zone object, which toTimeZone() needs.
    const QTimeZone berlin("Europe/Berlin");
    // Each row changes one member of a copy and says whether the copy still stands for the base.
    // Several lambdas capture json, inZone or the zone by reference, so those must be declared
    // before the table and outlive it. A new member of the record needs a row here, since nothing
    // else in the test would notice that the comparison leaves it out.
    const struct {
        const char *description;
        std::function<void(ScheduledSession &)> change;
        bool identical;
    } cases[] = {
        {"a decoded copy", [](ScheduledSession &) {}, true},
        {"the same record read again", [&](ScheduledSession &s) { s = ScheduledSession::fromJson(json); }, true},
        {"id", [](ScheduledSession &s) { s.id = QUuid::createUuid(); }, false},
        {"name", [](ScheduledSession &s) { s.name += QLatin1Char(' '); }, false},
        {"start time", [](ScheduledSession &s) { s.startTime = s.startTime.addMSecs(1); }, false},
        {"start time in a zone", [&](ScheduledSession &s) { s.startTime = inZone(s.startTime, berlin); }, false},
        {"start time as an offset",
         [](ScheduledSession &s) { s.startTime = s.startTime.toOffsetFromUtc(3600); }, false},
        {"start time in the UTC zone",
         [&](ScheduledSession &s) { s.startTime = inZone(s.startTime, QTimeZone::utc()); }, false},
        {"trigger", [](ScheduledSession &s) { s.startTrigger.reset(); }, false},
        {"start date", [](ScheduledSession &s) { s.startDate.reset(); }, false},
        {"start date in a zone", [&](ScheduledSession &s) { s.startDate = inZone(*s.startDate, berlin); }, false},
        {"duration", [](ScheduledSession &s) { s.durationValue += 1; }, false},
        {"unit", [](ScheduledSession &s) { s.durationUnit = DurationUnit::hours; }, false},
        {"repeat", [](ScheduledSession &s) { s.repeatOption = RepeatOption::weekly; }, false},
        {"repeat end", [](ScheduledSession &s) { s.repeatEndDate = s.repeatEndDate->addSecs(1); }, false},
        {"run option", [](ScheduledSession &s) { s.runOption = RunOption::notifyWhenRun; }, false},
        {"enabled", [](ScheduledSession &s) { s.isEnabled = !s.isEnabled; }, false},
        {"days", [](ScheduledSession &s) { s.selectedDays = QList<qint64>{1}; }, false},
        {"app tokens", [](ScheduledSession &s) { s.appTokensBase64.reset(); }, false},
        {"web tokens", [](ScheduledSession &s) { s.webTokensBase64 = QString(); }, false},
        {"category tokens", [](ScheduledSession &s) { s.categoryTokensBase64 = QString("Yg=="); }, false},
        {"default", [](ScheduledSession &s) { s.isDefault = !s.isDefault; }, false},
        {"apps", [](ScheduledSession &s) { s.macDorvedApps = QStringList(); }, false},
        {"websites", [](ScheduledSession &s) { s.macDorvedWebsites.reset(); }, false},
        {"strict", [](ScheduledSession &s) { s.isStrictMode = !s.isStrictMode; }, false},
        {"usage limit", [](ScheduledSession &s) { s.usageLimitMinutes = 46; }, false},
        {"created", [](ScheduledSession &s) { s.createdAt = Json::distantPast(); }, false},
        {"modified", [](ScheduledSession &s) { s.lastModifiedAt.reset(); }, false},
        {"modified as an offset",
         [](ScheduledSession &s) { s.lastModifiedAt = s.lastModifiedAt->toOffsetFromUtc(-7200); }, false},
    };
    for (const auto &c : cases) {
        // A fresh copy for each row keeps the changes from adding up; otherwise every row after
        // the first real change would differ for the wrong reason.
        ScheduledSession other = base;
        c.change(other);
        // Asked both ways round, because a comparison that only looks at optionals present on one
        // side could give different answers when the other side lacks them.
        EXPECT_EQ(other.isIdenticalTo(base), c.identical) << c.description;
        EXPECT_EQ(base.isIdenticalTo(other), c.identical) << c.description;
    }
}

TEST(ScheduledSessionDecoding, LargestWholeNumbersSurviveTheirOwnEncoding)
{
    ScheduledSession s = ScheduledSession::fromJson(scheduleJson());
    // JSON numbers held as doubles are exact only up to 2^53. The largest qint64 would round up to
    // 2^63, which no longer fits the type.
    s.durationValue = std::numeric_limits<qint64>::max();
    // This is 2^53 + 1, the first whole number a double cannot hold: on a trip through one it
    // would come back as 9007199254740992.
    s.usageLimitMinutes = 9007199254740993LL;
    s.selectedDays = QList<qint64>{9007199254740993LL};
    // Goes through serialized text and the list decoder, not just through a QJsonObject, so that
    // both the printing and the parsing of large integers are exercised.
    const auto list = Json::tryDecodeList<ScheduledSession>(Json::serialize(Json::encodeList(QList{s})));
    // Asserts instead of expecting, because the lines below dereference the list and take its
    // first element.
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1);
    EXPECT_EQ(list->first().durationValue, std::numeric_limits<qint64>::max());
    EXPECT_EQ(list->first().usageLimitMinutes, 9007199254740993LL);
    EXPECT_EQ(list->first().selectedDays, QList<qint64>{9007199254740993LL});
}

TEST(ScheduledSessionDecoding, LowerCaseIdIsWrittenUpperCase)
{
    // QUuid reads either case but prints lower case within braces by default, so the upper case
    // form without braces has to be produced by the encoder.
    const QJsonObject json = with(scheduleJson(), {{"id", "6b29fc40-ca47-1067-b31d-00dd010662da"}});
    EXPECT_EQ(ScheduledSession::fromJson(json).toJson().value(QStringLiteral("id")).toString(),
              QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA"));
}

// One value for the startTrigger key and what it reads as. The removed marker sits among the real
// values, so the missing key runs through the same test as the unusable ones.
struct StartTriggerCase {
    const char *description;
    QJsonValue value;
    std::optional<TriggerType> expected;
    // Found by GoogleTest through argument-dependent lookup when it reports a parameter. Without
    // it the report would fall back to dumping the bytes of the struct. The other case structs do
    // the same.
    friend void PrintTo(const StartTriggerCase &c, std::ostream *os) { *os << c.description; }
};

class ScheduledSessionStartTrigger : public ::testing::TestWithParam<StartTriggerCase> {};

TEST_P(ScheduledSessionStartTrigger, UnusableValueReadsAsNone)
{
    // Unlike the other enumerations of the record, a bad trigger does not fail decoding. It must
    // end up as no trigger, which also means that such a schedule is not active by time.
    const ScheduledSession s = ScheduledSession::fromJson(with(scheduleJson(), {{"startTrigger", GetParam().value}}));
    EXPECT_EQ(s.startTrigger, GetParam().expected);
}

// "Weekly" is a valid text of another enumeration but not of this one, so it counts as unknown.
// The last argument turns descriptions into test names, which GoogleTest requires to be unique
// within the suite, so two cases here must not share a description.
INSTANTIATE_TEST_SUITE_P(Decoding, ScheduledSessionStartTrigger,
                         ::testing::Values(StartTriggerCase{"time", "Time", TriggerType::time},
                                           StartTriggerCase{"limit", "Limit", TriggerType::limit},
                                           StartTriggerCase{"missing", removed, std::nullopt},
                                           StartTriggerCase{"null", QJsonValue::Null, std::nullopt},
                                           StartTriggerCase{"unknown case", "Weekly", std::nullopt},
                                           StartTriggerCase{"lower case", "time", std::nullopt},
                                           StartTriggerCase{"number", 2, std::nullopt}),
                         [](const auto &info) { return RecordTest::caseName(info.param.description); });

// Holds the whole altered record and not just a value, since the cases touch different keys.
struct DecodeFailureCase {
    const char *description;
    QJsonObject json;
    friend void PrintTo(const DecodeFailureCase &c, std::ostream *os) { *os << c.description; }
};

class ScheduledSessionDecodeFailure : public ::testing::TestWithParam<DecodeFailureCase> {};

TEST_P(ScheduledSessionDecodeFailure, FailsTheRecord)
{
    // Any one unusable key rejects the complete record; no partly filled schedule is returned.
    EXPECT_THROW(ScheduledSession::fromJson(GetParam().json), DecodingError);
}

// Each record differs from the valid one in a single key, so the exception can only come from that
// key. Optional keys appear too: they may be absent, but a present value of the wrong kind is an
// error and is not read as absent. Numbers are not coerced either: 1.5 is refused as a duration
// instead of being cut to 1, and "45" is refused as a usage limit.
INSTANTIATE_TEST_SUITE_P(
    Decoding, ScheduledSessionDecodeFailure,
    ::testing::Values(
        DecodeFailureCase{"missing duration unit", with(scheduleJson(), {{"durationUnit", removed}})},
        DecodeFailureCase{"unknown duration unit", with(scheduleJson(), {{"durationUnit", "Weeks"}})},
        DecodeFailureCase{"lower case duration unit", with(scheduleJson(), {{"durationUnit", "minutes"}})},
        DecodeFailureCase{"missing id", with(scheduleJson(), {{"id", removed}})},
        DecodeFailureCase{"missing name", with(scheduleJson(), {{"name", removed}})},
        DecodeFailureCase{"missing start time", with(scheduleJson(), {{"startTime", removed}})},
        DecodeFailureCase{"fractional duration value", with(scheduleJson(), {{"durationValue", 1.5}})},
        DecodeFailureCase{"missing repeat option", with(scheduleJson(), {{"repeatOption", removed}})},
        DecodeFailureCase{"unknown run option", with(scheduleJson(), {{"runOption", "Run Later"}})},
        DecodeFailureCase{"missing is enabled", with(scheduleJson(), {{"isEnabled", removed}})},
        DecodeFailureCase{"missing is default", with(scheduleJson(), {{"isDefault", removed}})},
        DecodeFailureCase{"strict mode as text", with(scheduleJson(), {{"isStrictMode", "true"}})},
        DecodeFailureCase{"malformed created at", with(scheduleJson(), {{"createdAt", "yesterday"}})},
        DecodeFailureCase{"malformed start date", with(scheduleJson(), {{"startDate", "2024-03-03"}})},
        DecodeFailureCase{"fractional selected day", with(scheduleJson(), {{"selectedDays", QJsonArray{1.5}}})},
        DecodeFailureCase{"apps not a list", with(scheduleJson(), {{"macDorvedApps", "com.apple.Safari"}})},
        DecodeFailureCase{"usage limit as text", with(scheduleJson(), {{"usageLimitMinutes", "45"}})},
        DecodeFailureCase{"malformed last modified", with(scheduleJson(), {{"lastModifiedAt", true}})}),
    [](const auto &info) { return RecordTest::caseName(info.param.description); });

// Null counts as absent for the two defaulted members, so the defaults apply. The text "true" for
// strict mode still throws, as the failure cases above show.
TEST(ScheduledSessionDecoding, NullCreatedAtAndStrictModeReadAsMissing)
{
    const ScheduledSession s = ScheduledSession::fromJson(
        with(scheduleJson(), {{"createdAt", QJsonValue::Null}, {"isStrictMode", QJsonValue::Null}}));
    EXPECT_EQ(s.createdAt, Json::distantPast());
    EXPECT_FALSE(s.isStrictMode);
}

// --- Time window ---------------------------------------------------------------------------

struct ActiveCase {
    const char *description;
    ScheduledSession schedule;
    QDateTime now;
    bool active;
    friend void PrintTo(const ActiveCase &c, std::ostream *os) { *os << c.description; }
};

// Takes the schedule by value and returns the altered copy, so one constant can be derived from
// another without disturbing it.
ScheduledSession changed(ScheduledSession s, const std::function<void(ScheduledSession &)> &change)
{
    change(s);
    return s;
}

// The base for most schedules below, with a window from 09:00 to 10:00. Constants in one
// translation unit are initialized in the order written, so this must stay above those that copy
// it; the same holds for mondayAndWednesday and oneOffOn11March.
const ScheduledSession nineOClock = dailyAt(9, 0);
// The window reaches past midnight, from 23:00 to 01:00, to show that only a start on the current
// day is considered. At 00:30 the next day the start looked at is 23:00 still to come, so the
// schedule is inactive.
const ScheduledSession lateEvening = dailyAt(23, 0, 2, DurationUnit::hours);
// The end carries a time of day, 18:45, that must be ignored: the whole of 10 March belongs to the
// schedule, so occursOn() still says yes at 23:59:59.
const ScheduledSession endsOn10March =
    changed(nineOClock, [](ScheduledSession &s) { s.repeatEndDate = localTime(berlin, 2024, 3, 10, 18, 45); });
// The start date is set to 20:00, later than the 09:00 window of that day. The window on 12 March
// must still open, so only the day of the date may count.
const ScheduledSession startsOn12March =
    changed(nineOClock, [](ScheduledSession &s) { s.startDate = localTime(berlin, 2024, 3, 12, 20, 0); });
// Weekdays count from Sunday as 0, so 1 is Monday and 3 is Wednesday. Qt's dayOfWeek() gives 7 for
// Sunday, which is why sundayOnly has a case of its own.
const ScheduledSession mondayAndWednesday = changed(nineOClock, [](ScheduledSession &s) {
    s.repeatOption = RepeatOption::weekly;
    s.selectedDays = QList<qint64>{1, 3};
});
const ScheduledSession sundayOnly =
    changed(mondayAndWednesday, [](ScheduledSession &s) { s.selectedDays = QList<qint64>{0}; });
// Empty and absent days are kept as separate schedules because the record tells them apart. For
// the window and for the day test both mean that no weekday is selected, not that all are.
const ScheduledSession weeklyNoDays =
    changed(mondayAndWednesday, [](ScheduledSession &s) { s.selectedDays = QList<qint64>{}; });
const ScheduledSession weeklyDaysAbsent =
    changed(mondayAndWednesday, [](ScheduledSession &s) { s.selectedDays.reset(); });
// Ends at midnight at the start of Wednesday. Comparing moments would already close the schedule
// by 09:30 that day, while comparing days keeps it open.
const ScheduledSession weeklyEndsWednesday =
    changed(mondayAndWednesday, [](ScheduledSession &s) { s.repeatEndDate = localTime(berlin, 2024, 3, 13, 0, 0); });
// Moves the start time as well as the repeat option, because without a start date the window of a
// one-off falls on the day of its start time.
const ScheduledSession oneOffOn11March = changed(nineOClock, [](ScheduledSession &s) {
    s.repeatOption = RepeatOption::none;
    s.startTime = localTime(berlin, 2024, 3, 11, 9, 0);
});
// The two dates disagree on purpose: the start time lies on 11 March and the start date on 15
// March. The start date decides the day, and the start time then supplies only 09:00.
const ScheduledSession oneOffWithStartDate =
    changed(oneOffOn11March, [](ScheduledSession &s) { s.startDate = localTime(berlin, 2024, 3, 15, 7, 0); });
const ScheduledSession disabled = changed(nineOClock, [](ScheduledSession &s) { s.isEnabled = false; });
const ScheduledSession manualTrigger =
    changed(nineOClock, [](ScheduledSession &s) { s.startTrigger = TriggerType::manual; });
const ScheduledSession noTrigger = changed(nineOClock, [](ScheduledSession &s) { s.startTrigger.reset(); });
// A negative length puts the end before the start, so even the moment of the start lies outside
// the window.
const ScheduledSession negativeLength = changed(nineOClock, [](ScheduledSession &s) { s.durationValue = -30; });
// One month more than fits. 3558399705576 months of 2592000 seconds come to 9223372036852992000,
// which leaves 1783807 below the qint64 limit, less than one further month.
const ScheduledSession overflowingLength = dailyAt(9, 0, 3558399705577, DurationUnit::months);
const ScheduledSession oneMonth = dailyAt(9, 0, 1, DurationUnit::months);
// The farthest dates a record can carry.
const ScheduledSession startsFarAhead =
    changed(nineOClock, [](ScheduledSession &s) { s.startDate = Json::decodeDate(9.0e15); });
const ScheduledSession endedLongAgo =
    changed(nineOClock, [](ScheduledSession &s) { s.repeatEndDate = Json::decodeDate(-9.0e15); });
// The start time itself is valid, since 02:30 exists in January. It falls into the gap only when
// it is carried over to the day of the spring change.
const ScheduledSession inSpringGap = dailyAt(2, 30);
// Repeat end days of 25 hours (27 October 2024) and of 23 hours (31 March 2024) in Berlin.
const ScheduledSession lateEndsOnLongDay =
    changed(dailyAt(23, 15, 30), [](ScheduledSession &s) { s.repeatEndDate = localTime(berlin, 2024, 10, 27, 12, 0); });
// The opposite error: on the short day, midnight plus 24 hours is 01:00 on 1 April, which would
// let in one more window at 00:15 the day after the schedule ended.
const ScheduledSession earlyEndsOnShortDay =
    changed(dailyAt(0, 15, 30), [](ScheduledSession &s) { s.repeatEndDate = localTime(berlin, 2024, 3, 31, 12, 0); });
const ScheduledSession inAutumnRepeat = dailyAt(2, 30);

class ScheduledSessionActive : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(ScheduledSessionActive, FollowsTodaysWindowInTheCurrentZone)
{
    // Both the moment and the zone come from the clock, so the result does not depend on the
    // machine that runs the test.
    const SimulatedClock clock(GetParam().now, QTimeZone(berlin));
    EXPECT_EQ(GetParam().schedule.isActiveNow(clock), GetParam().active);
}

// The window includes its start and excludes its end: 09:00:00 and 09:59:59 are inside, 10:00:00
// is outside. The July case tells wall-clock repetition from UTC repetition: 08:00 UTC would be
// 10:00 in summer, and 09:30 would then be too early. In the clock change cases the length is
// counted in elapsed time from the opening moment, so the autumn window runs from 00:30 to 01:30
// UTC and still contains the second 02:20.
INSTANTIATE_TEST_SUITE_P(
    Window, ScheduledSessionActive,
    ::testing::Values(
        ActiveCase{"daily before start", nineOClock, localTime(berlin, 2024, 3, 5, 8, 59, 59), false},
        ActiveCase{"daily at start", nineOClock, localTime(berlin, 2024, 3, 5, 9, 0), true},
        ActiveCase{"daily last second", nineOClock, localTime(berlin, 2024, 3, 5, 9, 59, 59), true},
        ActiveCase{"daily at end", nineOClock, localTime(berlin, 2024, 3, 5, 10, 0), false},
        ActiveCase{"daily start hour read in summer", nineOClock, localTime(berlin, 2024, 7, 1, 9, 30), true},
        ActiveCase{"daily on its repeat end day", endsOn10March, localTime(berlin, 2024, 3, 10, 9, 30), true},
        ActiveCase{"daily after its repeat end day", endsOn10March, localTime(berlin, 2024, 3, 11, 9, 30), false},
        ActiveCase{"daily before its start date", startsOn12March, localTime(berlin, 2024, 3, 11, 9, 30), false},
        ActiveCase{"daily on its start date", startsOn12March, localTime(berlin, 2024, 3, 12, 9, 30), true},
        ActiveCase{"weekly on Monday", mondayAndWednesday, localTime(berlin, 2024, 3, 11, 9, 30), true},
        ActiveCase{"weekly on Tuesday", mondayAndWednesday, localTime(berlin, 2024, 3, 12, 9, 30), false},
        ActiveCase{"weekly on Wednesday", mondayAndWednesday, localTime(berlin, 2024, 3, 13, 9, 30), true},
        ActiveCase{"weekly on Sunday", mondayAndWednesday, localTime(berlin, 2024, 3, 10, 9, 30), false},
        ActiveCase{"weekly zero is Sunday", sundayOnly, localTime(berlin, 2024, 3, 10, 9, 30), true},
        ActiveCase{"weekly with empty days", weeklyNoDays, localTime(berlin, 2024, 3, 11, 9, 30), false},
        ActiveCase{"weekly with absent days", weeklyDaysAbsent, localTime(berlin, 2024, 3, 11, 9, 30), false},
        ActiveCase{"late window on a 25 hour end day", lateEndsOnLongDay, localTime(berlin, 2024, 10, 27, 23, 20),
                   true},
        ActiveCase{"day after a 23 hour end day", earlyEndsOnShortDay, localTime(berlin, 2024, 4, 1, 0, 20), false},
        ActiveCase{"early window on a 23 hour end day", earlyEndsOnShortDay, localTime(berlin, 2024, 3, 31, 0, 20),
                   true},
        ActiveCase{"weekly on its end day", weeklyEndsWednesday, localTime(berlin, 2024, 3, 13, 9, 30), true},
        ActiveCase{"weekly after its end day", weeklyEndsWednesday, localTime(berlin, 2024, 3, 18, 9, 30), false},
        ActiveCase{"one off on its start time day", oneOffOn11March, localTime(berlin, 2024, 3, 11, 9, 30), true},
        ActiveCase{"one off on another day", oneOffOn11March, localTime(berlin, 2024, 3, 12, 9, 30), false},
        ActiveCase{"one off on its start date", oneOffWithStartDate, localTime(berlin, 2024, 3, 15, 9, 30), true},
        ActiveCase{"one off start date wins over start time day", oneOffWithStartDate,
                   localTime(berlin, 2024, 3, 11, 9, 30), false},
        ActiveCase{"late evening before midnight", lateEvening, localTime(berlin, 2024, 3, 5, 23, 30), true},
        ActiveCase{"late evening after midnight uses today's start", lateEvening, localTime(berlin, 2024, 3, 6, 0, 30),
                   false},
        ActiveCase{"disabled", disabled, localTime(berlin, 2024, 3, 5, 9, 30), false},
        ActiveCase{"manual trigger", manualTrigger, localTime(berlin, 2024, 3, 5, 9, 30), false},
        ActiveCase{"no trigger", noTrigger, localTime(berlin, 2024, 3, 5, 9, 30), false},
        ActiveCase{"negative length", negativeLength, localTime(berlin, 2024, 3, 5, 9, 0), false},
        ActiveCase{"length overflowing 64 bits", overflowingLength, localTime(berlin, 2024, 3, 5, 9, 30), false},
        ActiveCase{"start date at the far end of time", startsFarAhead, localTime(berlin, 2024, 3, 5, 9, 30), false},
        ActiveCase{"repeat end at the far start of time", endedLongAgo, localTime(berlin, 2024, 3, 5, 9, 30), false},
        ActiveCase{"one month window", oneMonth, localTime(berlin, 2024, 3, 5, 23, 59), true},
        // 02:30 does not exist on 31 March 2024: the window opens at 03:00 CEST (01:00 UTC).
        ActiveCase{"spring gap before the jump", inSpringGap, utc(2024, 3, 31, 0, 59), false},
        ActiveCase{"spring gap opens at the next existing time", inSpringGap, utc(2024, 3, 31, 1, 0), true},
        ActiveCase{"spring gap lasts sixty minutes from there", inSpringGap, utc(2024, 3, 31, 2, 0), false},
        // 02:30 happens twice on 27 October 2024: the window opens at the first (00:30 UTC).
        ActiveCase{"autumn repeat inside first pass", inAutumnRepeat, utc(2024, 10, 27, 0, 45), true},
        ActiveCase{"autumn repeat second 02:20", inAutumnRepeat, utc(2024, 10, 27, 1, 20), true},
        ActiveCase{"autumn repeat second 02:30", inAutumnRepeat, utc(2024, 10, 27, 1, 30), false}),
    [](const auto &info) { return RecordTest::caseName(info.param.description); });

TEST(ScheduledSessionWindow, TimeZoneIsTakenAfreshAtEachCall)
{
    // The start time is 08:00 UTC, 09:00 in Berlin; in July 09:00 Berlin is 07:00 UTC.
    SimulatedClock clock(utc(2024, 7, 1, 7, 30), QTimeZone::utc());
    // Read in UTC the window runs from 08:00 to 09:00, and the clock stands at 07:30, before it.
    EXPECT_FALSE(nineOClock.isActiveNow(clock));
    // Only the zone changes and the moment stays. The same clock now reads 09:30, halfway through
    // a window from 09:00, so any zone or window remembered from the first call would show up
    // here.
    clock.setTimeZone(QTimeZone(berlin));
    EXPECT_TRUE(nineOClock.isActiveNow(clock));
    EXPECT_EQ(nineOClock.remainingWindowSeconds(clock), 1800.0);
}

TEST(ScheduledSessionWindow, MonthsCountThirtyDays)
{
    EXPECT_EQ(oneMonth.durationSeconds(), 2592000);
    // The largest number of months that fits is still computed exactly, so the overflow check must
    // not be stricter than the type itself.
    EXPECT_EQ(dailyAt(9, 0, 3558399705576, DurationUnit::months).durationSeconds(), 9223372036852992000);
    EXPECT_EQ(overflowingLength.durationSeconds(), std::nullopt);

    const SimulatedClock clock(localTime(berlin, 2024, 3, 5, 10, 0), QTimeZone(berlin));
    // Thirty days from 5 March cross the spring change. Counted in elapsed seconds the window
    // loses just the one hour gone by; an end set at 09:00 on 4 April by wall clock would come an
    // hour sooner.
    EXPECT_EQ(oneMonth.remainingWindowSeconds(clock), 2592000.0 - 3600.0);
}

// An empty remaining means that no time is given at all, which is not the same answer as zero
// seconds.
struct RemainingCase {
    const char *description;
    ScheduledSession schedule;
    QDateTime now;
    std::optional<double> remaining;
    friend void PrintTo(const RemainingCase &c, std::ostream *os) { *os << c.description; }
};

class ScheduledSessionRemaining : public ::testing::TestWithParam<RemainingCase> {};

TEST_P(ScheduledSessionRemaining, GivenOnlyWhenMoreThanAMinuteRemains)
{
    const SimulatedClock clock(GetParam().now, QTimeZone(berlin));
    // Compared exactly: whole and half seconds have exact double values, so no tolerance is
    // needed.
    EXPECT_EQ(GetParam().schedule.remainingWindowSeconds(clock), GetParam().remaining);
}

// The limit is strict: 61 seconds are reported and exactly 60 are not, although the schedule is
// still active then. Milliseconds are kept, so half a second after 09:30 leaves 1799.5. In the
// spring gap the hour counts from 01:00 UTC, so ten minutes later 3000 seconds remain.
INSTANTIATE_TEST_SUITE_P(
    Window, ScheduledSessionRemaining,
    ::testing::Values(
        RemainingCase{"61 s before the end", nineOClock, localTime(berlin, 2024, 3, 5, 9, 58, 59), 61.0},
        RemainingCase{"60 s before the end", nineOClock, localTime(berlin, 2024, 3, 5, 9, 59), std::nullopt},
        RemainingCase{"at the start", nineOClock, localTime(berlin, 2024, 3, 5, 9, 0), 3600.0},
        RemainingCase{"fraction of a second", nineOClock, localTime(berlin, 2024, 3, 5, 9, 30).addMSecs(500), 1799.5},
        RemainingCase{"outside the window", nineOClock, localTime(berlin, 2024, 3, 5, 10, 30), std::nullopt},
        RemainingCase{"manual trigger", manualTrigger, localTime(berlin, 2024, 3, 5, 9, 30), std::nullopt},
        RemainingCase{"disabled", disabled, localTime(berlin, 2024, 3, 5, 9, 30), std::nullopt},
        RemainingCase{"spring gap counts from the next existing time", inSpringGap, utc(2024, 3, 31, 1, 10), 3000.0}),
    [](const auto &info) { return RecordTest::caseName(info.param.description); });

TEST(ScheduledSessionText, DurationTextHasNoSingularForm)
{
    // The text is the number, a space and the unit's raw text, which exists only in the plural;
    // hence "1 Hours".
    const struct {
        qint64 value;
        DurationUnit unit;
        const char *expected;
    } cases[] = {{30, DurationUnit::minutes, "30 Minutes"},
                 {1, DurationUnit::hours, "1 Hours"},
                 {2, DurationUnit::days, "2 Days"},
                 {1, DurationUnit::months, "1 Months"}};
    for (const auto &c : cases) {
        EXPECT_EQ(dailyAt(9, 0, c.value, c.unit).durationText(), QString::fromUtf8(c.expected));
    }
}

TEST(ScheduledSessionSelection, MacAndPhoneSelections)
{
    // The Mac answer needs at least one entry in either list, so an empty list counts the same as
    // an absent one. Phone tokens alone are not enough for the combined answer: the first two rows
    // have app tokens but no Mac entry, and give false.
    const struct {
        const char *description;
        std::optional<QStringList> apps;
        std::optional<QStringList> websites;
        std::optional<QString> appTokens;
        std::optional<QString> webTokens;
        std::optional<QString> categoryTokens;
        bool mac;
        bool macAndPhone;
    } cases[] = {
        {"both lists absent", {}, {}, QString("YQ=="), {}, {}, false, false},
        {"both lists empty", QStringList(), QStringList(), QString("YQ=="), {}, {}, false, false},
        {"one website only", {}, QStringList{"example.com"}, {}, {}, {}, true, false},
        {"one app and empty web tokens", QStringList{"com.apple.Safari"}, {}, {}, QString(""), {}, true, true},
        {"one app and no tokens", QStringList{"com.apple.Safari"}, {}, {}, {}, {}, true, false},
        {"one app and category tokens",
         QStringList{"com.apple.Safari"},
         QStringList(),
         {},
         {},
         QString("Yw=="),
         true,
         true},
    };
    for (const auto &c : cases) {
        // All rows share the same assertion lines, so the trace is what names the failing row.
        SCOPED_TRACE(c.description);
        ScheduledSession s = dailyAt(9, 0);
        s.macDorvedApps = c.apps;
        s.macDorvedWebsites = c.websites;
        s.appTokensBase64 = c.appTokens;
        s.webTokensBase64 = c.webTokens;
        s.categoryTokensBase64 = c.categoryTokens;
        EXPECT_EQ(s.hasMacSelection(), c.mac);
        // Takes the same expected value as hasMacSelection(); the two must agree for all the rows.
        EXPECT_EQ(s.hasMacContent(), c.mac);
        EXPECT_EQ(s.hasMacAndPhoneSelection(), c.macAndPhone);
    }
}

// --- The schedule trigger's day test ---------------------------------------------------------

struct OccursCase {
    const char *description;
    ScheduledSession schedule;
    QDateTime date;
    bool occurs;
    friend void PrintTo(const OccursCase &c, std::ostream *os) { *os << c.description; }
};

class ScheduledSessionOccurs : public ::testing::TestWithParam<OccursCase> {};

TEST_P(ScheduledSessionOccurs, OnTheDatesLocalDay)
{
    // The day is the one that the calendar's zone gives for the moment. A one-off without a start
    // date is treated differently from the window test: here it occurs on any day, even 1 June
    // 2025, while isActiveNow() limits it to the day of its start time. With a start date both
    // agree on that day.
    EXPECT_EQ(GetParam().schedule.occursOn(GetParam().date, Calendar(QTimeZone(berlin))), GetParam().occurs);
}

// The day test ignores the trigger, the enabled flag and the time of day.
INSTANTIATE_TEST_SUITE_P(
    Day, ScheduledSessionOccurs,
    ::testing::Values(
        OccursCase{"daily any day", nineOClock, localTime(berlin, 2024, 3, 5, 23, 59), true},
        OccursCase{"daily on its whole repeat end day", endsOn10March, localTime(berlin, 2024, 3, 10, 23, 59, 59),
                   true},
        OccursCase{"daily the day after its repeat end day", endsOn10March, localTime(berlin, 2024, 3, 11, 0, 0),
                   false},
        OccursCase{"daily before its start date", startsOn12March, localTime(berlin, 2024, 3, 11, 23, 59, 59), false},
        OccursCase{"daily from the first moment of its start date", startsOn12March,
                   localTime(berlin, 2024, 3, 12, 0, 0), true},
        OccursCase{"weekly on Monday", mondayAndWednesday, localTime(berlin, 2024, 3, 11, 7, 0), true},
        OccursCase{"weekly on Tuesday", mondayAndWednesday, localTime(berlin, 2024, 3, 12, 7, 0), false},
        // 00:30 on Monday in Berlin is still Sunday in UTC.
        OccursCase{"weekly takes the local weekday", mondayAndWednesday, localTime(berlin, 2024, 3, 11, 0, 30), true},
        OccursCase{"weekly zero is Sunday", sundayOnly, localTime(berlin, 2024, 3, 10, 7, 0), true},
        OccursCase{"weekly with empty days", weeklyNoDays, localTime(berlin, 2024, 3, 11, 7, 0), false},
        OccursCase{"weekly with absent days", weeklyDaysAbsent, localTime(berlin, 2024, 3, 11, 7, 0), false},
        OccursCase{"weekly on its end day", weeklyEndsWednesday, localTime(berlin, 2024, 3, 13, 22, 0), true},
        OccursCase{"weekly after its end day", weeklyEndsWednesday, localTime(berlin, 2024, 3, 18, 7, 0), false},
        OccursCase{"one off without start date on any day", oneOffOn11March, localTime(berlin, 2025, 6, 1, 7, 0), true},
        OccursCase{"one off on its start date", oneOffWithStartDate, localTime(berlin, 2024, 3, 15, 23, 0), true},
        OccursCase{"one off on another day than its start date", oneOffWithStartDate,
                   localTime(berlin, 2024, 3, 11, 9, 0), false},
        OccursCase{"disabled still occurs", disabled, localTime(berlin, 2024, 3, 5, 7, 0), true},
        OccursCase{"start date at the far end of time", startsFarAhead, localTime(berlin, 2024, 3, 5, 7, 0), false},
        OccursCase{"repeat end at the far start of time", endedLongAgo, localTime(berlin, 2024, 3, 5, 7, 0), false},
        // The clock change day is an ordinary day of the schedule.
        OccursCase{"daily on the spring clock change", nineOClock, utc(2024, 3, 31, 1, 30), true}),
    [](const auto &info) { return RecordTest::caseName(info.param.description); });

} // namespace
