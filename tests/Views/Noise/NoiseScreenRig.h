/*
 * Builds the noise managers on simulated services and hands them to tests as ready service
 * bundles. The constructor lays out the resource folder, scripts the commands and child processes,
 * and creates the separation service; make() then builds a manager, and services() wraps it with
 * the rest for a view model. Both bundles carry raw pointers to the rig's members, so the rig has
 * to outlive what is built from them. Nothing on the manual queues or the simulated loop runs
 * until a test asks for it.
 */
#pragma once

#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/NoiseSeparation.h"
#include "Audio/Noise/NoiseTestSupport.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Audio/VoiceProfile/WizardMicrophone.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ChildProcesses.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/TestSupport.h"
#include "Views/Noise/NoiseScreenServices.h"

#include <QDir>
#include <QFile>
#include <memory>

// The separation service as the manager sees it: set up exactly when the service manager says so.
class NoiseRigSeparation final : public NoiseSeparation {
public:
    // Keeps only a reference, so the service manager must outlive this object.
    explicit NoiseRigSeparation(SpeechBrainServiceManager &service) : m_service(service) {}
    bool isSetUp() const override { return m_service.isSetUp(); }
    std::shared_ptr<DorvNoiseEngine> engine() override { return nullptr; }
    std::exception_ptr serviceNotAvailableError() const override
    {
        return std::make_exception_ptr(std::runtime_error("SpeechBrain service is not available"));
    }
    // Calls done before returning, with the samples unchanged and a null error, so a caller sees
    // its completion run inside the call itself.
    void processRecording(std::vector<float> samples, bool, Completion done) override
    {
        done(std::move(samples), nullptr);
    }

private:
    SpeechBrainServiceManager &m_service;
};

// The noise tab's managers on simulated platform services, a temporary application-support
// folder and the virtual clock: a microphone, the speakers and, unless taken away, a virtual
// output device; the separation service's set-up runs on a queue the test drains.
struct NoiseScreenRig {
    NoiseScreenRig()
        : paths(folder.path()), mainLoop(&clock), children(&clock), resources(folder.file(QStringLiteral("Resources")))
    {
        // The two resource files hold placeholder text and are written before the service manager
        // is given their folder.
        QDir().mkpath(resources);
        for (const char *name : {"speechbrain_service.py", "requirements.txt"}) {
            QFile file(resources + QLatin1Char('/') + QLatin1String(name));
            file.open(QIODevice::WriteOnly);
            file.write("# test\n");
        }
        // The script captures this, so the rig must stay at one address. For a venv request,
        // answer() goes through speechBrain to find the folder, so such a request can be served
        // only after speechBrain is assigned below.
        commands.setScript([this](const ProcessRequest &request) { return answer(request); });
        children.setScript([](const ChildProcessRequest &) {
            SimulatedChildProcesses::Script script;
            // READY is timed at 1000 ms on the simulated clock, so it takes virtual time, not a
            // real second, to appear.
            script.output = {{std::chrono::milliseconds(1000), QByteArray("READY\n")}};
            return script;
        });
        speechBrain =
            std::make_unique<SpeechBrainServiceManager>(&paths, &commands, &children, &clock, &mainLoop, resources);
        separation = std::make_unique<NoiseRigSeparation>(*speechBrain);
        setDevices(true);
    }

    static AudioDevice device(quint32 index, const char *name, const char *description)
    {
        return {index, QString::fromLatin1(name), QString::fromUtf8(description)};
    }

    // Replaces both device lists. With true the outputs are devices 2 and 3, with false only the
    // speakers, 2; the microphone stays the default input either way.
    void setDevices(bool withVirtualOutput)
    {
        audio.setDevices(AudioDirection::input, {device(1, "mic", "Test Microphone")});
        std::vector<AudioDevice> outputs{device(2, "spk", "Test Speakers")};
        if (withVirtualOutput)
            outputs.push_back(device(3, "dorv_virtual", "Dorv Virtual Microphone"));
        audio.setDevices(AudioDirection::output, outputs);
        audio.setDefaultDevice(AudioDirection::input, device(1, "mic", "Test Microphone"));
    }

    DorvNoiseManager &make()
    {
        // The old manager is destroyed before the new one is built; plain assignment would let two
        // share these services for a moment. Preferences, profiles and recordings stay, so a
        // second make() acts like a restart over the same stored state. References and bundles
        // from before it no longer point to a live manager.
        manager.reset();
        DorvNoiseServices s;
        s.preferences = &preferences;
        s.mainLoop = &mainLoop;
        s.notifications = &notifications;
        s.audio = &audio;
        s.microphone = &permission;
        s.captureQueue = &captureQueue;
        s.voiceProfiles = &profiles;
        s.testRecordings = &recordings;
        s.separation = separation.get();
        s.denoiser = denoiser;
        manager = std::make_unique<DorvNoiseManager>(std::move(s));
        return *manager;
    }

    NoiseScreenServices services()
    {
        // Builds a manager only when there is none, so one a test has already configured is kept.
        if (!manager)
            make();
        NoiseScreenServices s;
        s.manager = manager.get();
        s.voiceProfiles = &profiles;
        s.speechBrain = speechBrain.get();
        s.testRecordings = &recordings;
        s.microphone = &permission;
        s.workspace = &workspace;
        // Polling is only counted, so a test can check that it was requested without a timer
        // running.
        s.startPermissionPolling = [this] { ++permissionPolls; };
        s.wizardMicrophone = &wizardMicrophone;
        s.mainLoop = &mainLoop;
        s.clock = &clock;
        s.embeddingExtractor = &extractor;
        s.setupQueue = &setupQueue;
        return s;
    }

    void writeProfile(float quality = 0.87f)
    {
        // The profile has to exist before currentProfile() is dereferenced. It is made from one
        // embedding of 192 equal values, then a copy gets the wanted quality and a sample count of
        // 6 and is saved.
        profiles.createProfile({std::vector<float>(192, 0.1f)}, {});
        VoiceProfile profile = *profiles.currentProfile();
        profile.qualityScore = quality;
        profile.sampleCount = 6;
        profiles.saveProfile(profile);
    }

    QString service(const QString &name) const { return speechBrain->serviceDirectory() + QLatin1Char('/') + name; }

    // The separation service's folder as a finished set-up leaves it.
    void markServiceSetUp()
    {
        // The folders come first because opening a file for writing creates the file but not its
        // parent folders. Both files are left empty.
        QDir().mkpath(service(QStringLiteral("venv/bin")));
        QDir().mkpath(service(QStringLiteral("models")));
        for (const char *name : {"venv/bin/python3", ".setup-complete"}) {
            QFile file(service(QString::fromLatin1(name)));
            file.open(QIODevice::WriteOnly);
        }
    }

    // Python 3 answers unless `pythonMissing`; the environment appears; pip succeeds.
    ProcessResult answer(const ProcessRequest &request)
    {
        ProcessResult result;
        // Returns before started is set, so a missing Python looks like a program that never
        // launched, not one that failed. Other commands still succeed with the flag on.
        if (pythonMissing && request.arguments == QStringList{QStringLiteral("--version")})
            return result;
        result.started = true;
        result.exitStatus = 0;
        if (request.arguments == QStringList{QStringLiteral("--version")})
            result.standardOutput = "Python 3.11.2\n";
        // The size check guards the index. Arguments such as -m, venv, folder match and leave an
        // empty python3 behind; -m, pip, install don't, and just exit with 0.
        if (request.arguments.size() >= 2 && request.arguments[1] == QStringLiteral("venv")) {
            QDir().mkpath(service(QStringLiteral("venv/bin")));
            QFile file(service(QStringLiteral("venv/bin/python3")));
            file.open(QIODevice::WriteOnly);
        }
        return result;
    }

    // Declaration order matters from here on: the folder comes before the paths taken from it, and
    // the clock before the loop, children and managers that use it.
    TestFolder folder;
    SimulatedAppPaths paths;
    SimulatedClock clock;
    MemoryPreferences preferences;
    SimulatedMainLoop mainLoop;
    NotificationCenter notifications;
    SimulatedAudioSystem audio;
    SimulatedMicrophonePermission permission;
    // Work on these two queues waits until a test runs it, and keeping them apart lets capture be
    // drained without starting a set-up.
    ManualSerialQueue captureQueue{QStringLiteral("com.dorv.audioCapture")};
    ManualSerialQueue setupQueue{QStringLiteral("com.dorv.speechbrain.setup")};
    VoiceProfileManager profiles{paths, clock};
    TestRecordingManager recordings{paths, clock};
    SimulatedProcessRunner commands;
    SimulatedChildProcesses children;
    QString resources;
    // Read at each request, so a test can change it between set-up attempts.
    bool pythonMissing = false;
    std::unique_ptr<SpeechBrainServiceManager> speechBrain;
    std::unique_ptr<NoiseRigSeparation> separation;
    SimulatedWorkspace workspace;
    SimulatedWizardMicrophone wizardMicrophone;
    SimulatedModelRunner runner;
    SpeakerEmbeddingExtractor extractor{std::nullopt, runner};
    std::shared_ptr<HalvingDenoiserLibrary> denoiser = std::make_shared<HalvingDenoiserLibrary>();
    int permissionPolls = 0;
    // Declared last so that it is destroyed first, while the services it points to still exist.
    std::unique_ptr<DorvNoiseManager> manager;
};
