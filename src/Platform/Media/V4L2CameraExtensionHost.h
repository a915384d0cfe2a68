#pragma once

#include "Platform/Media/CameraExtensionHost.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Converts BGRA rows to YUYV (4:2:2, BT.601 limited range); two neighbouring pixels share the
// mean of their chroma, and an odd last pixel pairs with itself.
void convertBGRAToYUYV(const uchar *source, qsizetype sourceBytesPerRow, int width, int height, uchar *destination,
                       qsizetype destinationBytesPerRow);

// The camera as a v4l2loopback video device whose card label is the camera's name: the device
// takes 1280 × 720 YUYV. A sent sample is converted only when it holds a frame other than the
// last one converted, and written only while some program reads the device (and once after
// opening, which makes the device show as a camera); where the module cannot tell (releases
// before 0.13 send no reader events) it is written on every sample. While
// the device is open it counts as one streaming client. Without such a device the host is idle
// until `openDevice` finds one (the program calls it when the device folder changes).
class V4L2CameraExtensionHost final : public OneClientCameraExtensionHost {
public:
    // Opens `path` when it is an output device labelled `label`: its descriptor, else -1.
    using Opener = std::function<int(const QString &path, const QByteArray &label)>;
    // How many programs read the device behind a descriptor.
    struct ReaderEvents {
        // Asks the device to report its readers; false when it cannot.
        std::function<bool(int fd)> subscribe;
        // The newest reported count, or none when nothing new was reported.
        std::function<std::optional<quint32>(int fd)> take;
    };

    enum class State { NoDevice, Idle, Writing, Error };

    explicit V4L2CameraExtensionHost(const QString &cardLabel, const QString &deviceFolder = QStringLiteral("/dev"),
                                     Opener opener = {}, ReaderEvents readers = {});
    ~V4L2CameraExtensionHost() override;

    bool hasDevice() const { return m_fd >= 0; }
    QString devicePath() const { return m_devicePath; }
    QString deviceFolder() const { return m_deviceFolder; }
    // Looks for the device when none is open; true when one is open now. A service asked for
    // while there was none starts then.
    bool openDevice();

    void startService(std::shared_ptr<CameraExtensionProvider> provider) override;
    void deliver(const SampleBuffer &sample, quint64 hostTimeInNanoseconds) override;

    // Whether the device says how many programs read it.
    bool knowsReaders() const { return m_readersKnown; }
    State state() const;
    // Why the last write failed; empty when it did not.
    QString errorText() const;
    quint64 conversionCount() const { return m_conversions; }
    quint64 writeCount() const { return m_writes; }

    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

private:
    QString m_cardLabel;
    QString m_deviceFolder;
    Opener m_opener;
    ReaderEvents m_readerEvents;
    std::shared_ptr<CameraExtensionProvider> m_waitingProvider;
    std::atomic<int> m_fd{-1};
    QString m_devicePath;
    mutable std::mutex m_mutex;
    std::vector<uchar> m_frame;
    // Held so that the pool cannot hand the same buffer out with another frame in it.
    std::shared_ptr<PixelBuffer> m_convertedBuffer;
    std::atomic<bool> m_readersKnown{false};
    quint32 m_readers = 0;
    bool m_primed = false;
    QString m_error;
    std::atomic<quint64> m_conversions{0};
    std::atomic<quint64> m_writes{0};
};
