/*
 * Declares the virtual camera's settings as a plain value with initial values, along with its two
 * enumerations. Each enumeration comes with a text form and a list of its cases for generic
 * enumeration code.
 */
#pragma once

#include "Core/Models/RawEnum.h"

#include <QJsonObject>
#include <QString>
#include <optional>

enum class DorvCameraMode { avatar, faceSwap };
QString rawValue(DorvCameraMode mode);
// A new enumerator must be added to this list by hand as well as to rawValue. The specialization
// is inline because a full one defined in a header would otherwise be defined once per including
// source.
template <> inline const QList<DorvCameraMode> &allCases<DorvCameraMode>()
{
    static const QList<DorvCameraMode> cases{DorvCameraMode::avatar, DorvCameraMode::faceSwap};
    return cases;
}

enum class AvatarStyle { robot, cartoon, geometric };
QString rawValue(AvatarStyle style);
template <> inline const QList<AvatarStyle> &allCases<AvatarStyle>()
{
    static const QList<AvatarStyle> cases{AvatarStyle::robot, AvatarStyle::cartoon, AvatarStyle::geometric};
    return cases;
}

// The virtual camera's settings, stored under "DorvCameraSettings".
struct DorvCameraSettings {
    bool isEnabled = false;
    DorvCameraMode selectedMode = DorvCameraMode::avatar;
    bool virtualCameraEnabled = false;
    // None: the system's default camera.
    std::optional<QString> selectedCameraDeviceUID;
    qint64 frameRate = 30;
    qint64 resolutionWidth = 1280;
    qint64 resolutionHeight = 720;
    AvatarStyle avatarStyle = AvatarStyle::robot;
    bool mirrorAvatar = true;
    QString backgroundColorHex = QStringLiteral("#1A1A2E");
    std::optional<QString> faceSwapSourceImagePath;
    bool faceEnhancementEnabled = true;
    double enhancementStrength = 0.8;

    static DorvCameraSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // Compares every field, the strength as an exact double.
    bool operator==(const DorvCameraSettings &) const = default;
};
