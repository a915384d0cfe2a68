/*
 * Adapts the grayscale manager to a settings screen. Getters work out their values from the
 * manager, the clock and the session at each call, and schedule setters copy the manager's
 * schedule, change one field and hand the whole copy back. The manager's signals all lead to one
 * changed signal, which makes QML read every property tied to it again. The session decides
 * availability, which masks the on/off getters but does not stop the setters.
 */
#include "Views/DorvColor/DorvColorSettingsView.h"

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Session/SessionFeatures.h"

DorvColorSettingsView::DorvColorSettingsView(QObject *parent)
    : DorvColorSettingsView(DorvColorManager::shared(), *PlatformServices::defaults().clock, parent)
{
    // The delegated constructor has already run, so without a session m_session keeps its x11
    // default from the header.
    if (const DesktopSession *session = PlatformServices::defaults().session)
        m_session = session->description();
}

void DorvColorSettingsView::setSession(const SessionDescription &session)
{
    m_session = session;
    emit changed();
}

QString DorvColorSettingsView::sessionLimitation() const
{
    // The leading :: reaches the free function; a plain call would find this member, which takes
    // no arguments.
    return ::sessionLimitation(m_session, SessionFeature::grayscale);
}

DorvColorSettingsView::DorvColorSettingsView(DorvColorManager &manager, Clock &clock, QObject *parent)
    : QObject(parent), m_manager(manager), m_clock(clock)
{
    connect(&m_manager, &DorvColorManager::isGrayscaleChanged, this, &DorvColorSettingsView::changed);
    connect(&m_manager, &DorvColorManager::isScheduleActiveChanged, this, &DorvColorSettingsView::changed);
    connect(&m_manager, &DorvColorManager::scheduleChanged, this, &DorvColorSettingsView::changed);
}

Calendar DorvColorSettingsView::calendar() const
{
    return Calendar::current(m_clock);
}

// Where grayscale cannot work the screen keeps its colours, whatever the manager was asked.
bool DorvColorSettingsView::isGrayscale() const
{
    return isAvailable() && m_manager.isGrayscale();
}

bool DorvColorSettingsView::isScheduleActive() const
{
    return isAvailable() && m_manager.isScheduleActive();
}

QString DorvColorSettingsView::displayModeIcon() const
{
    return isGrayscale() ? QStringLiteral("circle.lefthalf.filled") : QStringLiteral("paintpalette.fill");
}

QString DorvColorSettingsView::displayModeSubtitle() const
{
    return isGrayscale() ? QStringLiteral("Grayscale — colors are disabled") : QStringLiteral("Color — normal display");
}

QString DorvColorSettingsView::badgeText() const
{
    if (!isAvailable())
        return QStringLiteral("Not available");
    return isGrayscale() ? QStringLiteral("Active") : QStringLiteral("Off");
}

bool DorvColorSettingsView::scheduleEnabled() const
{
    // Unavailability only masks the value: the manager's stored flag is left as it is.
    return isAvailable() && m_manager.schedule().isEnabled;
}

void DorvColorSettingsView::setScheduleEnabled(bool enabled)
{
    DorvColorSchedule s = m_manager.schedule();
    s.isEnabled = enabled;
    m_manager.setSchedule(s);
}

int DorvColorSettingsView::startHour() const
{
    return calendar().components(m_manager.schedule().startTime).hour;
}

int DorvColorSettingsView::startMinute() const
{
    return calendar().components(m_manager.schedule().startTime).minute;
}

int DorvColorSettingsView::endHour() const
{
    return calendar().components(m_manager.schedule().endTime).hour;
}

int DorvColorSettingsView::endMinute() const
{
    return calendar().components(m_manager.schedule().endTime).minute;
}

bool DorvColorSettingsView::spansMidnight(const DorvColorSchedule &schedule, const Calendar &calendar)
{
    // An invalid time counts as minute 0, so two unset times compare 0 >= 0 and span midnight.
    // 22:00 to 07:00 gives 1320 >= 420, true; 09:00 to 17:00 gives 540 >= 1020, false.
    const auto minutes = [&calendar](const QDateTime &time) {
        if (!time.isValid())
            return 0;
        const DateComponents c = calendar.components(time);
        return c.hour * 60 + c.minute;
    };
    return minutes(schedule.startTime) >= minutes(schedule.endTime);
}

bool DorvColorSettingsView::spansMidnight() const
{
    return spansMidnight(m_manager.schedule(), calendar());
}

QString DorvColorSettingsView::repeatMode() const
{
    return rawValue(m_manager.schedule().repeatMode);
}

void DorvColorSettingsView::setRepeatMode(const QString &mode)
{
    DorvColorSchedule s = m_manager.schedule();
    // Text that matches neither mode returns before setSchedule, so the stored mode stays.
    if (mode == rawValue(DorvColorRepeatMode::daily))
        s.repeatMode = DorvColorRepeatMode::daily;
    else if (mode == rawValue(DorvColorRepeatMode::weekly))
        s.repeatMode = DorvColorRepeatMode::weekly;
    else
        return;
    m_manager.setSchedule(s);
}

QVariantList DorvColorSettingsView::selectedDays() const
{
    QVariantList days;
    // The position is the day number toggleDay takes: with days 1 and 5 selected, only the second
    // and sixth entries are true.
    for (int day = 0; day < 7; ++day)
        days.append(m_manager.schedule().selectedDays.contains(day));
    return days;
}

QStringList DorvColorSettingsView::weekdays() const
{
    return {QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("W"),
            QStringLiteral("T"), QStringLiteral("F"), QStringLiteral("S")};
}

void DorvColorSettingsView::setGrayscale(bool on)
{
    m_manager.setGrayscale(on);
}

void DorvColorSettingsView::setStartTime(int hour, int minute)
{
    DorvColorSchedule s = m_manager.schedule();
    const Calendar cal = calendar();
    // Keeps the date of the stored start and replaces only the hour and minute; an unset start
    // takes today's date from the clock. If the calendar yields no moment for that time, value_or
    // keeps the old start.
    s.startTime = cal.moment(cal.localDate(s.startTime.isValid() ? s.startTime : m_clock.now()), hour, minute)
                      .value_or(s.startTime);
    m_manager.setSchedule(s);
}

void DorvColorSettingsView::setEndTime(int hour, int minute)
{
    DorvColorSchedule s = m_manager.schedule();
    const Calendar cal = calendar();
    // Works as in setStartTime, on the end alone. The two dates are not aligned with each other,
    // and spansMidnight compares only minutes of the day.
    s.endTime =
        cal.moment(cal.localDate(s.endTime.isValid() ? s.endTime : m_clock.now()), hour, minute).value_or(s.endTime);
    m_manager.setSchedule(s);
}

void DorvColorSettingsView::toggleDay(int day)
{
    if (day < 0 || day > 6)
        return;
    DorvColorSchedule s = m_manager.schedule();
    // erase returns how many entries it removed, so 0 means the day was not selected and has to be
    // added. Removing the last day passes on an empty set.
    if (!s.selectedDays.erase(day))
        s.selectedDays.insert(day);
    m_manager.setSchedule(s);
}

void DorvColorSettingsView::appear()
{
    m_manager.refreshFromFilter();
}
