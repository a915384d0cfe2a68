/*
 * Stores scheduled sessions as JSON and decides when a schedule's time window is open. One
 * decoding template serves the JSON and document readers, and one encoding template serves both
 * the object builder and the direct writer, so the formats stay in step. The enumerations' raw
 * texts are part of that stored form. The window checks combine the repeat rule, evaluated on
 * local calendar days, with a start time of day and a length in seconds. The remaining time is
 * worked out only after the active check has passed.
 */
#include "Core/Models/ScheduledSession.h"

#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"

// These texts are what encodeSchedule stores, and fromRawValue matches them exactly, so changing
// one makes records already stored with it fail to decode.
QString rawValue(RunOption value)
{
    switch (value) {
    case RunOption::runAfterConfirmation:
        return QStringLiteral("Run After Confirmation");
    case RunOption::runImmediately:
        return QStringLiteral("Run Immediately");
    case RunOption::notifyWhenRun:
        return QStringLiteral("Notify When Run");
    }
    // Each case has returned above. Reaching this point with a value outside the enumeration is
    // undefined behaviour, so a new case needs its own branch.
    Q_UNREACHABLE();
    return {};
}

// fromRawValue searches this list. A case left out of it could still be written but would be
// refused when read back.
template <> const QList<RunOption> &allCases<RunOption>()
{
    // Static because callers receive a reference that must outlive the call.
    static const QList<RunOption> cases{RunOption::runAfterConfirmation, RunOption::runImmediately,
                                        RunOption::notifyWhenRun};
    return cases;
}

QString rawValue(RepeatOption value)
{
    switch (value) {
    case RepeatOption::none:
        return QStringLiteral("None");
    case RepeatOption::daily:
        return QStringLiteral("Daily");
    case RepeatOption::weekly:
        return QStringLiteral("Weekly");
    }
    Q_UNREACHABLE();
    return {};
}

template <> const QList<RepeatOption> &allCases<RepeatOption>()
{
    static const QList<RepeatOption> cases{RepeatOption::none, RepeatOption::daily, RepeatOption::weekly};
    return cases;
}

QString rawValue(DurationUnit value)
{
    switch (value) {
    case DurationUnit::minutes:
        return QStringLiteral("Minutes");
    case DurationUnit::hours:
        return QStringLiteral("Hours");
    case DurationUnit::days:
        return QStringLiteral("Days");
    case DurationUnit::months:
        return QStringLiteral("Months");
    }
    Q_UNREACHABLE();
    return {};
}

template <> const QList<DurationUnit> &allCases<DurationUnit>()
{
    static const QList<DurationUnit> cases{DurationUnit::minutes, DurationUnit::hours, DurationUnit::days,
                                           DurationUnit::months};
    return cases;
}

// Fixed lengths that ignore the calendar: a day is 24 hours even across a clock change, and a
// month is 30 days, 30 × 86400 = 2592000.
qint64 secondsPerUnit(DurationUnit unit)
{
    switch (unit) {
    case DurationUnit::minutes:
        return 60;
    case DurationUnit::hours:
        return 3600;
    case DurationUnit::days:
        return 86400;
    case DurationUnit::months:
        return 2592000;
    }
    Q_UNREACHABLE();
    return 0;
}

namespace {

// Today's start of the window: the first moment at or after the start time's hour and minute
// on now's local day.
std::optional<QDateTime> todaysStart(const Calendar &calendar, const QDateTime &startTime, const QDateTime &now)
{
    // Without a valid start time there is no hour and minute to carry over to today.
    if (!startTime.isValid())
        return std::nullopt;
    // Only the hour and minute are taken. A start time of 09:30:45 on an earlier date gives
    // 09:30:00 today.
    const DateComponents start = calendar.components(startTime);
    return calendar.moment(calendar.localDate(now), start.hour, start.minute, 0);
}

} // namespace

namespace {

// Keys in ascending order, so a document map is read in one walk.
template <typename Reader> ScheduledSession decodeSchedule(const Reader &r)
{
    // Plain reads throw DecodingError when the key is missing or null, which rejects the whole
    // record. The optional reads leave the field empty or fall back to the default given beside
    // them.
    ScheduledSession s;
    s.appTokensBase64 = r.optionalString(QStringLiteral("appTokensBase64"));
    s.categoryTokensBase64 = r.optionalString(QStringLiteral("categoryTokensBase64"));
    // A record without a creation date gets the distant past, and encodeSchedule then writes that
    // date out, since it treats createdAt as always present.
    s.createdAt = r.optionalDate(QStringLiteral("createdAt")).value_or(Json::distantPast());
    s.durationUnit = r.template enumeration<DurationUnit>(QStringLiteral("durationUnit"));
    s.durationValue = r.integer(QStringLiteral("durationValue"));
    s.id = r.uuid(QStringLiteral("id"));
    s.isDefault = r.boolean(QStringLiteral("isDefault"));
    s.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    s.isStrictMode = r.optionalBoolean(QStringLiteral("isStrictMode")).value_or(false);
    s.lastModifiedAt = r.optionalDate(QStringLiteral("lastModifiedAt"));
    s.macDorvedApps = r.optionalStringList(QStringLiteral("macDorvedApps"));
    s.macDorvedWebsites = r.optionalStringList(QStringLiteral("macDorvedWebsites"));
    s.name = r.string(QStringLiteral("name"));
    s.repeatEndDate = r.optionalDate(QStringLiteral("repeatEndDate"));
    s.repeatOption = r.template enumeration<RepeatOption>(QStringLiteral("repeatOption"));
    s.runOption = r.template enumeration<RunOption>(QStringLiteral("runOption"));
    s.selectedDays = r.optionalIntegerList(QStringLiteral("selectedDays"));
    s.startDate = r.optionalDate(QStringLiteral("startDate"));
    s.startTime = r.date(QStringLiteral("startTime"));
    // An unreadable trigger is dropped instead of failing the record, unlike the other
    // enumerations here. The schedule then loads without a trigger, and isActiveNow reports it as
    // inactive.
    try {
        s.startTrigger = r.template optionalEnumeration<TriggerType>(QStringLiteral("startTrigger"));
    } catch (const DecodingError &) {
        s.startTrigger.reset();
    }
    s.usageLimitMinutes = r.optionalInteger(QStringLiteral("usageLimitMinutes"));
    s.webTokensBase64 = r.optionalString(QStringLiteral("webTokensBase64"));
    return s;
}

// Members in ascending key order, as the direct writer needs them.
template <typename Out> void encodeSchedule(const ScheduledSession &s, Out &o)
{
    using Key = QLatin1StringView;
    // Optional fields are tested for presence, not content, so an empty list is written as an
    // empty list and stays distinct from an absent one after reading back.
    if (s.appTokensBase64)
        o.string(Key("appTokensBase64"), *s.appTokensBase64);
    if (s.categoryTokensBase64)
        o.string(Key("categoryTokensBase64"), *s.categoryTokensBase64);
    o.date(Key("createdAt"), s.createdAt);
    o.string(Key("durationUnit"), rawValue(s.durationUnit));
    o.integer(Key("durationValue"), s.durationValue);
    o.uuid(Key("id"), s.id);
    o.boolean(Key("isDefault"), s.isDefault);
    o.boolean(Key("isEnabled"), s.isEnabled);
    o.boolean(Key("isStrictMode"), s.isStrictMode);
    if (s.lastModifiedAt)
        o.date(Key("lastModifiedAt"), *s.lastModifiedAt);
    if (s.macDorvedApps)
        o.stringList(Key("macDorvedApps"), *s.macDorvedApps);
    if (s.macDorvedWebsites)
        o.stringList(Key("macDorvedWebsites"), *s.macDorvedWebsites);
    o.string(Key("name"), s.name);
    if (s.repeatEndDate)
        o.date(Key("repeatEndDate"), *s.repeatEndDate);
    o.string(Key("repeatOption"), rawValue(s.repeatOption));
    o.string(Key("runOption"), rawValue(s.runOption));
    if (s.selectedDays)
        o.integerList(Key("selectedDays"), *s.selectedDays);
    if (s.startDate)
        o.date(Key("startDate"), *s.startDate);
    o.date(Key("startTime"), s.startTime);
    if (s.startTrigger)
        o.string(Key("startTrigger"), rawValue(*s.startTrigger));
    if (s.usageLimitMinutes)
        o.integer(Key("usageLimitMinutes"), *s.usageLimitMinutes);
    if (s.webTokensBase64)
        o.string(Key("webTokensBase64"), *s.webTokensBase64);
}

} // namespace

ScheduledSession ScheduledSession::fromJson(const QJsonObject &object) { return decodeSchedule(Json::Reader(object)); }

// The reader is built without an accept check, so there is nothing for finish to report
// afterwards.
ScheduledSession ScheduledSession::fromDocument(const DocumentMap &map) { return decodeSchedule(Json::DocumentReader(map)); }
// The reader belongs to the caller, who calls finish once this returns if it was given an accept
// check, as decodeEach does.
ScheduledSession ScheduledSession::fromDocument(const Json::DocumentReader &reader) { return decodeSchedule(reader); }
ScheduledSession ScheduledSession::fromDocument(const Json::DocumentEntriesReader &reader) { return decodeSchedule(reader); }

QJsonObject ScheduledSession::toJson() const
{
    Json::ObjectBuilder builder;
    encodeSchedule(*this, builder);
    return builder.take();
}

void ScheduledSession::writeJson(Json::Writer &writer) const
{
    // The writer needs the braces written around the members, whereas ObjectBuilder already holds
    // an object. Both may throw EncodingError for a value that cannot be encoded.
    writer.beginObject();
    encodeSchedule(*this, writer);
    writer.endObject();
}

// Compares the same fields that encodeSchedule writes, so a new field must be added here as well
// as to both templates. Dates go through identicalDates, so the same moment expressed in another
// time zone counts as a difference.
bool ScheduledSession::isIdenticalTo(const ScheduledSession &o) const
{
    return id == o.id && name == o.name && Json::identicalDates(startTime, o.startTime) &&
           startTrigger == o.startTrigger && Json::identicalDates(startDate, o.startDate) &&
           durationValue == o.durationValue && durationUnit == o.durationUnit && repeatOption == o.repeatOption &&
           Json::identicalDates(repeatEndDate, o.repeatEndDate) && runOption == o.runOption &&
           isEnabled == o.isEnabled && selectedDays == o.selectedDays && appTokensBase64 == o.appTokensBase64 &&
           webTokensBase64 == o.webTokensBase64 && categoryTokensBase64 == o.categoryTokensBase64 &&
           isDefault == o.isDefault && macDorvedApps == o.macDorvedApps && macDorvedWebsites == o.macDorvedWebsites &&
           isStrictMode == o.isStrictMode && usageLimitMinutes == o.usageLimitMinutes &&
           Json::identicalDates(createdAt, o.createdAt) && Json::identicalDates(lastModifiedAt, o.lastModifiedAt);
}

// The product is checked because a stored value can be any 64-bit number; an overflow gives no
// value, which the window checks treat as not active. 2 hours gives 2 × 3600 = 7200.
std::optional<qint64> ScheduledSession::durationSeconds() const
{
    qint64 seconds = 0;
    if (__builtin_mul_overflow(durationValue, secondsPerUnit(durationUnit), &seconds))
        return std::nullopt;
    return seconds;
}

bool ScheduledSession::isActiveNow(const Clock &clock) const
{
    // An absent trigger also differs from time, so such a schedule is never active here.
    if (startTrigger != TriggerType::time)
        return false;
    if (!isEnabled)
        return false;

    // The calendar and the moment are taken once, so that the day, bounds and window checks below
    // all judge the same instant.
    const Calendar calendar = Calendar::current(clock);
    const QDateTime now = clock.now();

    // From the start of the first day through the whole repeat end day.
    auto withinRepeatBounds = [&] {
        if (startDate) {
            // The bound is the start of the day, so the time of day held in startDate does not
            // matter. A day whose start cannot be determined counts as out of bounds.
            const QDateTime first = calendar.startOfDay(*startDate);
            if (!first.isValid() || now < first)
                return false;
        }
        if (repeatEndDate) {
            // The next calendar day's start, not 24 hours on: end days of 23 or 25 hours count whole.
            const QDate lastDay = calendar.localDate(*repeatEndDate);
            const QDateTime after = lastDay.isValid() ? calendar.startOfDay(lastDay.addDays(1)) : QDateTime();
            if (!after.isValid() || now > after)
                return false;
        }
        return true;
    };

    switch (repeatOption) {
    case RepeatOption::none:
        // A schedule that does not repeat runs on one day only: the start date's, or the start
        // time's own date when no start date is set.
        if (!calendar.isDateInSameDay(now, startDate.value_or(startTime)))
            return false;
        break;
    case RepeatOption::daily:
        if (!withinRepeatBounds())
            return false;
        break;
    case RepeatOption::weekly:
        if (!selectedDays || selectedDays->isEmpty())
            return false;
        if (!withinRepeatBounds())
            return false;
        // The stored day numbers are one lower than the calendar's weekday numbers, so weekday 1
        // matches a stored 0.
        if (!selectedDays->contains(calendar.weekday(now) - 1))
            return false;
        break;
    }

    const std::optional<QDateTime> start = todaysStart(calendar, startTime, now);
    const std::optional<qint64> length = durationSeconds();
    if (!start || !length)
        return false;
    const qint64 elapsedMs = start->msecsTo(now);
    // The start is included and the end is not. For 25 minutes from 09:00, 09:24:59 gives 1499 <
    // 1500 and is active, while 09:25:00 gives 1500 and is not. A zero or negative length is never
    // active.
    return elapsedMs >= 0 && double(elapsedMs) / 1000.0 < double(*length);
}

std::optional<double> ScheduledSession::remainingWindowSeconds(const Clock &clock) const
{
    if (startTrigger != TriggerType::time)
        return std::nullopt;
    if (!isEnabled || !isActiveNow(clock))
        return std::nullopt;

    // The clock is read again after isActiveNow, so this moment may be slightly later; start and
    // length are therefore checked once more.
    const Calendar calendar = Calendar::current(clock);
    const QDateTime now = clock.now();
    const std::optional<QDateTime> start = todaysStart(calendar, startTime, now);
    const std::optional<qint64> length = durationSeconds();
    if (!start || !length)
        return std::nullopt;
    const double remaining = double(*length) - double(start->msecsTo(now)) / 1000.0;
    // A remainder of 60 seconds or less yields no value even though the window is still open. With
    // 25 minutes from 09:00, 09:23:59 gives 61 and 09:24:00 gives none.
    if (remaining > 60)
        return remaining;
    return std::nullopt;
}

QString ScheduledSession::durationText() const
{
    // Uses the stored raw text as the unit, giving for instance "25 Minutes", so rewording the
    // display here would also touch the storage format.
    return QString::number(durationValue) + QLatin1Char(' ') + rawValue(durationUnit);
}

bool ScheduledSession::hasMacSelection() const
{
    return (macDorvedApps && !macDorvedApps->isEmpty()) || (macDorvedWebsites && !macDorvedWebsites->isEmpty());
}

bool ScheduledSession::hasMacAndPhoneSelection() const
{
    // The token fields count as soon as they are present, whereas the Mac lists must also be
    // non-empty.
    return hasMacSelection() && (appTokensBase64 || webTokensBase64 || categoryTokensBase64);
}

// Answers for whole calendar days and ignores the enabled flag, the trigger and the time of day,
// so a day can match while isActiveNow is false.
bool ScheduledSession::occursOn(const QDateTime &date, const Calendar &calendar) const
{
    const QDate day = calendar.localDate(date);
    if (!day.isValid())
        return false;

    // Both ends are inclusive: a start date of 3 March and an end date of 5 March admit the 3rd,
    // 4th and 5th.
    auto withinRepeatBounds = [&] {
        if (startDate && day < calendar.localDate(*startDate))
            return false;
        if (repeatEndDate && day > calendar.localDate(*repeatEndDate))
            return false;
        return true;
    };

    switch (repeatOption) {
    case RepeatOption::none:
        // Without a start date, a schedule that does not repeat matches any valid day; isActiveNow
        // falls back to the start time's date instead.
        return !startDate || calendar.localDate(*startDate) == day;
    case RepeatOption::daily:
        return withinRepeatBounds();
    case RepeatOption::weekly:
        if (!selectedDays || selectedDays->isEmpty())
            return false;
        return withinRepeatBounds() && selectedDays->contains(calendar.weekday(date) - 1);
    }
    Q_UNREACHABLE();
    return false;
}

bool ScheduledSession::hasMacContent() const
{
    // An absent list counts as zero entries, the same as an empty one.
    const qsizetype apps = macDorvedApps ? macDorvedApps->size() : 0;
    const qsizetype websites = macDorvedWebsites ? macDorvedWebsites->size() : 0;
    return apps + websites != 0;
}
