#pragma once

#include "Platform/Audio/AudioPCMBuffer.h"

#include <optional>
#include <vector>

// The frame-length samples of a buffer's first channel, in order; none when the buffer holds
// no 32-bit float samples.
inline std::optional<std::vector<float>> firstChannelSamples(const AudioPCMBuffer &buffer)
{
    const float *channel = buffer.floatChannelData(0);
    if (!channel)
        return std::nullopt;
    std::vector<float> samples(buffer.frameLength());
    const quint32 stride = buffer.stride();
    for (quint32 i = 0; i < buffer.frameLength(); ++i)
        samples[i] = channel[static_cast<size_t>(i) * stride];
    return samples;
}
