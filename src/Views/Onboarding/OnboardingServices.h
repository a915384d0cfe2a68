#pragma once

#include "Core/Models/UserModel.h"
#include "Platform/Session/DesktopSession.h"

#include <QObject>
#include <QUrl>
#include <functional>

class AutomationConsent;
class BrowserService;
class MainLoop;
class NotificationCenter;
class Workspace;

// What onboarding asks of the Accessibility trust (the shared accessibility manager in the
// program).
class OnboardingAccessibility {
public:
    virtual ~OnboardingAccessibility() = default;
    // Reads the trust again.
    virtual void refresh() = 0;
    virtual bool isGranted() const = 0;
    // Shows the system prompt that leads to the Accessibility list; its answer is not read.
    virtual void promptForTrust() = 0;
    // Re-reads the trust every second until it is granted.
    virtual void startPolling() = 0;
    // The handler gets the current value at once and then each change, on the main thread,
    // until the context object is destroyed.
    virtual void subscribeIsGranted(const QObject *context, std::function<void(bool)> handler) = 0;
};

// The user-notification centre's authorisation.
class OnboardingNotificationAuthorization {
public:
    // The system's raw authorisation statuses.
    enum Status { notDetermined = 0, deniedStatus = 1, authorized = 2, provisional = 3, ephemeral = 4 };
    // The option bits of a request.
    static constexpr int alert = 4;
    static constexpr int sound = 2;
    static constexpr int badge = 1;

    virtual ~OnboardingNotificationAuthorization() = default;
    // The completion runs once, on any thread.
    virtual void getAuthorizationStatus(std::function<void(int status)> completion) = 0;
    // May show the system's question; the completion runs once, on any thread.
    virtual void requestAuthorization(int options, std::function<void()> completion) = 0;
};

// Opens a System Settings address (the workspace's open).
class SettingsOpener {
public:
    virtual ~SettingsOpener() = default;
    virtual void openUrl(const QUrl &url) = 0;
    // Whether this desktop has something that opens the address.
    virtual bool canOpenUrl(const QUrl &url) const = 0;
};

// The signed-in account as onboarding sees it.
class OnboardingAccount {
public:
    virtual ~OnboardingAccount() = default;
    // Whether a user is stored that loads as a user.
    virtual bool hasStoredUser() const = 0;
    // Stores the user as the current user and publishes it.
    virtual void saveCurrentUser(const UserModel &user) = 0;
    // Reloads the user's data from the backend, then restarts the realtime listener.
    virtual void reloadUserData() = 0;
};

// Runs one piece of work off the main thread; pieces are not serialised.
using BackgroundRunner = std::function<void(std::function<void()> work)>;

struct OnboardingServices {
    OnboardingAccessibility &accessibility;
    OnboardingNotificationAuthorization &notifications;
    Workspace &workspace;
    AutomationConsent &automation;
    BackgroundRunner background;
    MainLoop &mainLoop;
    // Where the application posts that it became active.
    NotificationCenter &appEvents;
    SettingsOpener &settings;
    OnboardingAccount &account;
    // Whose extensions connecting and going the Browser Automation page follows; none follows nothing.
    BrowserService *browsers;
    // The desktop the features are promised for.
    SessionDescription session = SessionDescription::ofKind(SessionDescription::Kind::x11);
};
