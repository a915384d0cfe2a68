// A writer of the frame exchange for the camera extension program's tests, standing in for the
// camera manager: it runs the real SharedFrameIPC in the user's app group container.
// Usage: dorv_frame_writer_child <paced|burst> <width> <height> <frames> <red>
//   paced: frame i at i/30 s, every pixel (blue i & 0xFF, green (i >> 8) & 0xFF, red, 0xFF);
//   burst: as fast as it can, frames alternating between colour index 0 and 0xFFFF, for at least
//          two seconds so that the program, which takes frames at its own pace, meets the burst;
//          then the last frame stays for half a second.
// Prints "surface <id>" once the surface exists and "stopped" after the writer stopped.

#include "Camera/SharedFrameIPC.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void paint(PixelBuffer &frame, int index, int red)
{
    const uchar pixel[4] = {uchar(index & 0xFF), uchar((index >> 8) & 0xFF), uchar(red), 0xFF};
    uchar *base = frame.baseAddress();
    for (int row = 0; row < frame.height(); ++row) {
        uchar *line = base + row * frame.bytesPerRow();
        for (int x = 0; x < frame.width(); ++x)
            std::memcpy(line + x * 4, pixel, 4);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 6)
        return 2;
    const bool burst = std::strcmp(argv[1], "burst") == 0;
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int frames = std::atoi(argv[4]);
    const int red = std::atoi(argv[5]);

    PosixSharedSurfaces surfaces;
    StandardAppPaths paths;
    SystemClock clock;
    auto writer = std::make_shared<SharedFrameIPC>(surfaces, paths, clock);
    writer->createSurface(width, height);
    if (!writer->ioSurface())
        return 1;
    std::printf("surface %u\n", writer->ioSurface()->id());
    std::fflush(stdout);

    PixelBuffer first(width, height);
    PixelBuffer second(width, height);
    paint(first, 0, red);
    paint(second, 0xFFFF, red);
    const auto start = std::chrono::steady_clock::now();
    if (burst) {
        for (int i = 0; i < frames || std::chrono::steady_clock::now() - start < std::chrono::seconds(2); ++i)
            copyFrameToSharedSurface(writer, i % 2 ? second : first);
        // A reader's copy rarely fits between two writes of the burst; the last frame, held, it
        // takes whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int i = 0; i < frames && !burst; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / 30));
        paint(first, i, red);
        copyFrameToSharedSurface(writer, first);
    }
    writer->stop();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
