/*
 * Holds PCM samples in one zeroed allocation of fixed capacity and hands out typed pointers to its
 * channels. make checks the format and the size before it allocates, and returns null if either is
 * refused. Channels lie one plane after another, or alternate sample by sample when interleaved;
 * channelStart works out both layouts for all the typed accessors, so a wrong sample type or a
 * channel out of range gives null.
 */
#include "Platform/Audio/AudioPCMBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {
// Larger buffers are refused rather than attempted: a broken frame count must not take the
// process's memory.
constexpr quint64 kMaximumBytes = quint64(1) << 32;
}

bool AudioFormat::isValid() const
{
    // The finite test turns away infinity, which would pass the comparison with 0.
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

int AudioFormat::bytesPerSample() const
{
    return commonFormat == AudioCommonFormat::pcmFormatInt16 ? 2 : 4;
}

QString AudioFormat::description() const
{
    const char *type = commonFormat == AudioCommonFormat::pcmFormatFloat32 ? "Float32"
                       : commonFormat == AudioCommonFormat::pcmFormatInt16 ? "Int16"
                                                                           : "Int32";
    QString text = QStringLiteral("%1 ch, %2 Hz, %3")
                       .arg(channelCount)
                       .arg(QString::number(sampleRate, 'g', 12))
                       .arg(QLatin1String(type));
    // With one channel both layouts are the same, so nothing is added.
    if (interleaved && channelCount > 1)
        text += QStringLiteral(", interleaved");
    return text;
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat &format, quint32 frameCapacity, std::unique_ptr<std::byte[]> data)
    : m_format(format), m_frameCapacity(frameCapacity), m_data(std::move(data))
{
}

std::shared_ptr<AudioPCMBuffer> AudioPCMBuffer::make(const AudioFormat &format, quint32 frameCapacity)
{
    if (!format.isValid())
        return nullptr;
    // Stereo Float32 takes 8 bytes a frame, so 536870912 frames reach the limit of 4294967296
    // bytes exactly and pass; one frame more is refused.
    const quint64 bytes = quint64(frameCapacity) * format.channelCount * quint64(format.bytesPerSample());
    if (bytes > kMaximumBytes)
        return nullptr;
    // At least one byte, so that an empty buffer still has storage to point at.
    std::unique_ptr<std::byte[]> data(new (std::nothrow) std::byte[std::max<quint64>(bytes, 1)]());
    // The nothrow form reports exhausted memory as null here instead of throwing.
    if (!data)
        return nullptr;
    return std::shared_ptr<AudioPCMBuffer>(new AudioPCMBuffer(format, frameCapacity, std::move(data)));
}

bool AudioPCMBuffer::setFrameLength(quint32 frameLength)
{
    // The length moves only within the capacity, and a refused value leaves the old one. Samples
    // are neither moved nor cleared.
    if (frameLength > m_frameCapacity)
        return false;
    m_frameLength = frameLength;
    return true;
}

const std::byte *AudioPCMBuffer::channelStart(quint32 channel, AudioCommonFormat type) const
{
    if (m_format.commonFormat != type || channel >= m_format.channelCount)
        return nullptr;
    // With capacity 512 and Float32, channel 1 starts at sample 512, byte 2048, when planar, and
    // at sample 1, byte 4, when interleaved. Planes are spaced by capacity, not by length, so
    // setFrameLength leaves channel pointers valid.
    const quint64 sample = m_format.interleaved ? channel : quint64(channel) * m_frameCapacity;
    return m_data.get() + sample * quint64(m_format.bytesPerSample());
}

const float *AudioPCMBuffer::floatChannelData(quint32 channel) const
{
    return reinterpret_cast<const float *>(channelStart(channel, AudioCommonFormat::pcmFormatFloat32));
}

float *AudioPCMBuffer::floatChannelData(quint32 channel)
{
    // Casting const away is sound because this overload runs only on a non-const buffer.
    return const_cast<float *>(std::as_const(*this).floatChannelData(channel));
}

const qint16 *AudioPCMBuffer::int16ChannelData(quint32 channel) const
{
    return reinterpret_cast<const qint16 *>(channelStart(channel, AudioCommonFormat::pcmFormatInt16));
}

qint16 *AudioPCMBuffer::int16ChannelData(quint32 channel)
{
    return const_cast<qint16 *>(std::as_const(*this).int16ChannelData(channel));
}

const qint32 *AudioPCMBuffer::int32ChannelData(quint32 channel) const
{
    return reinterpret_cast<const qint32 *>(channelStart(channel, AudioCommonFormat::pcmFormatInt32));
}

qint32 *AudioPCMBuffer::int32ChannelData(quint32 channel)
{
    return const_cast<qint32 *>(std::as_const(*this).int32ChannelData(channel));
}

std::shared_ptr<AudioPCMBuffer> AudioPCMBuffer::copy() const
{
    auto result = make(m_format, m_frameCapacity);
    if (!result)
        return nullptr;
    // The whole capacity is copied: in the planar layout, later channels start beyond the first
    // frameLength frames.
    const quint64 bytes = quint64(m_frameCapacity) * m_format.channelCount * quint64(m_format.bytesPerSample());
    std::memcpy(result->m_data.get(), m_data.get(), bytes);
    result->m_frameLength = m_frameLength;
    return result;
}
