#pragma once

#include "Camera/SharedFrameIPC.h"
#include "CameraExtension/CameraExtensionServices.h"
#include "Platform/Media/CameraExtensionHost.h"
#include "Platform/Media/HostTimeClock.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLog.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

// Runs each task at once, on the caller's thread: ticks happen inside the virtual clock's
// advance, at the virtual moment they are due.
class InlineSerialQueue final : public SerialQueue {
public:
    void async(std::function<void()> task) override { task(); }
    QString label() const override { return QStringLiteral("inline"); }
};

// The extension on simulated services and the virtual clock, beside a writer of the frame
// exchange on the same simulated surfaces and container.
class CameraExtensionFixture : public ::testing::Test {
protected:
    CameraExtensionFixture() { SystemLog::setShared(&log); }
    ~CameraExtensionFixture() override { SystemLog::setShared(nullptr); }

    CameraExtensionServices services()
    {
        CameraExtensionServices s;
        s.host = &host;
        s.mainLoop = &mainLoop;
        s.clock = &clock;
        s.hostClock = &hostClock;
        s.surfaces = &surfaces;
        s.paths = &paths;
        s.timerQueue = &timerQueue;
        return s;
    }

    std::shared_ptr<SharedFrameIPC> startWriter(qint64 width, qint64 height)
    {
        auto writer = std::make_shared<SharedFrameIPC>(surfaces, paths, clock);
        writer->createSurface(width, height);
        return writer;
    }

    // Copies a frame of one colour (blue, green, red, alpha) into the writer's surface.
    static void writeFrame(const std::shared_ptr<SharedFrameIPC> &writer, quint32 bgra)
    {
        PixelBuffer frame(int(writer->width()), int(writer->height()));
        fillPixels(frame, bgra);
        copyFrameToSharedSurface(writer, frame);
    }

    static void fillPixels(PixelBuffer &buffer, quint32 bgra)
    {
        uchar *base = buffer.baseAddress();
        for (int row = 0; row < buffer.height(); ++row)
            for (int x = 0; x < buffer.width(); ++x)
                for (int c = 0; c < 4; ++c)
                    base[row * buffer.bytesPerRow() + x * 4 + c] = uchar(bgra >> (8 * c));
    }

    // The pixel at (x, y), as blue | green << 8 | red << 16 | alpha << 24.
    static quint32 pixel(const PixelBuffer &buffer, int x, int y)
    {
        const uchar *p = buffer.constBaseAddress() + y * buffer.bytesPerRow() + x * 4;
        return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    }

    static bool allBytesAre(const PixelBuffer &buffer, uchar byte)
    {
        for (int row = 0; row < buffer.height(); ++row) {
            const uchar *line = buffer.constBaseAddress() + row * buffer.bytesPerRow();
            for (qsizetype i = 0; i < buffer.bytesPerRow(); ++i)
                if (line[i] != byte)
                    return false;
        }
        return true;
    }

    // What a client saw of one sample, without holding its buffer (which goes back to the pool).
    struct Seen {
        quint64 hostTime = 0;
        SampleTiming timing;
        VideoFormatDescription format;
        quint32 discontinuity = 0;
        QUuid streamID;
        quint32 topLeft = 0;
        quint32 bottomRight = 0;
        bool grey = false;
        const PixelBuffer *buffer = nullptr;
    };

    // Advances the virtual clock a millisecond at a time, taking each sent sample at once.
    std::vector<Seen> advanceSeeing(std::chrono::milliseconds by)
    {
        std::vector<Seen> seen;
        const auto take = [&] {
            for (const auto &sent : host.takeSentSamples()) {
                const PixelBuffer &buffer = *sent.sample.imageBuffer;
                seen.push_back({sent.hostTimeInNanoseconds, sent.sample.timing, sent.sample.formatDescription,
                                sent.discontinuity, sent.streamID, pixel(buffer, 0, 0),
                                pixel(buffer, buffer.width() - 1, buffer.height() - 1), allBytesAre(buffer, 0x40),
                                &buffer});
            }
        };
        take();
        for (auto step = std::chrono::milliseconds(0); step < by; ++step) {
            mainLoop.advance(std::chrono::milliseconds(1));
            take();
        }
        return seen;
    }

    TestFolder folder;
    SimulatedAppPaths paths {folder.path()};
    SimulatedClock clock;
    SimulatedMainLoop mainLoop {&clock};
    ClockHostTimeClock hostClock {clock};
    SimulatedSharedSurfaces surfaces;
    SimulatedCameraExtensionHost host;
    InlineSerialQueue timerQueue;
    RecordingSystemLog log;
};
