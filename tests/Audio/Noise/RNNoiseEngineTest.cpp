/*
 * Feeds short buffers through the noise suppression engines and checks output lengths, sample
 * values, state and log lines. Many tests use fake denoiser libraries with predictable output, so
 * framing, delay, strength mixing and restart can be worked out by hand; two measure real
 * suppressors on synthetic noise instead. An engine has to be started before it changes anything,
 * and samples that do not fill a library frame of 480 stay queued until a later buffer or a stop.
 * The last test covers the voice processing engine, which hands its input back.
 */
#include "Audio/Noise/AppleVoiceProcessingEngine.h"
#include "Audio/Noise/NoiseTestSupport.h"
#include "Audio/Noise/RNNoiseEngine.h"
#include "Platform/Runtime/Console.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {
// Members are built in declaration order, so the library has to stand before the engine that takes
// it. The test keeps its own pointer to read the frame count and force failures.
struct RNNoiseFixture : ::testing::Test {
    std::shared_ptr<HalvingDenoiserLibrary> library = std::make_shared<HalvingDenoiserLibrary>();
    RNNoiseEngine engine{library};
};
}

TEST_F(RNNoiseFixture, FramesInputIntoWholeLibraryFrames)
{
    engine.start(48000);
    // One frame leaves 512 - 480 = 32 samples queued. The second buffer makes 32 + 512 = 544,
    // again enough for one frame.
    auto first = engine.process(monoBuffer(ramp(512)));
    EXPECT_EQ(first->frameLength(), 480u);
    EXPECT_EQ(engine.queuedInputSamples(), 32u);
    auto second = engine.process(monoBuffer(ramp(512)));
    EXPECT_EQ(second->frameLength(), 480u);
    EXPECT_EQ(*library->frames, 2);

    // 256 samples do not fill a frame, so an empty buffer comes back, not a null one. The frame
    // count belongs to the shared library and stays at 2 across engines.
    RNNoiseEngine fresh(library);
    fresh.start(48000);
    const auto small = fresh.process(monoBuffer(ramp(256)));
    EXPECT_EQ(small->frameLength(), 0u);
    EXPECT_EQ(*library->frames, 2);

    // A whole recording at once: whole frames out, the rest waits and is dropped by stop.
    RNNoiseEngine whole(library);
    whole.start(48000);
    EXPECT_EQ(whole.process(monoBuffer(ramp(1000)))->frameLength(), 960u);
    EXPECT_EQ(whole.queuedInputSamples(), 40u);
    whole.stop();
    EXPECT_EQ(whole.queuedInputSamples(), 0u);
}

TEST_F(RNNoiseFixture, StrengthMixesDenoisedWithOriginal)
{
    const std::vector<float> input = ramp(480, 0.1f);
    // The library halves its input, so the mix is (1 - strength) * x + strength * x / 2: strength
    // 0.5 gives a factor of 0.75.
    const std::pair<float, float> cases[] = {{0.0f, 1.0f}, {1.0f, 0.5f}, {0.5f, 0.75f}};
    for (const auto &[strength, factor] : cases) {
        RNNoiseEngine e(library);
        e.setSuppressionStrength(strength);
        e.start(48000);
        const auto out = channelZero(e.process(monoBuffer(input)));
        ASSERT_EQ(out.size(), 480u);
        for (size_t i = 0; i < out.size(); i += 97)
            EXPECT_NEAR(out[i], input[i] * factor, 1e-5) << "strength " << strength;
    }
    // Strength is held to 0..1. NaN fails every ordering comparison, so a plain clamp would let it
    // into the mix; it is stored as full strength.
    const std::pair<float, float> limits[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {std::nanf(""), 1.0f}};
    for (const auto &[given, stored] : limits) {
        engine.setSuppressionStrength(given);
        EXPECT_EQ(engine.suppressionStrength(), stored);
    }
}

// The library's output lags its input by a frame: the untouched signal is delayed to meet it, so
// a library that changes nothing gives the input back one frame late at any strength, not a mix
// of two different moments.
TEST(RNNoiseEngine, UntouchedSignalIsDelayedToMeetTheLibrarysOutput)
{
    const std::vector<float> input = ramp(1920, 0.1f, 0.0007f);
    for (float strength : {0.0f, 0.3f, 0.8f}) {
        RNNoiseEngine engine(std::make_shared<DelayingDenoiserLibrary>());
        engine.setSuppressionStrength(strength);
        engine.start(48000);
        std::vector<float> out;
        // Blocks of 512, 512, 512 and 384 do not line up with frames of 480, so the delay has to
        // hold across calls.
        for (size_t offset = 0; offset < input.size(); offset += 512) {
            const size_t count = std::min<size_t>(512, input.size() - offset);
            const auto block = channelZero(engine.process(
                monoBuffer(std::vector<float>(input.begin() + qsizetype(offset), input.begin() + qsizetype(offset + count)))));
            out.insert(out.end(), block.begin(), block.end());
        }
        // Three calls return 480 each. The last completes a fourth frame from 96 queued and 384
        // new samples, but returns no more than its input held: 3 * 480 + 384 = 1824.
        ASSERT_EQ(out.size(), 1824u); // 96 samples of the last frame wait for a longer buffer
        for (size_t i = 0; i < 480; ++i)
            ASSERT_EQ(out[i], 0.0f) << "strength " << strength << " sample " << i;
        // out[480] matches input[0]. Without the delay, a strength below 1 would mix in the signal
        // a frame too early.
        for (size_t i = 480; i < out.size(); ++i)
            ASSERT_NEAR(out[i], input[i - 480], 1e-6) << "strength " << strength << " sample " << i;
        // Restarting begins with a fresh delay: nothing from before the stop comes out.
        engine.stop();
        engine.start(48000);
        const auto again = channelZero(engine.process(monoBuffer(std::vector<float>(480, 0.5f))));
        ASSERT_EQ(again.size(), 480u);
        EXPECT_EQ(again[0], 0.0f);
    }
}

TEST_F(RNNoiseFixture, StoppedEnginePassesInputAndRestartDropsQueuedSamples)
{
    auto input = monoBuffer(ramp(512));
    // Compares pointers: a stopped engine returns the very buffer it was given.
    EXPECT_EQ(engine.process(input), input);
    engine.start(48000);
    // 300 samples stay queued, short of a frame. Had they survived the restart, out[0] would be
    // 0.9 * 0.6 = 0.54 instead of 0.12.
    engine.process(monoBuffer(std::vector<float>(300, 0.9f)));
    engine.stop();
    engine.start(48000);
    const auto out = channelZero(engine.process(monoBuffer(std::vector<float>(480, 0.2f))));
    ASSERT_EQ(out.size(), 480u);
    EXPECT_NEAR(out[0], 0.2f * 0.6f, 1e-5); // 0.8 strength of a halving denoiser
}

TEST_F(RNNoiseFixture, OnlyChannelZeroIsReadAndWritten)
{
    engine.start(48000);
    auto input = monoBuffer(std::vector<float>(480, 0.4f), 48000, 2);
    // Channel 1 gets a value that would show if it were mixed in or copied through.
    for (quint32 i = 0; i < 480; ++i)
        input->floatChannelData(1)[i] = 0.9f;
    const auto out = engine.process(input);
    ASSERT_EQ(out->frameLength(), 480u);
    EXPECT_NEAR(out->floatChannelData(0)[5], 0.4f * 0.6f, 1e-5);
    EXPECT_EQ(out->floatChannelData(1)[5], 0.0f);
}

TEST_F(RNNoiseFixture, StartFailsWhenTheStateCannotBeMadeAndIgnoresASecondStart)
{
    library->failCreation = true;
    try {
        engine.start(48000);
        FAIL();
    } catch (const DorvNoiseEngineError &error) {
        EXPECT_EQ(error.kind(), DorvNoiseEngineError::Kind::engineNotInitialized);
    }
    EXPECT_FALSE(engine.isProcessing());
    // After a failed start the same engine can still be started. A start while running changes
    // nothing, so the rate stays at 48000.
    library->failCreation = false;
    engine.start(48000);
    engine.start(44100);
    EXPECT_EQ(engine.currentSampleRate(), 48000);
}

TEST_F(RNNoiseFixture, OtherRatesGoThroughTheLibraryRateAndBack)
{
    ConsoleRecorder log;
    engine.start(16000);
    EXPECT_TRUE(engine.needsResampling());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] RNNoise: Will resample from 16000.0 Hz to 48000.0 Hz")));
    size_t out = 0;
    // 160 samples at 16 kHz become 480 at 48 kHz, one library frame. Two frames are 320 samples at
    // 16 kHz, so the allowance of 400 leaves some room.
    for (int i = 0; i < 20; ++i)
        out += engine.process(monoBuffer(ramp(160)))->frameLength();
    // 3,200 samples in; the converter and the frame queue hold back less than two frames' worth.
    EXPECT_GT(out, 3200u - 400u);
    EXPECT_LE(out, 3200u);
}

TEST(RNNoiseEngine, FrameSizeMismatchIsLogged)
{
    auto library = std::make_shared<HalvingDenoiserLibrary>();
    library->reportedFrameSize = 512;
    // The recorder has to exist before the engine, since the constructor reports the mismatch.
    ConsoleRecorder log;
    RNNoiseEngine engine(library);
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Warning: RNNoise frame size mismatch. Expected 480, got 512")));
}

namespace {
// The engine on `library` at full strength over two seconds of pink noise at -40 dBFS (white
// noise through a three-pole pink filter): the change in level (dB) over the second second, once
// the noise estimate has settled.
double steadyNoiseChangeDb(std::shared_ptr<FrameDenoiserLibrary> library)
{
    RNNoiseEngine engine(std::move(library));
    engine.setSuppressionStrength(1);
    engine.start(48000);
    quint32 seed = 1;
    std::vector<float> noise(96000);
    double b0 = 0, b1 = 0, b2 = 0, energy = 0;
    for (float &s : noise) {
        // Unsigned overflow wraps, so the fixed seed gives the same noise in every run. The upper
        // 24 bits are scaled to -0.5 up to, but not including, 0.5.
        seed = seed * 1664525u + 1013904223u;
        const double white = double(seed >> 8) / double(1 << 24) - 0.5;
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        s = float(b0 + b1 + b2 + white * 0.1848);
        energy += double(s) * s;
    }
    // An RMS of 0.01 is 20 * log10(0.01) = -40 dBFS.
    const double scale = 0.01 / std::sqrt(energy / double(noise.size()));
    for (float &s : noise)
        s = float(s * scale);
    double inEnergy = 0, outEnergy = 0;
    // Blocks of exactly one frame leave nothing queued, so both sums cover equally many samples
    // and can be divided directly. The first 100 of 200 blocks are left out.
    for (size_t offset = 0; offset < noise.size(); offset += 480) {
        std::vector<float> block(noise.begin() + offset, noise.begin() + offset + 480);
        const auto out = channelZero(engine.process(monoBuffer(block)));
        if (offset < 48000)
            continue;
        for (float s : block)
            inEnergy += s * s;
        for (float s : out)
            outEnergy += s * s;
    }
    // Energies are already squares, so the factor is 10, not 20: a tenth of the energy is -10 dB.
    return 10 * std::log10(outEnergy / inEnergy);
}
}

TEST(RNNoiseEngine, SpeexSuppressorLowersSteadyNoise)
{
    EXPECT_LT(steadyNoiseChangeDb(std::make_shared<SpeexFrameDenoiserLibrary>()), -10.0);
}

TEST(RNNoiseEngine, RNNoiseLibraryLowersSteadyNoise)
{
    if (!RNNoiseFrameDenoiserLibrary::isAvailable())
        GTEST_SKIP() << "Built without the RNNoise library (scripts/fetch-rnnoise.sh)";
    EXPECT_LT(steadyNoiseChangeDb(std::make_shared<RNNoiseFrameDenoiserLibrary>()), -10.0);
}

TEST(AppleVoiceProcessingEngine, PassesThroughAndLogsOncePerState)
{
    ConsoleRecorder log;
    {
        // The block ends the engine's life before the last check. No stop call follows the start,
        // so destroying a running engine has to log the stop.
        AppleVoiceProcessingEngine engine;
        engine.stop();
        EXPECT_TRUE(log.lines().isEmpty());
        engine.start(48000);
        engine.start(48000);
        EXPECT_EQ(log.lines().count(QStringLiteral(
                      "[DorvNoise] Apple Voice Processing engine started (will be enabled on AVAudioEngine)")),
                  1);
        auto buffer = monoBuffer({0.1f});
        EXPECT_EQ(engine.process(buffer), buffer);
        // The limit is exclusive: exactly 0.1 still counts as off.
        engine.setSuppressionStrength(0.1f);
        EXPECT_FALSE(engine.suppressionEnabled());
        engine.setSuppressionStrength(0.11f);
        EXPECT_TRUE(engine.suppressionEnabled());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Apple Voice Processing engine stopped")));
}
