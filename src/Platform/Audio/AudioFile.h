#pragma once

#include "Platform/Audio/AudioPCMBuffer.h"

#include <QString>
#include <optional>

// WAVE files of 32-bit float samples, through libsndfile.
namespace AudioFile {

// Writes the buffer's frames, every channel, as 32-bit float little-endian PCM. False with
// `error` set when the file cannot be written.
bool writeFloatWave(const QString &path, const AudioPCMBuffer &buffer, QString *error);

// The channel count, rate and length of an audio file; none with `error` set when it cannot be
// opened.
struct Info {
    double sampleRate = 0;
    quint32 channels = 0;
    qint64 frames = 0;
};
std::optional<Info> inspect(const QString &path, QString *error);

// The whole file as one buffer in 32-bit float, one plane per channel, at the file's rate. Null
// with `error` set when it cannot be opened, read or held.
AudioPCMBufferPtr readWhole(const QString &path, QString *error);

}
