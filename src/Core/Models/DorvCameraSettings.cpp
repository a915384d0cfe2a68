/*
 * Converts the camera settings to and from a JSON object. toJson and fromJson use the same key
 * names, so a key renamed in one must be renamed in the other. The enumerations travel as the
 * texts of rawValue, not as numbers, so reordering the enumerators leaves stored settings
 * readable.
 */
#include "Core/Models/DorvCameraSettings.h"

#include "Core/Models/JsonCoding.h"

QString rawValue(DorvCameraMode mode)
{
    switch (mode) {
    case DorvCameraMode::avatar:
        // These texts are the stored form: changing one makes settings saved with the old text
        // unrecognisable.
        return QStringLiteral("Avatar");
    case DorvCameraMode::faceSwap:
        return QStringLiteral("Face Swap");
    }
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new case is left out above.
    return {};
}

QString rawValue(AvatarStyle style)
{
    switch (style) {
    case AvatarStyle::robot:
        return QStringLiteral("Robot");
    case AvatarStyle::cartoon:
        return QStringLiteral("Cartoon");
    case AvatarStyle::geometric:
        return QStringLiteral("Geometric");
    }
    return {};
}

DorvCameraSettings DorvCameraSettings::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    // Every field is assigned below, so the struct's initial values do not survive into a
    // successful result.
    DorvCameraSettings s;
    s.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    s.selectedMode = r.enumeration<DorvCameraMode>(QStringLiteral("selectedMode"), fromRawValue<DorvCameraMode>);
    s.virtualCameraEnabled = r.boolean(QStringLiteral("virtualCameraEnabled"));
    s.selectedCameraDeviceUID = r.optionalString(QStringLiteral("selectedCameraDeviceUID"));
    s.frameRate = r.integer(QStringLiteral("frameRate"));
    s.resolutionWidth = r.integer(QStringLiteral("resolutionWidth"));
    s.resolutionHeight = r.integer(QStringLiteral("resolutionHeight"));
    s.avatarStyle = r.enumeration<AvatarStyle>(QStringLiteral("avatarStyle"), fromRawValue<AvatarStyle>);
    s.mirrorAvatar = r.boolean(QStringLiteral("mirrorAvatar"));
    s.backgroundColorHex = r.string(QStringLiteral("backgroundColorHex"));
    s.faceSwapSourceImagePath = r.optionalString(QStringLiteral("faceSwapSourceImagePath"));
    s.faceEnhancementEnabled = r.boolean(QStringLiteral("faceEnhancementEnabled"));
    s.enhancementStrength = r.number(QStringLiteral("enhancementStrength"));
    return s;
}

QJsonObject DorvCameraSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    o.insert(QStringLiteral("selectedMode"), rawValue(selectedMode));
    o.insert(QStringLiteral("virtualCameraEnabled"), virtualCameraEnabled);
    // With no device chosen the key is left out rather than written as null, and fromJson reads it
    // as an optional text. The image path below follows the same rule.
    if (selectedCameraDeviceUID)
        o.insert(QStringLiteral("selectedCameraDeviceUID"), *selectedCameraDeviceUID);
    o.insert(QStringLiteral("frameRate"), frameRate);
    o.insert(QStringLiteral("resolutionWidth"), resolutionWidth);
    o.insert(QStringLiteral("resolutionHeight"), resolutionHeight);
    o.insert(QStringLiteral("avatarStyle"), rawValue(avatarStyle));
    o.insert(QStringLiteral("mirrorAvatar"), mirrorAvatar);
    o.insert(QStringLiteral("backgroundColorHex"), backgroundColorHex);
    if (faceSwapSourceImagePath)
        o.insert(QStringLiteral("faceSwapSourceImagePath"), *faceSwapSourceImagePath);
    o.insert(QStringLiteral("faceEnhancementEnabled"), faceEnhancementEnabled);
    Json::putNumber(o, QStringLiteral("enhancementStrength"), enhancementStrength);
    return o;
}
