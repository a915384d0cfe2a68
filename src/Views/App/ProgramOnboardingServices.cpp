/*
 * Joins onboarding to the program's platform services and shared managers through thin adapters
 * that forward its calls. The first call to programOnboardingServices() builds the set, and later
 * calls return that same one. Two things are put off beyond that: the account is made when
 * onboarding first uses it, and background work is held until releaseOnboardingBackgroundWork()
 * lets it go. That release reaches the runner inside the set because both functions go through one
 * shared held runner.
 */
#include "Views/App/ProgramOnboardingServices.h"

#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Core/Models/AppState.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Views/Onboarding/OnboardingServiceAdapters.h"

namespace {

// The shared account, made on first use: the data manager must not start before the launch does.
class SharedOnboardingAccount final : public OnboardingAccount {
public:
    bool hasStoredUser() const override { return account().hasStoredUser(); }
    void saveCurrentUser(const UserModel &user) override { account().saveCurrentUser(user); }
    void reloadUserData() override { account().reloadUserData(); }

private:
    static OnboardingAccount &account()
    {
        // As a function-local static this is built by the first account call, so putting a
        // SharedOnboardingAccount into the services does not yet touch AppState::shared() or
        // DataManager::shared().
        static AppStateOnboardingAccount shared(AppState::shared(), DataManager::shared(),
                                                *PlatformServices::defaults().standardPreferences);
        return shared;
    }
};

// The browser scan and the other work onboarding starts wait for the first frame: the welcome
// page shows none of it.
HeldBackgroundRunner &heldBackground()
{
    // Whichever caller comes first makes the runner, so a release before the services are built
    // still acts on the runner they will be given.
    static HeldBackgroundRunner held(threadPoolBackgroundRunner());
    return held;
}

} // namespace

void releaseOnboardingBackgroundWork()
{
    heldBackground().release();
}

void AccessibilityManagerOnboarding::refresh()
{
    m_manager.refresh();
}

bool AccessibilityManagerOnboarding::isGranted() const
{
    return m_manager.isGranted();
}

void AccessibilityManagerOnboarding::promptForTrust()
{
    // The prompt and the poll that waits for its answer.
    m_manager.promptAndPoll();
}

void AccessibilityManagerOnboarding::startPolling()
{
    m_manager.startPolling();
}

void AccessibilityManagerOnboarding::subscribeIsGranted(const QObject *context, std::function<void(bool)> handler)
{
    m_manager.subscribeIsGranted(context, std::move(handler));
}

void UserNotificationsAuthorization::getAuthorizationStatus(std::function<void(int status)> completion)
{
    // The centre's enumerators are matched by name to onboarding's own int constants, so neither
    // side depends on the other's numbering.
    m_notifications.getNotificationSettings([completion](UserNotificationAuthorizationStatus status) {
        switch (status) {
        case UserNotificationAuthorizationStatus::notDetermined:
            completion(notDetermined);
            return;
        case UserNotificationAuthorizationStatus::denied:
            completion(deniedStatus);
            return;
        case UserNotificationAuthorizationStatus::authorized:
            completion(authorized);
            return;
        case UserNotificationAuthorizationStatus::provisional:
            completion(provisional);
            return;
        case UserNotificationAuthorizationStatus::ephemeral:
            completion(ephemeral);
            return;
        }
        // Reached only for a value outside the enumerators above. The completion still runs, so
        // the caller is not left waiting.
        completion(notDetermined);
    });
}

// Translates bit by bit: alert and badge together become kAuthorizationAlert |
// kAuthorizationBadge. Bits other than these three are dropped, and 0 stays 0.
int UserNotificationsAuthorization::centreOptions(int onboardingOptions)
{
    int options = 0;
    if (onboardingOptions & alert)
        options |= kAuthorizationAlert;
    if (onboardingOptions & sound)
        options |= kAuthorizationSound;
    if (onboardingOptions & badge)
        options |= kAuthorizationBadge;
    return options;
}

void UserNotificationsAuthorization::requestAuthorization(int options, std::function<void()> completion)
{
    // Both the answer and the error are dropped, so the completion only says that the request has
    // ended. A caller that needs the outcome has to ask getAuthorizationStatus() afterwards.
    m_notifications.requestAuthorization(centreOptions(options),
                                         [completion](bool, const std::optional<QString> &) { completion(); });
}

void WorkspaceSettingsOpener::openUrl(const QUrl &url)
{
    m_workspace.openURL(url);
}

bool WorkspaceSettingsOpener::canOpenUrl(const QUrl &url) const
{
    return m_workspace.canOpenURL(url);
}

const OnboardingServices &programOnboardingServices()
{
    static const OnboardingServices services = [] {
        PlatformServices &platform = PlatformServices::defaults();
        // The adapters are made with new and kept for the program's life, because the static
        // services built from them are used for just as long.
        auto *accessibility = new AccessibilityManagerOnboarding(AccessibilityManager::shared());
        auto *notifications = new UserNotificationsAuthorization(*platform.userNotifications);
        auto *settings = new WorkspaceSettingsOpener(*platform.workspace);
        auto *account = new SharedOnboardingAccount;
        OnboardingServices services{*accessibility,
                                    *notifications,
                                    *platform.workspace,
                                    *platform.automationConsent,
                                    heldBackground().runner(),
                                    *platform.mainLoop,
                                    *platform.notifications,
                                    *settings,
                                    *account,
                                    platform.browsers};
        // A platform may come without a session; the field then keeps its default.
        if (platform.session)
            services.session = platform.session->description();
        return services;
    }();
    return services;
}
