/*
 * Counts down to the next eye break, shows the break overlay, and pauses the count while a probe
 * reports a reason. The countdown is not ticked every second: it is a start value plus an anchor
 * time, and a one-shot timer is armed for the next second at which a notification or a break is
 * due. restartCountdown is the one place that sets a new value, and a generation number tells a
 * running tick that this happened. State is changed on the main loop; the probe alone runs on its
 * own queue and posts its result back.
 */
#include "Core/Managers/DorvScreen/DorvScreenManager.h"

#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/DisplaySleep.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/ShellApplication.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QJsonDocument>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Returns a reference to a function-local static, so the setter assigns through it and showOverlay
// reads the current value when it first needs an overlay.
std::function<std::unique_ptr<BreakOverlay>(DorvScreenManager &)> &defaultOverlayFactory()
{
    static std::function<std::unique_ptr<BreakOverlay>(DorvScreenManager &)> factory;
    return factory;
}

DorvScreenServices storeAndLoopOnly(Preferences &preferences, MainLoop &mainLoop)
{
    DorvScreenServices services;
    services.preferences = &preferences;
    services.mainLoop = &mainLoop;
    return services;
}

} // namespace

DorvScreenManager::DorvScreenManager(Preferences &preferences, MainLoop &mainLoop, QObject *parent)
    : DorvScreenManager(storeAndLoopOnly(preferences, mainLoop), parent)
{
}

// The queue has to exist before loadSettings, because applying stored settings can already start
// the timers.
DorvScreenManager::DorvScreenManager(DorvScreenServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.probeQueue)
        m_services.probeQueue = std::make_shared<ThreadSerialQueue>(probeQueueLabel);
    loadSettings();
    setUpWakeAndUnlockObservers();
    // Applying stored settings does not start anything when the defaults were already enabled with
    // the same interval, so the start is made here. A second start does no harm, as start drops
    // the earlier timers first.
    if (m_settings.isEnabled)
        start();
}

// The flag goes down first, so that tasks still waiting in the loop do nothing. The queue is
// released next, and the overlay, which was built with a reference to this manager, goes while the
// manager still exists.
DorvScreenManager::~DorvScreenManager()
{
    *m_alive = false;
    // A probe still running finishes before the services it reads go away.
    m_services.probeQueue.reset();
    m_overlayWindow.reset();
}

void DorvScreenManager::setDefaultOverlayFactory(
    std::function<std::unique_ptr<BreakOverlay>(DorvScreenManager &)> factory)
{
    defaultOverlayFactory() = std::move(factory);
}

// Wraps a task so that it runs from the main loop, and only while the manager lives. The weak
// pointer covers a manager already gone, the flag one that is being destroyed. Since the call
// posts once more, a timer's task can still arrive after that timer was reset, so handlers check
// the state again.
std::function<void()> DorvScreenManager::onMainThread(std::function<void()> task)
{
    return [loop = m_services.mainLoop, alive = std::weak_ptr<bool>(m_alive), task = std::move(task)] {
        loop->post([alive, task] {
            if (const auto living = alive.lock(); living && *living)
                task();
        });
    };
}

void DorvScreenManager::setSettings(const DorvScreenSettings &settings)
{
    applySettings(settings, true);
}

void DorvScreenManager::applySettings(const DorvScreenSettings &settings, bool store)
{
    // Copied before the overwrite, because the decision below compares the old interval with the
    // new one.
    const DorvScreenSettings previous = m_settings;
    m_settings = settings;
    if (store)
        saveSettings();
    emit settingsChanged();
    if (!m_settings.isEnabled) {
        stop();
        return;
    }
    // A change of, say, the break length alone leaves the running countdown where it is; a new
    // interval, or enabling, starts afresh.
    if (previous.isEnabled && previous.intervalMinutes == m_settings.intervalMinutes)
        return;
    start();
}

void DorvScreenManager::setIsPaused(bool paused)
{
    if (m_isPaused == paused)
        return;
    // Read before the flag changes, since secondsCountedNow looks at the clock only while not
    // paused. With 1200 seconds set and 300 gone, pausing restarts the countdown at 900 without
    // arming a timer, and resuming finds the same 900 and arms one.
    const double left = timeUntilNextBreak();
    m_isPaused = paused;
    restartCountdown(left);
    emit isPausedChanged();
}

void DorvScreenManager::setCurrentPauseReason(const std::optional<QString> &reason)
{
    if (m_currentPauseReason == reason)
        return;
    m_currentPauseReason = reason;
    emit currentPauseReasonChanged();
}

// When Smart Pause has already paused, the first call does nothing and only the reason changes,
// which turns the pause into the user's own.
void DorvScreenManager::pauseManually()
{
    setIsPaused(true);
    setCurrentPauseReason(manualPauseReason);
}

void DorvScreenManager::resume()
{
    setIsPaused(false);
    setCurrentPauseReason(std::nullopt);
}

// The flag keeps a second call from registering the handler twice. The handler goes through
// onMainThread, so the event may come from another thread or after the manager is gone.
void DorvScreenManager::setUpWakeAndUnlockObservers()
{
    if (m_wakeObserversSet || !m_services.observeWakeAndUnlock)
        return;
    m_wakeObserversSet = true;
    m_services.observeWakeAndUnlock(onMainThread([this] { handleWakeOrUnlock(); }));
    consoleLog(QStringLiteral("DorvScreen: Set up wake and unlock observers"));
}

void DorvScreenManager::handleWakeOrUnlock()
{
    consoleLog(QStringLiteral("DorvScreen: System wake or unlock detected"));
    // Done before the enabled check, so schedules are looked at even when eye breaks are off.
    if (m_services.checkForActiveSchedules)
        m_services.checkForActiveSchedules();
    if (!m_settings.isEnabled)
        return;
    consoleLog(QStringLiteral("DorvScreen: Resetting timer"));
    // This also applies while paused: no timer is armed then, but the countdown resumes from the
    // full interval.
    restartCountdown(fullInterval());
    // Waking or unlocking shows the user is back, which ends an away pause but says nothing about
    // a manual pause or another reason.
    if (m_isPaused && m_currentPauseReason == awayPauseReason)
        resume();
}

void DorvScreenManager::start()
{
    if (!m_settings.isEnabled)
        return;
    // Taken before invalidateTimers clears the running flag, so restarting a running countdown
    // does not emit the signal.
    const bool wasRunning = isRunning();
    invalidateTimers();
    // The grid and the running flag must be set before restartCountdown: it aligns its anchor to
    // this grid, and armCountdown arms nothing while not running.
    m_gridStartMs = m_services.mainLoop ? m_services.mainLoop->elapsedMs() : 0;
    m_isRunning = true;
    setIsPaused(false);
    setCurrentPauseReason(std::nullopt);
    restartCountdown(fullInterval());
    m_smartPauseCheckTimer = m_services.mainLoop->repeating(5s, onMainThread([this] { checkSmartPause(); }));
    consoleLog(QStringLiteral("DorvScreen: Started with %1 minute intervals, next break in %2 seconds")
                   .arg(m_settings.intervalMinutes)
                   .arg(timeUntilNextBreak(), 0, 'f', 1));
    if (!wasRunning)
        emit isRunningChanged();
}

void DorvScreenManager::stop()
{
    const bool wasRunning = isRunning();
    invalidateTimers();
    setIsPaused(false);
    setCurrentPauseReason(std::nullopt);
    // The running flag is already down here, so this only sets the remaining time to 0 and drops
    // the timer.
    restartCountdown(0);
    endBreak();
    consoleLog(QStringLiteral("DorvScreen: Stopped"));
    if (wasRunning)
        emit isRunningChanged();
}

void DorvScreenManager::invalidateTimers()
{
    m_isRunning = false;
    m_intervalTimer.reset();
    m_breakCountdownTimer.reset();
    m_smartPauseCheckTimer.reset();
}

double DorvScreenManager::timeUntilNextBreak() const
{
    return countdownAfter(secondsCountedNow());
}

// The value left after the given number of whole seconds. From 2.5 it goes to 1.5, 0.5 and -0.5,
// then stays at -0.5, because the count is capped at the 3 seconds that rounding up gives.
double DorvScreenManager::countdownAfter(qint64 seconds) const
{
    if (m_countdownFrom <= 0)
        return m_countdownFrom;
    // Each second takes one off only while the value is above 0.
    return m_countdownFrom - double(std::min<qint64>(seconds, qint64(std::ceil(m_countdownFrom))));
}

// While running, whole seconds since the anchor: an anchor of 5200 ms and a clock of 7900 ms give
// 2. The larger value is taken so that the count never falls below what a tick has already
// handled.
qint64 DorvScreenManager::secondsCountedNow() const
{
    if (!m_isRunning || m_isPaused || !m_services.mainLoop)
        return m_secondsCounted;
    const qint64 elapsed = (m_services.mainLoop->elapsedMs() - m_countdownAnchorMs) / 1000;
    return std::max(m_secondsCounted, elapsed);
}

// True at the second whose remaining time, cut to whole seconds, equals the advance: from 1200
// with an advance of 30 that is second 1170. The look at the second before stops repeats once the
// value has reached 0 and no longer changes.
bool DorvScreenManager::notifiesAfter(qint64 seconds) const
{
    return m_settings.showNotificationBeforeBreak && seconds >= 1 && countdownAfter(seconds - 1) > 0 &&
           qint64(countdownAfter(seconds)) == m_settings.notificationAdvanceSeconds;
}

// The first second later than the given one at which something is due. From 1200 with an advance
// of 30 it gives 1170 after 0, 1200 after 1170, and 1201 after 1200.
qint64 DorvScreenManager::nextCountdownEvent(qint64 after) const
{
    const qint64 breakAt = m_countdownFrom > 0 ? std::max<qint64>(1, qint64(std::ceil(m_countdownFrom))) : 1;
    // At 0 or below a break is asked for every second, as long as one is up.
    if (after >= breakAt)
        return after + 1;
    qint64 next = breakAt;
    // With a fraction the floor still finds the right second: 100.5 and an advance of 30 give 70,
    // where 30.5 is left and is read as 30.
    const auto notifyAt = qint64(std::floor(m_countdownFrom - double(m_settings.notificationAdvanceSeconds)));
    for (const qint64 candidate : {notifyAt, notifyAt + 1}) {
        if (candidate > after && candidate < next && notifiesAfter(candidate))
            next = candidate;
    }
    return next;
}

void DorvScreenManager::restartCountdown(double seconds)
{
    // Lets intervalTick see that something it called has replaced the countdown, so it does not
    // write its old count over the new one.
    ++m_countdownGeneration;
    m_countdownFrom = seconds;
    // Counted from the last second of the grid `start` began, so the next one still takes a
    // second off however far into the second the countdown was set.
    const qint64 now = m_services.mainLoop ? m_services.mainLoop->elapsedMs() : 0;
    // With a grid start of 200 and a clock of 5900, 700 ms of the current second have passed and
    // the anchor becomes 5200. Adding 1000 before the second remainder keeps the offset within 0
    // to 999 even if the difference is negative.
    m_countdownAnchorMs = now - (((now - m_gridStartMs) % 1000) + 1000) % 1000;
    m_secondsCounted = 0;
    armCountdown();
}

void DorvScreenManager::armCountdown()
{
    m_intervalTimer.reset();
    if (!m_isRunning || m_isPaused)
        return;
    // An anchor of 5200 and an event at second 1170 are due at 1175200 ms. An event already past
    // gets a delay of 0 and runs as soon as the loop reaches it.
    const qint64 due = m_countdownAnchorMs + nextCountdownEvent(m_secondsCounted) * 1000;
    const qint64 delay = std::max<qint64>(0, due - m_services.mainLoop->elapsedMs());
    m_intervalTimer =
        m_services.mainLoop->postAfter(std::chrono::milliseconds(delay), onMainThread([this] { intervalTick(); }));
}

void DorvScreenManager::intervalTick()
{
    // A tick posted just before a pause or stop can still arrive after it, and must then change
    // nothing.
    if (!m_isRunning || m_isPaused)
        return;
    const quint64 generation = m_countdownGeneration;
    const qint64 counted = secondsCountedNow();
    // Walks from event to event instead of second by second, so a late timer still handles what it
    // missed in order. With 1300 seconds counted from 1200 and an advance of 30, it notifies for
    // second 1170, begins the break at 1200 and leaves the loop.
    for (qint64 second = nextCountdownEvent(m_secondsCounted); second <= counted; second = nextCountdownEvent(second)) {
        m_secondsCounted = second;
        if (notifiesAfter(second))
            sendPreBreakNotification();
        if (countdownAfter(second) <= 0) {
            beginBreak();
            break;
        }
    }
    // A break or a notification may have set the countdown afresh, and armed it.
    if (generation != m_countdownGeneration)
        return;
    // Moves past the seconds just handled, so the next arming looks for a later event and does not
    // repeat these.
    m_secondsCounted = counted;
    armCountdown();
}

// While a break is up the countdown stays at or below 0 and asks again every second; those
// requests end here. triggerBreakNow, in contrast, ends the current break and begins a new one.
void DorvScreenManager::beginBreak()
{
    if (m_isBreakActive)
        return;
    triggerBreakNow();
}

void DorvScreenManager::triggerBreakNow()
{
    if (m_isBreakActive)
        endBreak();
    // Steps of a break beyond the active check.
    m_isBreakActive = true;
    m_remainingBreakSeconds = m_settings.breakDurationSeconds;
    emit isBreakActiveChanged();
    emit remainingBreakSecondsChanged();
    if (m_settings.playSoundOnBreak && m_services.alerts)
        m_services.alerts->beep();
    if (m_services.application) {
        // Looked up before the overlay appears, so its panels cannot count as visible windows.
        // With no windows at all the program counts as hidden too.
        const QList<ShellWindow *> windows = m_services.application->windows();
        m_applicationHiddenBeforeBreak =
            std::none_of(windows.cbegin(), windows.cend(), [](ShellWindow *window) { return window->isVisible(); });
    }
    showOverlay();
    m_breakCountdownTimer = m_services.mainLoop->repeating(1s, onMainThread([this] { breakCountdownTick(); }));
    armOverlayFailsafe();
}

void DorvScreenManager::breakCountdownTick()
{
    // The value before the tick decides the end: a 20 second break shows 0 on its twentieth tick
    // and ends in that same tick. The next interval is counted from there, so the break's own time
    // is not part of it.
    const qint64 before = m_remainingBreakSeconds;
    if (m_remainingBreakSeconds > 0) {
        m_remainingBreakSeconds -= 1;
        emit remainingBreakSecondsChanged();
    }
    if (before > 1)
        return;
    endBreak();
    restartCountdown(fullInterval());
}

// Takes the break down but leaves the countdown alone. A caller that goes on running must restart
// it afterwards, or the countdown still at 0 would ask for another break within a second. The
// overlay is torn down even with no break active; the signals are sent only if one was.
void DorvScreenManager::endBreak()
{
    const bool wasActive = m_isBreakActive;
    m_isBreakActive = false;
    m_remainingBreakSeconds = 0;
    m_breakCountdownTimer.reset();
    // Only a break that was up hides the program, and only when it was hidden before the break.
    const bool hideApplication = wasActive && m_applicationHiddenBeforeBreak;
    hideOverlay();
    if (hideApplication && m_services.application)
        m_services.application->hide();
    if (wasActive) {
        emit isBreakActiveChanged();
        emit remainingBreakSecondsChanged();
    }
}

void DorvScreenManager::skipBreak()
{
    endBreak();
    restartCountdown(fullInterval());
}

void DorvScreenManager::showOverlay()
{
    // The overlay is built once and kept for later breaks, so a factory set after that has no
    // effect until the failsafe drops the overlay. Without a factory the break still runs, just
    // with nothing on screen.
    if (!m_overlayWindow) {
        const auto &factory = m_services.makeOverlay ? m_services.makeOverlay : defaultOverlayFactory();
        if (factory)
            m_overlayWindow = factory(*this);
    }
    if (m_overlayWindow)
        m_overlayWindow->show();
}

void DorvScreenManager::hideOverlay()
{
    if (m_overlayWindow)
        m_overlayWindow->tearDown();
}

void DorvScreenManager::handleEscapeKey()
{
    const qint64 now = m_services.clock ? m_services.clock->monotonicMs() : 0;
    // Two presses less than 500 ms apart end the break: 1000 and 1400 do, 1000 and 1500 do not,
    // and the later press then counts as the first of a new pair. Clearing the time afterwards
    // keeps a third press from completing another pair.
    if (m_escPressTime && now - *m_escPressTime < 500) {
        endBreak();
        restartCountdown(fullInterval());
        m_escPressTime.reset();
        return;
    }
    m_escPressTime = now;
}

void DorvScreenManager::lockScreen()
{
    endBreak();
    // A full interval: the next tick would otherwise start a break behind the sleeping displays.
    restartCountdown(fullInterval());
    if (m_services.displaySleep)
        m_services.displaySleep->sleepDisplaysNow();
}

void DorvScreenManager::armOverlayFailsafe()
{
    // The number ties the failsafe to this break, so one left from an earlier break is ignored
    // once a new break has begun. The extra two seconds let the normal end come first: a 20 second
    // break is checked after 22.
    const int generation = ++m_breakGeneration;
    m_overlayFailsafeWorkItem.reset();
    m_overlayFailsafeWorkItem =
        m_services.mainLoop->postAfter(std::chrono::seconds(m_settings.breakDurationSeconds + 2),
                                       onMainThread([this, generation] { overlayFailsafeFired(generation); }));
}

void DorvScreenManager::overlayFailsafeFired(int generation)
{
    if (generation != m_breakGeneration)
        return;
    // endBreak does not cancel the failsafe, so it also fires after a break that ended normally.
    // It then acts only if panels are still up.
    if (!m_isBreakActive && (!m_overlayWindow || m_overlayWindow->panelCount() == 0))
        return;
    consoleLog(QStringLiteral("⛑️ [DorvScreen] Failsafe: overlay still up %1s after break start — force closing")
                   .arg(m_settings.breakDurationSeconds + 2));
    endBreak();
    // Released rather than kept, so the next break builds a new overlay instead of reusing one
    // that did not close.
    m_overlayWindow.reset();
    restartCountdown(fullInterval());
}

void DorvScreenManager::sendPreBreakNotification()
{
    UserNotifications *notifications = m_services.userNotifications;
    if (!notifications)
        return;
    const qint64 advance = m_settings.notificationAdvanceSeconds;
    // The answer may come later, so the callback holds the service pointer and a copy of the
    // advance instead of the manager. A settings change in between does not alter the text.
    notifications->getNotificationSettings([notifications, advance](UserNotificationAuthorizationStatus status) {
        if (status != UserNotificationAuthorizationStatus::authorized &&
            status != UserNotificationAuthorizationStatus::provisional) {
            consoleLog(
                QStringLiteral("⚠️ [DorvScreen] Pre-break notification skipped — notifications not authorized"));
            return;
        }
        UserNotificationRequest request;
        request.identifier = preBreakNotificationIdentifier;
        request.title = QStringLiteral("Eye Break Coming");
        request.body = QStringLiteral("Break starts in %1 seconds").arg(advance);
        request.playsSound = true;
        notifications->add(request, [](const std::optional<QString> &error) {
            if (error)
                consoleLog(QStringLiteral("⚠️ [DorvScreen] Pre-break notification failed: ") + *error);
        });
    });
}

void DorvScreenManager::checkSmartPause()
{
    // Never queued: a slow probe makes the firings meanwhile do nothing.
    if (m_smartPauseProbeInFlight)
        return;
    m_smartPauseProbeInFlight = true;
    // The settings are copied here on the main thread, so the probe queue never reads m_settings
    // while it may be changing.
    const SmartPauseSettings &smart = m_settings.smartPause;
    SmartPauseProbe::Input input;
    input.pauseDuringMeetings = smart.pauseDuringMeetings;
    input.pauseDuringVideo = smart.pauseDuringVideo;
    input.pauseDuringDeepFocusApps = smart.pauseDuringDeepFocusApps;
    input.deepFocusAppBundleIds = smart.deepFocusAppBundleIds;
    input.pauseDuringGaming = smart.pauseDuringGaming;
    input.pauseDuringScreenRecording = smart.pauseDuringScreenRecording;
    input.awayDetectionAutomatic = m_settings.awayDetection == AwayDetectionMode::automatic;
    const SmartPauseProbe probe(m_services.probe);
    m_services.probeQueue->async(
        [probe, input, loop = m_services.mainLoop, alive = std::weak_ptr<bool>(m_alive), this] {
            // Runs on the probe queue and uses just the copies. The manager is touched only in the
            // posted task, after the check that it still lives.
            const SmartPauseProbe::Result result = probe.runSmartPauseProbe(input);
            loop->post([alive, result, this] {
                if (const auto living = alive.lock(); living && *living)
                    applySmartPauseProbeResult(result.meeting, result.reason);
            });
        });
}

void DorvScreenManager::applySmartPauseProbeResult(bool meeting, const std::optional<QString> &reason)
{
    // Cleared before any of the returns below; otherwise checkSmartPause would never start another
    // probe.
    m_smartPauseProbeInFlight = false;
    // Posted on a change only: three results in a row with a meeting give one notification. The
    // state is followed during a manual pause as well, so the end of a meeting is still announced.
    if (meeting && !m_lastMeetingState && m_services.notifications)
        m_services.notifications->post(meetingDetectedNotification);
    if (!meeting && m_lastMeetingState && m_services.notifications)
        m_services.notifications->post(meetingEndedNotification);
    m_lastMeetingState = meeting;
    // A pause the user set is theirs: Smart Pause neither replaces nor ends it.
    if (m_isPaused && m_currentPauseReason == manualPauseReason)
        return;
    // A new reason takes the place of an earlier automatic one, and with no reason left the pause
    // ends below.
    if (reason) {
        pauseForReason(*reason);
        return;
    }
    if (m_isPaused)
        resume();
}

void DorvScreenManager::pauseForReason(const QString &reason)
{
    if (m_isPaused && m_currentPauseReason == reason)
        return;
    // Does nothing when already paused, so a change of reason keeps the remaining time as it is.
    setIsPaused(true);
    setCurrentPauseReason(reason);
}

// A number out of range moves to the nearest bound, so one odd value does not cost the user the
// other stored settings.
DorvScreenSettings DorvScreenManager::clamped(DorvScreenSettings settings)
{
    settings.intervalMinutes = std::clamp(settings.intervalMinutes, minimumIntervalMinutes, maximumIntervalMinutes);
    settings.breakDurationSeconds = std::clamp(settings.breakDurationSeconds, minimumBreakSeconds, maximumBreakSeconds);
    settings.notificationAdvanceSeconds =
        std::clamp(settings.notificationAdvanceSeconds, minimumAdvanceSeconds, maximumAdvanceSeconds);
    return settings;
}

void DorvScreenManager::loadSettings()
{
    if (!m_services.preferences)
        return;
    const std::optional<QByteArray> data = m_services.preferences->data(settingsKey);
    // With nothing stored the defaults stay in force and are not written.
    if (!data)
        return;
    if (const std::optional<DorvScreenSettings> stored = Json::tryDecode<DorvScreenSettings>(*data)) {
        const DorvScreenSettings bounded = clamped(*stored);
        // Stored again at once, so the preferences hold the bounded values too.
        applySettings(bounded, true);
        return;
    }
    // Kept aside before anything overwrites it, so a later version may still read it.
    m_services.preferences->setData(settingsKey + QStringLiteral(".unreadable"), *data);
    consoleLog(QStringLiteral("⚠️ [DorvScreen] Stored settings unreadable, kept aside; using the defaults"));
}

void DorvScreenManager::saveSettings()
{
    if (m_services.preferences)
        m_services.preferences->setData(settingsKey, Json::serialize(m_settings.toJson()));
}

namespace {

ShellApplication *&defaultApplication()
{
    static ShellApplication *application = nullptr;
    return application;
}

// The platform's pointers are copied when this runs, which for the shared manager is its first
// use.
DorvScreenServices defaultDorvScreenServices()
{
    PlatformServices &platform = PlatformServices::defaults();
    DorvScreenServices services;
    services.preferences = platform.standardPreferences;
    services.mainLoop = platform.mainLoop;
    services.clock = platform.clock;
    services.probe.workspace = platform.workspace;
    services.probe.windows = platform.windowList;
    services.probe.cameras = platform.cameraDevices;
    services.probe.audio = platform.audio;
    services.probe.screenCapture = platform.screenCapture;
    services.probe.idleTime = platform.idleTime;
    services.probe.screenCasts = platform.screenCasts;
    services.alerts = platform.alerts;
    services.application = defaultApplication();
    services.displaySleep = platform.displaySleep;
    services.userNotifications = platform.userNotifications;
    services.notifications = platform.notifications;
    services.checkForActiveSchedules = [] { MacScheduleManager::shared().checkForActiveSchedules(); };
    services.observeWakeAndUnlock = [workspace = platform.workspace](std::function<void()> handler) {
        // One return to the desktop may raise several of these events. The handler then runs for
        // each, which merely sets the full interval again.
        for (const Workspace::Event event :
             {Workspace::Event::DidWake, Workspace::Event::SessionDidUnlock, Workspace::Event::ScreensDidWake})
            workspace->addObserver(event, [handler](const std::optional<RunningApplication> &) { handler(); });
    };
    return services;
}

} // namespace

// Has to be called before the first shared(), because the manager takes the pointer over when it
// is built and does not look here again.
void DorvScreenManager::setDefaultApplication(ShellApplication *application)
{
    defaultApplication() = application;
}

DorvScreenManager &DorvScreenManager::shared()
{
    // Built on first use and never deleted, so its destructor does not run at exit, when the
    // platform services may already be gone.
    static DorvScreenManager *instance = new DorvScreenManager(defaultDorvScreenServices());
    return *instance;
}
