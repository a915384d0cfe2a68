#include "Core/Managers/ScheduleTriggerHooks.h"

#include "Core/Managers/DataManager.h"

ScheduleTriggerHooks ScheduleTriggerHooks::forStore(DataManager &store)
{
    ScheduleTriggerHooks hooks;
    hooks.sessions = [&store] { return store.sessions(); };
    hooks.activeSessions = [&store] { return store.activeSessions(); };
    hooks.setActiveSessions = [&store](const QList<DorvingSession> &list) { store.setActiveSessions(list); };
    hooks.hasLoadedFromBackend = [&store] { return store.hasLoadedFromBackend(); };
    return hooks;
}

// The session engine is not part of the program yet: until it is, the schedule trigger starts
// nothing on this Mac and sees nothing running there.
ScheduleTriggerHooks ScheduleTriggerHooks::standard()
{
    return forStore(DataManager::shared());
}
