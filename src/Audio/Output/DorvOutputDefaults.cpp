/*
 * Wires the output manager to the real platform: it registers a factory that builds the router and
 * fills a DorvOutputServices with callbacks for devices, permissions, voice, installed apps and
 * Chrome. The router is owned through the services, while this code keeps only a weak pointer to
 * it. That pointer and a flag let the leftover removal be asked for before or after the router is
 * made. Both are plain variables without a lock, so they belong to the main thread.
 */
#include "Audio/Output/DorvOutputDefaults.h"

#include "Audio/AudioQuitCleanup.h"
#include "Audio/Output/DorvAudioDiscovery.h"
#include "Audio/Output/DorvOutputDevices.h"
#include "Audio/Output/DorvOutputRouter.h"
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Audio/Voice/DorvVoiceManager.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {
// The program's router, once made; and whether the removal was asked for before that.
std::weak_ptr<DorvOutputRouter> programRouter;
bool leftoverRemovalAsked = false;
} // namespace

void removeLeftoverDorvOutputs()
{
    // The flag is set even when a router exists, so a router made later gets the request as well.
    // If none exists yet, the factory reads the flag and passes the request on.
    leftoverRemovalAsked = true;
    if (const std::shared_ptr<DorvOutputRouter> router = programRouter.lock())
        router->removeLeftoverTaps();
}

void installDorvOutputDefaults()
{
    // Nothing is built at this point; the body runs when the manager calls the factory. The
    // platform's audio system and main loop are dereferenced there without a check, so both must
    // be set by then.
    DorvOutputManager::setDefaultServicesFactory([] {
        const PlatformServices &platform = PlatformServices::defaults();
        AudioSystem &audio = *platform.audio;
        // These objects are static because the router and the callbacks refer to them after the
        // factory has returned. The queues are separate so that a start that blocks does not hold
        // back the watchdog or the permission work.
        static LinuxProcessFacts facts;
        static ThreadSerialQueue startQueue(QStringLiteral("com.jqv.dorv.output.engineStart"));
        static ThreadSerialQueue watchdogQueue(QStringLiteral("com.jqv.dorv.output.watchdog"));
        static ThreadSerialQueue permissionQueue(QStringLiteral("com.jqv.dorv.output.permission"));
        DorvOutputServices services;
        services.preferences = platform.standardPreferences;
        services.mainLoop = platform.mainLoop;
        services.workspace = platform.workspace;
        services.permissionQueue = &permissionQueue;
        auto router = std::make_shared<DorvOutputRouter>(audio, facts, *platform.mainLoop, startQueue, watchdogQueue);
        // Loading the sound server's library and asking it waits for the first frame.
        router->deferLeftoverTapRemoval();
        // Deferral comes first, then the removal if it was already asked for. Without this check a
        // request made before the router existed would be lost.
        if (leftoverRemovalAsked)
            router->removeLeftoverTaps();
        programRouter = router;
        // The cleanup holds a weak pointer, so registering it does not keep the router alive; if
        // the router is already gone at quit, it does nothing.
        AudioQuitCleanup::add([weak = std::weak_ptr<DorvOutputRouter>(router)] {
            if (const std::shared_ptr<DorvOutputRouter> alive = weak.lock())
                alive->close();
        });
        services.router = router;
        // Capturing `audio` by reference is sound after the factory returns, because it names the
        // platform's object and not a local. That object must outlive the services.
        services.listOutputDevices = [&audio] { return listOutputDevices(audio); };
        services.defaultOutputDeviceUID = [&audio] { return defaultOutputDeviceUID(audio); };
        services.audioCapturePreflight = [] { return MacPermissionsManager::audioCapturePreflight(); };
        services.preflightCapturePermission = [&audio] { return DorvVoiceEngine::preflightCapturePermission(audio); };
        services.isVoiceActive = [] { return DorvVoiceManager::shared().isActive(); };
        // The manager is both sender and context, so the connection lasts as long as the manager
        // and the handler runs on its thread. What the handler captures must stay valid that long.
        services.observeVoiceActive = [](std::function<void(bool)> handler) {
            QObject::connect(&DorvVoiceManager::shared(), &DorvVoiceManager::isActiveChanged,
                             &DorvVoiceManager::shared(), [handler](bool active) { handler(active); });
        };
        // The changed list is dropped, so the handler only learns that something changed and has
        // to ask for the new state.
        services.installSystemListeners = [&audio](std::function<void()> handler) {
            audio.setRoutingChangedHandler([handler](AudioRoutingList) { handler(); });
        };
        services.chromeUserDataDir = [](qint64 pid) { return chromeUserDataDir(facts, pid); };
        static LinuxInstalledApplications installed(std::make_shared<DesktopEntries>());
        // Ids pass through the alias function, as process ids do in discovery. Otherwise an app
        // picked from this list might not match its own streams.
        services.installedApplications = [] {
            QList<DorvOutputInstalledApp> apps;
            for (const InstalledApplication &app : installed.installedApplications())
                apps.append({dorvOutputApplicationAlias(app.bundleIdentifier), app.name, app.iconPath});
            return apps;
        };
        // The id asked for must already be in alias form. The first app whose alias equals it
        // wins, and the list is walked anew on each call.
        services.installedApplication = [](const QString &id) -> std::optional<DorvOutputInstalledApp> {
            for (const InstalledApplication &app : installed.installedApplications()) {
                if (dorvOutputApplicationAlias(app.bundleIdentifier) == id)
                    return DorvOutputInstalledApp{id, app.name, app.iconPath};
            }
            return std::nullopt;
        };
        services.ownBundleIdentifier =
            platform.paths->infoList().value(QStringLiteral("CFBundleIdentifier")).toString();
        const QString dataHome =
            platform.paths->applicationSupportDirectory().value_or(QDir::homePath() + QStringLiteral("/.local/share"));
        services.chrome.instancesFolder = dataHome + QStringLiteral("/dorv/Chrome Profiles");
        services.chrome.applicationsFolder = dataHome + QStringLiteral("/applications");
        services.chrome.findBrowser = [] { return findChromeBrowser(qEnvironmentVariable("PATH"), QDir::homePath()); };
        // The standard streams go to the null device so that the detached program does not share
        // ours. The QProcess may be destroyed on return, since a detached child is not tied to it.
        // `error` may be null.
        services.chrome.startDetached = [](const QString &program, const QStringList &arguments, QString *error) {
            QProcess process;
            process.setProgram(program);
            process.setArguments(arguments);
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            if (process.startDetached())
                return true;
            if (error)
                *error = process.errorString();
            return false;
        };
        Workspace *workspace = platform.workspace;
        // Asks the desktop's file manager over D-Bus to show the item, blocking the caller for up
        // to five seconds. On an error reply or timeout the enclosing folder is opened instead:
        // for "/a/b" that is "/a".
        services.chrome.reveal = [workspace](const QString &path) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
            const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage && workspace)
                workspace->openURL(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        };
        return services;
    });
}
