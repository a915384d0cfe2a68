/*
 * Checks how audio buffers are made, laid out, resized and copied, using small buffers whose
 * sample positions can be worked out by hand.
 */
#include "Platform/Audio/AudioPCMBuffer.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(AudioPCMBuffer, MakingFailsOnInvalidFormatsOnly)
{
    EXPECT_EQ(AudioPCMBuffer::make(AudioFormat::standard(0, 1), 16), nullptr);
    EXPECT_EQ(AudioPCMBuffer::make(AudioFormat::standard(48000, 0), 16), nullptr);
    EXPECT_EQ(AudioPCMBuffer::make(AudioFormat::standard(std::nan(""), 1), 16), nullptr);
    // 64 channels of 4294967295 four-byte samples would take about 1.1 TB, so making the buffer
    // must fail cleanly.
    EXPECT_EQ(AudioPCMBuffer::make(AudioFormat::standard(48000, 64), 0xFFFFFFFFu), nullptr);
    // A capacity of 0 is valid and differs from a failure: there is a buffer, with no frames in
    // it.
    auto empty = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->frameLength(), 0u);
}

TEST(AudioPCMBuffer, ChannelsArePlanesOrInterleavedBySampleType)
{
    auto planar = AudioPCMBuffer::make(AudioFormat::standard(48000, 2), 4);
    ASSERT_NE(planar, nullptr);
    // Each plane holds the full capacity of 4 samples, so the second starts 4 floats after the
    // first.
    EXPECT_EQ(planar->floatChannelData(1) - planar->floatChannelData(0), 4);
    EXPECT_EQ(planar->stride(), 1u);
    EXPECT_EQ(planar->floatChannelData(2), nullptr);
    EXPECT_EQ(planar->int16ChannelData(0), nullptr);

    auto interleaved = AudioPCMBuffer::make({AudioCommonFormat::pcmFormatInt16, 44100, 2, true}, 4);
    ASSERT_NE(interleaved, nullptr);
    // Channels alternate, so frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
    EXPECT_EQ(interleaved->int16ChannelData(1) - interleaved->int16ChannelData(0), 1);
    EXPECT_EQ(interleaved->stride(), 2u);
    EXPECT_EQ(interleaved->floatChannelData(0), nullptr);
}

TEST(AudioPCMBuffer, FrameLengthStaysWithinCapacityAndCopiesKeepSamples)
{
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 3);
    ASSERT_TRUE(buffer->setFrameLength(3));
    // A refused length leaves the earlier one in place.
    EXPECT_FALSE(buffer->setFrameLength(4));
    EXPECT_EQ(buffer->frameLength(), 3u);
    buffer->floatChannelData(0)[2] = 0.5f;
    auto copy = buffer->copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->frameLength(), 3u);
    EXPECT_EQ(copy->floatChannelData(0)[2], 0.5f);
    // Different addresses show that the copy has its own storage.
    EXPECT_NE(copy->floatChannelData(0), buffer->floatChannelData(0));
    EXPECT_EQ(AudioFormat::standard(48000, 1).description(), QStringLiteral("1 ch, 48000 Hz, Float32"));
}
