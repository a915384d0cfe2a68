/*
 * Hands the assistant's session queries and stop requests straight to the data manager and keeps
 * no copy of the lists; only the open-window check skips the manager, asking the schedule itself
 * against the injected clock.
 */
#include "Assistant/ChatUndorvDataSource.h"

#include "Core/Managers/Sync/DataManager.h"

DataManagerChatSource::DataManagerChatSource(DataManager &dataManager, const Clock &clock)
    : m_dataManager(dataManager), m_clock(clock)
{
}

QList<ScheduledSession> DataManagerChatSource::sessions() const
{
    return m_dataManager.sessions();
}

QList<DorvingSession> DataManagerChatSource::activeSessions() const
{
    return m_dataManager.activeSessions();
}

bool DataManagerChatSource::isActiveNow(const ScheduledSession &schedule) const
{
    return schedule.isActiveNow(m_clock);
}

void DataManagerChatSource::stopSession(const QUuid &scheduleId)
{
    m_dataManager.stopSession(scheduleId);
}
