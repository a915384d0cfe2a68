#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// Writes a short MPEG-4 video for tests: its first frame is red on the left half and blue on
// the right, the later frames are green. `container` is a muxer name ("mp4", "mov"); a
// display matrix, when given, is stored with the video track, and so is the pixels' aspect ratio
// (width : height of one pixel). False when writing failed.
bool writeTestVideo(const QString &path, const char *container, int width, int height,
                    std::optional<std::array<int32_t, 9>> displayMatrix = std::nullopt,
                    std::pair<int, int> pixelAspect = {1, 1});
