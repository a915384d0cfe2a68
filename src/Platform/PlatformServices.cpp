/*
 * Builds the set of platform services the program runs on and picks, for several of them, between
 * a real and a simulated or local variant. `defaults` does this once, in an order where each
 * object is created before those that take a reference to it; environment variables, saved
 * preferences, the kind of application object and the desktop session steer the choices.
 * `appGroupPreferences` works apart from that, opening one preferences file per group on demand
 * and keeping it for later calls.
 */
#include "Platform/PlatformServices.h"

#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Browser/ExtensionAutomationConsent.h"
#include "Platform/Browser/LinuxBrowserService.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/CloudDatabaseChoice.h"
#include "Platform/Cloud/CrashReporter.h"
#include "Platform/Cloud/FirestoreModule.h"
#include "Platform/Cloud/LocalAuthClient.h"
#include "Platform/Cloud/PushMessaging.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Cloud/WebAuthenticationSession.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Desktop/PrivacyDatabase.h"
#include "Platform/Desktop/QtShell.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/SecurityScopedAccess.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/WaylandIdleTime.h"
#include "Platform/Desktop/WaylandToplevels.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Desktop/X11Screens.h"
#include "Platform/Camera/V4L2CameraDevices.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Session/DesktopSession.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SecureRandom.h"
#include "Platform/Runtime/WebsiteRulesChoice.h"
#include "Platform/System/AdministratorScriptRunner.h"
#include "Platform/System/ChildProcesses.h"
#include "Platform/System/KeepAlive.h"
#include "Platform/System/LaunchAgents.h"
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptRunner.h"
#include "Platform/System/SimulatedSystem.h"
#include "Platform/System/SoftwareUpdater.h"
#include "Platform/System/SystemInfo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <mutex>

namespace {

QString configFile(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/dorv/")
           + name + QStringLiteral(".json");
}

// The simulated system lives in the data folder; its tools are written afresh at each start.
SystemLayout *simulatedSystem(const AppPaths &paths)
{
    // Falls back to the temporary folder when there is no application-support folder, so a layout
    // is produced in either case.
    const QString base = paths.applicationSupportDirectory().value_or(QDir::tempPath());
    const QString root = base + QStringLiteral("/dorv/SimulatedSystem");
    // If installing fails, the layout still describes the same root, so callers get a non-null
    // pointer.
    return new SystemLayout(SimulatedSystem::install(root).value_or(SystemLayout::simulated(root)));
}

// Returns an object the caller owns. The emulator's token callback keeps a reference to `auth`, so
// `auth` must outlive the database.
DocumentDatabase *cloudDatabase(const Preferences &preferences, const AuthClient &auth, const QString &embeddedFile)
{
    const CloudDatabaseChoice choice = CloudDatabaseChoice::choose(
        qEnvironmentVariable("FIRESTORE_EMULATOR_HOST"),
        preferences.value(CloudDatabaseChoice::projectSettingKey).toString(), qEnvironmentVariable("GCLOUD_PROJECT"),
        embeddedFile);
    consoleLog(choice.startupLine());
    switch (choice.engine) {
    case CloudDatabaseChoice::Engine::FirestoreEmulator: {
        // The emulator's rules see the signed-in user through an unsigned token.
        const QString project = choice.projectId;
        return openFirestoreDocumentDatabase(
                   FirestoreDocumentDatabase::emulator(choice.host, project,
                                                       [&auth, project]() -> std::optional<QString> {
                                                           // The user is looked up each time a token is asked
                                                           // for, so a later sign-in or sign-out takes effect
                                                           // without reopening the database. Without a user
                                                           // there is no token.
                                                           const auto user = auth.currentUser();
                                                           if (!user)
                                                               return std::nullopt;
                                                           return FirestoreDocumentDatabase::emulatorIdToken(user->uid,
                                                                                                             project);
                                                       }))
            .release();
    }
    case CloudDatabaseChoice::Engine::Firestore:
        // The local sign-in issues no token that the hosted service accepts: calls go without
        // one and the service refuses them as a sign-in problem.
        return openFirestoreDocumentDatabase(
                   FirestoreDocumentDatabase::hosted(choice.projectId, [] { return std::optional<QString>(); }))
            .release();
    case CloudDatabaseChoice::Engine::Embedded:
        // Leaves the switch for the SQLite database below, the only engine that uses
        // `embeddedFile` directly.
        break;
    }
    return new SqliteDocumentDatabase(embeddedFile);
}

// A process without a widget application (no dialogs) goes on with an alert's first choice when
// it is the one that moves forward, and otherwise with its last.
int answerAlert(const Alert &alert)
{
    // With no buttons there is no valid index, and the last line would give the same -1.
    if (alert.buttons.isEmpty())
        return -1;
    if (alert.buttons.first() == QLatin1String("Continue") || alert.buttons.first() == QLatin1String("OK"))
        return 0;
    // For "Cancel", "OK" the first button does not move forward, so the answer is index 1; for
    // "OK", "Cancel" the check above already answered 0.
    return int(alert.buttons.size()) - 1;
}

} // namespace

// The first call builds everything, and other threads calling meanwhile wait for it. The
// application object should exist by then, because its paths, arguments and type are read here. No
// constructor below may call `defaults` itself, as re-entering a static's initialisation is
// undefined.
PlatformServices &PlatformServices::defaults()
{
    static PlatformServices services = [] {
        // The services are given references to the objects behind these pointers, not to `s`
        // itself, so they stay valid when `s` is returned.
        PlatformServices s;
        // Clock, main loop, preferences and paths come first because later lines dereference them.
        s.clock = new SystemClock;
        s.mainLoop = new QtMainLoop;
        s.standardPreferences = new FilePreferences(configFile(QStringLiteral("preferences")));
        s.paths = new StandardAppPaths;
        s.notifications = &NotificationCenter::shared();
        // The cloud backend's embedded stand-ins, in the product's application-support folder.
        // Without that folder the paths are empty and sign-in and the database report errors.
        const auto support = s.paths->applicationSupportDirectory();
        // With a support folder "/x", "clouddb.sqlite" becomes "/x/Dorv/clouddb.sqlite". The
        // capital D matters: `simulatedSystem` uses "/dorv/", another folder where names are
        // case-sensitive. The lambda refers to the local `support`, so it must not be kept beyond
        // this block.
        const auto inDorv = [&support](const QString &relative) {
            return support ? *support + QStringLiteral("/Dorv/") + relative : QString();
        };
        s.identityProvider = new LocalIdentityProvider(inDorv(QStringLiteral("Identity/identity.key")), *s.clock);
        // The order of these three is fixed: sign-in uses the identity provider, and the database
        // uses sign-in and the preferences.
        s.auth = new LocalAuthClient(*s.identityProvider, inDorv(QStringLiteral("Identity/session.json")));
        s.documentDatabase = cloudDatabase(*s.standardPreferences, *s.auth, inDorv(QStringLiteral("clouddb.sqlite")));
        // One instance is shared by the workspace, the installed applications, the window list and
        // the browser lookup, so they identify programs from the same data.
        const auto identity = std::make_shared<const ApplicationIdentity>();
        // Kept under its concrete type because the window list, and on some sessions the toplevel
        // list, can be attached only further down.
        auto *workspace = new LinuxWorkspace(*s.mainLoop, QStringLiteral("/proc"), identity,
                                             std::make_shared<X11ActiveWindow>());
        s.workspace = workspace;
        s.installedApplications = new LinuxInstalledApplications(identity->sharedEntries());
        s.processes = new QtProcessRunner;
        // Created even when the real system is chosen, since its `osascript` is used in both
        // branches.
        SystemLayout *simulated = simulatedSystem(*s.paths);
        // Browsers are scripted through the simulated system in either case.
        s.scripts = new ProcessScriptRunner(*s.processes, simulated->osascript);
        // The developer switch, from the environment or the command line, wins over the saved
        // setting.
        const bool simulatedRequested = WebsiteRulesChoice::simulatedSystemRequested(
            qEnvironmentVariable(WebsiteRulesChoice::simulatedSystemVariable), QCoreApplication::arguments());
        if (!simulatedRequested && WebsiteRulesChoice::onThisSystemSetting(*s.standardPreferences)) {
            s.system = new SystemLayout(SystemLayout::linuxSystem());
            // Only the script tool is swapped; the rest of the layout stays that of the real
            // system.
            s.system->osascript = simulated->osascript;
            // The installed administrator shell takes the program's requests alone; pkexec then asks
            // with Dorv's own polkit message.
            const QFileInfo adminShell(QCoreApplication::applicationDirPath()
                                       + QStringLiteral("/../libexec/dorv/dorv-admin-shell"));
            // An absent or non-executable shell is passed on as an empty path. Otherwise the path
            // is resolved first: from "/usr/bin" the ".." form becomes
            // "/usr/libexec/dorv/dorv-admin-shell", provided no links are involved.
            s.administratorScripts = new PkexecAdministratorScriptRunner(
                *s.processes, QStringLiteral("pkexec"),
                adminShell.isFile() && adminShell.isExecutable() ? adminShell.canonicalFilePath() : QString());
            consoleLog(QStringLiteral("🛡️ Website rules go to this computer's hosts file and firewall"));
        } else {
            consoleLog(simulatedRequested
                           ? QStringLiteral("🧪 Website rules go to the simulated system (developer switch)")
                           : QStringLiteral("ℹ️ Website rules go to the simulated system: \"Block Websites on This "
                                            "Computer\" is off"));
            s.system = simulated;
            s.administratorScripts =
                new SimulatedAdministratorScriptRunner(s.processes, s.system->administratorShell);
        }
        // The cast gives null both for a plain `QCoreApplication` and when no application object
        // exists, so either case gets the alerts that answer themselves.
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            s.alerts = new DialogAlerts;
        } else {
            auto *alerts = new SimulatedAlerts;
            alerts->setDefaultAnswerer(answerAlert);
            s.alerts = alerts;
        }
        s.userNotifications = new FreedesktopUserNotifications(*s.mainLoop);
        s.launchAgents = new SystemdUserAgents(
            *s.processes, SystemdUserAgents::standardOptions(QCoreApplication::applicationFilePath()));
        s.accessibility = new LinuxAccessibilityTrust;
        s.eventMonitor = new LinuxEventMonitor(*s.mainLoop);
        s.sharedSurfaces = new PosixSharedSurfaces;
        s.screenCapture = new LinuxScreenCaptureAccess;
        s.privacyDatabase = new LinuxPrivacyDatabase;
        s.remoteNotifications = new LocalRemoteNotifications(*s.mainLoop);
        s.messaging = new LocalMessagingClient(*s.mainLoop, inDorv(QStringLiteral("Messaging/token")));
        s.crashReporter = new OutboxCrashReporter(inDorv(QStringLiteral("Outbox")));
        s.analytics = new OutboxAnalyticsClient(inDorv(QStringLiteral("Outbox")));
        // An installed program has its desktop entry under its own prefix.
        const bool installed = QFileInfo::exists(QCoreApplication::applicationDirPath()
                                                 + QStringLiteral("/../share/applications/com.jqv.dorv.desktop"));
        // An installed program passes an empty path, any other its own executable. With the
        // program in "/usr/bin", the entry checked above lies in "/usr/share/applications".
        s.softwareUpdater =
            new PackageManagerUpdater(*s.alerts, installed ? QString() : QCoreApplication::applicationFilePath());
        s.systemInfo = new LinuxSystemInfo;
        // Must be set before the web authentication on the next line, which takes it by reference.
        s.secureRandom = &SystemSecureRandom::shared();
        s.webAuthentication = new LocalWebAuthenticationSession(*s.identityProvider, *s.secureRandom, *s.mainLoop);
        s.audio = new PulseAudioSystem;
        s.microphonePermission = new LinuxMicrophonePermission;
        // Used twice below, for the login item itself and for working out which program it starts;
        // it is empty if the key is missing.
        const QString bundleIdentifier = s.paths->infoList().value(QStringLiteral("CFBundleIdentifier")).toString();
        s.loginItem = new XdgAutostartLoginItem(
            bundleIdentifier,
            XdgAutostartLoginItem::programToStart(QCoreApplication::applicationFilePath(), bundleIdentifier));
        s.pasteboard = new QtPasteboard;
        s.securityScopedAccess = new GrantedSecurityScopedAccess;
        s.windowList = new X11WindowList(QString(), identity);
        // Completes the workspace created earlier. The window list could not be passed to its
        // constructor because it did not exist yet.
        workspace->setWindowList(s.windowList);
        // Needs the window list from above and has to precede the automation consent, which refers
        // to `s.browsers`.
        s.browsers = new LinuxBrowserService(QString(), LinuxBrowserService::browserOfHost(identity, s.windowList));
        // A browser's consent is its extension.
        s.automationConsent = new ExtensionAutomationConsent(*s.browsers);
        s.displaySleep = new X11DisplaySleep;
        s.cameraDevices = new V4L2CameraDevices;
        s.displayTransferTables = new LinuxDisplayTransferTables(*s.mainLoop);
        // The child-process object is reachable only through the reference given here; no field of
        // the services holds it, so nothing in this function can free it later.
        s.colorFilter = new LinuxColorFilter(*new QtChildProcesses);
        s.eventTap = new LinuxEventTap(*s.mainLoop);
        s.listeningEventTap = new LinuxListeningEventTap(*s.mainLoop);
        // Assigned before the choices below, which all read its description.
        s.session = new LinuxDesktopSession;
        consoleLog(QStringLiteral("[Session] ") + s.session->description().summary());
        // A wlroots compositor's window list names the app in front, native Wayland apps included.
        if (s.session->description().offers(WaylandProtocol::foreignToplevel))
            workspace->setToplevels(std::make_shared<WaylandToplevels>());
        // On Wayland only the compositor sees all input; XWayland has no screen-saver extension.
        if (s.session->description().kind == SessionDescription::Kind::wayland) {
            // Held under its concrete type so that `source` can be asked.
            auto *idle = new WaylandIdleTime(*s.clock);
            if (idle->source() == WaylandIdleTime::Source::none)
                consoleLog(QStringLiteral("[Session] The compositor tells no idle time: stepping away is not seen"));
            // Set even when the compositor offers no source, so callers find an object here on
            // both kinds of session.
            s.idleTime = idle;
        } else {
            s.idleTime = new X11IdleTime;
        }
        s.screenCasts = new PipeWireScreenCasts;
        return s;
    }();
    return services;
}

QString PlatformServices::standardPreferencesFile()
{
    // The same path that `defaults` opens, obtained without building the services.
    return configFile(QStringLiteral("preferences"));
}

// Gives the same object for the same group each time, so callers share one view of the file and
// must not delete it. The table is static, so it is shared between `PlatformServices` instances
// too: whichever asks first for a group decides the folder.
Preferences *PlatformServices::appGroupPreferences(const QString &groupIdentifier)
{
    static std::mutex mutex;
    static QHash<QString, Preferences *> suites;
    // Held for the whole call, so two threads asking for a new group cannot create two objects for
    // one file.
    std::lock_guard lock(mutex);
    // `value` yields null for an unknown group, which falls through to creating it.
    if (auto *existing = suites.value(groupIdentifier))
        return existing;
    if (!paths)
        return nullptr;
    const auto container = paths->appGroupContainer(groupIdentifier);
    // A failure is not remembered: the next call for this group asks for its container again.
    if (!container)
        return nullptr;
    auto *suite = new FilePreferences(*container + QStringLiteral("/Preferences.json"));
    suites.insert(groupIdentifier, suite);
    return suite;
}
