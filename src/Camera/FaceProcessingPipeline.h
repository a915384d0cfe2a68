#pragma once

#include "Camera/AvatarRenderer.h"
#include "Camera/CameraCaptureManager.h"
#include "Camera/CameraEngineServices.h"
#include "Camera/FaceLandmarkDetector.h"
#include "Camera/FaceSwapPipeline.h"
#include "Core/Models/DorvCameraSettings.h"

#include <QImage>
#include <atomic>
#include <functional>
#include <memory>

class PixelBuffer;
class SerialQueue;

// Turns camera frames into output frames: per frame a preview image and a BGRA buffer, whether
// a face was found, and about once a second the frame rate. Per-frame work and the four frame
// callbacks run on the serial queue "com.dorv.faceProcessing"; construction, start and stop on
// the main thread. While a frame waits for that queue, newer camera frames are dropped.
class FaceProcessingPipeline : public std::enable_shared_from_this<FaceProcessingPipeline> {
public:
    FaceProcessingPipeline(DorvCameraMode mode, DorvCameraSettings settings, const CameraEngineServices &services);
    ~FaceProcessingPipeline();

    static const QString processingQueueLabel;

    std::function<void(const QImage &)> onProcessedFrame;
    std::function<void(std::shared_ptr<PixelBuffer>)> onPixelBufferReady;
    std::function<void(bool)> onFaceDetected;
    std::function<void(double)> onFPSUpdate;
    std::function<void(const QString &)> onError;

    void start();
    void stop();
    bool isRunning() const { return m_isRunning; }
    DorvCameraMode mode() const { return m_mode; }
    const DorvCameraSettings &settings() const { return m_settings; }

    // Reach the renderer and the face swap on the processing queue.
    void setAvatarStyle(AvatarStyle style);
    void setFaceSwapSourceImage(const QImage &image);

    bool hasAvatarRenderer() const { return bool(m_avatarRenderer); }
    bool hasFaceSwapPipeline() const { return bool(m_faceSwapPipeline); }
    // Only on the processing queue (or while no frame can run).
    AvatarRenderer *avatarRenderer() const { return m_avatarRenderer.get(); }
    FaceSwapPipeline *faceSwapPipeline() const { return m_faceSwapPipeline.get(); }
    CameraCaptureManager &cameraCapture() { return m_cameraCapture; }
    SerialQueue &processingQueue() const { return *m_processingQueue; }

private:
    void handleFrame(std::shared_ptr<PixelBuffer> frame);
    void processFrame(const std::shared_ptr<PixelBuffer> &frame);
    void avatarStep(const std::shared_ptr<PixelBuffer> &frame);
    void faceSwapStep(const std::shared_ptr<PixelBuffer> &frame);
    void passThrough(const std::shared_ptr<PixelBuffer> &frame);
    void updateFPS();

    const CameraEngineServices &m_services;
    CameraCaptureManager m_cameraCapture;
    FaceLandmarkDetector m_faceDetector;
    std::unique_ptr<AvatarRenderer> m_avatarRenderer;
    std::unique_ptr<FaceSwapPipeline> m_faceSwapPipeline;
    std::shared_ptr<SerialQueue> m_processingQueue;
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_frameWaiting{false};
    DorvCameraMode m_mode;
    DorvCameraSettings m_settings;
    qint64 m_frameCount = 0;
    qint64 m_lastFPSTime = 0;
};
