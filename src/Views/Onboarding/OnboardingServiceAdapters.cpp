/*
 * Connects onboarding's account and background-work interfaces to the application state, the data
 * manager and Qt's global thread pool. Work given to a held runner waits in a state shared with
 * its holder until release passes it on.
 */
#include "Views/Onboarding/OnboardingServiceAdapters.h"

#include "Core/Managers/Sync/DataManager.h"
#include "Core/Models/AppState.h"

#include <QThreadPool>
#include <utility>

AppStateOnboardingAccount::AppStateOnboardingAccount(AppState &appState, DataManager &dataManager,
                                                     const Preferences &standard)
    : m_appState(appState), m_dataManager(dataManager), m_standard(standard)
{
}

bool AppStateOnboardingAccount::hasStoredUser() const
{
    return loadStoredCurrentUser(m_standard).has_value();
}

void AppStateOnboardingAccount::saveCurrentUser(const UserModel &user)
{
    m_appState.saveCurrentUser(user);
}

void AppStateOnboardingAccount::reloadUserData()
{
    // The callback captures the data manager and not `this`, so a load that finishes late does not
    // depend on this adapter.
    DataManager &dataManager = m_dataManager;
    dataManager.loadFromBackend([&dataManager] { dataManager.restartRealtimeListener(); });
}

BackgroundRunner threadPoolBackgroundRunner()
{
    return [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
}

HeldBackgroundRunner::HeldBackgroundRunner(BackgroundRunner runner) : m_state(std::make_shared<State>())
{
    m_state->runner = std::move(runner);
}

BackgroundRunner HeldBackgroundRunner::runner()
{
    // The weak pointer keeps a copied runner from extending the holder's life; work given after
    // the holder is gone is dropped.
    return [state = std::weak_ptr<State>(m_state)](std::function<void()> work) {
        const std::shared_ptr<State> alive = state.lock();
        if (!alive)
            return;
        if (alive->released)
            alive->runner(std::move(work));
        else
            alive->held.push_back(std::move(work));
    };
}

void HeldBackgroundRunner::release()
{
    if (m_state->released)
        return;
    // Set before the loop, so work submitted by a piece that runs in place goes straight through
    // and is not held with nothing left to release it.
    m_state->released = true;
    for (std::function<void()> &work : std::exchange(m_state->held, {}))
        m_state->runner(std::move(work));
}
