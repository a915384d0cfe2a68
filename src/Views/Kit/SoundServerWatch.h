#pragma once

#include "Audio/SoundServerStatus.h"

#include <QPointer>

// A screen's view of the sound server: the line it shows while the server is away, and a call
// of `changed` on the receiver whenever that line changes.
class SoundServerWatch {
public:
    template <typename Receiver, typename Signal>
    void attach(SoundServerStatus *status, Receiver *receiver, Signal changed)
    {
        QObject::disconnect(m_connection);
        m_status = status;
        if (status)
            m_connection = QObject::connect(status, &SoundServerStatus::availableChanged, receiver, changed);
    }
    SoundServerStatus *status() const { return m_status.data(); }
    // "Sound server unavailable" while it is away; empty while it answers or nothing is watched.
    QString message() const { return m_status ? m_status->message() : QString(); }

private:
    QPointer<SoundServerStatus> m_status;
    QMetaObject::Connection m_connection;
};
