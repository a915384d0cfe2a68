#pragma once

#include "Audio/SpeechBrain/SpeechBrainErrors.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

class Clock;

// One connection to the separation service's socket. Each request is a frame (type and payload
// length as big-endian 32-bit integers, then the payload) answered by one frame; the lock holds
// for the whole exchange, so any thread may call any operation. Failures throw
// SpeechBrainConnectionError.
//
// A reply that could still arrive for an abandoned request would be read as the next one's, so
// a timeout, a bad header or an oversized reply closes the connection; a closed connection
// stays closed and its owner makes a new one.
class SpeechBrainSocketConnection {
public:
    enum MessageType : uint32_t {
        setEmbeddingType = 1,
        processChunkType = 2,
        setSimilarityThresholdType = 3,
        processFullRecordingType = 7,
        setDoublePassModeType = 8,
    };

    static constexpr std::chrono::milliseconds defaultReadLimit{5000};
    static constexpr std::chrono::milliseconds fullRecordingReadLimit{60000};
    // The largest reply payload taken in.
    static constexpr uint32_t maxReplyBytes = 64u * 1024 * 1024;

    // Connects at once; throws when that fails. Waits and limits run on the clock (the system
    // clock when none is given).
    explicit SpeechBrainSocketConnection(const QString &socketPath, Clock *clock = nullptr);
    ~SpeechBrainSocketConnection();
    SpeechBrainSocketConnection(const SpeechBrainSocketConnection &) = delete;
    SpeechBrainSocketConnection &operator=(const SpeechBrainSocketConnection &) = delete;

    void connect();
    void close();
    bool isConnected() const;
    int fileDescriptor() const;
    QString socketPath() const { return m_socketPath; }

    void setEmbedding(const std::vector<float> &embedding);
    void setSimilarityThreshold(float threshold);
    void setDoublePassMode(bool enabled);
    std::vector<float> processChunk(const std::vector<float> &samples);
    std::vector<float> processFullRecording(const std::vector<float> &samples);

    QByteArray sendRequest(uint32_t type, const QByteArray &payload,
                           std::chrono::milliseconds readLimit = defaultReadLimit);

    // The wire forms.
    static QByteArray frame(uint32_t type, const QByteArray &payload);
    static QByteArray samplePayload(const std::vector<float> &samples);
    static std::vector<float> samplesFromPayload(const QByteArray &payload);
    static QByteArray embeddingPayload(const std::vector<float> &embedding);
    static QByteArray thresholdPayload(float threshold);

private:
    void sendAll(const QByteArray &bytes, std::chrono::milliseconds limit);
    QByteArray receiveResponse(std::chrono::milliseconds limit);
    QByteArray receiveExactly(qsizetype count, std::chrono::milliseconds limit);
    // Until the socket is ready or the limit has passed.
    void waitForSocket(bool forWriting, qint64 start, std::chrono::milliseconds limit);
    void closeLocked();
    void expectOk(uint32_t type, const QByteArray &payload, const QString &failure);

    QString m_socketPath;
    Clock *m_clock;
    mutable std::mutex m_lock;
    int m_fileDescriptor = -1;
};
