#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// The machine's sound server: devices per direction, the default input, changes of the list,
// whether another process records from an input, capture streams and playback streams.
//
// Devices: `index` is the server's index (the identity within one listing), `name` its unique,
// stable name, `description` what people read. Monitors of outputs are not inputs.
// Threads: listing and opening are synchronous and called on the main thread. Capture data and
// render requests arrive on the server's own thread; the device-list handler is called there
// too and must only hand work on.
enum class AudioDirection { input, output };

class StreamMoveRecord;
class StreamSweep;

// The length of the blocks a capture delivers, in seconds.
inline constexpr double audioCaptureBlockSeconds = 0.01;

struct AudioDevice {
    quint32 index = 0;
    QString name;
    QString description;

    bool operator==(const AudioDevice &) const = default;
};

// The layout of captured samples as the server delivers them.
struct AudioStreamDescription {
    double sampleRate = 0;
    quint32 channelsPerFrame = 0;
    quint32 bitsPerChannel = 0;
    bool isFloat = false;
    bool isInterleaved = true;
};

// One block of captured audio: `frameCount` frames in `data`, which may hold fewer bytes than
// the frames need (readers bound themselves by it).
struct CapturedAudio {
    AudioStreamDescription description;
    qint64 frameCount = 0;
    QByteArray data;
};

// A running capture; destroying it stops it.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;
    virtual AudioDevice device() const = 0;
};

// A running playback; destroying it stops it (no render call comes after the destructor).
class AudioPlaybackStream {
public:
    virtual ~AudioPlaybackStream() = default;
    virtual AudioDevice device() const = 0;
};

// Fills `channelCount` planes of `frameCount` 32-bit float samples. Runs on the server's
// real-time thread: it must not wait or allocate.
using AudioRenderCallback = std::function<void(float *const *channels, int channelCount, quint32 frameCount)>;
using AudioCaptureCallback = std::function<void(const CapturedAudio &audio)>;

// Stream routing: other processes' playback streams, the outputs they may be moved to, null
// outputs loaded for the purpose and records of an output's monitor. Every failing call gives
// the server's error number as its status. Calls block the calling thread (never call them
// on the main thread while the server may hang); handlers run on the server's thread.
struct AudioOutputSink {
    quint32 index = 0;
    // Unique, stable: the routing's device uid.
    QString name;
    QString description;
    double sampleRate = 0;
    // The module that loaded it, when a module did (null sinks carry theirs).
    std::optional<quint32> ownerModule;
    bool isAirPlay = false;

    bool operator==(const AudioOutputSink &) const = default;
};

// The output a server makes while it has no other ("Dummy Output": PulseAudio's always-sink
// module, WirePlumber's fallback sink), gone as soon as a real one comes.
inline bool isPlaceholderOutput(const QString &name)
{
    return name == QLatin1String("auto_null");
}

// Another process's playback stream.
struct AudioProcessStream {
    quint32 index = 0;
    // "application.process.id"; -1 when absent or unreadable.
    qint64 processId = -1;
    // "application.process.binary"; empty when absent.
    QString processBinary;
    quint32 sink = 0;

    bool operator==(const AudioProcessStream &) const = default;
};

enum class AudioRoutingList { sinks, streams, server };

// The outputs and the other processes' playback streams, read together.
struct AudioRoutingState {
    std::vector<AudioOutputSink> sinks;
    std::vector<AudioProcessStream> streams;
};

// A record of an output's monitor: float stereo, interleaved, fragments of this many frames.
struct AudioMonitorCapture {
    QString sinkName;
    double sampleRate = 48000;
    quint32 fragmentFrames = 512;
};

class AudioStreamRouting {
public:
    virtual ~AudioStreamRouting() = default;

    virtual std::vector<AudioOutputSink> outputSinks() = 0;
    virtual std::optional<QString> defaultSinkName() = 0;
    // Playback streams of other processes (this process's own are left out).
    virtual std::vector<AudioProcessStream> processStreams() = 0;
    // Both lists; a server that can answer them at once is asked once.
    virtual AudioRoutingState routingState() { return {outputSinks(), processStreams()}; }
    // Called on the server's thread when a list changes; it must only hand work on.
    virtual void setRoutingChangedHandler(std::function<void(AudioRoutingList)> handler) = 0;

    // Loads a null output; its owner module's index (and the output's in `sinkIndex`), or none
    // with `status` set.
    virtual std::optional<quint32> loadNullSink(const QString &name, const QString &description, int *status,
                                                quint32 *sinkIndex = nullptr) = 0;
    virtual bool unloadModule(quint32 module, int *status) = 0;
    virtual bool moveStream(quint32 stream, const QString &sinkName, int *status) = 0;
    // The data callback gets interleaved float stereo; null with `status` set when it fails.
    virtual std::unique_ptr<AudioCaptureStream> startMonitorCapture(const AudioMonitorCapture &capture,
                                                                    AudioCaptureCallback callback, int *status) = 0;
    // Where the streams the program moved came from; kept across a crash where the server's
    // client can keep it.
    virtual StreamMoveRecord &moveRecord() = 0;
    // The one sweep that moves new streams onto the program's outputs (see StreamSweep).
    virtual StreamSweep &streamSweep() = 0;

    // An app's new streams started on one of the program's outputs from their first sample, where
    // the server offers a way: PulseAudio's stream-restore entries, which name the output for a
    // group of streams (their media role, else their application, else their media name), or on
    // PipeWire the target of each new stream in the "default" metadata, set as it appears. Only
    // groups of one application are held (a role is shared by many apps). The first hold of a
    // group writes down the server's own entry (in a file of the user's state folder) and the
    // last release puts it back as it was; so does restoreStreamTargets for what a run that ended
    // holding left. The server also learns from each move where a group plays: the program
    // undoes that at once unless a hold wants it (PulseAudio; PipeWire's session manager forgets
    // it again when the stream goes back to the default output).
    struct NewStreamHold {
        QString sinkName;
        // The groups (streamGroup) of the app's streams playing now.
        std::set<QString> groups;
        // Whether a new stream is the app's.
        std::function<bool(const AudioProcessStream &)> isApps;
    };
    // 0 when the server offers neither way.
    virtual int holdNewStreams(NewStreamHold hold) = 0;
    virtual void releaseNewStreams(int hold) = 0;
    virtual void restoreStreamTargets() = 0;
    // The group the server files the stream under; none when it keeps no such entries.
    virtual std::optional<QString> streamGroup(quint32 stream) = 0;
    // The virtual microphone that noise suppression plays into: the null output "Dorv Virtual
    // Microphone" (dorv_virtual_microphone) and a source of its monitor, "Dorv Virtual
    // Microphone Input", which meeting apps list as a microphone. Parts already there are kept.
    // It stays after the program ends, as a device the user set up.
    virtual bool loadVirtualMicrophone(int *status) = 0;

    // Whether the server answers now. Servers restart (on updates, on device changes): the
    // connection then goes, and comes back by itself as soon as the server does, with nothing
    // that the program had loaded, moved or started on it. Each handler runs on the server's
    // thread, with false when the server went and true when it answers again, and must only
    // hand work on. Remove a handler before what it calls goes.
    virtual bool serverAvailable() const = 0;
    virtual int addServerStateHandler(std::function<void(bool available)> handler) = 0;
    virtual void removeServerStateHandler(int id) = 0;
    // Each handler runs on the server's thread whenever an output comes or goes (a device of
    // AudioSystem::devices(output) or an output sink, which are one on a real server), and must
    // only hand work on. Remove a handler before what it calls goes.
    virtual int addOutputsChangedHandler(std::function<void()> handler) = 0;
    virtual void removeOutputsChangedHandler(int id) = 0;

    // How many changes of its outputs or of its default output the server has reported (its
    // comings and goings count too). A wait returns as soon as the count passes `seen`, else
    // after `limit`; it gives the count then. A handler runs at each such change (also a
    // change of an output's state or of the default output, which the handlers above miss), on
    // the server's thread, and must only hand work on; remove it before what it calls goes.
    quint64 outputChanges() const;
    quint64 waitForOutputChange(quint64 seen, std::chrono::milliseconds limit) const;
    int addOutputOrDefaultChangeHandler(std::function<void()> handler);
    void removeOutputOrDefaultChangeHandler(int id);

protected:
    // For implementations, on any thread: the server reported such a change.
    void noteOutputChange();

private:
    mutable std::mutex m_outputChangeLock;
    mutable std::condition_variable m_outputChanged;
    quint64 m_outputChanges = 0;
    std::map<int, std::function<void()>> m_outputChangeHandlers;
    int m_nextOutputChangeHandler = 1;
};

class AudioSystem : public AudioStreamRouting {
public:
    virtual ~AudioSystem() = default;

    // Devices with streams in that direction, in the server's order; empty when unreadable.
    virtual std::vector<AudioDevice> devices(AudioDirection direction) = 0;
    virtual std::optional<AudioDevice> defaultDevice(AudioDirection direction) = 0;
    // The descriptions of the input devices other processes are recording from right now, in
    // the server's order (this process's own capture does not count).
    virtual std::vector<QString> inputsInUseByOtherProcesses() = 0;
    // The handler runs on the server's thread whenever devices come or go.
    virtual void setDevicesChangedHandler(std::function<void()> handler) = 0;
    // The handler runs on the server's thread whenever a recording stream starts or ends, so
    // that inputsInUseByOtherProcesses need only be asked again then. False when the server
    // cannot tell: its users ask on a timer instead.
    virtual bool setRecordingsChangedHandler(std::function<void()> handler) = 0;

    // Captures the device in 32-bit float at this rate and channel count (the server converts).
    // Null with `error` set when it cannot start.
    virtual std::unique_ptr<AudioCaptureStream> startCapture(const AudioDevice &device, double sampleRate,
                                                             quint32 channels, AudioCaptureCallback callback,
                                                             QString *error) = 0;
    // Plays 32-bit float at this rate and channel count into the device (none: the default
    // output), pulling samples through `render`. Null with `error` set when it cannot start.
    virtual std::unique_ptr<AudioPlaybackStream> startPlayback(const std::optional<AudioDevice> &device,
                                                               double sampleRate, quint32 channels,
                                                               AudioRenderCallback render, QString *error) = 0;
};

// Whether the program may record the microphone.
enum class MicrophoneAuthorization { notDetermined, denied, authorized };

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;
    virtual MicrophoneAuthorization status() const = 0;
    // Asks the user; the answer comes on the main thread.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

// Linux asks no consent for the microphone.
class LinuxMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorization status() const override { return MicrophoneAuthorization::authorized; }
    void requestAccess(std::function<void(bool)> completion) override { completion(true); }
};

// A scripted permission: the test sets the status and the answer, and counts the requests.
class SimulatedMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorization status() const override { return m_status; }
    void requestAccess(std::function<void(bool)> completion) override
    {
        ++m_requests;
        if (m_answer)
            m_status = MicrophoneAuthorization::authorized;
        else
            m_status = MicrophoneAuthorization::denied;
        completion(m_answer);
    }
    void setStatus(MicrophoneAuthorization status) { m_status = status; }
    void setAnswer(bool granted) { m_answer = granted; }
    int requestCount() const { return m_requests; }

private:
    MicrophoneAuthorization m_status = MicrophoneAuthorization::authorized;
    bool m_answer = true;
    int m_requests = 0;
};
