#pragma once

#include <functional>
#include <memory>

class AppPaths;
class CameraExtensionHost;
class Clock;
class HostTimeClock;
class MainLoop;
class PixelBufferPool;
class SerialQueue;
class SharedSurfaces;
struct PixelBufferAttributes;

// What the camera extension program runs on. The program builds the real ones; tests build
// simulated ones on the virtual clock.
struct CameraExtensionServices {
    // The framework: it makes the provider, device and stream and carries their clients.
    CameraExtensionHost *host = nullptr;
    // The frame clock's timer runs on it (main thread).
    MainLoop *mainLoop = nullptr;
    const Clock *clock = nullptr;
    // Stamps the samples and measures how long a shared frame is shown again.
    const HostTimeClock *hostClock = nullptr;
    SharedSurfaces *surfaces = nullptr;
    const AppPaths *paths = nullptr;
    // The frame clock's ticks run here; when null the device source makes its own serial
    // queue "com.dorv.cameraTimer".
    SerialQueue *timerQueue = nullptr;
    // Makes the frame pool; when empty, a pool of the given attributes.
    std::function<std::shared_ptr<PixelBufferPool>(const PixelBufferAttributes &)> makeBufferPool;
};
