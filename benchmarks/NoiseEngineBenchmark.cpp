// The RNNoise choice's cost per 10 ms of 48 kHz audio and its own buffering.
#include "Audio/Noise/RNNoiseEngine.h"
#include "Platform/Runtime/Console.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {
AudioPCMBufferPtr noiseBuffer(quint32 frames, quint32 &seed)
{
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), frames);
    buffer->setFrameLength(frames);
    for (quint32 i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        buffer->floatChannelData(0)[i] = (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.2f;
    }
    return buffer;
}

// One live stream: 10 ms buffers (480 samples) as the capture queue hands them over; the
// time per iteration against 10 ms is the share of one core.
void RNNoiseEngineProcess(benchmark::State &state)
{
    ConsoleSilence quiet;
    RNNoiseEngine engine;
    engine.start(48000);
    quint32 seed = 7;
    std::vector<AudioPCMBufferPtr> buffers;
    for (int i = 0; i < 100; ++i)
        buffers.push_back(noiseBuffer(480, seed));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.process(buffers[next]));
        next = (next + 1) % buffers.size();
    }
    engine.stop();
    state.SetLabel(RNNoiseFrameDenoiserLibrary::isAvailable() ? "RNNoise" : "speexdsp stand-in");
}
BENCHMARK(RNNoiseEngineProcess)->Unit(benchmark::kMicrosecond);

// The engine's own buffering beyond the library's frame: with capture buffers of the given size,
// the most samples that wait in its queues after a call.
void RNNoiseEngineBuffering(benchmark::State &state)
{
    ConsoleSilence quiet;
    const auto size = quint32(state.range(0));
    size_t most = 0;
    quint32 seed = 3;
    for (auto _ : state) {
        RNNoiseEngine engine;
        engine.start(48000);
        for (int i = 0; i < 200; ++i) {
            engine.process(noiseBuffer(size, seed));
            most = std::max(most, engine.queuedInputSamples() + engine.queuedOutputSamples());
        }
        engine.stop();
    }
    state.counters["most_waiting_samples"] = double(most);
    state.counters["most_waiting_ms"] = double(most) / 48.0;
}
BENCHMARK(RNNoiseEngineBuffering)->Arg(480)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);
}
