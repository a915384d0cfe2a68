/*
 * Gathers the program's shared managers and platform services into the one bundle that the noise
 * screens are given. The struct holds plain pointers, so copies are cheap and all refer to the
 * same objects, which must outlive the screens. Members that are not filled in here stay null, and
 * the set-up queue is one of them.
 */
#include "Views/Noise/NoiseScreenServices.h"

#include "Platform/Audio/AudioSystem.h"

#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/SoundServerStatus.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/VoiceProfile/SoundServerWizardMicrophone.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/PlatformServices.h"

NoiseScreenServices NoiseScreenServices::shared()
{
    PlatformServices &platform = PlatformServices::defaults();
    // Made on the first call and kept for the rest of the run, so each later bundle gets the same
    // wizard microphone. The platform's audio and permission services must exist by then, as both
    // are dereferenced.
    static auto *microphone = new SoundServerWizardMicrophone(*platform.audio, *platform.microphonePermission);
    NoiseScreenServices services;
    services.manager = &DorvNoiseManager::shared();
    services.voiceProfiles = &VoiceProfileManager::shared();
    services.speechBrain = &SpeechBrainServiceManager::shared();
    services.testRecordings = &TestRecordingManager::shared();
    services.microphone = platform.microphonePermission;
    services.workspace = platform.workspace;
    services.startPermissionPolling = [] { MacPermissionsManager::shared().startPolling(); };
    services.wizardMicrophone = microphone;
    services.mainLoop = platform.mainLoop;
    services.clock = platform.clock;
    services.embeddingExtractor = &SpeakerEmbeddingExtractor::shared();
    services.soundServer = &SoundServerStatus::shared();
    // The lambda captures this pointer by value and not the local bundle, which is gone once the
    // function returns.
    AudioSystem *audio = platform.audio;
    services.createVirtualMicrophone = [audio](QString *error) {
        int status = 0;
        if (audio->loadVirtualMicrophone(&status))
            return true;
        // The caller may pass null when it does not want the reason. A status of 5 would read "The
        // sound server refused the virtual microphone (5)."
        if (error)
            *error = QStringLiteral("The sound server refused the virtual microphone (%1).").arg(status);
        return false;
    };
    return services;
}
