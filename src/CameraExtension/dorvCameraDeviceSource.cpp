/*
 * Drives a virtual camera stream at a fixed frame rate for as long as at least one client is
 * streaming. A main-loop timer keeps the schedule and hands each tick to a serial queue, where a
 * frame is fetched, chosen and sent. The tick flag is shared by both sides, while the held and
 * grey frames are touched by the ticks on the queue. Starts and stops are counted, so they must
 * come in pairs.
 */
#include "CameraExtension/dorvCameraDeviceSource.h"

#include "CameraExtension/SharedFrameReader.h"
#include "CameraExtension/dorvCameraStreamSource.h"
#include "Platform/Media/HostTimeClock.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLog.h"

#include <QUuid>
#include <algorithm>

dorvCameraDeviceSource::dorvCameraDeviceSource(const QString &localizedName, const CameraExtensionServices &services)
    : m_services(services), m_alive(std::make_shared<bool>(true))
{
    if (services.timerQueue) {
        m_timerQueue = services.timerQueue;
    } else {
        m_ownTimerQueue = std::make_unique<ThreadSerialQueue>(QStringLiteral("com.dorv.cameraTimer"));
        m_timerQueue = m_ownTimerQueue.get();
    }
    m_frameReader = std::make_unique<SharedFrameReader>(*services.surfaces, *services.paths);

    m_device = services.host->makeDevice(localizedName, QUuid::createUuid(), std::nullopt, this);
    m_videoDescription = VideoFormatDescription {kPixelFormatBGRA, frameWidth, frameHeight};

    const PixelBufferAttributes attributes {frameWidth, frameHeight, m_videoDescription.codec};
    m_bufferPool = services.makeBufferPool ? services.makeBufferPool(attributes) : PixelBufferPool::create(attributes);

    CameraExtensionStreamFormat streamFormat;
    streamFormat.formatDescription = m_videoDescription;
    streamFormat.maxFrameDuration = frameDuration;
    streamFormat.minFrameDuration = frameDuration;

    // The stream is built on the device made above, so the device has to exist first. If adding
    // the stream fails, the error is logged and construction still completes.
    m_streamSource = std::make_unique<dorvCameraStreamSource>(QStringLiteral("Dorv Camera Video"), QUuid::createUuid(),
                                                              streamFormat, m_device, *services.host);
    ExtensionError error;
    if (!m_device->addStream(m_streamSource->stream(), &error))
        SystemLog::shared().write(QString(), QString(), SystemLog::Type::Error,
                                  QStringLiteral("Failed to add stream: ") + error.localizedDescription);
}

dorvCameraDeviceSource::~dorvCameraDeviceSource()
{
    // Timers go before the queue, so that nothing new is posted while the queue is being torn
    // down.
    m_timer.reset();
    m_firedTimer.reset();
    // Finishes a tick under way while everything it uses still stands.
    m_ownTimerQueue.reset();
    // Ticks still waiting on a queue supplied from outside hold a weak reference to this flag;
    // they find it expired and return before using the object.
    m_alive.reset();
}

CameraExtensionPropertySet dorvCameraDeviceSource::availableProperties() const
{
    return {CameraExtensionProperty::DeviceTransportType, CameraExtensionProperty::DeviceModel};
}

std::optional<CameraExtensionDeviceProperties>
dorvCameraDeviceSource::devicePropertiesForProperties(const CameraExtensionPropertySet &properties, ExtensionError *)
{
    CameraExtensionDeviceProperties answer;
    if (properties.count(CameraExtensionProperty::DeviceTransportType))
        answer.transportType = transportTypeVirtual;
    if (properties.count(CameraExtensionProperty::DeviceModel))
        answer.model = QStringLiteral("Dorv Camera");
    return answer;
}

bool dorvCameraDeviceSource::setDeviceProperties(const CameraExtensionDeviceProperties &, ExtensionError *)
{
    return true;
}

bool dorvCameraDeviceSource::startStreaming()
{
    // Without a pool the start is refused before it is counted, so it needs no matching stop.
    if (!m_bufferPool)
        return false;
    ++m_streamingCounter;
    // The first client starts the clock and gets a tick at once; later ones join the schedule
    // already running.
    if (m_streamingCounter == 1) {
        m_clockStartMs = m_services.clock->monotonicMs();
        m_tickIndex = 0;
        onTimer();
    }
    return true;
}

void dorvCameraDeviceSource::stopStreaming()
{
    // A surplus stop is ignored, which keeps the counter from falling below zero.
    if (m_streamingCounter == 0)
        return;
    --m_streamingCounter;
    if (m_streamingCounter == 0) {
        m_timer.reset();
        m_firedTimer.reset();
    }
}

void dorvCameraDeviceSource::armTimer(qint64 delayMs)
{
    // This usually runs inside the callback of the timer being replaced. Moving the old handle
    // aside, instead of overwriting it, keeps it alive until the next arming, when its callback
    // has long returned.
    m_firedTimer = std::move(m_timer);
    m_timer = m_services.mainLoop->postAfter(std::chrono::milliseconds(delayMs), [this] { onTimer(); });
}

// Tick n is due at n/30 s after the start, so the clock keeps its rate on a millisecond
// timer; ticks missed while the machine was busy are skipped, not run in a burst.
void dorvCameraDeviceSource::onTimer()
{
    // At most one tick is queued or running at a time. If the previous one has not finished, this
    // one sends nothing, so a slow queue never builds up a backlog.
    if (!m_tickQueued.exchange(true)) {
        std::weak_ptr<bool> alive = m_alive;
        m_timerQueue->async([this, alive] {
            if (alive.expired())
                return;
            sendNextFrame();
            m_tickQueued = false;
        });
    }
    // Due times are counted from the start and rounded to the nearest millisecond, so rounding
    // errors do not add up: at 30 frames a second, ticks 1, 2 and 3 fall at 33, 67 and 100 ms.
    const auto dueAt = [this](qint64 tick) {
        return m_clockStartMs + (tick * 1000 * frameDuration.value + frameDuration.timescale / 2) / frameDuration.timescale;
    };
    const qint64 now = m_services.clock->monotonicMs();
    ++m_tickIndex;
    // Jumps to the first tick after now. At 250 ms with tick 3 overdue, 250 × 30 / 1000 + 1 gives
    // tick 8, due at 267 ms, so the timer waits 17 ms.
    if (dueAt(m_tickIndex) < now)
        m_tickIndex = (now - m_clockStartMs) * frameDuration.timescale / (1000 * frameDuration.value) + 1;
    armTimer(std::max<qint64>(0, dueAt(m_tickIndex) - now));
}

void dorvCameraDeviceSource::sendNextFrame()
{
    // One clock reading serves the whole tick: it measures the hold time and stamps the sample.
    const MediaTime now = m_services.hostClock->now();
    std::shared_ptr<PixelBuffer> buffer;
    if (m_bufferPool)
        buffer = m_frameReader->nextPixelBuffer(*m_bufferPool, poolAllocationThreshold);
    if (buffer) {
        m_lastSharedFrame = buffer;
        m_lastSharedFrameAt = now.nanoseconds();
    } else if (m_lastSharedFrame && now.nanoseconds() - m_lastSharedFrameAt < holdNanoseconds) {
        // Repeating a frame leaves its arrival time unchanged, so the hold runs out even though
        // the frame keeps being sent.
        buffer = m_lastSharedFrame;
    } else {
        m_lastSharedFrame.reset();
        // One grey frame, sent again while no shared frame comes, so it is converted once.
        if (!m_greyFrame && m_bufferPool) {
            // If the pool gives no buffer, this tick sends nothing and the next one that needs
            // grey tries again.
            m_greyFrame = m_bufferPool->createPixelBuffer(poolAllocationThreshold);
            if (m_greyFrame)
                m_greyFrame->fill(SharedFrameReader::kGrey);
        }
        buffer = m_greyFrame;
        if (!buffer)
            return;
    }
    const SampleTiming timing {frameDuration, now, MediaTime::invalid()};
    const auto format = VideoFormatDescription::forImageBuffer(*buffer);
    if (!format)
        return;
    const auto sample = SampleBuffer::createForImageBuffer(buffer, *format, timing);
    if (!sample)
        return;
    m_streamSource->stream()->sendSampleBuffer(*sample, 0, now.nanoseconds());
}
