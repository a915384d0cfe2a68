#pragma once

#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>

class DataManager;
class MacDorvingManager;

// What the schedule trigger uses of the session store and the session engine. Tests fill it
// with fakes; `standard()` wires the program's shared store and engine. A hook left empty
// counts as a store without schedules or an engine that runs nothing.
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

    // The store's part taken from the given session store; the engine's part left empty.
    static ScheduleTriggerHooks forStore(DataManager &store);
    static ScheduleTriggerHooks forStoreAndEngine(DataManager &store, MacDorvingManager &engine);
    static ScheduleTriggerHooks standard();
};
