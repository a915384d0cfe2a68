#include "Audio/Noise/ProcessedAudioQueue.h"

#include <algorithm>
#include <cstring>

void ProcessedAudioQueue::write(const AudioPCMBuffer &buffer)
{
    if (!buffer.floatChannelData(0))
        return;
    const quint32 frames = buffer.frameLength();
    const qint64 channels = buffer.format().channelCount;
    const quint32 stride = buffer.stride();
    std::lock_guard lock(m_mutex);
    if (m_buffer.empty() || channels != m_channelCount) {
        m_channelCount = channels;
        m_buffer.assign(size_t(channels), std::vector<float>(size_t(bufferSize), 0.0f));
        m_readIndex = m_writeIndex = m_availableSamples = 0;
    }
    for (quint32 frame = 0; frame < frames; ++frame) {
        for (qint64 c = 0; c < channels; ++c)
            m_buffer[size_t(c)][size_t(m_writeIndex)] = buffer.floatChannelData(quint32(c))[frame * stride];
        m_writeIndex = (m_writeIndex + 1) % bufferSize;
        if (m_availableSamples < bufferSize)
            ++m_availableSamples;
        else
            m_readIndex = (m_readIndex + 1) % bufferSize;
    }
}

std::optional<std::vector<std::vector<float>>> ProcessedAudioQueue::read(qint64 frameCount)
{
    std::lock_guard lock(m_mutex);
    if (m_channelCount == 0 || m_availableSamples < frameCount || frameCount < 0)
        return std::nullopt;
    std::vector<std::vector<float>> out(size_t(m_channelCount), std::vector<float>(size_t(frameCount), 0.0f));
    for (qint64 i = 0; i < frameCount; ++i) {
        for (qint64 c = 0; c < m_channelCount; ++c)
            out[size_t(c)][size_t(i)] = m_buffer[size_t(c)][size_t(m_readIndex)];
        m_readIndex = (m_readIndex + 1) % bufferSize;
        --m_availableSamples;
    }
    return out;
}

void ProcessedAudioQueue::clear()
{
    std::lock_guard lock(m_mutex);
    m_buffer.clear();
    m_channelCount = m_readIndex = m_writeIndex = m_availableSamples = 0;
}

void ProcessedAudioQueue::render(float *const *outputs, int outputCount, quint32 frameCount)
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    const bool full = lock.owns_lock() && m_channelCount > 0 && m_availableSamples >= qint64(frameCount);
    if (!full) {
        for (int i = 0; i < outputCount; ++i) {
            if (outputs[i] && frameCount > 0)
                std::memset(outputs[i], 0, size_t(frameCount) * sizeof(float));
        }
        return;
    }
    for (int i = 0; i < outputCount; ++i) {
        if (!outputs[i])
            continue;
        const auto &ring = m_buffer[size_t(std::min<qint64>(i, m_channelCount - 1))];
        // Two spans: up to the ring's end, then from its start.
        const qint64 first = std::min<qint64>(frameCount, bufferSize - m_readIndex);
        std::memcpy(outputs[i], ring.data() + m_readIndex, size_t(first) * sizeof(float));
        std::memcpy(outputs[i] + first, ring.data(), size_t(frameCount - first) * sizeof(float));
    }
    m_readIndex = (m_readIndex + qint64(frameCount)) % bufferSize;
    m_availableSamples -= frameCount;
}

qint64 ProcessedAudioQueue::availableSamples() const
{
    std::lock_guard lock(m_mutex);
    return m_availableSamples;
}

qint64 ProcessedAudioQueue::channelCount() const
{
    std::lock_guard lock(m_mutex);
    return m_channelCount;
}
