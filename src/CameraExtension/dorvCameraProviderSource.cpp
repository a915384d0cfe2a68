/*
 * Publishes the camera to the host and runs the extension's process. extensionMain builds the
 * provider source, whose constructor makes the provider and then adds the camera's device to it;
 * only after that does the service start, and the main loop runs until quit. The callbacks accept
 * whatever a client sends and have just the manufacturer to tell.
 */
#include "CameraExtension/dorvCameraProviderSource.h"

#include "CameraExtension/dorvCameraDeviceSource.h"
#include "Platform/Runtime/SystemLog.h"

#include <QCoreApplication>

dorvCameraProviderSource::dorvCameraProviderSource(SerialQueue *clientQueue, const CameraExtensionServices &services)
{
    m_provider = services.host->makeProvider(this, clientQueue);
    m_deviceSource = std::make_unique<dorvCameraDeviceSource>(QStringLiteral("Dorv Camera"), services);
    ExtensionError error;
    // A refused device is only logged, so the service still starts, with no camera to offer.
    if (!m_provider->addDevice(m_deviceSource->device(), &error))
        SystemLog::shared().write(QString(), QString(), SystemLog::Type::Error,
                                  QStringLiteral("Failed to add device: ") + error.localizedDescription);
}

dorvCameraProviderSource::~dorvCameraProviderSource() = default;

bool dorvCameraProviderSource::connectClient(const CameraExtensionClient &, ExtensionError *) { return true; }

void dorvCameraProviderSource::disconnectClient(const CameraExtensionClient &) {}

CameraExtensionPropertySet dorvCameraProviderSource::availableProperties() const
{
    return {CameraExtensionProperty::ProviderManufacturer};
}

std::optional<CameraExtensionProviderProperties>
dorvCameraProviderSource::providerPropertiesForProperties(const CameraExtensionPropertySet &properties,
                                                          ExtensionError *)
{
    CameraExtensionProviderProperties answer;
    // Only what was asked for is filled in; an empty set gets an empty answer, not an error.
    if (properties.count(CameraExtensionProperty::ProviderManufacturer))
        answer.manufacturer = QStringLiteral("Dorv");
    return answer;
}

bool dorvCameraProviderSource::setProviderProperties(const CameraExtensionProviderProperties &, ExtensionError *)
{
    return true;
}

namespace {
std::unique_ptr<dorvCameraProviderSource> providerSource;
}

int extensionMain(const CameraExtensionServices &services)
{
    providerSource = std::make_unique<dorvCameraProviderSource>(nullptr, services);
    services.host->startService(providerSource->provider());
    QCoreApplication::exec();
    // Asked to quit: the host's client stops first, so no tick outlives the sources.
    services.host->stopService();
    // Destroyed here rather than with the other globals, while the caller's services still exist.
    providerSource.reset();
    return 0;
}
