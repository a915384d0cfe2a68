#pragma once

#include "Audio/VoiceProfile/WizardMicrophone.h"

#include <memory>
#include <mutex>

class AudioCaptureStream;
class AudioSystem;
class MicrophonePermission;
struct CapturedAudio;

// The wizard's microphone on the sound server: the default input, captured in the asked format
// (the server converts) and cut into blocks of the asked length.
class SoundServerWizardMicrophone final : public WizardMicrophone {
public:
    // The format the wizard is offered; the server converts from the device's own.
    static constexpr double captureRate = 48000;

    SoundServerWizardMicrophone(AudioSystem &audio, MicrophonePermission &permission);
    ~SoundServerWizardMicrophone() override;

    Authorization authorizationStatus() const override;
    void requestAccess(std::function<void(bool granted)> answer) override;
    std::optional<AudioFormat> inputFormat() override;
    bool start(const AudioFormat &format, quint32 framesPerBlock, BlockHandler handler, QString *error) override;
    void stop() override;

private:
    struct Blocks;
    static void take(Blocks &blocks, const CapturedAudio &audio);

    AudioSystem &m_audio;
    MicrophonePermission &m_permission;
    std::unique_ptr<AudioCaptureStream> m_stream;
};
