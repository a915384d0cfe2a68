/*
 * Carries each accepted camera frame from the capture callback to the serial processing queue,
 * where it becomes an avatar image or a face-swapped frame and is handed to the callbacks. start
 * wires the capture callbacks and opens the camera; handleFrame filters and queues, processFrame
 * picks the step for the mode, and updateFPS counts the result. Style and source image changes
 * travel over the same queue, so they take effect between frames and need no lock. Tasks and
 * callbacks hold only weak references, so the object must be owned by a shared_ptr before start is
 * called.
 */
#include "Camera/FaceProcessingPipeline.h"

#include "Platform/Camera/CameraDevices.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

const QString FaceProcessingPipeline::processingQueueLabel = QStringLiteral("com.dorv.faceProcessing");

FaceProcessingPipeline::FaceProcessingPipeline(DorvCameraMode mode, DorvCameraSettings settings,
                                               const CameraEngineServices &services)
    : m_services(services),
      m_cameraCapture(*services.devices, services.makeQueue(CameraCaptureManager::captureQueueLabel)),
      m_faceDetector(services.makeLocator ? services.makeLocator() : nullptr),
      m_processingQueue(services.makeQueue(processingQueueLabel)), m_mode(mode), m_settings(std::move(settings))
{
    // Only one of the two back ends is built, chosen by the mode, so later code checks its pointer
    // before use. Without a locator factory the detectors get a null locator and find no face.
    m_lastFPSTime = services.clock->now().toMSecsSinceEpoch();
    if (m_mode == DorvCameraMode::avatar) {
        m_avatarRenderer = std::make_unique<AvatarRenderer>(m_settings.avatarStyle, m_settings.resolutionWidth,
                                                            m_settings.resolutionHeight, m_settings.backgroundColorHex);
    } else {
        m_faceSwapPipeline = std::make_unique<FaceSwapPipeline>(
            m_settings, *services.paths, services.makeLocator ? services.makeLocator() : nullptr);
    }
}

FaceProcessingPipeline::~FaceProcessingPipeline()
{
    // The flag is cleared before the capture stops, so a frame that still arrives during the
    // shutdown is turned away in handleFrame.
    m_isRunning = false;
    m_cameraCapture.stop();
}

void FaceProcessingPipeline::start()
{
    // A second start while running must not reset the frame count or open the camera again.
    if (m_isRunning)
        return;
    m_isRunning = true;
    m_frameCount = 0;
    m_lastFPSTime = m_services.clock->now().toMSecsSinceEpoch();
    // The capture object is a member of this pipeline, so a strong reference in its callbacks
    // would form a cycle and the pipeline would never be destroyed.
    std::weak_ptr<FaceProcessingPipeline> weak = weak_from_this();
    m_cameraCapture.onFrame = [weak](std::shared_ptr<PixelBuffer> frame, MediaTime) {
        if (auto self = weak.lock()) {
            self->handleFrame(std::move(frame));
            // A queue task's reference may be the pipeline's last one: the pipeline owns the
            // very queues its tasks run on, so it ends on the main thread.
            MainLoop &mainLoop = *self->m_services.mainLoop;
            mainLoop.releaseOnMainThread(std::move(self));
        }
    };
    m_cameraCapture.onError = [weak](const QString &message) {
        if (const auto self = weak.lock()) {
            if (self->onError)
                self->onError(message);
        }
    };
    // Comes last: both callbacks and the running flag must be in place before the first frame or
    // error can arrive.
    m_cameraCapture.start(m_settings.selectedCameraDeviceUID, m_settings.resolutionWidth, m_settings.frameRate);
}

// Does not wait for the processing queue. A frame still queued is dropped by the check in
// processFrame, while one already past that check runs to its end and still reaches the callbacks.
void FaceProcessingPipeline::stop()
{
    m_isRunning = false;
    m_cameraCapture.stop();
}

void FaceProcessingPipeline::handleFrame(std::shared_ptr<PixelBuffer> frame)
{
    if (!m_isRunning)
        return;
    // One frame waits at most: a camera faster than the processing loses frames here instead of
    // building a backlog.
    if (m_frameWaiting.exchange(true))
        return;
    std::weak_ptr<FaceProcessingPipeline> weak = weak_from_this();
    m_processingQueue->async([weak, frame = std::move(frame)]() {
        if (auto self = weak.lock()) {
            // Cleared before the work starts, so one frame can wait while another is processed. It
            // is also cleared when the pipeline has been stopped, otherwise a later start would
            // find the flag set and drop every frame.
            self->m_frameWaiting = false;
            self->processFrame(frame);
            // Fetched while self still holds the pipeline; the move in the next line leaves self
            // empty.
            MainLoop &mainLoop = *self->m_services.mainLoop;
            mainLoop.releaseOnMainThread(std::move(self));
        }
    });
}

void FaceProcessingPipeline::processFrame(const std::shared_ptr<PixelBuffer> &frame)
{
    // Checked again because stop may have run between queueing and this point.
    if (!m_isRunning)
        return;
    if (m_mode == DorvCameraMode::faceSwap)
        faceSwapStep(frame);
    else
        avatarStep(frame);
    updateFPS();
}

void FaceProcessingPipeline::avatarStep(const std::shared_ptr<PixelBuffer> &frame)
{
    const auto face = m_faceDetector.detect(*frame);
    if (onFaceDetected)
        onFaceDetected(face.has_value());
    if (!m_avatarRenderer)
        return;
    // Without a face the renderer gets no new pose but still renders, so output continues while
    // nobody is in view.
    if (face)
        m_avatarRenderer->applyPose(*face, m_settings.mirrorAvatar);
    // One render per frame: the preview is made from the output buffer.
    auto output = m_avatarRenderer->renderPixelBuffer();
    // The face callback has already run by now; a failed render only leaves out the preview and
    // the buffer.
    if (!output)
        return;
    if (onProcessedFrame) {
        const QImage preview = imageFromPixelBuffer(*output);
        if (!preview.isNull())
            onProcessedFrame(preview);
    }
    if (onPixelBufferReady)
        onPixelBufferReady(output);
}

void FaceProcessingPipeline::faceSwapStep(const std::shared_ptr<PixelBuffer> &frame)
{
    if (!m_faceSwapPipeline) {
        passThrough(frame);
        return;
    }
    // Null covers a frame without a face, a missing source embedding and a failed swap alike. In
    // all these cases the camera frame goes out unchanged and onFaceDetected gets false.
    auto swapped = m_faceSwapPipeline->processFrame(*frame);
    if (swapped) {
        if (onProcessedFrame) {
            const QImage preview = imageFromPixelBuffer(*swapped);
            if (!preview.isNull())
                onProcessedFrame(preview);
        }
        if (onPixelBufferReady)
            onPixelBufferReady(swapped);
        if (onFaceDetected)
            onFaceDetected(true);
        return;
    }
    passThrough(frame);
    if (onFaceDetected)
        onFaceDetected(false);
}

void FaceProcessingPipeline::passThrough(const std::shared_ptr<PixelBuffer> &frame)
{
    if (onProcessedFrame) {
        const QImage preview = imageFromPixelBuffer(*frame);
        if (!preview.isNull())
            onProcessedFrame(preview);
    }
    // Hands on the camera's own buffer, not a copy, so receivers share it with whoever else holds
    // it.
    if (onPixelBufferReady)
        onPixelBufferReady(frame);
}

void FaceProcessingPipeline::updateFPS()
{
    ++m_frameCount;
    // Whole milliseconds, so that exactly one second counts as one second.
    const qint64 now = m_services.clock->now().toMSecsSinceEpoch();
    // Runs only when a frame has been processed, so no rate is reported while frames are absent.
    // The count is divided by the real time passed: 45 frames in 1500 ms give 30. Frames dropped
    // in handleFrame are not counted.
    const double elapsed = double(now - m_lastFPSTime) / 1000.0;
    if (elapsed >= 1.0) {
        if (onFPSUpdate)
            onFPSUpdate(double(m_frameCount) / elapsed);
        m_frameCount = 0;
        m_lastFPSTime = now;
    }
}

void FaceProcessingPipeline::setAvatarStyle(AvatarStyle style)
{
    std::weak_ptr<FaceProcessingPipeline> weak = weak_from_this();
    // The renderer is used on this queue for each frame, so the change waits its turn behind a
    // running render. In face swap mode there is no renderer and the call has no effect. The
    // stored settings keep the style given at construction.
    m_processingQueue->async([weak, style]() {
        if (auto self = weak.lock()) {
            if (self->m_avatarRenderer)
                self->m_avatarRenderer->setStyle(style);
            MainLoop &mainLoop = *self->m_services.mainLoop;
            mainLoop.releaseOnMainThread(std::move(self));
        }
    });
}

void FaceProcessingPipeline::setFaceSwapSourceImage(const QImage &image)
{
    std::weak_ptr<FaceProcessingPipeline> weak = weak_from_this();
    // The image is captured by value, so the caller's copy may change or go away before the task
    // runs. Frames queued earlier are still processed with the previous source.
    m_processingQueue->async([weak, image]() {
        if (auto self = weak.lock()) {
            if (self->m_faceSwapPipeline) {
                self->m_faceSwapPipeline->sourceImage = image;
                self->m_faceSwapPipeline->setSourceImage(image);
            }
            MainLoop &mainLoop = *self->m_services.mainLoop;
            mainLoop.releaseOnMainThread(std::move(self));
        }
    });
}
