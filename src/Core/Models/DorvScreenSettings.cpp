/*
 * Converts the eye-break settings, with their nested smart-pause group, to and from JSON, and
 * supplies the stored and displayed texts of the away-detection mode. DorvScreenSettings hands the
 * "smartPause" object to SmartPauseSettings in both directions, so that group's keys are known
 * only to its own two methods. A new field has to be added to both the reader and the writer of
 * its struct, since reading requires every key.
 */
#include "Core/Models/DorvScreenSettings.h"

#include "Core/Models/JsonCoding.h"

// toJson() stores these words under "awayDetection", so they are a file format and not free to
// reword, unlike the texts in caption().
QString rawValue(AwayDetectionMode mode)
{
    switch (mode) {
    case AwayDetectionMode::automatic:
        return QStringLiteral("Automatic");
    case AwayDetectionMode::manual:
        return QStringLiteral("Manual");
    case AwayDetectionMode::disabled:
        return QStringLiteral("Disabled");
    }
    // Only a value outside the enum gets here, and it yields a null string.
    return {};
}

// For display only; nothing in this code reads a caption back into a mode.
QString caption(AwayDetectionMode mode)
{
    switch (mode) {
    case AwayDetectionMode::automatic:
        return QStringLiteral("Intelligently pauses or resumes timers when you step away");
    case AwayDetectionMode::manual:
        return QStringLiteral("Only pause when you manually pause");
    case AwayDetectionMode::disabled:
        return QStringLiteral("Never pause based on activity");
    }
    return {};
}

SmartPauseSettings SmartPauseSettings::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    SmartPauseSettings s;
    s.pauseDuringMeetings = r.boolean(QStringLiteral("pauseDuringMeetings"));
    s.pauseDuringVideo = r.boolean(QStringLiteral("pauseDuringVideo"));
    s.pauseDuringDeepFocusApps = r.boolean(QStringLiteral("pauseDuringDeepFocusApps"));
    // The list is read whether or not pauseDuringDeepFocusApps is on, so switching that option off
    // does not lose the chosen apps.
    s.deepFocusAppBundleIds = r.stringList(QStringLiteral("deepFocusAppBundleIds"));
    s.pauseDuringGaming = r.boolean(QStringLiteral("pauseDuringGaming"));
    s.pauseDuringScreenRecording = r.boolean(QStringLiteral("pauseDuringScreenRecording"));
    return s;
}

QJsonObject SmartPauseSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("pauseDuringMeetings"), pauseDuringMeetings);
    o.insert(QStringLiteral("pauseDuringVideo"), pauseDuringVideo);
    o.insert(QStringLiteral("pauseDuringDeepFocusApps"), pauseDuringDeepFocusApps);
    // Written even when the list is empty, as an empty array, because the reader expects the key.
    o.insert(QStringLiteral("deepFocusAppBundleIds"), QJsonArray::fromStringList(deepFocusAppBundleIds));
    o.insert(QStringLiteral("pauseDuringGaming"), pauseDuringGaming);
    o.insert(QStringLiteral("pauseDuringScreenRecording"), pauseDuringScreenRecording);
    return o;
}

DorvScreenSettings DorvScreenSettings::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvScreenSettings s;
    s.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    s.intervalMinutes = r.integer(QStringLiteral("intervalMinutes"));
    s.breakDurationSeconds = r.integer(QStringLiteral("breakDurationSeconds"));
    // Builds the nested group from its own object; a failure inside it fails the whole read, so
    // the outer settings are never returned with a default smartPause.
    s.smartPause = SmartPauseSettings::fromJson(r.objectValue(QStringLiteral("smartPause")));
    // The stored word is turned back into a mode by fromRawValue, so it has to match a rawValue()
    // text: "Manual" stands for manual.
    s.awayDetection =
        r.enumeration<AwayDetectionMode>(QStringLiteral("awayDetection"), fromRawValue<AwayDetectionMode>);
    s.cooldownMinutes = r.integer(QStringLiteral("cooldownMinutes"));
    s.customTitle = r.string(QStringLiteral("customTitle"));
    s.customMessage = r.string(QStringLiteral("customMessage"));
    s.allowSkip = r.boolean(QStringLiteral("allowSkip"));
    s.playSoundOnBreak = r.boolean(QStringLiteral("playSoundOnBreak"));
    s.showNotificationBeforeBreak = r.boolean(QStringLiteral("showNotificationBeforeBreak"));
    s.notificationAdvanceSeconds = r.integer(QStringLiteral("notificationAdvanceSeconds"));
    return s;
}

QJsonObject DorvScreenSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    // The unit is only in the key name: interval and cooldown are minutes, break length and notice
    // are seconds. The defaults of 20 and 20 thus mean a 20-second break every 20 minutes.
    o.insert(QStringLiteral("intervalMinutes"), intervalMinutes);
    o.insert(QStringLiteral("breakDurationSeconds"), breakDurationSeconds);
    o.insert(QStringLiteral("smartPause"), smartPause.toJson());
    o.insert(QStringLiteral("awayDetection"), rawValue(awayDetection));
    o.insert(QStringLiteral("cooldownMinutes"), cooldownMinutes);
    o.insert(QStringLiteral("customTitle"), customTitle);
    o.insert(QStringLiteral("customMessage"), customMessage);
    o.insert(QStringLiteral("allowSkip"), allowSkip);
    o.insert(QStringLiteral("playSoundOnBreak"), playSoundOnBreak);
    o.insert(QStringLiteral("showNotificationBeforeBreak"), showNotificationBeforeBreak);
    o.insert(QStringLiteral("notificationAdvanceSeconds"), notificationAdvanceSeconds);
    return o;
}
