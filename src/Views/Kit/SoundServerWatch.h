#pragma once

#include "Audio/SoundServerStatus.h"

#include <QPointer>

// A screen's view of the sound server: the line it shows while the server is away, whether an
// output can be heard, and a call of `changed` on the receiver whenever either changes.
class SoundServerWatch {
public:
    template <typename Receiver, typename Signal>
    void attach(SoundServerStatus *status, Receiver *receiver, Signal changed)
    {
        QObject::disconnect(m_connection);
        QObject::disconnect(m_outputConnection);
        m_status = status;
        if (!status)
            return;
        m_connection = QObject::connect(status, &SoundServerStatus::availableChanged, receiver, changed);
        m_outputConnection = QObject::connect(status, &SoundServerStatus::hasOutputChanged, receiver, changed);
    }
    SoundServerStatus *status() const { return m_status.data(); }
    // "Sound server unavailable" while it is away; empty while it answers or nothing is watched.
    QString message() const { return m_status ? m_status->message() : QString(); }
    // The server answers and has no output but the program's own; false when nothing is watched.
    bool answersWithoutOutput() const { return m_status && m_status->available() && !m_status->hasOutput(); }

private:
    QPointer<SoundServerStatus> m_status;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_outputConnection;
};
