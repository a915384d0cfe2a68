#include "Platform/Audio/SimulatedAudioSystem.h"

#include <algorithm>
#include <cstring>

struct SimulatedAudioSystem::Capture {
    AudioDevice device;
    double sampleRate = 0;
    quint32 channels = 0;
    AudioCaptureCallback callback;
};

struct SimulatedAudioSystem::Playback {
    std::optional<AudioDevice> device;
    quint32 channels = 0;
    AudioRenderCallback render;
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
        std::erase(m_system.m_playbacks, m_playback);
    }
    AudioDevice device() const override { return m_playback->device.value_or(AudioDevice{}); }

private:
    SimulatedAudioSystem &m_system;
    std::shared_ptr<Playback> m_playback;
};

std::vector<AudioDevice> SimulatedAudioSystem::devices(AudioDirection direction)
{
    std::lock_guard lock(m_mutex);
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

std::unique_ptr<AudioCaptureStream> SimulatedAudioSystem::startCapture(const AudioDevice &device, double sampleRate,
                                                                       quint32 channels, AudioCaptureCallback callback,
                                                                       QString *error)
{
    std::lock_guard lock(m_mutex);
    if (m_captureError) {
        if (error)
            *error = *m_captureError;
        return nullptr;
    }
    m_capture = std::make_shared<Capture>(Capture{device, sampleRate, channels, std::move(callback)});
    return std::make_unique<CaptureHandle>(*this, m_capture);
}

std::unique_ptr<AudioPlaybackStream> SimulatedAudioSystem::startPlayback(const std::optional<AudioDevice> &device,
                                                                         double, quint32 channels,
                                                                         AudioRenderCallback render, QString *error)
{
    std::lock_guard lock(m_mutex);
    if (m_playbackError) {
        if (error)
            *error = *m_playbackError;
        return nullptr;
    }
    auto playback = std::make_shared<Playback>(Playback{device, channels, std::move(render)});
    m_playbacks.push_back(playback);
    return std::make_unique<PlaybackHandle>(*this, playback);
}

void SimulatedAudioSystem::setDevices(AudioDirection direction, std::vector<AudioDevice> devices)
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        (direction == AudioDirection::input ? m_inputs : m_outputs) = std::move(devices);
        handler = m_devicesChanged;
    }
    if (handler)
        handler();
}

void SimulatedAudioSystem::setDefaultDevice(AudioDirection direction, std::optional<AudioDevice> device)
{
    std::lock_guard lock(m_mutex);
    (direction == AudioDirection::input ? m_defaultInput : m_defaultOutput) = std::move(device);
}

void SimulatedAudioSystem::setInputInUse(std::optional<QString> description)
{
    std::lock_guard lock(m_mutex);
    m_inputInUse = std::move(description);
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

std::vector<std::vector<float>> SimulatedAudioSystem::pullRender(int index, quint32 frameCount)
{
    std::shared_ptr<Playback> playback;
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= int(m_playbacks.size()))
            return {};
        playback = m_playbacks[size_t(index)];
    }
    // Planes start with a marker so that a render step that writes nothing shows.
    std::vector<std::vector<float>> planes(playback->channels, std::vector<float>(frameCount, -2.0f));
    std::vector<float *> pointers;
    for (auto &plane : planes)
        pointers.push_back(plane.data());
    playback->render(pointers.data(), int(pointers.size()), frameCount);
    return planes;
}
