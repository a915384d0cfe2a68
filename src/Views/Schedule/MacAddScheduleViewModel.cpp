/*
 * Holds the form state for adding or editing a scheduled session and turns it into a record on
 * save. The constructor sets defaults and then overlays the session being edited, if there is one.
 * Edits to trigger, repeat, unit, days, duration or usage limit go through settle, which adjusts
 * dependent fields until they agree and then signals the view once. Saving checks canSave, rejects
 * duplicate names, builds the record and hands it to the callbacks. Dates and times are read
 * through the injected clock and its calendar, and the stored sessions are fetched anew when
 * needed.
 */
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Session/SessionFeatures.h"

#include <QJsonDocument>
#include <QVariantMap>
#include <algorithm>
#include <limits>

// Counts the elements of a JSON array stored as Base64, without looking at what they are.
// "WzEsMl0=" decodes to [1,2] and gives 2. An absent value, bad Base64, bad JSON or JSON that is
// not an array gives 0, so callers cannot tell these from an empty selection.
int tokenCount(const std::optional<QString> &tokensBase64)
{
    if (!tokensBase64)
        return 0;
    const QByteArray text = tokensBase64->toLatin1();
    // Standard Base64 with its padding, nothing else allowed.
    if (text.size() % 4 != 0)
        return 0;
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return 0;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return 0;
    return int(document.array().size());
}

// Labels run from Sunday to Saturday. S and T each occur twice, so a day has to be identified by
// its position and not by its label.
const QStringList MacAddScheduleViewModel::weekdays = {
    QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("W"),
    QStringLiteral("T"), QStringLiteral("F"), QStringLiteral("S")};
const QString MacAddScheduleViewModel::scrollingNote = QStringLiteral(
    "Monitors scrolling. If 3+ scrolls are detected in 30 seconds, the timer starts. If scrolling continues "
    "past 70% of the limit, the current app or website will be dorved.");
const QString MacAddScheduleViewModel::manualNote =
    QStringLiteral("This session can be started manually from the schedule list.");
const QString MacAddScheduleViewModel::scrollingContentNote = QStringLiteral(
    "The app or website you are actively scrolling on will be dorved automatically when the limit is reached.");

MacAddScheduleViewModel::MacAddScheduleViewModel(const Clock &clock,
                                                 std::function<QList<ScheduledSession>()> storedSessions,
                                                 std::optional<ScheduledSession> session, Actions actions,
                                                 QObject *parent)
    : QObject(parent), m_clock(clock), m_storedSessions(std::move(storedSessions)), m_session(std::move(session)),
      m_actions(std::move(actions))
{
    // One reading of the clock serves the start time, the start date and its minimum, so the three
    // cannot fall on different sides of midnight.
    const QDateTime now = m_clock.now();
    m_startTime = now.addSecs(120);
    m_startDate = now;
    m_repeatEndDate = oneMonthAfterNow();
    m_startDateMinimum = Calendar::current(m_clock).localDate(now);
    // The snapshot must hold the defaults before the session is loaded: settle reacts only to
    // fields that differ from it, and a snapshot taken afterwards would leave loaded values
    // unadjusted.
    m_shown = {m_triggerType, m_repeatOption, m_durationUnit, m_selectedDays, m_durationValue, m_usageLimitValue};
    loadFromSession();
}

// Keeps the local time of day and moves the date by one calendar month. QDate shortens the day
// where the next month lacks it, so 31 January leads to the last day of February. Falls back to
// now if the calendar yields no moment.
QDateTime MacAddScheduleViewModel::oneMonthAfterNow() const
{
    const QDateTime now = m_clock.now();
    const Calendar calendar = Calendar::current(m_clock);
    const DateComponents c = calendar.components(now);
    const QDate next = calendar.localDate(now).addMonths(1);
    return calendar.moment(next, c.hour, c.minute, c.second).value_or(now);
}

// Takes the date from one argument and the local hour, minute and second from the other. If the
// calendar yields no moment for that pair, the old value comes back unchanged.
QDateTime MacAddScheduleViewModel::atLocalDate(const QDateTime &keepTime, const QDate &date) const
{
    const Calendar calendar = Calendar::current(m_clock);
    const DateComponents c = calendar.components(keepTime);
    return calendar.moment(date, c.hour, c.minute, c.second).value_or(keepTime);
}

// Without a session the constructor's defaults stand. Otherwise each optional field that is unset
// gets a fallback, such as the time trigger, today's start date or 30 minutes of usage.
void MacAddScheduleViewModel::loadFromSession()
{
    if (!m_session)
        return;
    const ScheduledSession &s = *m_session;
    m_name = s.name;
    m_triggerType = s.startTrigger.value_or(TriggerType::time);
    m_startTime = s.startTime;
    // The stored value is 64 bits wide and the form's is an int. Clamping keeps a huge value huge,
    // where a plain cast could turn it into an unrelated number.
    m_durationValue = int(std::clamp<qint64>(s.durationValue, std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
    m_durationUnit = s.durationUnit;
    m_repeatOption = s.repeatOption;
    m_selectedDays.clear();
    for (const qint64 day : s.selectedDays.value_or(QList<qint64>()))
        m_selectedDays.insert(int(day));
    m_startDate = s.startDate.value_or(m_clock.now());
    m_repeatEndDate = s.repeatEndDate ? *s.repeatEndDate : oneMonthAfterNow();
    m_selectedApps = s.macDorvedApps.value_or(QStringList());
    m_selectedWebsites = s.macDorvedWebsites.value_or(QStringList());
    m_isStrictMode = s.isStrictMode;
    m_usageLimitValue = int(std::clamp<qint64>(s.usageLimitMinutes.value_or(30), std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
    // Stored values pass through the same rules as typed ones. A daily session stored with a
    // duration of 2 days is shown as 2 hours: the unit changes, the number is not converted.
    settle();
}

// Only lowers the duration. Raising zero or negative values to 1 is left to settle.
void MacAddScheduleViewModel::clampToMaximum()
{
    if (m_durationValue > maxDurationValue())
        m_durationValue = int(maxDurationValue());
}

// Repeats until a pass finds each watched field equal to its copy in m_shown. Each step records
// the new value and then applies its consequences, which later steps or the next pass pick up. A
// duration of 0 takes three passes: the first records 0 and sets 1, the second records 1, the
// third finds nothing to do.
void MacAddScheduleViewModel::settle()
{
    for (bool again = true; again;) {
        again = false;
        if (m_triggerType != m_shown.triggerType) {
            m_shown.triggerType = m_triggerType;
            // Scrolling sessions offer only minutes and hours, as availableDurationUnits has it,
            // so a longer unit falls back to hours. The unit step below sees that change in the
            // same pass.
            if (m_triggerType == TriggerType::scrolling &&
                (m_durationUnit == DurationUnit::days || m_durationUnit == DurationUnit::months))
                m_durationUnit = DurationUnit::hours;
            again = true;
        }
        if (m_repeatOption != m_shown.repeatOption) {
            m_shown.repeatOption = m_repeatOption;
            // Repeating sessions have the same two units. The unit must change before the clamp,
            // because the maximum is worked out in the current unit.
            if (m_repeatOption != RepeatOption::none &&
                (m_durationUnit == DurationUnit::days || m_durationUnit == DurationUnit::months))
                m_durationUnit = DurationUnit::hours;
            clampToMaximum();
            again = true;
        }
        if (m_durationUnit != m_shown.durationUnit) {
            m_shown.durationUnit = m_durationUnit;
            clampToMaximum();
            again = true;
        }
        if (m_selectedDays != m_shown.selectedDays) {
            m_shown.selectedDays = m_selectedDays;
            // The chosen days affect the maximum only for weekly repeats, where ticking a day can
            // narrow the gap between two starts.
            if (m_repeatOption == RepeatOption::weekly)
                clampToMaximum();
            again = true;
        }
        if (m_durationValue != m_shown.durationValue) {
            const int newValue = m_durationValue;
            m_shown.durationValue = newValue;
            // Both tests use the value as it was entered. A correction makes the field differ from
            // m_shown again, so the next pass checks the corrected value too.
            if (newValue > maxDurationValue())
                m_durationValue = int(maxDurationValue());
            if (newValue <= 0)
                m_durationValue = 1;
            again = true;
        }
        if (m_usageLimitValue != m_shown.usageLimitValue) {
            // Clamped before it is recorded, so this field settles in one step: 999 becomes 360
            // and the next pass finds it equal.
            m_usageLimitValue = std::clamp(m_usageLimitValue, 1, 360);
            m_shown.usageLimitValue = m_usageLimitValue;
            again = true;
        }
        if (again)
            continue;
    }
    // Emitted after the loop, so listeners never see a half-adjusted combination. It is emitted
    // even when nothing ended up different: entering 999 over a limit of 360 leaves 360, and the
    // view still has to replace the text it shows.
    emit changed();
}

QString MacAddScheduleViewModel::title() const
{
    return m_session ? QStringLiteral("Edit Session") : QStringLiteral("Add Session");
}

QString MacAddScheduleViewModel::saveTitle() const
{
    return m_session ? QStringLiteral("Save Changes") : QStringLiteral("Create Session");
}

// Built from the name the session was opened with, not the one being typed, so the identifier
// stays the same while the name is edited.
QString MacAddScheduleViewModel::deleteIdentifier() const
{
    return QStringLiteral("macSchedule.deleteButton.") + (m_session ? m_session->name : QString());
}

QString MacAddScheduleViewModel::deleteAlertMessage() const
{
    return QStringLiteral("Are you sure you want to delete '") +
           (m_session ? m_session->name : QStringLiteral("this session")) + QStringLiteral("'?");
}

// An equal name emits nothing, so a view that writes back the text it was just given does not
// start another round of updates. The name is kept as typed; trimming happens when it is checked
// and saved.
void MacAddScheduleViewModel::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit changed();
}

void MacAddScheduleViewModel::setTriggerType(TriggerType trigger)
{
    m_triggerType = trigger;
    settle();
}

// Takes the enum's number from the view. Numbers outside the range are ignored before the cast,
// which relies on the cases being numbered from 0 without gaps.
void MacAddScheduleViewModel::setTriggerTypeValue(int value)
{
    if (value >= 0 && value < allCases<TriggerType>().size())
        setTriggerType(TriggerType(value));
}

int MacAddScheduleViewModel::startHour() const { return Calendar::current(m_clock).components(m_startTime).hour; }
int MacAddScheduleViewModel::startMinute() const { return Calendar::current(m_clock).components(m_startTime).minute; }

// Replaces hour and minute and keeps the local date and the seconds. If the calendar yields no
// moment for the new time, the start time stays as it was and nothing is emitted.
void MacAddScheduleViewModel::setStartHourMinute(int hour, int minute)
{
    const Calendar calendar = Calendar::current(m_clock);
    const DateComponents c = calendar.components(m_startTime);
    if (const auto moment = calendar.moment(calendar.localDate(m_startTime), hour, minute, c.second))
        setStartTime(*moment);
}

void MacAddScheduleViewModel::setStartTime(const QDateTime &time)
{
    m_startTime = time;
    emit changed();
}

void MacAddScheduleViewModel::setDurationValue(int value)
{
    m_durationValue = value;
    settle();
}

void MacAddScheduleViewModel::setDurationUnit(DurationUnit unit)
{
    m_durationUnit = unit;
    settle();
}

void MacAddScheduleViewModel::setDurationUnitValue(int value)
{
    if (value >= 0 && value < allCases<DurationUnit>().size())
        setDurationUnit(DurationUnit(value));
}

void MacAddScheduleViewModel::setRepeatOption(RepeatOption option)
{
    m_repeatOption = option;
    settle();
}

void MacAddScheduleViewModel::setRepeatOptionValue(int value)
{
    if (value >= 0 && value < allCases<RepeatOption>().size())
        setRepeatOption(RepeatOption(value));
}

void MacAddScheduleViewModel::toggleDay(int day)
{
    // remove returns false when the day was not in the set, which is the case where it has to be
    // added.
    if (!m_selectedDays.remove(day))
        m_selectedDays.insert(day);
    settle();
}

// The set has no dependable order, so the days are sorted here. The view and the saved record both
// get them ascending through this method.
QVariantList MacAddScheduleViewModel::selectedDaysList() const
{
    QList<int> days(m_selectedDays.cbegin(), m_selectedDays.cend());
    std::sort(days.begin(), days.end());
    QVariantList list;
    for (const int day : days)
        list.append(day);
    return list;
}

void MacAddScheduleViewModel::setStartDate(const QDateTime &date)
{
    m_startDate = date;
    emit changed();
}

void MacAddScheduleViewModel::setRepeatEndDate(const QDateTime &date)
{
    m_repeatEndDate = date;
    emit changed();
}

QDate MacAddScheduleViewModel::startLocalDate() const { return Calendar::current(m_clock).localDate(m_startDate); }

// Ignores an invalid date and the date already shown. Otherwise only the date changes and the time
// of day in m_startDate is kept.
void MacAddScheduleViewModel::setStartLocalDate(const QDate &date)
{
    if (date.isValid() && date != startLocalDate())
        setStartDate(atLocalDate(m_startDate, date));
}

QDate MacAddScheduleViewModel::repeatEndLocalDate() const
{
    return Calendar::current(m_clock).localDate(m_repeatEndDate);
}

void MacAddScheduleViewModel::setRepeatEndLocalDate(const QDate &date)
{
    if (date.isValid() && date != repeatEndLocalDate())
        setRepeatEndDate(atLocalDate(m_repeatEndDate, date));
}

void MacAddScheduleViewModel::setSelectedApps(const QStringList &apps)
{
    if (m_selectedApps == apps)
        return;
    m_selectedApps = apps;
    emit changed();
}

void MacAddScheduleViewModel::setSelectedWebsites(const QStringList &websites)
{
    if (m_selectedWebsites == websites)
        return;
    m_selectedWebsites = websites;
    emit changed();
}

void MacAddScheduleViewModel::setUsageLimitValue(int value)
{
    m_usageLimitValue = value;
    settle();
}

void MacAddScheduleViewModel::setShowingAppPicker(bool showing)
{
    if (m_showingAppPicker == showing)
        return;
    m_showingAppPicker = showing;
    emit changed();
}

void MacAddScheduleViewModel::setShowingWebsitePicker(bool showing)
{
    if (m_showingWebsitePicker == showing)
        return;
    m_showingWebsitePicker = showing;
    emit changed();
}

void MacAddScheduleViewModel::setShowDeleteConfirmation(bool showing)
{
    if (m_showDeleteConfirmation == showing)
        return;
    m_showDeleteConfirmation = showing;
    emit changed();
}

void MacAddScheduleViewModel::setShowDuplicateNameAlert(bool showing)
{
    if (m_showDuplicateNameAlert == showing)
        return;
    m_showDuplicateNameAlert = showing;
    emit changed();
}

void MacAddScheduleViewModel::applyDurationPreset(int value, int unit)
{
    if (unit >= 0 && unit < allCases<DurationUnit>().size())
        applyDurationPreset(value, DurationUnit(unit));
}

// Sets value and unit together before settling, so the value is checked against its own unit.
// Through the separate setters, a preset of 90 minutes on a daily session shown in hours would
// first be cut to the daily maximum in hours.
void MacAddScheduleViewModel::applyDurationPreset(int value, DurationUnit unit)
{
    m_durationValue = value;
    m_durationUnit = unit;
    settle();
}

// Days and months are offered only to sessions that neither repeat nor start by scrolling. settle
// enforces the same rule on the current unit, so the two must change together.
QList<DurationUnit> MacAddScheduleViewModel::availableDurationUnits() const
{
    if (m_triggerType == TriggerType::scrolling || m_repeatOption != RepeatOption::none)
        return {DurationUnit::minutes, DurationUnit::hours};
    return {DurationUnit::minutes, DurationUnit::hours, DurationUnit::days, DurationUnit::months};
}

// Finds the shortest distance in days between two weekly starts, including the step from the last
// day into the next week. Days 1, 3 and 6 are 2 and 3 apart, and the wrap gives 1 - 6 + 7 = 2, so
// the result is 2. With fewer than two days, the next start is a full week away.
int MacAddScheduleViewModel::minimumWeeklyGapDays() const
{
    if (m_repeatOption != RepeatOption::weekly)
        return 7;
    QList<int> days(m_selectedDays.cbegin(), m_selectedDays.cend());
    std::sort(days.begin(), days.end());
    if (days.size() < 2)
        return 7;
    int gap = 7;
    for (qsizetype i = 1; i < days.size(); ++i)
        gap = std::min(gap, days[i] - days[i - 1]);
    // The wrap can be the shortest gap: days 0 and 6 are 6 apart within the week but 0 - 6 + 7 = 1
    // across its end.
    return std::min(gap, days.first() - days.last() + 7);
}

// The longest run that ends at least the buffer before the next start. A gap of 2 days gives 2880
// minutes less the buffer. Hours are rounded down, so a partial hour never eats into the buffer.
// Units other than hours get minutes, which is enough because settle moves repeating sessions off
// days and months.
static qint64 cycleLimit(RepeatOption repeat, int gapDays, DurationUnit unit)
{
    const qint64 cycle = repeat == RepeatOption::daily ? 1440 : qint64(gapDays) * 1440;
    const qint64 minutes = cycle - MacAddScheduleViewModel::repeatScheduleBufferMinutes;
    return unit == DurationUnit::hours ? minutes / 60 : minutes;
}

qint64 MacAddScheduleViewModel::maxDurationValue() const
{
    // Without a repeat there is no next start to collide with. The int maximum turns the clamps
    // into no-ops, since the duration is itself an int.
    if (m_repeatOption == RepeatOption::none)
        return std::numeric_limits<int>::max();
    return cycleLimit(m_repeatOption, minimumWeeklyGapDays(), m_durationUnit);
}

QString MacAddScheduleViewModel::maxDurationText() const
{
    // Empty without a repeat, where the maximum is only the int limit and would mean nothing to
    // the reader.
    if (m_repeatOption == RepeatOption::none)
        return QString();
    const QString unit =
        m_durationUnit == DurationUnit::hours ? QStringLiteral("hours") : rawValue(m_durationUnit).toLower();
    return QStringLiteral("max ") + QString::number(maxDurationValue()) + QLatin1Char(' ') + unit;
}

bool MacAddScheduleViewModel::isBelowMinimumDuration() const
{
    // Minutes per unit, indexed by the enum's number, so the order must match DurationUnit. A
    // month counts as 30 days: 30 * 1440 = 43200.
    static constexpr qint64 factors[] = {1, 60, 1440, 43200};
    // Widened before multiplying, because 100000 months come to 4320000000 minutes, more than a
    // 32-bit int holds.
    const qint64 minutes = qint64(m_durationValue) * factors[int(m_durationUnit)];
    const qint64 minimum = m_triggerType == TriggerType::scrolling ? 1 : minimumDurationMinutes;
    return minutes < minimum;
}

// The numbers are written into the texts and not taken from minimumDurationMinutes, so a change
// there needs one here.
QString MacAddScheduleViewModel::minimumDurationMessage() const
{
    return m_triggerType == TriggerType::scrolling ? QStringLiteral("Minimum duration is 1 minute")
                                                   : QStringLiteral("Minimum duration is 30 minutes");
}

// Emits because triggerLimitation, and canSave through it, depend on the desktop session.
void MacAddScheduleViewModel::setDesktopSession(const SessionDescription &session)
{
    m_desktopSession = session;
    emit changed();
}

// An empty result means the trigger has no limitation to report. canSave refuses the session on
// any other result. Time and manual triggers are not checked against the desktop.
QString MacAddScheduleViewModel::triggerLimitation() const
{
    if (m_triggerType == TriggerType::limit)
        return sessionLimitation(m_desktopSession, SessionFeature::frontmostApp);
    if (m_triggerType == TriggerType::scrolling)
        return sessionLimitation(m_desktopSession, SessionFeature::scrollTrigger);
    return {};
}

QString MacAddScheduleViewModel::usageLimitNote() const
{
    return QStringLiteral(
               "Monitors usage of the selected apps and websites on this computer. After %1 minute%2 of usage, "
               "the dorv activates and lasts until midnight.")
        .arg(m_usageLimitValue)
        .arg(m_usageLimitValue == 1 ? QString() : QStringLiteral("s"));
}

QString MacAddScheduleViewModel::appsButtonText() const
{
    return QString::number(m_selectedApps.size()) +
           (m_selectedApps.size() == 1 ? QStringLiteral(" App") : QStringLiteral(" Apps"));
}

QString MacAddScheduleViewModel::websitesButtonText() const
{
    return QString::number(m_selectedWebsites.size()) +
           (m_selectedWebsites.size() == 1 ? QStringLiteral(" Website") : QStringLiteral(" Websites"));
}

// Shows at most three entries and marks the rest with dots: four apps A to D give "Apps: A, B,
// C...". An empty list gives no text at all, not a bare prefix.
static QString summary(const QString &prefix, const QStringList &entries)
{
    if (entries.isEmpty())
        return QString();
    return prefix + entries.mid(0, 3).join(QStringLiteral(", ")) +
           (entries.size() >= 4 ? QStringLiteral("...") : QString());
}

QString MacAddScheduleViewModel::appsSummary() const { return summary(QStringLiteral("Apps: "), m_selectedApps); }

QString MacAddScheduleViewModel::websitesSummary() const
{
    return summary(QStringLiteral("Websites: "), m_selectedWebsites);
}

int MacAddScheduleViewModel::phoneAppCount() const { return m_session ? tokenCount(m_session->appTokensBase64) : 0; }

int MacAddScheduleViewModel::phoneWebsiteCount() const
{
    return m_session ? tokenCount(m_session->webTokensBase64) : 0;
}

int MacAddScheduleViewModel::phoneCategoryCount() const
{
    return m_session ? tokenCount(m_session->categoryTokensBase64) : 0;
}

bool MacAddScheduleViewModel::showsPhoneContent() const
{
    return phoneAppCount() > 0 || phoneWebsiteCount() > 0 || phoneCategoryCount() > 0;
}

// Builds one row per kind, with categories first, and leaves out kinds with a count of 0.
QVariantList MacAddScheduleViewModel::phoneRows() const
{
    QVariantList rows;
    const auto add = [&rows](int count, const QString &icon, const QString &singular, const QString &plural) {
        if (count > 0)
            rows.append(QVariantMap{{QStringLiteral("icon"), icon},
                                    {QStringLiteral("text"),
                                     QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural)}});
    };
    add(phoneCategoryCount(), QStringLiteral("square.grid.2x2.fill"), QStringLiteral("category"),
        QStringLiteral("categories"));
    add(phoneAppCount(), QStringLiteral("app.fill"), QStringLiteral("app"), QStringLiteral("apps"));
    add(phoneWebsiteCount(), QStringLiteral("globe"), QStringLiteral("website"), QStringLiteral("websites"));
    return rows;
}

// Decides whether save may go ahead; save asks again itself, so it does not rely on the view
// having disabled its button.
bool MacAddScheduleViewModel::canSave() const
{
    if (m_name.trimmed().isEmpty() || !triggerLimitation().isEmpty())
        return false;
    // Tests whether the fields are set, not their counts, so tokens that tokenCount reads as 0
    // still count as content and such a session can be saved without choosing an app or website
    // here.
    const bool phoneContent =
        m_session && (m_session->appTokensBase64 || m_session->webTokensBase64 || m_session->categoryTokensBase64);
    // A scrolling session needs no selection, since it acts on whatever app or website is being
    // scrolled.
    const bool hasContent = m_triggerType == TriggerType::scrolling || !m_selectedApps.isEmpty() ||
                            !m_selectedWebsites.isEmpty() || phoneContent;
    if (!hasContent)
        return false;
    if (m_repeatOption == RepeatOption::weekly && m_selectedDays.isEmpty())
        return false;
    // A limit session is governed by its usage limit, which settle keeps between 1 and 360, so the
    // duration bounds do not apply to it.
    if (m_triggerType != TriggerType::limit && (isBelowMinimumDuration() || isAboveMaximum()))
        return false;
    return true;
}

// Pairs a label with the enum's number, the same number the setters ending in Value take back.
// Options can therefore be listed in an order different from the enum's.
static QVariantMap option(int value, const QString &label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

QVariantList MacAddScheduleViewModel::triggerOptions() const
{
    return {option(int(TriggerType::time), QStringLiteral("Time-based")),
            option(int(TriggerType::manual), QStringLiteral("Manual")),
            option(int(TriggerType::scrolling), QStringLiteral("Scrolling")),
            option(int(TriggerType::limit), QStringLiteral("Limit"))};
}

QVariantList MacAddScheduleViewModel::repeatOptions() const
{
    return {option(int(RepeatOption::none), QStringLiteral("Never")),
            option(int(RepeatOption::daily), QStringLiteral("Daily")),
            option(int(RepeatOption::weekly), QStringLiteral("Weekly"))};
}

QVariantList MacAddScheduleViewModel::durationUnitOptions() const
{
    QVariantList list;
    for (const DurationUnit unit : availableDurationUnits())
        list.append(option(int(unit), rawValue(unit)));
    return list;
}

// Scrolling sessions start now, while repeating, manual and limit sessions keep the chosen moment.
// A one-off timed session uses only the chosen hour and minute and moves to their next occurrence:
// 09:30 picked at 08:00 means today, picked at 10:00 it means tomorrow.
QDateTime MacAddScheduleViewModel::effectiveStartTime() const
{
    const QDateTime now = m_clock.now();
    if (m_triggerType == TriggerType::scrolling)
        return now;
    if (m_repeatOption != RepeatOption::none || m_triggerType != TriggerType::time)
        return m_startTime;
    const Calendar calendar = Calendar::current(m_clock);
    const DateComponents time = calendar.components(m_startTime);
    const QDate today = calendar.localDate(now);
    // Seconds are dropped, so at 09:30:20 a choice of 09:30 has already passed and goes to
    // tomorrow, while at exactly 09:30:00 it is still today.
    const auto todayAt = calendar.moment(today, time.hour, time.minute, 0);
    if (!todayAt)
        return m_startTime;
    if (*todayAt >= now)
        return *todayAt;
    return calendar.moment(today.addDays(1), time.hour, time.minute, 0).value_or(*todayAt);
}

ScheduledSession MacAddScheduleViewModel::buildRecord() const
{
    // Read again at save time, because the stored session may have changed while the editor was
    // open. If it is no longer there, the copy the editor opened with fills in.
    const QList<ScheduledSession> stored = m_storedSessions ? m_storedSessions() : QList<ScheduledSession>();
    std::optional<ScheduledSession> latest;
    if (m_session) {
        const auto it = std::find_if(stored.cbegin(), stored.cend(),
                                     [this](const ScheduledSession &s) { return s.id == m_session->id; });
        if (it != stored.cend())
            latest = *it;
    }
    const bool repeats = m_repeatOption != RepeatOption::none;

    ScheduledSession record;
    // An edit keeps its id, by which the stored record is found above; only a new session gets a
    // fresh one.
    record.id = m_session ? m_session->id : QUuid::createUuid();
    record.name = m_name.trimmed();
    record.startTime = effectiveStartTime();
    record.startTrigger = m_triggerType;
    // The form always holds both dates, but a session that does not repeat leaves them unset in
    // the record.
    if (repeats) {
        record.startDate = m_startDate;
        record.repeatEndDate = m_repeatEndDate;
    }
    record.durationValue = m_durationValue;
    record.durationUnit = m_durationUnit;
    record.repeatOption = m_repeatOption;
    // An edit keeps the phone's run option and the creation time.
    const ScheduledSession *previous = latest ? &*latest : (m_session ? &*m_session : nullptr);
    record.runOption = previous ? previous->runOption : RunOption::runImmediately;
    record.createdAt = previous ? previous->createdAt : m_clock.now();
    record.isEnabled = m_session ? m_session->isEnabled : true;
    // Days ticked before switching away from weekly are not written, so the record carries days
    // only where they have a meaning.
    if (m_repeatOption == RepeatOption::weekly) {
        QList<qint64> days;
        for (const QVariant &day : selectedDaysList())
            days.append(day.toInt());
        record.selectedDays = days;
    }
    // Carries over content that this form shows but cannot edit. The choice is made field by
    // field: the stored record's value if set, otherwise the one from the opened copy, and unset
    // for a new session.
    const auto phoneField = [&](std::optional<QString> ScheduledSession::*field) -> std::optional<QString> {
        if (latest && (*latest).*field)
            return (*latest).*field;
        return m_session ? (*m_session).*field : std::nullopt;
    };
    record.appTokensBase64 = phoneField(&ScheduledSession::appTokensBase64);
    record.webTokensBase64 = phoneField(&ScheduledSession::webTokensBase64);
    record.categoryTokensBase64 = phoneField(&ScheduledSession::categoryTokensBase64);
    record.isDefault = false;
    // An empty selection leaves the field unset instead of storing an empty list; loadFromSession
    // reads an unset field back as empty.
    if (!m_selectedApps.isEmpty())
        record.macDorvedApps = m_selectedApps;
    if (!m_selectedWebsites.isEmpty())
        record.macDorvedWebsites = m_selectedWebsites;
    record.isStrictMode = m_isStrictMode;
    if (m_triggerType == TriggerType::limit)
        record.usageLimitMinutes = m_usageLimitValue;
    return record;
}

void MacAddScheduleViewModel::save()
{
    if (!canSave())
        return;
    const QString key = m_name.trimmed().toLower();
    if (!key.isEmpty()) {
        const QList<ScheduledSession> stored = m_storedSessions ? m_storedSessions() : QList<ScheduledSession>();
        for (const ScheduledSession &s : stored) {
            // Names are compared trimmed and without regard to case, so " Focus " clashes with
            // "focus". The edited session's own id is passed over, otherwise it could not be saved
            // under its present name.
            if (s.name.trimmed().toLower() == key && (!m_session || s.id != m_session->id)) {
                m_duplicateNameMessage =
                    QLatin1Char('"') + s.name + QLatin1Char('"') + QStringLiteral(" already exists. Choose a different name.");
                // Set directly and not through the setter, which emits nothing if the alert is
                // already up and would then leave a new message unannounced. Returning here skips
                // both callbacks, so the editor stays open with its input.
                m_showDuplicateNameAlert = true;
                emit changed();
                return;
            }
        }
    }
    // The record is complete before any callback runs, and onSave comes before onDismiss, so the
    // result is handed over before the editor is asked to close. A callback that was not supplied
    // is skipped.
    const ScheduledSession record = buildRecord();
    if (m_actions.onSave)
        m_actions.onSave(record);
    if (m_actions.onDismiss)
        m_actions.onDismiss();
}

// There is nothing to undo: edits live only in this object until save hands out a record.
void MacAddScheduleViewModel::cancel()
{
    if (m_actions.onDismiss)
        m_actions.onDismiss();
}

void MacAddScheduleViewModel::confirmDelete()
{
    // Lowers the flag first, so the confirmation is already closed when onDelete runs. Unlike
    // save, this does not call onDismiss.
    setShowDeleteConfirmation(false);
    if (m_actions.onDelete)
        m_actions.onDelete();
}
