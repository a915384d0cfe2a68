#include "Audio/Noise/FrameDenoiser.h"
#include "Platform/Runtime/Console.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace {
using Frame = std::array<float, 480>;

// Frames of white noise in 16-bit sample scale, the same for the same seed.
std::vector<Frame> noiseFrames(int count, quint32 seed, float amplitude)
{
    std::vector<Frame> frames(static_cast<size_t>(count));
    for (Frame &frame : frames) {
        for (float &s : frame) {
            seed = seed * 1664525u + 1013904223u;
            s = (float(seed >> 8) / float(1 << 24) - 0.5f) * amplitude;
        }
    }
    return frames;
}

std::vector<Frame> denoise(FrameDenoiser &state, const std::vector<Frame> &frames)
{
    std::vector<Frame> out(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        state.processFrame(out[i].data(), frames[i].data());
    return out;
}

struct RNNoiseLibraryTest : ::testing::Test {
    void SetUp() override
    {
        if (!RNNoiseFrameDenoiserLibrary::isAvailable())
            GTEST_SKIP() << "Built without the RNNoise library (scripts/fetch-rnnoise.sh)";
    }
    RNNoiseFrameDenoiserLibrary library;
};
}

TEST_F(RNNoiseLibraryTest, IsTheDefaultWhereBuilt)
{
    EXPECT_EQ(library.frameSize(), 480);
    EXPECT_NE(dynamic_cast<RNNoiseFrameDenoiserLibrary *>(makeDefaultFrameDenoiserLibrary().get()), nullptr);
}

// Each state is an instance of its own: two states given the same frames give the same output,
// while others run on other threads with other input at the same time.
TEST_F(RNNoiseLibraryTest, StatesKeepTheirOwnHistoryAcrossThreads)
{
    const auto same = noiseFrames(60, 5, 2000);
    const auto other = noiseFrames(60, 9, 8000);
    auto a = library.createState();
    auto b = library.createState();
    auto c = library.createState();
    ASSERT_TRUE(a && b && c);
    std::vector<Frame> outA, outB, outC;
    std::thread ta([&] { outA = denoise(*a, same); });
    std::thread tc([&] { outC = denoise(*c, other); });
    std::thread tb([&] { outB = denoise(*b, same); });
    ta.join();
    tb.join();
    tc.join();
    EXPECT_EQ(outA, outB);
    EXPECT_NE(outA, outC);
}

TEST_F(RNNoiseLibraryTest, NonFiniteAndOutOfRangeInputGivesFiniteOutput)
{
    ConsoleRecorder log;
    auto state = library.createState();
    ASSERT_TRUE(state);
    auto frames = noiseFrames(20, 3, 4000);
    frames[5].fill(std::numeric_limits<float>::quiet_NaN());
    frames[6].fill(std::numeric_limits<float>::infinity());
    frames[7].fill(-1e30f);
    frames[8][100] = std::numeric_limits<float>::max();
    for (const Frame &out : denoise(*state, frames)) {
        for (float s : out)
            ASSERT_TRUE(std::isfinite(s));
    }
    EXPECT_FALSE(log.containsSubstring(QStringLiteral("RNNoise library failed")));
}

// Every state frees its instance (the leak checker of the test build watches this).
TEST_F(RNNoiseLibraryTest, StatesAreMadeAndFreedRepeatedly)
{
    const auto frames = noiseFrames(3, 11, 1000);
    for (int i = 0; i < 8; ++i) {
        auto state = library.createState();
        ASSERT_TRUE(state);
        denoise(*state, frames);
    }
}
