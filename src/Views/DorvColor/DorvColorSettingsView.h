#pragma once

#include "Platform/Session/DesktopSession.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class Calendar;
class Clock;
class DorvColorManager;
struct DorvColorSchedule;

// The grayscale tab: the display mode, the switch and the schedule of the grayscale manager.
// It keeps nothing of its own; each edit starts from the manager's current schedule.
class DorvColorSettingsView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DorvColorSettingsViewModel)
    Q_PROPERTY(bool isGrayscale READ isGrayscale NOTIFY changed)
    Q_PROPERTY(bool isScheduleActive READ isScheduleActive NOTIFY changed)
    Q_PROPERTY(QString displayModeIcon READ displayModeIcon NOTIFY changed)
    Q_PROPERTY(QString displayModeSubtitle READ displayModeSubtitle NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    // Why grayscale cannot work on this desktop; empty where it works (the switches are then live).
    Q_PROPERTY(QString sessionLimitation READ sessionLimitation NOTIFY changed)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY changed)
    Q_PROPERTY(bool scheduleEnabled READ scheduleEnabled WRITE setScheduleEnabled NOTIFY changed)
    Q_PROPERTY(int startHour READ startHour NOTIFY changed)
    Q_PROPERTY(int startMinute READ startMinute NOTIFY changed)
    Q_PROPERTY(int endHour READ endHour NOTIFY changed)
    Q_PROPERTY(int endMinute READ endMinute NOTIFY changed)
    Q_PROPERTY(bool spansMidnight READ spansMidnight NOTIFY changed)
    Q_PROPERTY(QString repeatMode READ repeatMode WRITE setRepeatMode NOTIFY changed)
    Q_PROPERTY(QVariantList selectedDays READ selectedDays NOTIFY changed)
    Q_PROPERTY(QStringList weekdays READ weekdays CONSTANT)

public:
    // The program's manager and clock.
    explicit DorvColorSettingsView(QObject *parent = nullptr);
    DorvColorSettingsView(DorvColorManager &manager, Clock &clock, QObject *parent = nullptr);

    bool isGrayscale() const;
    bool isScheduleActive() const;
    QString displayModeIcon() const;
    QString displayModeSubtitle() const;
    QString badgeText() const;
    QString sessionLimitation() const;
    bool isAvailable() const { return sessionLimitation().isEmpty(); }
    // The program's session is read by the first constructor; a test sets its own.
    void setSession(const SessionDescription &session);
    bool scheduleEnabled() const;
    void setScheduleEnabled(bool enabled);
    int startHour() const;
    int startMinute() const;
    int endHour() const;
    int endMinute() const;
    bool spansMidnight() const;
    QString repeatMode() const;
    void setRepeatMode(const QString &mode);
    // Seven Booleans, Sunday first.
    QVariantList selectedDays() const;
    QStringList weekdays() const;

    // Start at or after the end (minutes of the day) runs over midnight; equal times do too.
    static bool spansMidnight(const DorvColorSchedule &schedule, const Calendar &calendar);

    Q_INVOKABLE void setGrayscale(bool on);
    Q_INVOKABLE void setStartTime(int hour, int minute);
    Q_INVOKABLE void setEndTime(int hour, int minute);
    Q_INVOKABLE void toggleDay(int day);
    // What showing the screen does: the mode as the system filter reports it.
    Q_INVOKABLE void appear();

signals:
    void changed();

private:
    Calendar calendar() const;

    DorvColorManager &m_manager;
    Clock &m_clock;
    SessionDescription m_session = SessionDescription::ofKind(SessionDescription::Kind::x11);
};
