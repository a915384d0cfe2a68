/*
 * Lists cameras by querying the video nodes of a folder and streams from one through memory-mapped
 * buffers. openCapture() finds the node with scan(), settles format and frame rate, maps and
 * queues the buffers, starts the stream and hands descriptor and mappings to a V4L2Session. The
 * session's thread waits for filled buffers, converts them, returns them to the driver and posts
 * the frames to the caller's queue. The device list is not cached: each request queries the nodes
 * again.
 */
#include "Platform/Camera/V4L2CameraDevices.h"

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/Vision.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Repeats a call that a signal interrupted; other errors go back to the caller with errno still
// set.
int xioctl(int fd, unsigned long request, void *argument)
{
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Reads errno at the moment of the call, so it has to come before any other system call that could
// change it.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Owns the descriptor, the mappings and the capture thread. Frames already posted to the queue may
// outlive it, so they share only the m_alive flag with it.
class V4L2Session final : public CaptureSession {
public:
    struct Mapping {
        // mmap reports failure with MAP_FAILED rather than null, so this value marks "nothing to
        // unmap".
        void *start = MAP_FAILED;
        size_t length = 0;
    };

    V4L2Session(int fd, std::vector<Mapping> mappings, quint32 format, int width, int height, qsizetype bytesPerLine,
                SerialQueue &queue, CaptureFrameHandler onFrame)
        : m_fd(fd), m_mappings(std::move(mappings)), m_format(format), m_width(width), m_height(height),
          m_bytesPerLine(bytesPerLine), m_queue(queue), m_onFrame(std::move(onFrame))
    {
        // The flag has to exist before the thread starts, because run() reads it at once.
        m_alive = std::make_shared<std::atomic<bool>>(true);
        m_thread = std::thread([this] { run(); });
    }
    ~V4L2Session() override
    {
        // The thread must have ended before the mappings go, since convert() reads from them.
        stop();
        for (const auto &mapping : m_mappings) {
            if (mapping.start != MAP_FAILED)
                ::munmap(mapping.start, mapping.length);
        }
        ::close(m_fd);
    }

    void stop() override
    {
        // Only the first call gets past this, so the destructor's call does nothing after an
        // explicit stop().
        if (!m_alive->exchange(false))
            return;
        // The wait is at most about one poll timeout of 100 ms plus the work on a current frame.
        // Streaming is turned off only afterwards, when the thread no longer dequeues buffers.
        if (m_thread.joinable())
            m_thread.join();
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }

private:
    void run()
    {
        while (*m_alive) {
            pollfd descriptor{m_fd, POLLIN, 0};
            const int ready = ::poll(&descriptor, 1, 100);
            // A timeout or an interrupted wait only leads back to the check of the flag.
            if (ready <= 0)
                continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(m_fd, VIDIOC_DQBUF, &buffer) != 0) {
                // The descriptor is non-blocking, so EAGAIN just means that no buffer is ready.
                // Other errors, such as those of an unplugged camera, end the thread, and no
                // further frames come.
                if (errno == EAGAIN)
                    continue;
                return;
            }
            // Converted before the buffer is queued again, because from then on the driver may
            // overwrite the mapping.
            auto frame = convert(static_cast<const uchar *>(m_mappings[buffer.index].start), buffer.bytesused);
            // Seconds and microseconds become one count of microseconds: 12 s and 345678 µs give
            // 12345678 over 1000000.
            const MediaTime time = MediaTime::make(qint64(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec,
                                                   1000000);
            // Given back even when the conversion failed; otherwise each bad frame would take one
            // buffer out of use until none were left to fill.
            xioctl(m_fd, VIDIOC_QBUF, &buffer);
            if (!frame)
                continue;
            // The closure takes copies and not `this`, since the session may be gone when the
            // queue gets to it. The flag then drops frames that were still waiting when stop() was
            // called.
            const auto alive = m_alive;
            auto onFrame = m_onFrame;
            m_queue.async([alive, onFrame, frame, time]() {
                if (*alive)
                    onFrame(frame, time);
            });
        }
    }

    std::shared_ptr<PixelBuffer> convert(const uchar *data, quint32 size) const
    {
        // Each Motion-JPEG buffer holds a whole JPEG of varying length, so it is bounded by the
        // bytes used, and the size of the picture comes from the image itself.
        if (m_format == V4L2_PIX_FMT_MJPEG) {
            QImage image;
            if (!image.loadFromData(data, int(size), "JPEG"))
                return nullptr;
            return pixelBufferFromImage(image);
        }
        // A YUYV frame has a fixed size: 480 lines of 1280 bytes need 614400 bytes, and a buffer
        // with fewer is an incomplete frame and is dropped.
        if (size < quint32(m_bytesPerLine * m_height))
            return nullptr;
        // Without the vision module no YUYV frame comes through (its absence is logged once).
        const VisionFunctions *vision = visionFunctions();
        if (!vision)
            return nullptr;
        auto buffer = std::make_shared<PixelBuffer>(m_width, m_height);
        if (!vision->yuyvToBgra(data, m_bytesPerLine, m_width, m_height, buffer->baseAddress(), buffer->bytesPerRow()))
            return nullptr;
        return buffer;
    }

    int m_fd;
    std::vector<Mapping> m_mappings;
    quint32 m_format;
    int m_width;
    int m_height;
    // As the driver reports it; it can be more than two bytes per pixel when lines are padded.
    qsizetype m_bytesPerLine;
    SerialQueue &m_queue;
    CaptureFrameHandler m_onFrame;
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::thread m_thread;
};

// Each "video*" node of the folder that answers the capability query, in name order.
QList<std::pair<QString, v4l2_capability>> queryVideoNodes(const QString &folder)
{
    QList<std::pair<QString, v4l2_capability>> nodes;
    // Device nodes are neither plain files nor folders to QDir, so they are listed only with
    // QDir::System. The order is that of text: "video10" comes before "video2".
    const QStringList names = QDir(folder).entryList({QStringLiteral("video*")}, QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString path = QDir(folder).filePath(name);
        // A node that cannot be opened, for lack of permission for instance, is left out without
        // an error.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability capability{};
        const bool ok = xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        ::close(fd);
        if (ok)
            nodes.append({path, capability});
    }
    return nodes;
}

} // namespace

V4L2CameraDevices::V4L2CameraDevices(QString deviceFolder, QString procRoot)
    : m_deviceFolder(std::move(deviceFolder)), m_procRoot(std::move(procRoot))
{
}

bool V4L2CameraDevices::isCameraInUseByOtherProcess() const
{
    QStringList paths;
    // Paths are made canonical because the links below /proc name the real node, not a symbolic
    // link to it.
    for (const Device &device : scan()) {
        // A loopback camera's unique id is its path.
        if (device.description.uniqueID != device.path)
            paths << QFileInfo(device.path).canonicalFilePath();
    }
    // The canonical path is empty for a node that vanished after the scan.
    paths.removeAll(QString());
    // This process is excepted, so its own capture does not count as use by another.
    return !paths.isEmpty() && !processesWithFilesOpen(m_procRoot, paths, qint64(::getpid())).isEmpty();
}

QList<qint64> V4L2CameraDevices::processesWithFilesOpen(const QString &procRoot, const QStringList &paths, qint64 exceptPid)
{
    QList<qint64> found;
    const QDir root(procRoot);
    for (const QString &entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        // Skips entries such as "self" or "meminfo", which are not processes.
        if (!isNumber || pid == exceptPid)
            continue;
        const QDir fds(root.filePath(entry + QStringLiteral("/fd")));
        // The fd folder of a process that may not be inspected lists as empty, so that process is
        // not found.
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (paths.contains(QFileInfo(fds.filePath(fd)).symLinkTarget())) {
                found << pid;
                // One match is enough, and stopping here keeps each process in the result once.
                break;
            }
        }
    }
    return found;
}

V4L2CameraDevices::~V4L2CameraDevices() { delete m_watcher; }

QList<V4L2CameraDevices::Device> V4L2CameraDevices::scan() const
{
    QList<Device> devices;
    for (const auto &[path, capability] : queryVideoNodes(m_deviceFolder)) {
        // `capabilities` describes the whole device and `device_caps` this one node, where the
        // driver fills it in. A metadata node of a webcam would otherwise pass for a capture node.
        const quint32 caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                             : capability.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
            continue;
        // The bus position stays the same when nodes are renumbered, so it is preferred to the
        // path. isCameraInUseByOtherProcess() relies on the path being the id of loopback devices.
        QString id = QString::fromUtf8(reinterpret_cast<const char *>(capability.bus_info));
        if (id.isEmpty() || id.startsWith(QLatin1String("platform:v4l2loopback")))
            id = path;
        // A camera with several capture nodes lists the first only.
        if (std::any_of(devices.begin(), devices.end(), [&](const Device &d) { return d.description.uniqueID == id; }))
            continue;
        devices.append({path, {id, QString::fromUtf8(reinterpret_cast<const char *>(capability.card))}});
    }
    return devices;
}

QStringList V4L2CameraDevices::loopbackDeviceIDs(const QString &label) const
{
    QStringList ids;
    for (const auto &[path, capability] : queryVideoNodes(m_deviceFolder)) {
        // Stops at the field's size, so text that fills the field without a terminating zero is
        // not read beyond it.
        const auto text = [](const __u8 *field, size_t size) {
            return QString::fromUtf8(reinterpret_cast<const char *>(field),
                                     qsizetype(strnlen(reinterpret_cast<const char *>(field), size)));
        };
        // Unlike scan(), this asks for no capture capability, so a loopback node that does not
        // offer capture at the moment is found too.
        if (text(capability.bus_info, sizeof capability.bus_info).startsWith(QLatin1String("platform:v4l2loopback")) &&
            text(capability.card, sizeof capability.card) == label)
            ids.append(path);
    }
    return ids;
}

QList<CameraDescription> V4L2CameraDevices::videoDevices() const
{
    QList<CameraDescription> list;
    for (const auto &device : scan())
        list.append(device.description);
    return list;
}

std::optional<CameraDescription> V4L2CameraDevices::defaultDevice() const
{
    // The default is the first usable camera in the order of node names.
    const auto devices = scan();
    if (devices.isEmpty())
        return std::nullopt;
    return devices.first().description;
}

std::shared_ptr<void> V4L2CameraDevices::observeDeviceChanges(std::function<void()> onChange)
{
    // One watcher, made for the first observer, serves all of them.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher({m_deviceFolder});
        QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, [this](const QString &) {
            // Iterates over a copy, because an observer may add another or release its token,
            // which changes m_observers during the loop.
            const auto observers = m_observers;
            for (const auto &[token, observer] : observers)
                observer();
        });
    }
    const quint64 token = m_nextObserver++;
    m_observers.emplace(token, std::move(onChange));
    // The pointer holds null, so it tests as false, yet its deleter still runs when the last copy
    // goes and removes the observer. The deleter uses `this`, so tokens must be released before
    // this object is destroyed.
    return std::shared_ptr<void>(nullptr, [this, token](void *) { m_observers.erase(token); });
}

CaptureOpenResult V4L2CameraDevices::openCapture(const QString &uniqueID, const CaptureConfiguration &configuration,
                                                 SerialQueue &queue, CaptureFrameHandler onFrame)
{
    CaptureOpenResult result;
    // Moves `result` out, so it may be used only in a return statement.
    const auto fail = [&result](CaptureOpenResult::Failure failure, const QString &text) {
        result.failure = failure;
        result.errorText = text;
        result.errorDescription = text;
        return std::move(result);
    };
    QString path;
    for (const auto &device : scan()) {
        if (device.description.uniqueID == uniqueID)
            path = device.path;
    }
    if (path.isEmpty())
        return fail(CaptureOpenResult::Failure::inputCreation, QStringLiteral("The camera is not connected."));
    // Non-blocking mode stays on for the session, whose thread waits with poll() and not in the
    // dequeue call.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return fail(CaptureOpenResult::Failure::inputCreation, errnoText());

    // The nearest size the camera offers, in YUYV or else Motion-JPEG.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool formatSet = false;
    for (const quint32 pixelFormat : {quint32(V4L2_PIX_FMT_YUYV), quint32(V4L2_PIX_FMT_MJPEG)}) {
        // Filled in again for each format, since the driver writes its answer into the same
        // structure: after 1280x720 was changed to 640x480, the second attempt would otherwise ask
        // for 640x480.
        format.fmt.pix.width = quint32(configuration.width);
        format.fmt.pix.height = quint32(configuration.height);
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        // A driver may accept the call and still substitute another pixel format, so success alone
        // is not enough.
        if (xioctl(fd, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == pixelFormat) {
            formatSet = true;
            break;
        }
    }
    if (!formatSet) {
        ::close(fd);
        return fail(CaptureOpenResult::Failure::inputRefused, QStringLiteral("No YUYV or Motion-JPEG format."));
    }

    // The driver takes the time per frame, so 30 frames per second become 1/30 s. A refusal does
    // not end the opening: it is passed on in frameRateError and capture goes on at the driver's
    // rate.
    if (configuration.frameRate >= 1) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe.numerator = 1;
        parameters.parm.capture.timeperframe.denominator = quint32(std::min<qint64>(configuration.frameRate, INT32_MAX));
        if (xioctl(fd, VIDIOC_S_PARM, &parameters) != 0)
            result.frameRateError = errnoText();
    }

    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    std::vector<V4L2Session::Mapping> mappings;
    // The driver may grant a different number than the four asked for and writes it into `count`,
    // which the loop then uses.
    bool streaming = xioctl(fd, VIDIOC_REQBUFS, &request) == 0 && request.count > 0;
    for (quint32 i = 0; streaming && i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0) {
            streaming = false;
            break;
        }
        V4L2Session::Mapping mapping;
        mapping.length = buffer.length;
        mapping.start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        // Stored before the check, so the cleanup below also finds the mapping of a buffer that
        // could not be queued.
        mappings.push_back(mapping);
        // Buffers are queued before the stream starts so that the driver has somewhere to put the
        // first frames.
        if (mapping.start == MAP_FAILED || xioctl(fd, VIDIOC_QBUF, &buffer) != 0)
            streaming = false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (streaming)
        streaming = xioctl(fd, VIDIOC_STREAMON, &type) == 0;
    if (!streaming) {
        // Taken before the cleanup, whose calls could replace errno.
        const QString text = errnoText();
        for (const auto &mapping : mappings) {
            if (mapping.start != MAP_FAILED)
                ::munmap(mapping.start, mapping.length);
        }
        ::close(fd);
        return fail(CaptureOpenResult::Failure::inputRefused, text);
    }
    // From here the session owns the descriptor and the mappings. It gets the size and line length
    // the driver settled on, which may differ from the configuration. The queue is kept by
    // reference and must outlive the session.
    result.session = std::make_unique<V4L2Session>(fd, std::move(mappings), format.fmt.pix.pixelformat,
                                                   int(format.fmt.pix.width), int(format.fmt.pix.height),
                                                   qsizetype(format.fmt.pix.bytesperline), queue, std::move(onFrame));
    return result;
}
