/*
 * Presents one run of the wizard over a model it owns, or over fixed values. Every change signal
 * of the model is folded into changed, and the page texts are then worked out from a fresh
 * snapshot(). Control runs from appear(), which starts the microphone once, through the page
 * actions to close(), which stops the audio and dismisses the sheet. The destructor does the
 * stopping if close() never ran, and lets a model that is still processing outlive the sheet.
 */
#include "Views/Noise/VoiceProfileWizardSheet.h"

#include "Audio/VoiceProfile/VoiceProfileWizardViewModel.h"
#include "Platform/Runtime/Console.h"
#include "Views/Noise/NoiseStyle.h"

VoiceProfileWizardSheet::VoiceProfileWizardSheet(std::unique_ptr<VoiceProfileWizardViewModel> model, Actions actions,
                                                 QObject *parent)
    : QObject(parent), m_model(std::move(model)), m_actions(std::move(actions))
{
    using M = VoiceProfileWizardViewModel;
    // A braced list needs elements of one type, so a signal added here must have the same
    // signature as the others. One left out would leave its page values stale.
    for (auto signal : {&M::currentStepChanged, &M::audioLevelChanged, &M::noiseLevelChanged,
                        &M::isEnvironmentOKChanged, &M::isRecordingChanged, &M::recordingDurationChanged,
                        &M::currentRecordedBufferChanged, &M::processingProgressChanged, &M::processingStatusChanged,
                        &M::profileQualityScoreChanged, &M::overallProgressChanged})
        connect(m_model.get(), signal, this, &VoiceProfileWizardSheet::changed);
}

VoiceProfileWizardSheet::VoiceProfileWizardSheet(Snapshot fixed, QObject *parent)
    : QObject(parent), m_fixed(std::move(fixed))
{
}

VoiceProfileWizardSheet::~VoiceProfileWizardSheet()
{
    if (!m_closed)
        release();
    // A processing under way finishes and saves its profile; the model then goes.
    if (m_model && m_model->currentStep() == WizardStep::processing()) {
        // Ownership leaves the unique_ptr here, otherwise the member's destruction would delete
        // the model in mid-processing.
        VoiceProfileWizardViewModel *model = m_model.release();
        disconnect(model, nullptr, this, nullptr);
        // The model is its own context object, so the connection lasts exactly as long as it does.
        // deleteLater is used because the model is still emitting this signal when the lambda
        // runs.
        connect(model, &VoiceProfileWizardViewModel::currentStepChanged, model, [model] {
            if (model->currentStep() != WizardStep::processing())
                model->deleteLater();
        });
    }
}

// Shared by close() and the destructor. The audio engine stops in every step, but cancelProcessing
// is held back during processing so that the profile can still be completed.
void VoiceProfileWizardSheet::release()
{
    if (!m_model)
        return;
    m_model->stopAudioEngine();
    if (m_model->currentStep() != WizardStep::processing())
        m_model->cancelProcessing();
}

VoiceProfileWizardSheet::Snapshot VoiceProfileWizardSheet::snapshot() const
{
    // Fixed values win, and only a sheet built without them reads the model, so the other
    // constructor must be given a non-null one.
    if (m_fixed)
        return *m_fixed;
    Snapshot s;
    s.step = m_model->currentStep();
    s.overallProgress = m_model->overallProgress();
    s.noiseLevel = m_model->noiseLevel();
    s.isEnvironmentOK = m_model->isEnvironmentOK();
    s.isRecording = m_model->isRecording();
    s.recordingDuration = m_model->recordingDuration();
    s.audioLevel = m_model->audioLevel();
    s.hasRecordedBuffer = m_model->hasRecordedBuffer();
    s.processingProgress = m_model->processingProgress();
    s.processingStatus = m_model->processingStatus();
    s.profileQualityScore = m_model->profileQualityScore();
    return s;
}

QString VoiceProfileWizardSheet::page() const
{
    switch (snapshot().step.kind()) {
    case WizardStep::Kind::introduction:
        return QStringLiteral("IntroductionStepView");
    case WizardStep::Kind::environmentCheck:
        return QStringLiteral("EnvironmentCheckStepView");
    case WizardStep::Kind::phraseRecording:
        return QStringLiteral("PhraseRecordingStepView");
    case WizardStep::Kind::processing:
        return QStringLiteral("ProcessingStepView");
    case WizardStep::Kind::complete:
        return QStringLiteral("CompletionStepView");
    case WizardStep::Kind::error:
        return QStringLiteral("ErrorStepView");
    }
    // Reached only by a kind without a case above; a new step needs its own case or the page name
    // is empty.
    return {};
}

bool VoiceProfileWizardSheet::showsFooter() const
{
    return snapshot().step.kind() != WizardStep::Kind::complete;
}

namespace {

// Gives null outside phrase recording and for an index beyond the list, which the callers turn
// into empty texts.
const TrainingPhrase *phraseOf(const WizardStep &step)
{
    if (step.kind() != WizardStep::Kind::phraseRecording)
        return nullptr;
    const int index = step.phraseIndex();
    const QList<TrainingPhrase> &phrases = trainingPhrases();
    return index >= 0 && index < phrases.size() ? &phrases.at(index) : nullptr;
}

} // namespace

QString VoiceProfileWizardSheet::phraseCounter() const
{
    if (!phraseOf(snapshot().step))
        return {};
    // The index counts from 0: with 10 phrases, index 0 reads "Phrase 1 of 10" and index 9 "Phrase
    // 10 of 10".
    return QStringLiteral("Phrase %1 of %2").arg(snapshot().step.phraseIndex() + 1).arg(trainingPhrases().size());
}

QString VoiceProfileWizardSheet::phraseText() const
{
    const TrainingPhrase *phrase = phraseOf(snapshot().step);
    return phrase ? phrase->text : QString();
}

QString VoiceProfileWizardSheet::categoryTitle() const
{
    const TrainingPhrase *phrase = phraseOf(snapshot().step);
    return phrase ? NoiseStyle::categoryTitle(phrase->category) : QString();
}

QString VoiceProfileWizardSheet::categoryInstruction() const
{
    const TrainingPhrase *phrase = phraseOf(snapshot().step);
    return phrase ? NoiseStyle::categoryInstruction(phrase->category) : QString();
}

QString VoiceProfileWizardSheet::forwardTitle() const
{
    const int index = snapshot().step.phraseIndex();
    // Only the last phrase gets the finishing title: with 10 phrases, index 8 is below 9 and gives
    // "Next Phrase", index 9 gives "Finish Recording".
    return index < trainingPhrases().size() - 1 ? QStringLiteral("Next Phrase") : QStringLiteral("Finish Recording");
}

QString VoiceProfileWizardSheet::durationText() const
{
    // Keeps one decimal, so 3.14 reads "3.1 seconds", with a point in every locale.
    return QString::asprintf("%.1f seconds", snapshot().recordingDuration);
}

QString VoiceProfileWizardSheet::percentageText() const
{
    return QString::number(NoiseStyle::percent(snapshot().processingProgress)) + QLatin1Char('%');
}

QString VoiceProfileWizardSheet::qualityLabel() const
{
    return NoiseStyle::qualityLabel(snapshot().profileQualityScore);
}

QString VoiceProfileWizardSheet::qualityPercentText() const
{
    // Only a percent sign followed by a digit is a placeholder, so the second one stays as text:
    // 87 gives "(87%)".
    return QStringLiteral("(%1%)").arg(NoiseStyle::percent(snapshot().profileQualityScore));
}

QColor VoiceProfileWizardSheet::qualityColor() const
{
    return NoiseStyle::qualityColor(snapshot().profileQualityScore);
}

void VoiceProfileWizardSheet::appear()
{
    // The flag is set before the other tests, so a repeated call never asks for the microphone
    // twice, and a sheet already closed does not start it.
    if (std::exchange(m_appeared, true) || m_closed || !m_model)
        return;
    m_model->requestMicrophoneAndStart();
}

void VoiceProfileWizardSheet::close()
{
    // Marked closed first, so a second call, even one made from within dismiss, returns here and
    // the destructor does not release again.
    if (std::exchange(m_closed, true))
        return;
    release();
    // Comes last because the presenter drops this object once dismissed; touch no member after it.
    if (m_actions.dismiss)
        m_actions.dismiss();
}

void VoiceProfileWizardSheet::watchSoundServer(SoundServerStatus *status)
{
    m_soundServer.attach(status, this, &VoiceProfileWizardSheet::soundServerChanged);
    // Applies the state at the moment of attaching, without waiting for the next change.
    // soundServerReturned can therefore reach the model with no loss before it.
    soundServerChanged();
}

void VoiceProfileWizardSheet::soundServerChanged()
{
    if (m_model && !m_closed) {
        if (canRecord())
            m_model->soundServerReturned();
        else
            m_model->soundServerLost();
    }
    // Sent for a closed or model-less sheet too, since the message and canRecord come from the
    // watch, not the model.
    emit changed();
}

void VoiceProfileWizardSheet::testVoiceIsolation()
{
    consoleLog(QStringLiteral("[VoiceProfileWizard] Test voice isolation requested"));
}

void VoiceProfileWizardSheet::nextStep()
{
    // The model is null in a sheet over fixed values, so this and the actions below do nothing
    // there.
    if (m_model)
        m_model->nextStep();
}

void VoiceProfileWizardSheet::startEnvironmentCheck()
{
    if (m_model)
        m_model->startEnvironmentCheck();
}

void VoiceProfileWizardSheet::startRecording()
{
    if (m_model)
        m_model->startRecording();
}

void VoiceProfileWizardSheet::stopRecording()
{
    if (m_model)
        m_model->stopRecording();
}

void VoiceProfileWizardSheet::discardLastRecording()
{
    if (m_model)
        m_model->discardLastRecording();
}

void VoiceProfileWizardSheet::restart()
{
    if (m_model)
        m_model->restart();
}
