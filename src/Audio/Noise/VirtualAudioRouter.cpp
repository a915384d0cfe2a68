/*
 * Captures a microphone, passes each block through an optional processing callback and plays the
 * result to an output device; it can also record the blocks and play them back on the speakers.
 * Blocks move from the audio system to the capture queue, where they are converted, processed and
 * written to the queue the output stream renders. The main thread and the capture queue share
 * CaptureSide under its mutex, and a routing number marks late blocks to drop. Playback has its
 * own Player, stream and number. Work for the main thread is posted to the main loop, guarded by
 * m_lifetime.
 */
#include "Audio/Noise/VirtualAudioRouter.h"

#include "Audio/Noise/VirtualAudioRouterError.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace {
std::atomic<qint64> g_processedBufferCount{0};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The audio system's index, name and description become the id, uid and name here; startRouting
// and openPlayer turn them back in the same order.
AudioDeviceInfo deviceInfo(const AudioDevice &device, AudioDirection direction)
{
    return {device.index, device.name, device.description, direction == AudioDirection::input,
            direction == AudioDirection::output};
}

// A microphone rather than a loopback: capturing a virtual or monitor source would capture what
// the router itself plays.
bool isRealInput(const AudioDeviceInfo &device)
{
    return !device.isVirtualDevice() && !device.isMonitorSource();
}

double framesOf(const std::vector<AudioPCMBufferPtr> &buffers)
{
    double frames = 0;
    for (const auto &buffer : buffers)
        frames += buffer ? buffer->frameLength() : 0;
    return frames;
}
}

// What the capture queue shares with the main thread. Queued work holds it, so it outlives the
// router until the last queued block is handled.
struct VirtualAudioRouter::CaptureSide {
    ProcessedAudioQueue queue;
    std::mutex mutex;
    // Which routing the captured blocks belong to; each start and stop begins a new one, so a
    // block still queued from an earlier routing is dropped. The queue is written and cleared
    // under the lock only, so a clear never meets a write.
    quint64 routing = 0;
    AudioBufferCallback onAudioBuffer;
    bool isRecording = false;
    // The two lists hold copies of the same blocks before and after processing, in capture order.
    // loadBuffersForPlayback replaces only the second.
    std::vector<AudioPCMBufferPtr> originalBuffers;
    std::vector<AudioPCMBufferPtr> recordedBuffers;
    std::optional<AudioFormat> recordingFormat;

    // For callers that already hold `mutex`, which is not recursive. No format or no positive rate
    // gives 0; 24000 frames at 48000 Hz give 0.5.
    double recordedDurationLocked() const
    {
        if (!recordingFormat || !(recordingFormat->sampleRate > 0))
            return 0;
        return framesOf(recordedBuffers) / recordingFormat->sampleRate;
    }
};

// The test playback's source: planes scheduled by the main thread, rendered on the server's
// thread. Each finished entry posts its completion, tagged with the playback it belongs to.
struct VirtualAudioRouter::Player {
    // One scheduled piece of audio with one plane per channel. The planes must be equally long,
    // since planes[0] alone decides how long the entry plays.
    struct Entry {
        std::vector<std::vector<float>> planes;
        size_t position = 0;
        // 0 marks a whole recording; streamed chunks count from 1.
        qint64 chunkNumber = 0;
    };
    std::mutex mutex;
    std::deque<Entry> entries;
    // Stays false until the first entry is scheduled; until then the render gives silence.
    bool started = false;
    quint64 playbackNumber = 0;
    std::function<void(quint64 playback, qint64 chunk)> onCompleted;

    // Fills the outputs from the front entry onward, going through as many entries as the request
    // needs. With 300 frames left in the front entry and 480 asked for, the first pass copies 300
    // and drops the entry, and the second takes 180 from the next.
    void render(float *const *outputs, int outputCount, quint32 frameCount)
    {
        // Silence goes in first, so an early return or a queue that runs dry leaves no stale
        // samples.
        for (int c = 0; c < outputCount; ++c)
            std::memset(outputs[c], 0, size_t(frameCount) * sizeof(float));
        // The server's thread must not wait for the main thread. If the lock is taken, this one
        // call stays silent and no entry moves on.
        std::unique_lock lock(mutex, std::try_to_lock);
        if (!lock.owns_lock() || !started)
            return;
        quint32 written = 0;
        while (written < frameCount && !entries.empty()) {
            Entry &entry = entries.front();
            // An entry without planes or frames has length 0: it copies nothing, is dropped at
            // once and still reports its completion.
            const size_t length = entry.planes.empty() ? 0 : entry.planes[0].size();
            const size_t count = std::min<size_t>(frameCount - written, length - entry.position);
            for (int c = 0; c < outputCount; ++c) {
                if (entry.planes.empty())
                    break;
                // Outputs beyond the entry's planes repeat the last plane: with two planes,
                // outputs 2 and 3 both play plane 1.
                const auto &plane = entry.planes[std::min<size_t>(size_t(c), entry.planes.size() - 1)];
                std::memcpy(outputs[c] + written, plane.data() + entry.position, count * sizeof(float));
            }
            entry.position += count;
            written += quint32(count);
            if (entry.position >= length) {
                const qint64 chunk = entry.chunkNumber;
                entries.pop_front();
                // Runs on the server's thread with `mutex` held, so the callback only posts to the
                // main loop and must not take this lock.
                onCompleted(playbackNumber, chunk);
            }
        }
    }
};

VirtualAudioRouter::VirtualAudioRouter(AudioSystem &audio, MainLoop &mainLoop, SerialQueue &captureQueue)
    : m_audio(audio), m_mainLoop(mainLoop), m_captureQueue(captureQueue), m_capture(std::make_shared<CaptureSide>())
{
    refreshDevices();
    // The handler only posts; the refresh runs on the main loop, and only if the router still
    // exists by then.
    std::weak_ptr<int> alive = m_lifetime;
    m_audio.setDevicesChangedHandler([this, alive, &mainLoop] {
        mainLoop.post([this, alive] {
            if (alive.lock())
                refreshDevices();
        });
    });
}

VirtualAudioRouter::~VirtualAudioRouter()
{
    // The handler goes first, so no new refresh is posted during the teardown. stopPlayback is
    // called as well because stopRouting returns early when no routing runs.
    m_audio.setDevicesChangedHandler({});
    stopRouting();
    stopPlayback();
    m_playbackStream.reset();
}

ProcessedAudioQueue &VirtualAudioRouter::processedBufferQueue()
{
    return m_capture->queue;
}

qint64 VirtualAudioRouter::processedBufferCount()
{
    return g_processedBufferCount.load();
}

std::vector<AudioDeviceInfo> VirtualAudioRouter::listAudioDevices(AudioDirection direction) const
{
    std::vector<AudioDeviceInfo> out;
    for (const AudioDevice &device : m_audio.devices(direction))
        out.push_back(deviceInfo(device, direction));
    return out;
}

// Reads both device lists anew, drops an input selection that is gone, then fills in missing
// selections: the first real microphone and the first virtual output. Other selections are kept.
void VirtualAudioRouter::refreshDevices()
{
    inputDevices = listAudioDevices(AudioDirection::input);
    outputDevices = listAudioDevices(AudioDirection::output);
    consoleLog(QStringLiteral("[VirtualAudioRouter] Found %1 input devices, %2 output devices")
                   .arg(inputDevices.size())
                   .arg(outputDevices.size()));
    // A chosen input that is gone leaves no stale selection behind.
    if (selectedInputDevice && std::none_of(inputDevices.begin(), inputDevices.end(), [&](const AudioDeviceInfo &d) {
            // Names are compared only when the selection has no uid, since two devices may share a
            // name.
            return selectedInputDevice->uid.isEmpty() ? d.name == selectedInputDevice->name
                                                      : d.uid == selectedInputDevice->uid;
        })) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Microphone %1 is gone").arg(selectedInputDevice->name));
        selectedInputDevice.reset();
    }
    if (!selectedInputDevice) {
        for (const auto &device : inputDevices) {
            if (isRealInput(device)) {
                selectedInputDevice = device;
                break;
            }
        }
    }
    if (!selectedOutputDevice) {
        for (const auto &device : outputDevices) {
            if (device.isVirtualDevice()) {
                selectedOutputDevice = device;
                break;
            }
        }
    }
}

bool VirtualAudioRouter::hasVirtualOutputDevice() const
{
    return std::any_of(outputDevices.begin(), outputDevices.end(), [](const auto &d) { return d.isVirtualDevice(); });
}

std::optional<AudioDeviceInfo> VirtualAudioRouter::findVirtualOutputDevice() const
{
    for (const auto &device : outputDevices) {
        if (device.name.toLower().contains(QLatin1String("blackhole")))
            return device;
    }
    for (const auto &device : outputDevices) {
        if (device.isVirtualDevice())
            return device;
    }
    return std::nullopt;
}

// Each block reads the callback under the same lock, so a change takes effect with the next block,
// even while routing runs.
void VirtualAudioRouter::setOnAudioBuffer(AudioBufferCallback callback)
{
    std::lock_guard lock(m_capture->mutex);
    m_capture->onAudioBuffer = std::move(callback);
}

// Needs no lock: startRouting copies the callback, so a change made during a routing is seen only
// by the next one.
void VirtualAudioRouter::setOnLevelUpdate(LevelCallback callback)
{
    m_onLevelUpdate = std::move(callback);
}

// Looks for the device by uid first, then by description, then falls back to another input. It
// asks the audio system again because the selection may be older than the current device list.
std::optional<AudioDevice> VirtualAudioRouter::findCaptureDevice(const AudioDeviceInfo &device)
{
    const auto inputs = m_audio.devices(AudioDirection::input);
    if (!device.uid.isEmpty()) {
        for (const auto &candidate : inputs) {
            if (candidate.name == device.uid)
                return candidate;
        }
    }
    for (const auto &candidate : inputs) {
        if (candidate.description == device.name)
            return candidate;
    }
    // The chosen microphone is gone: the default input if it is a real one, else the first real
    // one; the selection follows, and with no real input left it is cleared.
    std::optional<AudioDevice> fallback = m_audio.defaultDevice(AudioDirection::input);
    if (fallback && !isRealInput(deviceInfo(*fallback, AudioDirection::input))) {
        fallback.reset();
        for (const auto &candidate : inputs) {
            if (isRealInput(deviceInfo(candidate, AudioDirection::input))) {
                fallback = candidate;
                break;
            }
        }
    }
    if (!fallback) {
        selectedInputDevice.reset();
        return std::nullopt;
    }
    consoleLog(QStringLiteral("[VirtualAudioRouter] Microphone %1 not found, using the default input %2")
                   .arg(device.name, fallback->description));
    selectedInputDevice = deviceInfo(*fallback, AudioDirection::input);
    return fallback;
}

// Only channel 0 is written, whatever the channel count. Integer samples are divided by the size
// of their negative full scale, so at 16 bits -32768 becomes -1 and 16384 becomes 0.5. A block
// with no channels, frames or data gives null and the caller drops it.
AudioPCMBufferPtr VirtualAudioRouter::convertToFloatBuffer(const CapturedAudio &audio)
{
    const AudioStreamDescription &d = audio.description;
    if (d.channelsPerFrame == 0 || audio.frameCount < 1 || audio.data.isEmpty())
        return nullptr;
    const quint32 bytesPerSample = d.isFloat ? 4 : (d.bitsPerChannel + 7) / 8;
    if (bytesPerSample == 0)
        return nullptr;
    // Channel 0 of interleaved data is every channel-count-th sample; reads stay within the block.
    const quint32 stride = d.isInterleaved ? d.channelsPerFrame : 1;
    // The frame count is limited by the bytes present: 16-bit interleaved stereo takes 4 bytes a
    // frame, so 1600 bytes hold 400 frames even when 480 are announced.
    const qint64 available = audio.data.size() / qint64(bytesPerSample * stride);
    const qint64 frames = std::min<qint64>(audio.frameCount, available);
    if (frames < 1 || frames > qint64(UINT32_MAX))
        return nullptr;
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(d.sampleRate, d.channelsPerFrame), quint32(frames));
    if (!buffer)
        return nullptr;
    buffer->setFrameLength(quint32(frames));
    float *out = buffer->floatChannelData(0);
    const auto *bytes = reinterpret_cast<const unsigned char *>(audio.data.constData());
    for (qint64 i = 0; i < frames; ++i) {
        const unsigned char *p = bytes + size_t(i) * stride * bytesPerSample;
        if (d.isFloat) {
            float value;
            std::memcpy(&value, p, 4);
            out[i] = value;
        } else if (d.bitsPerChannel == 16) {
            qint16 value;
            std::memcpy(&value, p, 2);
            out[i] = float(value) / 32768.0f;
        } else if (d.bitsPerChannel == 24) {
            // The three little-endian bytes go into the top of a 32-bit word, and the shift back
            // carries the sign down: bytes 00 00 80 give -8388608, hence -1.
            const qint32 value = qint32(quint32(p[0]) << 8 | quint32(p[1]) << 16 | quint32(p[2]) << 24) >> 8;
            out[i] = float(value) / 8388608.0f;
        } else if (d.bitsPerChannel == 32) {
            qint32 value;
            std::memcpy(&value, p, 4);
            // Scaled as a double, which holds each 32-bit integer exactly; the only rounding is
            // the final one to float.
            out[i] = float(double(value) * std::ldexp(1.0, -31));
        }
    }
    return buffer;
}

// Maps the RMS of channel 0 from the range -60 to 0 dB onto 0 to 1: an RMS of 0.1 is -20 dB and
// gives 40 / 60, about 0.67.
float VirtualAudioRouter::audioLevel(const AudioPCMBuffer *buffer)
{
    if (!buffer || !buffer->floatChannelData(0) || buffer->frameLength() == 0)
        return 0;
    const float *samples = buffer->floatChannelData(0);
    double sum = 0;
    for (quint32 i = 0; i < buffer->frameLength(); ++i) {
        const double s = samples[i * buffer->stride()];
        sum += s * s;
    }
    const double rms = std::sqrt(sum / buffer->frameLength());
    // The floor of 0.0001 keeps log10 away from 0; it equals -80 dB, which the clamp turns into 0.
    const double level = (20 * std::log10(std::max(rms, 0.0001)) + 60) / 60;
    return float(std::clamp(level, 0.0, 1.0));
}

// Largest absolute sample of channel 0. An empty or missing buffer gives 0, which
// makeStereoWithGain treats as too quiet to amplify.
float VirtualAudioRouter::peakLevel(const AudioPCMBuffer *buffer)
{
    if (!buffer || !buffer->floatChannelData(0))
        return 0;
    float peak = 0;
    const float *samples = buffer->floatChannelData(0);
    for (quint32 i = 0; i < buffer->frameLength(); ++i)
        peak = std::max(peak, std::fabs(samples[i * buffer->stride()]));
    return peak;
}

AudioPCMBufferPtr VirtualAudioRouter::copyBuffer(const AudioPCMBuffer &source)
{
    if (!source.floatChannelData(0))
        return nullptr;
    return source.copy();
}

// Joins the buffers in order into one. Samples are copied without converting the rate, so the
// buffers must already be at the rate of `format`. No frames at all, or more than a 32-bit count
// can hold, gives null.
AudioPCMBufferPtr VirtualAudioRouter::concatenateBuffers(const std::vector<AudioPCMBufferPtr> &buffers,
                                                         const AudioFormat &format)
{
    quint64 total = 0;
    for (const auto &buffer : buffers)
        total += buffer ? buffer->frameLength() : 0;
    if (total == 0 || total > UINT32_MAX)
        return nullptr;
    auto result = AudioPCMBuffer::make(format, quint32(total));
    if (!result || !result->floatChannelData(0))
        return nullptr;
    quint32 position = 0;
    for (const auto &buffer : buffers) {
        if (!buffer || !buffer->floatChannelData(0))
            continue;
        // Only the channels both buffers have.
        const quint32 channels = std::min(format.channelCount, buffer->format().channelCount);
        for (quint32 c = 0; c < channels; ++c) {
            const float *in = buffer->floatChannelData(c);
            float *out = result->floatChannelData(c);
            for (quint32 i = 0; i < buffer->frameLength(); ++i)
                out[(position + i) * result->stride()] = in[i * buffer->stride()];
        }
        // Buffers skipped above do not move the position, so the final length is set from it and
        // not from the total.
        position += buffer->frameLength();
    }
    result->setFrameLength(position);
    return result;
}

AudioPCMBufferPtr VirtualAudioRouter::makeStereoWithGain(const AudioPCMBuffer &source, const AudioFormat &format,
                                                         float *gainOut)
{
    auto result = AudioPCMBuffer::make(format, source.frameLength());
    if (!result)
        return nullptr;
    result->setFrameLength(source.frameLength());
    if (!source.floatChannelData(0) || !result->floatChannelData(0))
        return nullptr;
    const float peak = peakLevel(&source);
    // Aims for a peak of 0.8: a peak of 0.1 gets gain 8, while 0.02 would need 40, is held to 20
    // and ends at 0.4. At 0.001 or below the gain stays 1, so near-silence is not blown up into
    // noise.
    const float gain = peak > 0.001f ? std::min(0.8f / peak, 20.0f) : 1.0f;
    if (gainOut)
        *gainOut = gain;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Playback gain: %1x (peak was %2)")
                   .arg(QString::number(gain, 'f', 1), QString::number(peak, 'f', 4)));
    const float *in = source.floatChannelData(0);
    for (quint32 i = 0; i < source.frameLength(); ++i) {
        const float value = std::clamp(in[i * source.stride()] * gain, -1.0f, 1.0f);
        // Every channel the format has, however many that is.
        for (quint32 c = 0; c < format.channelCount; ++c)
            result->floatChannelData(c)[i * result->stride()] = value;
    }
    return result;
}

// Starts the capture, then the output, and keeps the streams and sets m_isRouting only when both
// run, so a throw leaves no routing active. Does nothing when routing already runs.
void VirtualAudioRouter::startRouting()
{
    if (m_isRouting)
        return;
    if (!selectedInputDevice)
        throw VirtualAudioRouterError::noInputDevice();
    if (!selectedOutputDevice)
        throw VirtualAudioRouterError::noOutputDevice();
    const AudioDeviceInfo input = *selectedInputDevice;
    const AudioDeviceInfo output = *selectedOutputDevice;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Starting routing: %1 -> %2").arg(input.name, output.name));
    quint64 routing = 0;
    {
        std::lock_guard lock(m_capture->mutex);
        routing = ++m_capture->routing;
        m_capture->queue.clear();
    }
    if (enableVoiceProcessing) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Warning: Voice processing may not work correctly with virtual devices"));
        consoleLog(QStringLiteral("[VirtualAudioRouter] Consider using RNNoise engine instead for better compatibility"));
    }
    const auto captureDevice = findCaptureDevice(input);
    if (!captureDevice)
        throw VirtualAudioRouterError::deviceSetupFailed(QStringLiteral("Could not find capture device for: ") + input.name);
    consoleLog(QStringLiteral("[VirtualAudioRouter] Using capture device: ") + captureDevice->description);

    const AudioFormat inputFormat = AudioFormat::standard(48000, 1);
    m_currentInputFormat = inputFormat;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Input format: ") + inputFormat.description());

    // The capture hands each block to the capture queue; the queued work keeps the capture side
    // alive, never the router.
    std::weak_ptr<CaptureSide> weakSide = m_capture;
    std::weak_ptr<int> alive = m_lifetime;
    SerialQueue *queue = &m_captureQueue;
    MainLoop *mainLoop = &m_mainLoop;
    // Copied once here and shared by the blocks, so the capture queue does not read
    // m_onLevelUpdate itself.
    auto levelCallback = std::make_shared<LevelCallback>(m_onLevelUpdate);
    auto onCaptured = [weakSide, alive, queue, mainLoop, levelCallback, routing](const CapturedAudio &audio) {
        auto side = weakSide.lock();
        if (!side)
            return;
        queue->async([side, audio, alive, mainLoop, levelCallback, routing] {
            AudioBufferCallback process;
            {
                std::lock_guard lock(side->mutex);
                if (side->routing != routing)
                    return;
                // Copied out so that it runs without the lock; a slow engine then does not hold up
                // the main thread's calls.
                process = side->onAudioBuffer;
            }
            auto buffer = convertToFloatBuffer(audio);
            if (!buffer)
                return;
            const float inputLevel = audioLevel(buffer.get());
            // Without a callback, or when it returns null, the captured block goes through
            // unchanged.
            AudioPCMBufferPtr processed = process ? process(buffer) : buffer;
            if (!processed)
                processed = buffer;
            const float outputLevel = audioLevel(processed.get());
            const qint64 count = ++g_processedBufferCount;
            if (count % 100 == 0)
                consoleLog(QStringLiteral("[VirtualAudioRouter] Buffer #%1: input=%2, output=%3, frames=%4")
                               .arg(count)
                               .arg(QString::number(inputLevel, 'f', 3), QString::number(outputLevel, 'f', 3))
                               .arg(buffer->frameLength()));
            {
                std::lock_guard lock(side->mutex);
                // Routing stopped while the engine ran.
                if (side->routing != routing)
                    return;
                side->queue.write(*processed);
                if (side->isRecording) {
                    // The length is checked before the block is added, so a recording may pass the
                    // limit by less than one block. The block that finds the limit reached is not
                    // stored and ends the recording.
                    if (side->recordedDurationLocked() < maxRecordingDuration) {
                        if (auto copy = copyBuffer(*buffer))
                            side->originalBuffers.push_back(copy);
                        if (auto copy = copyBuffer(*processed))
                            side->recordedBuffers.push_back(copy);
                    } else {
                        side->isRecording = false;
                        consoleLog(QStringLiteral("[VirtualAudioRouter] Recording auto-stopped (max duration reached)"));
                    }
                }
            }
            // The routing is checked once more on the main loop, so no level arrives after
            // stopRouting has returned. The lock is released before the callback, which may then
            // call router methods that take it.
            mainLoop->post([side, alive, levelCallback, inputLevel, outputLevel, routing] {
                {
                    std::lock_guard lock(side->mutex);
                    if (side->routing != routing)
                        return;
                }
                if (alive.lock() && *levelCallback)
                    (*levelCallback)(inputLevel, outputLevel);
            });
        });
    };

    QString error;
    auto captureStream = m_audio.startCapture(*captureDevice, 48000, 1, onCaptured, &error);
    if (!captureStream)
        throw VirtualAudioRouterError::deviceSetupFailed(QStringLiteral("Failed to create audio input: ") + error);
    consoleLog(QStringLiteral("[VirtualAudioRouter] Capture session started"));

    AudioDevice outputDevice{output.id, output.uid, output.name};
    std::shared_ptr<CaptureSide> side = m_capture;
    auto outputStream = m_audio.startPlayback(
        outputDevice, 48000, 2,
        [side](float *const *channels, int channelCount, quint32 frameCount) {
            side->queue.render(channels, channelCount, frameCount);
        },
        &error);
    if (!outputStream) {
        // Capture is already running here and has to end with the failed start.
        captureStream.reset();
        throw VirtualAudioRouterError::deviceSetupFailed(QStringLiteral("Failed to start output engine: ") + error);
    }
    m_captureStream = std::move(captureStream);
    m_outputStream = std::move(outputStream);
    consoleLog(QStringLiteral("[VirtualAudioRouter] Output engine started"));
    m_isRouting = true;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Routing started successfully"));
}

// The recording and playback end first, then the streams. The routing number moves on last, and
// blocks still waiting in the capture queue then see a mismatch and are dropped. Recorded buffers
// stay available.
void VirtualAudioRouter::stopRouting()
{
    if (!m_isRouting)
        return;
    stopRecording();
    stopPlayback();
    m_captureStream.reset();
    m_outputStream.reset();
    m_isRouting = false;
    m_currentInputFormat.reset();
    {
        std::lock_guard lock(m_capture->mutex);
        ++m_capture->routing;
        m_capture->queue.clear();
    }
    consoleLog(QStringLiteral("[VirtualAudioRouter] Routing stopped"));
}

// Needs an active routing, which supplies the blocks and the format. Buffers held from earlier are
// dropped, including those set by loadBuffersForPlayback.
void VirtualAudioRouter::startRecording()
{
    std::lock_guard lock(m_capture->mutex);
    if (!m_isRouting || m_capture->isRecording) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Cannot start recording - routing not active or already recording"));
        return;
    }
    m_capture->originalBuffers.clear();
    m_capture->recordedBuffers.clear();
    m_capture->recordingFormat = m_currentInputFormat;
    m_capture->isRecording = true;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Recording started with format: ")
               + (m_currentInputFormat ? m_currentInputFormat->description() : QString()));
}

// Only the flag changes; buffers and format stay for playback. When the capture queue has already
// ended the recording, this returns without a log line.
void VirtualAudioRouter::stopRecording()
{
    std::lock_guard lock(m_capture->mutex);
    if (!m_capture->isRecording)
        return;
    m_capture->isRecording = false;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Recording stopped - captured %1 buffers, %2 total frames")
                   .arg(m_capture->recordedBuffers.size())
                   .arg(qint64(framesOf(m_capture->recordedBuffers))));
}

// stopRecording takes the same non-recursive lock, so it must return before the lock is taken
// here. The recording format is kept.
void VirtualAudioRouter::clearRecording()
{
    stopRecording();
    {
        std::lock_guard lock(m_capture->mutex);
        m_capture->originalBuffers.clear();
        m_capture->recordedBuffers.clear();
    }
    consoleLog(QStringLiteral("[VirtualAudioRouter] Recording cleared"));
}

bool VirtualAudioRouter::isRecording() const
{
    std::lock_guard lock(m_capture->mutex);
    return m_capture->isRecording;
}

double VirtualAudioRouter::recordedDuration() const
{
    std::lock_guard lock(m_capture->mutex);
    return m_capture->recordedDurationLocked();
}

std::vector<AudioPCMBufferPtr> VirtualAudioRouter::originalBuffers() const
{
    std::lock_guard lock(m_capture->mutex);
    return m_capture->originalBuffers;
}

std::vector<AudioPCMBufferPtr> VirtualAudioRouter::recordedBuffers() const
{
    std::lock_guard lock(m_capture->mutex);
    return m_capture->recordedBuffers;
}

std::optional<AudioFormat> VirtualAudioRouter::recordingFormat() const
{
    std::lock_guard lock(m_capture->mutex);
    return m_capture->recordingFormat;
}

// Replaces the recorded list so that startPlayback plays it; the original list stays as it was.
// Playback stops first, as startPlayback refuses to start over a running one.
void VirtualAudioRouter::loadBuffersForPlayback(const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format)
{
    stopPlayback();
    {
        std::lock_guard lock(m_capture->mutex);
        m_capture->recordedBuffers = buffers;
        m_capture->recordingFormat = format;
    }
    consoleLog(QStringLiteral("[VirtualAudioRouter] Loaded %1 buffers for playback").arg(buffers.size()));
}

// Two passes: the first takes a device whose name suggests built-in speakers, wherever it stands
// in the list; the second takes the first device that is not virtual. Nothing is returned when
// only virtual ones exist.
std::optional<AudioDeviceInfo> VirtualAudioRouter::findSpeakerDevice() const
{
    const auto outputs = listAudioDevices(AudioDirection::output);
    // Virtual devices are skipped in both steps: the test must not play into the meeting.
    for (const auto &device : outputs) {
        const QString name = device.name.toLower();
        if (!device.isVirtualDevice()
            && (name.contains(QLatin1String("built-in")) || name.contains(QLatin1String("macbook"))
                || name.contains(QLatin1String("speaker"))))
            return device;
    }
    for (const auto &device : outputs) {
        if (!device.isVirtualDevice())
            return device;
    }
    return std::nullopt;
}

// Opens a stereo stream that stays silent until an entry is scheduled. On failure it returns false
// and leaves m_player and m_playbackStream as they were. On success the caller must set
// m_isPlaying, without which completions are ignored. verifyDevice changes only what is logged.
bool VirtualAudioRouter::openPlayer(double sampleRate, bool verifyDevice)
{
    const auto speaker = findSpeakerDevice();
    std::optional<AudioDevice> device;
    if (speaker) {
        if (verifyDevice)
            consoleLog(QStringLiteral("[VirtualAudioRouter] Found speaker device: %1 (ID: %2)").arg(speaker->name).arg(speaker->id));
        else
            consoleLog(QStringLiteral("[VirtualAudioRouter] Found speaker device: ") + speaker->name);
        device = AudioDevice{speaker->id, speaker->uid, speaker->name};
    } else if (verifyDevice) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Warning: No built-in speakers found!"));
    }
    auto player = std::make_shared<Player>();
    player->playbackNumber = ++m_playbackNumber;
    std::weak_ptr<int> alive = m_lifetime;
    MainLoop *mainLoop = &m_mainLoop;
    player->onCompleted = [this, alive, mainLoop](quint64 playback, qint64 chunk) {
        mainLoop->post([this, alive, playback, chunk] {
            // A completion may arrive after a stop or after another playback has begun; the number
            // and the flag turn it away.
            if (!alive.lock() || playback != m_playbackNumber || !m_isPlaying)
                return;
            // Streaming ends only when the last chunk has played and finishStreaming was called:
            // with 3 chunks scheduled, the completions of 1 and 2 change nothing.
            if (chunk == 0 || (m_streamingFinished && m_streamingBufferCount == chunk))
                finishPlayback(playback);
        });
    };
    QString error;
    // The render callback holds the player as well, so resetting m_player does not pull it from
    // under a render in progress.
    auto stream = m_audio.startPlayback(
        device, sampleRate, 2,
        [player](float *const *channels, int count, quint32 frames) { player->render(channels, count, frames); }, &error);
    if (!stream) {
        consoleLog((verifyDevice ? QStringLiteral("[VirtualAudioRouter] Failed to start playback engine: ")
                                 : QStringLiteral("[VirtualAudioRouter] Failed to start streaming playback: "))
                   + error);
        return false;
    }
    if (verifyDevice && speaker) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Output device set successfully"));
        const AudioDevice used = stream->device();
        consoleLog(QStringLiteral("[VirtualAudioRouter] Verified output device: %1 (ID: %2)").arg(used.description).arg(used.index));
    }
    m_player = player;
    m_playbackStream = std::move(stream);
    return true;
}

// Joins the recorded buffers into one entry, raises quiet audio and plays it as chunk 0, whose
// completion ends the playback. The audio is prepared before the stream is opened, so a failed
// conversion leaves no stream behind. Failures are only logged; isPlaying then stays unchanged.
void VirtualAudioRouter::startPlayback()
{
    const auto buffers = recordedBuffers();
    const auto format = recordingFormat();
    consoleLog(QStringLiteral("[VirtualAudioRouter] startPlayback called - buffers: %1, isPlaying: %2")
                   .arg(buffers.size())
                   .arg(boolText(m_isPlaying)));
    if (buffers.empty()) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] No recorded audio to play"));
        return;
    }
    if (m_isPlaying) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Already playing"));
        return;
    }
    if (!format) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] No recording format available"));
        return;
    }
    consoleLog(QStringLiteral("[VirtualAudioRouter] Playback format: ") + format->description());
    const AudioFormat playbackFormat = AudioFormat::standard(format->sampleRate, 2);
    auto combined = concatenateBuffers(buffers, *format);
    auto stereo = combined ? makeStereoWithGain(*combined, playbackFormat) : nullptr;
    if (!stereo) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Failed to create playback buffer"));
        return;
    }
    if (!openPlayer(format->sampleRate, true))
        return;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Playback engine running: true"));
    consoleLog(QStringLiteral("[VirtualAudioRouter] Combined buffer: %1 frames, max level: %2")
                   .arg(combined->frameLength())
                   .arg(peakLevel(combined.get())));
    consoleLog(QStringLiteral("[VirtualAudioRouter] Stereo buffer: %1 frames").arg(stereo->frameLength()));
    Player::Entry entry;
    for (quint32 c = 0; c < 2; ++c)
        entry.planes.emplace_back(stereo->floatChannelData(c), stereo->floatChannelData(c) + stereo->frameLength());
    {
        std::lock_guard lock(m_player->mutex);
        m_player->entries.push_back(std::move(entry));
        m_player->started = true;
    }
    m_isPlaying = true;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Player is playing: true"));
    consoleLog(QStringLiteral("[VirtualAudioRouter] Playback started - duration: %1s")
                   .arg(QString::number(recordedDuration(), 'f', 1)));
}

// Ends a playback that has run to its end; the callers have already matched its number. The
// counters and flags go back to what the next playback starts from.
void VirtualAudioRouter::finishPlayback(quint64)
{
    m_isPlaying = false;
    m_playbackStream.reset();
    m_player.reset();
    m_streamingBufferCount = 0;
    m_streamingFinished = false;
    m_playerStarted = false;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Playback finished"));
}

// Returns early when nothing plays. Completions already posted find m_isPlaying false, or a newer
// number, and do nothing.
void VirtualAudioRouter::stopPlayback()
{
    if (!m_isPlaying)
        return;
    m_playbackStream.reset();
    m_player.reset();
    m_isPlaying = false;
    m_streamingBufferCount = 0;
    m_streamingFinished = false;
    m_playerStarted = false;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Playback stopped"));
}

// The order of calls is this, then scheduleStreamingBuffer for each chunk, then finishStreaming,
// without which the playback stays open after the last chunk.
bool VirtualAudioRouter::startStreamingPlayback(const AudioFormat &format)
{
    consoleLog(QStringLiteral("[VirtualAudioRouter] Starting streaming playback"));
    if (m_isPlaying) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Already playing"));
        return false;
    }
    {
        std::lock_guard lock(m_capture->mutex);
        // scheduleStreamingBuffer reads the format back from here, so the chunks must be at this
        // rate.
        m_capture->recordingFormat = format;
    }
    m_streamingBufferCount = 0;
    m_streamingFinished = false;
    if (!openPlayer(format.sampleRate, false))
        return false;
    m_isPlaying = true;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Streaming playback engine started (waiting for first buffer)"));
    return true;
}

// Spreads one chunk of mono samples over two channels, with a gain taken from this chunk alone,
// and queues it behind the others. A chunk that fails to convert gets no number, so the count
// stays equal to the entries queued.
void VirtualAudioRouter::scheduleStreamingBuffer(const std::vector<float> &samples)
{
    const auto format = recordingFormat();
    if (!m_isPlaying || !m_player || !format) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Cannot schedule buffer - not playing or missing player/format"));
        return;
    }
    const AudioFormat stereoFormat = AudioFormat::standard(format->sampleRate, 2);
    auto mono = AudioPCMBuffer::make(*format, quint32(samples.size()));
    if (!mono || !mono->floatChannelData(0)) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Failed to create mono buffer"));
        return;
    }
    mono->setFrameLength(quint32(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i)
        mono->floatChannelData(0)[i * mono->stride()] = samples[i];
    auto stereo = makeStereoWithGain(*mono, stereoFormat);
    if (!stereo) {
        consoleLog(QStringLiteral("[VirtualAudioRouter] Failed to convert to stereo"));
        return;
    }
    // Counted up first, so the first chunk is 1 and not the 0 of a whole recording. The count is
    // also what the last completion is compared with.
    const qint64 number = ++m_streamingBufferCount;
    Player::Entry entry;
    entry.chunkNumber = number;
    for (quint32 c = 0; c < 2; ++c)
        entry.planes.emplace_back(stereo->floatChannelData(c), stereo->floatChannelData(c) + stereo->frameLength());
    {
        std::lock_guard lock(m_player->mutex);
        m_player->entries.push_back(std::move(entry));
        m_player->started = true;
    }
    if (!m_playerStarted) {
        m_playerStarted = true;
        consoleLog(QStringLiteral("[VirtualAudioRouter] Player started after first buffer"));
    }
    consoleLog(QStringLiteral("[VirtualAudioRouter] Scheduled streaming buffer #%1: %2 samples").arg(number).arg(samples.size()));
}

void VirtualAudioRouter::finishStreaming()
{
    m_streamingFinished = true;
    consoleLog(QStringLiteral("[VirtualAudioRouter] Streaming playback finishing after %1 buffers").arg(m_streamingBufferCount));
    // When every chunk has already played, no completion is left to end the playback.
    if (m_isPlaying && m_player) {
        bool empty;
        {
            std::lock_guard lock(m_player->mutex);
            empty = m_player->entries.empty();
        }
        // The last completion may still be waiting in the main loop; it then finds m_isPlaying
        // false and does nothing.
        if (empty && m_streamingBufferCount > 0)
            finishPlayback(m_playbackNumber);
    }
}
