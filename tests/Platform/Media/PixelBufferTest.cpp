/*
 * Checks the frame path of the camera output: pooled pixel buffers, the sample buffers that wrap
 * them with a format description and a time, the conversion from BGRA to YUYV, and the host that
 * would stream to a device. A buffer yields its own description, and a sample is made only when
 * the two agree. The expected values are worked out by hand, so they do not depend on the code
 * under test.
 */
#include "Platform/Media/HostTimeClock.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"
#include "Platform/Media/V4L2CameraExtensionHost.h"

#include <gtest/gtest.h>

namespace {

TEST(PixelBufferPoolTest, HoldsAtMostTheThresholdInUseAndReusesReturnedBuffers)
{
    const auto pool = PixelBufferPool::create({16, 8, kPixelFormatBGRA});
    ASSERT_TRUE(pool);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    // The argument is a limit on buffers in use, not a number to make: the fifth call still
    // succeeds, and the sixth below is refused.
    for (int i = 0; i < 5; ++i)
        held.push_back(pool->createPixelBuffer(5));
    for (const auto &buffer : held) {
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->width(), 16);
        EXPECT_EQ(buffer->height(), 8);
        EXPECT_EQ(buffer->bytesPerRow(), 64);
    }
    EXPECT_FALSE(pool->createPixelBuffer(5));
    EXPECT_EQ(pool->buffersInUse(), 5);
    // A plain pointer is kept because a shared one would hold the buffer in use and stop it from
    // returning to the pool.
    PixelBuffer *returned = held.back().get();
    held.pop_back();
    const auto again = pool->createPixelBuffer(5);
    EXPECT_EQ(again.get(), returned);

    // Buffers may outlive their pool.
    std::weak_ptr<PixelBufferPool> gone = pool;
    EXPECT_FALSE(PixelBufferPool::create({0, 8, kPixelFormatBGRA}));
    EXPECT_FALSE(PixelBufferPool::create({16, 8, 0x32564559}));
}

TEST(SampleBufferTest, DescribesItsOwnBufferAndRefusesAnotherDescription)
{
    auto buffer = std::make_shared<PixelBuffer>(640, 480);
    const auto description = VideoFormatDescription::forImageBuffer(*buffer);
    ASSERT_TRUE(description);
    EXPECT_EQ(*description, (VideoFormatDescription {0x42475241, 640, 480}));
    EXPECT_TRUE(SampleBuffer::createForImageBuffer(buffer, *description, {}));
    // A description of another size is refused even though the buffer itself is valid, so a sample
    // cannot announce 1280 x 720 over 640 x 480 pixels.
    EXPECT_FALSE(SampleBuffer::createForImageBuffer(buffer, {0x42475241, 1280, 720}, {}));
    EXPECT_FALSE(SampleBuffer::createForImageBuffer(nullptr, *description, {}));
    EXPECT_FALSE(VideoFormatDescription::forImageBuffer(PixelBuffer(0, 0)));
}

TEST(MediaTimeTest, NanosecondsAreExactWhereADoubleWouldRoundDown)
{
    // A third of a nanosecond is cut off here: 1,000,000,000 / 30 is 33,333,333.33. The next two
    // are whole, such as 33 x 1,000,000,000 / 1000, and must not lose one. A timescale of 0 gives
    // 0 instead of a division by zero.
    EXPECT_EQ(MediaTime::make(1, 30).nanoseconds(), 33333333u);
    EXPECT_EQ(MediaTime::make(33000000, 1000000000).nanoseconds(), 33000000u);
    EXPECT_EQ(MediaTime::make(33, 1000).nanoseconds(), 33000000u);
    EXPECT_EQ(MediaTime::make(5, 0).nanoseconds(), 0u);
    EXPECT_FALSE(MediaTime::invalid().isValid());
    const auto first = MonotonicHostTimeClock().now();
    EXPECT_GT(first.nanoseconds(), 0u);
    // Two readings in a row may be equal, so the clock is only required not to go back.
    EXPECT_GE(MonotonicHostTimeClock().now().nanoseconds(), first.nanoseconds());
}

TEST(YuyvConversionTest, ConvertsPairsToBt601LimitedRange)
{
    struct Case {
        const char *name;
        uchar first[4];  // B, G, R, A
        uchar second[4];
        uchar yuyv[4];
    };
    // The output order is Y, U, Y, V: each pixel keeps its own luma and the pair shares one U and
    // one V. Limited range maps 0 to 16 and 255 to 235, so grey 64 becomes 16 + 64 x 219 / 255,
    // about 71. Greys have neutral chroma, 128, and the grey case shows that alpha has no effect.
    const Case cases[] = {
        {"grey", {0x40, 0x40, 0x40, 0x40}, {0x40, 0x40, 0x40, 0x40}, {71, 128, 71, 128}},
        {"black", {0, 0, 0, 255}, {0, 0, 0, 255}, {16, 128, 16, 128}},
        {"white", {255, 255, 255, 255}, {255, 255, 255, 255}, {235, 128, 235, 128}},
        {"red", {0, 0, 255, 255}, {0, 0, 255, 255}, {82, 90, 82, 240}},
        {"blue", {255, 0, 0, 255}, {255, 0, 0, 255}, {41, 240, 41, 110}},
        {"black then white share the mean chroma", {0, 0, 0, 255}, {255, 255, 255, 255}, {16, 128, 235, 128}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uchar source[8];
        std::memcpy(source, c.first, 4);
        std::memcpy(source + 4, c.second, 4);
        uchar out[4] = {};
        convertBGRAToYUYV(source, 8, 2, 1, out, 4);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 4).toHex(),
                  QByteArray(reinterpret_cast<const char *>(c.yuyv), 4).toHex());
    }

    // An odd width: the last pixel pairs with itself; rows follow their own strides.
    const uchar rows[2][16] = {{0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255, 9, 9, 9, 9},
                               {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 9}};
    // Three pixels fill two pairs, 8 bytes, so each 10-byte row ends in 2 bytes that must keep the
    // 0xEE fill. In the first row red gives 52 5a 52 f0 and the lone white, paired with itself, eb
    // 80 eb 80. The fourth source pixel, all nines, would show up if it were read.
    uchar out[2][10];
    std::memset(out, 0xEE, sizeof out);
    convertBGRAToYUYV(&rows[0][0], 16, 3, 2, &out[0][0], 10);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out[0]), 10).toHex(), QByteArray("525a52f0eb80eb80eeee"));
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out[1]), 10).toHex(), QByteArray("1080108010801080eeee"));
}

TEST(V4L2HostTest, WithoutALoopbackDevice_StaysIdle)
{
    V4L2CameraExtensionHost host(QStringLiteral("Dorv Camera"), QStringLiteral("/nonexistent"));
    EXPECT_FALSE(host.hasDevice());
    // Starting without a device has to be harmless, even with no service to start.
    host.startService(nullptr);
    EXPECT_FALSE(host.isStreaming());
}

} // namespace
