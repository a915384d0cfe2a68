#include "Audio/Noise/ProcessedAudioQueue.h"
#include "Audio/Noise/NoiseTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {
std::vector<float> counting(size_t count, float first = 1)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = first + float(i);
    return out;
}
}

TEST(ProcessedAudioQueue, ReadsAreAllOrNothing)
{
    ProcessedAudioQueue queue;
    EXPECT_FALSE(queue.read(1).has_value());
    queue.write(*monoBuffer(counting(300)));
    EXPECT_FALSE(queue.read(512).has_value());
    EXPECT_EQ(queue.availableSamples(), 300);
    queue.write(*monoBuffer(counting(300, 301)));
    const auto block = queue.read(512);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ((*block)[0].front(), 1.0f);
    EXPECT_EQ((*block)[0].back(), 512.0f);
    EXPECT_EQ(queue.availableSamples(), 88);
    queue.clear();
    EXPECT_FALSE(queue.read(1).has_value());
}

TEST(ProcessedAudioQueue, FullQueueOverwritesTheOldestFrames)
{
    ProcessedAudioQueue queue;
    queue.write(*monoBuffer(counting(48000)));
    queue.write(*monoBuffer(counting(10, 48001)));
    const auto all = queue.read(48000);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ((*all)[0].front(), 11.0f);
    EXPECT_EQ((*all)[0].back(), 48010.0f);

    ProcessedAudioQueue single;
    single.write(*monoBuffer(counting(60000)));
    EXPECT_EQ(single.availableSamples(), 48000);
    EXPECT_EQ((*single.read(1))[0][0], 12001.0f);
}

TEST(ProcessedAudioQueue, ChannelCountChangeRestartsAndFloatlessBuffersChangeNothing)
{
    ProcessedAudioQueue queue;
    queue.write(*monoBuffer(counting(100)));
    queue.write(*AudioPCMBuffer::make(AudioFormat::standard(48000, 2), 0));
    EXPECT_EQ(queue.channelCount(), 2);
    EXPECT_EQ(queue.availableSamples(), 0);
    auto ints = AudioPCMBuffer::make({AudioCommonFormat::pcmFormatInt16, 48000, 1, false}, 10);
    ints->setFrameLength(10);
    queue.write(*ints);
    EXPECT_EQ(queue.channelCount(), 2);
}

TEST(ProcessedAudioQueue, RenderFeedsEveryOutputOrPlaysSilence)
{
    ProcessedAudioQueue queue;
    std::vector<float> left(4, -2), right(4, -2);
    float *outputs[] = {left.data(), right.data()};
    queue.render(outputs, 2, 4);
    EXPECT_EQ(left, std::vector<float>(4, 0.0f));

    queue.write(*monoBuffer(counting(4)));
    queue.render(outputs, 2, 4);
    EXPECT_EQ(left, counting(4));
    EXPECT_EQ(right, counting(4));

    auto three = AudioPCMBuffer::make(AudioFormat::standard(48000, 3), 2);
    three->setFrameLength(2);
    for (quint32 c = 0; c < 3; ++c)
        for (quint32 i = 0; i < 2; ++i)
            three->floatChannelData(c)[i] = float(c * 10 + i);
    queue.write(*three);
    queue.render(outputs, 2, 2);
    EXPECT_EQ(left[1], 1.0f);
    EXPECT_EQ(right[1], 11.0f);

    std::fill(left.begin(), left.end(), -2.0f);
    queue.render(outputs, 2, 0);
    EXPECT_EQ(left[0], -2.0f);
}

// The capture queue writes while the render thread reads: whenever a whole block is queued the
// render plays it, in order, never silence. The writer keeps the queue below its capacity, so
// nothing is overwritten and every frame comes out exactly once.
TEST(ProcessedAudioQueue, RenderNeverMissesQueuedFramesWhileTheWriterWrites)
{
    ProcessedAudioQueue queue;
    constexpr quint32 block = 128;
    std::atomic<bool> done = false;
    std::thread writer([&] {
        float next = 1;
        while (!done.load()) {
            if (queue.availableSamples() < 40000) {
                queue.write(*monoBuffer(counting(256, next)));
                next += 256;
            }
            // Counted values stay exact in float up to 2^24.
            if (next > 16'000'000)
                break;
        }
    });
    std::vector<float> left(block), right(block);
    float *outputs[] = {left.data(), right.data()};
    float expected = 1;
    int played = 0;
    int missed = 0;
    while (played < 5000) {
        if (queue.availableSamples() < qint64(block))
            continue;
        // Only this thread consumes, so a whole block stays queued until the render.
        queue.render(outputs, 2, block);
        if (left[0] == 0.0f) {
            ++missed;
            continue;
        }
        ++played;
        if (left != counting(block, expected) || right != left) {
            ADD_FAILURE() << "block " << played << " does not continue at " << expected << ": " << left[0];
            break;
        }
        expected += block;
    }
    done = true;
    writer.join();
    EXPECT_EQ(missed, 0) << "silence while a block was queued";
}

// A full queue: the capture queue writes a block for every block the render thread takes, so
// the queue holds a full second throughout (a little more while the writer runs ahead). A block read while the writer writes is intact
// until the writer has gone a whole ring past it, so every render plays a block, in one piece.
TEST(ProcessedAudioQueue, FullQueuePlaysEveryBlockWhileTheWriterWrites)
{
    ProcessedAudioQueue queue;
    constexpr quint32 block = 480;
    constexpr int renders = 10000;
    queue.write(*monoBuffer(counting(ProcessedAudioQueue::bufferSize)));
    std::atomic<int> rendered = 0;
    std::atomic<int> written = 0;
    std::thread writer([&] {
        float next = float(ProcessedAudioQueue::bufferSize) + 1;
        for (int i = 0; i < renders; ++i) {
            // At most eight blocks ahead of the render: never near a whole ring.
            while (rendered.load() < i - 8)
                std::this_thread::yield();
            queue.write(*monoBuffer(counting(block, next)));
            next += float(block);
            written.store(i + 1);
        }
    });
    std::vector<float> left(block), right(block);
    float *outputs[] = {left.data(), right.data()};
    int silent = 0;
    int torn = 0;
    for (int i = 0; i < renders; ++i) {
        // The writer has made up for every block taken so far: the queue is full.
        while (written.load() < i)
            std::this_thread::yield();
        queue.render(outputs, 2, block);
        if (left[0] == 0.0f)
            ++silent;
        else if (left != counting(block, left[0]) || right != left)
            ++torn;
        rendered.store(i + 1);
    }
    writer.join();
    EXPECT_EQ(silent, 0) << "silence while the queue was full";
    EXPECT_EQ(torn, 0) << "a block that the writer overwrote while it was read";
}
