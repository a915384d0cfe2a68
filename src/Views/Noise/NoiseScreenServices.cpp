#include "Views/Noise/NoiseScreenServices.h"

#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/VoiceProfile/SoundServerWizardMicrophone.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/PlatformServices.h"

NoiseScreenServices NoiseScreenServices::shared()
{
    PlatformServices &platform = PlatformServices::defaults();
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
    return services;
}
