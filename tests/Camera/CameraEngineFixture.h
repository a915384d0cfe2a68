/*
 * Bundles simulated devices, storage, surfaces and a virtual clock into the CameraEngineServices
 * that a manager under test receives. A frame moves on when the test runs the queues and then the
 * main loop, so the steps between can be observed. A test sets up devices and faces, builds its
 * manager from services and drives it from there.
 */
#pragma once

#include "Camera/CameraEngineServices.h"
#include "Camera/FaceLandmarkDetector.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Camera/FaceLandmarkLocator.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"

#include <QImage>
#include <map>

// The camera engine on simulated services, the virtual clock and queues the test runs by hand.
struct CameraEngineFixture {
    // services holds pointers to the members of this object, so the fixture must outlive whatever
    // uses them, and a copy would still point into the original.
    CameraEngineFixture()
    {
        services.devices = &devices;
        services.mainLoop = &mainLoop;
        services.clock = &clock;
        services.preferences = &preferences;
        services.paths = &paths;
        services.sharedSurfaces = &surfaces;
        services.workspace = &workspace;
        services.makeLocator = SimulatedFaceLandmarkLocator::factory(faces);
        services.makeQueue = [this](const QString &label) {
            auto queue = std::make_shared<ManualSerialQueue>(label);
            // A restart makes new queues with the same labels, and the newer one replaces the
            // older in the map.
            queues[label] = queue;
            return queue;
        };
    }

    // The latest queue made with the label.
    ManualSerialQueue &queue(const QString &label) { return *queues.at(label); }
    // Runs the capture queue, then the processing queue.
    void runQueues()
    {
        // The order matters: a frame's capture task is what queues its processing task. at()
        // throws if no queue with the label was made yet, so call this after a start.
        queue(QStringLiteral("com.dorv.cameraCapture")).runAll();
        queue(QStringLiteral("com.dorv.faceProcessing")).runAll();
    }

    static FaceObservation face(QRectF box = {0.3, 0.2, 0.25, 0.4})
    {
        FaceObservation observation;
        observation.boundingBox = box;
        observation.roll = 0.1;
        observation.yaw = -0.2;
        return observation;
    }
    void showFace(const FaceObservation &observation)
    {
        // The script is shared with the locators made by the factory, hence the lock. The standing
        // faces apply until they are changed.
        std::lock_guard lock(faces->mutex);
        faces->standing.faces = {observation};
    }
    void showNobody()
    {
        std::lock_guard lock(faces->mutex);
        faces->standing.faces.clear();
    }

    // Declaration order counts: paths needs the folder, and mainLoop needs the clock.
    TestFolder folder;
    SimulatedAppPaths paths{folder.path()};
    SimulatedClock clock;
    SimulatedMainLoop mainLoop{&clock};
    MemoryPreferences preferences;
    SimulatedSharedSurfaces surfaces;
    SimulatedCameraDevices devices;
    SimulatedWorkspace workspace;
    std::shared_ptr<SimulatedFaceLandmarkLocator::Script> faces = std::make_shared<SimulatedFaceLandmarkLocator::Script>();
    std::map<QString, std::shared_ptr<ManualSerialQueue>> queues;
    CameraEngineServices services;
};
