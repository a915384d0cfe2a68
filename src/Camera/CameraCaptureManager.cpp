/*
 * Picks one camera, opens it at one of three preset sizes and hands its frames to a callback. A
 * start ends any earlier session, checks authorization, chooses a device other than the program's
 * own output and opens it on the capture queue; the kept session is what marks the capture as
 * running. Refusals go to the log and the error callback and leave no session behind. Both
 * callbacks have to be set before the start, because it copies the frame handler and reports its
 * errors while it runs.
 */
#include "Camera/CameraCaptureManager.h"

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/SerialQueue.h"

const QString CameraCaptureManager::captureQueueLabel = QStringLiteral("com.dorv.cameraCapture");
const QString CameraCaptureManager::ownCameraLabel = QStringLiteral("Dorv Camera");

CameraCaptureManager::CameraCaptureManager(CameraDevices &devices, std::shared_ptr<SerialQueue> captureQueue)
    : m_devices(devices), m_captureQueue(std::move(captureQueue))
{
}

CameraCaptureManager::~CameraCaptureManager() { stop(); }

// Only the width decides: 1600 falls to 1280 × 720, and zero or a negative width gives 640 × 480.
QSize CameraCaptureManager::presetSize(qint64 width)
{
    if (width >= 1920)
        return {1920, 1080};
    if (width >= 1280)
        return {1280, 720};
    return {640, 480};
}

void CameraCaptureManager::reportError(const QString &message)
{
    if (onError)
        onError(message);
}

// Either match is enough. The label test ignores spaces around the name but not letter case, and
// the ID test catches an output device that reports another name.
bool CameraCaptureManager::isOwnCamera(const CameraDescription &device, const QStringList &ownDeviceIDs)
{
    return device.localizedName.trimmed() == ownCameraLabel || ownDeviceIDs.contains(device.uniqueID);
}

void CameraCaptureManager::start(const std::optional<QString> &deviceUniqueID, qint64 width, qint64 frameRate)
{
    // Ending the old session first means that a start refused below leaves the capture stopped,
    // not still running on the former camera.
    stop();
    const int status = m_devices.authorizationStatus();
    if (status != 3) {
        consoleLog(QStringLiteral("[DorvCamera] Camera access not authorized (status: %1)").arg(status));
        reportError(QStringLiteral("Camera access not authorized. Please grant permission first."));
        return;
    }
    const QSize preset = presetSize(width);
    // Our own output by its label, and by the devices the camera extension writes to.
    const QStringList ownDeviceIDs = m_devices.loopbackDeviceIDs(ownCameraLabel);
    // A requested device that is absent, or is the program's own output, ends in the error below
    // without a switch to another camera. Only a missing or empty ID lets the code choose.
    std::optional<CameraDescription> device;
    if (deviceUniqueID && !deviceUniqueID->isEmpty()) {
        for (const auto &candidate : m_devices.videoDevices()) {
            if (candidate.uniqueID == *deviceUniqueID)
                device = candidate;
        }
        if (device && isOwnCamera(*device, ownDeviceIDs)) {
            consoleLog(QStringLiteral("[DorvCamera] Not capturing the program's own camera: %1 (%2)")
                           .arg(device->localizedName, device->uniqueID));
            device.reset();
        }
    } else {
        device = m_devices.defaultDevice();
        // The default may itself be the program's output. The first listed device that is not
        // takes its place, and with none the variable stays empty.
        if (device && isOwnCamera(*device, ownDeviceIDs)) {
            device.reset();
            for (const auto &candidate : m_devices.videoDevices()) {
                if (!isOwnCamera(candidate, ownDeviceIDs)) {
                    device = candidate;
                    break;
                }
            }
        }
    }
    if (!device) {
        consoleLog(QStringLiteral("[DorvCamera] No camera device found (uid: %1)")
                       .arg(deviceUniqueID ? *deviceUniqueID : QStringLiteral("nil")));
        reportError(QStringLiteral("No camera device found. Please connect a camera."));
        return;
    }
    consoleLog(QStringLiteral("[DorvCamera] Using camera: %1 (%2)").arg(device->localizedName, device->uniqueID));

    CaptureConfiguration configuration;
    configuration.width = preset.width();
    configuration.height = preset.height();
    configuration.frameRate = frameRate;
    // The handler is taken now, so a frame on the capture queue never reaches into this object.
    auto deliver = [handler = onFrame](std::shared_ptr<PixelBuffer> frame, MediaTime time) {
        if (frame && handler)
            handler(std::move(frame), time);
    };
    CaptureOpenResult opened = m_devices.openCapture(device->uniqueID, configuration, *m_captureQueue, deliver);
    // A rate below 1 has no frame duration: the camera keeps its own rate.
    if (frameRate < 1)
        consoleLog(QStringLiteral("[DorvCamera] Failed to configure frame rate: frame rate %1 is below 1").arg(frameRate));
    else if (opened.frameRateError)
        consoleLog(QStringLiteral("[DorvCamera] Failed to configure frame rate: ") + *opened.frameRateError);
    // A frame rate problem is only logged, but both failures here return before the session is
    // stored. isRunning() then stays false, which DorvCameraManager::start() reads to undo its own
    // steps.
    switch (opened.failure) {
    case CaptureOpenResult::Failure::inputCreation:
        consoleLog(QStringLiteral("[DorvCamera] Failed to create capture input: ") + opened.errorText);
        reportError(QStringLiteral("Failed to access camera: ") + opened.errorDescription);
        return;
    case CaptureOpenResult::Failure::inputRefused:
        consoleLog(QStringLiteral("[DorvCamera] Cannot add input to session"));
        reportError(QStringLiteral("Failed to configure camera input."));
        return;
    case CaptureOpenResult::Failure::none:
        break;
    }
    m_captureSession = std::move(opened.session);
    consoleLog(QStringLiteral("[DorvCamera] Camera capture started"));
}

// The destructor and each start call this too, so having no session is a normal case and changes
// nothing.
void CameraCaptureManager::stop()
{
    if (m_captureSession)
        m_captureSession->stop();
    m_captureSession.reset();
}
