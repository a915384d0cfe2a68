#pragma once

#include "Platform/Audio/AudioPCMBuffer.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// Carries processed microphone audio from the capture queue to the output's render thread: one
// second at 48 kHz per channel. The writer overwrites the oldest frames when it runs ahead; a
// read is all or nothing.
//
// One writer (the capture queue) and one reader (the render thread) at a time, without a lock:
// the writer publishes how many frames it has written, the reader how many it has consumed, so
// neither ever waits for the other and a read gets a block whenever a whole block is queued.
// The rings sit in storage twice the capacity, so a block being copied is not overwritten
// unless the writer runs a whole ring past it meanwhile; the reader then drops that block.
// `clear` may come from a third thread while both are quiet (the router calls it at start and
// stop).
class ProcessedAudioQueue {
public:
    static constexpr qint64 bufferSize = 48000;
    // Channels beyond this many are left out.
    static constexpr qint64 maxChannels = 8;

    ProcessedAudioQueue();

    // Appends every frame of every channel; a buffer without float data changes nothing. A
    // channel count other than the queue's drops what is unread and restarts the rings.
    void write(const AudioPCMBuffer &buffer);
    // Exactly `frameCount` samples per channel, or none when fewer are queued.
    std::optional<std::vector<std::vector<float>>> read(qint64 frameCount);
    void clear();

    // The output's render step: fills `outputCount` planes of `frameCount` samples from the
    // queue (one queued channel feeds every output; extra queued channels are left out), or
    // with silence when fewer than `frameCount` frames are queued. Never waits or allocates.
    void render(float *const *outputs, int outputCount, quint32 frameCount);

    qint64 availableSamples() const;
    qint64 channelCount() const;

private:
    static constexpr quint64 ringFrames = 2 * quint64(bufferSize);
    template <typename Copy> bool take(quint64 frameCount, Copy &&copy);
    const float *plane(quint64 channel) const { return m_samples.get() + channel * ringFrames; }

    std::unique_ptr<float[]> m_samples;
    // Frames ever written; advanced by the writer only.
    std::atomic<quint64> m_written{0};
    // The end of the frames the writer is storing or has stored; ahead of `m_written` while a
    // write is under way.
    std::atomic<quint64> m_reserved{0};
    // Frames ever consumed; advanced by the reader only.
    std::atomic<quint64> m_consumed{0};
    // The channel count (top 8 bits) and the first frame written with it: what lies before was
    // dropped by a change of channels or a clear.
    std::atomic<quint64> m_layout{0};
    static_assert(std::atomic<quint64>::is_always_lock_free);
};
