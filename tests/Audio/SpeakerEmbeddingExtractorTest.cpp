/*
 * Checks the path from raw samples to a 192-value speaker embedding, first in its parts and then
 * as a whole. Audio is resampled to 16 kHz, cut into 512-sample windows and turned into 80 log-mel
 * bands per frame. Up to 100 frames then go to the model, or a placeholder embedding is computed
 * from the samples when no model could be loaded. Expected numbers for the parts are worked out by
 * hand. The whole is tested with a scripted runner that shows the model's input, and with small
 * real models run through OpenCV.
 */
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfile.h"
#include "Platform/Audio/AudioPCMBuffer.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/Console.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

// The folder is fixed at compile time. The path is not checked here, so a name without a file can
// be used to test a missing model.
QString extractorTestModel(const char *name)
{
    return QDir(QStringLiteral(DORV_SPEAKER_TEST_MODELS)).filePath(QString::fromLatin1(name) + QStringLiteral(".onnx"));
}

// A voiced sound: a 140 Hz fundamental with a few harmonics and a little deterministic noise.
std::vector<float> voice(double seconds, double rate, double fundamental = 140.0)
{
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    // The seed is fixed, so equal arguments give equal samples and embeddings can be compared
    // exactly.
    uint32_t noise = 12345;
    for (size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        double value = 0;
        for (int h = 1; h <= 6; ++h)
            value += 0.1 / h * std::sin(2 * std::numbers::pi * fundamental * h * t);
        // Unsigned arithmetic wraps at 32 bits, which is the modulus this generator relies on.
        noise = noise * 1664525u + 1013904223u;
        // The low 8 bits are dropped because they repeat soonest in such a generator. The other 24
        // give a value from 0 up to 1, which becomes noise between -0.0025 and 0.0025.
        value += 0.005 * (static_cast<double>(noise >> 8) / double(1 << 24) - 0.5);
        samples[n] = static_cast<float>(value);
    }
    return samples;
}

} // namespace

TEST(MelFilterbank, PointsFallInTheDocumentedBinsAndTheLastBinIsEmpty)
{
    // A 512-point transform has 512 / 2 + 1 = 257 bins, each 16000 / 512 = 31.25 Hz wide. The
    // upper limit of 8000 Hz therefore falls on bin 256, where the last filter has already dropped
    // to zero.
    const auto filters = makeMelFilterbank(512, 80, 16000, 0, 8000);
    ASSERT_EQ(filters.size(), 80u);
    for (const auto &filter : filters)
        ASSERT_EQ(filter.size(), 257u);
    // Lists the bins with a weight, so a filter made of zeros compares equal to an empty list.
    auto nonZero = [](const std::vector<float> &filter) {
        std::vector<std::pair<int, float>> weights;
        for (size_t k = 0; k < filter.size(); ++k)
            if (filter[k] != 0.0f)
                weights.emplace_back(static_cast<int>(k), filter[k]);
        return weights;
    };
    using Weights = std::vector<std::pair<int, float>>;
    // Points 0, 0, 1, 2, 2, 3: a single weight 1 in bins 0, 1 and 2, and filter 2 (points 1, 2, 2)
    // has only its zero-weight rising edge.
    EXPECT_EQ(nonZero(filters[0]), (Weights {{0, 1.0f}}));
    EXPECT_EQ(nonZero(filters[1]), (Weights {{1, 1.0f}}));
    EXPECT_EQ(nonZero(filters[2]), Weights {});
    EXPECT_EQ(nonZero(filters[3]), (Weights {{2, 1.0f}}));
    // The last filter (points 239, 247, 256) rises from bin 239 to 1 at bin 247 and falls to 0 at 256.
    const auto &last = filters[79];
    EXPECT_EQ(last[239], 0.0f);
    EXPECT_FLOAT_EQ(last[240], 1.0f / 8.0f);
    EXPECT_EQ(last[247], 1.0f);
    EXPECT_FLOAT_EQ(last[255], 1.0f / 9.0f);
    // Bins 240 to 255 carry weight. The two end points, 239 and 256, are zero, which leaves 16.
    EXPECT_EQ(nonZero(last).size(), 16u);
    for (const auto &filter : filters)
        EXPECT_EQ(filter[256], 0.0f);
}

TEST(ResampleLinear, InterpolatesBetweenNeighboursAndTruncatesTheLength)
{
    const std::vector<float> ramp {0, 1, 2, 3};
    // Doubling the rate steps through the input by half a sample. The last output lies at 3.5, has
    // no right neighbour and repeats the final value.
    EXPECT_EQ(resampleLinear(ramp, 16000, 32000), (std::vector<float> {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}));
    // 4 samples at a third of the rate would be 1.33, which is cut to 1.
    EXPECT_EQ(resampleLinear(ramp, 48000, 16000), (std::vector<float> {0}));
    // At a sixth of the rate the length is 0.67 and is cut to 0, so a very short clip can vanish
    // entirely.
    EXPECT_TRUE(resampleLinear(ramp, 48000, 8000).empty());
    EXPECT_TRUE(resampleLinear({}, 48000, 16000).empty());
    EXPECT_EQ(resampleLinear(voice(1, 48000), 48000, 16000).size(), 16000u);
}

TEST(CountZeroCrossings, CountsSignChangesWithZeroOnThePositiveSide)
{
    // The changes are 1 to -1, -1 to 0, 0 to -0.5 and -0.5 to 2. The step between the two equal
    // negatives does not count.
    EXPECT_EQ(countZeroCrossings(std::vector<float> {1, -1, 0, -0.5f, -0.5f, 2}), 4);
    EXPECT_EQ(countZeroCrossings(std::vector<float> {0, 0, 0}), 0);
    EXPECT_EQ(countZeroCrossings(std::vector<float> {}), 0);
}

TEST(SpeakerEmbeddingExtractor, FrontEndGivesTheDocumentedFrameCounts)
{
    SimulatedModelRunner runner;
    const SpeakerEmbeddingExtractor extractor(std::nullopt, runner);
    struct Case {
        size_t samples;
        size_t frames;
    };
    // The counts follow 1 + (samples - 512) / 160, rounded down. For 6400 samples that is 1 + 36 =
    // 37, and for 16352 it is 1 + 99 = 100 with no sample left over.
    for (const Case &c : {Case {6400, 37}, Case {16000, 97}, Case {48000, 297}, Case {16352, 100}, Case {512, 1}}) {
        const auto frames = extractor.computeMelSpectrogram(std::vector<float>(c.samples, 0.1f));
        EXPECT_EQ(frames.size(), c.frames) << c.samples;
        EXPECT_EQ(frames.front().size(), 80u);
    }
}

TEST(SpeakerEmbeddingExtractor, HannWindowIsNormalisedAndTheDftUnscaled)
{
    SimulatedModelRunner runner;
    const SpeakerEmbeddingExtractor extractor(std::nullopt, runner);
    const auto &window = extractor.hannWindow();
    ASSERT_EQ(window.size(), 512u);
    EXPECT_EQ(window[0], 0.0f);
    // The plain Hann window has a mean square of 3/8. Scaling that to 1 multiplies the peak of 1
    // at the middle by 1 / sqrt(0.375) = 1.63299.
    EXPECT_NEAR(window[256], 1.63299f, 1e-5);
    double meanSquare = 0;
    for (float w : window)
        meanSquare += w * w / 512.0;
    EXPECT_NEAR(meanSquare, 1.0, 1e-5);
    // A constant of 1 puts 512 into bin 0 and nothing elsewhere; a cosine at bin 8 puts 256 there.
    const auto constant = extractor.magnitudeSpectrum(std::vector<float>(512, 1.0f));
    ASSERT_EQ(constant.size(), 257u);
    EXPECT_NEAR(constant[0], 512.0f, 1e-3);
    // A zero here also shows that this method applies no window itself, since a Hann window would
    // spread the constant into bin 1.
    EXPECT_NEAR(constant[1], 0.0f, 1e-3);
    std::vector<float> cosine(512);
    for (int n = 0; n < 512; ++n)
        cosine[n] = static_cast<float>(std::cos(2 * std::numbers::pi * 8 * n / 512));
    const auto tone = extractor.magnitudeSpectrum(cosine);
    EXPECT_NEAR(tone[8], 256.0f, 1e-2);
    // The centroid is counted in bins and not in hertz; bin 8 would be 250 Hz.
    EXPECT_NEAR(extractor.spectralCentroid(cosine), 8.0f, 1e-3);
    // Silence has no magnitude to divide by, so the result must be a plain 0 and not NaN. The
    // input is also longer than one window.
    EXPECT_EQ(extractor.spectralCentroid(std::vector<float>(600, 0.0f)), 0.0f);
}

TEST(SpeakerEmbeddingExtractor, EmptyBufferIsPaddedToSilence)
{
    SimulatedModelRunner runner;
    // Has to exist before the extractor, which logs the missing model while it is being
    // constructed.
    ConsoleRecorder console;
    const SpeakerEmbeddingExtractor extractor(std::nullopt, runner);
    EXPECT_TRUE(console.contains(QStringLiteral(
        "[SpeakerEmbeddingExtractor] Model not found in bundle - using placeholder mode")));
    EXPECT_FALSE(extractor.isReady());
    // -23.02585 is the natural logarithm of 1e-10, the floor that keeps silence from becoming
    // minus infinity.
    for (const auto &frame : extractor.computeMelSpectrogram(std::vector<float>(6400, 0.0f)))
        for (float value : frame)
            ASSERT_NEAR(value, -23.02585f, 1e-5);
    const auto embedding = extractor.extractEmbedding({}, 48000);
    ASSERT_TRUE(embedding);
    ASSERT_EQ(embedding->size(), 192u);
    // All 192 values are equal, so scaling to unit length makes each 1 / sqrt(192) = 0.0721688.
    for (float value : *embedding)
        ASSERT_NEAR(value, 0.0721688f, 1e-6);
}

TEST(SpeakerEmbeddingExtractor, BufferGivesItsFirstChannelOrNothingWithoutFloatSamples)
{
    SimulatedModelRunner runner;
    const SpeakerEmbeddingExtractor extractor(std::nullopt, runner);
    // A buffer with a frame length of 0 is padded to silence like an empty clip.
    auto empty = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 1024);
    const auto silent = extractor.extractEmbedding(*empty);
    ASSERT_TRUE(silent);
    for (float value : *silent)
        ASSERT_NEAR(value, 0.0721688f, 1e-6);
    // The frames are there, but they are 16-bit integers, so there is no float channel to read and
    // the result is empty.
    auto integers = AudioPCMBuffer::make({AudioCommonFormat::pcmFormatInt16, 16000, 1, false}, 6400);
    integers->setFrameLength(6400);
    EXPECT_FALSE(extractor.extractEmbedding(*integers));
    // Only channel 0 is read, at the buffer's own rate.
    const auto samples = voice(0.5, 44100);
    auto stereo = AudioPCMBuffer::make(AudioFormat::standard(44100, 2), static_cast<quint32>(samples.size()));
    stereo->setFrameLength(static_cast<quint32>(samples.size()));
    std::copy(samples.begin(), samples.end(), stereo->floatChannelData(0));
    // A loud constant on the second channel would change the result if the channels were mixed or
    // the wrong one were read.
    std::fill_n(stereo->floatChannelData(1), samples.size(), 0.9f);
    EXPECT_EQ(extractor.extractEmbedding(*stereo), extractor.extractEmbedding(samples, 44100));
}

TEST(SpeakerEmbeddingExtractor, PlaceholderIsUnitLengthAndDeterministic)
{
    SimulatedModelRunner runner;
    const SpeakerEmbeddingExtractor extractor(std::nullopt, runner);
    // 16000 passes through as it is, while the other two rates also take the resampling step.
    for (double rate : {16000.0, 44100.0, 48000.0}) {
        const auto samples = voice(1.2, rate);
        const auto first = extractor.extractEmbedding(samples, rate);
        const auto second = extractor.extractEmbedding(samples, rate);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, *second);
        double norm = 0;
        for (float v : *first)
            norm += v * v;
        EXPECT_NEAR(norm, 1.0, 1e-5) << rate;
    }
    // Another voice gives another embedding.
    const auto low = extractor.extractEmbedding(voice(1, 16000, 100), 16000);
    const auto high = extractor.extractEmbedding(voice(1, 16000, 220), 16000);
    // The limit only asks that the two pitches be told apart; it says nothing about how well a
    // placeholder separates speakers.
    EXPECT_LT(cosineSimilarity(*low, *high), 0.999f);
}

TEST(SpeakerEmbeddingExtractor, ModelSeesBandMajorFramesWithZerosAfterTheClip)
{
    TestFolder folder;
    const QString location = folder.file(QStringLiteral("SpeakerEmbedding.onnx"));
    // An empty file is enough: the extractor finds something at the path, and the scripted runner
    // answers for it without reading a model.
    QFile(location).open(QIODevice::WriteOnly);
    SimulatedModelRunner runner;
    std::vector<float> seen;
    // Runs in place of the model and keeps a copy of its input, because the span belongs to the
    // caller.
    runner.script(location, [&](std::span<const float> values, const std::string &output) {
        EXPECT_EQ(output, "embedding");
        seen.assign(values.begin(), values.end());
        return std::optional<std::vector<float>>(std::vector<float>(192, 0.5f));
    });
    const SpeakerEmbeddingExtractor extractor(location, runner);
    ASSERT_TRUE(extractor.isReady());
    const auto clip = voice(0.4, 16000);
    ASSERT_EQ(clip.size(), 6400u);
    ASSERT_TRUE(extractor.extractEmbedding(clip, 16000));
    const auto frames = extractor.computeMelSpectrogram(clip);
    ASSERT_EQ(frames.size(), 37u);
    // The input always has 80 bands times 100 frames, however short the clip is.
    ASSERT_EQ(seen.size(), 8000u);
    // All frames of one band lie next to each other, so band 1 starts at index 100. The 37 frames
    // of the clip are followed by 63 zeros in every band.
    for (size_t m = 0; m < 80; ++m)
        for (size_t t = 0; t < 100; ++t)
            ASSERT_EQ(seen[m * 100 + t], t < 37 ? frames[t][m] : 0.0f) << m << " " << t;
}

TEST(SpeakerEmbeddingExtractor, TestModelsGiveTheirOutputsFilledOrCutTo192)
{
    struct Case {
        const char *model;
        bool embeds;
        size_t nonZero;  // values the model itself gives, up to 192
        QString log;
    };
    // Shorter outputs are filled with zeros and longer ones are cut. A model without the expected
    // output name fails silently, while one that rejects the input shape logs a single line.
    const Case cases[] {
        {"embedding192", true, 192, {}},
        {"embedding100", true, 100, {}},
        {"embedding256", true, 192, {}},
        {"renamedOutput", false, 0, {}},
        {"otherInputShape", false, 0, QStringLiteral("[SpeakerEmbeddingExtractor] Inference failed: ")},
    };
    OpenCvModelRunner runner;
    const auto clip = voice(1.5, 16000);
    for (const Case &c : cases) {
        ConsoleRecorder console;
        const SpeakerEmbeddingExtractor extractor(extractorTestModel(c.model), runner);
        EXPECT_TRUE(console.contains(QStringLiteral("[SpeakerEmbeddingExtractor] Model loaded successfully"))) << c.model;
        ASSERT_TRUE(extractor.isReady()) << c.model;
        // Drops the line about loading, so that what is counted below comes from the inference
        // alone.
        console.clear();
        const auto embedding = extractor.extractEmbedding(clip, 16000);
        ASSERT_EQ(embedding.has_value(), c.embeds) << c.model;
        if (c.log.isEmpty())
            EXPECT_TRUE(console.lines().isEmpty()) << c.model << " " << console.lines().join('|').toStdString();
        else
            EXPECT_TRUE(console.lines().size() == 1 && console.lines().front().startsWith(c.log)) << c.model;
        if (!embedding)
            continue;
        ASSERT_EQ(embedding->size(), 192u);
        // Zeros must start exactly where the model's own values end: for the 100-value model,
        // index 99 is set and index 100 is not.
        for (size_t i = 0; i < 192; ++i)
            ASSERT_EQ((*embedding)[i] != 0.0f, i < c.nonZero) << c.model << " " << i;
        // The same clip gives the same embedding; a failed clip does not spoil the next one.
        EXPECT_EQ(extractor.extractEmbedding(clip, 16000), embedding);
    }
}

TEST(SpeakerEmbeddingExtractor, MissingOrCorruptModelMeansPlaceholderMode)
{
    OpenCvModelRunner runner;
    {
        // Each block has its own recorder, so a message is matched to the extractor built in the
        // same block.
        ConsoleRecorder console;
        const SpeakerEmbeddingExtractor extractor(extractorTestModel("corrupt"), runner);
        EXPECT_FALSE(extractor.isReady());
        // A file that exists but cannot be read gives a different message from one that is absent,
        // yet both end in placeholder mode.
        EXPECT_TRUE(console.containsSubstring(QStringLiteral("[SpeakerEmbeddingExtractor] Failed to load model: ")));
        const auto embedding = extractor.extractEmbedding(std::vector<float>(6400, 0.0f), 16000);
        // The clip is already at 16 kHz, so the placeholder method gets the very samples the
        // extractor would hand it.
        EXPECT_EQ(embedding, extractor.placeholderEmbedding(std::vector<float>(6400, 0.0f)));
    }
    {
        ConsoleRecorder console;
        const SpeakerEmbeddingExtractor extractor(extractorTestModel("absent"), runner);
        EXPECT_FALSE(extractor.isReady());
        EXPECT_TRUE(console.contains(
            QStringLiteral("[SpeakerEmbeddingExtractor] Model not found in bundle - using placeholder mode")));
    }
}

TEST(SpeakerEmbeddingExtractor, OnlyTheFirstHundredFramesReachTheModel)
{
    OpenCvModelRunner runner;
    const SpeakerEmbeddingExtractor extractor(extractorTestModel("embedding192"), runner);
    // 16352 samples make exactly 100 frames; three seconds make 297, of which the model sees the same 100.
    auto clip = voice(3, 16000);
    const auto whole = extractor.extractEmbedding(clip, 16000);
    clip.resize(16352);
    EXPECT_EQ(extractor.extractEmbedding(clip, 16000), whole);
    // 6400 samples make 37 frames; the 63 frames after them are zeros, so a shorter clip differs.
    clip.resize(6400);
    EXPECT_NE(extractor.extractEmbedding(clip, 16000), whole);
    // Exactly 16 kHz is not resampled: 48 kHz input of the same length is another clip.
    EXPECT_NE(extractor.extractEmbedding(voice(3, 48000), 48000), whole);
    // Resampling beforehand and leaving it to the extractor must give the same result to the last
    // bit.
    EXPECT_EQ(extractor.extractEmbedding(resampleLinear(voice(3, 48000), 48000, 16000), 16000),
              extractor.extractEmbedding(voice(3, 48000), 48000));
}

// One extractor and one runner are shared by both threads. Results are compared exactly with a
// serial run, so any scratch memory shared between calls would show up as a difference.
TEST(SpeakerEmbeddingExtractor, TwoThreadsGiveTheSerialResults)
{
    OpenCvModelRunner runner;
    // Covers both ways to an embedding, through the model and through the placeholder.
    for (const char *model : {"embedding192", "absent"}) {
        const SpeakerEmbeddingExtractor extractor(extractorTestModel(model), runner);
        std::vector<std::vector<float>> clips;
        // Lengths run from 0.6 to 1.1 seconds and pitches from 100 to 200 Hz. Odd clips are made
        // at 48 kHz, and the calls below must pick the rate by the same rule.
        for (int i = 0; i < 6; ++i)
            clips.push_back(voice(0.6 + 0.1 * i, i % 2 ? 48000 : 16000, 100 + 20 * i));
        std::vector<std::optional<std::vector<float>>> serial;
        for (size_t i = 0; i < clips.size(); ++i)
            serial.push_back(extractor.extractEmbedding(clips[i], i % 2 ? 48000 : 16000));
        // Sized in advance, so the threads assign to existing elements and never grow a vector.
        std::vector<std::optional<std::vector<float>>> a(clips.size()), b(clips.size());
        auto work = [&](std::vector<std::optional<std::vector<float>>> &out) {
            // Repeating the clips gives the threads more time to overlap; a later round overwrites
            // the results of the earlier one.
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < clips.size(); ++i)
                    out[i] = extractor.extractEmbedding(clips[i], i % 2 ? 48000 : 16000);
        };
        // std::thread copies its arguments, so std::ref is needed for the results to land in the
        // vectors out here.
        std::thread first(work, std::ref(a));
        std::thread second(work, std::ref(b));
        first.join();
        second.join();
        EXPECT_EQ(a, serial) << model;
        EXPECT_EQ(b, serial) << model;
    }
}
