#pragma once

#include <QString>
#include <memory>

class AccessibilityTrust;
class BrowserService;
class AudioSystem;
class MicrophonePermission;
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
class InstalledApplications;
class LaunchAgents;
class LocalIdentityProvider;
class MainLoop;
class NotificationCenter;
class Preferences;
class ProcessRunner;
class ScriptRunner;
class SharedSurfaces;
class SecureRandom;
class UserNotifications;
class WebAuthenticationSession;
class Workspace;
class LoginItem;
class Pasteboard;
class SecurityScopedAccess;
class FilePanels;
class WindowList;
class IdleTime;
class DisplaySleep;
class CameraDevices;
class DisplayTransferTables;
class ColorFilter;
class EventTap;
class MaskWindows;
struct SystemLayout;
class DesktopSession;
class ScreenCasts;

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
    // On Linux the user's processes named by their desktop entries, with the X11 active window.
    Workspace *workspace = nullptr;
    // The applications the app pickers offer: on Linux the visible desktop entries.
    InstalledApplications *installedApplications = nullptr;
    ProcessRunner *processes = nullptr;
    ScriptRunner *scripts = nullptr;
    // Browsers with Dorv's extension, through its native-messaging host's socket.
    BrowserService *browsers = nullptr;
    AdministratorScriptRunner *administratorScripts = nullptr;
    Alerts *alerts = nullptr;
    UserNotifications *userNotifications = nullptr;
    AutomationConsent *automationConsent = nullptr;
    // The system files and tools the website rules change: on Linux this machine's /etc/hosts,
    // an nftables table, sudo and pkexec, unless the user turned the Boolean setting below off
    // (read at start; on when none is stored) or the developer switch asks for the simulated
    // system in the data folder (WebsiteRulesChoice).
    SystemLayout *system = nullptr;
    static constexpr const char *websiteRulesOnThisSystemKey = "WebsiteRulesOnThisSystem";
    // The user's launch agents: on Linux a systemd user unit that runs the keep-alive watcher.
    LaunchAgents *launchAgents = nullptr;
    // On Linux: granted when the display offers XInput2; its raw scroll events feed the monitors.
    AccessibilityTrust *accessibility = nullptr;
    EventMonitor *eventMonitor = nullptr;
    // Pixel surfaces shared with the camera extension program: POSIX shared memory.
    SharedSurfaces *sharedSurfaces = nullptr;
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
    SecureRandom *secureRandom = nullptr;
    // The sign-in page's web session: on Linux the local identity provider answers it, behind
    // a sheet of the program (the session object is a QObject the sheet observes).
    WebAuthenticationSession *webAuthentication = nullptr;
    // The sound server through libpulse (PulseAudio or PipeWire's pulse server); Linux asks no
    // consent for the microphone.
    AudioSystem *audio = nullptr;
    MicrophonePermission *microphonePermission = nullptr;
    // The program's XDG autostart entry; Linux has no login-items settings page to open.
    LoginItem *loginItem = nullptr;
    Pasteboard *pasteboard = nullptr;
    // Linux keeps no scope on chosen files: always granted.
    SecurityScopedAccess *securityScopedAccess = nullptr;
    // Qt Quick Dialogs' panels; set by the program once its QML engine exists.
    FilePanels *filePanels = nullptr;
    // The X11 display's windows front to back (EWMH), its MIT-SCREEN-SAVER idle time and DPMS;
    // without a display they answer "unavailable". On Wayland the idle time is the compositor's.
    WindowList *windowList = nullptr;
    IdleTime *idleTime = nullptr;
    DisplaySleep *displaySleep = nullptr;
    // The video4linux cameras, for whether another process uses one.
    CameraDevices *cameraDevices = nullptr;
    // RandR gamma of the X display, restored at quit and after a run that died gray.
    DisplayTransferTables *displayTransferTables = nullptr;
    // A grayscale compositor of our own where no other compositor runs.
    ColorFilter *colorFilter = nullptr;
    // Keyboard and pointer grabs of the X display.
    EventTap *eventTap = nullptr;
    // Screen-share masks and covers; set by the program once its QML engine exists (none: nothing
    // is masked).
    MaskWindows *maskWindows = nullptr;
    // XInput2 raw key and button presses, seen without a grab, for the masking's cover.
    EventTap *listeningEventTap = nullptr;
    // X11 or Wayland, and what the compositor offers: the screens say what cannot work here.
    DesktopSession *session = nullptr;
    // Screen casts of other processes in the PipeWire graph, a sign that the screen is shared.
    ScreenCasts *screenCasts = nullptr;

    static PlatformServices &defaults();
    // The file behind `standardPreferences`, for a process that reads it without the services.
    static QString standardPreferencesFile();
    // The app group's preferences suite; null when it cannot be opened.
    Preferences *appGroupPreferences(const QString &groupIdentifier);
};
