#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Audio/VoiceProfile/WizardStep.h"
#include "Views/Kit/SoundServerWatch.h"

class VoiceProfileWizardViewModel;

// One presentation of the voice-profile wizard sheet: the page for the model's step, how the
// sheet wires it, and the texts the pages choose. The sheet owns its model for as long as it
// is shown. Main thread only.
class VoiceProfileWizardSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the noise settings screen")

    // The page's view: "IntroductionStepView", "EnvironmentCheckStepView", ….
    Q_PROPERTY(QString page READ page NOTIFY changed)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY changed)
    Q_PROPERTY(float noiseLevel READ noiseLevel NOTIFY changed)
    Q_PROPERTY(bool isEnvironmentOK READ isEnvironmentOK NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY changed)
    Q_PROPERTY(bool hasRecordedBuffer READ hasRecordedBuffer NOTIFY changed)
    Q_PROPERTY(float processingProgress READ processingProgress NOTIFY changed)
    Q_PROPERTY(QString processingStatus READ processingStatus NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool showsFooter READ showsFooter NOTIFY changed)
    Q_PROPERTY(QString phraseCounter READ phraseCounter NOTIFY changed)
    Q_PROPERTY(QString phraseText READ phraseText NOTIFY changed)
    Q_PROPERTY(QString categoryTitle READ categoryTitle NOTIFY changed)
    Q_PROPERTY(QString categoryInstruction READ categoryInstruction NOTIFY changed)
    Q_PROPERTY(QString forwardTitle READ forwardTitle NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(QString percentageText READ percentageText NOTIFY changed)
    Q_PROPERTY(QString qualityLabel READ qualityLabel NOTIFY changed)
    Q_PROPERTY(QString qualityPercentText READ qualityPercentText NOTIFY changed)
    Q_PROPERTY(QColor qualityColor READ qualityColor NOTIFY changed)
    // "Sound server unavailable" while it is away; the record and test buttons wait for it.
    Q_PROPERTY(QString soundServerMessage READ soundServerMessage NOTIFY changed)
    Q_PROPERTY(bool canRecord READ canRecord NOTIFY changed)

public:
    struct Actions {
        // Closes the sheet; the presenter then drops this object.
        std::function<void()> dismiss;
    };

    // What the pages show of the model at one moment.
    struct Snapshot {
        WizardStep step = WizardStep::introduction();
        double overallProgress = 0;
        float noiseLevel = 0;
        bool isEnvironmentOK = false;
        bool isRecording = false;
        double recordingDuration = 0;
        float audioLevel = 0;
        bool hasRecordedBuffer = false;
        float processingProgress = 0;
        QString processingStatus;
        float profileQualityScore = 0;
    };

    static constexpr int width = 500;
    static constexpr int height = 450;

    VoiceProfileWizardSheet(std::unique_ptr<VoiceProfileWizardViewModel> model, Actions actions,
                            QObject *parent = nullptr);
    // A still sheet over fixed values, without a model (previews); its actions do nothing.
    explicit VoiceProfileWizardSheet(Snapshot fixed, QObject *parent = nullptr);
    ~VoiceProfileWizardSheet() override;

    VoiceProfileWizardViewModel *viewModel() { return m_model.get(); }
    Snapshot snapshot() const;

    QString page() const;
    double overallProgress() const { return snapshot().overallProgress; }
    float noiseLevel() const { return snapshot().noiseLevel; }
    bool isEnvironmentOK() const { return snapshot().isEnvironmentOK; }
    bool isRecording() const { return snapshot().isRecording; }
    float audioLevel() const { return snapshot().audioLevel; }
    bool hasRecordedBuffer() const { return snapshot().hasRecordedBuffer; }
    float processingProgress() const { return snapshot().processingProgress; }
    QString processingStatus() const { return snapshot().processingStatus; }
    QString errorMessage() const { return snapshot().step.message(); }
    bool showsFooter() const;
    QString phraseCounter() const;
    QString phraseText() const;
    QString categoryTitle() const;
    QString categoryInstruction() const;
    QString forwardTitle() const;
    QString durationText() const;
    QString percentageText() const;
    QString qualityLabel() const;
    QString qualityPercentText() const;
    QColor qualityColor() const;
    QString soundServerMessage() const { return m_soundServer.message(); }
    bool canRecord() const { return soundServerMessage().isEmpty(); }

    // Follows the sound server: while it is away a recording under way ends and keeps nothing;
    // when it returns the microphone starts again. None: taken as answering.
    void watchSoundServer(SoundServerStatus *status);

    // When the sheet appears: the permission check and the audio engine.
    Q_INVOKABLE void appear();
    // Every way out ("Cancel", "Done", the error page's "Cancel", Escape): stops the engine and
    // the recording timer. A profile whose processing is under way is still made and saved
    // after the sheet has gone.
    Q_INVOKABLE void close();
    // "Test Voice Isolation": one log line; the sheet stays open.
    Q_INVOKABLE void testVoiceIsolation();
    bool isClosed() const { return m_closed; }
    // The pages' actions, passed to the model.
    Q_INVOKABLE void nextStep();
    Q_INVOKABLE void startEnvironmentCheck();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void discardLastRecording();
    Q_INVOKABLE void restart();

signals:
    void changed();

private:
    // Stops what the sheet runs; a processing under way goes on without the sheet.
    void release();
    void soundServerChanged();
    std::unique_ptr<VoiceProfileWizardViewModel> m_model;
    std::optional<Snapshot> m_fixed;
    Actions m_actions;
    bool m_appeared = false;
    bool m_closed = false;
    SoundServerWatch m_soundServer;
};
