#pragma once

#include "Audio/Voice/StereoRingBuffer.h"
#include "Audio/Voice/VoiceEffectChain.h"
#include "Core/Models/DorvVoice.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class AudioCaptureStream;
class AudioPlaybackStream;
class AudioStreamRouting;
class AudioSystem;
class ProcessRunner;
class SerialQueue;
class Timer;

// Why the voice effect did not start. Statuses are the sound server's error numbers.
struct DorvVoiceEngineError {
    enum class Kind {
        tapCreationFailed,
        tapFormatUnavailable,
        outputDeviceNotFound,
        aggregateCreationFailed,
        ioProcCreationFailed,
        deviceStartFailed,
        processObjectNotFound,
        // The playback of the processed sound did not start; `message` is the server's text.
        audioEngineFailed,
        // The start was abandoned by an abort while it ran; what it made is undone.
        aborted,
    };
    Kind kind = Kind::tapCreationFailed;
    int status = 0;
    QString message;

    QString description() const;
    // The case and its payload, for log lines.
    QString debugText() const;
};

// One captured buffer of a buffer list: `byteSize` bytes of 32-bit floats, `channels`
// interleaved (0 counts as 1).
struct VoiceCaptureBuffer {
    const float *data = nullptr;
    quint32 byteSize = 0;
    quint32 channels = 0;
};

// Puts the voice effect on everything other processes play. The "tap" is a null output of our
// own ("com.jqv.dorv.voice.aggregate") that every other process's playback stream is moved to:
// silent on the speakers, heard on its monitor. A record of the monitor fills the ring; the
// effect chain plays from the ring on the output that was the default at start.
//
// Threads: `start` and the stops of unwanted starts run on the owner's serial start queue, a
// user's stop and `applyParameters` on the main thread, `abortHungStart` on another worker
// while a start may still be inside the sound server. The capture objects live under one
// mutex with an abort mark: a start that resumes after an abort undoes what it made, and
// every object is destroyed once.
class DorvVoiceEngine {
public:
    static constexpr int ringCapacity = 16384;
    static constexpr int ringPrimeFrames = 2048;
    static constexpr quint32 captureBufferFrames = 512;
    static constexpr int noEntityStatus = 5;
    // How long a start waits for the default output: a server that has just come back takes
    // connections before its outputs are there.
    static constexpr std::chrono::milliseconds defaultOutputWait{5000};

    static QString captureSinkName() { return QStringLiteral("com.jqv.dorv.voice.aggregate"); }
    static QString captureSinkDescription() { return QStringLiteral("dorv Voice capture"); }

    // `streamWatch` runs the timed passes of the sound server's stream sweep while the effect
    // holds its claim; `probeQueue` plays the capture probe. Either may be null (no timed
    // passes; no probe).
    DorvVoiceEngine(AudioSystem &audio, SerialQueue *streamWatch = nullptr, ProcessRunner *processes = nullptr,
                    SerialQueue *probeQueue = nullptr);
    ~DorvVoiceEngine();

    // Blocks while the sound server works. While running it only takes the attempt over and
    // applies the parameters (no second tap, no ring reset).
    std::optional<DorvVoiceEngineError> start(const DorvVoiceParameters &parameters, qint64 attempt = 0);
    // The server's default output when the voice may play on it now (one look, which waits for
    // the server).
    std::optional<QString> usableDefaultOutput();
    // For tests: the wait for the default output (defaultOutputWait otherwise).
    void setDefaultOutputWait(std::chrono::milliseconds wait) { m_defaultOutputWait.store(wait); }
    // The start attempt the running engine belongs to.
    qint64 runningAttempt() const { return m_attempt.load(); }
    void applyParameters(const DorvVoiceParameters &parameters);
    void teardownEngine();
    void destroyCaptureObjects();
    // Destroys what a start made, also while that start is still blocked: it undoes the rest.
    void abortHungStart();
    bool isRunning() const { return m_running.load(); }
    void setRunning(bool running) { m_running.store(running); }

    StereoRingBuffer &ring() { return m_ring; }
    CaptureActivityFlag &captureActivity() { return m_captureActivity; }
    // The null output's module (0: none), its sink index (0: none), whether the record runs.
    quint32 tapID() const;
    quint32 aggregateID() const;
    bool hasIOProc() const;
    bool hasPlayback() const;
    // The output the processed sound plays on; empty while nothing plays.
    QString outputSinkName() const;
    double chainSampleRate() const;

    // Puts back streams left on a capture output by a run that died, and unloads it.
    void undoLeftovers();
    // Moves streams that appeared since the start onto the capture output.
    void sweepStreams();

    // True when the sound server answers for its default output.
    static bool preflightCapturePermission(AudioStreamRouting &routing);
    // Plays a short, very quiet chime of our own through another process; not waited for.
    void playCaptureProbe();
    static QByteArray chimeWave();

    // The body of the capture callback over any buffer layout.
    static void handleCapturedAudio(const VoiceCaptureBuffer *buffers, int bufferCount, StereoRingBuffer &ring,
                                    CaptureActivityFlag &flag);

private:
    struct MovedStream {
        quint32 stream = 0;
        QString fromSink;
    };

    std::optional<DorvVoiceEngineError> configureEngine(const DorvVoiceParameters &parameters, double sampleRate,
                                                        quint64 generation);
    void moveNewStreams();
    // The default output once the server lists it; none when the wait ends or an abort came.
    std::optional<QString> waitForDefaultOutput(quint64 generation);
    void destroyCaptureObjectsLocked();
    void teardownEngineLocked();

    AudioSystem &m_audio;
    SerialQueue *m_streamWatch;
    ProcessRunner *m_processes;
    SerialQueue *m_probeQueue;
    StereoRingBuffer m_ring{ringCapacity, ringPrimeFrames};
    CaptureActivityFlag m_captureActivity;
    VoiceEffectChain m_chain;
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_attempt{0};
    std::atomic<std::chrono::milliseconds> m_defaultOutputWait{defaultOutputWait};

    mutable std::mutex m_mutex;
    quint64 m_generation = 0;
    bool m_chainBuilt = false;
    QString m_outputSink;
    quint32 m_tapModule = 0;
    quint32 m_aggregateIndex = 0;
    std::unique_ptr<AudioCaptureStream> m_monitor;
    std::unique_ptr<AudioPlaybackStream> m_playback;
    // Our claim on the sound server's stream sweep while the capture output exists (0: none).
    int m_sweepClaim = 0;
    std::vector<MovedStream> m_moved;
};
