/*
 * Describes an image buffer by format and size, and builds a sample only when the given
 * description equals the one derived from its buffer.
 */
#include "Platform/Media/SampleBuffer.h"

std::optional<VideoFormatDescription> VideoFormatDescription::forImageBuffer(const PixelBuffer &buffer)
{
    if (buffer.width() < 1 || buffer.height() < 1)
        return std::nullopt;
    return VideoFormatDescription {buffer.pixelFormat(), buffer.width(), buffer.height()};
}

std::optional<SampleBuffer> SampleBuffer::createForImageBuffer(std::shared_ptr<PixelBuffer> buffer,
                                                               const VideoFormatDescription &description,
                                                               const SampleTiming &timing)
{
    // A buffer sized below 1 has no description, which equals no given one, so it is refused too.
    if (!buffer || VideoFormatDescription::forImageBuffer(*buffer) != description)
        return std::nullopt;
    return SampleBuffer {std::move(buffer), description, timing};
}
