#pragma once

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/PipeWireStreamTargets.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Audio/StreamSweep.h"
#include "Platform/Audio/StreamTargetRecord.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_io_event;

// The sound server through libpulse (PulseAudio, or PipeWire's pulse server), found the usual
// way (PULSE_SERVER, else the user's session). The server converts rate and format, so a stream
// asked for 48 kHz float gets exactly that. When no server answers, the lists are empty and
// streams fail to start. A connection that ends (the server restarted, or was not there yet) is
// tried again after 0.25 s, doubling to every 5 s, and at once when the local server's socket
// appears (however long the server was away). The client library is loaded and the first
// connection made at the first call that asks the server (which waits for its first answer), or
// earlier on a thread of its own through connectInBackground; handlers may be set before. As
// before, the first connection is no news to the server-state handlers.
class PulseAudioSystem final : public AudioSystem {
public:
    // The back-off between tries: from the first delay, doubling up to the longest.
    struct Retries {
        int firstMilliseconds = 250;
        int longestMilliseconds = 5000;
    };
    PulseAudioSystem();
    explicit PulseAudioSystem(Retries retries);
    ~PulseAudioSystem() override;

    // Loads the library and connects on another thread; a call meanwhile waits for it to finish.
    void connectInBackground();

    bool isConnected() const { return connected(); }
    // The socket a local server listens on, for this PULSE_SERVER value (empty: the session's
    // own, in the runtime folder); empty when it names no one local socket.
    static QString socketPath(const QByteArray &server);

    std::vector<AudioDevice> devices(AudioDirection direction) override;
    std::optional<AudioDevice> defaultDevice(AudioDirection direction) override;
    std::vector<QString> inputsInUseByOtherProcesses() override;
    void setDevicesChangedHandler(std::function<void()> handler) override;
    bool setRecordingsChangedHandler(std::function<void()> handler) override;
    std::unique_ptr<AudioCaptureStream> startCapture(const AudioDevice &device, double sampleRate, quint32 channels,
                                                     AudioCaptureCallback callback, QString *error) override;
    std::unique_ptr<AudioPlaybackStream> startPlayback(const std::optional<AudioDevice> &device, double sampleRate,
                                                       quint32 channels, AudioRenderCallback render,
                                                       QString *error) override;

    std::vector<AudioOutputSink> outputSinks() override;
    std::optional<QString> defaultSinkName() override;
    std::vector<AudioProcessStream> processStreams() override;
    AudioRoutingState routingState() override;
    void setRoutingChangedHandler(std::function<void(AudioRoutingList)> handler) override;
    std::optional<quint32> loadNullSink(const QString &name, const QString &description, int *status,
                                        quint32 *sinkIndex = nullptr) override;
    bool unloadModule(quint32 module, int *status) override;
    bool moveStream(quint32 stream, const QString &sinkName, int *status) override;
    std::unique_ptr<AudioCaptureStream> startMonitorCapture(const AudioMonitorCapture &capture,
                                                            AudioCaptureCallback callback, int *status) override;
    StreamMoveRecord &moveRecord() override { return *m_moveRecord; }
    StreamSweep &streamSweep() override { return *m_sweep; }
    bool loadVirtualMicrophone(int *status) override;
    int holdNewStreams(NewStreamHold hold) override;
    void releaseNewStreams(int hold) override;
    void restoreStreamTargets() override;
    std::optional<QString> streamGroup(quint32 stream) override;
    StreamTargetRecord &targetRecord() { return *m_targetRecord; }
    // The server's stream-restore entries; none when it keeps none a client may read.
    std::optional<std::vector<StreamTargetEntry>> readStreamTargets();
    bool serverAvailable() const override { return connected(); }
    int addServerStateHandler(std::function<void(bool available)> handler) override;
    void removeServerStateHandler(int id) override;
    int addOutputsChangedHandler(std::function<void()> handler) override;
    void removeOutputsChangedHandler(int id) override;
    // For the server's thread.
    void handleSubscription(int eventType);

private:
    class Capture;
    class Playback;
    struct Listing;

    void ensureStarted() const;
    void start();
    bool connected() const
    {
        ensureStarted();
        return m_connected;
    }
    // With the main loop locked or on its thread.
    void connectContext();
    void scheduleReconnect();
    // Watches the socket's folder (or the nearest one above it that exists) until it appears.
    void watchForSocket();
    void socketFolderChanged();
    void stopWatchingForSocket();
    void onContextState();
    // Once the server's run is known: connected, and announced when it is news.
    void finishConnecting();
    void notifyServerState(bool available);
    void restoreVirtualMicrophone();
    void runOperation(struct pa_operation *operation);
    // With `sinkName`, the output of that name is asked for right behind the load, in one wait.
    std::optional<quint32> loadModule(const char *module, const QByteArray &arguments, int *status,
                                      const QByteArray &sinkName = {}, quint32 *sinkIndex = nullptr);
    std::vector<QString> queryInputsInUse();
    // Whether the server keeps stream-restore entries the program may write (PulseAudio's own:
    // PipeWire's server keeps only their volumes, for its session manager).
    bool keepsStreamTargets();
    bool writeStreamTarget(const StreamTargetEntry &entry);
    bool deleteStreamTarget(const QString &group);
    // With m_targetLock held: the group's entry is written down before its first change, and
    // after a change goes back to what the holds want, else to the server's own.
    void keepOriginalTarget(const QString &group);
    void settleTarget(const QString &group);
    std::optional<QString> heldSink(const QString &group) const;
    std::optional<QString> defaultName(AudioDirection direction);

    // PULSE_SERVER when the system was made; empty: the usual look-up.
    const QByteArray m_server;
    mutable std::once_flag m_started;
    std::mutex m_backgroundMutex;
    std::thread m_background;
    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    std::atomic<bool> m_connected{false};
    // Set once the constructor has its first answer: later connections are news.
    bool m_announceConnections = false;
    std::atomic<bool> m_loadedVirtualMicrophone{false};
    const Retries m_retries;
    int m_retryMilliseconds = m_retries.firstMilliseconds;
    struct pa_time_event *m_retry = nullptr;
    const QString m_socketPath;
    int m_inotify = -1;
    int m_socketWatch = -1;
    // The name in the watched folder that leads to the socket (the socket's own, or a folder's).
    QByteArray m_watchedName;
    pa_io_event *m_socketEvent = nullptr;
    // Tries left at the short interval after the socket came (a server takes a moment between
    // making its socket and taking connections on it).
    static constexpr int quickRetries = 20;
    static constexpr int quickRetryMilliseconds = 25;
    int m_quickRetries = 0;
    int m_nextHandlerId = 1;
    std::map<int, std::function<void(bool)>> m_serverStateHandlers;
    std::map<int, std::function<void()>> m_outputsHandlers;
    std::mutex m_handlerMutex;
    std::function<void()> m_devicesChanged;
    std::function<void()> m_recordingsChanged;
    std::function<void(AudioRoutingList)> m_routingChanged;
    // The last answer of inputsInUseByOtherProcesses, good until the server reports a recording
    // stream or an input device that came, went or changed, or the connection changed.
    std::atomic<bool> m_watchingRecordings{false};
    std::atomic<bool> m_inUseStale{true};
    std::mutex m_inUseMutex;
    std::vector<QString> m_inputsInUse;
    std::unique_ptr<StreamMoveRecord> m_moveRecord;
    // Set from the server's name at each connection.
    std::atomic<bool> m_onPipeWire{false};
    // Whether this connection's server keeps stream-restore entries: -1 until asked.
    std::atomic<int> m_streamRestore{-1};
    std::mutex m_targetLock;
    std::map<int, NewStreamHold> m_holds;
    int m_nextHold = 1;
    std::unique_ptr<StreamTargetRecord> m_targetRecord;
    // On PipeWire's pulse server, the new-stream holds go through PipeWire itself.
    std::unique_ptr<PipeWireStreamTargets> m_pipeWire;
    std::set<int> m_pipeWireHolds;
    // Last: it goes first, before what its passes call.
    std::unique_ptr<StreamSweep> m_sweep = std::make_unique<StreamSweep>(*this);
};
