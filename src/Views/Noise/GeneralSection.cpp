/*
 * Turns the noise manager, the voice profiles and the separation service into what the General tab
 * shows, and passes the tab's clicks back to them. It keeps almost no state of its own: getters
 * read the services live, and a single broad signal makes the view read them again after a change
 * in any of them. Setters copy the manager's whole settings, alter one field and write the copy
 * back. Engine availability is worked out in one place and used both to draw the rows and to
 * accept or refuse a click on them. Only the two sampled levels and the last virtual microphone
 * error are held here.
 */
#include "Views/Noise/GeneralSection.h"

#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Desktop/Workspace.h"

#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

const QUrl GeneralSection::microphoneSettingsURL(
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));

GeneralSection::GeneralSection(NoiseScreenServices services, std::function<void()> showVoiceProfileWizard,
                               QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_showVoiceProfileWizard(std::move(showVoiceProfileWizard))
{
    // The manager and the voice profiles are used without a null check, here and in the getters,
    // so both must be set and must outlive this object. The separation service, microphone and
    // workspace may be null.
    DorvNoiseManager *manager = m_services.manager;
    // The loop takes one pointer type, so a signal added to this list must have the same signature
    // as the others; one with other parameters needs its own connect.
    for (auto signal : {&DorvNoiseManager::settingsChanged, &DorvNoiseManager::isActiveChanged,
                        &DorvNoiseManager::statusMessageChanged, &DorvNoiseManager::errorMessageChanged,
                        &DorvNoiseManager::availableDevicesChanged})
        connect(manager, signal, this, &GeneralSection::changed);
    connect(m_services.voiceProfiles, &VoiceProfileManager::profileStatusChanged, this, &GeneralSection::changed);
    connect(m_services.voiceProfiles, &VoiceProfileManager::currentProfileChanged, this, &GeneralSection::changed);
    if (m_services.speechBrain)
        connect(m_services.speechBrain, &SpeechBrainServiceManager::setupStateChanged, this, &GeneralSection::changed);
}

QString GeneralSection::engineName(EngineType engine)
{
    return rawValue(engine);
}

QString GeneralSection::engineIcon(EngineType engine)
{
    switch (engine) {
    case EngineType::voiceIsolation:
        return QStringLiteral("person.wave.2");
    case EngineType::speechBrain:
        return QStringLiteral("waveform.and.person.filled");
    case EngineType::appleVoiceProcessing:
        return QStringLiteral("apple.logo");
    case EngineType::rnnoise:
        return QStringLiteral("brain");
    }
    return {};
}

// The texts are shown whether or not the engine can be chosen, so the one for system processing
// also has to say why it is unavailable and what to pick instead.
QString GeneralSection::engineDescription(EngineType engine)
{
    switch (engine) {
    case EngineType::voiceIsolation:
        return QStringLiteral(
            "Uses your voice profile to isolate only your voice, filtering out all other sounds and voices.");
    case EngineType::speechBrain:
        return QStringLiteral(
            "True source separation using SpeechBrain ML models. Extracts only your voice from mixed audio.");
    case EngineType::appleVoiceProcessing:
        return QStringLiteral("The operating system's own echo cancellation, which Linux sound servers do not offer "
                              "to Dorv. Not available on this computer: choose RNNoise (ML) instead.");
    case EngineType::rnnoise:
        return QStringLiteral("Machine learning-based noise suppression. Excellent for complex noise environments.");
    }
    return {};
}

// Gates both ways of switching on: the start button needs only this device, while the enable
// switch needs a voice profile too.
bool GeneralSection::hasVirtualOutputDevice() const
{
    return m_services.manager->router().hasVirtualOutputDevice();
}

bool GeneralSection::hasProfile() const
{
    return m_services.voiceProfiles->hasProfile();
}

bool GeneralSection::isActive() const
{
    return m_services.manager->isActive();
}

QString GeneralSection::statusMessage() const
{
    return m_services.manager->statusMessage();
}

QString GeneralSection::errorMessage() const
{
    return m_services.manager->errorMessageText();
}

bool GeneralSection::autoEnableDuringMeetings() const
{
    return m_services.manager->settings().autoEnableDuringMeetings;
}

// An unchanged value returns early, so a view that writes back what it has just read does not
// cause another settings write.
void GeneralSection::setAutoEnableDuringMeetings(bool value)
{
    DorvNoiseSettings settings = m_services.manager->settings();
    if (settings.autoEnableDuringMeetings == value)
        return;
    settings.autoEnableDuringMeetings = value;
    m_services.manager->setSettings(settings);
}

bool GeneralSection::autoSwitchToVoiceIsolationDuringMeetings() const
{
    return m_services.manager->settings().autoSwitchToVoiceIsolationDuringMeetings;
}

// Without a voice profile the change is refused in both directions, on and off, by the same
// condition that greys out the switch. The stored value then stays as it was.
void GeneralSection::setAutoSwitchToVoiceIsolationDuringMeetings(bool value)
{
    DorvNoiseSettings settings = m_services.manager->settings();
    if (settings.autoSwitchToVoiceIsolationDuringMeetings == value || !meetingSwitchEnabled())
        return;
    settings.autoSwitchToVoiceIsolationDuringMeetings = value;
    m_services.manager->setSettings(settings);
}

bool GeneralSection::showLevelMeters() const
{
    return m_services.manager->settings().showLevelMeters;
}

bool GeneralSection::isSettingUpSpeechBrain() const
{
    return m_services.speechBrain && m_services.speechBrain->isSettingUp();
}

QString GeneralSection::speechBrainSetupError() const
{
    return m_services.speechBrain ? m_services.speechBrain->lastSetupError() : QString();
}

// With no microphone service there is nothing to ask, so the answer is the same as for an
// authorised microphone and the row offers no action.
QString GeneralSection::permissionAction() const
{
    if (!m_services.microphone)
        return {};
    switch (m_services.microphone->status()) {
    case MicrophoneAuthorization::authorized:
        return {};
    case MicrophoneAuthorization::denied:
        return QStringLiteral("settings");
    case MicrophoneAuthorization::notDetermined:
        break;
    }
    return QStringLiteral("request");
}

// Works out one row from the current state, with nothing cached. Example: the separation service
// is set up but there is no voice profile, so its row has isAvailable false and needsSetup false;
// the missing piece is the profile, not the set-up.
GeneralSection::EngineRow GeneralSection::engineRow(EngineType engine) const
{
    // A null service counts as not set up, which makes the separation engine unavailable and in
    // need of set-up.
    const bool serviceSetUp = m_services.speechBrain && m_services.speechBrain->isSetUp();
    EngineRow row{engine};
    row.isSelected = m_services.manager->settings().selectedEngine == engine;
    switch (engine) {
    case EngineType::appleVoiceProcessing:
        // Nothing on Linux does it; a stored choice keeps its value.
        row.isAvailable = false;
        break;
    case EngineType::rnnoise:
        row.isAvailable = true;
        break;
    case EngineType::speechBrain:
        row.isAvailable = serviceSetUp && hasProfile();
        break;
    case EngineType::voiceIsolation: {
        // Looks for the profile's file on disk at each call instead of asking hasProfile(), so a
        // known path whose file is gone leaves the engine unavailable.
        const auto path = m_services.voiceProfiles->profileFilePath();
        row.isAvailable = path && QFileInfo::exists(*path);
        break;
    }
    }
    row.needsSetup = engine == EngineType::speechBrain && !serviceSetUp;
    row.isSettingUp = engine == EngineType::speechBrain && isSettingUpSpeechBrain();
    return row;
}

// The position of a map in this list is the index that selectEngine() and setupEngine() take back,
// so the three must go on using the same order of engine types.
QVariantList GeneralSection::engineRows() const
{
    QVariantList rows;
    for (const EngineType engine : allCases<EngineType>()) {
        const EngineRow row = engineRow(engine);
        // Only these rows rename system processing and change its icon. engineName() and
        // engineIcon() keep the stored name and icon for their other callers.
        const bool systemProcessing = engine == EngineType::appleVoiceProcessing;
        rows.append(QVariantMap{
            {QStringLiteral("name"), systemProcessing ? QStringLiteral("System Voice Processing") : engineName(engine)},
            {QStringLiteral("icon"), systemProcessing ? QStringLiteral("waveform.slash") : engineIcon(engine)},
            {QStringLiteral("description"), engineDescription(engine)},
            {QStringLiteral("isSelected"), row.isSelected},
            {QStringLiteral("isAvailable"), row.isAvailable},
            {QStringLiteral("needsSetup"), row.needsSetup},
            {QStringLiteral("isSettingUp"), row.isSettingUp},
            {QStringLiteral("hasSetup"), row.needsSetup && m_services.speechBrain != nullptr},
            {QStringLiteral("badge"), engine == EngineType::speechBrain ? QStringLiteral("ML") : QString()},
        });
    }
    return rows;
}

void GeneralSection::toggle()
{
    m_services.manager->toggle();
}

void GeneralSection::start()
{
    // A failure is already in the manager's error message, which the banner shows.
    m_services.manager->start([](std::exception_ptr) {});
}

void GeneralSection::stop()
{
    m_services.manager->stop();
}

// The index comes from the view and is checked before it is used. Availability is worked out again
// at the click, because the drawn row may be older than the present state.
void GeneralSection::selectEngine(int index)
{
    const auto &engines = allCases<EngineType>();
    if (index < 0 || index >= engines.size() || !engineRow(engines.at(index)).isAvailable)
        return;
    m_services.manager->switchEngine(engines.at(index));
}

// Only the separation engine can need set-up, so an index of another engine does nothing. The null
// check has to stay: with no service the row still reports needsSetup, and the call below would go
// through a null pointer.
void GeneralSection::setupEngine(int index)
{
    const auto &engines = allCases<EngineType>();
    if (index < 0 || index >= engines.size() || !m_services.speechBrain || !engineRow(engines.at(index)).needsSetup)
        return;
    m_services.speechBrain->startSetup(m_services.setupQueue);
}

void GeneralSection::requestMicrophonePermission()
{
    if (!m_services.microphone)
        return;
    // The answer can arrive after the tab was left and this model deleted, so the callback holds a
    // guarded pointer and does nothing once it is null. The granted flag is ignored because
    // permissionAction() reads the status afresh.
    QPointer<GeneralSection> self(this);
    m_services.microphone->requestAccess([self](bool) {
        if (self)
            emit self->changed();
    });
}

void GeneralSection::openMicrophoneSettings()
{
    if (m_services.workspace && microphoneSettingsURL.isValid())
        m_services.workspace->openURL(microphoneSettingsURL);
    // The user decides outside Dorv, so the status has to be polled to notice the change. This
    // runs even when there is no workspace to open the page.
    if (m_services.startPermissionPolling)
        m_services.startPermissionPolling();
}

// Called by the view at the sampling interval. Levels have their own signal, so a moving meter
// does not make the view rebuild the engine rows, and equal readings send nothing.
void GeneralSection::sampleLevels()
{
    const float input = m_services.manager->inputLevel();
    const float output = m_services.manager->outputLevel();
    if (input == m_inputLevel && output == m_outputLevel)
        return;
    m_inputLevel = input;
    m_outputLevel = output;
    emit levelsChanged();
}

void GeneralSection::refreshDevices()
{
    m_services.manager->refreshDevices();
    emit changed();
}

// Every outcome ends in the changed signal. Success clears an earlier error and rereads the
// devices so that the new microphone is found; failure keeps the reason for the view and leaves
// the device list alone.
void GeneralSection::createVirtualMicrophone()
{
    QString error;
    if (!m_services.createVirtualMicrophone) {
        m_virtualMicrophoneError = QStringLiteral("This computer's sound server can't be reached.");
    } else if (m_services.createVirtualMicrophone(&error)) {
        m_virtualMicrophoneError.clear();
        m_services.manager->refreshDevices();
    } else {
        m_virtualMicrophoneError = error;
    }
    emit changed();
}

void GeneralSection::setUpVoiceProfile()
{
    if (m_showVoiceProfileWizard)
        m_showVoiceProfileWizard();
}

// The signal alone is enough, since the getters bound to it read the services again when the view
// asks.
void GeneralSection::refresh()
{
    emit changed();
}
