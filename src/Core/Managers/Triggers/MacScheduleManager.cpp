/*
 * Turns time-triggered schedules into running sessions, from a repeating timer and, when a
 * workspace is given, the system's wake event. Each check triggers the schedules due this minute,
 * then runs the catch-up pass over windows already open, then works out what comes next. Sessions
 * with Mac content go to the start hook, while phone-only ones are written into the active-session
 * list and announced by a notification. Last run dates and manual stops are kept in preferences
 * and loaded by the constructor, so both decisions survive a restart. The periodic work begins
 * only with startMonitoring.
 */
#include "Core/Managers/Triggers/MacScheduleManager.h"

#include "Core/Managers/Sessions/LogFormat.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// How the phone-only log lines name the cloud backend.
const QString cloudName = QStringLiteral("the cloud");

// A repeating schedule occurs again within a week unless its end date has passed.
constexpr int daysToSearchForNextOccurrence = 8;

// An instant in the platform's default text form, in UTC.
QString describe(const QDateTime &date)
{
    // The fixed +0000 suffix is correct only because the date is converted to UTC first.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Drops the part minute instead of rounding, so 119 seconds reads as 1 minute.
qint64 wholeMinutes(double seconds)
{
    return qint64(std::trunc(seconds / 60.0));
}

// One invalid date makes the whole encoding fail. The save methods then skip their write, which
// leaves the previously stored table in place instead of replacing it with a partial one.
std::optional<QByteArray> encodeRunDates(const QHash<QUuid, QDateTime> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.value().isValid())
            return std::nullopt;
        object.insert(Json::encodeUuid(it.key()), Json::encodeDate(it.value()));
    }
    return Json::serialize(object);
}

// Reads the object form keyed by identifier text, or an array alternating identifier and
// date. Anything unreadable reads as empty.
QHash<QUuid, QDateTime> decodeRunDates(const std::optional<QByteArray> &bytes)
{
    QHash<QUuid, QDateTime> map;
    if (!bytes)
        return map;
    // Malformed bytes give a null document, which is neither an object nor an array, so they fall
    // through both branches and yield the empty map.
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    // Reports failure to the loops below, which then discard the entries read so far: one bad
    // identifier or date rejects the whole table.
    auto add = [&map](const QString &key, const QJsonValue &value) {
        const std::optional<QUuid> id = Json::parseUuid(key);
        if (!id || !value.isDouble())
            return false;
        const QDateTime date = Json::decodeDate(value.toDouble());
        if (!date.isValid())
            return false;
        map.insert(*id, date);
        return true;
    };
    if (document.isObject()) {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!add(it.key(), it.value()))
                return {};
    } else if (document.isArray()) {
        const QJsonArray array = document.array();
        // An odd count means the last identifier has no date, so the pairing can't be relied on.
        if (array.size() % 2 != 0)
            return {};
        for (qsizetype i = 0; i < array.size(); i += 2)
            if (!array.at(i).isString() || !add(array.at(i).toString(), array.at(i + 1)))
                return {};
    }
    return map;
}

// Today's start of a schedule: its start hour and minute on now's local day.
std::optional<QDateTime> todaysStart(const ScheduledSession &schedule, const QDateTime &now, const Calendar &calendar)
{
    // Without a valid start time there is no moment to compute, and callers treat the schedule as
    // having no start today.
    if (!schedule.startTime.isValid())
        return std::nullopt;
    // Only the hour and minute survive. The day comes from now and the seconds are zero, so a
    // start time stored as 09:30:45 on some earlier day becomes 09:30:00 today.
    const DateComponents start = calendar.components(schedule.startTime);
    return calendar.moment(calendar.localDate(now), start.hour, start.minute, 0);
}

// An empty hook counts as a store without schedules and an engine that runs nothing.
ScheduleTriggerHooks completed(ScheduleTriggerHooks hooks)
{
    // Filling the gaps once here lets the rest of the class call each hook without testing it
    // first.
    if (!hooks.sessions)
        hooks.sessions = [] { return QList<ScheduledSession>(); };
    if (!hooks.activeSessions)
        hooks.activeSessions = [] { return QList<DorvingSession>(); };
    if (!hooks.setActiveSessions)
        hooks.setActiveSessions = [](const QList<DorvingSession> &) {};
    // Answering false means launch catch-up polls up to its limit before going ahead.
    if (!hooks.hasLoadedFromBackend)
        hooks.hasLoadedFromBackend = [] { return false; };
    if (!hooks.startSession)
        hooks.startSession = [](const MacDorvingSession &, const QString &) {};
    if (!hooks.runningSessionIds)
        hooks.runningSessionIds = [] { return QList<QUuid>(); };
    return hooks;
}

// A schedule with no start trigger compares unequal to time, so it is left out along with the
// disabled ones.
bool isTimeSchedule(const ScheduledSession &schedule)
{
    return schedule.isEnabled && schedule.startTrigger == TriggerType::time;
}

} // namespace

// The clock, loop, preferences and notification center are held by reference and must outlive the
// manager. Loading both tables here means the first check already knows what ran and what was
// stopped before the restart.
MacScheduleManager::MacScheduleManager(Clock &clock, MainLoop &mainLoop, Preferences &preferences,
                                       NotificationCenter &notifications, ScheduleTriggerHooks hooks,
                                       Workspace *workspace, QObject *parent)
    : QObject(parent), m_clock(clock), m_mainLoop(mainLoop), m_preferences(preferences), m_notifications(notifications),
      m_hooks(completed(std::move(hooks))), m_workspace(workspace)
{
    loadLastRunDates();
    loadManualStops();
}

MacScheduleManager::~MacScheduleManager()
{
    // An observer exists only if monitoring started with a workspace. The workspace must still be
    // alive at this point.
    if (m_workspace && m_wakeObserver)
        m_workspace->removeObserver(*m_wakeObserver);
}

MacScheduleManager &MacScheduleManager::shared()
{
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process ends and the destructor doesn't run for this instance.
    static MacScheduleManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new MacScheduleManager(*services.clock, *services.mainLoop, *services.standardPreferences,
                                      *services.notifications, ScheduleTriggerHooks::standard(), services.workspace);
    }();
    return *instance;
}

QString MacScheduleManager::nextScheduledSessionName() const
{
    return m_nextScheduledSession ? m_nextScheduledSession->name : QString();
}

// MARK: Monitoring and the on-time check

void MacScheduleManager::startMonitoring()
{
    // A second call must not replace the timer or register another wake observer.
    if (m_isMonitoring)
        return;
    m_isMonitoring = true;
    emit isMonitoringChanged();
    consoleLog(QStringLiteral("📅 [MacSchedule] Started monitoring schedules"));

    // The counter is shared by the delayed polls that follow. Thirty polls of 100 ms bound the
    // wait at about 3 seconds.
    catchUpAtLaunch(std::make_shared<int>(0), 30);
    // Runs a first check at once, as the repeating timer would otherwise leave a schedule due now
    // waiting for up to 30 seconds.
    checkSchedules();

    // The interval is shorter than a minute because isDueNow matches only the start minute. At 30
    // seconds that minute normally gets two checks, and the recorded run date keeps the second
    // from triggering again.
    m_monitorTimer =
        m_mainLoop.repeating(std::chrono::milliseconds(qint64(checkInterval * 1000)), [this] { checkSchedules(); });
    // The check timer does not fire while the system sleeps.
    if (m_workspace) {
        QPointer<MacScheduleManager> self(this);
        m_wakeObserver = m_workspace->addObserver(Workspace::Event::DidWake, [self](const auto &) {
            if (self)
                self->checkForActiveSchedules();
        });
    }
}

// One reading of the clock serves the due test and the choice of the next schedule, so a minute
// that turns during the pass can't split them.
void MacScheduleManager::checkSchedules()
{
    const QDateTime now = m_clock.now();
    QList<ScheduledSession> timeSchedules;
    for (const ScheduledSession &schedule : m_hooks.sessions())
        if (isTimeSchedule(schedule))
            timeSchedules.append(schedule);

    // Due schedules go first so that they start with their full duration. The catch-up pass right
    // after skips those reported as running, but may start one again if it is not reported and its
    // window is still open.
    for (const ScheduledSession &schedule : timeSchedules)
        if (isDueNow(schedule, now))
            triggerSession(schedule);

    checkForActiveSchedules();
    // Comes last because it reads the run dates that the two steps before it may have written.
    updateNextSession(timeSchedules, now);
}

// Matches on the hour and minute, not on an exact instant. For a 09:00 start, checks at 09:00:05
// and 09:00:35 both match, and it is the last run date that makes the second one answer false.
bool MacScheduleManager::isDueNow(const ScheduledSession &schedule, const QDateTime &now) const
{
    const Calendar calendar = Calendar::current(m_clock);
    if (!schedule.startTime.isValid())
        return false;
    const DateComponents start = calendar.components(schedule.startTime);
    const DateComponents current = calendar.components(now);
    if (start.hour != current.hour || start.minute != current.minute)
        return false;
    if (!schedule.occursOn(now, calendar))
        return false;

    // A schedule with no run on record is due as soon as the time and day match. With one, a
    // one-off is finished for good, while a repeating schedule is held back only for the rest of
    // that calendar day.
    const auto lastRun = m_lastRunDates.constFind(schedule.id);
    if (lastRun == m_lastRunDates.cend())
        return true;
    if (schedule.repeatOption == RepeatOption::none)
        return false;
    return !calendar.isDateInSameDay(*lastRun, now);
}

void MacScheduleManager::triggerSession(const ScheduledSession &schedule)
{
    consoleLog(QStringLiteral("🚀 [MacSchedule] Triggering session: ") + schedule.name);
    // Recorded and saved before the start, so the next check in the same minute doesn't trigger
    // again, whatever the engine does with the request.
    m_lastRunDates.insert(schedule.id, m_clock.now());
    saveLastRunDates();

    // Mac content decides the route: the engine on this Mac, or a record in the active list for
    // the phone.
    if (schedule.hasMacContent()) {
        startScheduledSession(schedule);
    } else {
        consoleLog(QStringLiteral("📱 [MacSchedule] Session '") + schedule.name +
                   QStringLiteral("' is iOS-only - syncing to ") + cloudName);
        syncPhoneOnlySession(schedule);
    }
}

void MacScheduleManager::startScheduledSession(const ScheduledSession &schedule)
{
    // Uses the schedule's full length. A schedule without a duration is passed on as 0 seconds.
    startMacSession(schedule, double(schedule.durationSeconds().value_or(0)));
}

void MacScheduleManager::syncPhoneOnlySession(const ScheduledSession &schedule)
{
    // This route marks the record with the manual trigger type, while the catch-up route marks it
    // as time.
    handOffToPhone(schedule, double(schedule.durationSeconds().value_or(0)), TriggerType::manual);
    consoleLog(QStringLiteral("☁️ [MacSchedule] iOS-only session '") + schedule.name +
               QStringLiteral("' synced to ") + cloudName);
}

// Gives each schedule passed in at most one candidate moment and keeps the earliest. Callers are
// expected to pass time schedules only, since the trigger isn't tested again here.
void MacScheduleManager::updateNextSession(const QList<ScheduledSession> &schedules, const QDateTime &now)
{
    const Calendar calendar = Calendar::current(m_clock);
    std::optional<ScheduledSession> best;
    std::optional<QDateTime> bestDate;

    for (const ScheduledSession &schedule : schedules) {
        if (!schedule.occursOn(now, calendar))
            continue;
        const auto lastRun = m_lastRunDates.constFind(schedule.id);
        if (lastRun != m_lastRunDates.cend()) {
            // A one-off schedule that has run is never due again.
            if (schedule.repeatOption == RepeatOption::none || calendar.isDateInSameDay(*lastRun, now))
                continue;
        }
        std::optional<QDateTime> candidate = todaysStart(schedule, now, calendar);
        if (!candidate)
            continue;
        // A start equal to now counts as passed. A one-off then has nothing left to offer, while a
        // repeating schedule is looked up on later days.
        if (*candidate <= now) {
            if (schedule.repeatOption == RepeatOption::none)
                continue;
            // The next later day on which the schedule occurs, at the same wall-clock time.
            const DateComponents start = calendar.components(schedule.startTime);
            const QDate today = calendar.localDate(now);
            candidate.reset();
            // Stops at the first day that fits. For a 09:00 weekday schedule seen on a Friday at
            // 10:00, days 1 and 2 are the weekend and fail occursOn, so day 3, Monday at 09:00,
            // becomes the candidate.
            for (int days = 1; days <= daysToSearchForNextOccurrence && !candidate; ++days) {
                const std::optional<QDateTime> moment = calendar.moment(today.addDays(days), start.hour, start.minute);
                if (moment && schedule.occursOn(*moment, calendar))
                    candidate = moment;
            }
            if (!candidate)
                continue;
        }
        // The strict comparison means that of two schedules starting at the same moment, the one
        // earlier in the list is kept.
        if (!bestDate || *candidate < *bestDate) {
            best = schedule;
            bestDate = candidate;
        }
    }

    m_nextScheduledSession = best;
    // Zero stands for no schedule ahead, which is safe to use as a marker because accepted
    // candidates lie strictly after now.
    m_timeUntilNextSession = bestDate ? double(now.msecsTo(*bestDate)) / 1000.0 : 0;
    // Must be taken together with the duration above, since timeUntilNextSession subtracts the
    // time passed since this anchor.
    m_countdownAnchorMs = m_mainLoop.elapsedMs();
    // Emitted on each pass, even when the same schedule stays next.
    emit nextScheduledSessionChanged();
}

double MacScheduleManager::timeUntilNextSession() const
{
    // Outside monitoring the stored value is returned as it is, without counting down.
    if (!m_isMonitoring || m_timeUntilNextSession <= 0)
        return m_timeUntilNextSession;
    // Counted down once a second while monitoring, read off the loop's clock instead of a timer.
    const qint64 seconds = (m_mainLoop.elapsedMs() - m_countdownAnchorMs) / 1000;
    // Steps down in whole seconds and stops at the stored value rounded up. From 90.5 the cap is
    // 91, so a late reader gets -0.5 at the lowest, which countdownText shows as nothing ahead.
    return m_timeUntilNextSession - double(std::min<qint64>(seconds, qint64(std::ceil(m_timeUntilNextSession))));
}

QString MacScheduleManager::countdownText(double seconds)
{
    // Written as a negated comparison so that NaN takes this branch too, along with zero and
    // negative values.
    if (!(seconds > 0))
        return QStringLiteral("--:--");
    // Fractions are dropped before the split. For 3725.9 this gives 3725, so 1 hour and 125 / 60 =
    // 2 minutes, shown as "1h 2m". Less than a minute shows as "0m".
    const qint64 s = qint64(seconds);
    const qint64 m = (s % 3600) / 60;
    if (s < 3600)
        return QString::number(m) + QStringLiteral("m");
    return QString::number(s / 3600) + QStringLiteral("h ") + QString::number(m) + QStringLiteral("m");
}

void MacScheduleManager::loadLastRunDates()
{
    // Replaces the table in memory. Missing or unreadable data leaves it empty, and each schedule
    // then counts as never run.
    m_lastRunDates = decodeRunDates(m_preferences.data(lastRunDatesKey));
}

void MacScheduleManager::saveLastRunDates()
{
    // Rewrites the whole table, and leaves the stored one untouched if any date can't be encoded.
    if (const std::optional<QByteArray> bytes = encodeRunDates(m_lastRunDates))
        m_preferences.setData(lastRunDatesKey, *bytes);
}

// MARK: Catch-up

void MacScheduleManager::catchUpAtLaunch(std::shared_ptr<int> attempts, int limit)
{
    // Each call is one poll that books the next through after(), so the main loop is never blocked
    // while the backend loads. Running out of attempts goes ahead with whatever schedules the
    // store holds by then.
    if (!m_hooks.hasLoadedFromBackend() && *attempts < limit) {
        ++*attempts;
        after(100ms, [this, attempts, limit] { catchUpAtLaunch(attempts, limit); });
        return;
    }
    if (*attempts >= limit)
        consoleLog(QStringLiteral("⚠️ [MacSchedule] Timeout waiting for backend, proceeding with catch-up check"));
    after(500ms, [this] { checkForActiveSchedules(); });
}

// Runs from the launch wait, from each periodic check and on wake, so it must tolerate repeats.
// The tests in the loop are what keep a schedule from being started again while its session is
// active or after the user stopped it.
void MacScheduleManager::checkForActiveSchedules()
{
    const QList<ScheduledSession> all = m_hooks.sessions();
    // Used only for the count in the log line. isAlreadyRunning asks the hook again for each
    // schedule, so it also sees records that earlier turns of the loop added.
    const QList<DorvingSession> active = m_hooks.activeSessions();
    const QDateTime now = m_clock.now();
    const Calendar calendar = Calendar::current(m_clock);

    QList<ScheduledSession> timeSchedules;
    for (const ScheduledSession &schedule : all)
        if (isTimeSchedule(schedule))
            timeSchedules.append(schedule);

    consoleLog(
        QStringLiteral("📅 [MacSchedule] checkForActiveSchedules: %1 total sessions, %2 time-triggered, %3 active")
            .arg(all.size())
            .arg(timeSchedules.size())
            .arg(active.size()));

    for (const ScheduledSession &schedule : timeSchedules) {
        const QString &name = schedule.name;
        if (isAlreadyRunning(schedule, now)) {
            consoleLog(QStringLiteral("📅 [MacSchedule] Skipping '") + name +
                       QStringLiteral("' - already active from backend"));
            continue;
        }

        // Both the start and the end of the window matter below: the remaining time becomes the
        // session's length, and the end is compared with the expiry of a manual stop.
        const std::optional<ActiveScheduleWindow> window = activeWindow(schedule, now, calendar);
        if (!window) {
            const DateComponents start = calendar.components(schedule.startTime);
            consoleLog(QStringLiteral("📅 [MacSchedule] '%1' not in active window (scheduled %2:%3, duration %4m, "
                                      "runsToday: %5, trigger: %6)")
                           .arg(name)
                           .arg(start.hour)
                           .arg(start.minute, 2, 10, QLatin1Char('0'))
                           .arg(schedule.durationSeconds().value_or(0) / 60)
                           .arg(LogFormat::boolean(schedule.occursOn(now, calendar)))
                           .arg(schedule.startTrigger ? rawValue(*schedule.startTrigger) : QString()));
            continue;
        }

        // A one-off schedule catches up only on the day it first ran, not on every later day.
        if (schedule.repeatOption == RepeatOption::none) {
            const auto lastRun = m_lastRunDates.constFind(schedule.id);
            // Compares local days, not instants. A one-off that ran earlier today may start again
            // while its window is open, for example after the app was restarted.
            if (lastRun != m_lastRunDates.cend() && calendar.localDate(*lastRun) < calendar.localDate(now)) {
                consoleLog(QStringLiteral("📅 [MacSchedule] Skipping '") + name +
                           QStringLiteral("' - one-time schedule already ran on ") + describe(*lastRun));
                continue;
            }
        }

        const auto stop = m_manuallyStoppedSessions.constFind(schedule.id);
        // A stop that has already expired no longer holds the schedule back. It stays in the table
        // until it is overwritten, removed by a resume or dropped by the next load.
        if (stop != m_manuallyStoppedSessions.cend() && *stop > now) {
            // For a window ending at 11:00, a stop expiring at 10:59 gives -60 seconds and is
            // honoured, while one expiring at 10:30 gives -1800 and is treated as stale. The
            // two-minute allowance absorbs small differences between the expiry and the computed
            // end.
            const QDateTime expiry = *stop;
            // A stop of this window's session expires at the window's end, or later when the
            // session was extended past it; one that expires well before is from another run.
            if (double(window->endTime.msecsTo(expiry)) / 1000.0 > -120) {
                consoleLog(QStringLiteral("📅 [MacSchedule] Skipping '") + name +
                           QStringLiteral("' - manually stopped (expires: ") + describe(expiry) + QStringLiteral(")"));
                continue;
            }
            consoleLog(QStringLiteral("📅 [MacSchedule] '") + name +
                       QStringLiteral("' has stale stop record (stop expires: ") + describe(expiry) +
                       QStringLiteral(", window ends: ") + describe(window->endTime) + QStringLiteral(") — ignoring"));
            // Removed from preferences as well, so the stale record doesn't come back after a
            // restart.
            m_manuallyStoppedSessions.remove(schedule.id);
            saveManualStops();
        }

        consoleLog(QStringLiteral("📅 [MacSchedule] Found active schedule: ") + name + QStringLiteral(", remaining: ") +
                   QString::number(wholeMinutes(window->remainingDuration)) + QStringLiteral(" min"));
        if (schedule.hasMacContent())
            startCatchUpSession(schedule, window->remainingDuration);
        else
            syncPhoneOnlyCatchUp(schedule, window->remainingDuration);
    }
}

void MacScheduleManager::startCatchUpSession(const ScheduledSession &schedule, double remaining)
{
    consoleLog(QStringLiteral("🚀 [MacSchedule] Starting catch-up dorving for: ") + schedule.name +
               QStringLiteral(" (") + LogFormat::minutes(remaining) + QStringLiteral(" min remaining)"));
    // Counts as today's run, so a repeating schedule is not also triggered on time later the same
    // day.
    m_lastRunDates.insert(schedule.id, m_clock.now());
    saveLastRunDates();
    // Passes the remaining time instead of the full duration, so the session ends with its window.
    // A two-hour window joined after 90 minutes runs for 30.
    startMacSession(schedule, remaining);
}

void MacScheduleManager::syncPhoneOnlyCatchUp(const ScheduledSession &schedule, double remaining)
{
    consoleLog(QStringLiteral("📱 [MacSchedule] Syncing iOS-only catch-up session: ") + schedule.name +
               QStringLiteral(" (") + QString::number(wholeMinutes(remaining)) + QStringLiteral(" min remaining)"));
    // The run date is written for phone-only schedules too, since isDueNow and updateNextSession
    // don't distinguish them.
    m_lastRunDates.insert(schedule.id, m_clock.now());
    saveLastRunDates();
    handOffToPhone(schedule, remaining, TriggerType::time);
    consoleLog(QStringLiteral("☁️ [MacSchedule] iOS-only catch-up session '") + schedule.name +
               QStringLiteral("' synced to ") + cloudName);
}

void MacScheduleManager::resumeSession(const ScheduledSession &schedule, double seconds)
{
    consoleLog(QStringLiteral("▶️ [MacSchedule] Resuming session '") + schedule.name + QStringLiteral("' with ") +
               QString::number(wholeMinutes(seconds)) + QStringLiteral("m remaining"));
    // The stop has to go first. If it stayed, the catch-up pass would keep honouring it and would
    // not bring this session back, for example after a restart. Preferences are written only if
    // there was a record to remove.
    if (m_manuallyStoppedSessions.remove(schedule.id) > 0)
        saveManualStops();

    // The caller supplies the length, and unlike the timed routes no run date is recorded.
    if (!schedule.hasMacContent())
        handOffToPhone(schedule, seconds, TriggerType::manual);
    else
        startMacSession(schedule, seconds);
}

void MacScheduleManager::triggerManualSession(const ScheduledSession &schedule)
{
    // Refuses schedules with another trigger and those with none. An accepted one starts with its
    // full duration and leaves the run dates untouched.
    if (schedule.startTrigger != TriggerType::manual) {
        consoleLog(QStringLiteral("⚠️ [MacSchedule] Session ") + schedule.name +
                   QStringLiteral(" is not a manual trigger session"));
        return;
    }
    consoleLog(QStringLiteral("▶️ [MacSchedule] Manually triggering session: ") + schedule.name);
    if (schedule.hasMacContent()) {
        startScheduledSession(schedule);
    } else {
        consoleLog(QStringLiteral("📱 [MacSchedule] Session '") + schedule.name +
                   QStringLiteral("' is iOS-only - syncing to ") + cloudName + QStringLiteral(" for iOS to handle"));
        syncPhoneOnlySession(schedule);
    }
}

void MacScheduleManager::recordManualStop(const QUuid &sessionId, const QDateTime &expiresAt)
{
    // Replaces an earlier stop of the same session, so the latest expiry counts. Saving at once
    // keeps the stop in force if the app quits before the window ends.
    m_manuallyStoppedSessions.insert(sessionId, expiresAt);
    saveManualStops();
    consoleLog(QStringLiteral("📅 [MacSchedule] Recorded manual stop for session ") + Json::encodeUuid(sessionId) +
               QStringLiteral(", expires at ") + describe(expiresAt));
}

void MacScheduleManager::loadManualStops()
{
    const QDateTime now = m_clock.now();
    QHash<QUuid, QDateTime> stops = decodeRunDates(m_preferences.data(manuallyStoppedKey));
    // Keeps only stops that expire after now, so old entries don't pile up in memory. The stored
    // copy is trimmed by the next save.
    stops.removeIf([&now](const QHash<QUuid, QDateTime>::iterator it) { return !(it.value() > now); });
    m_manuallyStoppedSessions = stops;
}

void MacScheduleManager::saveManualStops()
{
    // As with the run dates, a table that can't be encoded is not written.
    if (const std::optional<QByteArray> bytes = encodeRunDates(m_manuallyStoppedSessions))
        m_preferences.setData(manuallyStoppedKey, *bytes);
}

// MARK: Helpers

std::optional<MacScheduleManager::ActiveScheduleWindow>
MacScheduleManager::activeWindow(const ScheduledSession &schedule, const QDateTime &now, const Calendar &calendar) const
{
    // Answers with a window only when start <= now < end and at least a minute is left. At 10:30,
    // a 09:00 schedule of two hours gives an end of 11:00 and 1800 seconds remaining.
    if (!schedule.occursOn(now, calendar))
        return std::nullopt;
    const std::optional<QDateTime> start = todaysStart(schedule, now, calendar);
    const std::optional<qint64> duration = schedule.durationSeconds();
    // A schedule without a duration has no end, so it can't be caught up at all, although it can
    // still be triggered on time.
    if (!start || !duration || now < *start)
        return std::nullopt;
    const QDateTime end = start->addSecs(*duration);
    // A duration of zero puts the end on the start, so this test rejects it.
    if (!end.isValid() || !(now < end))
        return std::nullopt;
    const double remaining = double(now.msecsTo(end)) / 1000.0;
    // Less than a minute left is not worth a session, and the schedule is treated as if its window
    // had closed.
    if (remaining < 60)
        return std::nullopt;
    return ActiveScheduleWindow{*start, end, remaining};
}

// A schedule's session runs when this Mac runs a session with the schedule's id, or the active
// list holds an unfinished session with that id or started from that schedule.
bool MacScheduleManager::isAlreadyRunning(const ScheduledSession &schedule, const QDateTime &now) const
{
    // Checked first because a match settles the question without reading the active list.
    if (m_hooks.runningSessionIds().contains(schedule.id))
        return true;
    for (const DorvingSession &session : m_hooks.activeSessions()) {
        // The origin is compared as well as the id, because a session started from this schedule
        // may carry an id of its own.
        if (session.id != schedule.id && session.scheduledSessionId != schedule.id)
            continue;
        if (!session.isActive)
            continue;
        // A record still flagged active counts as finished once its time is up. With a 3600-second
        // session started at 09:00, the elapsed time at 10:00 is no longer below the duration. A
        // record without a start time counts as running for as long as it is flagged active.
        if (session.startTime && !(double(session.startTime->msecsTo(now)) / 1000.0 < session.duration))
            continue;
        return true;
    }
    return false;
}

void MacScheduleManager::startMacSession(const ScheduledSession &schedule, double duration)
{
    MacDorvingSession session;
    // Reusing the schedule's id is what lets isAlreadyRunning find the session among the running
    // ids.
    session.id = schedule.id;
    session.startTime = m_clock.now();
    session.duration = duration;
    // A missing list is sent as an empty one, so a schedule may name only apps or only websites.
    session.dorvedApps = schedule.macDorvedApps.value_or(QStringList());
    session.dorvedWebsites = schedule.macDorvedWebsites.value_or(QStringList());
    m_hooks.startSession(session, schedule.name);
}

void MacScheduleManager::handOffToPhone(const ScheduledSession &schedule, double duration, TriggerType triggerType)
{
    DorvingSession session;
    session.id = schedule.id;
    session.name = schedule.name;
    session.startTime = m_clock.now();
    session.duration = duration;
    session.isActive = true;
    session.triggerType = triggerType;
    // Set alongside the id, so the record can be matched to its schedule by either field.
    session.scheduledSessionId = schedule.id;
    session.appTokensBase64 = schedule.appTokensBase64;
    session.webTokensBase64 = schedule.webTokensBase64;
    session.categoryTokensBase64 = schedule.categoryTokensBase64;
    session.syncedToBackend = true;

    QList<DorvingSession> sessions = m_hooks.activeSessions();
    // Clears out earlier records of this schedule so that the new one doesn't sit beside them. The
    // name is compared too, so a session of another schedule with the same name is removed as
    // well.
    sessions.removeIf([&schedule](const DorvingSession &entry) {
        return entry.id == schedule.id || entry.scheduledSessionId == schedule.id || entry.name == schedule.name;
    });
    sessions.append(session);
    // The list must be replaced before the notification goes out, so that observers reading it
    // find the new session.
    m_hooks.setActiveSessions(sessions);
    m_notifications.post(DataManager::sessionStateDidChange);
}

void MacScheduleManager::after(std::chrono::milliseconds delay, std::function<void()> task)
{
    // Finished steps are dropped here, never from inside their own timer's firing.
    std::erase_if(m_delayedSteps, [](const TimerHandle &timer) { return !timer->isActive(); });
    // Guards against the manager being destroyed while a step is pending. The loop pointer is
    // captured separately, so the timer's callback never has to reach through the manager to post.
    QPointer<MacScheduleManager> self(this);
    // The timer only posts the task, which then runs in a later turn of the loop. A task may call
    // after() again, as the launch polls do, and the clean-up above could otherwise destroy the
    // timer that is still firing. The handle is kept in the list so that the timer lives until it
    // fires.
    m_delayedSteps.push_back(m_mainLoop.postAfter(delay, [self, loop = &m_mainLoop, task = std::move(task)] {
        loop->post([self, task] {
            if (self)
                task();
        });
    }));
}
