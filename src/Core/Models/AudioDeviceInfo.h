#pragma once

#include <QString>
#include <QtGlobal>

// One audio device as a device list shows it, listed for one direction: a device with streams
// both ways gives one record in each list. Equal only when every field is.
struct AudioDeviceInfo {
    quint32 id = 0;
    QString uid;
    QString name;
    bool isInput = false;
    bool isOutput = false;

    // A loopback device: "blackhole", "soundflower", "loopback" or "virtual" in the name or the
    // unique id, in any case.
    bool isVirtualDevice() const;
    // Another device's output offered as an input: the sound server's monitor sources, whose
    // unique id ends in ".monitor" and whose name begins "Monitor of ".
    bool isMonitorSource() const;

    bool operator==(const AudioDeviceInfo &) const = default;
};

size_t qHash(const AudioDeviceInfo &device, size_t seed = 0);
