/*
 * Adds up how long the front app or website matches each limit schedule today, and starts a
 * session lasting until midnight once the limit is reached. A repeating poll does the work: it
 * measures the time since the last poll, credits it to the matching schedules and fires those that
 * are full. Usage and fired days live in preferences and are read afresh whenever needed, so
 * counts survive a restart. Browser addresses are fetched on a separate queue and cached on the
 * main loop, so a poll uses the answer to an earlier request instead of waiting.
 */
#include "Core/Managers/Triggers/MacUsageLimitManager.h"

#include "Core/Models/JsonCoding.h"
#include "Core/Services/Logger.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// A gap between polls (sleep, a busy main thread) counts at most this much.
constexpr double maxCountedSeconds = 20;
// An answer this old is no longer trusted to describe the front tab.
constexpr double cacheLifetimeSeconds = 30;
constexpr double browserQueryLimitSeconds = 5;
// Used for a schedule that sets no limit of its own, which gives 5 * 60 = 300 seconds.
constexpr qint64 defaultLimitMinutes = 5;

// Both stored tables use this text form in their keys, so it has to stay readable by
// Json::parseUuid, which turns usage keys back into ids.
QString idText(const QUuid &id)
{
    return Json::encodeUuid(id);
}

// Negative when the second instant is the earlier one, as after the clock is set back. Callers
// clamp the result where that matters.
double elapsedSecondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

// Missing bytes, malformed JSON and JSON that isn't an object all give the same empty answer,
// which the loaders treat as a table without entries.
std::optional<QJsonObject> readTable(const Preferences &preferences, const QString &key)
{
    const std::optional<QByteArray> bytes = preferences.data(key);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// Renaming either key abandons the stored table: usage would restart from zero and limits already
// fired today could fire again.
const QString MacUsageLimitManager::usageSecondsKey = QStringLiteral("MacLimitUsageSeconds");
const QString MacUsageLimitManager::firedDaysKey = QStringLiteral("MacLimitFiredDays");
// Browsers outside this list are asked for their address only if they are served through the
// extension.
const QStringList MacUsageLimitManager::browserBundleIds = {
    QStringLiteral("com.apple.Safari"), QStringLiteral("com.google.Chrome"), QStringLiteral("org.mozilla.firefox"),
    QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.brave.Browser")};

// The service pointers are dereferenced here, so none may be null, and the objects behind them
// must outlive the manager.
MacUsageLimitManager::MacUsageLimitManager(Services services, QObject *parent)
    : QObject(parent), m_clock(*services.clock), m_mainLoop(*services.mainLoop),
      m_preferences(*services.standardPreferences), m_browserQueue(*services.browserQueue),
      m_environment(std::move(services.environment))
{
}

// Pending browser answers hold a weak reference to m_alive. Once the manager is gone they find it
// expired and return before touching any member.
MacUsageLimitManager::~MacUsageLimitManager() = default;

MacUsageLimitManager &MacUsageLimitManager::shared()
{
    // Created on the first call and never deleted. The browser queue is created along with it,
    // because the constructor keeps a reference to that queue.
    static MacUsageLimitManager *instance = [] {
        PlatformServices &platform = PlatformServices::defaults();
        static ThreadSerialQueue browserQueue(QStringLiteral("com.jqv.dorv.usageLimit"));
        return new MacUsageLimitManager({platform.clock, platform.mainLoop, platform.standardPreferences, &browserQueue,
                                         TriggerEnvironment::standard()});
    }();
    return *instance;
}

QVariantMap MacUsageLimitManager::usageSecondsMap() const
{
    // A QVariantMap takes only string keys, so the ids are converted to their text form.
    QVariantMap map;
    for (auto it = m_usageSecondsByScheduleId.cbegin(); it != m_usageSecondsByScheduleId.cend(); ++it)
        map.insert(idText(it.key()), it.value());
    return map;
}

void MacUsageLimitManager::startMonitoring()
{
    // The timer itself serves as the sign that monitoring is on, so a repeated call changes
    // nothing.
    if (m_pollTimer)
        return;
    m_pollTimer = m_mainLoop.repeating(std::chrono::milliseconds(qint64(pollInterval * 1000)), [this] { tick(); });
    // Publishes what was stored earlier today right away, before the first poll has run.
    refreshPublishedUsage(dayKey(m_clock.now()));
    Logger::info(QStringLiteral("[MacUsageLimit] Started monitoring (poll every ") +
                     QString::number(qint64(pollInterval)) + QStringLiteral("s)"),
                 QStringLiteral(__FILE__), QStringLiteral("startMonitoring()"), __LINE__);
}

QList<ScheduledSession> MacUsageLimitManager::limitSchedules() const
{
    QList<ScheduledSession> result;
    // A const list: ranging over the temporary itself would detach it and copy every schedule.
    const QList<ScheduledSession> schedules = m_environment.schedules();
    for (const ScheduledSession &schedule : schedules) {
        // A missing list and an empty one mean the same. A schedule with neither apps nor websites
        // could never match, so it is left out.
        const bool hasApps = schedule.macDorvedApps && !schedule.macDorvedApps->isEmpty();
        const bool hasWebsites = schedule.macDorvedWebsites && !schedule.macDorvedWebsites->isEmpty();
        if (schedule.isEnabled && schedule.startTrigger == TriggerType::limit && (hasApps || hasWebsites))
            result.append(schedule);
    }
    return result;
}

// Returns the host from the cache and requests a newer one as a side effect. Right after a switch
// to another browser there is no usable answer, so website time starts counting only once a reply
// for that browser has arrived.
std::optional<QString> MacUsageLimitManager::currentHost(const QList<ScheduledSession> &schedules,
                                                         const QString &frontmost, const QDateTime &now)
{
    const bool anyWebsites = std::any_of(schedules.cbegin(), schedules.cend(), [](const ScheduledSession &s) {
        return s.macDorvedWebsites && !s.macDorvedWebsites->isEmpty();
    });
    // Browsers are not queried at all unless some schedule lists websites.
    if (!anyWebsites || !(browserBundleIds.contains(frontmost) || m_environment.servesThroughExtension(frontmost)))
        return std::nullopt;

    std::optional<QString> host;
    // The cached answer must come from the browser now in front, be younger than the cache
    // lifetime and hold an address. A cached failure has no address and therefore gives no host.
    if (m_cachedBrowserURL && m_cachedBrowserURL->bundleIdentifier == frontmost &&
        elapsedSecondsBetween(m_cachedBrowserURL->answeredAt, now) < cacheLifetimeSeconds && m_cachedBrowserURL->url)
        host = BrowserScripts::normalizedHost(*m_cachedBrowserURL->url);
    // A fresh answer is asked for on every poll; it is used from the next one on.
    fetchBrowserURLAsync(frontmost);
    return host;
}

void MacUsageLimitManager::tick()
{
    const QList<ScheduledSession> schedules = limitSchedules();
    if (schedules.isEmpty()) {
        // Forgets the last poll so that time spent without any limit schedule isn't credited when
        // one is added.
        m_lastTickAt.reset();
        refreshPublishedUsage(dayKey(m_clock.now()));
        return;
    }

    const QDateTime now = m_clock.now();
    // The first poll has nothing to measure from and counts as one full interval.
    const double elapsed = m_lastTickAt ? elapsedSecondsBetween(*m_lastTickAt, now) : pollInterval;
    // Updated even if nothing is counted below, so time in front of this application or with no
    // front app isn't credited to the next one.
    m_lastTickAt = now;

    const std::optional<QString> frontmost = m_environment.frontmostBundleIdentifier();
    if (frontmost && !frontmost->isEmpty() && !m_environment.isOwnApplication(*frontmost)) {
        // A clock set back counts nothing rather than taking time away.
        const double delta = std::clamp(elapsed, 0.0, maxCountedSeconds);
        const std::optional<QString> host = currentHost(schedules, *frontmost, now);
        const QString today = dayKey(now);

        // Drops counts of other days, which is what makes each limit start afresh at midnight. The
        // key ends in an underscore and the day, so the suffix alone tells which entries belong to
        // today.
        QMap<QString, double> usage = loadUsage();
        const QString todaySuffix = QLatin1Char('_') + today;
        bool removed = false;
        for (auto it = usage.begin(); it != usage.end();) {
            if (it.key().endsWith(todaySuffix)) {
                ++it;
            } else {
                // erase returns the next entry, so the iterator must be advanced only in the other
                // branch.
                it = usage.erase(it);
                removed = true;
            }
        }
        // Must be saved before the loop below, because addUsage reads the table from preferences
        // again and would bring the old entries back.
        if (removed)
            saveUsage(usage);

        for (const ScheduledSession &schedule : schedules) {
            // Once fired, a schedule stops counting for the rest of the day, so it can't fire
            // twice.
            if (loadFiredDays().value(idText(schedule.id)) == today)
                continue;
            // Schedules are independent, so one poll can add to several of them. A schedule
            // matching by both app and website still gets the time only once.
            const bool appMatches = schedule.macDorvedApps.value_or(QStringList()).contains(*frontmost);
            bool websiteMatches = false;
            if (host) {
                for (const QString &entry : schedule.macDorvedWebsites.value_or(QStringList())) {
                    // Entries are normalized the same way as the browser's address before
                    // comparing. One that can't be normalized is passed over.
                    const std::optional<QString> site = BrowserScripts::normalizedHost(entry);
                    if (site && BrowserScripts::hostMatches(*host, *site)) {
                        websiteMatches = true;
                        break;
                    }
                }
            }
            if (!appMatches && !websiteMatches)
                continue;

            // With a limit of 5 minutes, a stored 290 seconds plus a delta of 10 gives 300, and
            // reaching the limit exactly is enough to fire.
            const double total = addUsage(schedule, today, delta);
            const double limit = double(schedule.usageLimitMinutes.value_or(defaultLimitMinutes)) * 60.0;
            if (total >= limit) {
                Logger::info(QStringLiteral("[MacUsageLimit] '") + schedule.name + QStringLiteral("' reached ") +
                                 QString::number(qint64(total)) + QStringLiteral("s of ") +
                                 QString::number(qint64(limit)) + QStringLiteral("s — firing dorv until midnight"),
                             QStringLiteral(__FILE__), QStringLiteral("tick()"), __LINE__);
                fireLimit(schedule, today);
            }
        }
    }
    // Reads the clock again and publishes even if nothing was counted, so a change of day clears
    // the published numbers.
    refreshPublishedUsage(dayKey(m_clock.now()));
}

void MacUsageLimitManager::fireLimit(const ScheduledSession &schedule, const QString &dayKey)
{
    // First, so the day counts as fired even when the engine refuses the session.
    markFired(schedule, dayKey);

    const QDateTime now = m_clock.now();
    const Calendar calendar = Calendar::current(m_clock);
    // Takes the start of the next local day from the calendar instead of adding 24 hours, since a
    // day with a clock change is shorter or longer.
    QDateTime end = calendar.startOfDay(calendar.localDate(now).addDays(1));
    if (!end.isValid())
        end = now.addSecs(60);
    // At least a minute: firing at 23:59:30 leaves 30 seconds to midnight, but the session gets
    // 60. The same floor covers the fallback end above.
    const double duration = std::max(elapsedSecondsBetween(now, end), 60.0);

    MacDorvingSession session;
    // The session takes the schedule's id, not a new one.
    session.id = schedule.id;
    session.startTime = now;
    session.duration = duration;
    session.dorvedApps = schedule.macDorvedApps.value_or(QStringList());
    session.dorvedWebsites = schedule.macDorvedWebsites.value_or(QStringList());
    m_environment.startSession(session, schedule.name);
}

QMap<QString, double> MacUsageLimitManager::loadUsage() const
{
    QMap<QString, double> table;
    const std::optional<QJsonObject> object = readTable(m_preferences, usageSecondsKey);
    if (!object)
        return table;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        // One value of another kind makes the whole table unreadable, as a strict decoder would.
        if (!it.value().isDouble())
            return {};
        // Keys are kept as stored. Splitting them into id and day is left to the code that reads
        // the table.
        table.insert(it.key(), it.value().toDouble());
    }
    return table;
}

void MacUsageLimitManager::saveUsage(const QMap<QString, double> &table)
{
    QJsonObject object;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // JSON can't represent NaN or infinity. Returning before the write keeps the previous
        // table whole.
        if (!std::isfinite(it.value()))
            return;
        object.insert(it.key(), it.value());
    }
    m_preferences.setData(usageSecondsKey, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

double MacUsageLimitManager::addUsage(const ScheduledSession &schedule, const QString &dayKey, double seconds)
{
    // Reads, changes and writes the full table on each call, so several schedules counted in one
    // poll don't overwrite each other's entries.
    QMap<QString, double> table = loadUsage();
    const QString key = idText(schedule.id) + QLatin1Char('_') + dayKey;
    // The first time on a new day finds no entry under that day's key and starts from zero.
    const double total = table.value(key, 0.0) + seconds;
    table.insert(key, total);
    saveUsage(table);
    return total;
}

void MacUsageLimitManager::refreshPublishedUsage(const QString &dayKey)
{
    const QString suffix = QLatin1Char('_') + dayKey;
    QHash<QUuid, double> published;
    const QMap<QString, double> table = loadUsage();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (!it.key().endsWith(suffix))
            continue;
        // Cuts off the underscore and day to get the id back. A key whose remaining text isn't an
        // identifier is ignored.
        if (const std::optional<QUuid> id = Json::parseUuid(it.key().chopped(suffix.size())))
            published.insert(*id, it.value());
    }
    // The signal goes out only when a number changed or an entry came or went, so idle polls cause
    // no updates.
    if (published == m_usageSecondsByScheduleId)
        return;
    m_usageSecondsByScheduleId = published;
    emit usageSecondsByScheduleIdChanged();
}

QMap<QString, QString> MacUsageLimitManager::loadFiredDays() const
{
    QMap<QString, QString> table;
    const std::optional<QJsonObject> object = readTable(m_preferences, firedDaysKey);
    if (!object)
        return table;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        // As with usage, one value of the wrong kind empties the table, and each schedule then
        // counts as not fired today.
        if (!it.value().isString())
            return {};
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

void MacUsageLimitManager::markFired(const ScheduledSession &schedule, const QString &dayKey)
{
    QMap<QString, QString> table = loadFiredDays();
    // Holds one day per schedule and replaces the earlier one, so the table doesn't grow from day
    // to day.
    table.insert(idText(schedule.id), dayKey);
    QJsonObject object;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        object.insert(it.key(), it.value());
    m_preferences.setData(firedDaysKey, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void MacUsageLimitManager::fetchBrowserURLAsync(const QString &bundleIdentifier)
{
    // Only one request may be open at a time, otherwise a slow browser would collect a new one
    // with each poll. The flag is read and changed on the main loop, which is why replies are
    // posted back there.
    if (m_urlFetchInFlight)
        return;
    if (m_environment.servesThroughExtension(bundleIdentifier)) {
        m_urlFetchInFlight = true;
        // The queue task works on its own copy of the environment and the captured loop pointer.
        // It only passes the manager's pointer along, and the posted reply tests alive before
        // using it.
        std::weak_ptr<bool> alive = m_alive;
        MainLoop *mainLoop = &m_mainLoop;
        m_browserQueue.async([this, alive, mainLoop, environment = m_environment, bundleIdentifier] {
            std::optional<QString> answer = environment.frontTabAddress(
                bundleIdentifier, std::chrono::milliseconds(qint64(browserQueryLimitSeconds * 1000)));
            // A blank address is treated as no answer, so it isn't normalized into a host later.
            if (answer && answer->trimmed().isEmpty())
                answer.reset();
            mainLoop->post([this, alive, bundleIdentifier, answer] {
                if (alive.expired())
                    return;
                // Failures are cached too and replace an older address. The flag has to be cleared
                // in either case, or no further request would ever be sent.
                m_cachedBrowserURL = CachedBrowserURL{bundleIdentifier, answer, m_clock.now()};
                m_urlFetchInFlight = false;
            });
        });
        return;
    }
    // A browser without a script can't be asked, so the flag stays clear and the cache unchanged.
    const std::optional<QString> script = browserURLScript(bundleIdentifier);
    if (!script)
        return;
    // Running the script needs the user's permission to automate the browser. This poll only asks
    // for it, and a later one sends the query once it is granted.
    if (!m_environment.isAutomationGranted(bundleIdentifier)) {
        m_environment.requestAutomationIfNeeded({bundleIdentifier});
        return;
    }

    m_urlFetchInFlight = true;
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *mainLoop = &m_mainLoop;
    // The script may take up to its 5-second limit, so it runs on the queue and not on the main
    // loop, where it would hold up everything else.
    m_browserQueue.async([this, alive, mainLoop, environment = m_environment, script = *script, bundleIdentifier] {
        const std::optional<QString> answer = runOsascript(environment, script, browserQueryLimitSeconds);
        mainLoop->post([this, alive, bundleIdentifier, answer] {
            if (alive.expired())
                return;
            m_cachedBrowserURL = CachedBrowserURL{bundleIdentifier, answer, m_clock.now()};
            m_urlFetchInFlight = false;
        });
    });
}

std::optional<QString> MacUsageLimitManager::browserURLScript(const QString &bundleIdentifier)
{
    return BrowserScripts::urlScript(bundleIdentifier);
}

std::optional<QString> MacUsageLimitManager::runOsascript(const TriggerEnvironment &environment, const QString &script,
                                                          double timeLimit)
{
    // Runs on the browser queue, so it takes all it needs as arguments and uses no members.
    const std::optional<QByteArray> output =
        environment.runScript(script, std::chrono::milliseconds(qint64(timeLimit * 1000)));
    if (!output)
        return std::nullopt;
    const std::optional<QString> text = BrowserScripts::decodeOutput(*output);
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    // A script that prints only whitespace has no address to report, which callers see the same
    // way as a failed run.
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString MacUsageLimitManager::dayKey(const QDateTime &date) const
{
    // Converts to the clock's time zone first, so the day changes at local midnight. The fixed
    // width of eight digits keeps the suffix and equality tests on stored days exact.
    return date.toTimeZone(m_clock.timeZone()).toString(QStringLiteral("yyyyMMdd"));
}
