/*
 * Builds the set of services the virtual camera runs on, once per process, from the shared
 * platform services plus V4L2 devices, a dlib landmark locator and a supervisor for the extension
 * program. The supervisor's options come from one helper that the cleanup of a leftover extension
 * also uses, so both work with the same program, unit and owner file.
 */
#include "Camera/CameraEngineServices.h"

#include "Camera/SharedFrameIPC.h"

#include "Platform/Camera/CameraExtensionOwner.h"
#include "Platform/Camera/CameraExtensionSupervisor.h"
#include "Platform/Camera/DeviceFolderWatch.h"
#include "Platform/Camera/DlibFaceLandmarkLocator.h"
#include "Platform/Camera/V4L2CameraDevices.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ChildProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

CameraExtensionSupervisor::Options extensionOptions(const AppPaths &paths)
{
    // The extension: beside the program in the build, in libexec/dorv when installed; the
    // installed user unit runs it where the user's service manager runs and finds the unit.
    const QString programDir = QCoreApplication::applicationDirPath();
    CameraExtensionSupervisor::Options options;
    options.program = programDir + QStringLiteral("/dorvCameraExtension");
    // The copy beside the program wins when it exists. Otherwise the installed path is taken
    // without a check: a program in /usr/bin gives /usr/libexec/dorv/dorvCameraExtension.
    if (!QFileInfo::exists(options.program))
        options.program = QDir::cleanPath(programDir + QStringLiteral("/../libexec/dorv/dorvCameraExtension"));
    // canonicalFilePath() resolves links and returns an empty string for a file that does not
    // exist, so the prefix test below sees the real location and a missing unit fails it.
    const QString unitFile =
        QFileInfo(programDir + QStringLiteral("/../lib/systemd/user/dorv-camera-extension.service")).canonicalFilePath();
    if (unitFile.startsWith(QLatin1String("/usr/lib/systemd/user/"))
        || unitFile.startsWith(QLatin1String("/usr/local/lib/systemd/user/")))
        options.unit =
            CameraExtensionSupervisor::systemdUnitIfAvailable(qEnvironmentVariable("XDG_RUNTIME_DIR"), unitFile);
    if (const auto container = paths.appGroupContainer(SharedFrameIPC::appGroupIdentifier()))
        options.ownerFile = QDir(*container).filePath(QString::fromLatin1(CameraExtensionOwner::fileName));
    return options;
}

} // namespace

// Uses the platform services alone, so the cleanup does not build the engine's services or a new
// supervisor.
void CameraEngineServices::stopLeftoverExtension()
{
    PlatformServices &platform = PlatformServices::defaults();
    CameraExtensionSupervisor::stopLeftover(platform.processes, extensionOptions(*platform.paths));
}

CameraEngineServices &CameraEngineServices::defaults()
{
    // The lambda runs once, on the first call. The object is never deleted, so no destructor runs
    // for it at exit.
    static CameraEngineServices *services = [] {
        PlatformServices &platform = PlatformServices::defaults();
        auto *s = new CameraEngineServices;
        s->devices = new V4L2CameraDevices;
        s->mainLoop = platform.mainLoop;
        s->clock = platform.clock;
        s->preferences = platform.standardPreferences;
        s->paths = platform.paths;
        s->sharedSurfaces = platform.sharedSurfaces;
        s->workspace = platform.workspace;
        s->makeLocator = []() { return std::make_unique<DlibFaceLandmarkLocator>(); };
        s->makeQueue = [](const QString &label) { return std::make_shared<ThreadSerialQueue>(label); };
        const CameraExtensionSupervisor::Options options = extensionOptions(*platform.paths);
        s->extension = new CameraExtensionSupervisor(*new QtChildProcesses, platform.processes, *platform.mainLoop,
                                                     options);
        // Because the supervisor is never deleted, the end of the application has to stop the
        // extension. The connection is made only if the application object exists at the first
        // call.
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [extension = s->extension] { extension->stop(); });
        s->loopbackDeviceExists = [] { return videoDeviceLabelled(QStringLiteral("Dorv Camera")); };
        // The report is read again at each call, since virtualCameraState() compares its heartbeat
        // with the current time.
        s->extensionStatus = [paths = platform.paths]() -> std::optional<CameraExtensionStatus> {
            const auto container = paths->appGroupContainer(SharedFrameIPC::appGroupIdentifier());
            if (!container)
                return std::nullopt;
            return readCameraExtensionStatus(QDir(*container).filePath(CameraExtensionStatus::fileName));
        };
        return s;
    }();
    return *services;
}
