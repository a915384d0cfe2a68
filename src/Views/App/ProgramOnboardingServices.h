#pragma once

#include "Views/Onboarding/OnboardingServices.h"

#include <memory>

class AccessibilityManager;
class UserNotifications;

// Onboarding's view of the shared accessibility manager.
class AccessibilityManagerOnboarding final : public OnboardingAccessibility {
public:
    explicit AccessibilityManagerOnboarding(AccessibilityManager &manager) : m_manager(manager) {}

    void refresh() override;
    bool isGranted() const override;
    void promptForTrust() override;
    void startPolling() override;
    void subscribeIsGranted(const QObject *context, std::function<void(bool)> handler) override;

private:
    AccessibilityManager &m_manager;
};

// Onboarding's view of the notification centre's authorisation.
class UserNotificationsAuthorization final : public OnboardingNotificationAuthorization {
public:
    explicit UserNotificationsAuthorization(UserNotifications &notifications) : m_notifications(notifications) {}

    void getAuthorizationStatus(std::function<void(int status)> completion) override;
    void requestAuthorization(int options, std::function<void()> completion) override;

    // The notification centre's option bits for onboarding's.
    static int centreOptions(int onboardingOptions);

private:
    UserNotifications &m_notifications;
};

// Opens settings addresses through the workspace.
class WorkspaceSettingsOpener final : public SettingsOpener {
public:
    explicit WorkspaceSettingsOpener(Workspace &workspace) : m_workspace(workspace) {}
    void openUrl(const QUrl &url) override;
    bool canOpenUrl(const QUrl &url) const override;

private:
    Workspace &m_workspace;
};

// The program's onboarding services on its default services and shared managers; made once.
// Their background work is held until releaseOnboardingBackgroundWork().
const OnboardingServices &programOnboardingServices();
// Once the first frame is shown: onboarding's held background work starts, later work at once.
void releaseOnboardingBackgroundWork();
