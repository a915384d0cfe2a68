#include "Core/Managers/ScheduleTriggerHooks.h"

// Until the session store and the engine are part of the program, the schedule trigger sees no
// schedules and starts nothing.
ScheduleTriggerHooks ScheduleTriggerHooks::standard()
{
    ScheduleTriggerHooks hooks;
    hooks.sessions = [] { return QList<ScheduledSession>(); };
    hooks.activeSessions = [] { return QList<DorvingSession>(); };
    hooks.setActiveSessions = [](const QList<DorvingSession> &) {};
    hooks.hasLoadedFromBackend = [] { return false; };
    hooks.startSession = [](const MacDorvingSession &, const QString &) {};
    hooks.runningSessionIds = [] { return QList<QUuid>(); };
    return hooks;
}
