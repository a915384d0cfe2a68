#pragma once

#include <QString>
#include <memory>

class AccessibilityTrust;
class AdministratorScriptRunner;
class Alerts;
class AppPaths;
class AuthClient;
class AutomationConsent;
class Clock;
class DocumentDatabase;
class EventMonitor;
class LaunchAgents;
class LocalIdentityProvider;
class MainLoop;
class NotificationCenter;
class Preferences;
class ProcessRunner;
class ScriptRunner;
class SecureRandom;
class UserNotifications;
class WebAuthenticationSession;
class Workspace;
struct SystemLayout;

// The program's default services, built once on first use (after the QCoreApplication).
// Managers take the services they use through their constructors; their shared() instances
// take them from here. Tests never call this: they build simulated services themselves.
struct PlatformServices {
    Clock *clock = nullptr;
    MainLoop *mainLoop = nullptr;
    Preferences *standardPreferences = nullptr;
    AppPaths *paths = nullptr;
    NotificationCenter *notifications = nullptr;
    AuthClient *auth = nullptr;
    // The identity provider behind `auth`, for the sign-in flow.
    LocalIdentityProvider *identityProvider = nullptr;
    DocumentDatabase *documentDatabase = nullptr;
    Workspace *workspace = nullptr;
    ProcessRunner *processes = nullptr;
    ScriptRunner *scripts = nullptr;
    AdministratorScriptRunner *administratorScripts = nullptr;
    Alerts *alerts = nullptr;
    UserNotifications *userNotifications = nullptr;
    AutomationConsent *automationConsent = nullptr;
    // The system files and tools the website rules change: on Linux a simulated system in the
    // data folder, never the machine's own.
    SystemLayout *system = nullptr;
    // The user's launch agents: on Linux a Library folder in the simulated system and an
    // in-process launchctl.
    LaunchAgents *launchAgents = nullptr;
    AccessibilityTrust *accessibility = nullptr;
    EventMonitor *eventMonitor = nullptr;
    SecureRandom *secureRandom = nullptr;
    // The sign-in page's web session: on Linux the local identity provider answers it, behind
    // a sheet of the program (the session object is a QObject the sheet observes).
    WebAuthenticationSession *webAuthentication = nullptr;

    static PlatformServices &defaults();
    // The app group's preferences suite; null when it cannot be opened.
    Preferences *appGroupPreferences(const QString &groupIdentifier);
};
