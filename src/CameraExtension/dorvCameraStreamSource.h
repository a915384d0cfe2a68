#pragma once

#include "Platform/Media/CameraExtensionHost.h"

#include <QString>
#include <QUuid>
#include <memory>

// The camera's one video stream, "Dorv Camera Video": it answers clients' questions about the
// stream and passes their starts and stops to its device's source.
class dorvCameraStreamSource final : public CameraExtensionStreamSource {
public:
    dorvCameraStreamSource(const QString &localizedName, const QUuid &streamID,
                           const CameraExtensionStreamFormat &streamFormat,
                           std::shared_ptr<CameraExtensionDevice> device, CameraExtensionHost &host);

    std::vector<CameraExtensionStreamFormat> formats() const override;
    CameraExtensionPropertySet availableProperties() const override;
    std::optional<CameraExtensionStreamProperties>
    streamPropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *error) override;
    bool setStreamProperties(const CameraExtensionStreamProperties &properties, ExtensionError *error) override;
    bool authorizedToStartStreamForClient(const CameraExtensionClient &client) override;
    // Fail with domain "dorvCamera": code -1 "Invalid device source" when the device's source
    // is not the camera's, code -2 "No frame buffers" when the device has no frame pool.
    bool startStream(ExtensionError *error) override;
    bool stopStream(ExtensionError *error) override;

    std::shared_ptr<CameraExtensionStream> stream() const { return m_stream; }
    std::shared_ptr<CameraExtensionDevice> device() const { return m_device; }
    qint64 activeFormatIndex() const { return m_activeFormatIndex; }

    static const QString errorDomain;

private:
    std::shared_ptr<CameraExtensionStream> m_stream;
    std::shared_ptr<CameraExtensionDevice> m_device;
    CameraExtensionStreamFormat m_streamFormat;
    qint64 m_activeFormatIndex = 0;
};
