// The video decoding behind firstVideoFrame (Platform/Media/VideoFrames.h): a module of its own,
// loaded on first use, so the decoding libraries and theirs stay out of the program's start.
#include "Platform/Media/VideoFrames.h"

#include <QImage>
#include <QRect>
#include <QScopeGuard>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using SizeAllowed = VideoFrameSizeCheck;

// The display matrix maps a source pixel (p, q) to (a*p + c*q, b*p + d*q); only its
// orientation is used, so a file cannot ask for an enlarged poster.
QTransform displayTransform(const AVStream *stream)
{
    // FFmpeg keeps ownership of this data, so it is only read here and never freed.
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Nine 32-bit integers make a full matrix; with fewer bytes, or none, the identity is returned
    // and the picture stays as it was stored.
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    int32_t matrix[9];
    // Copied out because a byte pointer need not be aligned for 32-bit reads.
    std::memcpy(matrix, data, sizeof matrix);
    // The entries are 16.16 fixed point, so 65536 is 1.0: stored values 0, 65536, -65536, 0 give a
    // = 0, b = 1, c = -1, d = 0, a quarter turn.
    const double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0;
    const double c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
    const double first = std::hypot(a, b), second = std::hypot(c, d);
    // A zero length would be divided by below, and a zero determinant would flatten the picture to
    // a line.
    if (first < 1e-6 || second < 1e-6 || std::abs(a * d - b * c) < 1e-6)
        return {};
    // Dividing each pair by its length drops the scale but keeps the signs, so a mirrored picture
    // stays mirrored: a = 2, b = 0 becomes 1, 0.
    return QTransform(a / first, b / first, c / second, d / second, 0, 0);
}

std::optional<QImage> frameImage(const AVFrame *frame, const AVCodecContext *codec, SizeAllowed sizeAllowed)
{
    // The decoded frame can differ from the size the stream declared, so it is checked again
    // before memory is taken for it.
    if (!sizeAllowed(frame->width, frame->height))
        return std::nullopt;
    int width = frame->width;
    int height = frame->height;
    // Non-square pixels shrink one side of the picture, never stretch the other.
    const AVRational aspect =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : codec->sample_aspect_ratio;
    // 720 × 576 with pixels of 16:15 becomes 720 × 540; 720 × 480 with pixels of 8:9 becomes 640 ×
    // 480. The floor of 1 keeps an extreme ratio from rounding a side down to nothing.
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
    // RGB32 is packed into one plane, so the other three stay empty. The stride comes from the
    // image because its rows may be padded.
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    // The scaler returns the number of rows it wrote; fewer than asked for would leave part of the
    // image uninitialised.
    if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) != height)
        return std::nullopt;
    return image;
}

// Each guard is set up once its resource exists, so every early return releases the buffers first,
// then the codec, then the input.
std::optional<QImage> decodeFirstFrame(const char *file, SizeAllowed sizeAllowed)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, file, nullptr, nullptr) < 0)
        return std::nullopt;
    const auto closeInput = qScopeGuard([&] { avformat_close_input(&format); });
    // Some containers declare too little in their header; this reads ahead to fill in the stream
    // parameters that are used below.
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
    if (codec->width > 0 && codec->height > 0 && !sizeAllowed(codec->width, codec->height))
        return std::nullopt;

    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Set before the null check, so that when one allocation fails the other is still released;
    // both free functions accept a null.
    const auto freeBuffers = qScopeGuard([&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
    });
    if (!packet || !frame)
        return std::nullopt;

    // The first frame the decoder gives is the one shown at time 0.
    bool draining = false;
    for (;;) {
        // Asking for a frame before sending more data makes the loop stop at the earliest frame
        // the decoder can give.
        const int received = avcodec_receive_frame(codec, frame);
        if (received == 0)
            break;
        // EAGAIN means the decoder wants another packet. Once draining there are none left, so
        // that answer, like the end of the stream, means no frame will come.
        if (received != AVERROR(EAGAIN) || draining)
            return std::nullopt;
        const int read = av_read_frame(format, packet);
        if (read < 0) {
            draining = true;
            // A null packet tells the decoder that input has ended, so it releases frames it held
            // back for reordering. A short file may give its only frame this way.
            if (avcodec_send_packet(codec, nullptr) < 0)
                return std::nullopt;
            continue;
        }
        const auto unref = qScopeGuard([&] { av_packet_unref(packet); });
        // Packets of audio and other streams are dropped; the guard above releases them on this
        // path too.
        if (packet->stream_index != streamIndex)
            continue;
        const int sent = avcodec_send_packet(codec, packet);
        // A damaged packet is passed over and the next one tried, so a bad start does not cost the
        // whole poster.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
            return std::nullopt;
    }

    auto image = frameImage(frame, codec, sizeAllowed);
    if (!image)
        return std::nullopt;
    // Applied after the pixel aspect, which describes the stored picture before it is turned.
    const QTransform upright = displayTransform(stream);
    if (!upright.isIdentity()) {
        // A turn that is not a quarter one makes a larger picture.
        const QRect turned = upright.mapRect(QRect(QPoint(0, 0), image->size()));
        if (!sizeAllowed(turned.width(), turned.height()))
            return std::nullopt;
        image = image->transformed(upright);
    }
    return image;
}

} // namespace

// C linkage keeps the exported name unmangled, so it can be looked up as written. `image` is
// assigned only on success.
extern "C" Q_DECL_EXPORT bool dorvFirstVideoFrame(const char *file, QImage *image, VideoFrameSizeCheck sizeAllowed)
{
    std::optional<QImage> frame = decodeFirstFrame(file, sizeAllowed);
    if (!frame)
        return false;
    *image = std::move(*frame);
    return true;
}
