#include "Camera/CameraEngineServices.h"

#include "Platform/Camera/DlibFaceLandmarkLocator.h"
#include "Platform/Camera/V4L2CameraDevices.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/SerialQueue.h"

CameraEngineServices &CameraEngineServices::defaults()
{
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
        return s;
    }();
    return *services;
}
