#pragma once

#include <QString>
#include <memory>

class AccessibilityTrust;
class AdministratorScriptRunner;
class AnalyticsClient;
class CrashReporter;
class MessagingClient;
class PrivacyDatabase;
class RemoteNotifications;
class ScreenCaptureAccess;
class SoftwareUpdater;
class SystemInfo;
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
class UserNotifications;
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
    ScreenCaptureAccess *screenCapture = nullptr;
    PrivacyDatabase *privacyDatabase = nullptr;
    // No push service on Linux: local random tokens, and no push comes from outside.
    RemoteNotifications *remoteNotifications = nullptr;
    MessagingClient *messaging = nullptr;
    // Reports and analytics go to an outbox in the application-support folder; nothing is sent.
    CrashReporter *crashReporter = nullptr;
    AnalyticsClient *analytics = nullptr;
    SoftwareUpdater *softwareUpdater = nullptr;
    SystemInfo *systemInfo = nullptr;

    static PlatformServices &defaults();
    // The app group's preferences suite; null when it cannot be opened.
    Preferences *appGroupPreferences(const QString &groupIdentifier);
};
