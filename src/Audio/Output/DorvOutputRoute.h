#pragma once

#include "Audio/Output/DorvOutputTarget.h"
#include "Audio/Voice/StereoRingBuffer.h"

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

class AudioSystem;
class AudioCaptureStream;
class AudioPlaybackStream;
class SerialQueue;
struct AudioOutputSink;
struct AudioProcessStream;
struct AudioRoutingState;

// Why a route did not start; `text()` is what the row shows.
class DorvOutputEngineError : public std::runtime_error {
public:
    enum class Kind {
        tapCreationFailed,
        aggregateCreationFailed,
        ioProcCreationFailed,
        deviceStartFailed,
        noAudioProcesses,
        destinationUnavailable,
        playbackFormatUnavailable,
        // The sound server's own refusal of the playback, its text as given.
        engine,
    };
    DorvOutputEngineError(Kind kind, int status = 0, const QString &engineText = {});
    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    QString text() const { return m_text; }

private:
    static QString describe(Kind kind, int status, const QString &engineText);
    Kind m_kind;
    int m_status;
    QString m_text;
};

// One planar or interleaved block as the capture hands it over.
struct DorvAudioBuffer {
    const float *data = nullptr;
    quint32 channels = 0;
    quint32 byteSize = 0;
};

// One live redirection: the target's streams moved onto a null output of our own (the tap),
// a record of that output's monitor (the capture) filling a ring, and a playback stream on
// the destination draining it at the route's volume.
class DorvOutputRoute {
public:
    static constexpr int ringCapacity = 16384;
    static constexpr int ringPrimeFrames = 2048;
    static constexpr quint32 captureFragmentFrames = 512;

    DorvOutputRoute(AudioSystem &audio, DorvOutputTarget target, QString destinationUID, float volume);
    ~DorvOutputRoute();
    DorvOutputRoute(const DorvOutputRoute &) = delete;
    DorvOutputRoute &operator=(const DorvOutputRoute &) = delete;

    using StreamFilter = std::function<std::set<quint32>(const std::vector<AudioProcessStream> &)>;
    // The target's streams among a listing. Set before the start: while running, the route then
    // holds a claim on the sound server's stream sweep (timed passes on `sweepQueue`, if any),
    // which moves the target's new streams onto it as they appear.
    void setStreamFilter(StreamFilter filter, SerialQueue *sweepQueue = nullptr);
    // Set before the start, with a filter: while running, the target's new streams start on the
    // route from their first sample where the server offers it (the groups of the streams it
    // takes, when no other app's stream shares them). Only for a target that no other route
    // shares its streams' groups with.
    void setHoldsNewStreams(bool holds);
    // Throws DorvOutputEngineError; leaves nothing behind when it does. `known`: the server's
    // outputs and streams as just listed, which the start then need not ask for again.
    void start(const std::vector<quint32> &processes, const AudioRoutingState *known = nullptr);
    // Starts with none of the target's streams yet (the stream filter is set): the sweep moves
    // them onto the route as they appear. For a target about to play again, such as one that
    // was routed when the sound server went away.
    void startWaiting(const AudioRoutingState *known = nullptr);
    void stop();
    // While running: moves the target's streams that are not on the route yet onto it and
    // forgets those that are gone; the streams already on it stay where they are. A stream that
    // vanishes before its move is skipped. Empty: none of the target's streams is left.
    std::set<quint32> follow(const std::vector<quint32> &streams, const AudioRoutingState *known = nullptr);
    // From another thread while start may be blocked: tears down what exists and makes a
    // start that returns later undo its work. Never waits for the start.
    void abortHungStart();

    const DorvOutputTarget &target() const { return m_target; }
    QString destinationUID() const { return m_destinationUID; }
    float volume() const { return m_volume.load(); }
    void setVolume(float volume) { m_volume.store(volume); }
    bool isRunning() const;
    std::set<quint32> tappedProcesses() const;
    // The null output's name while one exists.
    QString tapSinkName() const;

    static void captureIntoRing(StereoRingBuffer &ring, const DorvAudioBuffer *buffers, int bufferCount);
    // Fills `channelCount` planes; the ring's first two channels, scaled by the volume.
    static void renderFromRing(StereoRingBuffer &ring, float volume, float *const *channels, int channelCount,
                               quint32 frameCount);

private:
    struct Owned;
    void startRoute(const std::vector<quint32> &processes, bool waiting, const AudioRoutingState *known);
    void startPlayback(const QString &sinkName, quint32 sinkIndex, double sampleRate);
    // Takes every object out under the lock, then destroys them outside it.
    std::unique_ptr<Owned> takeAll();
    void destroy(std::unique_ptr<Owned> owned);
    [[noreturn]] void tearDownAndThrow(const DorvOutputEngineError &error);
    // After a system call: true (and the caller undoes its product) when an abort came meanwhile.
    bool abortedSince() const;
    // The server's start of the target's new streams on the tap, where it offers one.
    void holdNewStreams(const QString &tapName, const std::vector<quint32> &processes,
                        const std::vector<AudioProcessStream> &streams);
    // The stream's output now, by name (empty when the stream is gone).
    std::map<quint32, QString> streamOrigins();
    static std::map<quint32, QString> streamOrigins(const std::vector<AudioOutputSink> &sinks,
                                                    const std::vector<AudioProcessStream> &streams);
    // Whether the stream still plays.
    bool streamExists(quint32 stream);

    AudioSystem &m_audio;
    const DorvOutputTarget m_target;
    const QString m_destinationUID;
    std::atomic<float> m_volume;
    StereoRingBuffer m_ring{ringCapacity, ringPrimeFrames};
    mutable std::mutex m_fields;
    std::unique_ptr<Owned> m_owned;
    std::set<quint32> m_tappedProcesses;
    bool m_isRunning = false;
    bool m_aborted = false;
    StreamFilter m_filter;
    SerialQueue *m_sweepQueue = nullptr;
    bool m_holdsNewStreams = false;
    // The claim on the stream sweep while running (0: none).
    int m_sweepClaim = 0;
};
