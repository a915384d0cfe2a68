/*
 * Builds a tree of provider, devices and streams that clients reach through a host, and implements
 * two such hosts. The objects come from the host's make methods, are linked with addDevice and
 * addStream, and become reachable when startService hands the provider to the host. Control goes
 * from a client to the source objects; samples go the other way, from sendSampleBuffer to the
 * host's receiveSample on the sender's thread. One host records samples for in-process clients,
 * the other connects a client of its own and passes the samples on. Mutexes guard the lists and
 * the hosts' state, and none is held while a source is called.
 */
#include "Platform/Media/CameraExtensionHost.h"

CameraExtensionStream::CameraExtensionStream(CameraExtensionHost *host, QString localizedName, QUuid streamID,
                                             Direction direction, ClockType clockType,
                                             CameraExtensionStreamSource *source)
    : m_host(host), m_localizedName(std::move(localizedName)), m_streamID(streamID), m_direction(direction),
      m_clockType(clockType), m_source(source)
{
}

void CameraExtensionStream::sendSampleBuffer(const SampleBuffer &sample, quint32 discontinuity,
                                             quint64 hostTimeInNanoseconds)
{
    // No lock is taken here, so streams sending on several threads reach the host at the same time
    // and receiveSample has to guard its own state. The host is a plain pointer and must outlive a
    // stream that still sends.
    m_host->receiveSample(*this, sample, discontinuity, hostTimeInNanoseconds);
}

CameraExtensionDevice::CameraExtensionDevice(CameraExtensionHost *host, QString localizedName, QUuid deviceID,
                                             std::optional<QString> legacyDeviceID,
                                             CameraExtensionDeviceSource *source)
    : m_host(host), m_localizedName(std::move(localizedName)), m_deviceID(deviceID),
      m_legacyDeviceID(std::move(legacyDeviceID)), m_source(source)
{
}

std::vector<std::shared_ptr<CameraExtensionStream>> CameraExtensionDevice::streams() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can walk the list without the lock while another thread adds a
    // stream.
    return m_streams;
}

bool CameraExtensionDevice::addStream(const std::shared_ptr<CameraExtensionStream> &stream, ExtensionError *error)
{
    // The host is asked before m_mutex is taken, so its refusal hook does not run under the
    // device's lock. A null stream gets code -1 and the host is not asked.
    auto refusal = stream ? m_host->refuseStream(*stream)
                          : ExtensionError {QStringLiteral("CameraExtensionErrorDomain"), -1, QStringLiteral("No stream")};
    std::lock_guard lock(m_mutex);
    for (const auto &existing : m_streams) {
        // Testing the refusal first keeps the earliest reason and also protects the dereference: a
        // null stream arrives here with a refusal already set.
        if (!refusal && existing->streamID() == stream->streamID())
            refusal = ExtensionError {QStringLiteral("CameraExtensionErrorDomain"), -2,
                                      QStringLiteral("The stream is already added")};
    }
    if (refusal) {
        // The caller's error is written only on a refusal; after a success it still holds whatever
        // it held before.
        if (error)
            *error = *refusal;
        return false;
    }
    m_streams.push_back(stream);
    return true;
}

CameraExtensionProvider::CameraExtensionProvider(CameraExtensionHost *host, CameraExtensionProviderSource *source,
                                                 SerialQueue *clientQueue)
    : m_host(host), m_source(source), m_clientQueue(clientQueue)
{
}

std::vector<std::shared_ptr<CameraExtensionDevice>> CameraExtensionProvider::devices() const
{
    std::lock_guard lock(m_mutex);
    return m_devices;
}

bool CameraExtensionProvider::addDevice(const std::shared_ptr<CameraExtensionDevice> &device, ExtensionError *error)
{
    // Same order as in addStream: a null device or the host's refusal comes first, then the search
    // for a duplicate. IDs are compared, not pointers, so a second object with a known ID is
    // refused with -2.
    auto refusal = device ? m_host->refuseDevice(*device)
                          : ExtensionError {QStringLiteral("CameraExtensionErrorDomain"), -1, QStringLiteral("No device")};
    std::lock_guard lock(m_mutex);
    for (const auto &existing : m_devices) {
        if (!refusal && existing->deviceID() == device->deviceID())
            refusal = ExtensionError {QStringLiteral("CameraExtensionErrorDomain"), -2,
                                      QStringLiteral("The device is already added")};
    }
    if (refusal) {
        if (error)
            *error = *refusal;
        return false;
    }
    m_devices.push_back(device);
    return true;
}

std::shared_ptr<CameraExtensionProvider> CameraExtensionHost::makeProvider(CameraExtensionProviderSource *source,
                                                                           SerialQueue *clientQueue)
{
    // The constructor is private and open to this class as a friend, so std::make_shared could not
    // call it. Host, source and queue are kept as plain pointers; the provider does not keep them
    // alive.
    return std::shared_ptr<CameraExtensionProvider>(new CameraExtensionProvider(this, source, clientQueue));
}

std::shared_ptr<CameraExtensionDevice> CameraExtensionHost::makeDevice(const QString &localizedName,
                                                                       const QUuid &deviceID,
                                                                       const std::optional<QString> &legacyDeviceID,
                                                                       CameraExtensionDeviceSource *source)
{
    return std::shared_ptr<CameraExtensionDevice>(
        new CameraExtensionDevice(this, localizedName, deviceID, legacyDeviceID, source));
}

std::shared_ptr<CameraExtensionStream> CameraExtensionHost::makeStream(const QString &localizedName,
                                                                       const QUuid &streamID,
                                                                       CameraExtensionStream::Direction direction,
                                                                       CameraExtensionStream::ClockType clockType,
                                                                       CameraExtensionStreamSource *source)
{
    return std::shared_ptr<CameraExtensionStream>(
        new CameraExtensionStream(this, localizedName, streamID, direction, clockType, source));
}

// ---- In-process clients ----

void SimulatedCameraExtensionHost::startService(std::shared_ptr<CameraExtensionProvider> provider)
{
    std::lock_guard lock(m_mutex);
    // Nothing is connected here; clients appear only through connect.
    m_provider = std::move(provider);
}

void SimulatedCameraExtensionHost::stopService()
{
    std::lock_guard lock(m_mutex);
    m_provider.reset();
}

std::shared_ptr<CameraExtensionProvider> SimulatedCameraExtensionHost::provider() const
{
    std::lock_guard lock(m_mutex);
    return m_provider;
}

bool SimulatedCameraExtensionHost::isServiceRunning() const { return provider() != nullptr; }

std::optional<CameraExtensionClient> SimulatedCameraExtensionHost::connect(ExtensionError *error)
{
    // The local shared pointer keeps the provider alive through connectClient even if stopService
    // runs meanwhile. With no service running the result is empty and error is left untouched.
    const auto running = provider();
    if (!running)
        return std::nullopt;
    CameraExtensionClient client {QUuid::createUuid(), 4242, QStringLiteral("test.client")};
    if (!running->source()->connectClient(client, error))
        return std::nullopt;
    return client;
}

void SimulatedCameraExtensionHost::disconnect(const CameraExtensionClient &client)
{
    if (const auto running = provider())
        running->source()->disconnectClient(client);
}

bool SimulatedCameraExtensionHost::startStream(const CameraExtensionClient &client, CameraExtensionStream &stream,
                                               ExtensionError *error)
{
    // A client that is not authorised gets false with no error text, and the source's startStream
    // is not reached.
    if (!stream.source()->authorizedToStartStreamForClient(client))
        return false;
    return stream.source()->startStream(error);
}

bool SimulatedCameraExtensionHost::stopStream(const CameraExtensionClient &, CameraExtensionStream &stream,
                                              ExtensionError *error)
{
    return stream.source()->stopStream(error);
}

std::vector<SimulatedCameraExtensionHost::SentSample> SimulatedCameraExtensionHost::takeSentSamples()
{
    std::lock_guard lock(m_mutex);
    // Empties the list but leaves m_sentCount alone: after 3 samples, a take and 2 more samples,
    // the next take returns 2 while sentCount gives 5.
    return std::exchange(m_samples, {});
}

int SimulatedCameraExtensionHost::sentCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sentCount;
}

void SimulatedCameraExtensionHost::setRefusesDevices(std::optional<ExtensionError> error)
{
    std::lock_guard lock(m_mutex);
    // Affects later additions only; devices already added stay. An empty value lets additions
    // through again.
    m_refuseDevices = std::move(error);
}

void SimulatedCameraExtensionHost::setRefusesStreams(std::optional<ExtensionError> error)
{
    std::lock_guard lock(m_mutex);
    m_refuseStreams = std::move(error);
}

std::optional<ExtensionError> SimulatedCameraExtensionHost::refuseDevice(const CameraExtensionDevice &)
{
    std::lock_guard lock(m_mutex);
    return m_refuseDevices;
}

std::optional<ExtensionError> SimulatedCameraExtensionHost::refuseStream(const CameraExtensionStream &)
{
    std::lock_guard lock(m_mutex);
    return m_refuseStreams;
}

void SimulatedCameraExtensionHost::receiveSample(const CameraExtensionStream &stream, const SampleBuffer &sample,
                                                 quint32 discontinuity, quint64 hostTimeInNanoseconds)
{
    std::lock_guard lock(m_mutex);
    m_samples.push_back({stream.streamID(), sample, discontinuity, hostTimeInNanoseconds});
    ++m_sentCount;
}

// ---- One client of the host's own ----

void OneClientCameraExtensionHost::startService(std::shared_ptr<CameraExtensionProvider> provider)
{
    // Ends an earlier run first, so its stream is stopped and its client disconnected before the
    // new ones replace them. A null provider therefore just stops the service.
    stopService();
    if (!provider)
        return;
    std::shared_ptr<CameraExtensionStream> stream;
    // Devices without streams are skipped: if the first has none and the second has two, the
    // second device's first stream is taken. The search runs once, so a stream added later is not
    // picked up until the service starts again.
    for (const auto &device : provider->devices()) {
        const auto streams = device->streams();
        if (!streams.empty()) {
            stream = streams.front();
            break;
        }
    }
    CameraExtensionClient client {QUuid::createUuid(), qint64(0), QStringLiteral("local")};
    {
        std::lock_guard lock(m_mutex);
        m_provider = provider;
    }
    ExtensionError error;
    // With no stream or a refused client the provider stays stored, but m_stream and m_client stay
    // empty, so stopService has nothing to stop or disconnect.
    if (!stream || !provider->source()->connectClient(client, &error))
        return;
    if (!stream->source()->authorizedToStartStreamForClient(client) || !stream->source()->startStream(&error)) {
        // The client was already connected, so a failed authorisation or start has to be paired
        // with a disconnect here; stopService would not do it, as m_client is not set yet.
        provider->source()->disconnectClient(client);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_stream = stream;
    m_client = client;
}

void OneClientCameraExtensionHost::stopService()
{
    std::shared_ptr<CameraExtensionProvider> provider;
    std::shared_ptr<CameraExtensionStream> stream;
    std::optional<CameraExtensionClient> client;
    {
        // Taking the members out under the lock makes a repeated call harmless, since it finds
        // them empty. The sources are called after the lock is released, so one that calls
        // isStreaming does not deadlock on this non-recursive mutex.
        std::lock_guard lock(m_mutex);
        provider = std::exchange(m_provider, nullptr);
        stream = std::exchange(m_stream, nullptr);
        client = std::exchange(m_client, std::nullopt);
    }
    // The stream stops before its client is disconnected, the reverse of the start. The source
    // gets a null error pointer here and must accept it.
    if (stream)
        stream->source()->stopStream(nullptr);
    if (provider && client)
        provider->source()->disconnectClient(*client);
}

bool OneClientCameraExtensionHost::isStreaming() const
{
    std::lock_guard lock(m_mutex);
    // m_stream is set only after connecting, authorisation and starting have all succeeded.
    return m_stream != nullptr;
}

void OneClientCameraExtensionHost::receiveSample(const CameraExtensionStream &, const SampleBuffer &sample, quint32,
                                                 quint64 hostTimeInNanoseconds)
{
    // Called without m_mutex, so an implementation of deliver may use isStreaming.
    deliver(sample, hostTimeInNanoseconds);
}
