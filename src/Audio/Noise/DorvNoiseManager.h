#pragma once

#include "Audio/Noise/DorvNoiseEngine.h"
#include "Audio/Noise/FrameDenoiser.h"
#include "Core/Models/AudioDeviceInfo.h"
#include "Core/Models/DorvNoiseSettings.h"
#include "Core/Models/TestRecording.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppleVoiceProcessingEngine;
class AudioSystem;
class MainLoop;
class MicrophonePermission;
class NoiseSeparation;
class NotificationCenter;
class NotificationObservation;
class Preferences;
class RNNoiseEngine;
class SerialQueue;
class TestRecordingManager;
class Timer;
class VirtualAudioRouter;
class VoiceIsolationEngine;
class VoiceProfileManager;

// The services the noise-suppression manager runs on.
struct DorvNoiseServices {
    Preferences *preferences = nullptr;
    MainLoop *mainLoop = nullptr;
    NotificationCenter *notifications = nullptr;
    AudioSystem *audio = nullptr;
    MicrophonePermission *microphone = nullptr;
    // The serial capture queue "com.dorv.audioCapture".
    SerialQueue *captureQueue = nullptr;
    VoiceProfileManager *voiceProfiles = nullptr;
    TestRecordingManager *testRecordings = nullptr;
    NoiseSeparation *separation = nullptr;
    // The frame denoiser behind the RNNoise engine; makeDefaultFrameDenoiserLibrary() when none is given.
    std::shared_ptr<FrameDenoiserLibrary> denoiser;
};

// The one object through which the program uses microphone noise suppression: its settings,
// the router from the microphone to the virtual device, the engines, automatic enabling for
// meetings and microphone use, and the test recordings. Confined to the main thread; only the
// engine callback runs on the capture queue, reading the current engine through an atomic.
class DorvNoiseManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isMicrophoneInUse READ isMicrophoneInUse NOTIFY isMicrophoneInUseChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(double recordedDuration READ recordedDuration NOTIFY recordedDurationChanged)

public:
    using EngineType = DorvNoiseSettings::EngineType;
    using Completion = std::function<void(std::exception_ptr error)>;

    explicit DorvNoiseManager(DorvNoiseServices services, QObject *parent = nullptr);
    ~DorvNoiseManager() override;
    static DorvNoiseManager &shared();

    static inline const QString settingsKey = QStringLiteral("DorvNoiseSettings");
    static inline const QString meetingDetectedNotification = QStringLiteral("com.dorv.meetingDetected");
    static inline const QString meetingEndedNotification = QStringLiteral("com.dorv.meetingEnded");
    // The engine the meeting switch selects.
    static constexpr EngineType meetingEngine = EngineType::voiceIsolation;

    // Settings: every assignment stores the record and applies the change.
    const DorvNoiseSettings &settings() const { return m_settings; }
    void setSettings(const DorvNoiseSettings &settings);
    void loadSettings();
    void saveSettings();
    void applySettingsChange(const DorvNoiseSettings &old);

    bool isActive() const { return m_isActive; }
    QString statusMessage() const { return m_statusMessage; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool isMicrophoneInUse() const { return m_isMicrophoneInUse; }
    bool isRecording() const { return m_isRecording; }
    bool isPlaying() const { return m_isPlaying; }
    bool isProcessing() const { return m_isProcessing; }
    double recordedDuration() const { return m_recordedDuration; }
    const std::vector<AudioDeviceInfo> &availableInputDevices() const { return m_availableInputDevices; }
    const std::vector<AudioDeviceInfo> &availableOutputDevices() const { return m_availableOutputDevices; }
    float inputLevel() const { return m_inputLevel; }
    float outputLevel() const { return m_outputLevel; }
    bool wasManuallyEnabled() const { return m_wasManuallyEnabled; }
    std::optional<EngineType> engineBeforeMeeting() const { return m_engineBeforeMeeting; }
    bool switchedToVoiceIsolationForMeeting() const { return m_switchedToVoiceIsolationForMeeting; }
    bool enabledForMicrophoneUse() const { return m_enabledForMicrophoneUse; }
    // Set by the testing screen to cancel processing.
    std::atomic<bool> processingCancelled = false;

    VirtualAudioRouter &router() { return *m_router; }
    TestRecordingManager &testRecordingManager() { return m_testRecordings; }
    std::shared_ptr<DorvNoiseEngine> currentEngine() const;

    // Operations; the asynchronous ones report through `done` on the main thread (a null error
    // on success).
    void start(Completion done = {});
    void stop();
    void toggle(std::function<void()> done = {});
    void switchEngine(EngineType type, std::function<void()> done = {});
    void refreshDevices();
    void startTestRecording();
    void toggleTestRecording();
    void toggleTestPlayback();
    // Throws TestRecordingError or the store's errors.
    TestRecording saveTestRecording();
    void processTestRecording(const TestRecording &recording, Completion done = {});
    void requestMicrophonePermission(std::function<void(bool)> done);
    // The testing screen publishes these itself after it clears or loads a recording.
    void setIsRecording(bool recording);
    void setIsPlaying(bool playing);
    void setRecordedDuration(double duration);

    // Automatic enabling.
    void handleMeetingDetected();
    void handleMeetingEnded();
    void checkMicrophoneUsage();
    bool isAnyInputDeviceInUse();

    // An error as a log line prints it: the case name where the error has one.
    static QString plainErrorText(std::exception_ptr error);
    static QString describe(std::exception_ptr error);

signals:
    void settingsChanged();
    void isActiveChanged();
    void statusMessageChanged();
    void errorMessageChanged();
    void isMicrophoneInUseChanged();
    void isRecordingChanged();
    void isPlayingChanged();
    void isProcessingChanged();
    void recordedDurationChanged();
    void availableDevicesChanged();

private:
    void serverStateChanged(bool available);
    void setStatusMessage(const QString &text);
    void setErrorMessage(std::optional<QString> text);
    void setIsActive(bool active);
    void setIsProcessing(bool processing);
    void continueStart(Completion done);
    std::shared_ptr<DorvNoiseEngine> engineFor(EngineType type);
    std::shared_ptr<VoiceIsolationEngine> voiceIsolationEngine();
    std::shared_ptr<DorvNoiseEngine> offlineEngineFor(EngineType type);
    void observeMeetings();
    void startMicrophoneDetection();
    void runSeparationPath(const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format,
                           std::function<void(std::exception_ptr)> finish);
    void runEnginePath(EngineType type, const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format);

    DorvNoiseServices m_services;
    MainLoop &m_mainLoop;
    VoiceProfileManager &m_voiceProfiles;
    TestRecordingManager &m_testRecordings;
    // Before m_separation, which refers to it when no separation service is given.
    std::unique_ptr<NoiseSeparation> m_ownSeparation;
    NoiseSeparation &m_separation;
    std::unique_ptr<VirtualAudioRouter> m_router;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);

    DorvNoiseSettings m_settings;
    bool m_isActive = false;
    int m_serverStateHandler = 0;
    bool m_resumeWhenServerReturns = false;
    QString m_statusMessage = QStringLiteral("Ready");
    std::optional<QString> m_errorMessage;
    bool m_isMicrophoneInUse = false;
    std::vector<AudioDeviceInfo> m_availableInputDevices;
    std::vector<AudioDeviceInfo> m_availableOutputDevices;
    bool m_isRecording = false;
    bool m_isPlaying = false;
    bool m_isProcessing = false;
    double m_recordedDuration = 0;
    float m_inputLevel = 0;
    float m_outputLevel = 0;

    // The current engine, shared with the capture queue's callback under its own lock.
    struct EngineSlot;
    std::shared_ptr<EngineSlot> m_engineSlot;
    void setCurrentEngine(std::shared_ptr<DorvNoiseEngine> engine);
    bool m_wasManuallyEnabled = false;
    std::optional<EngineType> m_engineBeforeMeeting;
    bool m_switchedToVoiceIsolationForMeeting = false;
    bool m_enabledForMicrophoneUse = false;
    std::unique_ptr<NotificationObservation> m_meetingObserver;
    std::unique_ptr<NotificationObservation> m_meetingEndedObserver;
    std::unique_ptr<Timer> m_microphoneDetectionTimer;
    // Whether the audio system tells when recordings start and end (then no timer runs).
    bool m_watchesRecordings = false;

    std::shared_ptr<AppleVoiceProcessingEngine> m_appleEngine;
    std::shared_ptr<RNNoiseEngine> m_rnnoiseEngine;
    std::shared_ptr<VoiceIsolationEngine> m_voiceIsolationEngine;
};
