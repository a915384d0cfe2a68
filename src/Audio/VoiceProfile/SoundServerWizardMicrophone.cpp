/*
 * Records from the default input device and delivers the sound as blocks of a fixed frame count.
 * Starting a recording creates a shared block state that the capture callback holds; each delivery
 * is copied frame by frame into a buffer, which goes to the handler once full. Incoming audio may
 * be interleaved or planar, and its pieces need not match the block size.
 */
#include "Audio/VoiceProfile/SoundServerWizardMicrophone.h"

#include "Platform/Audio/AudioSystem.h"

#include <algorithm>
#include <cstring>

// State of one recording, shared with the capture callback. The callback holds this and not the
// microphone object, so it does not depend on that object's lifetime.
struct SoundServerWizardMicrophone::Blocks {
    AudioFormat format;
    quint32 framesPerBlock = 0;
    BlockHandler handler;
    AudioPCMBufferPtr filling;
};

SoundServerWizardMicrophone::SoundServerWizardMicrophone(AudioSystem &audio, MicrophonePermission &permission)
    : m_audio(audio), m_permission(permission)
{
}

SoundServerWizardMicrophone::~SoundServerWizardMicrophone()
{
    stop();
}

WizardMicrophone::Authorization SoundServerWizardMicrophone::authorizationStatus() const
{
    switch (m_permission.status()) {
    case MicrophoneAuthorization::authorized:
        return Authorization::authorized;
    case MicrophoneAuthorization::denied:
        return Authorization::denied;
    case MicrophoneAuthorization::notDetermined:
        break;
    }
    return Authorization::notDetermined;
}

void SoundServerWizardMicrophone::requestAccess(std::function<void(bool granted)> answer)
{
    m_permission.requestAccess(std::move(answer));
}

std::optional<AudioFormat> SoundServerWizardMicrophone::inputFormat()
{
    // The device only has to exist; its own format is not consulted, and the answer is mono at
    // captureRate.
    if (!m_audio.defaultDevice(AudioDirection::input))
        return std::nullopt;
    return AudioFormat::standard(captureRate, 1);
}

bool SoundServerWizardMicrophone::start(const AudioFormat &format, quint32 framesPerBlock, BlockHandler handler,
                                        QString *error)
{
    // Comes before the checks, so a start that fails still ends the earlier recording.
    stop();
    const std::optional<AudioDevice> device = m_audio.defaultDevice(AudioDirection::input);
    if (!device) {
        if (error)
            *error = QStringLiteral("No microphone found");
        return false;
    }
    if (!format.isValid() || framesPerBlock == 0) {
        if (error)
            *error = QStringLiteral("Unsupported recording format");
        return false;
    }
    // New for each start, so a partly filled block from an earlier recording is not carried over.
    auto blocks = std::make_shared<Blocks>();
    blocks->format = AudioFormat::standard(format.sampleRate, format.channelCount);
    blocks->framesPerBlock = framesPerBlock;
    blocks->handler = std::move(handler);
    m_stream = m_audio.startCapture(
        *device, format.sampleRate, format.channelCount,
        [blocks](const CapturedAudio &audio) { take(*blocks, audio); }, error);
    return m_stream != nullptr;
}

void SoundServerWizardMicrophone::stop()
{
    m_stream.reset();
}

// Runs on the server's thread; a stream delivers its blocks one at a time.
void SoundServerWizardMicrophone::take(Blocks &blocks, const CapturedAudio &audio)
{
    const AudioStreamDescription &d = audio.description;
    const quint32 channels = d.channelsPerFrame;
    if (!d.isFloat || d.bitsPerChannel != 32 || channels == 0 || audio.frameCount <= 0)
        return;
    // The data may hold fewer bytes than the frames need: every read stays inside it.
    const qint64 sampleCount = audio.data.size() / qint64(sizeof(float));
    // Interleaved data is cut to whole frames: 7 samples in 2 channels give 3. Planar data keeps
    // its frame count, and samples beyond the data become 0 below.
    const qint64 frames = d.isInterleaved ? std::min(audio.frameCount, sampleCount / channels) : audio.frameCount;
    const auto *samples = reinterpret_cast<const float *>(audio.data.constData());
    const quint32 wanted = blocks.format.channelCount;
    for (qint64 frame = 0; frame < frames; ++frame) {
        // A buffer is made when a frame needs it and may stay part full until the next delivery.
        // If none can be made, the rest of this delivery is dropped.
        if (!blocks.filling) {
            blocks.filling = AudioPCMBuffer::make(blocks.format, blocks.framesPerBlock);
            if (!blocks.filling)
                return;
            blocks.filling->setFrameLength(0);
        }
        AudioPCMBuffer &buffer = *blocks.filling;
        const quint32 at = buffer.frameLength();
        buffer.setFrameLength(at + 1);
        for (quint32 c = 0; c < wanted; ++c) {
            // Wanted channels beyond the source's repeat its last one, so a mono source fills both
            // sides of a stereo block; surplus source channels are ignored.
            const quint32 from = std::min(c, channels - 1);
            float sample = 0;
            // Planar channels lie one after another: with 480 frames, frame 3 of channel 1 is at
            // 483.
            const qint64 index = d.isInterleaved ? frame * channels + from : qint64(from) * audio.frameCount + frame;
            if (index < sampleCount)
                std::memcpy(&sample, samples + index, sizeof sample);
            buffer.floatChannelData(c)[at] = sample;
        }
        if (buffer.frameLength() == blocks.framesPerBlock) {
            // The block is detached before the handler takes it over, so the next frame starts a
            // new one. With blocks of 480, a delivery of 1000 frames into an empty state calls the
            // handler twice and leaves 40 frames waiting.
            AudioPCMBufferPtr full = std::move(blocks.filling);
            blocks.filling.reset();
            blocks.handler(std::move(full));
        }
    }
}
