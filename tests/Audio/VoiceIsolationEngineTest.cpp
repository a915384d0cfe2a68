#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceIsolationEngine.h"
#include "Audio/VoiceProfile/VoiceIsolationError.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

std::vector<float> unit(size_t index)
{
    std::vector<float> v(192, 0.0f);
    v[index] = 1.0f;
    return v;
}

QString testModel(const char *name)
{
    return QDir(QStringLiteral(DORV_SPEAKER_TEST_MODELS)).filePath(QString::fromLatin1(name) + QStringLiteral(".onnx"));
}

// The engine on the virtual clock, fed 10 ms buffers of a steady loud tone (speech to the detector).
struct IsolationEngineFixture : ::testing::Test {
    TestFolder folder;
    SimulatedAppPaths paths {folder.path()};
    SimulatedClock clock;
    VoiceProfileManager profiles {paths, clock};
    OpenCvModelRunner runner;
    // Its output is the first axis for every clip.
    SpeakerEmbeddingExtractor constantModel {testModel("constantUnit"), runner};
    long long fed = 0;
    AudioPCMBufferPtr lastInput;

    AudioPCMBufferPtr toneBuffer(double rate, quint32 frames, quint32 channels = 1, bool interleaved = false)
    {
        AudioFormat format = AudioFormat::standard(rate, channels);
        format.interleaved = interleaved;
        auto buffer = AudioPCMBuffer::make(format, frames);
        buffer->setFrameLength(frames);
        for (quint32 c = 0; c < channels; ++c) {
            float *samples = buffer->floatChannelData(c);
            for (quint32 i = 0; i < frames; ++i)
                samples[i * buffer->stride()] = static_cast<float>(
                    (0.3 + 0.1 * c) * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(fed + i) / rate));
        }
        fed += frames;
        return buffer;
    }

    // Feeds buffers until the output of channel 0 first carries sound; returns the speech buffers
    // fed before that and the buffer that opened.
    AudioPCMBufferPtr feedUntilOpen(VoiceIsolationEngine &engine, double rate, quint32 frames, int limit, int &buffers)
    {
        for (buffers = 0; buffers < limit; ++buffers) {
            lastInput = toneBuffer(rate, frames);
            auto output = engine.process(lastInput);
            clock.advanceMs(static_cast<qint64>(std::lround(1000.0 * frames / rate)));
            const float *out = output->floatChannelData(0);
            if (std::any_of(out, out + frames, [](float x) { return x != 0.0f; }))
                return output;
        }
        return nullptr;
    }
};

} // namespace

TEST_F(IsolationEngineFixture, NotStartedOrWithoutProfileEveryBufferPassesItself)
{
    VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
    EXPECT_EQ(engine.name(), QStringLiteral("Voice Isolation"));
    EXPECT_FALSE(engine.userEmbedding());
    try {
        engine.start(48000);
        FAIL() << "started without a profile";
    } catch (const VoiceIsolationError &error) {
        EXPECT_EQ(error.kind(), VoiceIsolationError::Kind::noVoiceProfile);
        EXPECT_STREQ(error.what(), "No voice profile found. Please set up your voice profile first.");
    }
    EXPECT_FALSE(engine.isProcessing());
    const auto input = toneBuffer(48000, 480);
    EXPECT_EQ(engine.process(input), input);
    engine.setUserEmbedding(unit(0));
    EXPECT_EQ(engine.process(input), input);  // a profile, but not started
    engine.start(48000);
    EXPECT_NE(engine.process(input), input);
    // Samples that are not float pass through untouched.
    auto integers = AudioPCMBuffer::make({AudioCommonFormat::pcmFormatInt16, 48000, 1, false}, 480);
    integers->setFrameLength(480);
    EXPECT_EQ(engine.process(integers), integers);
    engine.stop();
    EXPECT_EQ(engine.process(input), input);
}

TEST_F(IsolationEngineFixture, TakesTheStoredProfileWhenCreated)
{
    profiles.createProfile({unit(5)}, {});
    VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
    EXPECT_EQ(engine.userEmbedding(), unit(5));
    EXPECT_FLOAT_EQ(engine.similarityThreshold(), 0.55f);
    engine.setSuppressionStrength(0);
    EXPECT_FLOAT_EQ(engine.similarityThreshold(), 0.5f);
    engine.setSuppressionStrength(1);
    EXPECT_FLOAT_EQ(engine.similarityThreshold(), 0.9f);
    // A stored strength out of range is read clamped, not a number as full strength.
    const struct {
        float strength;
        float threshold;
    } stored[] = {{1.5f, 0.9f}, {-0.5f, 0.5f}, {std::nanf(""), 0.9f}, {0.25f, 0.6f}};
    for (const auto &c : stored) {
        engine.setSuppressionStrength(c.strength);
        EXPECT_FLOAT_EQ(engine.similarityThreshold(), c.threshold) << c.strength;
        EXPECT_FLOAT_EQ(VoiceIsolationEngine::thresholdForStrength(c.strength), c.threshold) << c.strength;
    }
}

TEST_F(IsolationEngineFixture, MutedUntilTheFirstWindowMatchesThenAttacksOver240Samples)
{
    VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
    engine.setUserEmbedding(unit(0));
    engine.start(48000);
    EXPECT_EQ(engine.currentGain(), 0.0f);
    int buffers = 0;
    const auto opened = feedUntilOpen(engine, 48000, 480, 200, buffers);
    ASSERT_TRUE(opened);
    // The detector declares speech on the eleventh buffer (0.1 s hold); 15360 samples of speech
    // are 32 buffers, the last of which opens.
    EXPECT_EQ(buffers, 10 + 31);
    EXPECT_TRUE(engine.isVoiceMatched());
    EXPECT_FLOAT_EQ(engine.lastSimilarity(), 1.0f);
    // Exponential approach with a 240-sample time constant: 63 % after 240 samples.
    const float *in = lastInput->floatChannelData(0);
    const float *out = opened->floatChannelData(0);
    const float expected240 = 1.0f - std::pow(1.0f - 1.0f / 240.0f, 240.0f);
    EXPECT_NEAR(out[239] / in[239], expected240, 1e-4);
    EXPECT_NEAR(out[0] / in[0], 1.0f / 240.0f, 1e-6);
    EXPECT_NEAR(engine.currentGain(), 1.0f - std::pow(1.0f - 1.0f / 240.0f, 480.0f), 1e-4);
}

TEST_F(IsolationEngineFixture, SilenceMutesAtOnceAndTheNextUtteranceStartsMuted)
{
    VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
    engine.setUserEmbedding(unit(0));
    engine.start(48000);
    int buffers = 0;
    ASSERT_TRUE(feedUntilOpen(engine, 48000, 480, 200, buffers));
    // Digital silence: still speech for the detector's 0.3 s hold, then muted and cleared.
    auto silence = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 480);
    silence->setFrameLength(480);
    int speechBuffers = 0;
    while (engine.isVoiceMatched() && speechBuffers < 200) {
        engine.process(silence);
        clock.advanceMs(10);
        ++speechBuffers;
    }
    EXPECT_FALSE(engine.isVoiceMatched());
    EXPECT_EQ(engine.currentGain(), 0.0f);
    EXPECT_GT(speechBuffers, 30);
    ASSERT_TRUE(feedUntilOpen(engine, 48000, 480, 200, buffers));
    EXPECT_GE(buffers, 31);
}

TEST_F(IsolationEngineFixture, MatchDependsOnTheThresholdIncludingEquality)
{
    struct Case {
        const char *name;
        std::vector<float> profile;
        float strength;
        bool opens;
    };
    std::vector<float> four(192, 0.0f);
    four[0] = four[1] = four[2] = four[3] = 1.0f;  // exactly 0.5 from the first axis
    const Case cases[] {
        {"same direction", unit(0), 1.0f, true},
        {"right angle", unit(1), 0.0f, false},
        {"equal to threshold", four, 0.0f, true},
        {"just below threshold", four, 0.001f, false},
    };
    for (const Case &c : cases) {
        VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
        engine.setUserEmbedding(c.profile);
        engine.setSuppressionStrength(c.strength);
        engine.start(48000);
        int buffers = 0;
        EXPECT_EQ(feedUntilOpen(engine, 48000, 480, 120, buffers) != nullptr, c.opens) << c.name;
        EXPECT_EQ(engine.isVoiceMatched(), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_NEAR(engine.lastSimilarity(), c.profile == four ? 0.5f : 0.0f, 1e-6) << c.name;
        }
    }
}

TEST_F(IsolationEngineFixture, At44100WindowTailAndAttackScaleWithTheRate)
{
    TestFolder models;
    const QString location = models.file(QStringLiteral("SpeakerEmbedding.onnx"));
    QFile(location).open(QIODevice::WriteOnly);
    SimulatedModelRunner counting;
    counting.script(location, [](std::span<const float>, const std::string &) {
        return std::optional<std::vector<float>>(unit(0));
    });
    SpeakerEmbeddingExtractor extractor(location, counting);
    VoiceIsolationEngine engine(&profiles, &extractor, &clock);
    engine.setUserEmbedding(unit(0));
    engine.start(44100);
    // 441-sample buffers (10 ms): speech from the eleventh; 14112 samples are 32 buffers (14112 = 32 x 441).
    int buffers = 0;
    const auto opened = feedUntilOpen(engine, 44100, 441, 200, buffers);
    ASSERT_TRUE(opened);
    EXPECT_EQ(buffers, 10 + 31);
    EXPECT_EQ(counting.runCount(), 1);
    const float *out = opened->floatChannelData(0);
    const float expected220 = 1.0f - std::pow(1.0f - 1.0f / 220.0f, 220.0f);
    EXPECT_NEAR(out[219] / lastInput->floatChannelData(0)[219], expected220, 1e-4);
    // The tail of 3528 is kept: the next comparison comes after 14112 - 3528 = 10584 more samples (24 buffers).
    for (int i = 0; i < 23; ++i) {
        engine.process(toneBuffer(44100, 441));
        clock.advanceMs(10);
    }
    EXPECT_EQ(counting.runCount(), 1);
    engine.process(toneBuffer(44100, 441));
    EXPECT_EQ(counting.runCount(), 2);
}

TEST_F(IsolationEngineFixture, EveryChannelIsGatedWithTheSameGain)
{
    for (bool interleaved : {false, true}) {
        VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
        engine.setUserEmbedding(unit(0));
        engine.start(48000);
        for (int i = 0; i < 60; ++i) {
            const auto input = toneBuffer(48000, 480, 2, interleaved);
            const auto output = engine.process(input);
            clock.advanceMs(10);
            ASSERT_EQ(output->format(), input->format());
            for (quint32 f = 0; f < 480; f += 37) {
                const size_t at = f * input->stride();
                const float gain0 = input->floatChannelData(0)[at] == 0 ? 0 : output->floatChannelData(0)[at] / input->floatChannelData(0)[at];
                const float gain1 = input->floatChannelData(1)[at] == 0 ? 0 : output->floatChannelData(1)[at] / input->floatChannelData(1)[at];
                ASSERT_NEAR(gain0, gain1, 1e-5) << interleaved << " " << i << " " << f;
            }
        }
        EXPECT_GT(engine.currentGain(), 0.99f) << interleaved;
    }
}

TEST_F(IsolationEngineFixture, PlaceholderModeComparesPlaceholderEmbeddings)
{
    SimulatedModelRunner none;
    SpeakerEmbeddingExtractor placeholder(std::nullopt, none);
    // The enrolled embedding of the same steady tone, as the wizard would make it from a phrase.
    std::vector<float> phrase;
    for (int i = 0; i < 100; ++i) {
        const auto b = toneBuffer(48000, 480);
        phrase.insert(phrase.end(), b->floatChannelData(0), b->floatChannelData(0) + 480);
    }
    fed = 0;
    VoiceIsolationEngine engine(&profiles, &placeholder, &clock);
    engine.setUserEmbedding(*placeholder.extractEmbedding(std::span<const float>(phrase.data(), 15360), 48000));
    engine.start(48000);
    int buffers = 0;
    EXPECT_TRUE(feedUntilOpen(engine, 48000, 480, 120, buffers));
    EXPECT_GT(engine.lastSimilarity(), 0.9f);

    // A different sound matches as well: placeholder embeddings tell no voices apart, so speech
    // is never muted for its similarity.
    engine.setUserEmbedding(*placeholder.extractEmbedding(std::vector<float>(15360, 0.01f), 48000));
    engine.start(48000);
    buffers = 0;
    EXPECT_TRUE(feedUntilOpen(engine, 48000, 480, 120, buffers));
    EXPECT_LT(engine.lastSimilarity(), engine.similarityThreshold());
    EXPECT_TRUE(engine.isVoiceMatched());
}

TEST_F(IsolationEngineFixture, ARestartResetsTheStreamAndAStopClosesTheGate)
{
    VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
    engine.setUserEmbedding(unit(0));
    engine.start(48000);
    int buffers = 0;
    ASSERT_TRUE(feedUntilOpen(engine, 48000, 480, 200, buffers));
    engine.stop();
    EXPECT_FALSE(engine.isProcessing());
    EXPECT_EQ(engine.currentGain(), 0.0f);
    engine.start(48000);
    // Muted again until a whole new window of speech has matched.
    ASSERT_TRUE(feedUntilOpen(engine, 48000, 480, 200, buffers));
    EXPECT_EQ(buffers, 10 + 31);
    // A new profile that does not match closes the gate at the next comparison.
    engine.setUserEmbedding(unit(1));
    for (int i = 0; i < 30; ++i) {
        engine.process(toneBuffer(48000, 480));
        clock.advanceMs(10);
    }
    EXPECT_FALSE(engine.isVoiceMatched());
    EXPECT_EQ(engine.currentGain(), 0.0f);
}

TEST_F(IsolationEngineFixture, AFailedWindowMutesAndTheNextWindowIsTriedAgain)
{
    TestFolder models;
    const QString location = models.file(QStringLiteral("SpeakerEmbedding.onnx"));
    QFile(location).open(QIODevice::WriteOnly);
    SimulatedModelRunner failingOnce;
    std::atomic<int> calls {0};
    std::vector<float> firstInput;
    failingOnce.script(location, [&](std::span<const float> values, const std::string &) -> std::optional<std::vector<float>> {
        if (calls++ == 0) {
            firstInput.assign(values.begin(), values.end());
            throw ModelRunError(QStringLiteral("out of memory"));
        }
        return unit(0);
    });
    SpeakerEmbeddingExtractor extractor(location, failingOnce);
    VoiceIsolationEngine engine(&profiles, &extractor, &clock);
    engine.setUserEmbedding(unit(0));
    engine.start(48000);
    // The first window (the 41st buffer) fails: still muted, the last similarity untouched.
    int buffers = 0;
    const auto opened = feedUntilOpen(engine, 48000, 480, 200, buffers);
    ASSERT_TRUE(opened);
    EXPECT_EQ(calls.load(), 2);
    // The window went the enrolment's way: 15360 samples at 48 kHz became 5120 at 16 kHz,
    // padded to 6400, so the model saw 37 frames and zeros after them.
    ASSERT_EQ(firstInput.size(), 8000u);
    for (size_t t = 0; t < 100; ++t)
        EXPECT_EQ(firstInput[t] != 0.0f, t < 37) << t;
    // The failed window kept its 3840-sample tail like any other: the next one came 24 buffers later.
    EXPECT_EQ(buffers, 10 + 31 + 24);
    EXPECT_TRUE(engine.isVoiceMatched());
    EXPECT_FLOAT_EQ(engine.lastSimilarity(), 1.0f);
}

// start, stop, the strength and new embeddings come from the main thread while the capture
// queue processes; every buffer stays a gated copy of its input, and a later start begins a
// clean stream.
TEST_F(IsolationEngineFixture, ControlsFromAnotherThreadWhileProcessing)
{
    VoiceIsolationEngine engine(&profiles, &constantModel, &clock);
    engine.setUserEmbedding(unit(0));
    engine.start(48000);
    std::atomic<bool> done {false};
    std::atomic<int> processed {0};
    std::thread capture([&] {
        for (int i = 0; i < 400; ++i) {
            const auto input = toneBuffer(48000, 480, 2);
            const auto output = engine.process(input);
            clock.advanceMs(10);
            bool gated = output && output->frameLength() == 480;
            for (quint32 c = 0; gated && c < 2; ++c)
                for (quint32 f = 0; f < 480; ++f)
                    gated = gated && std::abs(output->floatChannelData(c)[f]) <= std::abs(input->floatChannelData(c)[f]);
            EXPECT_TRUE(gated) << i;
            ++processed;
        }
        done = true;
    });
    for (int round = 0; !done; ++round) {
        engine.setUserEmbedding(unit(static_cast<size_t>(round % 2)));
        engine.setSuppressionStrength(static_cast<float>(round % 5) / 4.0f);
        if (round % 7 == 3)
            engine.stop();
        else if (round % 7 == 5)
            engine.start(round % 2 ? 44100 : 48000);
        std::this_thread::yield();
    }
    capture.join();
    EXPECT_EQ(processed.load(), 400);

    engine.stop();
    engine.setUserEmbedding(unit(0));
    engine.start(48000);
    int buffers = 0;
    ASSERT_TRUE(feedUntilOpen(engine, 48000, 480, 200, buffers));
    EXPECT_EQ(buffers, 10 + 31);
}
