#pragma once

#include <QString>
#include <memory>

class AccessibilityTrust;
class AppPaths;
class AuthClient;
class Clock;
class DocumentDatabase;
class EventMonitor;
class LocalIdentityProvider;
class MainLoop;
class NotificationCenter;
class Preferences;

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
    AccessibilityTrust *accessibility = nullptr;
    EventMonitor *eventMonitor = nullptr;

    static PlatformServices &defaults();
    // The app group's preferences suite; null when it cannot be opened.
    Preferences *appGroupPreferences(const QString &groupIdentifier);
};
