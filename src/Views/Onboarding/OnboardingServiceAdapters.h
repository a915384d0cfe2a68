#pragma once

#include "Views/Onboarding/OnboardingServices.h"

#include <memory>
#include <vector>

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

// A runner that keeps the pieces it is given until it is released, then hands them to `runner` in
// the order given, and every later piece at once. Main thread only.
class HeldBackgroundRunner {
public:
    explicit HeldBackgroundRunner(BackgroundRunner runner);

    // Runs through this holder for as long as the holder lives.
    BackgroundRunner runner();
    void release();
    bool isReleased() const { return m_state->released; }

private:
    struct State {
        BackgroundRunner runner;
        bool released = false;
        std::vector<std::function<void()>> held;
    };
    std::shared_ptr<State> m_state;
};
