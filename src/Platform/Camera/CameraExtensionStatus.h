#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What the camera extension tells the app about its device, in a small owner-only file beside
// the frame exchange's files. The extension rewrites it when its state changes and at least
// every `heartbeatMs`, so a file older than `staleAfterMs` belongs to an extension that is gone.
struct CameraExtensionStatus {
    enum class State {
        // The device is open and frames are written to it.
        Writing,
        // The device is open and no program reads it: nothing is converted or written.
        Idle,
        // No loopback device with the camera's label.
        NoDevice,
        // The device failed; `detail` says how.
        Error,
    };

    State state = State::NoDevice;
    QString detail;
    // Wall-clock milliseconds since the epoch of the last write.
    qint64 heartbeatMs = 0;

    static constexpr qint64 heartbeatIntervalMs = 2000;
    static constexpr qint64 staleAfterMs = 10000;
    static const QString fileName;

    QByteArray encoded() const;
    // None for anything that is not a status this program wrote.
    static std::optional<CameraExtensionStatus> decoded(const QByteArray &bytes);

    bool operator==(const CameraExtensionStatus &) const = default;
};

// Replaces `path` with the status, owner-only, in one rename: a reader never sees half of it.
bool writeCameraExtensionStatus(const QString &path, const CameraExtensionStatus &status);
// None when the file is missing, too long, or not a status.
std::optional<CameraExtensionStatus> readCameraExtensionStatus(const QString &path);
