#pragma once

#include "Platform/Audio/AudioPCMBuffer.h"

#include <mutex>
#include <optional>
#include <vector>

// Carries processed microphone audio from the capture queue to the output's render thread: one
// ring per channel of one second at 48 kHz. The writer overwrites the oldest frames when it runs
// ahead; a read is all or nothing. Every operation holds one lock; the render side only tries it
// and plays silence while the writer holds it, so the render thread never waits or allocates.
class ProcessedAudioQueue {
public:
    static constexpr qint64 bufferSize = 48000;

    // Appends every frame of every channel; a buffer without float data changes nothing. A
    // channel count other than the queue's drops what is unread and restarts the rings.
    void write(const AudioPCMBuffer &buffer);
    // Exactly `frameCount` samples per channel, or none when fewer are queued.
    std::optional<std::vector<std::vector<float>>> read(qint64 frameCount);
    void clear();

    // The output's render step: fills `outputCount` planes of `frameCount` samples from the
    // queue (one queued channel feeds every output; extra queued channels are left out), or
    // with silence when a full block is missing or the queue is busy.
    void render(float *const *outputs, int outputCount, quint32 frameCount);

    qint64 availableSamples() const;
    qint64 channelCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<float>> m_buffer;
    qint64 m_readIndex = 0;
    qint64 m_writeIndex = 0;
    qint64 m_availableSamples = 0;
    qint64 m_channelCount = 0;
};
