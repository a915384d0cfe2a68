#pragma once

#include "Core/Models/AudioDeviceInfo.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>
#include <set>

// The saved choice for one target: where it plays (none: no redirect) and at what volume.
struct DorvOutputRouteSettings {
    std::optional<QString> deviceUID;
    float volume = 1.0f;

    // A device, or a volume below 1, asks for a route.
    bool isRouted() const { return deviceUID.has_value() || volume < 1.0f; }
    bool operator==(const DorvOutputRouteSettings &) const = default;
};

using DorvOutputSettingsMap = std::map<QString, DorvOutputRouteSettings>;

// The stored form: one object whose members are target keys; "deviceUID" left out when none.
QByteArray encodeDorvOutputSettings(const DorvOutputSettingsMap &settings);
// None when the data is no object or a member is no object; a missing or null device is none,
// a missing volume 1.
std::optional<DorvOutputSettingsMap> decodeDorvOutputSettings(const QByteArray &data);

// What the router is asked to run for one target.
struct DorvOutputRouteSpec {
    QString deviceUID;
    float volume = 1.0f;

    bool operator==(const DorvOutputRouteSpec &) const = default;
};

using DorvOutputSpecs = std::map<QString, DorvOutputRouteSpec>;

// A volume clamped to 0...1; a value that is not a finite number counts as 1.
float clampDorvOutputVolume(float volume);

// A separate browser instance on a user-data-dir of our own.
struct DorvChromeProfile {
    QString id;
    QString name;

    bool operator==(const DorvChromeProfile &) const = default;
};

QByteArray encodeDorvChromeProfiles(const QList<DorvChromeProfile> &profiles);
std::optional<QList<DorvChromeProfile>> decodeDorvChromeProfiles(const QByteArray &data);

// The browser counts as one app whichever build it is ("chromium", "google-chrome").
QString dorvOutputApplicationAlias(const QString &desktopID);

// The target key of a browser instance.
inline QString dorvChromeInstanceKey(const QString &directory)
{
    return QStringLiteral("chrome-instance:") + directory;
}
