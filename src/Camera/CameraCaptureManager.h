#pragma once

#include "Platform/Camera/CameraDevices.h"

#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class SerialQueue;

// Opens one camera and delivers its BGRA frames to `onFrame` on the capture queue
// ("com.dorv.cameraCapture"). Start and stop run on the main thread; failures go to `onError`
// and the log.
class CameraCaptureManager {
public:
    CameraCaptureManager(CameraDevices &devices, std::shared_ptr<SerialQueue> captureQueue);
    ~CameraCaptureManager();

    static const QString captureQueueLabel;
    // The label of the program's own camera output, which the capture never opens: capturing it
    // would feed the output back into itself.
    static const QString ownCameraLabel;
    // Whether the device is that output: by its label, or as one of the devices the camera
    // extension writes to (`ownDeviceIDs`, from CameraDevices::loopbackDeviceIDs).
    static bool isOwnCamera(const CameraDescription &device, const QStringList &ownDeviceIDs);

    std::function<void(std::shared_ptr<PixelBuffer>, MediaTime)> onFrame;
    std::function<void(const QString &)> onError;

    void start(const std::optional<QString> &deviceUniqueID, qint64 width, qint64 frameRate);
    void stop();

    bool isRunning() const { return bool(m_captureSession); }
    SerialQueue &captureQueue() const { return *m_captureQueue; }
    // The session preset for a width: 1920 × 1080 from 1920, 1280 × 720 from 1280, else 640 × 480.
    static QSize presetSize(qint64 width);

private:
    void reportError(const QString &message);

    CameraDevices &m_devices;
    std::shared_ptr<SerialQueue> m_captureQueue;
    std::unique_ptr<CaptureSession> m_captureSession;
};
