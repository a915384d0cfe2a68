#pragma once

#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>

// What the schedule trigger uses of the session store and the session engine. Tests fill it
// with fakes; `standard()` wires the program's shared store and engine.
struct ScheduleTriggerHooks {
    // Session store: the schedules, the cross-device active list and its first cloud load.
    std::function<QList<ScheduledSession>()> sessions;
    std::function<QList<DorvingSession>()> activeSessions;
    std::function<void(const QList<DorvingSession> &)> setActiveSessions;
    std::function<bool()> hasLoadedFromBackend;
    // Session engine: starts a session under a display name (refusing a running name or id),
    // and the ids of the sessions running on this Mac.
    std::function<void(const MacDorvingSession &, const QString &)> startSession;
    std::function<QList<QUuid>()> runningSessionIds;

    static ScheduleTriggerHooks standard();
};
