#pragma once

#include <QJsonObject>

// The keyboard and trackpad lock's settings, stored under "DorvInputSettings". Decoding puts
// the default in place of an absent or null key.
struct DorvInputSettings {
    bool dorvTrackpad = true;
    // Seconds both Shift keys must be held to unlock.
    double unlockHoldDuration = 5.0;
    bool hideAppOnStart = false;
    bool suppressHideAppConfirmation = false;
    bool showInMenuBar = false;

    static DorvInputSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const DorvInputSettings &) const = default;
};
