#pragma once

#include "Platform/Media/MediaTime.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class PixelBuffer;
class SerialQueue;
class Timer;

// One video camera as the system lists it.
struct CameraDescription {
    QString uniqueID;
    QString localizedName;
    bool operator==(const CameraDescription &) const = default;
};

// What a capture asks of the camera: the preset's size and the wanted frame rate (below 1: the
// camera's own rate).
struct CaptureConfiguration {
    int width = 1280;
    int height = 720;
    qint64 frameRate = 30;
};

// Called on the capture queue with a new BGRA buffer per frame.
using CaptureFrameHandler = std::function<void(std::shared_ptr<PixelBuffer>, MediaTime)>;

// A running capture; destroying it stops the camera. No frame is delivered after `stop` returns.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    virtual void stop() = 0;
};

// How opening a capture went. On failure `session` is empty and `failure` says which step
// refused, with the system's text in `errorText` and its user-facing description in
// `errorDescription`. `frameRateError` is set when the rate could not be configured; the
// capture then runs at the camera's own rate.
struct CaptureOpenResult {
    enum class Failure { none, inputCreation, inputRefused };
    std::unique_ptr<CaptureSession> session;
    Failure failure = Failure::none;
    QString errorText;
    QString errorDescription;
    std::optional<QString> frameRateError;
    // False when the session runs without a frame output (it then delivers nothing).
    bool hasOutput = true;
};

// The video cameras: their authorisation, the list, connect and disconnect notices, and
// captures that deliver BGRA frames on a serial queue the caller gives.
// Everything but frame delivery is called on the main thread.
class CameraDevices {
public:
    virtual ~CameraDevices() = default;

    // 0 not determined, 1 restricted, 2 denied, 3 authorised.
    virtual int authorizationStatus() const = 0;
    // Asks for access; the answer may come on any thread.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    // Built-in and external video cameras, in the system's order.
    virtual QList<CameraDescription> videoDevices() const = 0;
    virtual std::optional<CameraDescription> defaultDevice() const = 0;
    // The unique ids of the loopback devices with this label that a camera extension writes to
    // (listed among the cameras or not); none where the system has no such devices.
    virtual QStringList loopbackDeviceIDs(const QString &label) const = 0;
    // One call per connect or disconnect notice, on the main thread; destroying the handle ends
    // the observation.
    virtual std::shared_ptr<void> observeDeviceChanges(std::function<void()> onChange) = 0;
    // Whether another process has a camera open right now (this one's captures and the loopback
    // devices a camera extension writes to do not count). Any thread.
    virtual bool isCameraInUseByOtherProcess() const { return false; }
    // Configures the camera with the given unique id and starts it; frames go to `onFrame` on
    // `queue`.
    virtual CaptureOpenResult openCapture(const QString &uniqueID, const CaptureConfiguration &configuration,
                                          SerialQueue &queue, CaptureFrameHandler onFrame) = 0;
};

// The synthetic camera's picture: the face image placed on a 1280 × 720 (or given size)
// background, shifted and turned a little with each frame number.
QImage syntheticCameraFrame(const QImage &face, int width, int height, qint64 frameNumber);
// A new BGRA buffer holding the image (converted to ARGB32, which lies B, G, R, A in memory).
std::shared_ptr<PixelBuffer> pixelBufferFromImage(const QImage &image);
// The buffer as an image (a deep copy).
QImage imageFromPixelBuffer(const PixelBuffer &buffer);

// Scripted cameras for tests: statuses and answers, cameras plugged and unplugged, failures
// of the next open, and captures that send frames when the test says so or, with a face
// image, at the configured rate on the capture queue's timer.
class SimulatedCameraDevices final : public CameraDevices {
public:
    SimulatedCameraDevices();
    ~SimulatedCameraDevices() override;

    int authorizationStatus() const override;
    void requestAccess(std::function<void(bool)> completion) override;
    QList<CameraDescription> videoDevices() const override;
    std::optional<CameraDescription> defaultDevice() const override;
    QStringList loopbackDeviceIDs(const QString &label) const override;
    std::shared_ptr<void> observeDeviceChanges(std::function<void()> onChange) override;
    CaptureOpenResult openCapture(const QString &uniqueID, const CaptureConfiguration &configuration,
                                  SerialQueue &queue, CaptureFrameHandler onFrame) override;

    void setAuthorizationStatus(int status);
    // A loopback device with this label that an extension writes to.
    void addLoopbackDevice(const QString &label, const QString &uniqueID);
    // The answer to the next requests; a granted answer makes the status authorised, a refused
    // one denied.
    void setAccessAnswer(bool granted);
    int accessRequestCount() const;
    // Adds or removes a camera and sends one change notice.
    void plug(const CameraDescription &camera);
    void unplug(const QString &uniqueID);
    // The camera used when no id is given; none: the first listed.
    void setDefaultDeviceID(std::optional<QString> uniqueID);
    bool isCameraInUseByOtherProcess() const override { return m_inUseByOther.load(); }
    void setCameraInUseByOtherProcess(bool inUse) { m_inUseByOther.store(inUse); }
    // Scripted results of the following opens.
    void setFrameRateError(std::optional<QString> error);
    void setNextOpenFailure(CaptureOpenResult::Failure failure, QString errorText = {},
                            QString errorDescription = {});
    void setOutputRefused(bool refused);
    // The picture the synthetic camera sends; without one, captures send only on `sendFrame`.
    void setSyntheticFace(QImage face);

    struct Capture {
        QString uniqueID;
        CaptureConfiguration configuration;
        bool running = true;
    };
    // Every capture opened so far, oldest first.
    QList<Capture> captures() const;
    int runningCaptureCount() const;
    // Queues one frame on the running capture's queue: the image given, or the synthetic frame.
    bool sendFrame(const QImage &image = {});

private:
    class Session;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_inUseByOther{false};
};
