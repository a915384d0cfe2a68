#include "Core/Managers/DorvScreen/DorvScreenManager.h"

#include "Core/Models/JsonCoding.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Preferences.h"


using namespace std::chrono_literals;

DorvScreenManager::DorvScreenManager(Preferences &preferences, MainLoop &mainLoop, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_mainLoop(mainLoop)
{
    loadSettings();
}

DorvScreenManager &DorvScreenManager::shared()
{
    static DorvScreenManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new DorvScreenManager(*services.standardPreferences, *services.mainLoop);
    }();
    return *instance;
}

void DorvScreenManager::setSettings(const DorvScreenSettings &settings)
{
    const DorvScreenSettings previous = m_settings;
    m_settings = settings;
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

void DorvScreenManager::start()
{
    if (!m_settings.isEnabled)
        return;
    const bool wasRunning = isRunning();
    m_intervalTimer.reset();
    m_breakCountdownTimer.reset();
    setIsPaused(false);
    setCurrentPauseReason(std::nullopt);
    m_timeUntilNextBreak = fullInterval();
    m_intervalTimer = m_mainLoop.repeating(1s, [this] { intervalTick(); });
    if (!wasRunning)
        emit isRunningChanged();
}

void DorvScreenManager::stop()
{
    const bool wasRunning = isRunning();
    m_intervalTimer.reset();
    endBreak();
    if (wasRunning)
        emit isRunningChanged();
}

void DorvScreenManager::triggerBreakNow()
{
    if (m_isBreakActive)
        endBreak();
    beginBreak();
}

void DorvScreenManager::intervalTick()
{
    if (!m_settings.isEnabled || m_isPaused || m_isBreakActive)
        return;
    m_timeUntilNextBreak -= 1;
    if (m_timeUntilNextBreak <= 0)
        beginBreak();
}

void DorvScreenManager::beginBreak()
{
    if (m_isBreakActive)
        return;
    m_remainingBreakSeconds = m_settings.breakDurationSeconds;
    m_isBreakActive = true;
    emit isBreakActiveChanged();
    m_breakCountdownTimer = m_mainLoop.repeating(1s, [this] { breakCountdownTick(); });
}

void DorvScreenManager::breakCountdownTick()
{
    m_remainingBreakSeconds -= 1;
    if (m_remainingBreakSeconds <= 0)
        endBreak();
}

void DorvScreenManager::endBreak()
{
    m_breakCountdownTimer.reset();
    m_remainingBreakSeconds = 0;
    if (!m_isBreakActive)
        return;
    m_isBreakActive = false;
    m_timeUntilNextBreak = fullInterval();
    emit isBreakActiveChanged();
}

void DorvScreenManager::loadSettings()
{
    const std::optional<QByteArray> data = m_preferences.data(settingsKey);
    if (!data)
        return;
    if (const std::optional<DorvScreenSettings> stored = Json::tryDecode<DorvScreenSettings>(*data))
        m_settings = *stored;
}

void DorvScreenManager::saveSettings()
{
    m_preferences.setData(settingsKey, Json::serialize(m_settings.toJson()));
}
