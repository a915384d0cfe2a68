/*
 * Carries requests to a service over a Unix socket and hands back the replies. An operation
 * encodes its arguments into a payload, and `sendRequest` frames it, writes it and reads one
 * reply, which the operation then decodes or compares with "ok". `sendRequest` holds the lock
 * throughout, so the helpers beneath it use the descriptor without locking. A descriptor of -1
 * means closed, and requests are then refused until `connect` succeeds.
 */
#include "Audio/SpeechBrain/SpeechBrainSocketConnection.h"

#include "Platform/Runtime/Clock.h"
#include "Platform/System/UnixSocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

using namespace std::chrono_literals;

namespace {

constexpr qsizetype receivePieceBytes = 65536;
// Used only with a clock other than the system one; real waits block on the socket instead.
constexpr auto pollInterval = 1ms;

Clock &socketSystemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace

// If `connect` throws here, the destructor does not run; nothing leaks, because the descriptor is
// stored only after success.
SpeechBrainSocketConnection::SpeechBrainSocketConnection(const QString &socketPath, Clock *clock)
    : m_socketPath(socketPath), m_clock(clock ? clock : &socketSystemClock())
{
    connect();
}

SpeechBrainSocketConnection::~SpeechBrainSocketConnection()
{
    close();
}

// Drops any open connection first, so a failed call leaves the object closed rather than on its
// old socket.
void SpeechBrainSocketConnection::connect()
{
    std::lock_guard lock(m_lock);
    closeLocked();
    const UnixSocket::Connection connection = UnixSocket::connectTo(m_socketPath.toUtf8());
    if (connection.socketCreationFailed)
        throw SpeechBrainConnectionError::socketCreationFailed();
    if (connection.fd < 0)
        throw SpeechBrainConnectionError::connectionFailed(connection.error);
    m_fileDescriptor = connection.fd;
}

// Waits for the lock, so an exchange in progress finishes or fails before the socket closes.
void SpeechBrainSocketConnection::close()
{
    std::lock_guard lock(m_lock);
    closeLocked();
}

// The caller must hold `m_lock`. The mutex is not recursive, so `sendRequest` has to use this and
// not `close`, which would deadlock. Resetting to -1 makes a second call harmless and keeps a
// reused descriptor number from being closed.
void SpeechBrainSocketConnection::closeLocked()
{
    if (m_fileDescriptor >= 0) {
        UnixSocket::closeSocket(m_fileDescriptor);
        m_fileDescriptor = -1;
    }
}

bool SpeechBrainSocketConnection::isConnected() const
{
    std::lock_guard lock(m_lock);
    return m_fileDescriptor >= 0;
}

// The descriptor still belongs to this object and may be closed once the lock is released.
int SpeechBrainSocketConnection::fileDescriptor() const
{
    std::lock_guard lock(m_lock);
    return m_fileDescriptor;
}

// --- Wire forms ------------------------------------------------------------------------------

QByteArray SpeechBrainSocketConnection::frame(uint32_t type, const QByteArray &payload)
{
    // Left uninitialised because the two writes fill all 8 bytes. Type 3 with a 4-byte payload
    // gives 00 00 00 03 00 00 00 04, then the payload.
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian<quint32>(type, bytes.data());
    qToBigEndian<quint32>(quint32(payload.size()), bytes.data() + 4);
    return bytes + payload;
}

QByteArray SpeechBrainSocketConnection::samplePayload(const std::vector<float> &samples)
{
    // Samples are copied in memory order, unlike the big-endian header, so a big-endian host must
    // fail to build.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "sample payloads are little-endian");
    return QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * sizeof(float)));
}

std::vector<float> SpeechBrainSocketConnection::samplesFromPayload(const QByteArray &payload)
{
    // The division drops an incomplete last sample: 10 bytes give 2 floats.
    std::vector<float> samples(size_t(payload.size()) / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), payload.constData(), samples.size() * sizeof(float));
    return samples;
}

QByteArray SpeechBrainSocketConnection::embeddingPayload(const std::vector<float> &embedding)
{
    QJsonArray array;
    for (float value : embedding) {
        // JSON has no form for NaN or infinity. The throw comes before anything is sent, so the
        // connection is unaffected.
        if (!std::isfinite(value))
            throw SpeechBrainSystemError(QStringLiteral("Invalid number value (%1) in JSON write").arg(value));
        array.append(double(value));
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray SpeechBrainSocketConnection::thresholdPayload(float threshold)
{
    QByteArray bytes(4, Qt::Uninitialized);
    quint32 bits;
    // Copies the float's bit pattern rather than converting its value: 0.5 is 0x3F000000 and goes
    // out as 3F 00 00 00.
    std::memcpy(&bits, &threshold, sizeof bits);
    qToBigEndian<quint32>(bits, bytes.data());
    return bytes;
}

// --- Operations ------------------------------------------------------------------------------

void SpeechBrainSocketConnection::expectOk(uint32_t type, const QByteArray &payload, const QString &failure)
{
    // Any other reply, an empty one included, counts as refusal. The exchange itself was complete
    // by then, so the connection stays open.
    if (sendRequest(type, payload) != QByteArrayLiteral("ok"))
        throw SpeechBrainConnectionError::operationFailed(failure);
}

void SpeechBrainSocketConnection::setEmbedding(const std::vector<float> &embedding)
{
    expectOk(setEmbeddingType, embeddingPayload(embedding), QStringLiteral("Failed to set embedding"));
}

void SpeechBrainSocketConnection::setSimilarityThreshold(float threshold)
{
    expectOk(setSimilarityThresholdType, thresholdPayload(threshold), QStringLiteral("Failed to set threshold"));
}

void SpeechBrainSocketConnection::setDoublePassMode(bool enabled)
{
    expectOk(setDoublePassModeType, QByteArray(1, enabled ? '\1' : '\0'),
             QStringLiteral("Failed to set double-pass mode"));
}

std::vector<float> SpeechBrainSocketConnection::processChunk(const std::vector<float> &samples)
{
    // Checked before the samples are copied into a payload. The most that fits the 32-bit length
    // is 4294967295 / 4 = 1073741823 samples.
    if (samples.size() > std::numeric_limits<uint32_t>::max() / sizeof(float))
        throw SpeechBrainConnectionError::sendFailed(EMSGSIZE);
    return samplesFromPayload(sendRequest(processChunkType, samplePayload(samples)));
}

std::vector<float> SpeechBrainSocketConnection::processFullRecording(const std::vector<float> &samples)
{
    if (samples.size() > std::numeric_limits<uint32_t>::max() / sizeof(float))
        throw SpeechBrainConnectionError::sendFailed(EMSGSIZE);
    // The longer limit covers sending as well as receiving.
    return samplesFromPayload(sendRequest(processFullRecordingType, samplePayload(samples), fullRecordingReadLimit));
}

// --- Exchange --------------------------------------------------------------------------------

QByteArray SpeechBrainSocketConnection::sendRequest(uint32_t type, const QByteArray &payload,
                                                    std::chrono::milliseconds readLimit)
{
    std::lock_guard lock(m_lock);
    if (m_fileDescriptor < 0)
        throw SpeechBrainConnectionError::notConnected();
    // The length field holds no more.
    if (quint64(payload.size()) > std::numeric_limits<uint32_t>::max())
        throw SpeechBrainConnectionError::sendFailed(EMSGSIZE);
    try {
        // The limit restarts for the send, the reply header and the reply payload, so with 5 s for
        // each an exchange can last about 15 s.
        sendAll(frame(type, payload), readLimit);
        return receiveResponse(readLimit);
    } catch (const SpeechBrainConnectionError &error) {
        // After these the stream may hold a late or partial reply: nothing read later could be
        // trusted to answer the request it follows.
        switch (error.code()) {
        case SpeechBrainConnectionError::Code::timeout:
        case SpeechBrainConnectionError::Code::invalidResponse:
        case SpeechBrainConnectionError::Code::connectionClosed:
            closeLocked();
            break;
        default:
            break;
        }
        throw;
    }
}

void SpeechBrainSocketConnection::sendAll(const QByteArray &bytes, std::chrono::milliseconds limit)
{
    const qint64 start = m_clock->monotonicMs();
    qsizetype position = 0;
    // One call may take only part of the bytes; `position` marks where the next continues.
    while (position < bytes.size()) {
        const ssize_t sent =
            UnixSocket::sendSome(m_fileDescriptor, bytes.constData() + position, size_t(bytes.size() - position));
        if (sent >= 0) {
            position += sent;
            continue;
        }
        if (errno != EAGAIN)
            throw SpeechBrainConnectionError::sendFailed(errno);
        // Tested only when the socket would block, so a send that keeps progressing is not cut off
        // by the limit.
        if (m_clock->monotonicMs() - start > limit.count())
            throw SpeechBrainConnectionError::timeout();
        waitForSocket(true, start, limit);
    }
}

void SpeechBrainSocketConnection::waitForSocket(bool forWriting, qint64 start, std::chrono::milliseconds limit)
{
    // A simulated clock only moves when told: the wait moves it on instead of blocking.
    if (!dynamic_cast<const SystemClock *>(m_clock)) {
        m_clock->sleepFor(pollInterval);
        return;
    }
    // One past the limit, so that the caller's check finds it passed.
    const qint64 left = limit.count() - (m_clock->monotonicMs() - start) + 1;
    // With a limit of 5000 ms and 1200 ms gone, this waits up to 3801 ms. The floor of 1 ms covers
    // a limit that ran out after the caller's check.
    UnixSocket::waitUntilReady(m_fileDescriptor, forWriting, std::chrono::milliseconds(std::max<qint64>(left, 1)));
}

QByteArray SpeechBrainSocketConnection::receiveResponse(std::chrono::milliseconds limit)
{
    const QByteArray header = receiveExactly(8, limit);
    if (header.size() < 8)
        throw SpeechBrainConnectionError::invalidResponse();
    const quint32 length = qFromBigEndian<quint32>(header.constData() + 4);
    if (length == 0)
        return {};
    // Must precede the payload read, which reserves the announced length in memory up front.
    if (length > maxReplyBytes)
        throw SpeechBrainConnectionError::invalidResponse();
    return receiveExactly(qsizetype(length), limit);
}

QByteArray SpeechBrainSocketConnection::receiveExactly(qsizetype count, std::chrono::milliseconds limit)
{
    const qint64 start = m_clock->monotonicMs();
    // Bounds each read: a 150000-byte payload takes at least three, of up to 65536, 65536 and
    // 18928 bytes.
    QByteArray buffer(std::min(count, receivePieceBytes), Qt::Uninitialized);
    QByteArray result;
    result.reserve(count);
    while (result.size() < count) {
        // Tested on every pass, unlike in `sendAll`, so a reply that trickles in still times out.
        if (m_clock->monotonicMs() - start > limit.count())
            throw SpeechBrainConnectionError::timeout();
        // Never asks for more than remains, so bytes beyond this part stay in the socket.
        const qsizetype want = std::min(count - result.size(), buffer.size());
        const ssize_t received = UnixSocket::receiveSome(m_fileDescriptor, buffer.data(), size_t(want));
        if (received > 0) {
            result.append(buffer.constData(), received);
            continue;
        }
        // Zero means the peer closed its end; whatever arrived so far is discarded.
        if (received == 0)
            throw SpeechBrainConnectionError::connectionClosed();
        if (errno != EAGAIN)
            throw SpeechBrainConnectionError::receiveFailed(errno);
        waitForSocket(false, start, limit);
    }
    return result;
}
