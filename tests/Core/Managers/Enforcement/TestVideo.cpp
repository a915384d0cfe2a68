/*
 * Encodes a three-frame MPEG-4 clip with FFmpeg's libraries. The muxer, stream and encoder are set
 * up first, then the header is written, each frame is painted, encoded and drained into the file,
 * and a flush and the trailer end it. Scope guards own the FFmpeg objects, so an early return
 * frees whatever exists by then; a partly written file stays on disk.
 */
#include "TestVideo.h"

#include <QFile>
#include <QScopeGuard>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// Luma and chroma values, not RGB, in the order of the frame's three planes.
constexpr Yuv red{81, 90, 240};
constexpr Yuv blue{41, 240, 110};
constexpr Yuv green{145, 54, 34};

void paint(AVFrame *frame, bool first)
{
    for (int row = 0; row < frame->height; ++row)
        for (int column = 0; column < frame->width; ++column) {
            // The test runs on columns: at width 64, columns 0 to 31 are red and 32 to 63 blue.
            const Yuv colour = !first ? green : column < frame->width / 2 ? red : blue;
            frame->data[0][row * frame->linesize[0] + column] = colour.y;
            // In 4:2:0 a block of two by two pixels shares one chroma sample, so pixel (row 2,
            // column 4) sets sample (1, 2). Rows are addressed through linesize because they may
            // be padded.
            if (row % 2 == 0 && column % 2 == 0) {
                frame->data[1][row / 2 * frame->linesize[1] + column / 2] = colour.u;
                frame->data[2][row / 2 * frame->linesize[2] + column / 2] = colour.v;
            }
        }
}

bool drain(AVCodecContext *codec, AVFormatContext *format, AVStream *stream, AVPacket *packet)
{
    for (;;) {
        const int received = avcodec_receive_packet(codec, packet);
        // Neither code is an error: the encoder wants another frame, or it has been flushed empty.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        // Writing the header may change the stream's time base, so the encoder's ticks must be
        // converted.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(format, packet) < 0)
            return false;
    }
}

} // namespace

bool writeTestVideo(const QString &path, const char *container, int width, int height,
                    std::optional<std::array<int32_t, 9>> displayMatrix, std::pair<int, int> pixelAspect)
{
    const QByteArray fileName = QFile::encodeName(path);
    AVFormatContext *format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, container, fileName.constData()) < 0)
        return false;
    // The file is closed before its context goes; pb stays null until avio_open() has succeeded.
    const auto freeFormat = qScopeGuard([&] {
        if (format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    });
    const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream *stream = encoder ? avformat_new_stream(format, nullptr) : nullptr;
    AVCodecContext *codec = encoder ? avcodec_alloc_context3(encoder) : nullptr;
    const auto freeCodec = qScopeGuard([&] { avcodec_free_context(&codec); });
    if (!stream || !codec)
        return false;
    codec->width = width;
    codec->height = height;
    codec->time_base = AVRational{1, 25};
    codec->framerate = AVRational{25, 1};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->sample_aspect_ratio = AVRational{pixelAspect.first, pixelAspect.second};
    stream->sample_aspect_ratio = codec->sample_aspect_ratio;
    codec->max_b_frames = 0;
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    codec->global_quality = FF_QP2LAMBDA * 2;
    // Must be set before the encoder is opened, as it moves the codec headers from the packets
    // into the container.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec, encoder, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, codec) < 0)
        return false;
    stream->time_base = codec->time_base;
    // Has to be attached before the header is written, since the track's description goes out with
    // it.
    if (displayMatrix) {
        uint8_t *side = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9);
        if (!side)
            return false;
        std::memcpy(side, displayMatrix->data(), sizeof(int32_t) * 9);
    }
    if (avio_open(&format->pb, fileName.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(format, nullptr) < 0)
        return false;

    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    const auto freeBuffers = qScopeGuard([&] {
        av_frame_free(&frame);
        av_packet_free(&packet);
    });
    if (!frame || !packet)
        return false;
    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0)
        return false;
    for (int index = 0; index < 3; ++index) {
        // The encoder may still hold the last frame's buffer; this gives the frame its own copy
        // before repainting.
        if (av_frame_make_writable(frame) < 0)
            return false;
        paint(frame, index == 0);
        frame->pts = index;
        if (avcodec_send_frame(codec, frame) < 0 || !drain(codec, format, stream, packet))
            return false;
    }
    // A null frame tells the encoder that no more will come, so that it hands out what it still
    // holds.
    if (avcodec_send_frame(codec, nullptr) < 0 || !drain(codec, format, stream, packet))
        return false;
    return av_write_trailer(format) == 0;
}
