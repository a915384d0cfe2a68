/*
 * Binds the schedule trigger to a real session store and engine by wrapping their calls in
 * closures. Each factory extends the previous one, so a change in forStore also reaches the other
 * two.
 */
#include "Core/Managers/Triggers/ScheduleTriggerHooks.h"

#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Managers/Sync/DataManager.h"

#include <QPointer>

// The closures keep a reference to the store, which must outlive every copy of the returned hooks.
ScheduleTriggerHooks ScheduleTriggerHooks::forStore(DataManager &store)
{
    ScheduleTriggerHooks hooks;
    hooks.sessions = [&store] { return store.sessions(); };
    hooks.activeSessions = [&store] { return store.activeSessions(); };
    hooks.setActiveSessions = [&store](const QList<DorvingSession> &list) { store.setActiveSessions(list); };
    hooks.hasLoadedFromBackend = [&store] { return store.hasLoadedFromBackend(); };
    return hooks;
}

ScheduleTriggerHooks ScheduleTriggerHooks::forStoreAndEngine(DataManager &store, MacDorvingManager &engine)
{
    ScheduleTriggerHooks hooks = forStore(store);
    // Guards against a destroyed engine: starting then does nothing and the running list is empty.
    QPointer<MacDorvingManager> self(&engine);
    hooks.startSession = [self](const MacDorvingSession &session, const QString &name) {
        if (self)
            self->startSession(session, name);
    };
    hooks.runningSessionIds = [self] { return self ? self->currentSessions().keys() : QList<QUuid>(); };
    return hooks;
}

ScheduleTriggerHooks ScheduleTriggerHooks::standard()
{
    return forStoreAndEngine(DataManager::shared(), MacDorvingManager::shared());
}
