/*
 * Guides voice enrolment from a noise check through one recording per training phrase to
 * extraction and saving. Microphone blocks are posted to the main loop and reach
 * handleTapBuffer(), which feeds the level meter, the noise estimate and the recording.
 * stopRecording() turns the collected samples into a buffer and a phrase record. After the last
 * phrase, nextStep() starts a chain of timer tasks that extracts one embedding at a time and ends
 * in createProfile(). Deferred tasks that use the object first check a weak pointer to m_alive,
 * because they may run after its destruction.
 */
#include "Audio/VoiceProfile/VoiceProfileWizardViewModel.h"

#include "Audio/VoiceProfile/ChannelSamples.h"
#include "Audio/VoiceProfile/RecordingQuality.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

const QString microphoneDenied = QStringLiteral(
    "Microphone access denied. Allow dorv under Microphone in your desktop's privacy settings, then try again.");

} // namespace

// The services are kept as references, so they must outlive this object; the destructor still uses
// the microphone.
VoiceProfileWizardViewModel::VoiceProfileWizardViewModel(WizardMicrophone &microphone, MainLoop &mainLoop,
                                                         const Clock &clock, VoiceProfileManager &profileManager,
                                                         SpeakerEmbeddingExtractor &embeddingExtractor, QObject *parent)
    : QObject(parent),
      m_microphone(microphone),
      m_mainLoop(mainLoop),
      m_clock(clock),
      m_profileManager(profileManager),
      m_embeddingExtractor(embeddingExtractor)
{
}

VoiceProfileWizardViewModel::~VoiceProfileWizardViewModel()
{
    stopAudioEngine();
}

QString VoiceProfileWizardViewModel::stepName() const
{
    switch (m_currentStep.kind()) {
    case WizardStep::Kind::introduction: return QStringLiteral("introduction");
    case WizardStep::Kind::environmentCheck: return QStringLiteral("environmentCheck");
    case WizardStep::Kind::phraseRecording: return QStringLiteral("phraseRecording");
    case WizardStep::Kind::processing: return QStringLiteral("processing");
    case WizardStep::Kind::complete: return QStringLiteral("complete");
    case WizardStep::Kind::error: return QStringLiteral("error");
    }
    return {};
}

// Each step owns a slice of the bar: the noise check sits at 0.1, phrases start there and spread
// over 0.7, and processing fills the last 0.2. Phrase index 3 of 6 gives 0.1 + 0.7 * 3 / 6 = 0.45;
// half-done processing gives 0.9. The phrase count is a double, so the division keeps its
// fraction.
double VoiceProfileWizardViewModel::overallProgress() const
{
    const double phrases = static_cast<double>(trainingPhrases().size());
    switch (m_currentStep.kind()) {
    case WizardStep::Kind::introduction: return 0.0;
    case WizardStep::Kind::environmentCheck: return 0.1;
    case WizardStep::Kind::phraseRecording: return 0.1 + 0.7 * m_currentStep.phraseIndex() / phrases;
    case WizardStep::Kind::processing: return 0.8 + 0.2 * static_cast<double>(m_processingProgress);
    case WizardStep::Kind::complete:
    case WizardStep::Kind::error: return 1.0;
    }
    return 0.0;
}

void VoiceProfileWizardViewModel::requestMicrophoneAndStart()
{
    switch (m_microphone.authorizationStatus()) {
    case WizardMicrophone::Authorization::authorized:
        startAudioEngine();
        return;
    case WizardMicrophone::Authorization::notDetermined: {
        std::weak_ptr<int> alive = m_alive;
        // The loop is captured separately so that the callback can post without touching this
        // object. The lifetime check belongs inside the posted task, just before the members are
        // used.
        m_microphone.requestAccess([this, alive, &loop = m_mainLoop](bool granted) {
            loop.post([this, alive, granted] {
                if (alive.expired())
                    return;
                if (granted)
                    startAudioEngine();
                else
                    setCurrentStep(WizardStep::error(microphoneDenied));
            });
        });
        return;
    }
    case WizardMicrophone::Authorization::restricted:
    case WizardMicrophone::Authorization::denied:
        setCurrentStep(WizardStep::error(microphoneDenied));
        return;
    }
}

void VoiceProfileWizardViewModel::failMicrophone(const QString &description)
{
    consoleLog(QStringLiteral("[VoiceProfileWizard] Failed to start audio engine: ") + description);
    setCurrentStep(WizardStep::error(QStringLiteral("Microphone could not be started: ") + description));
}

void VoiceProfileWizardViewModel::startAudioEngine()
{
    // While the sound server is away the request is only remembered; soundServerReturned() carries
    // it out.
    if (m_soundServerAway) {
        m_resumeCapture = true;
        return;
    }
    QString error;
    if (!startCapture(&error))
        failMicrophone(error);
}

// On false, *error holds the reason. The caller decides whether that ends the wizard or is only
// logged.
bool VoiceProfileWizardViewModel::startCapture(QString *error)
{
    const std::optional<AudioFormat> format = m_microphone.inputFormat();
    if (!format) {
        *error = QStringLiteral("No audio input device is available.");
        return false;
    }
    // The negated comparison also rejects a NaN sample rate.
    if (format->channelCount == 0 || !(format->sampleRate > 0)) {
        *error = QStringLiteral("The audio input has no channels or no sample rate.");
        return false;
    }
    // stopRecording() labels its buffers with this rate, so it must match the format capture was
    // started with.
    m_sampleRate = format->sampleRate;
    std::weak_ptr<int> alive = m_alive;
    const bool started = m_microphone.start(
        *format, framesPerBlock,
        [this, alive, &loop = m_mainLoop](AudioPCMBufferPtr block) {
            loop.post([this, alive, block = std::move(block)] {
                if (!alive.expired())
                    handleTapBuffer(block);
            });
        },
        error);
    // Set only after a successful start, so stopAudioEngine() leaves a microphone that never
    // started alone.
    if (started)
        m_audioEngineRunning = true;
    return started;
}

void VoiceProfileWizardViewModel::stopAudioEngine()
{
    if (!m_audioEngineRunning)
        return;
    m_microphone.stop();
    m_audioEngineRunning = false;
}

// One block can serve several uses: it updates the meter, joins the recording if one is running,
// and feeds the noise estimate during the environment check. Only the first channel is used.
void VoiceProfileWizardViewModel::handleTapBuffer(const AudioPCMBufferPtr &buffer)
{
    if (!buffer)
        return;
    const std::optional<std::vector<float>> samples = firstChannelSamples(*buffer);
    if (!samples)
        return;
    // Scaled by 10 and capped for the meter: an RMS of 0.05 shows as 0.5, and 0.1 or more fills
    // it.
    setAudioLevel(std::min(1.0f, 10.0f * rootMeanSquare(*samples)));
    if (m_isRecording)
        m_recordingBuffer.insert(m_recordingBuffer.end(), samples->begin(), samples->end());
    if (m_currentStep.kind() == WizardStep::Kind::environmentCheck)
        updateNoiseLevel(*samples);
}

void VoiceProfileWizardViewModel::updateNoiseLevel(std::span<const float> samples)
{
    const float noise = std::min(1.0f, 5.0f * rootMeanSquare(samples));
    // A moving average in which each block weighs a tenth, so one short click hardly matters. A
    // steady noise of 0.5 starting from 0 gives 0.05, then 0.095, and passes the 0.3 limit at the
    // ninth block.
    setNoiseLevel(0.1f * noise + 0.9f * m_noiseLevel);
    setEnvironmentOK(m_noiseLevel < 0.3f);
}

// Clears the estimate so that an earlier check doesn't colour this one, then settles the verdict
// after two seconds.
void VoiceProfileWizardViewModel::startEnvironmentCheck()
{
    setNoiseLevel(0.0f);
    setEnvironmentOK(false);
    std::weak_ptr<int> alive = m_alive;
    m_environmentTimer = m_mainLoop.postAfter(std::chrono::milliseconds(2000), [this, alive] {
        // The user may have moved on within the two seconds; a late verdict is then dropped.
        if (alive.expired() || m_currentStep.kind() != WizardStep::Kind::environmentCheck)
            return;
        setEnvironmentOK(m_noiseLevel < 0.3f);
    });
}

void VoiceProfileWizardViewModel::nextStep()
{
    const int phrases = static_cast<int>(trainingPhrases().size());
    switch (m_currentStep.kind()) {
    case WizardStep::Kind::introduction:
        setCurrentStep(WizardStep::environmentCheck());
        startEnvironmentCheck();
        return;
    case WizardStep::Kind::environmentCheck:
        setCurrentStep(WizardStep::phraseRecording(0));
        return;
    case WizardStep::Kind::phraseRecording: {
        const int index = m_currentStep.phraseIndex();
        // With six phrases, indexes 0 to 4 lead to the next phrase and index 5 leads to
        // processing. Clearing the current buffer affects only the one on show; m_recordedBuffers
        // keeps the recording.
        if (index < phrases - 1) {
            setCurrentRecordedBuffer(nullptr);
            setCurrentStep(WizardStep::phraseRecording(index + 1));
            return;
        }
        setCurrentStep(WizardStep::processing());
        // Reset before posting, since a flag left by an earlier cancel would stop the new run. A
        // cancel that arrives before the task runs is still honoured by the check inside it.
        m_processingCancelled = false;
        std::weak_ptr<int> alive = m_alive;
        m_mainLoop.post([this, alive] {
            if (!alive.expired() && !m_processingCancelled)
                processRecordings();
        });
        return;
    }
    case WizardStep::Kind::processing:
        setCurrentStep(WizardStep::complete());
        return;
    // Neither step has a successor; restart() leads back to the introduction.
    case WizardStep::Kind::complete:
    case WizardStep::Kind::error:
        return;
    }
}

// Buffers and phrase records are cleared together, so a new round doesn't mix its recordings with
// old phrase data.
void VoiceProfileWizardViewModel::restart()
{
    m_recordedBuffers.clear();
    m_recordedPhrases.clear();
    m_recordingBuffer.clear();
    setCurrentRecordedBuffer(nullptr);
    setCurrentStep(WizardStep::introduction());
}

void VoiceProfileWizardViewModel::startRecording()
{
    if (m_soundServerAway)
        return;
    // Emptied before the flag is set, because handleTapBuffer() appends as soon as m_isRecording
    // is true.
    m_recordingBuffer.clear();
    setRecording(true);
    setRecordingDuration(0);
    std::weak_ptr<int> alive = m_alive;
    m_recordingTimer = m_mainLoop.repeating(std::chrono::milliseconds(100), [this, alive] {
        if (alive.expired())
            return;
        // The duration counts timer ticks, not samples. Ten additions of 0.1 give slightly less
        // than 1.0 in a double, so the limit is tested with >= and not for equality.
        setRecordingDuration(m_recordingDuration + 0.1);
        if (m_recordingDuration >= recordingLimit)
            stopRecording();
    });
}

void VoiceProfileWizardViewModel::stopRecording()
{
    // Cleared first, so blocks handled from now on are no longer appended to the recording.
    setRecording(false);
    if (m_recordingTimer) {
        m_recordingTimer->cancel();
        // Released later: this may run inside the timer's own task.
        m_mainLoop.post([timer = std::shared_ptr<Timer>(std::move(m_recordingTimer))] {});
    }
    // If no audio arrived, neither a buffer nor a phrase record is added.
    if (m_recordingBuffer.empty())
        return;
    const auto frames = static_cast<quint32>(m_recordingBuffer.size());
    AudioPCMBufferPtr buffer = AudioPCMBuffer::make(AudioFormat::standard(m_sampleRate, 1), frames);
    if (!buffer)
        return;
    // The length must be set to cover the samples copied in next. The buffer is mono because
    // handleTapBuffer() keeps one channel.
    buffer->setFrameLength(frames);
    std::memcpy(buffer->floatChannelData(0), m_recordingBuffer.data(), m_recordingBuffer.size() * sizeof(float));
    setCurrentRecordedBuffer(buffer);
    m_recordedBuffers.push_back(buffer);
    // The phrase record takes its category from the current step, so the step must not change
    // before recording stops.
    if (m_currentStep.kind() == WizardStep::Kind::phraseRecording) {
        const TrainingPhrase &phrase = trainingPhrases().at(m_currentStep.phraseIndex());
        m_recordedPhrases.append({QUuid::createUuid(), phrase.category, m_recordingDuration, m_clock.now(),
                                  assessRecordingQuality(*buffer).score});
    }
}

// Drops the newest buffer along with the newest phrase record, so a phrase can be recorded again
// without the rejected take reaching the profile.
void VoiceProfileWizardViewModel::discardLastRecording()
{
    if (!m_recordedBuffers.empty())
        m_recordedBuffers.pop_back();
    if (!m_recordedPhrases.isEmpty())
        m_recordedPhrases.removeLast();
    setCurrentRecordedBuffer(nullptr);
}

void VoiceProfileWizardViewModel::processRecordings()
{
    setProcessingStatus(QStringLiteral("Analyzing voice samples..."));
    setProcessingProgress(0.1f);
    // The list is shared because each timer task in the chain holds it until the next one takes
    // over.
    processSample(0, std::make_shared<std::vector<std::vector<float>>>());
}

// Handles one recording, then schedules itself with the next index. Once the index reaches the
// count it hands over to finishProcessing(); with no recordings that happens at once and ends on
// the error page.
void VoiceProfileWizardViewModel::processSample(size_t index, std::shared_ptr<std::vector<std::vector<float>>> embeddings)
{
    if (m_processingCancelled)
        return;
    const size_t count = m_recordedBuffers.size();
    if (index >= count) {
        finishProcessing(std::move(embeddings));
        return;
    }
    setProcessingStatus(QStringLiteral("Processing sample %1 of %2...").arg(index + 1).arg(count));
    // Extraction covers the first 0.8 of the progress: index 3 of 6 gives 0.4.
    setProcessingProgress(static_cast<float>(index) / static_cast<float>(count) * 0.8f);
    // A recording that yields no embedding is skipped, and the rest can still make a profile.
    if (std::optional<std::vector<float>> embedding = m_embeddingExtractor.extractEmbedding(*m_recordedBuffers[index]))
        embeddings->push_back(std::move(*embedding));
    // A pause lets the page redraw between the synchronous extractions.
    std::weak_ptr<int> alive = m_alive;
    m_processingTimer = m_mainLoop.postAfter(std::chrono::milliseconds(200), [this, alive, index, embeddings] {
        if (!alive.expired())
            processSample(index + 1, embeddings);
    });
}

void VoiceProfileWizardViewModel::finishProcessing(std::shared_ptr<std::vector<std::vector<float>>> embeddings)
{
    setProcessingStatus(QStringLiteral("Creating voice profile..."));
    setProcessingProgress(0.9f);
    if (embeddings->empty()) {
        setCurrentStep(WizardStep::error(QStringLiteral("Failed to extract voice embeddings. Please try again.")));
        return;
    }
    // createProfile() also writes the file, so storage failures arrive here too and what()
    // supplies the text for the page.
    try {
        const VoiceProfile profile = m_profileManager.createProfile(*embeddings, m_recordedPhrases);
        setProfileQualityScore(profile.qualityScore);
    } catch (const std::exception &error) {
        setCurrentStep(WizardStep::error(QStringLiteral("Failed to create profile: ") + QString::fromUtf8(error.what())));
        return;
    }
    setProcessingProgress(1.0f);
    std::weak_ptr<int> alive = m_alive;
    // The profile is already saved at this point. The half second only delays the last page, so
    // cancelling during it does not undo the save.
    m_processingTimer = m_mainLoop.postAfter(std::chrono::milliseconds(500), [this, alive] {
        if (!alive.expired())
            setCurrentStep(WizardStep::complete());
    });
}

// Both the flag and the timer are needed: the first task posted by nextStep() has no timer to
// cancel and is stopped by the flag alone. The current step stays as it is.
void VoiceProfileWizardViewModel::cancelProcessing()
{
    m_processingCancelled = true;
    if (m_processingTimer)
        m_processingTimer->cancel();
    if (m_recordingTimer)
        m_recordingTimer->cancel();
}

void VoiceProfileWizardViewModel::soundServerLost()
{
    // exchange() sets the flag and returns its old value, so a repeated notice does nothing.
    if (std::exchange(m_soundServerAway, true))
        return;
    if (m_isRecording) {
        consoleLog(QStringLiteral("[VoiceProfileWizard] Recording ended: sound server unavailable"));
        if (m_recordingTimer) {
            m_recordingTimer->cancel();
            m_mainLoop.post([timer = std::shared_ptr<Timer>(std::move(m_recordingTimer))] {});
        }
        // An interrupted take is thrown away, unlike in stopRecording(), so no partial phrase
        // enters the profile.
        m_recordingBuffer.clear();
        setRecording(false);
        setRecordingDuration(0);
    }
    // Resuming is requested only if capture was running; a request already noted by
    // startAudioEngine() is left in place.
    if (m_audioEngineRunning) {
        stopAudioEngine();
        m_resumeCapture = true;
    }
    // No more blocks will arrive to lower the meter, so it is zeroed here.
    setAudioLevel(0);
}

void VoiceProfileWizardViewModel::soundServerReturned()
{
    // Continues only if the server was away and capture is wanted. The short circuit leaves
    // m_resumeCapture untouched when no loss came before.
    if (!std::exchange(m_soundServerAway, false) || !std::exchange(m_resumeCapture, false))
        return;
    QString error;
    if (startCapture(&error))
        return;
    // Only the pages that record need the microphone; a profile being made carries on.
    const WizardStep::Kind kind = m_currentStep.kind();
    if (kind == WizardStep::Kind::environmentCheck || kind == WizardStep::Kind::phraseRecording)
        failMicrophone(error);
    else
        consoleLog(QStringLiteral("[VoiceProfileWizard] Failed to start audio engine: ") + error);
}

// overallProgress() is computed from the step, so its signal has to accompany each step change.
void VoiceProfileWizardViewModel::setCurrentStep(WizardStep step)
{
    if (step == m_currentStep)
        return;
    m_currentStep = std::move(step);
    emit currentStepChanged();
    emit overallProgressChanged();
}

// Like the setters below, it ignores an equal value, which keeps bindings quiet, and stores before
// emitting so that slots read the new value.
void VoiceProfileWizardViewModel::setAudioLevel(float value)
{
    if (value == m_audioLevel)
        return;
    m_audioLevel = value;
    emit audioLevelChanged();
}

void VoiceProfileWizardViewModel::setNoiseLevel(float value)
{
    if (value == m_noiseLevel)
        return;
    m_noiseLevel = value;
    emit noiseLevelChanged();
}

void VoiceProfileWizardViewModel::setEnvironmentOK(bool value)
{
    if (value == m_isEnvironmentOK)
        return;
    m_isEnvironmentOK = value;
    emit isEnvironmentOKChanged();
}

void VoiceProfileWizardViewModel::setRecording(bool value)
{
    if (value == m_isRecording)
        return;
    m_isRecording = value;
    emit isRecordingChanged();
}

void VoiceProfileWizardViewModel::setRecordingDuration(double value)
{
    if (value == m_recordingDuration)
        return;
    m_recordingDuration = value;
    emit recordingDurationChanged();
}

void VoiceProfileWizardViewModel::setCurrentRecordedBuffer(AudioPCMBufferPtr buffer)
{
    if (buffer == m_currentRecordedBuffer)
        return;
    m_currentRecordedBuffer = std::move(buffer);
    emit currentRecordedBufferChanged();
}

void VoiceProfileWizardViewModel::setProcessingProgress(float value)
{
    if (value == m_processingProgress)
        return;
    m_processingProgress = value;
    emit processingProgressChanged();
    // overallProgress() uses this value only in the processing step, so in other steps the overall
    // figure has not changed.
    if (m_currentStep.kind() == WizardStep::Kind::processing)
        emit overallProgressChanged();
}

void VoiceProfileWizardViewModel::setProcessingStatus(const QString &value)
{
    if (value == m_processingStatus)
        return;
    m_processingStatus = value;
    emit processingStatusChanged();
}

void VoiceProfileWizardViewModel::setProfileQualityScore(float value)
{
    if (value == m_profileQualityScore)
        return;
    m_profileQualityScore = value;
    emit profileQualityScoreChanged();
}
