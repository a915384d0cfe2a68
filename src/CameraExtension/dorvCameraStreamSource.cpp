/*
 * Answers the host's questions about the single video stream and turns its start and stop calls
 * into calls on the device source. The constructor registers this object with the host as the
 * stream's source. startStream and stopStream both reach the device source through the device, by
 * a checked cast, and report failure through fail().
 */
#include "CameraExtension/dorvCameraStreamSource.h"

#include "CameraExtension/dorvCameraDeviceSource.h"

const QString dorvCameraStreamSource::errorDomain = QStringLiteral("dorvCamera");

dorvCameraStreamSource::dorvCameraStreamSource(const QString &localizedName, const QUuid &streamID,
                                               const CameraExtensionStreamFormat &streamFormat,
                                               std::shared_ptr<CameraExtensionDevice> device,
                                               CameraExtensionHost &host)
    : m_device(std::move(device)), m_streamFormat(streamFormat)
{
    m_stream = host.makeStream(localizedName, streamID, CameraExtensionStream::Direction::Source,
                               CameraExtensionStream::ClockType::HostTime, this);
}

std::vector<CameraExtensionStreamFormat> dorvCameraStreamSource::formats() const { return {m_streamFormat}; }

CameraExtensionPropertySet dorvCameraStreamSource::availableProperties() const
{
    return {CameraExtensionProperty::StreamActiveFormatIndex, CameraExtensionProperty::StreamFrameDuration};
}

std::optional<CameraExtensionStreamProperties>
dorvCameraStreamSource::streamPropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *)
{
    CameraExtensionStreamProperties answer;
    // One format: its index is 0 whatever a client set.
    if (properties.count(CameraExtensionProperty::StreamActiveFormatIndex))
        answer.activeFormatIndex = 0;
    // Taken from the device source, so the duration told to clients, 1/30 s, is defined in one
    // place.
    if (properties.count(CameraExtensionProperty::StreamFrameDuration))
        answer.frameDuration = dorvCameraDeviceSource::frameDuration;
    return answer;
}

bool dorvCameraStreamSource::setStreamProperties(const CameraExtensionStreamProperties &properties,
                                                 ExtensionError *)
{
    // The index is stored as given and selects nothing: after a client sets 3, activeFormatIndex()
    // gives 3 while streamPropertiesForProperties still answers 0.
    if (properties.activeFormatIndex)
        m_activeFormatIndex = *properties.activeFormatIndex;
    return true;
}

bool dorvCameraStreamSource::authorizedToStartStreamForClient(const CameraExtensionClient &) { return true; }

namespace {

// Always returns false, so a caller can fill in the error and fail in one statement; with a null
// error the details are dropped.
bool fail(ExtensionError *error, qint64 code, const QString &description)
{
    if (error)
        *error = ExtensionError {dorvCameraStreamSource::errorDomain, code, description};
    return false;
}

} // namespace

bool dorvCameraStreamSource::startStream(ExtensionError *error)
{
    // The cast gives null for a source of another class, so that case and a missing device both
    // end as code -1.
    auto *deviceSource = m_device ? dynamic_cast<dorvCameraDeviceSource *>(m_device->source()) : nullptr;
    if (!deviceSource)
        return fail(error, -1, QStringLiteral("Invalid device source"));
    if (!deviceSource->startStreaming())
        return fail(error, -2, QStringLiteral("No frame buffers"));
    return true;
}

bool dorvCameraStreamSource::stopStream(ExtensionError *error)
{
    auto *deviceSource = m_device ? dynamic_cast<dorvCameraDeviceSource *>(m_device->source()) : nullptr;
    if (!deviceSource)
        return fail(error, -1, QStringLiteral("Invalid device source"));
    // Each successful start needs one matching stop, since the device source counts its clients.
    deviceSource->stopStreaming();
    return true;
}
