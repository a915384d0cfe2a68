#pragma once

#include "CameraExtension/CameraExtensionServices.h"
#include "Platform/Media/CameraExtensionHost.h"

#include <memory>

class SerialQueue;
class dorvCameraDeviceSource;

// The camera extension's provider: it publishes the one device, "Dorv Camera", accepts every
// client and names its manufacturer, "Dorv".
class dorvCameraProviderSource final : public CameraExtensionProviderSource {
public:
    dorvCameraProviderSource(SerialQueue *clientQueue, const CameraExtensionServices &services);
    ~dorvCameraProviderSource() override;

    bool connectClient(const CameraExtensionClient &client, ExtensionError *error) override;
    void disconnectClient(const CameraExtensionClient &client) override;
    CameraExtensionPropertySet availableProperties() const override;
    std::optional<CameraExtensionProviderProperties>
    providerPropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *error) override;
    bool setProviderProperties(const CameraExtensionProviderProperties &properties, ExtensionError *error) override;

    std::shared_ptr<CameraExtensionProvider> provider() const { return m_provider; }
    dorvCameraDeviceSource *deviceSource() const { return m_deviceSource.get(); }

private:
    std::shared_ptr<CameraExtensionProvider> m_provider;
    std::unique_ptr<dorvCameraDeviceSource> m_deviceSource;
};

// The program's entry: creates the provider source, starts the host's service with its
// provider and runs the main loop until the program is asked to quit. Returns 0.
int extensionMain(const CameraExtensionServices &services);
