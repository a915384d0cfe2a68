#pragma once

#include "Audio/VoiceProfile/VoiceProfile.h"
#include "Audio/VoiceProfile/WizardMicrophone.h"
#include "Audio/VoiceProfile/WizardStep.h"
#include "Platform/Runtime/MainLoop.h"

#include <QObject>
#include <memory>
#include <span>
#include <vector>

class Clock;
class SpeakerEmbeddingExtractor;
class VoiceProfileManager;

// Drives one presentation of the voice-profile wizard: the microphone permission and capture,
// the live input and background-noise levels, the recording of the training phrases (15 s at
// most each), their quality scores, and the embeddings and profile made from them. Everything
// runs on the main thread; capture blocks, the permission answer and timers are moved there.
class VoiceProfileWizardViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString step READ stepName NOTIFY currentStepChanged)
    Q_PROPERTY(int phraseIndex READ phraseIndex NOTIFY currentStepChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY currentStepChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(float noiseLevel READ noiseLevel NOTIFY noiseLevelChanged)
    Q_PROPERTY(bool isEnvironmentOK READ isEnvironmentOK NOTIFY isEnvironmentOKChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(bool hasRecordedBuffer READ hasRecordedBuffer NOTIFY currentRecordedBufferChanged)
    Q_PROPERTY(float processingProgress READ processingProgress NOTIFY processingProgressChanged)
    Q_PROPERTY(QString processingStatus READ processingStatus NOTIFY processingStatusChanged)
    Q_PROPERTY(float profileQualityScore READ profileQualityScore NOTIFY profileQualityScoreChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY overallProgressChanged)

public:
    static constexpr quint32 framesPerBlock = 1024;
    static constexpr double recordingLimit = 15.0;

    VoiceProfileWizardViewModel(WizardMicrophone &microphone, MainLoop &mainLoop, const Clock &clock,
                                VoiceProfileManager &profileManager, SpeakerEmbeddingExtractor &embeddingExtractor,
                                QObject *parent = nullptr);
    ~VoiceProfileWizardViewModel() override;

    const WizardStep &currentStep() const { return m_currentStep; }
    QString stepName() const;
    int phraseIndex() const { return m_currentStep.phraseIndex(); }
    QString errorMessage() const { return m_currentStep.message(); }
    float audioLevel() const { return m_audioLevel; }
    float noiseLevel() const { return m_noiseLevel; }
    bool isEnvironmentOK() const { return m_isEnvironmentOK; }
    bool isRecording() const { return m_isRecording; }
    double recordingDuration() const { return m_recordingDuration; }
    const AudioPCMBufferPtr &currentRecordedBuffer() const { return m_currentRecordedBuffer; }
    bool hasRecordedBuffer() const { return m_currentRecordedBuffer != nullptr; }
    float processingProgress() const { return m_processingProgress; }
    const QString &processingStatus() const { return m_processingStatus; }
    float profileQualityScore() const { return m_profileQualityScore; }
    double overallProgress() const;
    double sampleRate() const { return m_sampleRate; }
    const std::vector<AudioPCMBufferPtr> &recordedBuffers() const { return m_recordedBuffers; }
    const QList<RecordedPhrase> &recordedPhrases() const { return m_recordedPhrases; }
    bool isAudioEngineRunning() const { return m_audioEngineRunning; }

    Q_INVOKABLE void requestMicrophoneAndStart();
    void startAudioEngine();
    Q_INVOKABLE void stopAudioEngine();
    void handleTapBuffer(const AudioPCMBufferPtr &buffer);
    void updateNoiseLevel(std::span<const float> samples);
    Q_INVOKABLE void nextStep();
    Q_INVOKABLE void restart();
    Q_INVOKABLE void startEnvironmentCheck();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void discardLastRecording();
    // Runs on the main loop between its pauses; `nextStep` after the last phrase starts it.
    void processRecordings();
    // Ends processing before the profile is made: the sheet calls it when it closes, so a
    // cancelled wizard saves nothing. Also stops the recording timer.
    Q_INVOKABLE void cancelProcessing();
    // The sound server went away: a recording under way ends and keeps nothing, the capture
    // stops and recording waits for the server's return, which starts the capture again.
    void soundServerLost();
    void soundServerReturned();

signals:
    void currentStepChanged();
    void audioLevelChanged();
    void noiseLevelChanged();
    void isEnvironmentOKChanged();
    void isRecordingChanged();
    void recordingDurationChanged();
    void currentRecordedBufferChanged();
    void processingProgressChanged();
    void processingStatusChanged();
    void profileQualityScoreChanged();
    void overallProgressChanged();

private:
    void setCurrentStep(WizardStep step);
    void setAudioLevel(float value);
    void setNoiseLevel(float value);
    void setEnvironmentOK(bool value);
    void setRecording(bool value);
    void setRecordingDuration(double value);
    void setCurrentRecordedBuffer(AudioPCMBufferPtr buffer);
    void setProcessingProgress(float value);
    void setProcessingStatus(const QString &value);
    void setProfileQualityScore(float value);
    void failMicrophone(const QString &description);
    // Starts the capture; false with the reason when it cannot.
    bool startCapture(QString *error);
    void processSample(size_t index, std::shared_ptr<std::vector<std::vector<float>>> embeddings);
    void finishProcessing(std::shared_ptr<std::vector<std::vector<float>>> embeddings);

    WizardMicrophone &m_microphone;
    MainLoop &m_mainLoop;
    const Clock &m_clock;
    VoiceProfileManager &m_profileManager;
    SpeakerEmbeddingExtractor &m_embeddingExtractor;
    // Tasks from other threads and timers check it before touching the model.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    WizardStep m_currentStep = WizardStep::introduction();
    float m_audioLevel = 0;
    float m_noiseLevel = 0;
    bool m_isEnvironmentOK = false;
    bool m_isRecording = false;
    double m_recordingDuration = 0;
    AudioPCMBufferPtr m_currentRecordedBuffer;
    float m_processingProgress = 0;
    QString m_processingStatus;
    float m_profileQualityScore = 0;

    bool m_audioEngineRunning = false;
    bool m_soundServerAway = false;
    bool m_resumeCapture = false;
    std::vector<float> m_recordingBuffer;
    std::vector<AudioPCMBufferPtr> m_recordedBuffers;
    QList<RecordedPhrase> m_recordedPhrases;
    TimerHandle m_recordingTimer;
    TimerHandle m_environmentTimer;
    TimerHandle m_processingTimer;
    bool m_processingCancelled = false;
    double m_sampleRate = 48000;
};
