#pragma once

#include "Audio/Noise/ProcessedAudioQueue.h"
#include "Core/Models/AudioDeviceInfo.h"
#include "Platform/Audio/AudioPCMBuffer.h"
#include "Platform/Audio/AudioSystem.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class MainLoop;
class SerialQueue;

// Carries the selected microphone through the noise engine into the virtual output device: lists
// devices, captures the microphone as 48 kHz one-channel float, hands each buffer to
// `onAudioBuffer` on the capture queue, queues the result for the output stream and reports
// levels. It also keeps the test recording and plays recordings back on the speakers.
//
// Threads: everything public is called on the main thread. Captured blocks are handled on the
// capture queue; the output renders on the sound server's thread from the processed audio
// queue. State shared with the capture queue (the engine callback, the recording) sits behind
// one lock in the capture side, which outlives the router while queued work still holds it.
class VirtualAudioRouter {
public:
    using AudioBufferCallback = std::function<AudioPCMBufferPtr(const AudioPCMBufferPtr &)>;
    using LevelCallback = std::function<void(float input, float output)>;

    VirtualAudioRouter(AudioSystem &audio, MainLoop &mainLoop, SerialQueue &captureQueue);
    ~VirtualAudioRouter();

    // Devices.
    std::vector<AudioDeviceInfo> inputDevices;
    std::vector<AudioDeviceInfo> outputDevices;
    std::optional<AudioDeviceInfo> selectedInputDevice;
    std::optional<AudioDeviceInfo> selectedOutputDevice;
    bool enableVoiceProcessing = false;

    void refreshDevices();
    bool hasVirtualOutputDevice() const;
    std::optional<AudioDeviceInfo> findVirtualOutputDevice() const;
    std::vector<AudioDeviceInfo> listAudioDevices(AudioDirection direction) const;

    // The engine's processing; handed over to the capture queue atomically.
    void setOnAudioBuffer(AudioBufferCallback callback);
    void setOnLevelUpdate(LevelCallback callback);

    // Throws VirtualAudioRouterError.
    void startRouting();
    void stopRouting();
    bool isRouting() const { return m_isRouting; }
    std::optional<AudioFormat> currentInputFormat() const { return m_currentInputFormat; }

    // Test recording.
    void startRecording();
    void stopRecording();
    void clearRecording();
    bool isRecording() const;
    double recordedDuration() const;
    std::vector<AudioPCMBufferPtr> originalBuffers() const;
    std::vector<AudioPCMBufferPtr> recordedBuffers() const;
    std::optional<AudioFormat> recordingFormat() const;
    static constexpr double maxRecordingDuration = 30.0;

    // Test playback on the speakers.
    void loadBuffersForPlayback(const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format);
    void startPlayback();
    void stopPlayback();
    bool isPlaying() const { return m_isPlaying; }
    bool startStreamingPlayback(const AudioFormat &format);
    void scheduleStreamingBuffer(const std::vector<float> &samples);
    void finishStreaming();
    qint64 streamingBufferCount() const { return m_streamingBufferCount; }
    std::optional<AudioDeviceInfo> findSpeakerDevice() const;

    // Helpers, public for tests.
    static AudioPCMBufferPtr convertToFloatBuffer(const CapturedAudio &audio);
    static float audioLevel(const AudioPCMBuffer *buffer);
    static float peakLevel(const AudioPCMBuffer *buffer);
    static AudioPCMBufferPtr concatenateBuffers(const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format);
    // Channel 0 times a gain that brings the peak to 0.8 (at most 20x), into every channel of
    // the result; `gain` receives the factor.
    static AudioPCMBufferPtr makeStereoWithGain(const AudioPCMBuffer &source, const AudioFormat &format,
                                                float *gain = nullptr);
    static AudioPCMBufferPtr copyBuffer(const AudioPCMBuffer &source);
    static qint64 processedBufferCount();

    ProcessedAudioQueue &processedBufferQueue();

private:
    struct CaptureSide;
    struct Player;

    std::optional<AudioDevice> findCaptureDevice(const AudioDeviceInfo &device);
    void finishPlayback(quint64 playbackNumber);
    bool openPlayer(double sampleRate, bool verifyDevice);

    AudioSystem &m_audio;
    MainLoop &m_mainLoop;
    SerialQueue &m_captureQueue;
    std::shared_ptr<CaptureSide> m_capture;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    std::unique_ptr<AudioCaptureStream> m_captureStream;
    std::unique_ptr<AudioPlaybackStream> m_outputStream;
    std::optional<AudioFormat> m_currentInputFormat;
    bool m_isRouting = false;

    LevelCallback m_onLevelUpdate;
    std::shared_ptr<Player> m_player;
    std::unique_ptr<AudioPlaybackStream> m_playbackStream;
    bool m_isPlaying = false;
    quint64 m_playbackNumber = 0;
    qint64 m_streamingBufferCount = 0;
    bool m_streamingFinished = false;
    bool m_playerStarted = false;
};
