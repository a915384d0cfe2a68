#pragma once

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

#include <memory>
#include <optional>

// What a video sample holds: its codec (pixel format) and size.
struct VideoFormatDescription {
    quint32 codec = 0;
    qint32 width = 0;
    qint32 height = 0;

    // The description of a buffer's own format and size.
    static std::optional<VideoFormatDescription> forImageBuffer(const PixelBuffer &buffer);
    bool operator==(const VideoFormatDescription &) const = default;
};

struct SampleTiming {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
};

// One video frame on its way to clients: the image, its format and its timing.
struct SampleBuffer {
    std::shared_ptr<PixelBuffer> imageBuffer;
    VideoFormatDescription formatDescription;
    SampleTiming timing;

    // None when the buffer is missing or the description does not match it.
    static std::optional<SampleBuffer> createForImageBuffer(std::shared_ptr<PixelBuffer> buffer,
                                                            const VideoFormatDescription &description,
                                                            const SampleTiming &timing);
};
