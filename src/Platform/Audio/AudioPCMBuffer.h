#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <optional>

// The sample type of a PCM buffer.
enum class AudioCommonFormat { pcmFormatFloat32, pcmFormatInt16, pcmFormatInt32 };

// The layout of PCM audio: sample type, rate, channel count and whether channels are interleaved.
struct AudioFormat {
    AudioCommonFormat commonFormat = AudioCommonFormat::pcmFormatFloat32;
    double sampleRate = 0;
    quint32 channelCount = 0;
    bool interleaved = false;

    // 32-bit float, one plane per channel: the form the noise engines process.
    static AudioFormat standard(double sampleRate, quint32 channelCount)
    {
        return {AudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, false};
    }
    // A positive, finite rate and at least one channel.
    bool isValid() const;
    int bytesPerSample() const;
    // For log lines: "1 ch, 48000 Hz, Float32" (", interleaved" when so).
    QString description() const;

    bool operator==(const AudioFormat &) const = default;
};

// PCM samples of one format with a fixed frame capacity and a frame length (the frames that hold
// audio, at most the capacity). Made only through `make`, which fails on an invalid format or a
// size that cannot be allocated; shared by pointer, so an engine can hand back its input itself.
// Not thread-safe: one owner writes it at a time.
class AudioPCMBuffer {
public:
    static std::shared_ptr<AudioPCMBuffer> make(const AudioFormat &format, quint32 frameCapacity);

    const AudioFormat &format() const { return m_format; }
    quint32 frameCapacity() const { return m_frameCapacity; }
    quint32 frameLength() const { return m_frameLength; }
    // False (and nothing changes) beyond the capacity.
    bool setFrameLength(quint32 frameLength);
    // Distance between a channel's consecutive samples: the channel count when interleaved, else 1.
    quint32 stride() const { return m_format.interleaved ? m_format.channelCount : 1; }

    // The first sample of a channel, for buffers of that sample type; null for another type or a
    // channel that does not exist.
    float *floatChannelData(quint32 channel);
    const float *floatChannelData(quint32 channel) const;
    qint16 *int16ChannelData(quint32 channel);
    const qint16 *int16ChannelData(quint32 channel) const;
    qint32 *int32ChannelData(quint32 channel);
    const qint32 *int32ChannelData(quint32 channel) const;

    // A buffer of the same format, capacity and frame length with the same samples; null when it
    // cannot be made.
    std::shared_ptr<AudioPCMBuffer> copy() const;

private:
    AudioPCMBuffer(const AudioFormat &format, quint32 frameCapacity, std::unique_ptr<std::byte[]> data);
    const std::byte *channelStart(quint32 channel, AudioCommonFormat type) const;

    AudioFormat m_format;
    quint32 m_frameCapacity = 0;
    quint32 m_frameLength = 0;
    std::unique_ptr<std::byte[]> m_data;
};

using AudioPCMBufferPtr = std::shared_ptr<AudioPCMBuffer>;
