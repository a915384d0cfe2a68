#pragma once

#include "CameraExtension/CameraExtensionServices.h"
#include "Platform/Media/CameraExtensionHost.h"
#include "Platform/Runtime/MainLoop.h"

#include <QString>
#include <atomic>
#include <memory>

class PixelBuffer;
class PixelBufferPool;
class SerialQueue;
class SharedFrameReader;
class dorvCameraStreamSource;

// The virtual camera device, "Dorv Camera": one stream of 1280 × 720 BGRA at 30 frames a
// second, and the frame clock that feeds it while any client streams. Each tick sends the
// newest shared frame; without one it sends the last shared frame again for up to 0.5 s after
// it arrived, and a grey frame after that. A frame sent again is the same buffer, so the host
// can tell it from a new one.
//
// Starts and stops come on the main thread; ticks run on the serial queue "com.dorv.cameraTimer".
class dorvCameraDeviceSource final : public CameraExtensionDeviceSource {
public:
    dorvCameraDeviceSource(const QString &localizedName, const CameraExtensionServices &services);
    ~dorvCameraDeviceSource() override;

    CameraExtensionPropertySet availableProperties() const override;
    std::optional<CameraExtensionDeviceProperties>
    devicePropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *error) override;
    bool setDeviceProperties(const CameraExtensionDeviceProperties &properties, ExtensionError *error) override;

    // A client begins to stream; false, with nothing changed, when there is no frame pool.
    bool startStreaming();
    // A client stops; the last one stops the clock.
    void stopStreaming();
    // One tick of the frame clock.
    void sendNextFrame();

    std::shared_ptr<CameraExtensionDevice> device() const { return m_device; }
    dorvCameraStreamSource *streamSource() const { return m_streamSource.get(); }
    quint32 streamingCounter() const { return m_streamingCounter; }
    bool hasTimer() const { return m_timer != nullptr; }
    std::shared_ptr<PixelBufferPool> bufferPool() const { return m_bufferPool; }
    SharedFrameReader &frameReader() const { return *m_frameReader; }
    const VideoFormatDescription &videoDescription() const { return m_videoDescription; }

    static constexpr qint32 frameWidth = 1280;
    static constexpr qint32 frameHeight = 720;
    static constexpr MediaTime frameDuration = MediaTime::make(1, 30);
    static constexpr int poolAllocationThreshold = 5;
    static constexpr quint32 transportTypeVirtual = 0x76697274; // 'virt'
    // How long a shared frame is sent again while no newer one comes.
    static constexpr quint64 holdNanoseconds = 500000000;

private:
    void armTimer(qint64 delayMs);
    void onTimer();

    CameraExtensionServices m_services;
    std::shared_ptr<CameraExtensionDevice> m_device;
    std::unique_ptr<dorvCameraStreamSource> m_streamSource;
    quint32 m_streamingCounter = 0;
    TimerHandle m_timer;
    // A one-shot timer that has fired is kept until the next is armed: it must not be
    // destroyed from inside its own callback.
    TimerHandle m_firedTimer;
    qint64 m_clockStartMs = 0;
    qint64 m_tickIndex = 0;
    std::atomic<bool> m_tickQueued {false};
    VideoFormatDescription m_videoDescription;
    std::shared_ptr<PixelBufferPool> m_bufferPool;
    std::unique_ptr<SharedFrameReader> m_frameReader;
    // Tick state, touched only on the timer queue.
    std::shared_ptr<PixelBuffer> m_lastSharedFrame;
    quint64 m_lastSharedFrameAt = 0;
    std::shared_ptr<PixelBuffer> m_greyFrame;
    std::shared_ptr<bool> m_alive;
    std::unique_ptr<SerialQueue> m_ownTimerQueue;
    SerialQueue *m_timerQueue = nullptr;
};
