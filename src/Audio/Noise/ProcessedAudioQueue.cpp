#include "Audio/Noise/ProcessedAudioQueue.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int channelShift = 56;
constexpr quint64 startMask = (quint64(1) << channelShift) - 1;

quint64 layoutOf(quint64 channels, quint64 start)
{
    return (channels << channelShift) | (start & startMask);
}
quint64 channelsOf(quint64 layout)
{
    return layout >> channelShift;
}
quint64 startOf(quint64 layout)
{
    return layout & startMask;
}
} // namespace

ProcessedAudioQueue::ProcessedAudioQueue() : m_samples(new float[size_t(maxChannels) * ringFrames])
{
}

void ProcessedAudioQueue::write(const AudioPCMBuffer &buffer)
{
    if (!buffer.floatChannelData(0))
        return;
    const quint64 frames = buffer.frameLength();
    const quint64 channels = std::min<quint64>(buffer.format().channelCount, maxChannels);
    const quint32 stride = buffer.stride();
    quint64 written = m_written.load(std::memory_order_relaxed);
    const quint64 layout = m_layout.load(std::memory_order_acquire);
    // Of a write longer than the capacity only its last second stays; the rest counts as
    // written and overwritten at once, so that no write runs more than the capacity ahead of
    // what it has published.
    const quint64 skip = frames > quint64(bufferSize) ? frames - quint64(bufferSize) : 0;
    quint64 start = startOf(layout);
    const bool restart = channelsOf(layout) != channels;
    if (restart)
        start = written;
    if (skip > 0) {
        written += skip;
        start = written;
    }
    if (restart || skip > 0) {
        m_layout.store(layoutOf(channels, start), std::memory_order_release);
        m_written.store(written, std::memory_order_release);
    }
    // Published before the first sample is stored: a reader that may have seen one of them
    // sees this mark too.
    m_reserved.store(written + frames - skip, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (quint64 c = 0; c < channels; ++c) {
        const float *source = buffer.floatChannelData(quint32(c));
        float *ring = m_samples.get() + c * ringFrames;
        for (quint64 frame = skip; frame < frames; ++frame)
            ring[(written + frame - skip) % ringFrames] = source[frame * stride];
    }
    m_written.store(written + frames - skip, std::memory_order_release);
}

template <typename Copy> bool ProcessedAudioQueue::take(quint64 frameCount, Copy &&copy)
{
    // Written first: a layout change published before those frames is then seen too.
    const quint64 written = m_written.load(std::memory_order_acquire);
    const quint64 layout = m_layout.load(std::memory_order_acquire);
    const quint64 channels = channelsOf(layout);
    if (channels == 0)
        return false;
    const quint64 oldest = written > quint64(bufferSize) ? written - quint64(bufferSize) : 0;
    const quint64 start = std::max({m_consumed.load(std::memory_order_relaxed), startOf(layout), oldest});
    if (start > written || written - start < frameCount)
        return false;
    copy(channels, start);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The block's first frame is overwritten only by the frame a whole ring later: the block is
    // intact unless the writer has reached that far meanwhile. A new layout means the block
    // belongs to the old one.
    if (m_reserved.load(std::memory_order_relaxed) > start + ringFrames ||
        m_layout.load(std::memory_order_relaxed) != layout)
        return false;
    m_consumed.store(start + frameCount, std::memory_order_release);
    return true;
}

std::optional<std::vector<std::vector<float>>> ProcessedAudioQueue::read(qint64 frameCount)
{
    if (frameCount < 0)
        return std::nullopt;
    std::vector<std::vector<float>> out;
    const bool taken = take(quint64(frameCount), [&](quint64 channels, quint64 start) {
        out.assign(size_t(channels), std::vector<float>(size_t(frameCount), 0.0f));
        for (quint64 c = 0; c < channels; ++c) {
            for (qint64 i = 0; i < frameCount; ++i)
                out[size_t(c)][size_t(i)] = plane(c)[(start + quint64(i)) % ringFrames];
        }
    });
    if (!taken)
        return std::nullopt;
    return out;
}

void ProcessedAudioQueue::clear()
{
    m_layout.store(layoutOf(0, m_written.load(std::memory_order_acquire)), std::memory_order_release);
}

void ProcessedAudioQueue::render(float *const *outputs, int outputCount, quint32 frameCount)
{
    if (frameCount == 0)
        return;
    const bool taken = take(frameCount, [&](quint64 channels, quint64 start) {
        const quint64 at = start % ringFrames;
        // Two spans: up to the ring's end, then from its start.
        const quint64 first = std::min<quint64>(frameCount, ringFrames - at);
        for (int i = 0; i < outputCount; ++i) {
            if (!outputs[i])
                continue;
            const float *ring = plane(std::min<quint64>(quint64(i), channels - 1));
            std::memcpy(outputs[i], ring + at, size_t(first) * sizeof(float));
            std::memcpy(outputs[i] + first, ring, size_t(frameCount - first) * sizeof(float));
        }
    });
    if (taken)
        return;
    for (int i = 0; i < outputCount; ++i) {
        if (outputs[i])
            std::memset(outputs[i], 0, size_t(frameCount) * sizeof(float));
    }
}

qint64 ProcessedAudioQueue::availableSamples() const
{
    const quint64 written = m_written.load(std::memory_order_acquire);
    const quint64 layout = m_layout.load(std::memory_order_acquire);
    if (channelsOf(layout) == 0)
        return 0;
    const quint64 oldest = written > quint64(bufferSize) ? written - quint64(bufferSize) : 0;
    const quint64 start = std::max({m_consumed.load(std::memory_order_acquire), startOf(layout), oldest});
    return start >= written ? 0 : qint64(written - start);
}

qint64 ProcessedAudioQueue::channelCount() const
{
    return qint64(channelsOf(m_layout.load(std::memory_order_acquire)));
}
