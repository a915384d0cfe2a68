#pragma once

#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"

#include <QDateTime>
#include <QList>
#include <QUuid>
#include <optional>

// What the session engine reads and writes of the session store: its persisted Mac sessions,
// the cross-device active list, the schedules and the user's blocked lists. Main thread only.
class MacSessionStore {
public:
    virtual ~MacSessionStore() = default;

    // True once the first load of the user's cloud document has finished.
    virtual bool hasLoadedFromBackend() const = 0;
    virtual QList<MacDorvingSession> loadMacSessions() = 0;
    virtual void saveMacSession(const MacDorvingSession &session, const QString &name) = 0;
    // Drops the sessions from both lists, matched by id, with their stop tombstones.
    virtual void removeMacSessions(const QList<QUuid> &ids) = 0;
    virtual void updateSessionDuration(const QUuid &sessionId, double duration) = 0;
    // Whether a live stop tombstone holds the session (stopped here or on another device).
    virtual bool isStopTombstoned(const QUuid &id, const std::optional<QDateTime> &startTime) const = 0;

    virtual QList<DorvedApp> dorvedApps() const = 0;
    virtual QList<DorvedWebsite> dorvedWebsites() const = 0;
    virtual QList<ScheduledSession> sessions() const = 0;
    virtual QList<DorvingSession> activeSessions() const = 0;
};
