#pragma once

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Audio/StreamSweep.h"

#include <QStringList>
#include <condition_variable>
#include <map>
#include <mutex>

// A scripted sound server for tests: the test sets the devices and failures, pushes captured
// blocks into the running capture and pulls render blocks from the running playbacks.
class SimulatedAudioSystem final : public AudioSystem {
public:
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
    // "sink-input-by-application-name:" and the stream's process binary, while offered.
    std::optional<QString> streamGroup(quint32 stream) override;
    bool serverAvailable() const override;
    int addServerStateHandler(std::function<void(bool available)> handler) override;
    void removeServerStateHandler(int id) override;
    int addOutputsChangedHandler(std::function<void()> handler) override;
    void removeOutputsChangedHandler(int id) override;

    // The server goes (every null output loaded through it goes too, running captures and
    // playbacks end, and routing calls fail) or comes back (with the virtual microphone, when
    // it was loaded); the state handlers run on the calling thread.
    void setServerAvailable(bool available);

    // Routing script. Sinks and streams are in-process records; a null sink gets the rate set by
    // setNullSinkRate. Each call can fail with a status or block until released. A new list of
    // streams nudges the stream sweep, as a server's report of a new stream does.
    enum class RoutingCall { loadNullSink, unloadModule, moveStream, startMonitorCapture, startPlayback };
    void setSinks(std::vector<AudioOutputSink> sinks);
    void setDefaultSinkName(std::optional<QString> name);
    void setStreams(std::vector<AudioProcessStream> streams);
    void setNullSinkRate(double rate);
    // Calls of that kind fail with the status (none: succeed again): `after` calls succeed
    // first, then `times` fail (-1: all later ones).
    void setRoutingFailure(RoutingCall call, std::optional<int> status, int after = 0, int times = -1);
    // Calls of that kind wait until released; the release lets every waiting and later call go.
    void blockRoutingCall(RoutingCall call);
    void releaseRoutingCall(RoutingCall call);
    int blockedCallCount(RoutingCall call) const;
    // "load NAME", "unload MODULE", "move STREAM NAME", "capture NAME", in call order.
    QStringList routingCalls() const;
    std::vector<AudioMonitorCapture> monitorCaptures() const;
    // Delivers interleaved stereo float samples to every running capture of that sink's monitor.
    int pushMonitor(const QString &sinkName, const std::vector<float> &interleaved);

    // Script: the lists (changing them calls the handler), the default input, the input in use,
    // and failures of the next starts.
    void setDevices(AudioDirection direction, std::vector<AudioDevice> devices);
    void setDefaultDevice(AudioDirection direction, std::optional<AudioDevice> device);
    // Changing the input in use calls the recordings handler, unless told not to (a server
    // that cannot tell, whose users ask on a timer).
    void setInputInUse(std::optional<QString> description);
    void setTellsRecordingChanges(bool tells);
    void setListingFails(bool fails);
    void setCaptureError(std::optional<QString> error);
    void setPlaybackError(std::optional<QString> error);

    // Whether the server keeps stream targets (it does not until told); the holds now.
    void setOffersStreamTargets(bool offers);
    std::map<int, NewStreamHold> newStreamHolds() const;
    int streamTargetRestores() const;

    // Inspection and driving.
    bool isCapturing() const;
    std::optional<AudioDevice> captureDevice() const;
    // Delivers one block to the running capture; false when none runs.
    bool pushCapture(const CapturedAudio &audio);
    // Pushes 32-bit float mono samples in the capture's asked format.
    bool pushCaptureSamples(const std::vector<float> &samples);
    int playbackCount() const;
    // The devices of the running playbacks, oldest first (none: the default output).
    std::vector<std::optional<AudioDevice>> playbackDevices() const;
    std::vector<double> playbackRates() const;
    // Pulls one render block from the playback at that position; planes of `frameCount`.
    std::vector<std::vector<float>> pullRender(int playback, quint32 frameCount);

private:
    struct Capture;
    struct Playback;
    struct MonitorCapture;
    class CaptureHandle;
    class PlaybackHandle;
    class MonitorHandle;

    // Waits while the call is blocked; its scripted status when it fails.
    std::optional<int> gate(RoutingCall call);
    void notifyRouting(AudioRoutingList list);
    // Under the lock.
    void addVirtualMicrophone();

    mutable std::mutex m_mutex;
    std::vector<AudioDevice> m_inputs;
    std::vector<AudioDevice> m_outputs;
    std::optional<AudioDevice> m_defaultInput;
    std::optional<AudioDevice> m_defaultOutput;
    std::optional<QString> m_inputInUse;
    bool m_listingFails = false;
    std::optional<QString> m_captureError;
    std::optional<QString> m_playbackError;
    std::function<void()> m_devicesChanged;
    std::function<void()> m_recordingsChanged;
    bool m_tellsRecordingChanges = true;
    std::shared_ptr<Capture> m_capture;
    std::vector<std::shared_ptr<Playback>> m_playbacks;

    std::vector<AudioOutputSink> m_sinks;
    std::optional<QString> m_defaultSink;
    std::vector<AudioProcessStream> m_streams;
    double m_nullSinkRate = 48000;
    quint32 m_nextIndex = 1000;
    struct Failure {
        int status = 0;
        int after = 0;
        int times = -1;
    };
    std::map<RoutingCall, Failure> m_failures;
    std::map<RoutingCall, int> m_blocked;
    std::map<RoutingCall, int> m_waiting;
    std::condition_variable m_released;
    QStringList m_routingCalls;
    std::function<void(AudioRoutingList)> m_routingChanged;
    std::vector<std::shared_ptr<MonitorCapture>> m_monitors;
    bool m_serverAvailable = true;
    bool m_loadedVirtualMicrophone = false;
    int m_nextHandlerId = 1;
    std::map<int, std::function<void(bool)>> m_serverStateHandlers;
    std::map<int, std::function<void()>> m_outputsHandlers;
    bool m_offersStreamTargets = false;
    std::map<int, NewStreamHold> m_holds;
    int m_nextHold = 1;
    int m_targetRestores = 0;
    std::unique_ptr<StreamMoveRecord> m_moveRecord = std::make_unique<StreamMoveRecord>();
    // Last: it goes first, before what its passes call.
    std::unique_ptr<StreamSweep> m_sweep = std::make_unique<StreamSweep>(*this);
};
