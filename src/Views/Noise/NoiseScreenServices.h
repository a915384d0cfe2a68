#pragma once

#include <QString>
#include <functional>

class Clock;
class DorvNoiseManager;
class MainLoop;
class MicrophonePermission;
class SerialQueue;
class SoundServerStatus;
class SpeakerEmbeddingExtractor;
class SpeechBrainServiceManager;
class TestRecordingManager;
class VoiceProfileManager;
class WizardMicrophone;
class Workspace;

// What the noise tab's screens read and call. The program's are the shared instances; tests
// build them on simulated platform services.
struct NoiseScreenServices {
    DorvNoiseManager *manager = nullptr;
    VoiceProfileManager *voiceProfiles = nullptr;
    SpeechBrainServiceManager *speechBrain = nullptr;
    TestRecordingManager *testRecordings = nullptr;
    MicrophonePermission *microphone = nullptr;
    Workspace *workspace = nullptr;
    // After a privacy pane was opened: the permissions manager polls the statuses again.
    std::function<void()> startPermissionPolling;
    // The voice-profile wizard's.
    WizardMicrophone *wizardMicrophone = nullptr;
    MainLoop *mainLoop = nullptr;
    const Clock *clock = nullptr;
    SpeakerEmbeddingExtractor *embeddingExtractor = nullptr;
    // Where the separation service's set-up runs; none: the service's own worker.
    SerialQueue *setupQueue = nullptr;
    // Adds the virtual microphone to the sound server; false with the reason when it cannot.
    std::function<bool(QString *error)> createVirtualMicrophone;
    // Whether the sound server answers; none: the screens take it as answering.
    SoundServerStatus *soundServer = nullptr;

    static NoiseScreenServices shared();
};
