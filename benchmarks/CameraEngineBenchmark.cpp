#include "Camera/AvatarRenderer.h"
#include "Camera/FaceLandmarkDetector.h"
#include "Camera/SharedFrameIPC.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Camera/DlibFaceLandmarkLocator.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// 30 frames of the synthetic camera: the face photograph on a 1280 × 720 background, swaying.
std::vector<std::shared_ptr<PixelBuffer>> fixtureFrames()
{
    const QImage face(QStringLiteral(DORV_CAMERA_FIXTURES "/face.png"));
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    for (int i = 0; i < 30; ++i)
        frames.push_back(pixelBufferFromImage(syntheticCameraFrame(face, 1280, 720, i)));
    return frames;
}

// One camera frame through the avatar path: landmarks (detection when the face is lost,
// following otherwise), pose, render, preview image and the copy into the shared surface.
void BM_AvatarFrame1280x720(benchmark::State &state)
{
    if (!QFile::exists(DlibFaceLandmarkLocator::defaultPredictorPath)) {
        state.SkipWithError("libdlib-data is not installed");
        return;
    }
    const auto frames = fixtureFrames();
    QTemporaryDir dir;
    SimulatedAppPaths paths(dir.path());
    PosixSharedSurfaces surfaces;
    SystemClock clock;
    auto writer = std::make_shared<SharedFrameIPC>(surfaces, paths, clock);
    writer->createSurface(1280, 720);
    FaceLandmarkDetector detector(std::make_unique<DlibFaceLandmarkLocator>());
    AvatarRenderer renderer(AvatarStyle::robot, 1280, 720, QStringLiteral("#1A1A2E"));
    // The predictor's file is read at the first call, outside the timing.
    detector.detect(*frames.back());
    size_t index = 0;
    qint64 faces = 0;
    for (auto _ : state) {
        const auto &frame = frames[index++ % frames.size()];
        if (const auto face = detector.detect(*frame)) {
            renderer.applyPose(*face, true);
            ++faces;
        }
        const auto output = renderer.renderPixelBuffer();
        const QImage preview = imageFromPixelBuffer(*output);
        benchmark::DoNotOptimize(preview.constBits());
        copyFrameToSharedSurface(writer, *output);
    }
    state.counters["faceFound"] = double(faces) / double(state.iterations());
    writer->stop();
}
BENCHMARK(BM_AvatarFrame1280x720)->Unit(benchmark::kMillisecond);

// The detector alone, and the renderer alone, to see where the time goes.
void BM_Landmarks1280x720(benchmark::State &state)
{
    if (!QFile::exists(DlibFaceLandmarkLocator::defaultPredictorPath)) {
        state.SkipWithError("libdlib-data is not installed");
        return;
    }
    const auto frames = fixtureFrames();
    FaceLandmarkDetector detector(std::make_unique<DlibFaceLandmarkLocator>());
    detector.detect(*frames.back());
    size_t index = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.detect(*frames[index++ % frames.size()]));
}
BENCHMARK(BM_Landmarks1280x720)->Unit(benchmark::kMillisecond);

void BM_AvatarRender1280x720(benchmark::State &state)
{
    AvatarRenderer renderer(AvatarStyle(state.range(0)), 1280, 720, QStringLiteral("#1A1A2E"));
    for (auto _ : state)
        benchmark::DoNotOptimize(renderer.renderPixelBuffer());
}
BENCHMARK(BM_AvatarRender1280x720)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
