/*
 * Pins the arithmetic of a stereo ring that answers a read either in full or with silence.
 * Playback begins once the stored frames reach a prime target; a read that asks for more than is
 * stored unprimes the ring and can raise that target, and an overflowing write discards the oldest
 * frames. The tests call write and read in turn on one thread, with small rings for exact contents
 * and a 16384-frame ring for the limits.
 */
#include "Audio/Voice/StereoRingBuffer.h"

#include <gtest/gtest.h>

#include <vector>

TEST(StereoRingBuffer, SilentUntilPrimedThenPlaysAndReprimesHigherAfterAnUnderrun)
{
    StereoRingBuffer ring(64, 8);
    std::vector<float> left(16, 0.5f), right(16, -0.25f);
    std::vector<float> outL(4, 9.0f), outR(4, 9.0f);

    ring.write(left.data(), right.data(), 1, 4);
    ring.read(outL.data(), outR.data(), 4);
    EXPECT_EQ(outL, std::vector<float>(4, 0.0f));
    EXPECT_FALSE(ring.primed());
    EXPECT_FLOAT_EQ(ring.peak(), 0.5f);

    // The silent read took nothing, so 4 + 4 frames meet the target of 8 and the next read is
    // served.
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
    // Twice 6 is 12, above the starting 8 and below half the capacity (32), so neither limit
    // applies.
    EXPECT_EQ(ring.primeTarget(), 12);

    ring.reset();
    EXPECT_EQ(ring.primeTarget(), 8);
    EXPECT_EQ(ring.available(), 0);
}

TEST(StereoRingBuffer, OverflowDropsTheOldestFramesAndStepPicksInterleavedSamples)
{
    StereoRingBuffer ring(4, 1);
    const std::vector<float> interleaved{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};
    // Step 2 walks one channel of the interleaved data: 1, 2, 3 on the left and, from one sample
    // further on, -1, -2, -3 on the right. Six frames in a ring of four lose the first two.
    ring.write(interleaved.data(), interleaved.data() + 1, 2, 6);
    EXPECT_EQ(ring.available(), 4);
    std::vector<float> l(4), r(4);
    ring.read(l.data(), r.data(), 4);
    EXPECT_EQ(l, (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(r, (std::vector<float>{-3, -4, -5, -6}));
}

namespace {

// Each value differs from the others and, from the default start, none is zero, so a sample tells
// which frame it was and 0 means silence.
std::vector<float> ringRamp(int count, float start = 1.0f)
{
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[size_t(i)] = start + float(i);
    return values;
}

} // namespace

// The ring's cases at the program's own size: 16384 frames, primed at 2048.
TEST(StereoRingBuffer, PrimesUnderrunsAndOverflowsAtTheProgramsSize)
{
    struct Case {
        const char *name;
        int prefill;     // frames written in one block first
        bool primeFirst; // one read of 2048 after the prefill to prime the ring
        int readCount;
        bool expectAudio;
        int expectAvailable;
        int expectPrimeTarget;
    };
    // After an underrun the target is twice the request, but at least its present value and at
    // most half the ring: 512 gives 1024 and stays at 2048, while 6000 gives 12000 and stops at
    // 8192. An unserved read leaves the frames in place, hence 300 and 5000 still available.
    const Case cases[] = {
        {"one frame short of priming", 2047, false, 512, false, 2047, 2048},
        {"exactly primed", 2048, false, 512, true, 1536, 2048},
        {"primed then short", 2048 + 300, true, 512, false, 300, 2048},
        {"large request raises the threshold to half the ring", 2048 + 5000, true, 6000, false, 5000, 8192},
        {"request beyond the capacity is never served", 16384, false, 20000, false, 16384, 8192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StereoRingBuffer ring(16384, 2048);
        const std::vector<float> source = ringRamp(c.prefill);
        ring.write(source.data(), source.data(), 1, c.prefill);
        if (c.primeFirst) {
            std::vector<float> l(2048), r(2048);
            ring.read(l.data(), r.data(), 2048);
            ASSERT_EQ(l[0], 1.0f);
        }
        std::vector<float> l(size_t(c.readCount), 9.0f), r(size_t(c.readCount), 9.0f);
        ring.read(l.data(), r.data(), c.readCount);
        EXPECT_EQ(l[0] != 0.0f, c.expectAudio);
        if (!c.expectAudio) {
            EXPECT_EQ(l, std::vector<float>(size_t(c.readCount), 0.0f));
        }
        EXPECT_EQ(ring.available(), c.expectAvailable);
        EXPECT_EQ(ring.primeTarget(), c.expectPrimeTarget);
    }
}

TEST(StereoRingBuffer, OverlongWriteKeepsTheLastFramesAndOverflowSkipsTheOldest)
{
    StereoRingBuffer ring(16384, 1);
    const std::vector<float> block = ringRamp(20000);
    ring.write(block.data(), block.data(), 1, 20000);
    EXPECT_EQ(ring.available(), 16384);
    std::vector<float> l(16384), r(16384);
    ring.read(l.data(), r.data(), 16384);
    EXPECT_EQ(l.front(), block[20000 - 16384]);
    EXPECT_EQ(l.back(), block.back());

    StereoRingBuffer full(16384, 1);
    const std::vector<float> first = ringRamp(16300);
    full.write(first.data(), first.data(), 1, 16300);
    // 16300 + 100 is 16 frames over the capacity, so first[0] to first[15] go. The start of 100000
    // keeps the new frames distinct from the old.
    const std::vector<float> more = ringRamp(100, 100000.0f);
    full.write(more.data(), more.data(), 1, 100);
    std::vector<float> one(1), other(1);
    full.read(one.data(), other.data(), 1);
    EXPECT_EQ(one[0], first[16]);
}

TEST(StereoRingBuffer, PeakIsTheLatestBlocksLargestSampleAndResetForgetsAGrownThreshold)
{
    StereoRingBuffer ring(16384, 2048);
    const std::vector<float> left{0.2f, -0.7f}, right{0.5f, 0.1f};
    ring.write(left.data(), right.data(), 1, 2);
    EXPECT_FLOAT_EQ(ring.peak(), 0.7f);
    const std::vector<float> silence(4, 0.0f);
    ring.write(silence.data(), silence.data(), 1, 4);
    EXPECT_EQ(ring.peak(), 0.0f);

    const std::vector<float> block = ringRamp(8000);
    // Stored now are 2 + 4 + 8000 = 8006 frames, enough for one read of 6000 but not for two.
    ring.write(block.data(), block.data(), 1, 8000);
    std::vector<float> l(6000), r(6000);
    ring.read(l.data(), r.data(), 6000); // primed, served
    ring.read(l.data(), r.data(), 6000); // underrun: threshold 8192
    ASSERT_EQ(ring.primeTarget(), 8192);
    ring.reset();
    EXPECT_EQ(ring.primeTarget(), 2048);
    // 2048 frames would stay silent under the grown target of 8192; that block[0] comes out first
    // also shows the old frames are gone.
    ring.write(block.data(), block.data(), 1, 2048);
    std::vector<float> small(512), smallR(512);
    ring.read(small.data(), smallR.data(), 512);
    EXPECT_EQ(small[0], block[0]);
}

TEST(CaptureActivityFlag, RaisedUntilCleared)
{
    CaptureActivityFlag flag;
    EXPECT_FALSE(flag.read());
    flag.raise();
    EXPECT_TRUE(flag.read());
    flag.clear();
    EXPECT_FALSE(flag.read());
}

TEST(StereoRingBuffer, ReadOfNothingOnlyPrimes)
{
    StereoRingBuffer ring(16, 4);
    const std::vector<float> left{1, 2, 3, 4}, right{-1, -2, -3, -4};
    // One float stands behind both output pointers, so writing even a single sample would change
    // it.
    float untouched = 7.0f;

    ring.write(left.data(), right.data(), 1, 3);
    // Three frames miss the target of 4; an empty request is no underrun and leaves the target
    // alone.
    ring.read(&untouched, &untouched, 0);
    EXPECT_FALSE(ring.primed());
    EXPECT_EQ(ring.primeTarget(), 4);

    ring.write(left.data() + 3, right.data() + 3, 1, 1);
    ring.read(&untouched, &untouched, 0);
    EXPECT_TRUE(ring.primed());
    EXPECT_EQ(ring.available(), 4);
    EXPECT_EQ(ring.primeTarget(), 4);
    EXPECT_EQ(untouched, 7.0f);
}
