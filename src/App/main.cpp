#include "Audio/AudioQuitCleanup.h"
#include "Audio/Output/DorvOutputDefaults.h"
#include "Audio/Voice/DorvVoiceManager.h"
#include "Camera/CameraEngineServices.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Sessions/StrictModeKeepAlive.h"
#include "Core/Managers/Shell/MacAppDelegate.h"
#include "Core/Managers/Shell/ProgramStart.h"
#include "Core/Managers/Shell/UpdaterManager.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Core/Models/AppGroupIdentifier.h"
#include "Core/Models/AppState.h"
#include "Core/Services/Analytics.h"
#include "Core/Services/DorvLogger.h"
#include "Platform/Audio/EndedRunWatch.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Browser/BrowserHostManifests.h"
#include "Platform/Browser/BrowserService.h"
#include "Platform/Browser/LinuxBrowserService.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Views/Kit/BrowserExtensionGuide.h"
#include "Views/Kit/TrayPresence.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/GraphicsDriverPreload.h"
#include "Platform/Desktop/LayerShellOverlay.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Desktop/QtShell.h"
#include "Platform/Desktop/SingleInstance.h"
#include "Platform/Desktop/X11Screens.h"
#include "Platform/Desktop/X11Stacking.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Modules.h"
#include "Platform/Runtime/QuitSignals.h"
#include "Platform/Session/DesktopSession.h"
#include "Views/App/DorvMacApp.h"
#include "Views/App/ProgramOnboardingServices.h"
#include "Views/DorvQml.h"
#include "Views/DorvScreen/DorvScreenOverlayWindow.h"
#include "Views/DorvScreen/LayerShellBreakOverlay.h"
#include "Views/DorvSharing/QuickMaskWindows.h"
#include "Views/Support/FeedbackReportView.h"
#include "Views/Support/LogViewerView.h"
#include "Views/Support/QuickInspector.h"
#include "Views/Support/SupportWindows.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>
#include <csignal>
#include <cstdio>

namespace {

std::optional<QByteArray> resourceBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The installation check: one module from where the program looks for modules, then quit.
void checkInstallationAndQuit()
{
    consoleLog(QStringLiteral("🖼️ First frame drawn"));
    int status = 1;
    for (const QString &path : moduleCandidates(QStringLiteral("libdorv_video_frames.so"))) {
        if (!QFile::exists(path))
            continue;
        QLibrary module(path);
        if (module.load()) {
            consoleLog(QStringLiteral("🧩 Module loaded: ") + QFileInfo(path).canonicalFilePath());
            status = 0;
        } else {
            consoleLog(QStringLiteral("❌ Module not loaded: ") + module.errorString());
        }
        break;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    // A closed output (the terminal or the pipe of a program that ended) is an error to ignore,
    // never the end of the program: strict mode's watcher and the copies it starts outlive it.
    std::signal(SIGPIPE, SIG_IGN);

    // Strict mode's watcher: no window, no services, only the stored setting and sessions.
    if (argc == 2 && qstrcmp(argv[1], "--keep-alive") == 0)
        return runStrictModeKeepAlive(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());

    const QVariantMap infoList = StandardAppPaths().infoList();
    // Answered by the copy asked, before any other copy is looked for.
    if (argc == 2 && (qstrcmp(argv[1], "--help") == 0 || qstrcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: dorv [--simulated-system]\n"
                    "       dorv --version | --help\n\n"
                    "Runs Dorv; a copy already running for this user is brought forward instead.\n\n"
                    "  --simulated-system  send website rules to a simulated system in the data folder,\n"
                    "                      never to this computer's hosts file and firewall\n"
                    "                      (DORV_SIMULATED_SYSTEM=1 does the same)\n"
                    "  --version           print the version and exit\n"
                    "  -h, --help          print this help and exit\n");
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], "--version") == 0) {
        std::printf("dorv %s\n", qPrintable(infoList.value(QStringLiteral("CFBundleShortVersionString")).toString()));
        return 0;
    }

    // One copy per user. A second one brings the first forward and ends before any other step.
    SingleInstanceGuard guard(infoList.value(QStringLiteral("CFBundleIdentifier")).toString());
    if (const std::optional<qint64> other = guard.acquire()) {
        consoleLog(QStringLiteral("⚠️ Another instance of dorv (pid %1) is already running — activating it and exiting")
                       .arg(*other));
        guard.activateOtherCopy();
        return 0;
    }

    // The program's windows go where its features work best: X11 (XWayland included), then native
    // Wayland; without a display the program still runs, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", LinuxDesktopSession::probe(QProcessEnvironment::systemEnvironment()).qtPlatform());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorv"));
    // The desktop entry's name; the window's class ("Dorv") is its StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.jqv.dorv"));
    QApplication::setOrganizationDomain(QStringLiteral("jqv.com"));
    QApplication::setApplicationVersion(infoList.value(QStringLiteral("CFBundleShortVersionString")).toString());
    QmlModuleWarmUp qmlModuleWarmUp;
    // Beside the modules' warm-up: the first window's GL context needs the driver.
    GraphicsDriverPreload graphicsDriver;
    graphicsDriver.start();
    // SIGTERM, SIGINT and SIGHUP end the process like the end of the desktop session: never refused,
    // also with an alert, a sheet or a second window open.
    installQuitSignalHandlers();

    ProgramStart::tightenPrivateFolders(
        StandardAppPaths(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/dorv"),
        appGroupIdentifier());
    PlatformServices &services = PlatformServices::defaults();
    // Should this run be killed, the watcher puts other programs' sound back where it was.
    if (auto *pulse = dynamic_cast<PulseAudioSystem *>(services.audio))
        pulse->setEndedRunWatcher(EndedRunWatch::installedProgram(QCoreApplication::applicationDirPath()));
    // The user's browsers find Dorv's extension host without the system-wide install.
    BrowserHostManifests::install(QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                  BrowserHostManifests::installedHostPath(QCoreApplication::applicationDirPath()));
    installDorvOutputDefaults();
    CameraEngineServices::stopLeftoverExtension();
    {
        const BrowserHostManifests::ExtensionFiles files =
            BrowserHostManifests::extensionFiles(QCoreApplication::applicationDirPath());
        BrowserExtensionGuide::Sources sources;
        sources.installedIds = [&services] {
            QStringList ids;
            if (services.installedApplications)
                for (const InstalledApplication &application : services.installedApplications->installedApplications())
                    ids.append(application.bundleIdentifier);
            return ids;
        };
        sources.connectedIds = [&services] {
            QStringList ids;
            if (services.browsers)
                for (const ConnectedBrowser &browser : services.browsers->connectedBrowsers())
                    ids.append(browser.browserId);
            return ids;
        };
        // The running browsers as onboarding's Browser Automation row sees them: one truth for both.
        sources.runningIds = [&services] {
            return services.workspace ? services.workspace->runningBundleIdentifiers().values() : QStringList();
        };
        sources.followConnections = [&services](std::function<void()> listener) -> std::function<void()> {
            if (!services.browsers)
                return [] {};
            const int id = services.browsers->addConnectionsListener(std::move(listener));
            return [&services, id] { services.browsers->removeConnectionsListener(id); };
        };
        sources.openURL = [&services](const QUrl &url) { return services.workspace && services.workspace->openURL(url); };
        sources.chromiumFolder = files.chromiumFolder;
        sources.firefoxFile = files.firefoxFile;
        sources.version = QApplication::applicationVersion();
        sources.fromBuildTree = files.fromBuildTree;
        sources.extensionVersion = files.version;
        BrowserExtensionGuide::setProgramSources(std::move(sources));
    }
    ProgramStart::startCrashReporting(*services.crashReporter, infoList, QApplication::applicationVersion());
    ProgramStart::configureBackend(resourceBytes(ProgramStart::backendConfigurationResource));
    ProgramStart::pinAuthKeychain(*services.paths, appGroupIdentifier());

    QtShellApplication shell(app);
    TrayStatusBar statusBar;
    LoginItem &loginItem = *services.loginItem;
    if (loginItem.rewriteForThisProgram())
        consoleLog(QStringLiteral("🔁 Login item written again for this program"));
    DorvMacApp::Services appServices{
        *services.standardPreferences,
        AppState::shared(),
        Analytics::client(),
        *services.mainLoop,
        [](std::function<void()> completion) { DataManager::shared().loadFromBackend(std::move(completion)); },
        [] { DataManager::shared().restartRealtimeListener(); },
        [&services] {
            Alert about;
            about.style = Alert::Style::Informational;
            about.messageText = QStringLiteral("Dorv");
            about.informativeText = QStringLiteral("Version ") + QApplication::applicationVersion();
            about.buttons = {QStringLiteral("OK")};
            services.alerts->runModal(about);
        },
        [] { UpdaterManager::shared().checkForUpdates(); },
        [&shell] { shell.terminate(TerminationOrigin::request); }};
    DorvMacApp description(appServices, programOnboardingServices());

    // The first window's GL check, made while the modules' warm-up ends rather than when the window opens.
    graphicsDriver.probeOnGuiThread();
    qmlModuleWarmUp.finish();
    QQmlApplicationEngine engine;
    registerDorvQml(engine);
    QuickFilePanels filePanels(engine);
    services.filePanels = &filePanels;
    // Before the menu's first refresh makes the sharing manager, which takes them.
    X11Stacking maskStacking;
    QuickMaskWindows maskWindows(engine, maskStacking.isOpen() ? &maskStacking : nullptr);
    services.maskWindows = &maskWindows;
    FeedbackWindowController::setEnvironment({&engine, [] {
                                                  return std::make_unique<FeedbackReportView>(
                                                      FeedbackReportView::defaultServices());
                                              }});
    LogViewerWindowController::setEnvironment({&engine, services.standardPreferences, [&services] {
                                                   return std::make_unique<LogViewerView>(
                                                       DorvLogger::shared(), *services.pasteboard,
                                                       services.clock->timeZone());
                                               }});
    DorvScreenManager::setDefaultApplication(&shell);
    DorvScreenManager::setDefaultOverlayFactory([&engine, &services](
                                                    DorvScreenManager &manager) -> std::unique_ptr<BreakOverlay> {
        if (LayerShellBreakOverlay::coversSession(services.session->description()))
            return std::make_unique<LayerShellBreakOverlay>(manager, *services.clock,
                                                            std::make_shared<LinuxLayerShellOverlay>());
        DorvScreenOverlayWindow::Environment environment;
        environment.engine = &engine;
        environment.clock = services.clock;
        environment.observeSpaceChanges = [&services](std::function<void()> changed) {
            return watchCurrentDesktop(*services.mainLoop, std::move(changed));
        };
        return std::make_unique<DorvScreenOverlayWindow>(manager, std::move(environment));
    });
    std::unique_ptr<MacAppDelegate> delegate = MacAppDelegate::makeDefault(
        shell, statusBar, loginItem, [] { LogViewerWindowController::show(); },
        [] { FeedbackWindowController::show(); });
    shell.setDelegate(delegate.get());
    TrayPresence::setSource([owner = delegate.get()] {
        const StatusItem *item = owner->statusItem();
        return !item || item->isAvailable();
    });
    guard.listen([&shell] {
        shell.activate(true);
        shell.reopen();
    });


    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue<QObject *>(&description)},
                                 {QStringLiteral("updater"), QVariant::fromValue<QObject *>(&UpdaterManager::shared())}});
    // The first frame is drawn in the program's colours.
    shell.setDarkAppearance();
    engine.load(dorvQmlUrl(QStringLiteral("Main.qml")));
    QuickInspector::startFromEnvironment(&app);
    if (qEnvironmentVariableIsSet("DORV_EXIT_AFTER_FIRST_FRAME")) {
        const QList<QObject *> roots = engine.rootObjects();
        if (auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first()))
            QObject::connect(window, &QQuickWindow::frameSwapped, &app, checkInstallationAndQuit,
                             static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    // The launch sequence and the application menu's rows wait for the first frame: the first
    // screen needs neither.
    afterFirstFrame(
        engine,
        [&engine, &shell, &services] {
            // The sound server's and PipeWire's libraries and connections, on threads of their own.
            if (auto *pulse = dynamic_cast<PulseAudioSystem *>(services.audio))
                pulse->connectInBackground();
            if (auto *casts = dynamic_cast<PipeWireScreenCasts *>(services.screenCasts))
                casts->connectInBackground();
            removeLeftoverDorvOutputs();
            releaseOnboardingBackgroundWork();
            DorvVoiceManager::shared().connectSoundServer();
            for (QObject *root : engine.rootObjects())
                root->setProperty("firstFrameShown", true);
            shell.finishLaunching();
        },
        std::chrono::seconds(2));
    const int status = app.exec();
    // Every quit ends here (the menu, Ctrl+Q, a quit signal, the session's end): other
    // programs' sound goes back where it was while the sound server's connection still stands.
    AudioQuitCleanup::run();
    // The browser socket goes with the program, so no file is left for a running Dorv's.
    if (auto *browsers = dynamic_cast<LinuxBrowserService *>(services.browsers))
        browsers->close();
    guard.stopListening();
    // The delegate lets go of the main window before the windows go, and they before the engine.
    TrayPresence::setSource(nullptr);
    delegate.reset();
    // The issue-report and log windows are the program's own, not the engine's: left to the end of
    // the process they would go after the application and its connection to the display.
    FeedbackWindowController::close();
    LogViewerWindowController::reset();
    closeDorvQml(engine);
    consoleLog(QStringLiteral("✅ Quit: clean-up done"));
    return status;
}
