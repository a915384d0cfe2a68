#pragma once

#include "Platform/Media/CameraExtensionHost.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QFile>
#include <QString>

// A recording device in place of a real client, for tests and for looking at what the camera
// sends: it streams from the service's start and writes, for each sent sample, one line
// "<host time in ns> <width>x<height> <digest>" to "samples.txt" in its folder, and every 30th
// sample (the first included) as "frame-<index>.png".
class RecordingCameraExtensionHost final : public OneClientCameraExtensionHost {
public:
    explicit RecordingCameraExtensionHost(QString folder);
    ~RecordingCameraExtensionHost() override;

    // False when the folder or its samples file cannot be made.
    bool isOpen() const { return m_lines.isOpen(); }
    QString folder() const { return m_folder; }

    // The hexadecimal SHA-1 of the buffer's rows (4 × width bytes each, padding left out).
    static QString digest(const PixelBuffer &buffer);
    static QString pictureName(qint64 index);

protected:
    void deliver(const SampleBuffer &sample, quint64 hostTimeInNanoseconds) override;

private:
    QString m_folder;
    std::mutex m_mutex;
    QFile m_lines;
    qint64 m_index = 0;
    ThreadSerialQueue m_pictures {QStringLiteral("com.dorv.cameraRecording")};
};
