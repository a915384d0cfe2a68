/*
 * Watches scroll-wheel events and, once enough fall within a sliding window, times the first
 * monitored schedule. If the user is still scrolling when its duration runs out, a session starts
 * for the frontmost app or the site its browser shows. m_scrollState goes from detecting to timing
 * to dorved and back to detecting, and is idle after a stop. Events reach handleEvent, a
 * one-second countdown drives checkProgress, and the two share m_lastScrollTime. Event and
 * permission callbacks are posted to the main loop and change state there. resetToDetection is the
 * common way back, and it stops monitoring when no schedule is left.
 */
#include "Core/Managers/Triggers/ScrollMonitorManager.h"

#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {

// Longest wait for a browser's answer; the query runs on the main thread.
constexpr auto browserQueryLimit = 5s;

// A schedule's duration in seconds; none when it is not positive or does not fit.
std::optional<double> timingDuration(const ScheduledSession &schedule)
{
    const std::optional<qint64> seconds = schedule.durationSeconds();
    if (!seconds || *seconds <= 0)
        return std::nullopt;
    return double(*seconds);
}

} // namespace

// Browsers for which dorvCurrentTarget tries the current site before the whole app. A browser
// outside this list gets that only when servesThroughExtension accepts it.
const QStringList ScrollMonitorManager::dorvableBrowserIds = {
    QStringLiteral("com.apple.Safari"), QStringLiteral("com.google.Chrome"), QStringLiteral("org.mozilla.firefox"),
    QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.brave.Browser")};

// Passed to requestAutomationIfNeeded when monitoring starts. This list is separate from
// dorvableBrowserIds, so adding a browser to one does not add it to the other.
const QStringList ScrollMonitorManager::automationBrowserIds = {
    QStringLiteral("com.apple.Safari"),           QStringLiteral("com.google.Chrome"),
    QStringLiteral("com.microsoft.edgemac"),      QStringLiteral("com.vivaldi.Vivaldi"),
    QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.brave.Browser")};

QString ScrollMonitorManager::ScrollState::name() const
{
    switch (state) {
    case Case::timing:
        return QStringLiteral("timing");
    case Case::dorved:
        return QStringLiteral("dorved");
    case Case::idle:
        return QStringLiteral("idle");
    case Case::detecting:
        return QStringLiteral("detecting");
    }
    // Reached only by a value outside the enumeration, since the switch covers the named cases.
    return {};
}

ScrollMonitorManager::ScrollMonitorManager(Services services, QObject *parent)
    : QObject(parent), m_clock(*services.clock), m_mainLoop(*services.mainLoop), m_eventMonitor(*services.eventMonitor),
      m_accessibility(*services.accessibility), m_environment(std::move(services.environment))
{
    // Values are delivered on the main loop, the first one right after creation.
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *mainLoop = &m_mainLoop;
    // A grant matters only while m_needsAccessibility is set, that is, after startMonitoring was
    // held back for the permission. The flag is tested inside the posted call, so it reflects the
    // state at that moment and not when the grant was reported.
    m_accessibilityCancellable = m_accessibility.subscribeIsGranted(this, [this, alive, mainLoop](bool granted) {
        mainLoop->post([this, alive, granted] {
            if (alive.expired() || !granted || !m_needsAccessibility)
                return;
            setNeedsAccessibility(false);
            startMonitoring();
        });
    });
}

ScrollMonitorManager::~ScrollMonitorManager()
{
    QObject::disconnect(m_accessibilityCancellable);
    removeEventMonitors();
}

ScrollMonitorManager &ScrollMonitorManager::shared()
{
    // Created on first use and never deleted, so no destructor runs for it at program exit.
    static ScrollMonitorManager *instance = [] {
        PlatformServices &platform = PlatformServices::defaults();
        return new ScrollMonitorManager({platform.clock, platform.mainLoop, platform.eventMonitor,
                                         &AccessibilityManager::shared(), TriggerEnvironment::standard()});
    }();
    return *instance;
}

// Empty text when no scroll session is active.
QString ScrollMonitorManager::activeScrollSessionIdText() const
{
    return m_activeScrollSessionId ? Json::encodeUuid(*m_activeScrollSessionId) : QString();
}

// Rebuilds the list from the environment's schedules, keeping their order, which matters because
// startScrollSession takes the front entry.
void ScrollMonitorManager::refreshMonitoredSessions()
{
    std::vector<ScheduledSession> sessions;
    // A const list: ranging over the temporary itself would detach it and copy every schedule.
    const QList<ScheduledSession> schedules = m_environment.schedules();
    for (const ScheduledSession &schedule : schedules) {
        if (schedule.startTrigger != TriggerType::scrolling || !schedule.isEnabled)
            continue;
        // A schedule without a duration has nothing to time.
        if (!timingDuration(schedule))
            continue;
        // A repeated id replaces the earlier entry in place: A, B, then a second A gives the
        // second A followed by B. The later data wins but the first position stays.
        auto existing = std::find_if(sessions.begin(), sessions.end(),
                                     [&](const ScheduledSession &s) { return s.id == schedule.id; });
        if (existing != sessions.end())
            *existing = schedule;
        else
            sessions.push_back(schedule);
    }
    m_monitoringSessions = std::move(sessions);
}

void ScrollMonitorManager::startMonitoring()
{
    if (m_isMonitoring)
        return;
    // Schedules are checked before the permission, so m_needsAccessibility is raised only when
    // some schedule really waits for it.
    refreshMonitoredSessions();
    if (m_monitoringSessions.empty()) {
        consoleLog(QStringLiteral("📜 [ScrollMonitor] No scrolling sessions to monitor"));
        setNeedsAccessibility(false);
        return;
    }
    if (!m_accessibility.isGranted()) {
        setNeedsAccessibility(true);
        consoleLog(QStringLiteral(
            "📜 [ScrollMonitor] Accessibility not granted — scroll-trigger sessions are paused until it is"));
        return;
    }
    setNeedsAccessibility(false);
    // Asked for at the start because currentBrowserURL later only checks the grant and gives no
    // address without it.
    m_environment.requestAutomationIfNeeded(automationBrowserIds);
    setIsMonitoring(true);
    setScrollState(ScrollState::detecting());
    installEventMonitors();
    consoleLog(QStringLiteral("📜 [ScrollMonitor] Started monitoring for ") +
               QString::number(m_monitoringSessions.size()) + QStringLiteral(" scrolling session(s)"));
}

// Returns to idle and drops what was detected or timed. It may be called from a timer's own
// callback, as resetToDetection does, because retire delays the timer's destruction.
void ScrollMonitorManager::stopMonitoring()
{
    setIsMonitoring(false);
    setScrollState(ScrollState::idle());
    removeEventMonitors();
    stopTimers();
    // A pending return to detection would otherwise leave a stopped monitor detecting.
    retire(m_delayedReset);
    m_scrollTimestamps.clear();
    m_lastScrollTime.reset();
    m_currentSession.reset();
    setActiveScrollSessionId(std::nullopt);
    m_monitoringSessions.clear();
    consoleLog(QStringLiteral("📜 [ScrollMonitor] Stopped monitoring"));
}

// Serves as a start when monitoring is off. While a session is being timed, m_currentSession and
// m_sessionDuration keep their copies, so an edited duration counts from the next scroll session.
// An empty list, however, ends the timing at once.
void ScrollMonitorManager::reloadSessions()
{
    if (!m_isMonitoring) {
        startMonitoring();
        return;
    }
    refreshMonitoredSessions();
    if (m_monitoringSessions.empty()) {
        stopMonitoring();
        return;
    }
    consoleLog(QStringLiteral("📜 [ScrollMonitor] Reloaded: ") + QString::number(m_monitoringSessions.size()) +
               QStringLiteral(" scrolling session(s)"));
}

void ScrollMonitorManager::installEventMonitors()
{
    // Drops earlier registrations first, since overwriting their handles would leave them
    // installed with no way to remove them.
    removeEventMonitors();
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *mainLoop = &m_mainLoop;
    // The handler itself uses only captured copies. The manager is touched in the posted call,
    // after the check that it still exists.
    auto handler = [this, alive, mainLoop](const ScrollWheelEvent &event) {
        mainLoop->post([this, alive, event] {
            if (!alive.expired())
                handleEvent(event);
        });
    };
    m_localEventMonitor = m_eventMonitor.addLocalScrollMonitor(handler);
    m_globalEventMonitor = m_eventMonitor.addGlobalScrollMonitor(handler);
}

void ScrollMonitorManager::removeEventMonitors()
{
    if (m_localEventMonitor)
        m_eventMonitor.removeMonitor(*m_localEventMonitor);
    if (m_globalEventMonitor)
        m_eventMonitor.removeMonitor(*m_globalEventMonitor);
    m_localEventMonitor.reset();
    m_globalEventMonitor.reset();
}

void ScrollMonitorManager::handleEvent(const ScrollWheelEvent &event)
{
    // Momentum after a flick and wheels without phases are not the user scrolling.
    if (event.phase == ScrollWheelEvent::Phase::None)
        return;
    const QDateTime now = m_clock.now();
    // Recorded in every state, because checkProgress needs it to tell whether the user is still
    // scrolling. Only detection counts events towards the threshold.
    m_lastScrollTime = now;
    if (m_scrollState.state == ScrollState::Case::detecting)
        handleScroll(now);
}

void ScrollMonitorManager::handleScroll(const QDateTime &time)
{
    m_scrollTimestamps.append(time);
    // The window is in seconds and slides with each event. With a window of 30 s, an event at 0 s
    // still counts at exactly 30 s but is removed at 31 s.
    const QDateTime windowStart = time.addMSecs(-qint64(scrollDetectionWindow * 1000));
    m_scrollTimestamps.removeIf([&](const QDateTime &t) { return t < windowStart; });
    if (m_scrollTimestamps.size() >= scrollThreshold) {
        consoleLog(QStringLiteral("📜 [ScrollMonitor] Scroll threshold met (") +
                   QString::number(m_scrollTimestamps.size()) + QStringLiteral(" scrolls in ") +
                   QStringLiteral("30.0") + QStringLiteral("s)"));
        startScrollSession();
    }
}

void ScrollMonitorManager::startScrollSession()
{
    if (m_monitoringSessions.empty())
        return;
    // A copy, since a reload may rebuild m_monitoringSessions while this schedule is being timed.
    // Only the front schedule is timed; the others wait until the list changes.
    const ScheduledSession schedule = m_monitoringSessions.front();
    m_currentSession = schedule;
    m_sessionDuration = timingDuration(schedule).value_or(0);
    setScrollSessionTimeRemaining(m_sessionDuration);
    m_sessionStartTime = m_clock.now();
    setActiveScrollSessionId(schedule.id);
    setScrollState(ScrollState::timing(schedule.id));
    m_scrollTimestamps.clear();
    consoleLog(QStringLiteral("📜 [ScrollMonitor] Started scroll session '") + schedule.name +
               QStringLiteral("' — duration: ") + QString::number(qint64(m_sessionDuration)) + QStringLiteral("s"));
    startCountdown();
}

void ScrollMonitorManager::startCountdown()
{
    // Keeps a single countdown running, whichever path led here.
    stopTimers();
    m_countdownTimer = m_mainLoop.repeating(1s, [this] { checkProgress(); });
}

// Measures elapsed time from the start moment instead of counting ticks, so late ticks do not
// stretch the session. For a 600 s duration, 150 s elapsed gives a progress of 0.25 and 450 s
// remaining.
void ScrollMonitorManager::checkProgress()
{
    if (m_scrollState.state != ScrollState::Case::timing)
        return;
    // A copy, because dorvCurrentTarget takes the id by reference and replaces m_scrollState
    // before its last use of it.
    const QUuid id = m_scrollState.scheduleId;
    if (!m_sessionStartTime || m_sessionDuration <= 0)
        return;

    const double elapsed = secondsSince(*m_sessionStartTime);
    setScrollSessionTimeRemaining(std::max(m_sessionDuration - elapsed, 0.0));
    const double progress = elapsed / m_sessionDuration;
    // A missing last scroll counts as idle.
    const bool idle = !m_lastScrollTime || secondsSince(*m_lastScrollTime) > scrollIdleTimeout;

    // Pauses before giveUpFraction are tolerated: the countdown goes on, and scrolling may resume.
    // From that point on, one idle tick abandons the session.
    if (progress >= giveUpFraction && idle) {
        consoleLog(QStringLiteral("📜 [ScrollMonitor] Scrolling stopped at ") + QString::number(qint64(progress * 100)) +
                   QStringLiteral("% — resetting to detection mode"));
        resetToDetection();
        return;
    }
    // The remaining time is clamped at zero, so this holds from the first tick at or past the full
    // duration, even if that tick comes late.
    if (m_scrollSessionTimeRemaining <= 0) {
        if (!idle) {
            consoleLog(QStringLiteral(
                "📜 [ScrollMonitor] Duration expired with active scrolling — dorving current app/website"));
            dorvCurrentTarget(id);
        } else {
            consoleLog(QStringLiteral("📜 [ScrollMonitor] Duration expired but scrolling stopped — resetting"));
            resetToDetection();
        }
    }
}

// Picks one target, either a host or an app, and starts a session for it. A browser whose address
// or host cannot be found is dorved as a whole app.
void ScrollMonitorManager::dorvCurrentTarget(const QUuid &scheduleId)
{
    if (!m_currentSession) {
        resetToDetection();
        return;
    }
    // Leaving the timing state and stopping the countdown before the browser query keeps another
    // tick from starting the same session again.
    setScrollState(ScrollState::dorved(scheduleId));
    stopTimers();

    QStringList apps;
    QStringList websites;
    const std::optional<QString> frontmost = m_environment.frontmostBundleIdentifier();
    // This application never blocks itself.
    if (frontmost && !frontmost->isEmpty() && !m_environment.isOwnApplication(*frontmost)) {
        if (dorvableBrowserIds.contains(*frontmost) || m_environment.servesThroughExtension(*frontmost)) {
            const std::optional<QString> url = currentBrowserURL(*frontmost);
            const std::optional<QString> host = url ? BrowserScripts::normalizedHost(*url) : std::nullopt;
            if (host) {
                websites = {*host};
                consoleLog(QStringLiteral("📜 [ScrollMonitor] Dorving website: ") + *host);
            } else {
                apps = {*frontmost};
                consoleLog(QStringLiteral("📜 [ScrollMonitor] Dorving browser app: ") + *frontmost);
            }
        } else {
            apps = {*frontmost};
            consoleLog(QStringLiteral("📜 [ScrollMonitor] Dorving app: ") + *frontmost);
        }
    }
    // Both lists stay empty when there is no frontmost app, its identifier is empty, or it is this
    // application.
    if (apps.isEmpty() && websites.isEmpty()) {
        consoleLog(QStringLiteral("📜 [ScrollMonitor] Nothing to dorv (no frontmost app detected)"));
        resetToDetection();
        return;
    }

    MacDorvingSession session;
    session.id = scheduleId;
    session.startTime = m_clock.now();
    // The session lasts as long as the scrolling that was timed: 600 s of scrolling leads to a 600
    // s session.
    session.duration = m_sessionDuration;
    session.dorvedApps = apps;
    session.dorvedWebsites = websites;
    m_environment.startSession(session, m_currentSession->name + QStringLiteral(" (scroll)"));

    // Keeps the dorved state for one second before detection resumes. The reset clears only this
    // monitor's state and does not end the session just started.
    m_delayedReset = m_mainLoop.postAfter(1s, [this] { resetToDetection(); });
}

// Ends a scroll session whatever its outcome. The schedules are read again here, so changes made
// meanwhile apply to the next detection.
void ScrollMonitorManager::resetToDetection()
{
    stopTimers();
    m_scrollTimestamps.clear();
    m_lastScrollTime.reset();
    m_currentSession.reset();
    setActiveScrollSessionId(std::nullopt);
    setScrollSessionTimeRemaining(0);
    setScrollState(ScrollState::detecting());
    refreshMonitoredSessions();
    if (m_monitoringSessions.empty())
        stopMonitoring();
}

void ScrollMonitorManager::stopTimers()
{
    retire(m_countdownTimer);
}

// Cancels a timer and leaves its handle empty, so the member can take a new timer at once and a
// second call does nothing.
void ScrollMonitorManager::retire(TimerHandle &timer)
{
    if (!timer)
        return;
    timer->cancel();
    // The timer may be the one running this call: it is destroyed once the call has returned.
    std::shared_ptr<Timer> retired(std::move(timer));
    m_mainLoop.post([retired] {});
}

// The extension is asked first and needs no automation grant. Otherwise both the grant and a
// script for this browser are required; without either there is no address, and the caller falls
// back to the whole app.
std::optional<QString> ScrollMonitorManager::currentBrowserURL(const QString &bundleIdentifier)
{
    if (m_environment.servesThroughExtension(bundleIdentifier))
        return m_environment.frontTabAddress(bundleIdentifier, browserQueryLimit);
    if (!m_environment.isAutomationGranted(bundleIdentifier))
        return std::nullopt;
    const std::optional<QString> script = BrowserScripts::urlScript(bundleIdentifier);
    if (!script)
        return std::nullopt;
    return runAppleScript(*script);
}

std::optional<QString> ScrollMonitorManager::runAppleScript(const QString &script)
{
    const std::optional<QByteArray> output = m_environment.runScript(script, browserQueryLimit);
    if (!output)
        return std::nullopt;
    return BrowserScripts::decodeOutput(*output);
}

// Keeps fractions of a second: 1500 ms gives 1.5.
double ScrollMonitorManager::secondsSince(const QDateTime &moment) const
{
    return double(moment.msecsTo(m_clock.now())) / 1000.0;
}

// Like the setters below, it emits only on a real change and after storing the value, so a
// listener that reads the property back sees the new one.
void ScrollMonitorManager::setIsMonitoring(bool value)
{
    if (m_isMonitoring == value)
        return;
    m_isMonitoring = value;
    emit isMonitoringChanged();
}

void ScrollMonitorManager::setActiveScrollSessionId(const std::optional<QUuid> &value)
{
    if (m_activeScrollSessionId == value)
        return;
    m_activeScrollSessionId = value;
    emit activeScrollSessionIdChanged();
}

void ScrollMonitorManager::setScrollSessionTimeRemaining(double value)
{
    if (m_scrollSessionTimeRemaining == value)
        return;
    m_scrollSessionTimeRemaining = value;
    emit scrollSessionTimeRemainingChanged();
}

void ScrollMonitorManager::setScrollState(const ScrollState &value)
{
    if (m_scrollState == value)
        return;
    m_scrollState = value;
    emit scrollStateChanged();
}

void ScrollMonitorManager::setNeedsAccessibility(bool value)
{
    if (m_needsAccessibility == value)
        return;
    m_needsAccessibility = value;
    emit needsAccessibilityChanged();
}
