#include "Views/Onboarding/OnboardingServiceAdapters.h"

#include "Core/Managers/Sync/DataManager.h"
#include "Core/Models/AppState.h"

#include <QThreadPool>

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
    DataManager &dataManager = m_dataManager;
    dataManager.loadFromBackend([&dataManager] { dataManager.restartRealtimeListener(); });
}

BackgroundRunner threadPoolBackgroundRunner()
{
    return [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
}
