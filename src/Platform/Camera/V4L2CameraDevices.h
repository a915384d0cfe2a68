#pragma once

#include "Platform/Camera/CameraDevices.h"

#include <QFileSystemWatcher>
#include <QStringList>

// The video capture devices under /dev (video4linux). A camera's unique id is its driver's bus
// information, or the device path when the driver gives none; its name is the card name. The
// program's own loopback camera ("Dorv Camera") is a capture device too and is listed like any
// other: callers leave it out. Linux keeps no camera consent: always authorised, and a request
// answers granted. Captures run YUYV or Motion-JPEG with memory-mapped buffers on a thread of
// their own and hand each frame, converted to BGRA, to the caller's queue.
class V4L2CameraDevices final : public CameraDevices {
public:
    explicit V4L2CameraDevices(QString deviceFolder = QStringLiteral("/dev"), QString procRoot = QStringLiteral("/proc"));
    ~V4L2CameraDevices() override;

    int authorizationStatus() const override { return 3; }
    void requestAccess(std::function<void(bool)> completion) override { completion(true); }
    QList<CameraDescription> videoDevices() const override;
    std::optional<CameraDescription> defaultDevice() const override;
    // The v4l2loopback devices with this card label, by path (their unique id when listed),
    // whichever way they face right now.
    QStringList loopbackDeviceIDs(const QString &label) const override;
    std::shared_ptr<void> observeDeviceChanges(std::function<void()> onChange) override;
    // A capture node open in another process's <procRoot>/<pid>/fd.
    bool isCameraInUseByOtherProcess() const override;
    // The processes under `procRoot`, other than `exceptPid`, with one of the files open.
    static QList<qint64> processesWithFilesOpen(const QString &procRoot, const QStringList &paths, qint64 exceptPid);
    CaptureOpenResult openCapture(const QString &uniqueID, const CaptureConfiguration &configuration,
                                  SerialQueue &queue, CaptureFrameHandler onFrame) override;

private:
    struct Device {
        QString path;
        CameraDescription description;
    };
    QList<Device> scan() const;

    QString m_deviceFolder;
    QString m_procRoot;
    QFileSystemWatcher *m_watcher = nullptr;
    std::map<quint64, std::function<void()>> m_observers;
    quint64 m_nextObserver = 1;
};
