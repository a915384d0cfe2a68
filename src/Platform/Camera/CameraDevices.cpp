/*
 * Draws a swaying face picture, copies pictures to and from BGRA pixel buffers, and runs a
 * simulated set of cameras on top of both. The scripted results, the device list and the capture
 * records sit in one mutex-guarded `Shared`, which the front object and its sessions own together.
 * `openCapture` reads the scripted result, records the capture and makes a `Session`; frames then
 * come from its timer or from `sendFrame`, and both ways end in `deliver` on the caller's queue.
 * Observers and access answers are called after the mutex is released, so they may call back into
 * the simulation.
 */
#include "Platform/Camera/CameraDevices.h"

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QPainter>
#include <QTransform>
#include <atomic>
#include <cmath>
#include <cstring>

QImage syntheticCameraFrame(const QImage &face, int width, int height, qint64 frameNumber)
{
    QImage frame(width, height, QImage::Format_ARGB32);
    frame.fill(QColor(0x40, 0x48, 0x50));
    if (face.isNull())
        return frame;
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A slow sway: a few pixels sideways and a few degrees of turn, repeating every 60 frames.
    const double phase = double(frameNumber % 60) / 60.0 * 2.0 * M_PI;
    // Each QTransform call acts before the ones already made, so the face is scaled first, then
    // turned, then moved to the middle of the frame. At 1280 × 720, frame 15 has a phase of a
    // quarter turn: the centre lies at (652, 360) and the face is turned by 3 degrees.
    QTransform transform;
    transform.translate(width / 2.0 + 12.0 * std::sin(phase), height / 2.0 + 4.0 * std::cos(phase));
    transform.rotate(3.0 * std::sin(phase));
    // The face fills 80% of the frame's height and keeps its proportions: 400 pixels high in a 720
    // frame gives a scale of 1.44.
    const double scale = 0.8 * height / std::max(1, face.height());
    transform.scale(scale, scale);
    painter.setTransform(transform);
    // Drawn around the origin, so that the turn and the scale act about the face's centre and not
    // its corner.
    painter.drawImage(QPointF(-face.width() / 2.0, -face.height() / 2.0), face);
    return frame;
}

std::shared_ptr<PixelBuffer> pixelBufferFromImage(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    auto buffer = std::make_shared<PixelBuffer>(argb.width(), argb.height());
    uchar *base = buffer->baseAddress();
    if (!base)
        return buffer;
    const qsizetype rowBytes = qsizetype(argb.width()) * 4;
    // Copied row by row because the buffer's rows may be longer than the image's four bytes per
    // pixel.
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(base + y * buffer->bytesPerRow(), argb.constScanLine(y), size_t(rowBytes));
    return buffer;
}

QImage imageFromPixelBuffer(const PixelBuffer &buffer)
{
    if (!buffer.constBaseAddress() || buffer.width() < 1 || buffer.height() < 1)
        return {};
    QImage view(buffer.constBaseAddress(), buffer.width(), buffer.height(), buffer.bytesPerRow(),
                QImage::Format_ARGB32);
    // The view only borrows the buffer's memory; the deep copy lets the result outlive the buffer.
    return view.copy();
}

struct SimulatedCameraDevices::Shared {
    // Guards every field below. It is not recursive, so nothing that may lock it again, such as an
    // observer or `Session::stop`, can run while it is held.
    mutable std::mutex mutex;
    int status = 3;
    bool accessAnswer = true;
    int accessRequests = 0;
    QList<CameraDescription> devices;
    std::optional<QString> defaultID;
    std::multimap<QString, QString> loopbacks;
    std::map<quint64, std::function<void()>> observers;
    quint64 nextObserver = 1;
    std::optional<QString> frameRateError;
    CaptureOpenResult::Failure nextFailure = CaptureOpenResult::Failure::none;
    QString failureText;
    QString failureDescription;
    bool outputRefused = false;
    QImage face;
    QList<Capture> captures;
    // The session opened last, held weakly: each session owns this state, and a strong pointer
    // back would keep both alive for good.
    std::weak_ptr<Session> running;
};

class SimulatedCameraDevices::Session final : public CaptureSession,
                                              public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Shared> shared, int index, SerialQueue &queue, CaptureFrameHandler onFrame,
            CaptureConfiguration configuration, bool hasOutput)
        : m_shared(std::move(shared)), m_index(index), m_queue(queue), m_onFrame(std::move(onFrame)),
          m_configuration(configuration), m_hasOutput(hasOutput)
    {
    }
    ~Session() override { stop(); }

    // Kept apart from the constructor because `shared_from_this` works only once a shared_ptr owns
    // the session.
    void startTimer(const QImage &face)
    {
        if (face.isNull() || !m_hasOutput)
            return;
        const qint64 rate = m_configuration.frameRate >= 1 ? m_configuration.frameRate : 30;
        // Whole milliseconds, rounded down: a rate of 30 gives 33 ms, 60 gives 16 ms, and rates
        // above 1000 are held at 1 ms.
        const auto interval = std::chrono::milliseconds(std::max<qint64>(1, 1000 / rate));
        // The session owns the timer, so a strong pointer in the timer's closure would be a cycle
        // and the session would never go.
        std::weak_ptr<Session> weak = shared_from_this();
        m_timer = m_queue.repeating(interval, [weak, face]() {
            if (const auto self = weak.lock())
                self->deliver(syntheticCameraFrame(face, self->m_configuration.width, self->m_configuration.height,
                                                   self->m_frameNumber.fetch_add(1)));
        });
    }

    void send(const QImage &image)
    {
        if (!m_hasOutput || !m_running)
            return;
        std::weak_ptr<Session> weak = shared_from_this();
        m_queue.async([weak, image]() {
            if (const auto self = weak.lock())
                self->deliver(image);
        });
    }

    void stop() override
    {
        // The exchange lets only the first call do the work; the handle's `stop`, the handle's
        // destructor and the session's own destructor may all come here.
        if (!m_running.exchange(false))
            return;
        m_timer.reset();
        // Takes the shared mutex, so the last reference to a running session must not be dropped
        // while that mutex is held.
        std::lock_guard lock(m_shared->mutex);
        if (m_index < m_shared->captures.size())
            m_shared->captures[m_index].running = false;
    }

    const CaptureConfiguration &configuration() const { return m_configuration; }
    qint64 nextFrameNumber() { return m_frameNumber.fetch_add(1); }

private:
    void deliver(const QImage &image)
    {
        // Checked again on the queue, since the capture may have been stopped after `send` queued
        // the image.
        if (!m_running)
            return;
        // Counts delivered frames only, apart from `m_frameNumber`, which picks the sway position;
        // images given by a test therefore advance the time stamps but not the sway.
        const qint64 number = m_delivered++;
        m_onFrame(pixelBufferFromImage(image), MediaTime::make(number, int(std::max<qint64>(1, m_configuration.frameRate))));
    }

    std::shared_ptr<Shared> m_shared;
    int m_index;
    SerialQueue &m_queue;
    CaptureFrameHandler m_onFrame;
    CaptureConfiguration m_configuration;
    bool m_hasOutput;
    std::atomic<bool> m_running{true};
    // Atomic because the timer takes numbers on the capture queue while `sendFrame` takes them on
    // its caller's thread.
    std::atomic<qint64> m_frameNumber{0};
    qint64 m_delivered = 0;
    TimerHandle m_timer;
};

namespace {

// Hands the session to its owner while the simulation keeps a weak reference for `sendFrame`.
class SessionHandle final : public CaptureSession {
public:
    explicit SessionHandle(std::shared_ptr<CaptureSession> session) : m_session(std::move(session)) {}
    // Stops explicitly, because a task on the queue may hold the session for a moment longer than
    // the owner does.
    ~SessionHandle() override { m_session->stop(); }
    void stop() override { m_session->stop(); }

private:
    std::shared_ptr<CaptureSession> m_session;
};

} // namespace

SimulatedCameraDevices::SimulatedCameraDevices() : m_shared(std::make_shared<Shared>()) {}
SimulatedCameraDevices::~SimulatedCameraDevices() = default;

int SimulatedCameraDevices::authorizationStatus() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->status;
}

void SimulatedCameraDevices::requestAccess(std::function<void(bool)> completion)
{
    bool granted;
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->accessRequests;
        granted = m_shared->accessAnswer;
        m_shared->status = granted ? 3 : 2;
    }
    // Answers before `requestAccess` returns, on the caller's thread, with the new status already
    // in place.
    completion(granted);
}

QList<CameraDescription> SimulatedCameraDevices::videoDevices() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->devices;
}

std::optional<CameraDescription> SimulatedCameraDevices::defaultDevice() const
{
    std::lock_guard lock(m_shared->mutex);
    for (const auto &device : m_shared->devices) {
        // Without a chosen id the first device matches at once. A chosen id that is not plugged in
        // matches nothing, and there is then no default device.
        if (!m_shared->defaultID || device.uniqueID == *m_shared->defaultID)
            return device;
    }
    return std::nullopt;
}

QStringList SimulatedCameraDevices::loopbackDeviceIDs(const QString &label) const
{
    std::lock_guard lock(m_shared->mutex);
    QStringList ids;
    for (auto [it, end] = m_shared->loopbacks.equal_range(label); it != end; ++it)
        ids.append(it->second);
    return ids;
}

void SimulatedCameraDevices::addLoopbackDevice(const QString &label, const QString &uniqueID)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->loopbacks.emplace(label, uniqueID);
}

std::shared_ptr<void> SimulatedCameraDevices::observeDeviceChanges(std::function<void()> onChange)
{
    std::lock_guard lock(m_shared->mutex);
    const quint64 token = m_shared->nextObserver++;
    m_shared->observers.emplace(token, std::move(onChange));
    std::weak_ptr<Shared> weak = m_shared;
    // A shared_ptr made with a deleter runs it even for a null pointer, so dropping the last copy
    // removes the observer. The handle itself tests as false, so don't take that for a failed
    // registration. The weak pointer lets it outlive the simulation.
    return std::shared_ptr<void>(nullptr, [weak, token](void *) {
        if (const auto shared = weak.lock()) {
            std::lock_guard lock(shared->mutex);
            shared->observers.erase(token);
        }
    });
}

CaptureOpenResult SimulatedCameraDevices::openCapture(const QString &uniqueID, const CaptureConfiguration &configuration,
                                                      SerialQueue &queue, CaptureFrameHandler onFrame)
{
    CaptureOpenResult result;
    QImage face;
    int index;
    {
        std::lock_guard lock(m_shared->mutex);
        // Read before the failure check, so a failed open reports it too; unlike the failure, it
        // stays set for later opens.
        result.frameRateError = m_shared->frameRateError;
        if (m_shared->nextFailure != CaptureOpenResult::Failure::none) {
            // Reading the failure clears it, so one scripted failure refuses one open. A refused
            // open leaves no entry in `captures`.
            result.failure = std::exchange(m_shared->nextFailure, CaptureOpenResult::Failure::none);
            result.errorText = m_shared->failureText;
            result.errorDescription = m_shared->failureDescription;
            return result;
        }
        result.hasOutput = !m_shared->outputRefused;
        face = m_shared->face;
        // The index is taken and the entry added under one lock, so each session keeps its own
        // slot; entries are never removed, which keeps the index valid for `stop`.
        index = int(m_shared->captures.size());
        m_shared->captures.append({uniqueID, configuration, true});
    }
    auto session = std::make_shared<Session>(m_shared, index, queue, std::move(onFrame), configuration, result.hasOutput);
    session->startTimer(face);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->running = session;
    }
    result.session = std::make_unique<SessionHandle>(session);
    return result;
}

void SimulatedCameraDevices::setAuthorizationStatus(int status)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->status = status;
}

void SimulatedCameraDevices::setAccessAnswer(bool granted)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->accessAnswer = granted;
}

int SimulatedCameraDevices::accessRequestCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->accessRequests;
}

void SimulatedCameraDevices::plug(const CameraDescription &camera)
{
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->devices.append(camera);
        // Copied out so that the calls happen without the lock, and an observer may read the
        // device list or drop its handle. An observer dropped by another during this round is
        // still called once.
        for (const auto &[token, observer] : m_shared->observers)
            observers.push_back(observer);
    }
    for (const auto &observer : observers)
        observer();
}

void SimulatedCameraDevices::unplug(const QString &uniqueID)
{
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(m_shared->mutex);
        // Removes every camera with this id. The notice goes out even when none matched, and
        // captures already opened on the camera keep running.
        m_shared->devices.removeIf([&](const CameraDescription &d) { return d.uniqueID == uniqueID; });
        for (const auto &[token, observer] : m_shared->observers)
            observers.push_back(observer);
    }
    for (const auto &observer : observers)
        observer();
}

void SimulatedCameraDevices::setDefaultDeviceID(std::optional<QString> uniqueID)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->defaultID = std::move(uniqueID);
}

void SimulatedCameraDevices::setFrameRateError(std::optional<QString> error)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->frameRateError = std::move(error);
}

void SimulatedCameraDevices::setNextOpenFailure(CaptureOpenResult::Failure failure, QString errorText,
                                                QString errorDescription)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->nextFailure = failure;
    m_shared->failureText = std::move(errorText);
    m_shared->failureDescription = std::move(errorDescription);
}

void SimulatedCameraDevices::setOutputRefused(bool refused)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->outputRefused = refused;
}

// An open capture's timer keeps the face it started with; a new face reaches later opens and the
// synthetic frames of `sendFrame`.
void SimulatedCameraDevices::setSyntheticFace(QImage face)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->face = std::move(face);
}

QList<SimulatedCameraDevices::Capture> SimulatedCameraDevices::captures() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->captures;
}

int SimulatedCameraDevices::runningCaptureCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return int(std::count_if(m_shared->captures.begin(), m_shared->captures.end(),
                             [](const Capture &c) { return c.running; }));
}

bool SimulatedCameraDevices::sendFrame(const QImage &image)
{
    // Declared outside the locked block: should this be the last reference, its release runs
    // `stop`, which locks the mutex itself.
    std::shared_ptr<Session> session;
    QImage face;
    {
        std::lock_guard lock(m_shared->mutex);
        session = m_shared->running.lock();
        face = m_shared->face;
    }
    // Only the capture opened last can be reached here; once its session is gone the answer is
    // false, even if an earlier capture still runs.
    if (!session)
        return false;
    if (!image.isNull()) {
        session->send(image);
    } else {
        const auto &configuration = session->configuration();
        // Takes its number from the same counter as the timer, so the sway carries on from the
        // last synthetic frame. Without a face this sends the plain background.
        session->send(syntheticCameraFrame(face, configuration.width, configuration.height, session->nextFrameNumber()));
    }
    return true;
}
