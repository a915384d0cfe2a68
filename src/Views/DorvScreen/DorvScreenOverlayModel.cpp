/*
 * Supplies the break panel's texts and passes its actions on to the manager. It keeps no countdown
 * of its own: each call reads the manager or the clock afresh, so one instance can serve several
 * panels and they all show the same figures.
 */
#include "Views/DorvScreen/DorvScreenOverlayModel.h"

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Platform/Runtime/Clock.h"

DorvScreenOverlayModel::DorvScreenOverlayModel(DorvScreenManager &manager, const Clock &clock, QObject *parent)
    : QObject(parent), m_manager(manager), m_clock(clock)
{
    // Signal to signal: a settings change makes bound titles and the skip button read their values
    // again.
    connect(&manager, &DorvScreenManager::settingsChanged, this, &DorvScreenOverlayModel::settingsChanged);
}

QString DorvScreenOverlayModel::title() const
{
    return m_manager.settings().customTitle;
}

bool DorvScreenOverlayModel::allowSkip() const
{
    return m_manager.settings().allowSkip;
}

QString DorvScreenOverlayModel::message()
{
    return QStringLiteral("Look at something 20 feet away until the countdown is over");
}

QString DorvScreenOverlayModel::twoDigits(qint64 value)
{
    // Pads to two digits without cutting longer numbers: 5 gives "05", 125 gives "125".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString DorvScreenOverlayModel::minutesText() const
{
    // With 125 seconds left this is "02", and secondsText() gives "05".
    return twoDigits(m_manager.remainingBreakSeconds() / 60);
}

QString DorvScreenOverlayModel::secondsText() const
{
    return twoDigits(m_manager.remainingBreakSeconds() % 60);
}

QString DorvScreenOverlayModel::clockText() const
{
    return QStringLiteral("Current time is ") +
           m_clock.now().toTimeZone(m_clock.timeZone()).toString(QStringLiteral("HH:mm"));
}

void DorvScreenOverlayModel::skip()
{
    m_manager.skipBreak();
}

void DorvScreenOverlayModel::lockScreen()
{
    m_manager.lockScreen();
}

void DorvScreenOverlayModel::keyPressed(int key)
{
    if (key == Qt::Key_Escape)
        m_manager.handleEscapeKey();
}
