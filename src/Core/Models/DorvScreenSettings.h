#pragma once

#include "Core/Models/RawEnum.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// What stepping away from the computer does to the eye-break timer.
enum class AwayDetectionMode { automatic, manual, disabled };
QString rawValue(AwayDetectionMode mode);
// The line the eye-break settings screen shows for the selected mode.
QString caption(AwayDetectionMode mode);
template <> inline const QList<AwayDetectionMode> &allCases<AwayDetectionMode>()
{
    static const QList<AwayDetectionMode> cases{AwayDetectionMode::automatic, AwayDetectionMode::manual, AwayDetectionMode::disabled};
    return cases;
}

// When eye breaks are postponed by themselves.
struct SmartPauseSettings {
    bool pauseDuringMeetings = true;
    bool pauseDuringVideo = false;
    bool pauseDuringDeepFocusApps = true;
    QStringList deepFocusAppBundleIds;
    bool pauseDuringGaming = false;
    bool pauseDuringScreenRecording = true;

    static SmartPauseSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const SmartPauseSettings &) const = default;
};

// The eye-break feature's settings, stored under "DorvScreenSettings". Every key is required.
struct DorvScreenSettings {
    bool isEnabled = true;
    qint64 intervalMinutes = 20;
    qint64 breakDurationSeconds = 20;
    SmartPauseSettings smartPause;
    AwayDetectionMode awayDetection = AwayDetectionMode::automatic;
    qint64 cooldownMinutes = 2;
    QString customTitle = QStringLiteral("Give your eyes a break");
    QString customMessage = QStringLiteral("Set your eyes on something distant until the countdown is over");
    bool allowSkip = true;
    bool playSoundOnBreak = true;
    bool showNotificationBeforeBreak = true;
    qint64 notificationAdvanceSeconds = 10;

    static DorvScreenSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const DorvScreenSettings &) const = default;
};
