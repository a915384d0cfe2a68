#include "Audio/VoiceProfile/VoiceActivityDetector.h"
#include "Platform/Runtime/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A block whose RMS is the given level in dB.
std::vector<float> blockAt(float decibels, size_t length = 480)
{
    return std::vector<float>(length, std::pow(10.0f, decibels / 20.0f));
}

// Without smoothing and with the fixed -35 dB threshold, each block's level decides alone.
VoiceActivityDetector::Config direct()
{
    VoiceActivityDetector::Config config;
    config.smoothingFactor = 0;
    config.adaptiveThreshold = false;
    return config;
}

struct DetectorFixture : ::testing::Test {
    SimulatedClock clock;
    VoiceActivityDetector detector {VoiceActivityDetector::Config {}, 48000, clock};

    // Feeds blocks 10 ms apart on the virtual clock; returns each block's decision.
    static std::vector<bool> feed(VoiceActivityDetector &target, SimulatedClock &clock, float decibels, int blocks)
    {
        std::vector<bool> decisions;
        for (int i = 0; i < blocks; ++i) {
            decisions.push_back(target.process(blockAt(decibels)).isSpeech);
            clock.advanceMs(10);
        }
        return decisions;
    }
    std::vector<bool> feed(float decibels, int blocks) { return feed(detector, clock, decibels, blocks); }
};

} // namespace

TEST_F(DetectorFixture, HoldTimesOnTheVirtualClock)
{
    VoiceActivityDetector vad(direct(), 48000, clock);
    // The first loud block starts the hold; 0.1 s later (the eleventh block, 10 ms apart) it is speech.
    std::vector<bool> expected(10, false);
    expected.push_back(true);
    expected.push_back(true);
    EXPECT_EQ(feed(vad, clock, -10, 12), expected);
    // Quiet for 0.3 s: speech until the block 0.3 s after the first quiet one.
    expected.assign(30, true);
    expected.push_back(false);
    EXPECT_EQ(feed(vad, clock, -50, 31), expected);
    EXPECT_FALSE(vad.isSpeaking());
}

TEST_F(DetectorFixture, BlocksCloserThanTheHoldNeverSwitch)
{
    VoiceActivityDetector vad(direct(), 48000, clock);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(vad.process(blockAt(0)).isSpeech);
        clock.advanceMs(1);
    }
    clock.advanceMs(50);
    EXPECT_TRUE(vad.process(blockAt(0)).isSpeech);
}

TEST_F(DetectorFixture, OneBlockOnTheOtherSideRestartsTheHold)
{
    VoiceActivityDetector vad(direct(), 48000, clock);
    vad.process(blockAt(-20));  // above -35: the hold starts
    clock.advanceMs(90);
    vad.process(blockAt(-50));  // below: the hold is cleared
    clock.advanceMs(10);
    EXPECT_FALSE(vad.process(blockAt(-20)).isSpeech);  // starts again
    clock.advanceMs(99);
    EXPECT_FALSE(vad.process(blockAt(-20)).isSpeech);
    clock.advanceMs(1);
    EXPECT_TRUE(vad.process(blockAt(-20)).isSpeech);
    // While speaking, one loud block clears a started silence.
    vad.process(blockAt(-50));
    clock.advanceMs(290);
    vad.process(blockAt(-20));
    clock.advanceMs(10);
    EXPECT_TRUE(vad.process(blockAt(-50)).isSpeech);
    clock.advanceMs(290);
    EXPECT_TRUE(vad.process(blockAt(-50)).isSpeech);
    clock.advanceMs(10);
    EXPECT_FALSE(vad.process(blockAt(-50)).isSpeech);
}

TEST_F(DetectorFixture, LevelEqualToTheThresholdIsNotAbove)
{
    const std::vector<float> block(480, 0.1f);
    const float level = VoiceActivityDetector(direct(), 48000, clock).process(block).energy;
    VoiceActivityDetector::Config config = direct();
    config.energyThreshold = level;
    config.minSpeechDuration = 0;
    VoiceActivityDetector vad(config, 48000, clock);
    EXPECT_FALSE(vad.process(block).isSpeech);
    EXPECT_FALSE(vad.process(block).isSpeech);
    vad.process(std::vector<float>(480, 0.1001f));
    EXPECT_TRUE(vad.process(std::vector<float>(480, 0.1001f)).isSpeech);
    // Without the adaptive threshold the floor stays at its reset value.
    EXPECT_EQ(vad.noiseFloor(), -60.0f);
}

TEST_F(DetectorFixture, FloorNeverFallsBelowMinusSeventyAndFreezesWhileSpeaking)
{
    feed(-200, 400);
    EXPECT_EQ(detector.noiseFloor(), -70.0f);
    // An empty block counts as -200 dB.
    EXPECT_LT(detector.process({}).energy, -190.0f);
    feed(-10, 60);
    ASSERT_TRUE(detector.isSpeaking());
    const float frozen = detector.noiseFloor();
    const auto result = detector.process(blockAt(-10));
    EXPECT_EQ(detector.noiseFloor(), frozen);
    EXPECT_EQ(result.noiseFloor, frozen);
    EXPECT_FLOAT_EQ(result.snr, result.energy - frozen);
}

TEST_F(DetectorFixture, QuietInputReadsLoudRightAfterReset)
{
    // The smoothed level starts at 0 dB, so even -60 dB input is "above" the threshold at first.
    const std::vector<bool> decisions = feed(-60, 20);
    EXPECT_TRUE(decisions.back());
    detector.reset();
    EXPECT_FALSE(detector.isSpeaking());
    EXPECT_EQ(detector.smoothedEnergy(), 0.0f);
    EXPECT_EQ(detector.noiseFloor(), -60.0f);
}

TEST_F(DetectorFixture, ConfidenceRunsFromTheLevelAndTheSnr)
{
    struct Case {
        float level;
        float floor;
        float confidence;
    };
    // Smoothing off, floor fixed at -60 (adaptive off).
    const VoiceActivityDetector::Config fixed = direct();
    for (const Case &c : {Case {-20, -60, 1.0f}, Case {-60, -60, 0.08f}, Case {-40, -60, 0.6f * 0.6f + 0.2f},
                          Case {-5, -60, 0.6f + 0.28f}}) {
        VoiceActivityDetector direct(fixed, 48000, clock);
        const auto result = direct.process(blockAt(c.level));
        EXPECT_NEAR(result.snr, c.level - c.floor, 1e-3);
        EXPECT_NEAR(result.confidence, c.confidence, 1e-5) << c.level;
    }
}

// A saved recording goes through faster than real time, with the clock standing still: timed by
// its samples, the detector switches once 0.1 s of loud samples lie between the end of the
// first loud block and the end of the current one, whatever the block length; a recording
// handed over as one block never counts.
TEST_F(DetectorFixture, TimedBySamplesHoldTimesCountTheSamplesGiven)
{
    struct Case {
        size_t blockLength;
        double rate;
        int firstSpeechBlock; // -1: none of the blocks
    };
    const Case cases[] = {{480, 48000, 10}, {441, 44100, 10}, {4800, 48000, 1}, {96000, 48000, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockLength << " samples at " << c.rate);
        VoiceActivityDetector timed(direct(), c.rate, clock);
        timed.setTimedBySamples(true);
        timed.reset();
        const int blocks = c.blockLength >= 96000 ? 1 : 20;
        int first = -1;
        for (int i = 0; i < blocks && first < 0; ++i) {
            if (timed.process(blockAt(-20, c.blockLength)).isSpeech)
                first = i;
        }
        EXPECT_EQ(first, c.firstSpeechBlock);

        // Silence then needs 0.3 s of samples; a reset starts the count again.
        if (first >= 0) {
            const int silent = int(std::lround(0.3 * c.rate / double(c.blockLength)));
            std::vector<bool> decisions;
            for (int i = 0; i <= silent; ++i)
                decisions.push_back(timed.process(blockAt(-60, c.blockLength)).isSpeech);
            EXPECT_TRUE(decisions.front());
            EXPECT_FALSE(decisions.back());
            EXPECT_TRUE(decisions[size_t(silent) - 1]) << "still speech before 0.3 s";
        }
    }
    // Without the switch the same blocks on a standing clock never count.
    VoiceActivityDetector clocked(direct(), 48000, clock);
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(clocked.process(blockAt(-20)).isSpeech);
}
