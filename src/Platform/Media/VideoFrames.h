#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <optional>

// Whether a frame of this size may be made into a picture; it logs its own refusals.
using VideoFrameSizeCheck = bool (*)(qint64 width, qint64 height);

// The first frame of a video file, upright, as a player shows it. The decoding is a module of
// its own ("libdorv_video_frames.so", beside the program) loaded at the first call, so that its
// libraries are not loaded at start. None when the file has no decodable video, when a size the
// check refuses comes up (then nothing that large is made), or when the module is missing.
std::optional<QImage> firstVideoFrame(const QString &file, VideoFrameSizeCheck sizeAllowed);
