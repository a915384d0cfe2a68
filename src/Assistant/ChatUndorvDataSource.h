#pragma once

#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"

#include <QList>
#include <QUuid>

class Clock;
class DataManager;

// What the assistant sees of the session data: the schedules, the cross-device active list,
// whether a schedule's window is open now, and ending the running session of one schedule.
class ChatUndorvDataSource {
public:
    virtual ~ChatUndorvDataSource() = default;
    virtual QList<ScheduledSession> sessions() const = 0;
    virtual QList<DorvingSession> activeSessions() const = 0;
    virtual bool isActiveNow(const ScheduledSession &schedule) const = 0;
    // Ends the first active record of that schedule, here or on another device.
    virtual void stopSession(const QUuid &scheduleId) = 0;
};

// The session data manager seen as the assistant's data source.
class DataManagerChatSource final : public ChatUndorvDataSource {
public:
    DataManagerChatSource(DataManager &dataManager, const Clock &clock);
    QList<ScheduledSession> sessions() const override;
    QList<DorvingSession> activeSessions() const override;
    bool isActiveNow(const ScheduledSession &schedule) const override;
    void stopSession(const QUuid &scheduleId) override;

private:
    DataManager &m_dataManager;
    const Clock &m_clock;
};
