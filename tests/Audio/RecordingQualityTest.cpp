#include "Audio/VoiceProfile/RecordingQuality.h"
#include "Platform/Audio/AudioPCMBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Speech-like test signal: windows of 480 samples alternately at `loud` and `quiet` amplitude
// (square sign pattern inside), `speechWindows` of every `period` windows loud. With `gaps`,
// every other sample of a loud window is 0, so the quietest tenth is silent.
std::vector<float> pattern(int windows, int speechWindows, int period, float loud, float quiet, bool gaps = false)
{
    std::vector<float> samples;
    for (int w = 0; w < windows; ++w) {
        const bool speech = (w % period) < speechWindows;
        const float amplitude = speech ? loud : quiet;
        for (int n = 0; n < 480; ++n)
            samples.push_back(speech && gaps && n % 2 ? 0.0f : (n % 4 < 2 ? amplitude : -amplitude));
    }
    return samples;
}

} // namespace

TEST(RecordingQuality, TableOfRecordings)
{
    struct Case {
        const char *name;
        std::vector<float> samples;
        QString message;
        float score;
    };
    std::vector<float> square(48000);
    for (size_t n = 0; n < square.size(); ++n)
        square[n] = n % 2 ? 1.0f : -1.0f;
    const Case cases[] {
        {"silence", std::vector<float>(48000, 0.0f), QStringLiteral("Too quiet, Not enough speech detected"), 0.5f},
        {"no samples", {}, QStringLiteral("Too quiet, Not enough speech detected"), 0.5f},
        {"full-scale square", square,
         QStringLiteral("Too loud, Audio clipping detected, Too much background noise, No pauses detected"), 0.0f},
        // Loud windows at 0.3 (-10.5 dB), pauses at 0.001 (-60 dB): SNR 49.5 dB, ratio 0.6.
        {"good", pattern(100, 3, 5, 0.3f, 0.001f), QStringLiteral("Good quality recording"), 1.0f},
        // Pauses at 0.1: SNR 9.5 dB fails.
        {"noisy", pattern(100, 3, 5, 0.3f, 0.1f),
         QStringLiteral("Too much background noise, No pauses detected"), 0.5f},
        // Pauses at 0.06: SNR 14 dB passes with 0.15 only.
        {"snr 14", pattern(100, 3, 5, 0.3f, 0.06f), QStringLiteral("No pauses detected"), 0.65f},
        // One loud window in five: ratio 0.2.
        {"little speech", pattern(100, 1, 5, 0.3f, 0.001f), QStringLiteral("Not enough speech detected"), 0.75f},
        // A peak of exactly 0.99 passes the clipping check.
        {"peak 0.99", pattern(100, 1, 2, 0.99f, 0.001f), QStringLiteral("Good quality recording"), 1.0f},
        {"peak above 0.99", pattern(100, 1, 2, 0.995f, 0.001f), QStringLiteral("Audio clipping detected"), 0.75f},
    };
    for (const Case &c : cases) {
        const RecordingQuality quality = assessRecordingQuality(c.samples);
        EXPECT_EQ(quality.message, c.message) << c.name;
        EXPECT_FLOAT_EQ(quality.score, c.score) << c.name;
    }
}

TEST(RecordingQuality, BoundsPassTheirChecks)
{
    // Half the windows loud is a ratio of exactly 0.5; 19 of 20 is exactly 0.95.
    EXPECT_FLOAT_EQ(speechFrameRatio(pattern(100, 1, 2, 0.3f, 0.0f)), 0.5f);
    EXPECT_EQ(assessRecordingQuality(pattern(100, 1, 2, 0.3f, 0.001f)).message, QStringLiteral("Good quality recording"));
    EXPECT_FLOAT_EQ(speechFrameRatio(pattern(100, 19, 20, 0.3f, 0.0f, true)), 0.95f);
    EXPECT_EQ(assessRecordingQuality(pattern(100, 19, 20, 0.3f, 0.0f, true)).message,
              QStringLiteral("Good quality recording"));
    EXPECT_EQ(assessRecordingQuality(pattern(100, 20, 20, 0.3f, 0.0f, true)).message,
              QStringLiteral("No pauses detected"));
    // Constant levels either side of -40 dB and of -3 dB (a constant has an SNR of 0 dB).
    EXPECT_EQ(assessRecordingQuality(std::vector<float>(4800, 0.0101f)).message,
              QStringLiteral("Too much background noise, No pauses detected"));
    EXPECT_EQ(assessRecordingQuality(std::vector<float>(4800, 0.0099f)).message,
              QStringLiteral("Too quiet, Too much background noise, Not enough speech detected"));
    EXPECT_EQ(assessRecordingQuality(std::vector<float>(4800, 0.7f)).message,
              QStringLiteral("Too much background noise, No pauses detected"));
    EXPECT_EQ(assessRecordingQuality(std::vector<float>(4800, 0.75f)).message,
              QStringLiteral("Too loud, Too much background noise, No pauses detected"));
}

TEST(RecordingQuality, SnrAndRatioEdges)
{
    EXPECT_EQ(speechFrameRatio(std::vector<float>(479, 0.5f)), 0.0f);
    EXPECT_EQ(speechFrameRatio(std::vector<float>(959, 0.5f)), 1.0f);
    std::vector<float> partial(959, 0.5f);
    std::fill(partial.begin() + 480, partial.end(), 0.0f);
    EXPECT_EQ(speechFrameRatio(partial), 1.0f);  // the short tail is not used
    // Fewer than ten samples: the largest square against the smallest.
    EXPECT_FLOAT_EQ(estimateSNR(std::vector<float> {0.1f, 0.5f, 1.0f}), 20.0f);
    EXPECT_EQ(estimateSNR(std::vector<float> {0.0f, 1.0f}), 60.0f);
    EXPECT_EQ(estimateSNR({}), 60.0f);
    // Ten per cent at 0.01 and the rest at 0.1: 20 dB exactly.
    std::vector<float> tenth(100, 0.1f);
    std::fill(tenth.begin(), tenth.begin() + 10, 0.01f);
    EXPECT_NEAR(estimateSNR(tenth), 20.0f, 1e-4);
}

TEST(RecordingQuality, ExactBoundsPassTheirChecks)
{
    struct Case {
        const char *name;
        std::vector<float> samples;
        QString message;
        float score;
    };
    // Twenty samples whose quietest two squares average 1/64 and loudest two 5/32: exactly 10 dB.
    std::vector<float> tenDecibels(20, 0.125f);
    tenDecibels[5] = 0.5f;
    tenDecibels[12] = 0.25f;
    // Ten samples whose quietest square is 1/256 and loudest 100/256: exactly 20 dB.
    std::vector<float> twentyDecibels(10, 0.25f);
    twentyDecibels[0] = 0.0625f;
    twentyDecibels[9] = 0.625f;
    // One sample has an SNR of 0 dB and no speech window; its level is the sample's own.
    const QString noSnrNoSpeech = QStringLiteral("Too much background noise, Not enough speech detected");
    const Case cases[] {
        {"snr 10 dB", tenDecibels, QStringLiteral("Not enough speech detected"), 0.65f},
        {"snr 20 dB", twentyDecibels, QStringLiteral("Not enough speech detected"), 0.75f},
        {"level -40 dB", {0.01f}, noSnrNoSpeech, 0.5f},
        {"level below -40 dB", {0.00999f}, QStringLiteral("Too quiet, ") + noSnrNoSpeech, 0.25f},
        // 10^(-3/20) as a float reads exactly -3 dB.
        {"level -3 dB", {0.707945764f}, noSnrNoSpeech, 0.5f},
        {"level above -3 dB", {0.708f}, QStringLiteral("Too loud, ") + noSnrNoSpeech, 0.25f},
    };
    EXPECT_EQ(estimateSNR(tenDecibels), 10.0f);
    EXPECT_EQ(estimateSNR(twentyDecibels), 20.0f);
    for (const Case &c : cases) {
        const RecordingQuality quality = assessRecordingQuality(c.samples);
        EXPECT_EQ(quality.message, c.message) << c.name;
        EXPECT_FLOAT_EQ(quality.score, c.score) << c.name;
    }
}

TEST(RecordingQuality, BufferIsReadFromItsFirstChannelOnlyAsFloat)
{
    auto integers = AudioPCMBuffer::make({AudioCommonFormat::pcmFormatInt16, 48000, 1, false}, 4800);
    integers->setFrameLength(4800);
    const RecordingQuality invalid = assessRecordingQuality(*integers);
    EXPECT_EQ(invalid.message, QStringLiteral("Invalid audio data"));
    EXPECT_EQ(invalid.score, 0.0f);
    // Interleaved stereo: a good channel 0 beside a clipped channel 1.
    const std::vector<float> good = pattern(100, 3, 5, 0.3f, 0.001f);
    AudioFormat stereo = AudioFormat::standard(48000, 2);
    stereo.interleaved = true;
    auto buffer = AudioPCMBuffer::make(stereo, static_cast<quint32>(good.size()));
    buffer->setFrameLength(static_cast<quint32>(good.size()));
    for (size_t i = 0; i < good.size(); ++i) {
        buffer->floatChannelData(0)[2 * i] = good[i];
        buffer->floatChannelData(1)[2 * i] = 1.0f;
    }
    EXPECT_EQ(assessRecordingQuality(*buffer).message, QStringLiteral("Good quality recording"));
}
