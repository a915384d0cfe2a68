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

using namespace std::chrono_literals;

namespace {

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

DorvScreenManager::DorvScreenManager(DorvScreenServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.probeQueue)
        m_services.probeQueue = std::make_shared<ThreadSerialQueue>(probeQueueLabel);
    loadSettings();
    setUpWakeAndUnlockObservers();
    if (m_settings.isEnabled)
        start();
}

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
    const DorvScreenSettings previous = m_settings;
    m_settings = settings;
    if (store)
        saveSettings();
    emit settingsChanged();
    if (!m_settings.isEnabled) {
        stop();
        return;
    }
    if (previous.isEnabled && previous.intervalMinutes == m_settings.intervalMinutes)
        return;
    start();
}

void DorvScreenManager::setIsPaused(bool paused)
{
    if (m_isPaused == paused)
        return;
    m_isPaused = paused;
    emit isPausedChanged();
}

void DorvScreenManager::setCurrentPauseReason(const std::optional<QString> &reason)
{
    if (m_currentPauseReason == reason)
        return;
    m_currentPauseReason = reason;
    emit currentPauseReasonChanged();
}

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
    if (m_services.checkForActiveSchedules)
        m_services.checkForActiveSchedules();
    if (!m_settings.isEnabled)
        return;
    consoleLog(QStringLiteral("DorvScreen: Resetting timer"));
    m_timeUntilNextBreak = fullInterval();
    if (m_isPaused && m_currentPauseReason == awayPauseReason)
        resume();
}

void DorvScreenManager::start()
{
    if (!m_settings.isEnabled)
        return;
    const bool wasRunning = isRunning();
    invalidateTimers();
    setIsPaused(false);
    setCurrentPauseReason(std::nullopt);
    m_timeUntilNextBreak = fullInterval();
    m_intervalTimer = m_services.mainLoop->repeating(1s, onMainThread([this] { intervalTick(); }));
    m_smartPauseCheckTimer = m_services.mainLoop->repeating(5s, onMainThread([this] { checkSmartPause(); }));
    consoleLog(QStringLiteral("DorvScreen: Started with %1 minute intervals, next break in %2 seconds")
                   .arg(m_settings.intervalMinutes)
                   .arg(m_timeUntilNextBreak, 0, 'f', 1));
    if (!wasRunning)
        emit isRunningChanged();
}

void DorvScreenManager::stop()
{
    const bool wasRunning = isRunning();
    invalidateTimers();
    setIsPaused(false);
    setCurrentPauseReason(std::nullopt);
    m_timeUntilNextBreak = 0;
    endBreak();
    consoleLog(QStringLiteral("DorvScreen: Stopped"));
    if (wasRunning)
        emit isRunningChanged();
}

void DorvScreenManager::invalidateTimers()
{
    m_intervalTimer.reset();
    m_breakCountdownTimer.reset();
    m_smartPauseCheckTimer.reset();
}

void DorvScreenManager::intervalTick()
{
    if (m_isPaused)
        return;
    if (m_timeUntilNextBreak > 0) {
        m_timeUntilNextBreak -= 1;
        if (m_settings.showNotificationBeforeBreak &&
            qint64(m_timeUntilNextBreak) == m_settings.notificationAdvanceSeconds)
            sendPreBreakNotification();
    }
    if (m_timeUntilNextBreak <= 0)
        beginBreak();
}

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
    const qint64 before = m_remainingBreakSeconds;
    if (m_remainingBreakSeconds > 0) {
        m_remainingBreakSeconds -= 1;
        emit remainingBreakSecondsChanged();
    }
    if (before > 1)
        return;
    endBreak();
    m_timeUntilNextBreak = fullInterval();
}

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
    m_timeUntilNextBreak = fullInterval();
}

void DorvScreenManager::showOverlay()
{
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
    if (m_escPressTime && now - *m_escPressTime < 500) {
        endBreak();
        m_timeUntilNextBreak = fullInterval();
        m_escPressTime.reset();
        return;
    }
    m_escPressTime = now;
}

void DorvScreenManager::lockScreen()
{
    endBreak();
    // A full interval: the next tick would otherwise start a break behind the sleeping displays.
    m_timeUntilNextBreak = fullInterval();
    if (m_services.displaySleep)
        m_services.displaySleep->sleepDisplaysNow();
}

void DorvScreenManager::armOverlayFailsafe()
{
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
    if (!m_isBreakActive && (!m_overlayWindow || m_overlayWindow->panelCount() == 0))
        return;
    consoleLog(QStringLiteral("⛑️ [DorvScreen] Failsafe: overlay still up %1s after break start — force closing")
                   .arg(m_settings.breakDurationSeconds + 2));
    endBreak();
    m_overlayWindow.reset();
    m_timeUntilNextBreak = fullInterval();
}

void DorvScreenManager::sendPreBreakNotification()
{
    UserNotifications *notifications = m_services.userNotifications;
    if (!notifications)
        return;
    const qint64 advance = m_settings.notificationAdvanceSeconds;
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
            const SmartPauseProbe::Result result = probe.runSmartPauseProbe(input);
            loop->post([alive, result, this] {
                if (const auto living = alive.lock(); living && *living)
                    applySmartPauseProbeResult(result.meeting, result.reason);
            });
        });
}

void DorvScreenManager::applySmartPauseProbeResult(bool meeting, const std::optional<QString> &reason)
{
    m_smartPauseProbeInFlight = false;
    if (meeting && !m_lastMeetingState && m_services.notifications)
        m_services.notifications->post(meetingDetectedNotification);
    if (!meeting && m_lastMeetingState && m_services.notifications)
        m_services.notifications->post(meetingEndedNotification);
    m_lastMeetingState = meeting;
    // A pause the user set is theirs: Smart Pause neither replaces nor ends it.
    if (m_isPaused && m_currentPauseReason == manualPauseReason)
        return;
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
    setIsPaused(true);
    setCurrentPauseReason(reason);
}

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
    if (!data)
        return;
    if (const std::optional<DorvScreenSettings> stored = Json::tryDecode<DorvScreenSettings>(*data)) {
        const DorvScreenSettings bounded = clamped(*stored);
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
    services.alerts = platform.alerts;
    services.application = defaultApplication();
    services.displaySleep = platform.displaySleep;
    services.userNotifications = platform.userNotifications;
    services.notifications = platform.notifications;
    services.checkForActiveSchedules = [] { MacScheduleManager::shared().checkForActiveSchedules(); };
    services.observeWakeAndUnlock = [workspace = platform.workspace](std::function<void()> handler) {
        for (const Workspace::Event event :
             {Workspace::Event::DidWake, Workspace::Event::SessionDidUnlock, Workspace::Event::ScreensDidWake})
            workspace->addObserver(event, [handler](const std::optional<RunningApplication> &) { handler(); });
    };
    return services;
}

} // namespace

void DorvScreenManager::setDefaultApplication(ShellApplication *application)
{
    defaultApplication() = application;
}

DorvScreenManager &DorvScreenManager::shared()
{
    static DorvScreenManager *instance = new DorvScreenManager(defaultDorvScreenServices());
    return *instance;
}
