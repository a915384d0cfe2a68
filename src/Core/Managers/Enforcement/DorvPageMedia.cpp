#include "Core/Managers/Enforcement/DorvPageMedia.h"

#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTransform>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

const QString mediaKey = QStringLiteral("DorvScreenMediaFileName");
const QString mediaPrefix = QStringLiteral("dorv-media.");
const QString imageFileName = QStringLiteral("dorv-media.jpg");

// Only names this store writes count; anything else under the key is treated as no media.
bool isMediaFileName(const QString &name)
{
    if (name == imageFileName)
        return true;
    return name.startsWith(mediaPrefix) && dorvPageVideoExtensions().contains(name.mid(mediaPrefix.size()));
}

QString extensionOf(const QString &file)
{
    return QFileInfo(file).suffix().toLower();
}

DorvPageMediaError writeError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return DorvPageMediaError::fileWriteNoPermission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DorvPageMediaError::fileWriteOutOfSpace;
    default:
        return DorvPageMediaError::fileWriteUnknown;
    }
}

DorvPageMediaError openError(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return DorvPageMediaError::fileReadNoSuchFile;
    if (!info.isReadable())
        return DorvPageMediaError::fileReadNoPermission;
    return DorvPageMediaError::fileReadUnknown;
}

std::optional<DorvPageMediaError> writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return writeError(written < 0 ? errno : ENOSPC);
        data += written;
        size -= written;
    }
    return std::nullopt;
}

std::optional<DorvPageMediaError> copyInto(const QString &chosenFile, int fd)
{
    QFile source(chosenFile);
    if (!source.open(QIODevice::ReadOnly))
        return openError(chosenFile);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = source.read(buffer.data(), buffer.size());
        if (count < 0)
            return DorvPageMediaError::fileReadUnknown;
        if (count == 0)
            return std::nullopt;
        if (auto error = writeAll(fd, buffer.constData(), count))
            return error;
    }
}

std::optional<DorvPageMediaError> convertInto(const QString &chosenFile, int fd)
{
    QImageReader reader(chosenFile);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return DorvPageMediaError::fileReadCorruptFile;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image) || jpeg.isEmpty())
        return DorvPageMediaError::fileReadCorruptFile;
    return writeAll(fd, jpeg.constData(), jpeg.size());
}

DorvPageMediaError folderError(const QString &folder)
{
    QFileInfo existing(folder);
    while (!existing.exists() && !existing.isRoot())
        existing = QFileInfo(existing.absolutePath());
    if (existing.isDir() && !existing.isWritable())
        return DorvPageMediaError::fileWriteNoPermission;
    return DorvPageMediaError::fileWriteUnknown;
}

// The display matrix maps a source pixel (p, q) to (a*p + c*q, b*p + d*q); only its
// orientation is used, so a file cannot ask for an enlarged poster.
QTransform displayTransform(const AVStream *stream)
{
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    const double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0;
    const double c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
    const double first = std::hypot(a, b), second = std::hypot(c, d);
    if (first < 1e-6 || second < 1e-6 || std::abs(a * d - b * c) < 1e-6)
        return {};
    return QTransform(a / first, b / first, c / second, d / second, 0, 0);
}

// The picture path's allocation limit (QImageReader's, in MiB) for a 32-bit image of this size.
bool withinAllocationLimit(qint64 width, qint64 height)
{
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (width <= 0 || height <= 0)
        return false;
    return limitBytes <= 0 || (width <= limitBytes / 4 / height);
}

bool posterSizeAllowed(qint64 width, qint64 height)
{
    if (withinAllocationLimit(width, height))
        return true;
    consoleLog(QStringLiteral("⚠️ [Customization] No poster: a %1 x %2 frame is over the image size limit")
                   .arg(width)
                   .arg(height));
    return false;
}

std::optional<QImage> frameImage(const AVFrame *frame, const AVCodecContext *codec)
{
    if (!posterSizeAllowed(frame->width, frame->height))
        return std::nullopt;
    int width = frame->width;
    int height = frame->height;
    // Non-square pixels shrink one side of the picture, never stretch the other.
    const AVRational aspect =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : codec->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
        if (aspect.num > aspect.den)
            height = int(std::max<qint64>(1, std::llround(double(height) * aspect.den / aspect.num)));
        else
            width = int(std::max<qint64>(1, std::llround(double(width) * aspect.num / aspect.den)));
    }
    if (width <= 0 || height <= 0 || av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) < 0)
        return std::nullopt;
    SwsContext *scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                                        AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return std::nullopt;
    const auto freeScaler = qScopeGuard([&] { sws_freeContext(scaler); });
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) != height)
        return std::nullopt;
    return image;
}

std::optional<QImage> firstVideoFrame(const QString &file)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(file).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    const auto closeInput = qScopeGuard([&] { avformat_close_input(&format); });
    if (avformat_find_stream_info(format, nullptr) < 0)
        return std::nullopt;
    const AVCodec *decoder = nullptr;
    const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder)
        return std::nullopt;
    const AVStream *stream = format->streams[streamIndex];

    AVCodecContext *codec = avcodec_alloc_context3(decoder);
    if (!codec)
        return std::nullopt;
    const auto freeCodec = qScopeGuard([&] { avcodec_free_context(&codec); });
    if (avcodec_parameters_to_context(codec, stream->codecpar) < 0 || avcodec_open2(codec, decoder, nullptr) < 0)
        return std::nullopt;
    // A frame too large for a poster is not decoded at all.
    if (codec->width > 0 && codec->height > 0 && !posterSizeAllowed(codec->width, codec->height))
        return std::nullopt;

    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const auto freeBuffers = qScopeGuard([&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
    });
    if (!packet || !frame)
        return std::nullopt;

    // The first frame the decoder gives is the one shown at time 0.
    bool draining = false;
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == 0)
            break;
        if (received != AVERROR(EAGAIN) || draining)
            return std::nullopt;
        const int read = av_read_frame(format, packet);
        if (read < 0) {
            draining = true;
            if (avcodec_send_packet(codec, nullptr) < 0)
                return std::nullopt;
            continue;
        }
        const auto unref = qScopeGuard([&] { av_packet_unref(packet); });
        if (packet->stream_index != streamIndex)
            continue;
        const int sent = avcodec_send_packet(codec, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
            return std::nullopt;
    }

    auto image = frameImage(frame, codec);
    if (!image)
        return std::nullopt;
    const QTransform upright = displayTransform(stream);
    if (!upright.isIdentity()) {
        // A turn that is not a quarter one makes a larger picture.
        const QRect turned = upright.mapRect(QRect(QPoint(0, 0), image->size()));
        if (!posterSizeAllowed(turned.width(), turned.height()))
            return std::nullopt;
        image = image->transformed(upright);
    }
    return image;
}

} // namespace

QString dorvPageMediaErrorDescription(DorvPageMediaError error)
{
    switch (error) {
    case DorvPageMediaError::fileNoSuchFile:
        return QStringLiteral("The folder for the block page's media couldn't be found.");
    case DorvPageMediaError::fileReadNoSuchFile:
        return QStringLiteral("The file couldn't be opened because there is no such file.");
    case DorvPageMediaError::fileReadNoPermission:
        return QStringLiteral("The file couldn't be opened because you don't have permission to view it.");
    case DorvPageMediaError::fileReadUnknown:
        return QStringLiteral("The file couldn't be read.");
    case DorvPageMediaError::fileReadCorruptFile:
        return QStringLiteral("The file couldn't be opened because it isn't a picture or a video in a supported "
                              "format.");
    case DorvPageMediaError::fileWriteNoPermission:
        return QStringLiteral("The media couldn't be saved because you don't have permission to write to its "
                              "folder.");
    case DorvPageMediaError::fileWriteOutOfSpace:
        return QStringLiteral("The media couldn't be saved because there isn't enough space.");
    case DorvPageMediaError::fileWriteUnknown:
        return QStringLiteral("The media couldn't be saved.");
    }
    return {};
}

const QSet<QString> &dorvPageVideoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    return extensions;
}

std::optional<QString> dorvPageMediaDirectory(const AppPaths &paths)
{
    const auto support = paths.applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + QStringLiteral("/dorv");
}

std::optional<QString> storedDorvPageMedia(const AppPaths &paths, const Preferences &preferences)
{
    const auto name = preferences.string(mediaKey);
    if (!name || !isMediaFileName(*name))
        return std::nullopt;
    const auto folder = dorvPageMediaDirectory(paths);
    if (!folder)
        return std::nullopt;
    if (!QFileInfo(*folder + QLatin1Char('/') + *name).isFile())
        return std::nullopt;
    return name;
}

std::optional<DorvPageMediaError> saveDorvPageMedia(const QString &chosenFile, const AppPaths &paths,
                                                    Preferences &preferences)
{
    const auto folder = dorvPageMediaDirectory(paths);
    if (!folder)
        return DorvPageMediaError::fileNoSuchFile;
    if (!QDir().mkpath(*folder))
        return folderError(*folder);

    const QString extension = extensionOf(chosenFile);
    const bool video = dorvPageVideoExtensions().contains(extension);
    const QString name = video ? mediaPrefix + extension : imageFileName;

    // Written beside the media under a name the removal does not match, and renamed over the
    // media only when complete: a failed import leaves the previous media and its key alone.
    QTemporaryFile staging(*folder + QStringLiteral("/.dorv-media-import-XXXXXX"));
    if (!staging.open())
        return folderError(*folder);
    const int fd = int(staging.handle());
    if (auto error = video ? copyInto(chosenFile, fd) : convertInto(chosenFile, fd))
        return error;
    if (::fsync(fd) != 0)
        return writeError(errno);
    staging.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther);
    const QString target = *folder + QLatin1Char('/') + name;
    if (std::rename(QFile::encodeName(staging.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return writeError(errno);
    staging.setAutoRemove(false);

    const QStringList entries = QDir(*folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries)
        if (entry.startsWith(mediaPrefix) && entry != name)
            QFile::remove(*folder + QLatin1Char('/') + entry);
    preferences.setString(mediaKey, name);
    return std::nullopt;
}

void removeDorvPageMedia(const AppPaths &paths, Preferences &preferences)
{
    if (const auto folder = dorvPageMediaDirectory(paths)) {
        const QStringList entries = QDir(*folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        for (const QString &entry : entries)
            if (entry.startsWith(mediaPrefix))
                QFile::remove(*folder + QLatin1Char('/') + entry);
    }
    preferences.remove(mediaKey);
}

std::optional<QImage> dorvPageMediaPosterImage(const QString &file)
{
    if (dorvPageVideoExtensions().contains(extensionOf(file)))
        return firstVideoFrame(file);
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}
