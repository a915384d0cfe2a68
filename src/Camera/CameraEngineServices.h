#pragma once

#include "Platform/Camera/CameraExtensionStatus.h"
#include "Platform/Camera/FaceLandmarkLocator.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AppPaths;
class CameraDevices;
class CameraExtensionSupervisor;
class Clock;
class MainLoop;
class Preferences;
class SerialQueue;
class SharedSurfaces;
class Workspace;

// The services the virtual camera's engine runs on. Tests fill it with simulated ones and a
// queue maker that hands out queues they run by hand.
struct CameraEngineServices {
    CameraDevices *devices = nullptr;
    MainLoop *mainLoop = nullptr;
    const Clock *clock = nullptr;
    Preferences *preferences = nullptr;
    const AppPaths *paths = nullptr;
    SharedSurfaces *sharedSurfaces = nullptr;
    Workspace *workspace = nullptr;
    FaceLandmarkLocatorFactory makeLocator;
    std::function<std::shared_ptr<SerialQueue>(const QString &label)> makeQueue;
    // Runs the extension program while the virtual camera is on; none: nothing is started.
    CameraExtensionSupervisor *extension = nullptr;
    // Whether the loopback device "Dorv Camera" exists; empty: not asked.
    std::function<bool()> loopbackDeviceExists;
    // What the extension last reported about its device; none when it reported nothing. Empty:
    // not asked, and a running extension counts as writing.
    std::function<std::optional<CameraExtensionStatus>()> extensionStatus;

    // The program's: V4L2 cameras and dlib's landmarks.
    static CameraEngineServices &defaults();
    // At the program's start: stops a camera extension that a killed run left running.
    static void stopLeftoverExtension();
};
