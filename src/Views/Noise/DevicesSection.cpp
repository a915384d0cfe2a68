/*
 * Turns the noise manager's device lists and stored device ids into labels and indices for two
 * pickers, and a picked index back into a stored id. It keeps no copy of its own: getters read the
 * manager afresh, and the manager's signals are passed on as changed, which makes QML read again.
 * A picker knows a device only by its place, so labels, index and setter must use the same list in
 * the same order.
 */
#include "Views/Noise/DevicesSection.h"

#include "Audio/Noise/DorvNoiseManager.h"

DevicesSection::DevicesSection(NoiseScreenServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // The manager is used without a null check throughout, so it must be set and must outlive this
    // object.
    connect(m_services.manager, &DorvNoiseManager::availableDevicesChanged, this, &DevicesSection::changed);
    connect(m_services.manager, &DorvNoiseManager::settingsChanged, this, &DevicesSection::changed);
}

std::vector<AudioDeviceInfo> DevicesSection::virtualOutputs(const std::vector<AudioDeviceInfo> &devices)
{
    std::vector<AudioDeviceInfo> found;
    for (const AudioDeviceInfo &device : devices) {
        if (device.isVirtualDevice())
            found.push_back(device);
    }
    return found;
}

const std::vector<AudioDeviceInfo> &DevicesSection::outputDevices() const
{
    return m_services.manager->availableOutputDevices();
}

QStringList DevicesSection::inputLabels() const
{
    QStringList labels{QStringLiteral("Default")};
    for (const AudioDeviceInfo &device : m_services.manager->availableInputDevices())
        labels.append(device.name);
    return labels;
}

int DevicesSection::inputIndex() const
{
    const auto &uid = m_services.manager->settings().inputDeviceUID;
    if (!uid)
        return 0;
    const auto &devices = m_services.manager->availableInputDevices();
    for (size_t i = 0; i < devices.size(); ++i) {
        // One more than the place in the list, as "Default" takes row 0.
        if (devices[i].uid == *uid)
            return int(i) + 1;
    }
    return -1;
}

void DevicesSection::setInputIndex(int index)
{
    const auto &devices = m_services.manager->availableInputDevices();
    // An index equal to the device count is valid because of the "Default" row: with three devices
    // 0 to 3 are accepted, and 2 stores the id of devices[1].
    if (index < 0 || index > int(devices.size()))
        return;
    // Changes one field in a copy and hands the whole back, so the other settings stay as they
    // are.
    DorvNoiseSettings settings = m_services.manager->settings();
    settings.inputDeviceUID = index == 0 ? std::nullopt : std::optional<QString>(devices[size_t(index - 1)].uid);
    m_services.manager->setSettings(settings);
}

QStringList DevicesSection::outputLabels() const
{
    QStringList labels;
    for (const AudioDeviceInfo &device : virtualOutputs(outputDevices()))
        labels.append(device.name);
    return labels;
}

int DevicesSection::outputIndex() const
{
    const auto &uid = m_services.manager->settings().outputDeviceUID;
    if (!uid)
        return -1;
    // Searches the filtered list, so a stored id of a device that is not virtual also gives -1.
    const auto devices = virtualOutputs(outputDevices());
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].uid == *uid)
            return int(i);
    }
    return -1;
}

void DevicesSection::setOutputIndex(int index)
{
    const auto devices = virtualOutputs(outputDevices());
    // There is no "Default" row here, so the index is the place among the virtual devices alone:
    // with speakers first and a loopback device second, 0 means the loopback device. An output can
    // be replaced here but not unset.
    if (index < 0 || index >= int(devices.size()))
        return;
    DorvNoiseSettings settings = m_services.manager->settings();
    settings.outputDeviceUID = devices[size_t(index)].uid;
    m_services.manager->setSettings(settings);
}

void DevicesSection::refreshDevices()
{
    m_services.manager->refreshDevices();
    // Sent whether or not the manager signals a change itself, so the pickers always read again
    // after a refresh.
    emit changed();
}
