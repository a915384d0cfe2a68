// One routed stream's own work: a 512-frame capture block into the ring and a 512-frame render
// out of it at a volume below 1. The time per iteration against 512 frames at 48 kHz
// (10.67 ms) is the share of one core.
#include "Audio/Output/DorvOutputRoute.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {
void OutputRouteCaptureAndRender(benchmark::State &state)
{
    constexpr quint32 frames = DorvOutputRoute::captureFragmentFrames;
    StereoRingBuffer ring(DorvOutputRoute::ringCapacity, DorvOutputRoute::ringPrimeFrames);
    std::vector<float> interleaved(2 * frames);
    for (quint32 i = 0; i < frames; ++i)
        interleaved[2 * i] = interleaved[2 * i + 1] =
            0.5f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 48000.0f);
    const DorvAudioBuffer block{interleaved.data(), 2, quint32(interleaved.size() * sizeof(float))};
    std::vector<float> left(frames), right(frames);
    float *planes[] = {left.data(), right.data()};
    // Primed before timing, as a running route is.
    for (int i = 0; i < 8; ++i)
        DorvOutputRoute::captureIntoRing(ring, &block, 1);
    for (auto _ : state) {
        DorvOutputRoute::captureIntoRing(ring, &block, 1);
        DorvOutputRoute::renderFromRing(ring, 0.5f, planes, 2, frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    // Seconds per iteration × 48000 / 512 × 100.
    state.counters["share_of_core_percent"] = benchmark::Counter(
        frames / (100.0 * 48000.0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(OutputRouteCaptureAndRender)->Unit(benchmark::kMicrosecond);
} // namespace
