/*
 * Acts as a sound server kept in memory: callers set its devices, sinks and streams, and audio
 * moves when they push capture samples or pull rendered frames. Starting a stream stores a shared
 * record and returns a handle whose destructor takes the record out again, so the system must
 * outlive its handles. Routing calls such as load, move and unload pass gate first, which can hold
 * them up or fail them, and then change the lists under m_mutex. Handlers are copied under that
 * mutex and called after it is released, so they may call back in. gate and notifyRouting lock the
 * mutex themselves and must be called without it.
 */
#include "Platform/Audio/SimulatedAudioSystem.h"

#include <algorithm>
#include <cstring>

namespace {
// The server's number for a connection that ended.
constexpr int kConnectionTerminated = 11;
} // namespace

// Shared between the system and the handle, so a callback taken out by pushCapture stays alive
// even if the handle is destroyed while it runs.
struct SimulatedAudioSystem::Capture {
    AudioDevice device;
    double sampleRate = 0;
    quint32 channels = 0;
    AudioCaptureCallback callback;
};

// An empty device means the caller named none, and playbackDevices reports it as such. The channel
// count sets how many planes pullRender hands to the render callback.
struct SimulatedAudioSystem::Playback {
    std::optional<AudioDevice> device;
    quint32 channels = 0;
    AudioRenderCallback render;
    double sampleRate = 0;
};

struct SimulatedAudioSystem::MonitorCapture {
    AudioMonitorCapture capture;
    AudioCaptureCallback callback;
};

// Keeps one monitor registered for as long as the handle lives. The record is removed by pointer,
// so two captures of the same sink end independently of each other.
class SimulatedAudioSystem::MonitorHandle final : public AudioCaptureStream {
public:
    MonitorHandle(SimulatedAudioSystem &system, std::shared_ptr<MonitorCapture> capture)
        : m_system(system), m_capture(std::move(capture))
    {
    }
    ~MonitorHandle() override
    {
        std::lock_guard lock(m_system.m_mutex);
        std::erase(m_system.m_monitors, m_capture);
    }
    // The name follows PulseAudio's convention for a sink's monitor source: a capture of sink "a"
    // reports "a.monitor". The index is a fixed 0, so it cannot be used to look the device up.
    AudioDevice device() const override { return {0, m_capture->capture.sinkName + QStringLiteral(".monitor"), {}}; }

private:
    SimulatedAudioSystem &m_system;
    std::shared_ptr<MonitorCapture> m_capture;
};

class SimulatedAudioSystem::CaptureHandle final : public AudioCaptureStream {
public:
    CaptureHandle(SimulatedAudioSystem &system, std::shared_ptr<Capture> capture)
        : m_system(system), m_capture(std::move(capture))
    {
    }
    ~CaptureHandle() override
    {
        std::lock_guard lock(m_system.m_mutex);
        // A later startCapture may have put its own record in m_capture. Comparing first keeps the
        // end of an older handle from stopping the newer capture.
        if (m_system.m_capture == m_capture)
            m_system.m_capture.reset();
    }
    AudioDevice device() const override { return m_capture->device; }

private:
    SimulatedAudioSystem &m_system;
    std::shared_ptr<Capture> m_capture;
};

class SimulatedAudioSystem::PlaybackHandle final : public AudioPlaybackStream {
public:
    PlaybackHandle(SimulatedAudioSystem &system, std::shared_ptr<Playback> playback)
        : m_system(system), m_playback(std::move(playback))
    {
    }
    ~PlaybackHandle() override
    {
        std::lock_guard lock(m_system.m_mutex);
        // Removing a playback shifts the ones behind it: after the handle for index 0 goes, the
        // playback that pullRender knew as 1 is 0. If the server's loss already cleared the list,
        // this finds nothing and does no harm.
        std::erase(m_system.m_playbacks, m_playback);
    }
    // A playback started without a device reports a default-constructed one. Use playbackDevices
    // to tell that case apart.
    AudioDevice device() const override { return m_playback->device.value_or(AudioDevice{}); }

private:
    SimulatedAudioSystem &m_system;
    std::shared_ptr<Playback> m_playback;
};

std::vector<AudioDevice> SimulatedAudioSystem::devices(AudioDirection direction)
{
    std::lock_guard lock(m_mutex);
    // A failed listing looks like a machine without devices, in both directions. defaultDevice
    // does not look at this flag and keeps answering.
    if (m_listingFails)
        return {};
    return direction == AudioDirection::input ? m_inputs : m_outputs;
}

std::optional<AudioDevice> SimulatedAudioSystem::defaultDevice(AudioDirection direction)
{
    std::lock_guard lock(m_mutex);
    return direction == AudioDirection::input ? m_defaultInput : m_defaultOutput;
}

std::vector<QString> SimulatedAudioSystem::inputsInUseByOtherProcesses()
{
    std::lock_guard lock(m_mutex);
    if (!m_inputInUse)
        return {};
    return {*m_inputInUse};
}

void SimulatedAudioSystem::setDevicesChangedHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_devicesChanged = std::move(handler);
}

bool SimulatedAudioSystem::setRecordingsChangedHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_recordingsChanged = std::move(handler);
    // The handler is stored whatever the answer. setInputInUse reads the flag at each change, so
    // switching it on later makes an already stored handler work.
    return m_tellsRecordingChanges;
}

std::unique_ptr<AudioCaptureStream> SimulatedAudioSystem::startCapture(const AudioDevice &device, double sampleRate,
                                                                       quint32 channels, AudioCaptureCallback callback,
                                                                       QString *error)
{
    std::lock_guard lock(m_mutex);
    // The server's absence is checked before the set error, so it decides the message when both
    // apply. Captures do not pass gate, so routing failures and blocks leave them alone.
    if (!m_serverAvailable) {
        if (error)
            *error = QStringLiteral("Connection terminated");
        return nullptr;
    }
    if (m_captureError) {
        if (error)
            *error = *m_captureError;
        return nullptr;
    }
    // There is one capture slot. A second start replaces the first record, and from then on pushed
    // audio reaches the newer callback while the older handle gets nothing.
    m_capture = std::make_shared<Capture>(Capture{device, sampleRate, channels, std::move(callback)});
    return std::make_unique<CaptureHandle>(*this, m_capture);
}

std::unique_ptr<AudioPlaybackStream> SimulatedAudioSystem::startPlayback(const std::optional<AudioDevice> &device,
                                                                         double sampleRate, quint32 channels,
                                                                         AudioRenderCallback render, QString *error)
{
    // gate must run before the lock is taken, because it locks m_mutex itself and may sleep there
    // until the call is released.
    const std::optional<int> failure = gate(RoutingCall::startPlayback);
    std::lock_guard lock(m_mutex);
    // A gate failure wins over m_playbackError, and its status goes into the text: with the server
    // away the message is "Playback refused (11)".
    if (failure) {
        if (error)
            *error = QStringLiteral("Playback refused (%1)").arg(*failure);
        return nullptr;
    }
    if (m_playbackError) {
        if (error)
            *error = *m_playbackError;
        return nullptr;
    }
    auto playback = std::make_shared<Playback>(Playback{device, channels, std::move(render), sampleRate});
    m_playbacks.push_back(playback);
    return std::make_unique<PlaybackHandle>(*this, playback);
}

void SimulatedAudioSystem::setDevices(AudioDirection direction, std::vector<AudioDevice> devices)
{
    std::function<void()> handler;
    std::vector<std::function<void()>> outputs;
    {
        std::lock_guard lock(m_mutex);
        (direction == AudioDirection::input ? m_inputs : m_outputs) = std::move(devices);
        handler = m_devicesChanged;
        // Outputs handlers hear of output changes alone, while the devices handler is called for
        // both directions. Both are copied here, so a handler added or removed by one of the calls
        // below does not disturb the loop.
        if (direction == AudioDirection::output)
            for (const auto &entry : m_outputsHandlers)
                outputs.push_back(entry.second);
    }
    if (direction == AudioDirection::output)
        noteOutputChange();
    for (const auto &output : outputs)
        output();
    if (handler)
        handler();
}

void SimulatedAudioSystem::setDefaultDevice(AudioDirection direction, std::optional<AudioDevice> device)
{
    // Changing the default calls no handler. A caller that wants the change noticed has to follow
    // it with something that does, such as setDevices.
    std::lock_guard lock(m_mutex);
    (direction == AudioDirection::input ? m_defaultInput : m_defaultOutput) = std::move(device);
}

void SimulatedAudioSystem::setInputInUse(std::optional<QString> description)
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        m_inputInUse = std::move(description);
        // With the flag off, the state still changes but nobody is told, as with a server that
        // cannot report recordings. Callers then learn of it by asking inputsInUseByOtherProcesses
        // again.
        if (m_tellsRecordingChanges)
            handler = m_recordingsChanged;
    }
    if (handler)
        handler();
}

void SimulatedAudioSystem::setTellsRecordingChanges(bool tells)
{
    std::lock_guard lock(m_mutex);
    m_tellsRecordingChanges = tells;
}

void SimulatedAudioSystem::setListingFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_listingFails = fails;
}

void SimulatedAudioSystem::setCaptureError(std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_captureError = std::move(error);
}

void SimulatedAudioSystem::setPlaybackError(std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_playbackError = std::move(error);
}

bool SimulatedAudioSystem::isCapturing() const
{
    std::lock_guard lock(m_mutex);
    return m_capture != nullptr;
}

std::optional<AudioDevice> SimulatedAudioSystem::captureDevice() const
{
    std::lock_guard lock(m_mutex);
    if (!m_capture)
        return std::nullopt;
    return m_capture->device;
}

bool SimulatedAudioSystem::pushCapture(const CapturedAudio &audio)
{
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard lock(m_mutex);
        // The copied pointer keeps the record alive once the lock is gone, so the callback runs
        // unlocked and may itself end the capture.
        capture = m_capture;
    }
    if (!capture)
        return false;
    capture->callback(audio);
    return true;
}

bool SimulatedAudioSystem::pushCaptureSamples(const std::vector<float> &samples)
{
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard lock(m_mutex);
        capture = m_capture;
    }
    if (!capture)
        return false;
    CapturedAudio audio;
    // The audio is described as one channel of 32-bit samples at the rate the capture asked for,
    // whatever channel count it asked for. That is why each float counts as one frame: 480 floats
    // make 480 frames and 1920 bytes.
    audio.description = {capture->sampleRate, 1, 32, true, false};
    audio.frameCount = qint64(samples.size());
    audio.data = QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    capture->callback(audio);
    return true;
}

int SimulatedAudioSystem::playbackCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_playbacks.size());
}

std::vector<std::optional<AudioDevice>> SimulatedAudioSystem::playbackDevices() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::optional<AudioDevice>> out;
    for (const auto &playback : m_playbacks)
        out.push_back(playback->device);
    return out;
}

std::vector<double> SimulatedAudioSystem::playbackRates() const
{
    std::lock_guard lock(m_mutex);
    std::vector<double> out;
    for (const auto &playback : m_playbacks)
        out.push_back(playback->sampleRate);
    return out;
}

std::vector<std::vector<float>> SimulatedAudioSystem::pullRender(int index, quint32 frameCount)
{
    std::shared_ptr<Playback> playback;
    {
        std::lock_guard lock(m_mutex);
        // The index is the position in starting order among the playbacks still running. An index
        // outside that range gives an empty result instead of an error.
        if (index < 0 || index >= int(m_playbacks.size()))
            return {};
        playback = m_playbacks[size_t(index)];
    }
    // Planes start with a marker so that a render step that writes nothing shows.
    std::vector<std::vector<float>> planes(playback->channels, std::vector<float>(frameCount, -2.0f));
    // The render callback takes one pointer per channel. The planes must not be resized from here
    // on, since the pointers lead straight into their storage; for 2 channels and 480 frames there
    // are two pointers to 480 floats each.
    std::vector<float *> pointers;
    for (auto &plane : planes)
        pointers.push_back(plane.data());
    playback->render(pointers.data(), int(pointers.size()), frameCount);
    return planes;
}

// Decides how a routing call ends before it touches any list: nothing means go ahead, a number is
// the status to fail with. The order is block, then server, then set failure, so a call held here
// while the server goes away fails with 11 once released.
std::optional<int> SimulatedAudioSystem::gate(RoutingCall call)
{
    std::unique_lock lock(m_mutex);
    if (m_blocked[call] > 0) {
        ++m_waiting[call];
        // Waiting lets go of the mutex, so other calls and releaseRoutingCall can get in. The
        // condition is checked again at each wake-up, because releasing one kind of call wakes the
        // waiters of every kind.
        m_released.wait(lock, [&] { return m_blocked[call] == 0; });
        --m_waiting[call];
    }
    if (!m_serverAvailable)
        return kConnectionTerminated;
    const auto failure = m_failures.find(call);
    if (failure == m_failures.end())
        return std::nullopt;
    // Calls let through before the failure starts. With after 2 and times 1, the first two calls
    // succeed, the third fails and the fourth succeeds again.
    if (failure->second.after > 0) {
        --failure->second.after;
        return std::nullopt;
    }
    // The status is read before the entry can be erased on the next line, which would leave the
    // iterator invalid. A times of 0 or less never counts down, so the failure stays until
    // setRoutingFailure clears it.
    const int status = failure->second.status;
    if (failure->second.times > 0 && --failure->second.times == 0)
        m_failures.erase(failure);
    return status;
}

// Tells listeners that a list changed, and must be called after the change is in place and the
// mutex released. A change of streams skips the outputs side, and a change of the server's default
// reaches the routing handler but not the outputs handlers.
void SimulatedAudioSystem::notifyRouting(AudioRoutingList list)
{
    if (list != AudioRoutingList::streams)
        noteOutputChange();
    std::function<void(AudioRoutingList)> handler;
    std::vector<std::function<void()>> outputs;
    {
        std::lock_guard lock(m_mutex);
        handler = m_routingChanged;
        if (list == AudioRoutingList::sinks)
            for (const auto &entry : m_outputsHandlers)
                outputs.push_back(entry.second);
    }
    for (const auto &output : outputs)
        output();
    if (handler)
        handler(list);
}

std::vector<AudioOutputSink> SimulatedAudioSystem::outputSinks()
{
    std::lock_guard lock(m_mutex);
    if (m_listingFails)
        return {};
    return m_sinks;
}

std::optional<QString> SimulatedAudioSystem::defaultSinkName()
{
    std::lock_guard lock(m_mutex);
    return m_defaultSink;
}

std::vector<AudioProcessStream> SimulatedAudioSystem::processStreams()
{
    std::lock_guard lock(m_mutex);
    return m_streams;
}

void SimulatedAudioSystem::setRoutingChangedHandler(std::function<void(AudioRoutingList)> handler)
{
    std::lock_guard lock(m_mutex);
    m_routingChanged = std::move(handler);
}

std::optional<quint32> SimulatedAudioSystem::loadNullSink(const QString &name, const QString &description, int *status,
                                                          quint32 *sinkIndex)
{
    const std::optional<int> failure = gate(RoutingCall::loadNullSink);
    quint32 module = 0;
    {
        std::lock_guard lock(m_mutex);
        // The call is written down before its outcome is looked at, so routingCalls shows refused
        // loads too. A call still held in gate is not there yet.
        m_routingCalls << QStringLiteral("load ") + name;
        if (failure) {
            if (status)
                *status = *failure;
            return std::nullopt;
        }
        // Module and sink take their numbers from one counter, module first: from 7, the module is
        // 7 and the sink 8. The caller unloads by the first and finds the sink in the listing by
        // the second.
        module = m_nextIndex++;
        m_sinks.push_back({m_nextIndex++, name, description, m_nullSinkRate, module, false});
        if (sinkIndex)
            *sinkIndex = m_sinks.back().index;
    }
    notifyRouting(AudioRoutingList::sinks);
    return module;
}

// Must be called with m_mutex held, as it changes the lists without locking. It tells no one; the
// callers do that after unlocking.
void SimulatedAudioSystem::addVirtualMicrophone()
{
    const QString name = QStringLiteral("dorv_virtual_microphone");
    const QString description = QStringLiteral("Dorv Virtual Microphone");
    // Looking for the name first makes a repeated load harmless: the existing sink keeps its
    // numbers and no second one appears.
    if (std::none_of(m_sinks.begin(), m_sinks.end(), [&](const AudioOutputSink &s) { return s.name == name; })) {
        const quint32 module = m_nextIndex++;
        const quint32 index = m_nextIndex++;
        m_sinks.push_back({index, name, description, 48000, module, false});
        // The output device carries the sink's own index. setServerAvailable relies on this to
        // remove the device together with its sink.
        m_outputs.push_back({index, name, description});
    }
}

int SimulatedAudioSystem::holdNewStreams(NewStreamHold hold)
{
    std::lock_guard lock(m_mutex);
    // A hold is refused with 0 when stream targets are not offered or the server is away, and a
    // refused hold is not written down.
    if (!m_offersStreamTargets || !m_serverAvailable)
        return 0;
    const int id = m_nextHold++;
    // The sink name has to be read before the next line moves the hold into the map.
    m_routingCalls << QStringLiteral("hold ") + hold.sinkName;
    m_holds.emplace(id, std::move(hold));
    return id;
}

void SimulatedAudioSystem::releaseNewStreams(int hold)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_holds.find(hold);
    // Releasing an unknown or already released hold does nothing and leaves no trace in the call
    // list.
    if (found == m_holds.end())
        return;
    m_routingCalls << QStringLiteral("release ") + found->second.sinkName;
    m_holds.erase(found);
}

void SimulatedAudioSystem::restoreStreamTargets()
{
    std::lock_guard lock(m_mutex);
    ++m_targetRestores;
}

std::optional<QString> SimulatedAudioSystem::streamGroup(quint32 stream)
{
    std::lock_guard lock(m_mutex);
    if (!m_offersStreamTargets)
        return std::nullopt;
    for (const AudioProcessStream &s : m_streams) {
        // The group comes from the binary's name, so two streams of one program share it: both
        // streams of "player" give "sink-input-by-application-name:player". An index that matches
        // no stream gives nothing.
        if (s.index == stream)
            return QStringLiteral("sink-input-by-application-name:") + s.processBinary;
    }
    return std::nullopt;
}

void SimulatedAudioSystem::setOffersStreamTargets(bool offers)
{
    std::lock_guard lock(m_mutex);
    m_offersStreamTargets = offers;
}

std::map<int, AudioStreamRouting::NewStreamHold> SimulatedAudioSystem::newStreamHolds() const
{
    std::lock_guard lock(m_mutex);
    return m_holds;
}

int SimulatedAudioSystem::streamTargetRestores() const
{
    std::lock_guard lock(m_mutex);
    return m_targetRestores;
}

bool SimulatedAudioSystem::loadVirtualMicrophone(int *status)
{
    // This shares its gate with loadNullSink, so a failure or block set for that call applies here
    // as well, and both count towards the same after and times.
    const std::optional<int> failure = gate(RoutingCall::loadNullSink);
    {
        std::lock_guard lock(m_mutex);
        m_routingCalls << QStringLiteral("load virtual microphone");
        if (failure) {
            if (status)
                *status = *failure;
            return false;
        }
        // Remembered so that setServerAvailable can put the microphone back when the server
        // returns. A failed load leaves it unset and nothing is restored.
        m_loadedVirtualMicrophone = true;
        addVirtualMicrophone();
    }
    notifyRouting(AudioRoutingList::sinks);
    return true;
}

bool SimulatedAudioSystem::unloadModule(quint32 module, int *status)
{
    const std::optional<int> failure = gate(RoutingCall::unloadModule);
    {
        std::lock_guard lock(m_mutex);
        m_routingCalls << QStringLiteral("unload ") + QString::number(module);
        if (failure) {
            if (status)
                *status = *failure;
            return false;
        }
        const auto sink = std::find_if(m_sinks.begin(), m_sinks.end(),
                                       [&](const AudioOutputSink &s) { return s.ownerModule == module; });
        if (sink == m_sinks.end()) {
            if (status)
                *status = 5; // no such entity
            return false;
        }
        // The server moves what still plays on it to the default output.
        const quint32 gone = sink->index;
        m_sinks.erase(sink);
        // Streams on the removed sink go to the default sink if it is still listed, else to 0. The
        // search runs after the erase, so a removed default cannot be chosen: with default
        // "speakers" at 3, a stream on removed sink 8 ends on 3.
        quint32 fallback = 0;
        for (const AudioOutputSink &s : m_sinks) {
            if (m_defaultSink && s.name == *m_defaultSink)
                fallback = s.index;
        }
        for (AudioProcessStream &stream : m_streams) {
            if (stream.sink == gone)
                stream.sink = fallback;
        }
    }
    notifyRouting(AudioRoutingList::sinks);
    return true;
}

bool SimulatedAudioSystem::moveStream(quint32 stream, const QString &sinkName, int *status)
{
    const std::optional<int> failure = gate(RoutingCall::moveStream);
    {
        std::lock_guard lock(m_mutex);
        m_routingCalls << QStringLiteral("move %1 %2").arg(stream).arg(sinkName);
        // Sets the status if the caller wants one and returns false, so that each refusal below is
        // a single return.
        auto fail = [&](int code) {
            if (status)
                *status = code;
            return false;
        };
        if (failure)
            return fail(*failure);
        const auto sink = std::find_if(m_sinks.begin(), m_sinks.end(),
                                       [&](const AudioOutputSink &s) { return s.name == sinkName; });
        const auto found = std::find_if(m_streams.begin(), m_streams.end(),
                                        [&](const AudioProcessStream &s) { return s.index == stream; });
        // An unknown sink and an unknown stream give the same status, and the stream stays where
        // it was in either case.
        if (sink == m_sinks.end() || found == m_streams.end())
            return fail(5);
        found->sink = sink->index;
    }
    notifyRouting(AudioRoutingList::streams);
    return true;
}

std::unique_ptr<AudioCaptureStream> SimulatedAudioSystem::startMonitorCapture(const AudioMonitorCapture &capture,
                                                                              AudioCaptureCallback callback, int *status)
{
    const std::optional<int> failure = gate(RoutingCall::startMonitorCapture);
    std::lock_guard lock(m_mutex);
    // Written down even when the capture is refused, as with the other routing calls, so attempts
    // can be counted.
    m_routingCalls << QStringLiteral("capture ") + capture.sinkName;
    if (failure) {
        if (status)
            *status = *failure;
        return nullptr;
    }
    auto monitor = std::make_shared<MonitorCapture>(MonitorCapture{capture, std::move(callback)});
    m_monitors.push_back(monitor);
    return std::make_unique<MonitorHandle>(*this, monitor);
}

void SimulatedAudioSystem::setSinks(std::vector<AudioOutputSink> sinks)
{
    {
        std::lock_guard lock(m_mutex);
        m_sinks = std::move(sinks);
    }
    notifyRouting(AudioRoutingList::sinks);
}

void SimulatedAudioSystem::setDefaultSinkName(std::optional<QString> name)
{
    {
        std::lock_guard lock(m_mutex);
        m_defaultSink = std::move(name);
    }
    notifyRouting(AudioRoutingList::server);
}

void SimulatedAudioSystem::setStreams(std::vector<AudioProcessStream> streams)
{
    {
        std::lock_guard lock(m_mutex);
        m_streams = std::move(streams);
    }
    notifyRouting(AudioRoutingList::streams);
    // The sweep is nudged after the new list is in place and the handlers have run, with the mutex
    // free. moveStream reports the same kind of change but does not nudge it.
    m_sweep->nudge();
}

void SimulatedAudioSystem::setNullSinkRate(double rate)
{
    std::lock_guard lock(m_mutex);
    m_nullSinkRate = rate;
}

void SimulatedAudioSystem::setRoutingFailure(RoutingCall call, std::optional<int> status, int after, int times)
{
    std::lock_guard lock(m_mutex);
    // A new failure replaces the old one along with its counts, and no status clears it. A call
    // already past gate is not affected.
    if (status)
        m_failures[call] = {*status, after, times};
    else
        m_failures.erase(call);
}

void SimulatedAudioSystem::blockRoutingCall(RoutingCall call)
{
    std::lock_guard lock(m_mutex);
    // Holds later calls of this kind at gate until releaseRoutingCall. Setting it twice still
    // needs one release, since it is a flag and not a count.
    m_blocked[call] = 1;
}

void SimulatedAudioSystem::releaseRoutingCall(RoutingCall call)
{
    {
        std::lock_guard lock(m_mutex);
        // The flag changes under the mutex so that a call between testing it and going to sleep
        // cannot miss the wake-up that follows.
        m_blocked[call] = 0;
    }
    m_released.notify_all();
}

int SimulatedAudioSystem::blockedCallCount(RoutingCall call) const
{
    std::lock_guard lock(m_mutex);
    // Counts the calls asleep in gate right now, which shows that another thread's call has got
    // that far. It uses find because a const method cannot let the map add an entry for a call
    // that never waited.
    const auto found = m_waiting.find(call);
    return found == m_waiting.end() ? 0 : found->second;
}

QStringList SimulatedAudioSystem::routingCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_routingCalls;
}

std::vector<AudioMonitorCapture> SimulatedAudioSystem::monitorCaptures() const
{
    std::lock_guard lock(m_mutex);
    std::vector<AudioMonitorCapture> out;
    for (const auto &monitor : m_monitors)
        out.push_back(monitor->capture);
    return out;
}

int SimulatedAudioSystem::pushMonitor(const QString &sinkName, const std::vector<float> &interleaved)
{
    // Matching records are copied out first, so the callbacks run without the mutex and one of
    // them may end its own or another monitor. A monitor ended that way still gets this round's
    // audio.
    std::vector<std::shared_ptr<MonitorCapture>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &monitor : m_monitors) {
            if (monitor->capture.sinkName == sinkName)
                targets.push_back(monitor);
        }
    }
    for (const auto &monitor : targets) {
        CapturedAudio audio;
        audio.description = {monitor->capture.sampleRate, 2, 32, true, true};
        // The samples are left and right in turn, so two floats make one frame: 960 floats are 480
        // frames and 3840 bytes.
        audio.frameCount = qint64(interleaved.size() / 2);
        audio.data = QByteArray(reinterpret_cast<const char *>(interleaved.data()),
                                qsizetype(interleaved.size() * sizeof(float)));
        monitor->callback(audio);
    }
    return int(targets.size());
}

bool SimulatedAudioSystem::serverAvailable() const
{
    std::lock_guard lock(m_mutex);
    return m_serverAvailable;
}

int SimulatedAudioSystem::addServerStateHandler(std::function<void(bool)> handler)
{
    std::lock_guard lock(m_mutex);
    // Server-state and outputs handlers draw their ids from the same counter, so an id given to
    // the wrong remove method finds nothing there.
    const int id = m_nextHandlerId++;
    m_serverStateHandlers.emplace(id, std::move(handler));
    return id;
}

void SimulatedAudioSystem::removeServerStateHandler(int id)
{
    std::lock_guard lock(m_mutex);
    m_serverStateHandlers.erase(id);
}

int SimulatedAudioSystem::addOutputsChangedHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextHandlerId++;
    m_outputsHandlers.emplace(id, std::move(handler));
    return id;
}

void SimulatedAudioSystem::removeOutputsChangedHandler(int id)
{
    std::lock_guard lock(m_mutex);
    m_outputsHandlers.erase(id);
}

void SimulatedAudioSystem::setServerAvailable(bool available)
{
    std::vector<std::function<void(bool)>> handlers;
    {
        std::lock_guard lock(m_mutex);
        // Setting the state it already has changes nothing and calls nobody, so handlers hear of
        // real transitions alone.
        if (m_serverAvailable == available)
            return;
        m_serverAvailable = available;
        if (!available) {
            // A restarted server has none of what was loaded into it.
            std::vector<quint32> gone;
            // Sinks with an owner module vanish with the server, while those without one stay.
            // Their indexes are gathered here first because the outputs and streams below are
            // matched against them.
            std::erase_if(m_sinks, [&](const AudioOutputSink &sink) {
                if (!sink.ownerModule)
                    return false;
                gone.push_back(sink.index);
                return true;
            });
            std::erase_if(m_outputs, [&](const AudioDevice &device) {
                return std::find(gone.begin(), gone.end(), device.index) != gone.end();
            });
            // As in unloadModule, streams left without a sink go to the default one if it
            // survived, else to 0.
            quint32 fallback = 0;
            for (const AudioOutputSink &sink : m_sinks) {
                if (m_defaultSink && sink.name == *m_defaultSink)
                    fallback = sink.index;
            }
            for (AudioProcessStream &stream : m_streams) {
                if (std::find(gone.begin(), gone.end(), stream.sink) != gone.end())
                    stream.sink = fallback;
            }
            // Every running stream ends with the server. Its handle still holds the record and can
            // be destroyed later without effect, but audio flows again only after a new start.
            m_capture.reset();
            m_playbacks.clear();
            m_monitors.clear();
        } else if (m_loadedVirtualMicrophone) {
            // The microphone comes back before the handlers run, so they already find it in the
            // lists. It gets fresh module and sink numbers, so ones remembered from before no
            // longer fit; plain null sinks do not come back and have to be loaded again.
            addVirtualMicrophone();
        }
        for (const auto &entry : m_serverStateHandlers)
            handlers.push_back(entry.second);
    }
    // The lists may have changed, but neither the routing nor the devices handler is called here.
    // Listeners that care about a restart have to use the server-state handlers.
    noteOutputChange();
    for (const auto &handler : handlers)
        handler(available);
}
