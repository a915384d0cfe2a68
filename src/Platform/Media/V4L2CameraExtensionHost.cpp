/*
 * Finds a V4L2 output device by its card label and feeds it 1280 × 720 YUYV frames converted from
 * BGRA samples. `openDevice` tries the `video*` nodes, subscribes to reader events and starts a
 * service that was waiting for a device. From then on `deliver` decides for each sample whether to
 * skip, convert or write it, reusing the converted frame while the same buffer comes again. Frame,
 * reader count and error text are shared under `m_mutex`, while the descriptor is atomic because
 * some callers test it without the lock.
 */
#include "Platform/Media/V4L2CameraExtensionHost.h"

#include "Platform/Media/PixelBuffer.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace {

// An output device whose card label is exactly `label`, set to 1280 × 720 YUYV; -1 otherwise.
int openLoopbackDevice(const QString &path, const QByteArray &label)
{
    // `O_NONBLOCK` serves both later uses of the descriptor: a write that finds no room and an
    // event queue that is empty return at once instead of stalling `deliver`.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    v4l2_capability capability {};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) {
        ::close(fd);
        return -1;
    }
    // The card name is a fixed-size field, so its length is bounded by the field in case no
    // terminator is found.
    const auto card = QByteArray(reinterpret_cast<const char *>(capability.card),
                                 qsizetype(strnlen(reinterpret_cast<const char *>(capability.card),
                                                   sizeof capability.card)));
    // `capabilities` covers the whole physical device; `device_caps` covers this node alone, but
    // is only filled in when the flag is set.
    const quint32 caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                           : capability.capabilities;
    if (card != label || !(caps & V4L2_CAP_VIDEO_OUTPUT)) {
        ::close(fd);
        return -1;
    }
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = V4L2CameraExtensionHost::kWidth;
    format.fmt.pix.height = V4L2CameraExtensionHost::kHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = V4L2CameraExtensionHost::kWidth * 2;
    format.fmt.pix.sizeimage = V4L2CameraExtensionHost::kWidth * V4L2CameraExtensionHost::kHeight * 2;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    // A driver may succeed and still change the requested format, so the values it handed back are
    // compared before the descriptor is accepted.
    if (::ioctl(fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.width != V4L2CameraExtensionHost::kWidth
        || format.fmt.pix.height != V4L2CameraExtensionHost::kHeight
        || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// v4l2loopback 0.13 and later report how many programs stream from the device; earlier
// releases refuse the subscription.
constexpr quint32 kClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;

bool subscribeToReaders(int fd)
{
    v4l2_event_subscription subscription {};
    subscription.type = kClientUsageEvent;
    // The current count is queued as an event right away, so a program already reading is noticed
    // without waiting for a change.
    subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    return ::ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
}

std::optional<quint32> takeReaderCount(int fd)
{
    // Stays empty when nothing was queued, which differs from a reported count of 0. A later event
    // overwrites an earlier one, so the newest count wins.
    std::optional<quint32> count;
    // Queued events end with ENOENT; the descriptor does not block.
    for (int i = 0; i < 64; ++i) {
        v4l2_event event {};
        if (::ioctl(fd, VIDIOC_DQEVENT, &event) != 0)
            break;
        if (event.type == kClientUsageEvent) {
            quint32 readers;
            std::memcpy(&readers, event.u.data, sizeof readers);
            count = readers;
        }
        // `pending` counts the events still queued after this one; at zero a further call would
        // only fail.
        if (event.pending == 0)
            break;
    }
    return count;
}

} // namespace

namespace {

// One pair of pixels; the results always lie within 16 to 240, so no clamping is needed.
inline void convertPair(const uchar *a, const uchar *b, uchar *out)
{
    // Bytes come in the order B, G, R, A; the alpha byte is not read.
    const int b0 = a[0], g0 = a[1], r0 = a[2];
    const int b1 = b[0], g1 = b[1], r1 = b[2];
    const int r = r0 + r1, g = g0 + g1, bl = b0 + b1;
    // Adding 128 before the shift rounds to nearest. White gives (220 × 255 + 128) >> 8 = 219,
    // plus 16 is 235; black gives 16.
    out[0] = uchar(((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16);
    // Chroma works on the sums of two pixels, hence a shift by 9 rather than 8 and 256 as the
    // rounding half. A pure blue pair has `bl` = 510: (57120 + 256) >> 9 = 112, plus 128 is 240.
    out[1] = uchar(((-38 * r - 74 * g + 112 * bl + 256) >> 9) + 128);
    out[2] = uchar(((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16);
    out[3] = uchar(((112 * r - 94 * g - 18 * bl + 256) >> 9) + 128);
}

} // namespace

// Each destination row needs 4 bytes per started pair. At width 5, two pairs fill bytes 0 to 7 and
// the last pixel, read at byte 16, fills bytes 8 to 11.
void convertBGRAToYUYV(const uchar *source, qsizetype sourceBytesPerRow, int width, int height, uchar *destination,
                       qsizetype destinationBytesPerRow)
{
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        // `__restrict` promises the compiler that the two rows do not overlap, so converting in
        // place is not allowed.
        const uchar *__restrict in = source + row * sourceBytesPerRow;
        uchar *__restrict out = destination + row * destinationBytesPerRow;
        // A plain loop over whole pairs, which the compiler turns into vector code.
        for (int p = 0; p < pairs; ++p)
            convertPair(in + p * 8, in + p * 8 + 4, out + p * 4);
        if (width % 2)
            convertPair(in + pairs * 8, in + pairs * 8, out + pairs * 4);
    }
}

// The two reader functions are replaced as a pair, judged by `subscribe` alone: whoever passes
// `subscribe` must pass `take` as well.
V4L2CameraExtensionHost::V4L2CameraExtensionHost(const QString &cardLabel, const QString &deviceFolder,
                                                 Opener opener, ReaderEvents readers)
    : m_cardLabel(cardLabel), m_deviceFolder(deviceFolder),
      m_opener(opener ? std::move(opener) : Opener(&openLoopbackDevice)),
      m_readerEvents(readers.subscribe ? std::move(readers) : ReaderEvents {&subscribeToReaders, &takeReaderCount})
{
    openDevice();
}

bool V4L2CameraExtensionHost::openDevice()
{
    if (m_fd >= 0)
        return true;
    const QDir folder(m_deviceFolder);
    // Device nodes are listed only with `QDir::System`; `QDir::Files` also admits regular files.
    QStringList names = folder.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    // video2 before video10.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        const int fd = m_opener(path, m_cardLabel.toUtf8());
        if (fd >= 0) {
            {
                std::lock_guard lock(m_mutex);
                m_frame.resize(size_t(kWidth) * kHeight * 2);
                m_devicePath = path;
                m_readersKnown = m_readerEvents.subscribe(fd);
                m_readers = 0;
                m_primed = false;
                // Set last, because `hasDevice` and `startService` test the descriptor without the
                // lock and should find the rest prepared.
                m_fd = fd;
            }
            // Runs after the lock is released, since `deliver` takes the same non-recursive mutex.
            // The exchange empties the member, so a waiting provider is started once.
            if (auto provider = std::exchange(m_waitingProvider, nullptr))
                OneClientCameraExtensionHost::startService(std::move(provider));
            return true;
        }
    }
    return false;
}

V4L2CameraExtensionHost::~V4L2CameraExtensionHost()
{
    // The service stops while the descriptor and the members that `deliver` uses still exist; the
    // descriptor is closed after that.
    stopService();
    if (m_fd >= 0)
        ::close(m_fd);
}

// Without a device the provider is only kept, and a second call replaces the one kept before.
void V4L2CameraExtensionHost::startService(std::shared_ptr<CameraExtensionProvider> provider)
{
    if (m_fd >= 0)
        OneClientCameraExtensionHost::startService(std::move(provider));
    else
        m_waitingProvider = std::move(provider);
}

void V4L2CameraExtensionHost::deliver(const SampleBuffer &sample, quint64)
{
    const std::shared_ptr<PixelBuffer> &buffer = sample.imageBuffer;
    // The conversion reads a fixed 1280 × 720 area, so a buffer of another size could be read past
    // its end.
    if (!buffer || buffer->width() != kWidth || buffer->height() != kHeight || !buffer->constBaseAddress())
        return;
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return;
    if (m_readersKnown) {
        // When nothing new was reported, the last known count stays in force.
        if (const auto readers = m_readerEvents.take(m_fd))
            m_readers = *readers;
        // The first frame is written anyway: until a frame is written the module shows no
        // capture device, so no program could come to read.
        if (m_readers == 0 && m_primed)
            return;
    }
    // A sample that repeats the frame converted last is written again as it is.
    if (buffer != m_convertedBuffer) {
        convertBGRAToYUYV(buffer->constBaseAddress(), buffer->bytesPerRow(), kWidth, kHeight, m_frame.data(),
                          kWidth * 2);
        // Buffers are compared by pointer, not by content, which is why the reference is held.
        m_convertedBuffer = buffer;
        ++m_conversions;
    }
    // Only a successful write sets `m_primed`, so a dropped first frame is tried again with the
    // next sample even when nobody reads.
    if (::write(m_fd, m_frame.data(), m_frame.size()) >= 0) {
        ++m_writes;
        m_primed = true;
        m_error.clear();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // A frame the device cannot take at once is dropped: the next tick brings another.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
}

V4L2CameraExtensionHost::State V4L2CameraExtensionHost::state() const
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return State::NoDevice;
    // An error is reported ahead of idleness, so a failed write shows even with no reader.
    if (!m_error.isEmpty())
        return State::Error;
    if (m_readersKnown && m_readers == 0)
        return State::Idle;
    return State::Writing;
}

QString V4L2CameraExtensionHost::errorText() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}
