#pragma once

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleBuffer.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class SerialQueue;
class CameraExtensionHost;

// The camera-extension framework: a provider publishes devices, each device has streams, and
// each object answers clients through its source. The host is what clients reach the provider
// through (in-process clients for tests, a video loopback device or a recording on Linux).

struct ExtensionError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
};

enum class CameraExtensionProperty {
    ProviderManufacturer,
    DeviceTransportType,
    DeviceModel,
    StreamActiveFormatIndex,
    StreamFrameDuration,
};
using CameraExtensionPropertySet = std::set<CameraExtensionProperty>;

struct CameraExtensionProviderProperties {
    std::optional<QString> manufacturer;
    bool operator==(const CameraExtensionProviderProperties &) const = default;
};

struct CameraExtensionDeviceProperties {
    std::optional<quint32> transportType;
    std::optional<QString> model;
    bool operator==(const CameraExtensionDeviceProperties &) const = default;
};

struct CameraExtensionStreamProperties {
    std::optional<qint64> activeFormatIndex;
    std::optional<MediaTime> frameDuration;
    bool operator==(const CameraExtensionStreamProperties &) const = default;
};

struct CameraExtensionStreamFormat {
    VideoFormatDescription formatDescription;
    MediaTime maxFrameDuration;
    MediaTime minFrameDuration;
    std::vector<MediaTime> validFrameDurations;
};

struct CameraExtensionClient {
    QUuid clientID;
    qint64 pid = 0;
    QString signingID;
};

class CameraExtensionProviderSource {
public:
    virtual ~CameraExtensionProviderSource() = default;
    virtual bool connectClient(const CameraExtensionClient &client, ExtensionError *error) = 0;
    virtual void disconnectClient(const CameraExtensionClient &client) = 0;
    virtual CameraExtensionPropertySet availableProperties() const = 0;
    virtual std::optional<CameraExtensionProviderProperties>
    providerPropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *error) = 0;
    virtual bool setProviderProperties(const CameraExtensionProviderProperties &properties, ExtensionError *error) = 0;
};

class CameraExtensionDeviceSource {
public:
    virtual ~CameraExtensionDeviceSource() = default;
    virtual CameraExtensionPropertySet availableProperties() const = 0;
    virtual std::optional<CameraExtensionDeviceProperties>
    devicePropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *error) = 0;
    virtual bool setDeviceProperties(const CameraExtensionDeviceProperties &properties, ExtensionError *error) = 0;
};

class CameraExtensionStreamSource {
public:
    virtual ~CameraExtensionStreamSource() = default;
    virtual std::vector<CameraExtensionStreamFormat> formats() const = 0;
    virtual CameraExtensionPropertySet availableProperties() const = 0;
    virtual std::optional<CameraExtensionStreamProperties>
    streamPropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *error) = 0;
    virtual bool setStreamProperties(const CameraExtensionStreamProperties &properties, ExtensionError *error) = 0;
    virtual bool authorizedToStartStreamForClient(const CameraExtensionClient &client) = 0;
    virtual bool startStream(ExtensionError *error) = 0;
    virtual bool stopStream(ExtensionError *error) = 0;
};

class CameraExtensionStream {
public:
    enum class Direction { Source = 0, Sink = 1 };
    enum class ClockType { HostTime = 0, LinkedCoreAudioDeviceUID = 1, Custom = 2 };

    QString localizedName() const { return m_localizedName; }
    QUuid streamID() const { return m_streamID; }
    Direction direction() const { return m_direction; }
    ClockType clockType() const { return m_clockType; }
    CameraExtensionStreamSource *source() const { return m_source; }

    // Hands a sample to the clients that stream; may be called from any thread.
    void sendSampleBuffer(const SampleBuffer &sample, quint32 discontinuity, quint64 hostTimeInNanoseconds);

private:
    friend class CameraExtensionHost;
    CameraExtensionStream(CameraExtensionHost *host, QString localizedName, QUuid streamID, Direction direction,
                          ClockType clockType, CameraExtensionStreamSource *source);

    CameraExtensionHost *m_host;
    QString m_localizedName;
    QUuid m_streamID;
    Direction m_direction;
    ClockType m_clockType;
    CameraExtensionStreamSource *m_source;
};

class CameraExtensionDevice {
public:
    QString localizedName() const { return m_localizedName; }
    QUuid deviceID() const { return m_deviceID; }
    std::optional<QString> legacyDeviceID() const { return m_legacyDeviceID; }
    CameraExtensionDeviceSource *source() const { return m_source; }
    std::vector<std::shared_ptr<CameraExtensionStream>> streams() const;

    bool addStream(const std::shared_ptr<CameraExtensionStream> &stream, ExtensionError *error);

private:
    friend class CameraExtensionHost;
    CameraExtensionDevice(CameraExtensionHost *host, QString localizedName, QUuid deviceID,
                          std::optional<QString> legacyDeviceID, CameraExtensionDeviceSource *source);

    CameraExtensionHost *m_host;
    QString m_localizedName;
    QUuid m_deviceID;
    std::optional<QString> m_legacyDeviceID;
    CameraExtensionDeviceSource *m_source;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CameraExtensionStream>> m_streams;
};

class CameraExtensionProvider {
public:
    CameraExtensionProviderSource *source() const { return m_source; }
    SerialQueue *clientQueue() const { return m_clientQueue; }
    std::vector<std::shared_ptr<CameraExtensionDevice>> devices() const;

    bool addDevice(const std::shared_ptr<CameraExtensionDevice> &device, ExtensionError *error);

private:
    friend class CameraExtensionHost;
    CameraExtensionProvider(CameraExtensionHost *host, CameraExtensionProviderSource *source, SerialQueue *clientQueue);

    CameraExtensionHost *m_host;
    CameraExtensionProviderSource *m_source;
    SerialQueue *m_clientQueue;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CameraExtensionDevice>> m_devices;
};

// The framework's side: it makes the provider, device and stream objects, publishes a
// provider's devices once its service starts and takes the samples its streams send.
class CameraExtensionHost {
public:
    virtual ~CameraExtensionHost() = default;

    std::shared_ptr<CameraExtensionProvider> makeProvider(CameraExtensionProviderSource *source,
                                                          SerialQueue *clientQueue);
    std::shared_ptr<CameraExtensionDevice> makeDevice(const QString &localizedName, const QUuid &deviceID,
                                                      const std::optional<QString> &legacyDeviceID,
                                                      CameraExtensionDeviceSource *source);
    std::shared_ptr<CameraExtensionStream> makeStream(const QString &localizedName, const QUuid &streamID,
                                                      CameraExtensionStream::Direction direction,
                                                      CameraExtensionStream::ClockType clockType,
                                                      CameraExtensionStreamSource *source);

    // Publishes the provider's devices to clients (the service runs until `stopService`).
    virtual void startService(std::shared_ptr<CameraExtensionProvider> provider) = 0;
    // Clients that still stream stop; nothing is published any more.
    virtual void stopService() = 0;

protected:
    friend class CameraExtensionStream;
    friend class CameraExtensionDevice;
    friend class CameraExtensionProvider;

    // An addition the framework refuses; none accepts it.
    virtual std::optional<ExtensionError> refuseDevice(const CameraExtensionDevice &) { return std::nullopt; }
    virtual std::optional<ExtensionError> refuseStream(const CameraExtensionStream &) { return std::nullopt; }
    // A sample a stream sent; called on the sender's thread.
    virtual void receiveSample(const CameraExtensionStream &stream, const SampleBuffer &sample,
                               quint32 discontinuity, quint64 hostTimeInNanoseconds) = 0;
};

// In-process clients that tests drive: they connect, read and set properties, start and stop
// the stream, and read every sent sample. Additions can be made to fail.
class SimulatedCameraExtensionHost final : public CameraExtensionHost {
public:
    struct SentSample {
        QUuid streamID;
        SampleBuffer sample;
        quint32 discontinuity = 0;
        quint64 hostTimeInNanoseconds = 0;
    };

    void startService(std::shared_ptr<CameraExtensionProvider> provider) override;
    void stopService() override;

    std::shared_ptr<CameraExtensionProvider> provider() const;
    bool isServiceRunning() const;

    // A new client, accepted or not by the provider source.
    std::optional<CameraExtensionClient> connect(ExtensionError *error = nullptr);
    void disconnect(const CameraExtensionClient &client);
    // The client starts or stops streaming: authorisation, then the stream source.
    bool startStream(const CameraExtensionClient &client, CameraExtensionStream &stream,
                     ExtensionError *error = nullptr);
    bool stopStream(const CameraExtensionClient &client, CameraExtensionStream &stream,
                    ExtensionError *error = nullptr);

    // Takes the samples sent so far (which releases their buffers).
    std::vector<SentSample> takeSentSamples();
    int sentCount() const;

    void setRefusesDevices(std::optional<ExtensionError> error);
    void setRefusesStreams(std::optional<ExtensionError> error);

protected:
    std::optional<ExtensionError> refuseDevice(const CameraExtensionDevice &) override;
    std::optional<ExtensionError> refuseStream(const CameraExtensionStream &) override;
    void receiveSample(const CameraExtensionStream &stream, const SampleBuffer &sample, quint32 discontinuity,
                       quint64 hostTimeInNanoseconds) override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<CameraExtensionProvider> m_provider;
    std::vector<SentSample> m_samples;
    int m_sentCount = 0;
    std::optional<ExtensionError> m_refuseDevices;
    std::optional<ExtensionError> m_refuseStreams;
};

// A host with one client of its own that streams from the first stream of the first device
// from the moment the service starts until it stops (a loopback video device, a recording).
// Sent samples reach `deliver` on the sender's thread.
class OneClientCameraExtensionHost : public CameraExtensionHost {
public:
    void startService(std::shared_ptr<CameraExtensionProvider> provider) override;
    void stopService() override;
    bool isStreaming() const;

protected:
    virtual void deliver(const SampleBuffer &sample, quint64 hostTimeInNanoseconds) = 0;
    void receiveSample(const CameraExtensionStream &stream, const SampleBuffer &sample, quint32 discontinuity,
                       quint64 hostTimeInNanoseconds) override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<CameraExtensionProvider> m_provider;
    std::shared_ptr<CameraExtensionStream> m_stream;
    std::optional<CameraExtensionClient> m_client;
};
