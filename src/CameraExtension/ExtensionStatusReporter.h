#pragma once

#include "Platform/Camera/CameraExtensionStatus.h"
#include "Platform/Runtime/MainLoop.h"

#include <QString>
#include <functional>

class Clock;
class V4L2CameraExtensionHost;

// Keeps the extension's status file true: looks at the device's state twice a second, writes
// the file when the state changes and at least every heartbeat, and removes it at the end.
class ExtensionStatusReporter {
public:
    // The current state; the heartbeat is filled in on writing.
    using Source = std::function<CameraExtensionStatus()>;

    ExtensionStatusReporter(QString path, Source source, const Clock &clock, MainLoop &mainLoop);
    ~ExtensionStatusReporter();
    ExtensionStatusReporter(const ExtensionStatusReporter &) = delete;
    ExtensionStatusReporter &operator=(const ExtensionStatusReporter &) = delete;

    // Looks now, writing when due.
    void check();

    static constexpr std::chrono::milliseconds checkInterval{500};

private:
    QString m_path;
    Source m_source;
    const Clock &m_clock;
    std::optional<CameraExtensionStatus> m_written;
    TimerHandle m_timer;
};

// The status of the loopback device as the host sees it.
CameraExtensionStatus statusOfLoopback(const V4L2CameraExtensionHost &host);
