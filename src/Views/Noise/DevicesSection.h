#pragma once

#include "Core/Models/AudioDeviceInfo.h"
#include "Views/Noise/NoiseScreenServices.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <vector>

// The Devices tab: the input picker ("Default" and every input) and the output picker, which
// offers only virtual devices. Main thread only.
class DevicesSection : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DevicesSectionModel)
    QML_UNCREATABLE("made by the noise settings screen")

    Q_PROPERTY(QStringList inputLabels READ inputLabels NOTIFY changed)
    Q_PROPERTY(int inputIndex READ inputIndex WRITE setInputIndex NOTIFY changed)
    Q_PROPERTY(QStringList outputLabels READ outputLabels NOTIFY changed)
    Q_PROPERTY(int outputIndex READ outputIndex WRITE setOutputIndex NOTIFY changed)
    Q_PROPERTY(bool hasVirtualOutputs READ hasVirtualOutputs NOTIFY changed)

public:
    explicit DevicesSection(NoiseScreenServices services, QObject *parent = nullptr);

    // The devices whose name or unique id names a loopback device, in list order.
    static std::vector<AudioDeviceInfo> virtualOutputs(const std::vector<AudioDeviceInfo> &devices);

    QStringList inputLabels() const;
    // 0 for "Default", -1 for a stored id that no listed device has.
    int inputIndex() const;
    void setInputIndex(int index);
    QStringList outputLabels() const;
    int outputIndex() const;
    void setOutputIndex(int index);
    bool hasVirtualOutputs() const { return !virtualOutputs(outputDevices()).empty(); }

    Q_INVOKABLE void refreshDevices();

signals:
    void changed();

private:
    const std::vector<AudioDeviceInfo> &outputDevices() const;

    NoiseScreenServices m_services;
};
