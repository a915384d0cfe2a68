#pragma once

#include "Core/Models/DorvNoiseSettings.h"
#include "Views/Noise/NoiseScreenServices.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

// The General tab with its status panel: the engine rows and their availability, the
// separation service's set-up, the enabling rules, the level meters and the microphone
// permission row. Main thread only.
class GeneralSection : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(GeneralSectionModel)
    QML_UNCREATABLE("made by the noise settings screen")

    Q_PROPERTY(bool hasVirtualOutputDevice READ hasVirtualOutputDevice NOTIFY changed)
    Q_PROPERTY(QString virtualMicrophoneError READ virtualMicrophoneError NOTIFY changed)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool enableSwitchEnabled READ enableSwitchEnabled NOTIFY changed)
    Q_PROPERTY(bool meetingSwitchEnabled READ meetingSwitchEnabled NOTIFY changed)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY changed)
    Q_PROPERTY(
        bool autoEnableDuringMeetings READ autoEnableDuringMeetings WRITE setAutoEnableDuringMeetings NOTIFY changed)
    Q_PROPERTY(bool autoSwitchToVoiceIsolationDuringMeetings READ autoSwitchToVoiceIsolationDuringMeetings WRITE
                   setAutoSwitchToVoiceIsolationDuringMeetings NOTIFY changed)
    Q_PROPERTY(bool showLevelMeters READ showLevelMeters NOTIFY changed)
    Q_PROPERTY(QVariantList engineRows READ engineRows NOTIFY changed)
    Q_PROPERTY(bool isSettingUpSpeechBrain READ isSettingUpSpeechBrain NOTIFY changed)
    Q_PROPERTY(QString speechBrainSetupError READ speechBrainSetupError NOTIFY changed)
    Q_PROPERTY(float inputLevel READ inputLevel NOTIFY levelsChanged)
    Q_PROPERTY(float outputLevel READ outputLevel NOTIFY levelsChanged)
    // "" while the microphone is authorised, "request" while undecided, "settings" when denied.
    Q_PROPERTY(QString permissionAction READ permissionAction NOTIFY changed)

public:
    using EngineType = DorvNoiseSettings::EngineType;

    // One engine row's inputs.
    struct EngineRow {
        EngineType engine;
        bool isSelected = false;
        bool isAvailable = false;
        bool needsSetup = false;
        bool isSettingUp = false;
    };

    static const QUrl microphoneSettingsURL;
    // Meters are sampled this often.
    static constexpr int levelSampleIntervalMs = 50;

    GeneralSection(NoiseScreenServices services, std::function<void()> showVoiceProfileWizard,
                   QObject *parent = nullptr);

    static QString engineName(EngineType engine);
    static QString engineIcon(EngineType engine);
    static QString engineDescription(EngineType engine);

    bool hasVirtualOutputDevice() const;
    bool hasProfile() const;
    bool isActive() const;
    QString statusMessage() const;
    QString errorMessage() const;
    bool enableSwitchEnabled() const { return hasVirtualOutputDevice() && hasProfile(); }
    bool meetingSwitchEnabled() const { return hasProfile(); }
    bool startEnabled() const { return hasVirtualOutputDevice(); }
    bool autoEnableDuringMeetings() const;
    void setAutoEnableDuringMeetings(bool value);
    bool autoSwitchToVoiceIsolationDuringMeetings() const;
    void setAutoSwitchToVoiceIsolationDuringMeetings(bool value);
    bool showLevelMeters() const;
    bool isSettingUpSpeechBrain() const;
    QString speechBrainSetupError() const;
    float inputLevel() const { return m_inputLevel; }
    float outputLevel() const { return m_outputLevel; }
    QString permissionAction() const;

    EngineRow engineRow(EngineType engine) const;
    // The rows in the order of the engine types, as maps for the view.
    QVariantList engineRows() const;

    // The switch and the status panel's buttons.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // A row's click: switches only to an available engine.
    Q_INVOKABLE void selectEngine(int index);
    // The set-up sequence: refused while one runs.
    Q_INVOKABLE void setupEngine(int index);
    Q_INVOKABLE void requestMicrophonePermission();
    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void sampleLevels();
    Q_INVOKABLE void refreshDevices();
    // Adds Dorv's own virtual microphone to the sound server, then reads the devices again.
    Q_INVOKABLE void createVirtualMicrophone();
    QString virtualMicrophoneError() const { return m_virtualMicrophoneError; }
    Q_INVOKABLE void setUpVoiceProfile();
    // Reads the microphone status and the devices again (they announce no change).
    Q_INVOKABLE void refresh();

signals:
    void changed();
    void levelsChanged();

private:
    NoiseScreenServices m_services;
    std::function<void()> m_showVoiceProfileWizard;
    float m_inputLevel = 0;
    float m_outputLevel = 0;
    QString m_virtualMicrophoneError;
};
