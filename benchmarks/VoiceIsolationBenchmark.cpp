#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceIsolationEngine.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Ten seconds of a continuous voiced signal at 48 kHz: a 120 Hz fundamental with vibrato and
// falling harmonics, loud enough that the detector holds speech throughout.
std::vector<float> voicedSignal()
{
    std::vector<float> samples(480000);
    double phase = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / 48000.0;
        phase += 2 * std::numbers::pi * (120.0 + 8.0 * std::sin(2 * std::numbers::pi * 5 * t)) / 48000.0;
        double value = 0;
        for (int h = 1; h <= 8; ++h)
            value += 0.12 / h * std::sin(h * phase);
        samples[n] = static_cast<float>(value);
    }
    return samples;
}

// The engine's work per 10 ms mono buffer at 48 kHz while someone speaks without pause: the
// detector on every buffer and a 0.32 s window embedded every 0.24 s. Range 0: placeholder
// mode; 1: the 192-value test model. A buffer is 10 ms of audio, so 2 % of one core is 200 us.
void BM_VoiceIsolationContinuousSpeech(benchmark::State &state)
{
    ConsoleSilence silence;
    QTemporaryDir dir;
    SimulatedAppPaths paths(dir.path());
    SimulatedClock clock;
    VoiceProfileManager profiles(paths, clock);
    OpenCvModelRunner runner;
    const std::optional<QString> model = state.range(0)
        ? std::optional<QString>(QDir(QStringLiteral(DORV_SPEAKER_TEST_MODELS)).filePath(QStringLiteral("embedding192.onnx")))
        : std::nullopt;
    SpeakerEmbeddingExtractor extractor(model, runner);
    const std::vector<float> signal = voicedSignal();
    VoiceIsolationEngine engine(&profiles, &extractor, &clock);
    engine.setUserEmbedding(*extractor.extractEmbedding(std::span<const float>(signal.data(), 48000), 48000));
    engine.start(48000);
    std::vector<AudioPCMBufferPtr> buffers;
    for (size_t start = 0; start + 480 <= signal.size(); start += 480) {
        auto buffer = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 480);
        buffer->setFrameLength(480);
        std::copy_n(signal.begin() + static_cast<long>(start), 480, buffer->floatChannelData(0));
        buffers.push_back(buffer);
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.process(buffers[next]));
        clock.advanceMs(10);
        next = (next + 1) % buffers.size();
    }
    state.counters["gain"] = engine.currentGain();
}
BENCHMARK(BM_VoiceIsolationContinuousSpeech)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3);

// One comparison's front end on a 0.32 s window at 48 kHz: resampling, 37 log-mel frames and
// the placeholder statistics.
void BM_WindowFrontEnd(benchmark::State &state)
{
    ConsoleSilence silence;
    SimulatedModelRunner none;
    SpeakerEmbeddingExtractor extractor(std::nullopt, none);
    const std::vector<float> signal = voicedSignal();
    const std::span<const float> window(signal.data(), 15360);
    for (auto _ : state) {
        const auto clip = resampleLinear(window, 48000, 16000);
        std::vector<float> padded(clip);
        padded.resize(6400, 0.0f);
        benchmark::DoNotOptimize(extractor.computeMelSpectrogram(padded));
        benchmark::DoNotOptimize(extractor.placeholderEmbedding(padded));
    }
}
BENCHMARK(BM_WindowFrontEnd)->Unit(benchmark::kMicrosecond);

} // namespace
