/*
 * Runs noise suppression: the router captures audio, passes each buffer to the chosen engine and
 * delivers the result to the selected output. State lives on the main loop, and callbacks from
 * elsewhere post to it; the capture path shares just the engine slot. start checks the virtual
 * device and the microphone permission, then continueStart prepares the engine and starts the
 * router, in that order. Meetings, microphone use and the return of the sound server go through
 * the same start and stop as the switch. Flags remember what turned suppression on, so that an
 * automatic stop can tell the cases apart.
 */
#include "Audio/Noise/DorvNoiseManager.h"

#include "Audio/Noise/AppleVoiceProcessingEngine.h"
#include "Audio/Noise/NoiseSeparation.h"
#include "Audio/Noise/RNNoiseEngine.h"
#include "Audio/Noise/TestRecordingError.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/Noise/VirtualAudioRouterError.h"
#include "Audio/SpeechBrain/SpeechBrainSeparation.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/VoiceProfile/VoiceIsolationEngine.h"
#include "Audio/VoiceProfile/VoiceIsolationError.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

// Shared by the main thread and the capture callback. The mutex guards the pointer, not the
// engine, which has to guard its own state.
struct DorvNoiseManager::EngineSlot {
    std::mutex mutex;
    std::shared_ptr<DorvNoiseEngine> engine;
};

namespace {
bool differs(float a, float b)
{
    return std::isnan(a) || std::isnan(b) || a != b;
}
}

// The initialisers read m_services after the move and bind m_separation to m_ownSeparation when no
// separation is given, so the members must stay declared in this order. notifications may be null;
// the pointers dereferenced here may not.
DorvNoiseManager::DorvNoiseManager(DorvNoiseServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_mainLoop(*m_services.mainLoop),
      m_voiceProfiles(*m_services.voiceProfiles), m_testRecordings(*m_services.testRecordings),
      m_ownSeparation(m_services.separation ? nullptr : std::make_unique<UnavailableNoiseSeparation>()),
      m_separation(m_services.separation ? *m_services.separation : *m_ownSeparation),
      m_engineSlot(std::make_shared<EngineSlot>())
{
    if (!m_services.denoiser)
        m_services.denoiser = makeDefaultFrameDenoiserLibrary();
    // Made before loadSettings, which ends in applySettingsChange and may write to the router. The
    // device lists are still empty at that point, so a saved device is selected by refreshDevices
    // further down.
    m_router = std::make_unique<VirtualAudioRouter>(*m_services.audio, m_mainLoop, *m_services.captureQueue);
    loadSettings();
    // Callbacks hold this weak pointer and test it on the main loop: a task posted before the
    // destructor may run after it and must not touch the manager. mainLoop is captured by itself
    // because posting happens before that test.
    std::weak_ptr<int> alive = m_lifetime;
    MainLoop *mainLoop = &m_mainLoop;
    m_router->setOnLevelUpdate([this, alive, mainLoop](float input, float output) {
        mainLoop->post([this, alive, input, output] {
            if (!alive.lock())
                return;
            m_inputLevel = input;
            m_outputLevel = output;
        });
    });
    observeMeetings();
    startMicrophoneDetection();
    refreshDevices();
    m_serverStateHandler = m_services.audio->addServerStateHandler([this, alive, mainLoop](bool available) {
        mainLoop->post([this, alive, available] {
            if (alive.lock())
                serverStateChanged(available);
        });
    });
}

// Suppression ends with the sound server and starts again when it is back, through the same
// start as the switch.
void DorvNoiseManager::serverStateChanged(bool available)
{
    if (!available) {
        consoleLog(QStringLiteral("[DorvNoise] Sound server unavailable"));
        // Remembered only if suppression was running. A repeated report finds m_isActive false and
        // leaves the flag as it is.
        if (m_isActive) {
            m_resumeWhenServerReturns = true;
            stop();
        }
        return;
    }
    consoleLog(QStringLiteral("[DorvNoise] Sound server available"));
    // The device list has to be fresh before start looks for the virtual output. exchange clears
    // the flag, so a later report does not start suppression again after the user has stopped it.
    refreshDevices();
    if (std::exchange(m_resumeWhenServerReturns, false))
        start();
}

DorvNoiseManager::~DorvNoiseManager()
{
    // Callback sources are detached first, then the router is destroyed while the members its
    // callbacks use still exist.
    m_services.audio->removeServerStateHandler(m_serverStateHandler);
    m_meetingObserver.reset();
    m_meetingEndedObserver.reset();
    m_microphoneDetectionTimer.reset();
    if (m_watchesRecordings)
        m_services.audio->setRecordingsChangedHandler(nullptr);
    m_router.reset();
}

DorvNoiseManager &DorvNoiseManager::shared()
{
    // Built on first use and never deleted, as are the queues and the separation made here, so
    // references to them stay valid until the process ends.
    static DorvNoiseManager *instance = [] {
        PlatformServices &platform = PlatformServices::defaults();
        DorvNoiseServices services;
        services.preferences = platform.standardPreferences;
        services.mainLoop = platform.mainLoop;
        services.notifications = platform.notifications;
        services.audio = platform.audio;
        services.microphone = platform.microphonePermission;
        services.captureQueue = new ThreadSerialQueue(QStringLiteral("com.dorv.audioCapture"));
        services.voiceProfiles = &VoiceProfileManager::shared();
        services.testRecordings = &TestRecordingManager::shared();
        services.separation = new SpeechBrainSeparation(SpeechBrainServiceManager::shared(), VoiceProfileManager::shared(),
                                                        *platform.mainLoop,
                                                        *new ThreadSerialQueue(QStringLiteral("com.dorv.separationRecordings")));
        return new DorvNoiseManager(std::move(services));
    }();
    return *instance;
}

std::shared_ptr<DorvNoiseEngine> DorvNoiseManager::currentEngine() const
{
    std::lock_guard lock(m_engineSlot->mutex);
    return m_engineSlot->engine;
}

void DorvNoiseManager::setCurrentEngine(std::shared_ptr<DorvNoiseEngine> engine)
{
    std::lock_guard lock(m_engineSlot->mutex);
    m_engineSlot->engine = std::move(engine);
}

// Settings

void DorvNoiseManager::setSettings(const DorvNoiseSettings &settings)
{
    // The earlier values are kept for applySettingsChange, which acts on differences. Listeners
    // are told and the value saved before the router and engine take the change.
    const DorvNoiseSettings old = m_settings;
    m_settings = settings;
    emit settingsChanged();
    saveSettings();
    applySettingsChange(old);
}

void DorvNoiseManager::loadSettings()
{
    const auto data = m_services.preferences->data(settingsKey);
    if (!data)
        return;
    // Absent or undecodable data leaves the current settings in place. Decoded ones go through
    // setSettings, so they are announced and saved once more.
    if (const auto decoded = Json::tryDecode<DorvNoiseSettings>(*data))
        setSettings(*decoded);
}

void DorvNoiseManager::saveSettings()
{
    try {
        m_services.preferences->setData(settingsKey, Json::serialize(m_settings.toJson()));
    } catch (const EncodingError &) {
    }
}

// Applies strength and devices to what is running. A new selectedEngine has no effect here: it
// takes a restart, which switchEngine does. A UID that is cleared or not in the list leaves the
// router's selection alone.
void DorvNoiseManager::applySettingsChange(const DorvNoiseSettings &old)
{
    if (differs(old.suppressionStrength, m_settings.suppressionStrength)) {
        if (auto engine = currentEngine())
            engine->setSuppressionStrength(m_settings.suppressionStrength);
    }
    if (old.inputDeviceUID != m_settings.inputDeviceUID && m_settings.inputDeviceUID) {
        for (const auto &device : m_availableInputDevices) {
            if (device.uid == *m_settings.inputDeviceUID) {
                m_router->selectedInputDevice = device;
                break;
            }
        }
    }
    if (old.outputDeviceUID != m_settings.outputDeviceUID && m_settings.outputDeviceUID) {
        for (const auto &device : m_availableOutputDevices) {
            if (device.uid == *m_settings.outputDeviceUID) {
                m_router->selectedOutputDevice = device;
                break;
            }
        }
    }
}

// Published state

void DorvNoiseManager::setStatusMessage(const QString &text)
{
    // The value is set before the signal, here and in the setters below, so a slot that reads it
    // back sees the new one.
    m_statusMessage = text;
    emit statusMessageChanged();
}

void DorvNoiseManager::setErrorMessage(std::optional<QString> text)
{
    m_errorMessage = std::move(text);
    emit errorMessageChanged();
}

void DorvNoiseManager::setIsActive(bool active)
{
    m_isActive = active;
    emit isActiveChanged();
}

void DorvNoiseManager::setRecordedDuration(double duration)
{
    m_recordedDuration = duration;
    emit recordedDurationChanged();
}

void DorvNoiseManager::setIsRecording(bool recording)
{
    m_isRecording = recording;
    emit isRecordingChanged();
}

void DorvNoiseManager::setIsPlaying(bool playing)
{
    m_isPlaying = playing;
    emit isPlayingChanged();
}

void DorvNoiseManager::setIsProcessing(bool processing)
{
    m_isProcessing = processing;
    emit isProcessingChanged();
}

QString DorvNoiseManager::describe(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

QString DorvNoiseManager::plainErrorText(std::exception_ptr error)
{
    // Gives the log a case name instead of the user's text: an engine failure with message x
    // becomes processingFailed("x"). The std::exception handler must stay behind the specific
    // ones, or it would catch DorvNoiseEngineError first.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const VirtualAudioRouterError &e) {
        return e.caseName();
    } catch (const TestRecordingError &e) {
        return e.caseName();
    } catch (const VoiceIsolationError &e) {
        switch (e.kind()) {
        case VoiceIsolationError::Kind::noVoiceProfile:
            return QStringLiteral("noVoiceProfile");
        case VoiceIsolationError::Kind::embeddingExtractionFailed:
            return QStringLiteral("embeddingExtractionFailed");
        case VoiceIsolationError::Kind::invalidAudioFormat:
            return QStringLiteral("invalidAudioFormat");
        }
    } catch (const DorvNoiseEngineError &e) {
        switch (e.kind()) {
        case DorvNoiseEngineError::Kind::processingFailed:
            return QStringLiteral("processingFailed(\"%1\")").arg(e.message());
        case DorvNoiseEngineError::Kind::engineNotInitialized:
            return QStringLiteral("engineNotInitialized");
        case DorvNoiseEngineError::Kind::invalidSampleRate:
            return QStringLiteral("invalidSampleRate");
        case DorvNoiseEngineError::Kind::audioFormatMismatch:
            return QStringLiteral("audioFormatMismatch");
        case DorvNoiseEngineError::Kind::deviceNotFound:
            return QStringLiteral("deviceNotFound");
        }
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

// Devices

void DorvNoiseManager::refreshDevices()
{
    m_router->refreshDevices();
    m_availableInputDevices = m_router->inputDevices;
    m_availableOutputDevices = m_router->outputDevices;
    emit availableDevicesChanged();
    if (m_settings.inputDeviceUID) {
        // Cleared before the search, so an unplugged device does not stay selected. Its UID stays
        // in the settings, and the device is picked again once a refresh finds it.
        m_router->selectedInputDevice.reset();
        for (const auto &device : m_availableInputDevices) {
            if (device.uid == *m_settings.inputDeviceUID) {
                m_router->selectedInputDevice = device;
                break;
            }
        }
    }
    if (m_settings.outputDeviceUID) {
        m_router->selectedOutputDevice.reset();
        for (const auto &device : m_availableOutputDevices) {
            if (device.uid == *m_settings.outputDeviceUID) {
                m_router->selectedOutputDevice = device;
                break;
            }
        }
    }
}

// Start and stop

void DorvNoiseManager::requestMicrophonePermission(std::function<void(bool)> done)
{
    m_services.microphone->requestAccess(std::move(done));
}

// done gets nullptr on success, also when suppression already runs. It may be called before start
// returns or after the permission prompt, and not at all if the manager is gone by then.
void DorvNoiseManager::start(Completion done)
{
    if (!done)
        done = [](std::exception_ptr) {};
    if (m_isActive) {
        done(nullptr);
        return;
    }
    // Checked before the permission, so the user is not asked for a microphone that could not be
    // used.
    if (!m_router->hasVirtualOutputDevice()) {
        setErrorMessage(QStringLiteral("No virtual audio device found. Please create the Dorv Virtual Microphone."));
        done(std::make_exception_ptr(VirtualAudioRouterError::noVirtualDeviceInstalled()));
        return;
    }
    if (m_services.microphone->status() == MicrophoneAuthorization::authorized) {
        continueStart(std::move(done));
        return;
    }
    std::weak_ptr<int> alive = m_lifetime;
    requestMicrophonePermission([this, alive, done](bool granted) {
        // done is dropped too, since completions such as the one in toggle capture the manager.
        if (!alive.lock())
            return;
        if (!granted) {
            setErrorMessage(QStringLiteral(
                "Microphone access denied. Allow dorv under Microphone in your desktop's privacy settings."));
            done(std::make_exception_ptr(VirtualAudioRouterError::microphonePermissionDenied()));
            return;
        }
        // A start that completed while the user was asked leaves nothing to do.
        if (m_isActive) {
            done(nullptr);
            return;
        }
        continueStart(done);
    });
}

std::shared_ptr<VoiceIsolationEngine> DorvNoiseManager::voiceIsolationEngine()
{
    // Kept after the first use, so the embedding set in continueStart reaches the same object that
    // engineFor returns.
    if (!m_voiceIsolationEngine)
        m_voiceIsolationEngine = std::make_shared<VoiceIsolationEngine>(&m_voiceProfiles);
    return m_voiceIsolationEngine;
}

std::shared_ptr<DorvNoiseEngine> DorvNoiseManager::engineFor(EngineType type)
{
    switch (type) {
    case EngineType::voiceIsolation:
        return voiceIsolationEngine();
    case EngineType::speechBrain:
        return m_separation.engine();
    case EngineType::appleVoiceProcessing:
        if (!m_appleEngine)
            m_appleEngine = std::make_shared<AppleVoiceProcessingEngine>();
        return m_appleEngine;
    case EngineType::rnnoise:
        if (!m_rnnoiseEngine)
            m_rnnoiseEngine = std::make_shared<RNNoiseEngine>(m_services.denoiser);
        return m_rnnoiseEngine;
    }
    return nullptr;
}

// Works in stages: profile and setup checks, engine, devices, buffer callback, routing. The
// checks, the engine and the routing may each end the start through fail, and done is called once
// on whichever path is taken.
void DorvNoiseManager::continueStart(Completion done)
{
    // A failed start puts back the status it found; the error message stays.
    const QString previousStatus = m_statusMessage;
    // From "Stopped", a failure shows "Starting..." and then "Stopped" again. The lambda refers to
    // locals and must not be stored.
    auto fail = [&](const QString &message, std::exception_ptr error) {
        setErrorMessage(message);
        setStatusMessage(previousStatus);
        done(error);
    };
    setStatusMessage(QStringLiteral("Starting..."));
    setErrorMessage(std::nullopt);

    const EngineType type = m_settings.selectedEngine;
    const QString noProfile = QStringLiteral("Voice profile not set up. Please set up your voice profile first.");
    if (type == EngineType::voiceIsolation || type == EngineType::speechBrain) {
        if (!m_voiceProfiles.hasProfile()) {
            fail(noProfile, std::make_exception_ptr(VoiceIsolationError::noVoiceProfile()));
            return;
        }
    }
    if (type == EngineType::speechBrain && !m_separation.isSetUp()) {
        fail(QStringLiteral("SpeechBrain not set up. Please run setup first."), m_separation.serviceNotAvailableError());
        return;
    }
    if (type == EngineType::voiceIsolation)
        voiceIsolationEngine()->setUserEmbedding(m_voiceProfiles.currentEmbedding());
    std::shared_ptr<DorvNoiseEngine> engine = engineFor(type);
    if (!engine) {
        fail(QStringLiteral("SpeechBrain not set up. Please run setup first."), m_separation.serviceNotAvailableError());
        return;
    }
    // In the slot before routing starts, so the first captured buffer already finds its engine.
    setCurrentEngine(engine);
    m_router->enableVoiceProcessing = type == EngineType::appleVoiceProcessing;
    engine->setSuppressionStrength(m_settings.suppressionStrength);
    try {
        engine->start(48000);
    } catch (const std::exception &e) {
        fail(QStringLiteral("Failed to start engine: ") + QString::fromUtf8(e.what()), std::current_exception());
        return;
    }

    if (m_settings.inputDeviceUID) {
        for (const auto &device : m_availableInputDevices) {
            if (device.uid == *m_settings.inputDeviceUID) {
                m_router->selectedInputDevice = device;
                break;
            }
        }
    }
    bool outputChosen = false;
    if (m_settings.outputDeviceUID) {
        for (const auto &device : m_availableOutputDevices) {
            if (device.uid == *m_settings.outputDeviceUID) {
                m_router->selectedOutputDevice = device;
                outputChosen = true;
                break;
            }
        }
    }
    // With no output chosen, or one that is not in the list, the virtual device is used and saved
    // as the setting, replacing the UID stored before. If none is found the router keeps what it
    // has.
    if (!outputChosen) {
        if (const auto device = m_router->findVirtualOutputDevice()) {
            m_router->selectedOutputDevice = device;
            DorvNoiseSettings changed = m_settings;
            changed.outputDeviceUID = device->uid;
            setSettings(changed);
        }
    }

    // The callback runs on the capture queue, so it holds the slot and not the manager. With the
    // slot or the engine gone, audio passes through unchanged.
    std::weak_ptr<EngineSlot> slot = m_engineSlot;
    m_router->setOnAudioBuffer([slot](const AudioPCMBufferPtr &buffer) -> AudioPCMBufferPtr {
        auto held = slot.lock();
        if (!held)
            return buffer;
        std::shared_ptr<DorvNoiseEngine> engine;
        {
            // Held just long enough to copy the pointer. Processing under the lock would make the
            // main thread wait for a whole buffer in currentEngine.
            std::lock_guard lock(held->mutex);
            engine = held->engine;
        }
        return engine ? engine->process(buffer) : buffer;
    });

    try {
        m_router->startRouting();
    } catch (const std::exception &e) {
        // The engine was started above and nothing else would stop it, since stop returns early
        // while m_isActive is false.
        engine->stop();
        fail(QStringLiteral("Failed to start routing: ") + QString::fromUtf8(e.what()), std::current_exception());
        return;
    }
    setIsActive(true);
    setStatusMessage(QStringLiteral("Active - ") + engine->name());
    consoleLog(QStringLiteral("[DorvNoise] Started with engine: ") + engine->name());
    done(nullptr);
}

void DorvNoiseManager::stop()
{
    // The flags for manual, meeting and microphone starts are not touched here; the callers keep
    // them.
    if (!m_isActive)
        return;
    // Routing ends before the engine, so no buffer reaches an engine that has released its state.
    m_router->stopRouting();
    m_router->enableVoiceProcessing = false;
    if (auto engine = currentEngine()) {
        // Routing has stopped, so no capture callback can still pick this engine up.
        setCurrentEngine(nullptr);
        engine->stop();
    }
    setIsActive(false);
    m_inputLevel = 0;
    m_outputLevel = 0;
    setStatusMessage(QStringLiteral("Stopped"));
    consoleLog(QStringLiteral("[DorvNoise] Stopped"));
}

void DorvNoiseManager::toggle(std::function<void()> done)
{
    if (m_isActive) {
        stop();
        m_wasManuallyEnabled = false;
        if (done)
            done();
        return;
    }
    // The flag is set once the start has succeeded, possibly after a permission prompt. It tells
    // the auto-disable at a meeting's end to leave suppression running.
    start([this, done](std::exception_ptr error) {
        if (error)
            consoleLog(QStringLiteral("[DorvNoise] Failed to start: ") + plainErrorText(error));
        else
            m_wasManuallyEnabled = true;
        if (done)
            done();
    });
}

void DorvNoiseManager::switchEngine(EngineType type, std::function<void()> done)
{
    // Read before stop clears it. The running engine is stopped before the setting changes; while
    // inactive, the new type is just saved for the next start.
    const bool wasActive = m_isActive;
    if (wasActive)
        stop();
    DorvNoiseSettings changed = m_settings;
    changed.selectedEngine = type;
    setSettings(changed);
    if (!wasActive) {
        if (done)
            done();
        return;
    }
    start([done](std::exception_ptr error) {
        if (error)
            consoleLog(QStringLiteral("[DorvNoise] Failed to restart with new engine: ") + plainErrorText(error));
        if (done)
            done();
    });
}

// Test recording

void DorvNoiseManager::startTestRecording()
{
    if (!m_isActive) {
        consoleLog(QStringLiteral("[DorvNoise] Cannot start recording - not active"));
        return;
    }
    m_router->startRecording();
    m_isRecording = m_router->isRecording();
    emit isRecordingChanged();
    setRecordedDuration(m_router->recordedDuration());
}

void DorvNoiseManager::toggleTestRecording()
{
    if (!m_isRecording) {
        startTestRecording();
        return;
    }
    m_router->stopRecording();
    m_isRecording = m_router->isRecording();
    emit isRecordingChanged();
    setRecordedDuration(m_router->recordedDuration());
}

void DorvNoiseManager::toggleTestPlayback()
{
    if (m_isPlaying)
        m_router->stopPlayback();
    else
        m_router->startPlayback();
    m_isPlaying = m_router->isPlaying();
    emit isPlayingChanged();
}

TestRecording DorvNoiseManager::saveTestRecording()
{
    const auto buffers = m_router->originalBuffers();
    const auto format = m_router->recordingFormat();
    if (buffers.empty() || !format)
        throw TestRecordingError::noAudioData();
    // Names the engine in use at the time of saving. After stop the slot is empty, so a recording
    // saved then is filed as Unknown.
    const auto engine = currentEngine();
    return m_testRecordings.saveRecording(buffers, *format, engine ? engine->name() : QStringLiteral("Unknown"));
}

// Automatic enabling

void DorvNoiseManager::observeMeetings()
{
    if (!m_services.notifications)
        return;
    std::weak_ptr<int> alive = m_lifetime;
    MainLoop *mainLoop = &m_mainLoop;
    m_meetingObserver = std::make_unique<NotificationObservation>(
        *m_services.notifications, meetingDetectedNotification, [this, alive, mainLoop](const QString &, const QVariantMap &) {
            mainLoop->post([this, alive] {
                if (alive.lock())
                    handleMeetingDetected();
            });
        });
    m_meetingEndedObserver = std::make_unique<NotificationObservation>(
        *m_services.notifications, meetingEndedNotification, [this, alive, mainLoop](const QString &, const QVariantMap &) {
            mainLoop->post([this, alive] {
                if (alive.lock())
                    handleMeetingEnded();
            });
        });
}

void DorvNoiseManager::startMicrophoneDetection()
{
    std::weak_ptr<int> alive = m_lifetime;
    MainLoop *mainLoop = &m_mainLoop;
    // Posted rather than run directly, so it works from whichever thread reports the change, and
    // the first check does not run in the middle of the constructor.
    const auto check = [this, alive, mainLoop] {
        mainLoop->post([this, alive] {
            if (alive.lock())
                checkMicrophoneUsage();
        });
    };
    // Asked when a recording starts or ends where the server tells, else once a second.
    m_watchesRecordings = m_services.audio->setRecordingsChangedHandler(check);
    // A handler reports later changes, so one check now catches a recording already under way. The
    // timer needs none: it asks again each second.
    if (m_watchesRecordings)
        check();
    else
        m_microphoneDetectionTimer = m_mainLoop.repeating(std::chrono::milliseconds(1000), check);
    consoleLog(QStringLiteral("[DorvNoise] Microphone detection started"));
}

void DorvNoiseManager::handleMeetingDetected()
{
    // With autoSwitch the meeting engine replaces the user's choice: by a restart if suppression
    // runs, by a start if autoEnable is on too. Without it, autoEnable starts an inactive manager
    // on the user's own engine. autoSwitch alone with suppression off does nothing.
    const bool autoSwitch = m_settings.autoSwitchToVoiceIsolationDuringMeetings;
    const bool autoEnable = m_settings.autoEnableDuringMeetings;
    if (autoSwitch && m_isActive) {
        consoleLog(QStringLiteral("[DorvNoise] Meeting detected, switching to Voice Isolation..."));
        // Saved before switchEngine overwrites the setting, which is also written to the
        // preferences.
        m_engineBeforeMeeting = m_settings.selectedEngine;
        m_switchedToVoiceIsolationForMeeting = true;
        switchEngine(meetingEngine);
    } else if (autoSwitch && autoEnable) {
        consoleLog(QStringLiteral("[DorvNoise] Meeting detected, auto-enabling with Voice Isolation..."));
        m_engineBeforeMeeting = m_settings.selectedEngine;
        m_switchedToVoiceIsolationForMeeting = true;
        DorvNoiseSettings changed = m_settings;
        changed.selectedEngine = meetingEngine;
        setSettings(changed);
        start([this](std::exception_ptr error) {
            if (!error)
                return;
            consoleLog(QStringLiteral("[DorvNoise] Failed to auto-start: ") + plainErrorText(error));
            m_switchedToVoiceIsolationForMeeting = false;
            // The user's own engine choice comes back rather than staying on the meeting engine.
            if (m_engineBeforeMeeting) {
                DorvNoiseSettings restored = m_settings;
                restored.selectedEngine = *m_engineBeforeMeeting;
                m_engineBeforeMeeting.reset();
                setSettings(restored);
            }
        });
    } else if (!autoSwitch && !m_isActive && autoEnable) {
        consoleLog(QStringLiteral("[DorvNoise] Meeting detected, auto-enabling..."));
        start([](std::exception_ptr error) {
            if (error)
                consoleLog(QStringLiteral("[DorvNoise] Failed to auto-start: ") + plainErrorText(error));
        });
    }
}

void DorvNoiseManager::handleMeetingEnded()
{
    // After a meeting that changed the engine, suppression is left stopped, also if it ran before
    // the meeting; the restored setting applies to the next start.
    if (m_switchedToVoiceIsolationForMeeting && m_engineBeforeMeeting) {
        consoleLog(QStringLiteral("[DorvNoise] Meeting ended, stopping voice isolation and restoring engine setting"));
        const EngineType restore = *m_engineBeforeMeeting;
        m_switchedToVoiceIsolationForMeeting = false;
        m_engineBeforeMeeting.reset();
        stop();
        DorvNoiseSettings changed = m_settings;
        changed.selectedEngine = restore;
        setSettings(changed);
    } else if (m_settings.autoEnableDuringMeetings && m_isActive && !m_wasManuallyEnabled) {
        // Reached when no engine change is waiting to be undone. A manual start is left running.
        consoleLog(QStringLiteral("[DorvNoise] Meeting ended, auto-disabling..."));
        stop();
    }
}

bool DorvNoiseManager::isAnyInputDeviceInUse()
{
    const auto devices = m_services.audio->inputsInUseByOtherProcesses();
    if (devices.empty())
        return false;
    consoleLog(QStringLiteral("[DorvNoise] Input device in use: ") + devices.front());
    return true;
}

void DorvNoiseManager::checkMicrophoneUsage()
{
    // Acts on changes alone: if the microphone stays in use over ten checks, the first one starts
    // suppression and the other nine return early, so a user who turns it off is not overruled.
    const bool previous = m_isMicrophoneInUse;
    const bool current = isAnyInputDeviceInUse();
    m_isMicrophoneInUse = current;
    if (current == previous)
        return;
    emit isMicrophoneInUseChanged();
    consoleLog(QStringLiteral("[DorvNoise] Microphone usage state changed: ") + (current ? QStringLiteral("true") : QStringLiteral("false")));
    // The state above is tracked even with the setting off, so turning the setting on during a
    // call waits for the next change.
    if (!m_settings.autoEnableDuringMicrophoneUse)
        return;
    if (current) {
        // Suppression that already runs is not marked here as started for the microphone.
        if (m_isActive || m_wasManuallyEnabled)
            return;
        consoleLog(QStringLiteral("[DorvNoise] Microphone in use - auto-enabling..."));
        // Set before the start, which may wait for the permission prompt, and taken back if it
        // fails.
        m_enabledForMicrophoneUse = true;
        std::weak_ptr<int> alive = m_lifetime;
        m_mainLoop.post([this, alive] {
            if (!alive.lock())
                return;
            start([this](std::exception_ptr error) {
                if (!error)
                    return;
                consoleLog(QStringLiteral("[DorvNoise] Failed to auto-start for microphone: ") + plainErrorText(error));
                m_enabledForMicrophoneUse = false;
            });
        });
    } else if (m_enabledForMicrophoneUse && m_isActive) {
        // The flag marks a start made by the branch above; without it, a start by the switch would
        // be undone here as well.
        consoleLog(QStringLiteral("[DorvNoise] Microphone no longer in use - auto-disabling..."));
        m_enabledForMicrophoneUse = false;
        stop();
    }
}
