#pragma once

#include "Platform/Audio/AudioSystem.h"

#include <mutex>

// A scripted sound server for tests: the test sets the devices and failures, pushes captured
// blocks into the running capture and pulls render blocks from the running playbacks.
class SimulatedAudioSystem final : public AudioSystem {
public:
    std::vector<AudioDevice> devices(AudioDirection direction) override;
    std::optional<AudioDevice> defaultDevice(AudioDirection direction) override;
    std::vector<QString> inputsInUseByOtherProcesses() override;
    void setDevicesChangedHandler(std::function<void()> handler) override;
    std::unique_ptr<AudioCaptureStream> startCapture(const AudioDevice &device, double sampleRate, quint32 channels,
                                                     AudioCaptureCallback callback, QString *error) override;
    std::unique_ptr<AudioPlaybackStream> startPlayback(const std::optional<AudioDevice> &device, double sampleRate,
                                                       quint32 channels, AudioRenderCallback render,
                                                       QString *error) override;

    // Script: the lists (changing them calls the handler), the default input, the input in use,
    // and failures of the next starts.
    void setDevices(AudioDirection direction, std::vector<AudioDevice> devices);
    void setDefaultDevice(AudioDirection direction, std::optional<AudioDevice> device);
    void setInputInUse(std::optional<QString> description);
    void setListingFails(bool fails);
    void setCaptureError(std::optional<QString> error);
    void setPlaybackError(std::optional<QString> error);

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
    // Pulls one render block from the playback at that position; planes of `frameCount`.
    std::vector<std::vector<float>> pullRender(int playback, quint32 frameCount);

private:
    struct Capture;
    struct Playback;
    class CaptureHandle;
    class PlaybackHandle;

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
    std::shared_ptr<Capture> m_capture;
    std::vector<std::shared_ptr<Playback>> m_playbacks;
};
