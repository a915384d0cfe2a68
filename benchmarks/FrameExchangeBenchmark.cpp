#include "Camera/SharedFrameIPC.h"
#include "CameraExtension/SharedFrameReader.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Media/V4L2CameraExtensionHost.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// The writer's per-frame copy of a 1280 × 720 frame into a shared surface, with the time
// stamp (or, with range 0, without any container: the copy alone).
void BM_WriterCopy1280x720(benchmark::State &state)
{
    QTemporaryDir dir;
    SimulatedAppPaths paths(dir.path());
    paths.setHasAppGroupContainer(state.range(0) != 0);
    PosixSharedSurfaces surfaces;
    SystemClock clock;
    auto writer = std::make_shared<SharedFrameIPC>(surfaces, paths, clock);
    writer->createSurface(1280, 720);
    PixelBuffer frame(1280, 720);
    frame.fill(0x7F);
    for (auto _ : state)
        copyFrameToSharedSurface(writer, frame);
    writer->stop();
}
BENCHMARK(BM_WriterCopy1280x720)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The per-frame time stamp alone, to set beside the copy's cost.
void BM_WriterFrameStamp(benchmark::State &state)
{
    QTemporaryDir dir;
    SimulatedAppPaths paths(dir.path());
    paths.setHasAppGroupContainer(true);
    PosixSharedSurfaces surfaces;
    SystemClock clock;
    auto writer = std::make_shared<SharedFrameIPC>(surfaces, paths, clock);
    writer->createSurface(1280, 720);
    for (auto _ : state)
        writer->writeFrameTimestamp();
    writer->stop();
}
BENCHMARK(BM_WriterFrameStamp)->Unit(benchmark::kMicrosecond);

// The reference: the stamp as a new file that replaces the old one, as it was first written.
void BM_FrameStampByFileReplace(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dorvcamera_frame_meta"));
    const QByteArray content(8, '\x7f');
    for (auto _ : state) {
        QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
        file.setAutoRemove(false);
        if (!file.open())
            continue;
        file.write(content);
        file.flush();
        file.close();
        ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData());
    }
}
BENCHMARK(BM_FrameStampByFileReplace)->Unit(benchmark::kMicrosecond);

// One reader tick on a new 1280 × 720 frame: both files read, the frame copied into a pool
// buffer and converted to YUYV for the loopback device.
void BM_ReaderTickWithYuyv(benchmark::State &state)
{
    QTemporaryDir dir;
    SimulatedAppPaths paths(dir.path());
    PosixSharedSurfaces surfaces;
    SimulatedClock clock;
    auto writer = std::make_shared<SharedFrameIPC>(surfaces, paths, clock);
    writer->createSurface(1280, 720);
    PixelBuffer frame(1280, 720);
    frame.fill(0x7F);
    SharedFrameReader reader(surfaces, paths);
    const auto pool = PixelBufferPool::create({1280, 720, kPixelFormatBGRA});
    std::vector<uchar> yuyv(size_t(1280) * 720 * 2);
    for (auto _ : state) {
        state.PauseTiming();
        clock.advanceMs(33);
        copyFrameToSharedSurface(writer, frame);
        state.ResumeTiming();
        const auto buffer = reader.nextPixelBuffer(*pool, 5);
        if (!buffer) {
            state.SkipWithError("no frame");
            break;
        }
        convertBGRAToYUYV(buffer->constBaseAddress(), buffer->bytesPerRow(), 1280, 720, yuyv.data(), 1280 * 2);
        benchmark::DoNotOptimize(yuyv.data());
    }
    writer->stop();
}
BENCHMARK(BM_ReaderTickWithYuyv)->Unit(benchmark::kMillisecond);

} // namespace
