/*
 * Moves audio between sound files and AudioPCMBuffer through the libsndfile table. The functions
 * first fetch that table and fail with its reason when it is unavailable. libsndfile takes and
 * gives interleaved samples, so writing gathers the channels into one temporary array and reading
 * spreads them out again into planes. Once a file is open, it is closed on every return path, and
 * error is optional throughout.
 */
#include "Platform/Audio/AudioFile.h"

#include "Platform/Audio/AudioLibraries.h"

#include <QFile>

#include <vector>

namespace AudioFile {

namespace {

// The library, or null with `error` saying why.
const SoundFileLibrary *soundFiles(QString *error)
{
    QString reason;
    const SoundFileLibrary *table = soundFileLibrary(&reason);
    if (!table && error)
        *error = QStringLiteral("Sound files cannot be read or written: ") + reason;
    return table;
}

} // namespace

bool writeFloatWave(const QString &path, const AudioPCMBuffer &buffer, QString *error)
{
    const AudioFormat &format = buffer.format();
    SF_INFO info{};
    info.samplerate = int(format.sampleRate);
    info.channels = int(format.channelCount);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    // Tested before the file is opened, because opening for writing truncates: a buffer of another
    // sample type leaves an existing file untouched. A format without channels is refused here
    // too.
    if (!buffer.floatChannelData(0)) {
        if (error)
            *error = QStringLiteral("The buffer holds no float samples");
        return false;
    }
    const SoundFileLibrary *sndfile = soundFiles(error);
    if (!sndfile)
        return false;
    // No handle exists after a failed open, so the reason is asked for with a null handle below.
    SNDFILE *file = sndfile->sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) {
        if (error)
            *error = QString::fromUtf8(sndfile->sf_strerror(nullptr));
        return false;
    }
    const quint32 channels = format.channelCount;
    // Frame i of channel c lands at i * channels + c; in stereo, frame 3 of channel 1 goes to
    // index 7. The source is stepped by stride, so both buffer layouts can be read.
    std::vector<float> interleaved(size_t(buffer.frameLength()) * channels);
    for (quint32 c = 0; c < channels; ++c) {
        const float *plane = buffer.floatChannelData(c);
        for (quint32 i = 0; i < buffer.frameLength(); ++i)
            interleaved[size_t(i) * channels + c] = plane[i * buffer.stride()];
    }
    // Counts are in frames here, not samples, so the result is compared with frameLength alone.
    const sf_count_t written = sndfile->sf_writef_float(file, interleaved.data(), buffer.frameLength());
    const bool ok = written == sf_count_t(buffer.frameLength());
    if (!ok && error)
        *error = QString::fromUtf8(sndfile->sf_strerror(file));
    // The close comes first in the condition, so it happens after a failed write as well; its own
    // failure is reported only if the write succeeded, which keeps the earlier message.
    if (sndfile->sf_close(file) != 0 && ok) {
        if (error)
            *error = QStringLiteral("The file could not be closed");
        return false;
    }
    return ok;
}

std::optional<Info> inspect(const QString &path, QString *error)
{
    const SoundFileLibrary *sndfile = soundFiles(error);
    if (!sndfile)
        return std::nullopt;
    // Zeroed because libsndfile expects the format field to be 0 when opening a file for reading.
    SF_INFO info{};
    SNDFILE *file = sndfile->sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        if (error)
            *error = QString::fromUtf8(sndfile->sf_strerror(nullptr));
        return std::nullopt;
    }
    sndfile->sf_close(file);
    return Info{double(info.samplerate), quint32(info.channels), qint64(info.frames)};
}

AudioPCMBufferPtr readWhole(const QString &path, QString *error)
{
    const SoundFileLibrary *sndfile = soundFiles(error);
    if (!sndfile)
        return nullptr;
    SF_INFO info{};
    SNDFILE *file = sndfile->sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        if (error)
            *error = QString::fromUtf8(sndfile->sf_strerror(nullptr));
        return nullptr;
    }
    AudioPCMBufferPtr buffer;
    // The library's 64-bit frame count must fit the buffer's 32-bit one before the casts. A count
    // out of range leaves the buffer null, and so does a refusal by make; both are handled below.
    if (info.frames >= 0 && info.frames <= sf_count_t(UINT32_MAX) && info.channels > 0)
        buffer = AudioPCMBuffer::make(AudioFormat::standard(info.samplerate, quint32(info.channels)), quint32(info.frames));
    if (!buffer) {
        sndfile->sf_close(file);
        if (error)
            *error = QStringLiteral("Failed to create audio buffer");
        return nullptr;
    }
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sndfile->sf_readf_float(file, interleaved.data(), info.frames);
    sndfile->sf_close(file);
    if (read < 0) {
        if (error)
            *error = QStringLiteral("The file could not be read");
        return nullptr;
    }
    for (int c = 0; c < info.channels; ++c) {
        float *plane = buffer->floatChannelData(quint32(c));
        for (sf_count_t i = 0; i < read; ++i)
            plane[i] = interleaved[size_t(i) * size_t(info.channels) + size_t(c)];
    }
    // Fewer frames may arrive than the header announced. The length then covers just those read,
    // while the capacity keeps the announced count.
    buffer->setFrameLength(quint32(read));
    return buffer;
}

}
