/*
 * Turns saved routing choices and browser profiles into compact JSON and back, and brings volumes
 * and application ids into one common form. Decoding is all or nothing: one value of the wrong
 * type makes the whole result none, so a caller never gets a partly read map or list.
 */
#include "Core/Managers/DorvOutput/DorvOutputRecords.h"

#include "Platform/Desktop/AppAliases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

QByteArray encodeDorvOutputSettings(const DorvOutputSettingsMap &settings)
{
    QJsonObject root;
    for (const auto &[key, entry] : settings) {
        QJsonObject value;
        if (entry.deviceUID)
            value.insert(QStringLiteral("deviceUID"), *entry.deviceUID);
        value.insert(QStringLiteral("volume"), double(entry.volume));
        root.insert(key, value);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<DorvOutputSettingsMap> decodeDorvOutputSettings(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    DorvOutputSettingsMap settings;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it->isObject())
            return std::nullopt;
        const QJsonObject value = it->toObject();
        DorvOutputRouteSettings entry;
        // A device of another type, such as a number, discards the entries already read as well.
        const QJsonValue device = value.value(QStringLiteral("deviceUID"));
        if (device.isString())
            entry.deviceUID = device.toString();
        else if (!device.isUndefined() && !device.isNull())
            return std::nullopt;
        const QJsonValue volume = value.value(QStringLiteral("volume"));
        // The number is kept as stored: 1.5 comes back as 1.5, since the clamp is not applied
        // here. A null volume, unlike a null device, rejects the data.
        if (volume.isDouble())
            entry.volume = float(volume.toDouble());
        else if (!volume.isUndefined())
            return std::nullopt;
        settings[it.key()] = entry;
    }
    return settings;
}

float clampDorvOutputVolume(float volume)
{
    // Tested first because NaN fails both comparisons below and would come back unchanged, while
    // an infinity would end up at 0 or 1 by its sign.
    if (!std::isfinite(volume))
        return 1.0f;
    if (volume <= 0.0f)
        return 0.0f;
    return volume > 1.0f ? 1.0f : volume;
}

QByteArray encodeDorvChromeProfiles(const QList<DorvChromeProfile> &profiles)
{
    QJsonArray array;
    for (const DorvChromeProfile &profile : profiles)
        array.append(QJsonObject{{QStringLiteral("id"), profile.id}, {QStringLiteral("name"), profile.name}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<DorvChromeProfile>> decodeDorvChromeProfiles(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isArray())
        return std::nullopt;
    QList<DorvChromeProfile> profiles;
    for (const QJsonValue &value : document.array()) {
        // toObject() gives an empty object for anything else, so both lookups stay valid and the
        // check after them rejects the value.
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        if (!value.isObject() || !id.isString() || !name.isString())
            return std::nullopt;
        profiles.append({id.toString(), name.toString()});
    }
    return profiles;
}

QString dorvOutputApplicationAlias(const QString &desktopID)
{
    const QString chrome = QStringLiteral("com.google.Chrome");
    return AppAliases::matches(desktopID, chrome) ? chrome : desktopID;
}
