#pragma once

#include "Platform/Media/CameraExtensionHost.h"

#include <QString>
#include <atomic>
#include <functional>
#include <vector>

// Converts BGRA rows to YUYV (4:2:2, BT.601 limited range); two neighbouring pixels share the
// mean of their chroma, and an odd last pixel pairs with itself.
void convertBGRAToYUYV(const uchar *source, qsizetype sourceBytesPerRow, int width, int height, uchar *destination,
                       qsizetype destinationBytesPerRow);

// The camera as a v4l2loopback video device whose card label is the camera's name: the device
// takes 1280 × 720 YUYV, and every sent sample is converted and written to it. While the
// device is open it counts as one streaming client. Without such a device the host is idle
// until `openDevice` finds one (the program calls it when the device folder changes).
class V4L2CameraExtensionHost final : public OneClientCameraExtensionHost {
public:
    // Opens `path` when it is an output device labelled `label`: its descriptor, else -1.
    using Opener = std::function<int(const QString &path, const QByteArray &label)>;

    explicit V4L2CameraExtensionHost(const QString &cardLabel, const QString &deviceFolder = QStringLiteral("/dev"),
                                     Opener opener = {});
    ~V4L2CameraExtensionHost() override;

    bool hasDevice() const { return m_fd >= 0; }
    QString devicePath() const { return m_devicePath; }
    QString deviceFolder() const { return m_deviceFolder; }
    // Looks for the device when none is open; true when one is open now. A service asked for
    // while there was none starts then.
    bool openDevice();

    void startService(std::shared_ptr<CameraExtensionProvider> provider) override;

    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

protected:
    void deliver(const SampleBuffer &sample, quint64 hostTimeInNanoseconds) override;

private:
    QString m_cardLabel;
    QString m_deviceFolder;
    Opener m_opener;
    std::shared_ptr<CameraExtensionProvider> m_waitingProvider;
    std::atomic<int> m_fd{-1};
    QString m_devicePath;
    std::mutex m_mutex;
    std::vector<uchar> m_frame;
};
