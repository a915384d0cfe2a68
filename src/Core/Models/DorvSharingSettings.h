#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

// The screen-share masking feature's settings, stored under "DorvSharingSettings". The masks
// themselves are built from the MaskedApp and MaskedWebsite lists, kept under their own keys.
struct DorvSharingSettings {
    QStringList maskedAppBundleIds;
    QStringList maskedWebsiteDomains;
    bool autoDetectSharing = true;
    bool showNotification = true;

    static DorvSharingSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const DorvSharingSettings &) const = default;
};

// One app covered while the screen is shared; equal only when every field is.
struct MaskedApp {
    QUuid id;
    QString name;
    QString bundleIdentifier;

    // A new entry with a fresh identifier.
    static MaskedApp make(const QString &name, const QString &bundleIdentifier);

    static MaskedApp fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const MaskedApp &) const = default;
};

// One website whose tabs are covered while the screen is shared; equal only when every field is.
struct MaskedWebsite {
    QUuid id;
    QString domain;

    // A new entry with a fresh identifier.
    static MaskedWebsite make(const QString &domain);

    static MaskedWebsite fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const MaskedWebsite &) const = default;
};
