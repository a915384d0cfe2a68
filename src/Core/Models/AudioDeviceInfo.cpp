/*
 * Classifies audio devices by the wording of their name and unique id, and hashes them for Qt's
 * hash containers.
 */
#include "Core/Models/AudioDeviceInfo.h"

#include <QHash>

bool AudioDeviceInfo::isVirtualDevice() const
{
    static const char *const keywords[] = {"blackhole", "soundflower", "loopback", "virtual"};
    const QString lowerName = name.toLower();
    const QString lowerUid = uid.toLower();
    for (const char *keyword : keywords) {
        const QLatin1String word(keyword);
        if (lowerName.contains(word) || lowerUid.contains(word))
            return true;
    }
    return false;
}

bool AudioDeviceInfo::isMonitorSource() const
{
    return uid.endsWith(QLatin1String(".monitor"), Qt::CaseInsensitive) ||
           name.startsWith(QLatin1String("Monitor of "), Qt::CaseInsensitive);
}

size_t qHash(const AudioDeviceInfo &device, size_t seed)
{
    // The defaulted equality picks up a new field by itself; this list has to be extended by hand.
    return qHashMulti(seed, device.id, device.uid, device.name, device.isInput, device.isOutput);
}
