/*
 * Checks that a stereo ring buffer holds back sound until enough frames have gathered, and what it
 * gives up on underrun and overflow. The buffers are tiny, so a few frames reach each limit.
 */
#include "Audio/Voice/StereoRingBuffer.h"

#include <gtest/gtest.h>

#include <vector>

TEST(StereoRingBuffer, SilentUntilPrimedThenPlaysAndReprimesHigherAfterAnUnderrun)
{
    StereoRingBuffer ring(64, 8);
    std::vector<float> left(16, 0.5f), right(16, -0.25f);
    std::vector<float> outL(4, 9.0f), outR(4, 9.0f);

    // Four frames are short of the threshold of 8, so the read gives silence and consumes nothing.
    // Four more make 8, and reading 4 then leaves 4.
    ring.write(left.data(), right.data(), 1, 4);
    ring.read(outL.data(), outR.data(), 4);
    EXPECT_EQ(outL, std::vector<float>(4, 0.0f));
    EXPECT_FALSE(ring.primed());
    EXPECT_FLOAT_EQ(ring.peak(), 0.5f);

    ring.write(left.data(), right.data(), 1, 4);
    ring.read(outL.data(), outR.data(), 4);
    EXPECT_EQ(outL, std::vector<float>(4, 0.5f));
    EXPECT_EQ(outR, std::vector<float>(4, -0.25f));
    EXPECT_EQ(ring.available(), 4);

    // Asking for more than is there: silence, unprimed, threshold twice the request.
    std::vector<float> bigL(6), bigR(6);
    ring.read(bigL.data(), bigR.data(), 6);
    EXPECT_EQ(bigL, std::vector<float>(6, 0.0f));
    EXPECT_FALSE(ring.primed());
    EXPECT_EQ(ring.primeTarget(), 12);

    ring.reset();
    EXPECT_EQ(ring.primeTarget(), 8);
    EXPECT_EQ(ring.available(), 0);
}

TEST(StereoRingBuffer, OverflowDropsTheOldestFramesAndStepPicksInterleavedSamples)
{
    StereoRingBuffer ring(4, 1);
    const std::vector<float> interleaved{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};
    // Step 2 from offsets 0 and 1 separates left from right. Six frames into room for four lose
    // frames 1 and 2.
    ring.write(interleaved.data(), interleaved.data() + 1, 2, 6);
    EXPECT_EQ(ring.available(), 4);
    std::vector<float> l(4), r(4);
    ring.read(l.data(), r.data(), 4);
    EXPECT_EQ(l, (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(r, (std::vector<float>{-3, -4, -5, -6}));
}
