/*
 * Turns an input lock on and off and decides which tapped events get through while it holds.
 * startDorving checks the session and the accessibility trust, then opens an event tap whose
 * callback feeds handleTappedEvent. Shift key changes go on from there to the main loop, where
 * holding both keys starts a timer that raises the unlock progress until stopDorving runs.
 * Settings are read in the constructor and written back on each change. Callbacks hold a weak
 * pointer to m_alive and do nothing once the manager is gone.
 */
#include "Core/Managers/DorvInput/DorvInputManager.h"

#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Session/SessionFeatures.h"

#include <algorithm>
#include <cmath>

// Ties the header's hexadecimal mask to its decimal value, so an edit to one of them stops the
// build until the other is changed too.
static_assert(DorvInputManager::trackpadEventMask == 162937986302ull);

DorvInputManager::DorvInputManager(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    loadSettings();
}

DorvInputManager::~DorvInputManager()
{
    *m_alive = false;
}

DorvInputManager &DorvInputManager::shared()
{
    static DorvInputManager *instance = [] {
        PlatformServices &s = PlatformServices::defaults();
        return new DorvInputManager(
            {*s.standardPreferences, *s.clock, *s.mainLoop, *s.eventTap, &AccessibilityManager::shared(), s.session});
    }();
    return *instance;
}

void DorvInputManager::setApplicationHooks(std::function<void()> beep, std::function<void()> hideApplication,
                                           std::function<void()> showMainWindow)
{
    m_beep = std::move(beep);
    m_hideApplication = std::move(hideApplication);
    m_showMainWindow = std::move(showMainWindow);
}

double DorvInputManager::sanitizedHoldDuration(double seconds)
{
    // Both ends are accepted: 0 unlocks at the first tick and 60 is the longest. NaN, infinity, -1
    // and 61 give the default.
    return std::isfinite(seconds) && seconds >= 0.0 && seconds <= longestHoldDuration
               ? seconds
               : DorvInputSettings().unlockHoldDuration;
}

QString DorvInputManager::sessionLimitation() const
{
    return m_services.session ? ::sessionLimitation(m_services.session->description(), SessionFeature::inputLock)
                              : QString();
}

void DorvInputManager::setSettings(const DorvInputSettings &settings)
{
    const DorvInputSettings old = m_settings;
    m_settings = settings;
    emit settingsChanged();
    settingsDidChange(old);
}

void DorvInputManager::setDorving(bool dorving)
{
    if (m_isDorving == dorving)
        return;
    m_isDorving = dorving;
    emit isDorvingChanged();
}

void DorvInputManager::setUnlockProgress(double progress)
{
    if (m_unlockProgress == progress)
        return;
    m_unlockProgress = progress;
    emit unlockProgressChanged();
}

void DorvInputManager::setDidFailToStart(bool failed)
{
    if (m_didFailToStart == failed)
        return;
    m_didFailToStart = failed;
    emit didFailToStartChanged();
}

void DorvInputManager::startDorving()
{
    if (!isAvailable())
        return;
    AccessibilityManager *accessibility = m_services.accessibility;
    if (!accessibility || !accessibility->isGranted()) {
        if (accessibility)
            accessibility->promptAndPoll();
        return;
    }
    setDidFailToStart(false);
    if (m_settings.dorvTrackpad)
        recordPointer();
    createEventTap();
    // A refused tap holds nothing: the lock stays off rather than claim input it does not have.
    if (!m_eventTap) {
        m_lockedCursorPosition.reset();
        setDidFailToStart(true);
        return;
    }
    setDorving(true);
    setUnlockProgress(0);
    if (m_settings.hideAppOnStart) {
        if (m_hideApplication)
            m_hideApplication();
    } else if (m_showMainWindow) {
        m_showMainWindow();
    }
    if (m_beep)
        m_beep();
    consoleLog(QStringLiteral("DorvInput: Started dorving"));
}

void DorvInputManager::stopDorving()
{
    // The tap goes first, so input is already free when listeners hear of isDorvingChanged.
    removeEventTap();
    setDorving(false);
    setUnlockProgress(0);
    // Without the tap the releases of the two Shift keys go unseen. With flags left at true, a
    // single Shift press in the next lock could start the unlock.
    m_leftShiftPressed = false;
    m_rightShiftPressed = false;
    m_lockedCursorPosition.reset();
    cancelUnlock();
    if (m_beep)
        m_beep();
    consoleLog(QStringLiteral("DorvInput: Stopped dorving"));
}

void DorvInputManager::recordPointer()
{
    // The tap reports positions with the origin at the top left already, as warping wants them.
    m_lockedCursorPosition = m_services.eventTap.pointerLocation();
}

void DorvInputManager::createEventTap()
{
    if (m_eventTap)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_eventTap = m_services.eventTap.create(m_settings.dorvTrackpad ? trackpadEventMask : keyboardEventMask,
                                            [this, alive](const TappedEvent &event) -> std::optional<TappedEvent> {
                                                if (!alive.lock())
                                                    return event;
                                                return handleTappedEvent(event.type, event);
                                            });
    if (!m_eventTap) {
        consoleLog(QStringLiteral("DorvInput: Failed to create event tap - check accessibility permissions"));
        return;
    }
    m_eventTap->setEnabled(true);
    consoleLog(QStringLiteral("DorvInput: Event tap created successfully"));
}

void DorvInputManager::removeEventTap()
{
    if (m_eventTap)
        m_eventTap->setEnabled(false);
    m_eventTap.reset();
    consoleLog(QStringLiteral("DorvInput: Event tap removed"));
}

void DorvInputManager::recreateEventTap()
{
    removeEventTap();
    // A position already held is kept, so the pointer's anchor does not move when the tap is
    // replaced. Without the trackpad option the position must be empty, since handleTappedEvent
    // warps the pointer while it is set.
    if (m_settings.dorvTrackpad && !m_lockedCursorPosition)
        recordPointer();
    else if (!m_settings.dorvTrackpad)
        m_lockedCursorPosition.reset();
    createEventTap();
    consoleLog(QStringLiteral("DorvInput: Event tap recreated with updated settings"));
    // Nothing holds the input any more: the lock ends rather than say it holds.
    if (!m_eventTap && m_isDorving) {
        stopDorving();
        setDidFailToStart(true);
    }
}

std::optional<TappedEvent> DorvInputManager::handleTappedEvent(quint32 type, const TappedEvent &event)
{
    // The system reports here that it switched the tap off. Without switching it on again the lock
    // would show as held while input went through.
    if (type == TappedEvent::disabledByTimeout || type == TappedEvent::disabledByUserInput) {
        if (m_eventTap)
            m_eventTap->setEnabled(true);
        return event;
    }
    if (type == 12) {
        std::weak_ptr<bool> alive = m_alive;
        // The job runs after this call has returned, so it takes its own copy of the event rather
        // than the reference.
        m_services.mainLoop.post([this, alive, keyCode = event.keyCode, event] {
            if (alive.lock())
                handleShiftKeyChange(keyCode, event);
        });
        return event;
    }
    if (m_lockedCursorPosition && (type == 5 || type == 6 || type == 7 || type == 27))
        m_services.eventTap.warpPointer(*m_lockedCursorPosition);
    return std::nullopt;
}

void DorvInputManager::handleShiftKeyChange(quint16 keyCode, const TappedEvent &event)
{
    // Each key by its own events: the Shift flag is shared by both keys, so it would keep a
    // released key down while the other is held.
    if (keyCode == leftShiftKeyCode)
        m_leftShiftPressed = event.keyDown;
    else if (keyCode == rightShiftKeyCode)
        m_rightShiftPressed = event.keyDown;
    // Runs for other modifier keys too: they leave both flags alone, so a hold in progress goes
    // on, and with a Shift key up there is still no unlock.
    if (m_leftShiftPressed && m_rightShiftPressed)
        startUnlockTimer();
    else
        cancelUnlock();
}

void DorvInputManager::startUnlockTimer()
{
    // Further modifier events while both keys stay down must not restart the count.
    if (m_unlockStartTime)
        return;
    m_unlockStartTime = m_services.clock.monotonicMs();
    setUnlockProgress(0);
    std::weak_ptr<bool> alive = m_alive;
    m_progressUpdateTimer = m_services.mainLoop.repeating(progressInterval, [this, alive] {
        if (!alive.lock())
            return;
        // The update is posted rather than run inside the tick, because finishing the unlock
        // destroys the timer that is calling.
        m_services.mainLoop.post([this, alive] {
            if (alive.lock())
                updateUnlockProgress();
        });
    });
    consoleLog(QStringLiteral("DorvInput: Both shift keys pressed, starting unlock timer"));
}

void DorvInputManager::cancelUnlock()
{
    m_progressUpdateTimer.reset();
    m_unlockStartTime.reset();
    setUnlockProgress(0);
}

void DorvInputManager::updateUnlockProgress()
{
    // A tick posted before cancelUnlock may still arrive after it.
    if (!m_unlockStartTime)
        return;
    const double elapsed = double(m_services.clock.monotonicMs() - *m_unlockStartTime) / 1000.0;
    const double hold = m_settings.unlockHoldDuration;
    // With a 2 s hold, 500 ms gives 0.25. A hold of 0 counts as complete at the first tick, which
    // also avoids dividing by zero.
    setUnlockProgress(hold > 0 ? std::min(1.0, elapsed / hold) : 1.0);
    if (m_unlockProgress >= 1.0) {
        consoleLog(QStringLiteral("DorvInput: Unlock complete"));
        stopDorving();
    }
}

void DorvInputManager::loadSettings()
{
    const std::optional<QByteArray> data = m_services.preferences.data(settingsKey);
    if (!data)
        return;
    std::optional<DorvInputSettings> stored = Json::tryDecode<DorvInputSettings>(*data);
    if (!stored)
        return;
    stored->unlockHoldDuration = sanitizedHoldDuration(stored->unlockHoldDuration);
    // Going through setSettings also writes the cleaned record back, so a stored hold time of 90 s
    // is replaced by the default in the preferences as well. The lock is still off in the
    // constructor, so no tap is recreated.
    setSettings(*stored);
}

void DorvInputManager::saveSettings()
{
    m_services.preferences.setData(settingsKey, Json::serialize(m_settings.toJson()));
}

void DorvInputManager::settingsDidChange(const DorvInputSettings &old)
{
    saveSettings();
    // The tap's mask is fixed when it is created, so a changed trackpad option needs a new tap;
    // other options take effect without one.
    if (m_isDorving && old.dorvTrackpad != m_settings.dorvTrackpad)
        recreateEventTap();
}
