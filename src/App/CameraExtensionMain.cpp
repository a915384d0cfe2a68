/*
 * Chooses where camera frames go, a folder recording or a loopback device, then gathers the
 * clocks, shared surfaces, paths and main loop into one services struct and hands control to
 * extensionMain. The struct holds plain pointers to locals of main, so these have to outlive that
 * call. Two helpers work beside it when the app group container can be found: one reports the
 * loopback device's state to a file, the other quits the program once its owner has ended.
 */
#include "CameraExtension/ExtensionStatusReporter.h"
#include "CameraExtension/dorvCameraProviderSource.h"
#include "Core/Models/AppGroupIdentifier.h"
#include "Platform/Camera/CameraExtensionOwner.h"
#include "Platform/Camera/DeviceFolderWatch.h"
#include "Platform/Media/HostTimeClock.h"
#include "Platform/Media/RecordingCameraExtensionHost.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Media/V4L2CameraExtensionHost.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/QuitSignals.h"
#include "Platform/Runtime/SystemLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <optional>

// The camera extension program. It shows the camera on a v4l2loopback device labelled
// "Dorv Camera"; with --record-to <folder> it records what it would show instead.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    installQuitSignalHandlers();

    QCommandLineParser parser;
    const QCommandLineOption recordTo(QStringLiteral("record-to"),
                                      QStringLiteral("Record the sent frames in <folder> instead of showing them."),
                                      QStringLiteral("folder"));
    parser.addOption(recordTo);
    parser.addHelpOption();
    // process ends the program itself on --help or an unknown option, before any device or folder
    // is touched.
    parser.process(app);

    std::unique_ptr<DeviceFolderWatch> deviceWatch;
    std::unique_ptr<CameraExtensionHost> host;
    // Points into the host owned below and stays null when recording, which later also keeps the
    // status reporter from being made.
    V4L2CameraExtensionHost *loopbackHost = nullptr;
    if (parser.isSet(recordTo)) {
        auto recording = std::make_unique<RecordingCameraExtensionHost>(parser.value(recordTo));
        // A folder that cannot be recorded to ends the program at once, whereas a missing loopback
        // device is waited for.
        if (!recording->isOpen()) {
            std::fprintf(stderr, "Cannot record to %s\n", qPrintable(parser.value(recordTo)));
            return 1;
        }
        host = std::move(recording);
    } else {
        auto loopback = std::make_unique<V4L2CameraExtensionHost>(QStringLiteral("Dorv Camera"));
        if (!loopback->hasDevice()) {
            SystemLog::shared().write(QStringLiteral("com.jqv.dorv-Mac.dorvCamera"), QStringLiteral("loopback"),
                                      SystemLog::Type::Default,
                                      QStringLiteral("No v4l2loopback device labelled \"Dorv Camera\": the camera "
                                                     "waits for one"));
            // The device appears when the module is loaded: the folder's changes (inotify) bring it.
            V4L2CameraExtensionHost *waiting = loopback.get();
            // The raw pointer stays valid after the host is moved below, as moving a unique_ptr
            // leaves the object in place. While openDevice fails, the watch stays and the next
            // change in the folder tries again.
            deviceWatch = std::make_unique<DeviceFolderWatch>(waiting->deviceFolder(), [waiting, &deviceWatch] {
                if (waiting->openDevice()) {
                    SystemLog::shared().write(QStringLiteral("com.jqv.dorv-Mac.dorvCamera"), QStringLiteral("loopback"),
                                              SystemLog::Type::Default,
                                              QStringLiteral("Loopback device found: ") + waiting->devicePath());
                    // Resetting here directly would destroy the watch while its own callback is
                    // still running, so the reset is queued for the event loop.
                    QMetaObject::invokeMethod(QCoreApplication::instance(), [&deviceWatch] { deviceWatch.reset(); },
                                              Qt::QueuedConnection);
                }
            });
        }
        loopbackHost = loopback.get();
        host = std::move(loopback);
    }

    SystemClock clock;
    MonotonicHostTimeClock hostClock;
    QtMainLoop mainLoop;
    PosixSharedSurfaces surfaces;
    StandardAppPaths paths;

    CameraExtensionServices services;
    services.host = host.get();
    services.mainLoop = &mainLoop;
    services.clock = &clock;
    services.hostClock = &hostClock;
    services.surfaces = &surfaces;
    services.paths = &paths;

    // The app reads beside the frame exchange's files whether frames really reach the device.
    std::unique_ptr<ExtensionStatusReporter> reporter;
    const auto container = paths.appGroupContainer(resolveAppGroupIdentifier(paths.infoList()));
    if (loopbackHost && container)
        reporter = std::make_unique<ExtensionStatusReporter>(
            QDir(*container).filePath(CameraExtensionStatus::fileName),
            [loopbackHost] { return statusOfLoopback(*loopbackHost); },
            clock, mainLoop);
    // Started for a program that holds the owner file: it ends with that program, also when the
    // program was killed.
    std::optional<CameraExtensionOwner::Watch> owner;
    // Without a container there is no owner file to follow, and the program does not end with its
    // starter.
    if (container)
        owner.emplace(QDir(*container).filePath(QString::fromLatin1(CameraExtensionOwner::fileName)), mainLoop, [] {
            SystemLog::shared().write(QStringLiteral("com.jqv.dorv-Mac.dorvCamera"), QStringLiteral("owner"),
                                      SystemLog::Type::Default,
                                      QStringLiteral("The program that started the camera has ended: stopping"));
            QCoreApplication::quit();
        });
    const int result = extensionMain(services);
    // The reporter's callback dereferences the host, so it goes while host, clock and main loop
    // still exist.
    reporter.reset();
    return result;
}
