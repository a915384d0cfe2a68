// One voice stream's effect work with every unit on: high-pass, low-pass, pitch, distortion,
// echo and reverb over a 512-frame stereo block at 48 kHz. The time per iteration against
// 512 frames at 48 kHz (10.67 ms) is the share of one core.
#include "Audio/Voice/VoiceEffectChain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {
void VoiceEffectChainEveryUnit(benchmark::State &state)
{
    constexpr int frames = 512;
    DorvVoiceParameters parameters;
    parameters.pitchCents = 700;
    parameters.distortionPreset = 18;
    parameters.distortionMix = 40;
    parameters.highPassHz = 120;
    parameters.lowPassHz = 6000;
    parameters.delayTime = 0.2;
    parameters.delayFeedback = 40;
    parameters.delayMix = 25;
    parameters.reverbPreset = 4;
    parameters.reverbMix = 35;
    VoiceEffectChain chain;
    chain.prepare(48000, parameters);
    std::vector<float> source(frames), left(frames), right(frames);
    for (int i = 0; i < frames; ++i)
        source[size_t(i)] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 48000.0f);
    for (auto _ : state) {
        left = source;
        right = source;
        chain.process(left.data(), right.data(), frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["share_of_core_percent"] = benchmark::Counter(
        frames / (100.0 * 48000.0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(VoiceEffectChainEveryUnit)->Unit(benchmark::kMicrosecond);
} // namespace
