/*
 * Polls a status source on the main loop and mirrors it to a file, keeping a copy of the last
 * status written so that an unchanged one is skipped until its heartbeat is due. The constructor
 * checks once at once, and the repeating timer carries on from there.
 */
#include "CameraExtension/ExtensionStatusReporter.h"

#include "Platform/Media/V4L2CameraExtensionHost.h"
#include "Platform/Runtime/Clock.h"

#include <QFile>

ExtensionStatusReporter::ExtensionStatusReporter(QString path, Source source, const Clock &clock, MainLoop &mainLoop)
    : m_path(std::move(path)), m_source(std::move(source)), m_clock(clock)
{
    check();
    m_timer = mainLoop.repeating(checkInterval, [this] { check(); });
}

ExtensionStatusReporter::~ExtensionStatusReporter()
{
    // The timer goes first, so that no later check can write the file again after its removal.
    m_timer.reset();
    // An extension that is gone reports nothing, rather than its last state.
    QFile::remove(m_path);
}

void ExtensionStatusReporter::check()
{
    CameraExtensionStatus status = m_source();
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    if (m_written && m_written->state == status.state && m_written->detail == status.detail
        && now - m_written->heartbeatMs < CameraExtensionStatus::heartbeatIntervalMs)
        return;
    status.heartbeatMs = now;
    // Remembered after a successful write alone, so a failed write is tried again at the next
    // check, 500 ms later.
    if (writeCameraExtensionStatus(m_path, status))
        m_written = status;
}

CameraExtensionStatus statusOfLoopback(const V4L2CameraExtensionHost &host)
{
    CameraExtensionStatus status;
    switch (host.state()) {
    case V4L2CameraExtensionHost::State::NoDevice:
        status.state = CameraExtensionStatus::State::NoDevice;
        break;
    case V4L2CameraExtensionHost::State::Idle:
        status.state = CameraExtensionStatus::State::Idle;
        break;
    case V4L2CameraExtensionHost::State::Writing:
        status.state = CameraExtensionStatus::State::Writing;
        break;
    case V4L2CameraExtensionHost::State::Error:
        status.state = CameraExtensionStatus::State::Error;
        status.detail = QStringLiteral("The virtual camera device failed: ") + host.errorText();
        break;
    }
    return status;
}
