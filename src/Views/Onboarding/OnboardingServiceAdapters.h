#pragma once

#include "Views/Onboarding/OnboardingServices.h"

class AppState;
class DataManager;
class Preferences;

// The account onboarding sees: the stored current user, the shared application state and the
// data manager's reload.
class AppStateOnboardingAccount final : public OnboardingAccount {
public:
    AppStateOnboardingAccount(AppState &appState, DataManager &dataManager, const Preferences &standard);

    bool hasStoredUser() const override;
    void saveCurrentUser(const UserModel &user) override;
    void reloadUserData() override;

private:
    AppState &m_appState;
    DataManager &m_dataManager;
    const Preferences &m_standard;
};

// Runs each piece on Qt's global thread pool.
BackgroundRunner threadPoolBackgroundRunner();
