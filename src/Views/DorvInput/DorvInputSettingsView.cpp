/*
 * Presents the input lock's options, state and unlock progress, and puts a question before the
 * hide-on-start option. Each option setter writes a changed copy of the settings to the manager,
 * whose signal comes back through settingsDidChange. There an off-to-on change of the hide option
 * queues the confirmation on the main loop, and any answer but the first button writes the option
 * back off.
 */
#include "Views/DorvInput/DorvInputSettingsView.h"

#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Session/SessionFeatures.h"
#include "Views/Kit/TrayPresence.h"

#include <cmath>
#include <limits>

DorvInputSettingsView::DorvInputSettingsView(QObject *parent)
    : DorvInputSettingsView(DorvInputManager::shared(), AccessibilityManager::shared(),
                            *PlatformServices::defaults().alerts, *PlatformServices::defaults().mainLoop, parent)
{
    if (const DesktopSession *session = PlatformServices::defaults().session)
        m_session = session->description();
}

void DorvInputSettingsView::setSession(const SessionDescription &session)
{
    m_session = session;
    emit changed();
}

QString DorvInputSettingsView::sessionLimitation() const
{
    return ::sessionLimitation(m_session, SessionFeature::inputLock);
}

// m_lastHideAppOnStart starts from the current settings, so an option that is already on when the
// screen is built does not count as being switched on and asks nothing.
DorvInputSettingsView::DorvInputSettingsView(DorvInputManager &manager, AccessibilityManager &accessibility,
                                             Alerts &alerts, MainLoop &mainLoop, QObject *parent)
    : QObject(parent), m_manager(manager), m_accessibility(accessibility), m_alerts(alerts), m_mainLoop(mainLoop),
      m_lastHideAppOnStart(manager.settings().hideAppOnStart)
{
    connect(&m_manager, &DorvInputManager::settingsChanged, this, &DorvInputSettingsView::settingsDidChange);
    connect(&m_manager, &DorvInputManager::isDorvingChanged, this, &DorvInputSettingsView::changed);
    connect(&m_manager, &DorvInputManager::didFailToStartChanged, this, &DorvInputSettingsView::changed);
    // Progress has its own signal, so its updates do not make QML read all the other properties
    // again.
    connect(&m_manager, &DorvInputManager::unlockProgressChanged, this, &DorvInputSettingsView::progressChanged);
    connect(&m_accessibility, &AccessibilityManager::isGrantedChanged, this, &DorvInputSettingsView::changed);
}

DorvInputSettingsView::~DorvInputSettingsView()
{
    *m_alive = false;
}

QObject *DorvInputSettingsView::accessibilityManager() const
{
    return &m_accessibility;
}

bool DorvInputSettingsView::isGranted() const
{
    return m_accessibility.isGranted();
}

bool DorvInputSettingsView::isDorving() const
{
    return m_manager.isDorving();
}

bool DorvInputSettingsView::dorvTrackpad() const
{
    return m_manager.settings().dorvTrackpad;
}

void DorvInputSettingsView::setDorvTrackpad(bool on)
{
    DorvInputSettings s = m_manager.settings();
    s.dorvTrackpad = on;
    m_manager.setSettings(s);
}

bool DorvInputSettingsView::hideAppOnStart() const
{
    return m_manager.settings().hideAppOnStart;
}

void DorvInputSettingsView::setHideAppOnStart(bool on)
{
    DorvInputSettings s = m_manager.settings();
    s.hideAppOnStart = on;
    m_manager.setSettings(s);
}

bool DorvInputSettingsView::showInMenuBar() const
{
    return m_manager.settings().showInMenuBar;
}

void DorvInputSettingsView::setShowInMenuBar(bool on)
{
    DorvInputSettings s = m_manager.settings();
    s.showInMenuBar = on;
    m_manager.setSettings(s);
}

QString DorvInputSettingsView::menuBarLimitation() const
{
    return TrayPresence::limitation();
}

QString DorvInputSettingsView::stateTitle() const
{
    return isDorving() ? QStringLiteral("Input Dorved") : QStringLiteral("Input Allowed");
}

QString DorvInputSettingsView::stateHint() const
{
    // Unavailability is mentioned only while unlocked; during a lock the user must see how to get
    // out, whatever the session says.
    if (!isDorving() && !isAvailable())
        return QStringLiteral("Input lock is not available on this desktop");
    return isDorving() ? QStringLiteral("Hold both shift keys to unlock")
                       : QStringLiteral("Click Start to begin dorving");
}

QString DorvInputSettingsView::failureText() const
{
    return !isDorving() && m_manager.didFailToStart() ? DorvInputManager::failureText : QString();
}

double DorvInputSettingsView::unlockProgress() const
{
    return m_manager.unlockProgress();
}

QString DorvInputSettingsView::progressText() const
{
    // Truncation keeps the text from running ahead: 0.999 shows 99%, not 100%.
    return QString::number(wholeSeconds(unlockProgress() * 100.0)) + QLatin1Char('%');
}

qint64 DorvInputSettingsView::wholeSeconds(double seconds)
{
    // NaN has to go first, since std::clamp would pass it through and converting it to an integer
    // is undefined.
    if (std::isnan(seconds))
        return 0;
    // Just under the 64-bit maximum of about 9.22e18, so the conversion fits; infinity ends at
    // this limit. 2.9 gives 2 and -2.9 gives -2.
    constexpr double limit = 9.2e18;
    return qint64(std::trunc(std::clamp(seconds, -limit, limit)));
}

QString DorvInputSettingsView::holdText() const
{
    return QString::number(wholeSeconds(m_manager.settings().unlockHoldDuration)) + QLatin1Char('s');
}

QString DorvInputSettingsView::helpText() const
{
    return QStringLiteral("Press and hold both shift keys simultaneously for %1 seconds to unlock input.")
        .arg(wholeSeconds(m_manager.settings().unlockHoldDuration));
}

QString DorvInputSettingsView::confirmationText(double holdSeconds)
{
    return QStringLiteral("With the app in the background, unlock by holding both shift keys at the same time for "
                          "%1 seconds. If you forget this, the lock ends only when Dorv quits: quit it from another "
                          "console (Ctrl+Alt+F3), or restart this computer.")
        .arg(wholeSeconds(holdSeconds));
}

void DorvInputSettingsView::startDorving()
{
    // Only starting depends on availability. stopDorving has no such check, so a lock that is
    // already held can still be released.
    if (!isAvailable())
        return;
    m_manager.startDorving();
}

void DorvInputSettingsView::stopDorving()
{
    m_manager.stopDorving();
}

void DorvInputSettingsView::settingsDidChange()
{
    const bool hide = m_manager.settings().hideAppOnStart;
    const bool switchedOn = hide && !m_lastHideAppOnStart;
    // Stored before changed is emitted: a listener that writes settings can bring control back
    // here, and must be compared with the new value.
    m_lastHideAppOnStart = hide;
    emit changed();
    if (switchedOn && !m_manager.settings().suppressHideAppConfirmation) {
        std::weak_ptr<bool> alive = m_alive;
        // Posting lets the setter that caused the change return before the modal alert opens. The
        // view may be gone by then; m_alive goes with it, so lock() yields null and the callback
        // does nothing.
        m_mainLoop.post([this, alive] {
            if (alive.lock())
                confirmHideApp();
        });
    }
}

Alert DorvInputSettingsView::hideAppConfirmation(double holdSeconds)
{
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = QStringLiteral("How to Unlock");
    alert.informativeText = confirmationText(holdSeconds);
    // The order matters: confirmHideApp reads index 0 as consent.
    alert.buttons = {QStringLiteral("I Understand"), QStringLiteral("Cancel")};
    alert.showsSuppressionButton = true;
    return alert;
}

void DorvInputSettingsView::confirmHideApp()
{
    const Alert alert = hideAppConfirmation(m_manager.settings().unlockHoldDuration);
    bool suppress = false;
    const int answer = m_alerts.runModalWithSuppression(alert, suppress);
    // Read after the alert closes, so that changes made while it was open are not overwritten by
    // an older copy.
    DorvInputSettings s = m_manager.settings();
    if (answer == 0) {
        // The suppression tick counts only together with consent; on Cancel it is dropped and the
        // next switch-on asks again.
        if (suppress) {
            s.suppressHideAppConfirmation = true;
            m_manager.setSettings(s);
        }
        return;
    }
    // This write comes back through settingsDidChange with the option off, which resets the
    // remembered value and opens no second alert.
    s.hideAppOnStart = false;
    m_manager.setSettings(s);
}
