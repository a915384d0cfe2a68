/*
 * Feeds a simulated sound server into the wizard microphone and checks what comes out of the block
 * callback. The fixture joins the two: samples pushed into the simulated capture pass through the
 * microphone, are cut to the length given to start, and land in the fixture's block list. No real
 * device or thread is needed, so a test can look at the list straight after a push. Start failures
 * and the permission state are set on the simulated objects and read back through the microphone.
 */
#include "Audio/VoiceProfile/SoundServerWizardMicrophone.h"
#include "Platform/Audio/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

namespace {

struct MicrophoneFixture {
    MicrophoneFixture()
    {
        audio.setDevices(AudioDirection::input, {microphone});
        audio.setDefaultDevice(AudioDirection::input, microphone);
    }

    AudioDevice microphone{1, QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")};
    SimulatedAudioSystem audio;
    SimulatedMicrophonePermission permission;
    // Members are built in the order they are declared, so this one must stay below the two
    // objects its initialiser takes.
    SoundServerWizardMicrophone wizardMicrophone{audio, permission};
    std::vector<AudioPCMBufferPtr> blocks;

    bool start(quint32 framesPerBlock, QString *error = nullptr)
    {
        return wizardMicrophone.start(AudioFormat::standard(16000, 1), framesPerBlock,
                                      [this](AudioPCMBufferPtr block) { blocks.push_back(std::move(block)); }, error);
    }
};

// Consecutive values make a lost, repeated or swapped sample show up as a wrong number.
std::vector<float> ramp(int count, float from)
{
    std::vector<float> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = from + float(i);
    return samples;
}

} // namespace

TEST(SoundServerWizardMicrophone, CutsTheCaptureIntoBlocksOfTheAskedLengthInOrder)
{
    MicrophoneFixture f;
    ASSERT_EQ(f.wizardMicrophone.inputFormat()->sampleRate, SoundServerWizardMicrophone::captureRate);
    ASSERT_TRUE(f.start(4));
    EXPECT_EQ(f.audio.captureDevice(), f.microphone);

    ASSERT_TRUE(f.audio.pushCaptureSamples(ramp(3, 0)));
    EXPECT_TRUE(f.blocks.empty()) << "a block is handed on only when full";
    // Samples 3 to 8 join the 0 to 2 already waiting. The nine make blocks 0-3 and 4-7, and sample
    // 8 stays behind.
    ASSERT_TRUE(f.audio.pushCaptureSamples(ramp(6, 3)));
    ASSERT_EQ(f.blocks.size(), 2u);
    for (size_t b = 0; b < f.blocks.size(); ++b) {
        ASSERT_EQ(f.blocks[b]->frameLength(), 4u);
        for (quint32 i = 0; i < 4; ++i)
            EXPECT_EQ(f.blocks[b]->floatChannelData(0)[i], float(b * 4 + i));
    }

    f.wizardMicrophone.stop();
    EXPECT_FALSE(f.audio.isCapturing());
}

TEST(SoundServerWizardMicrophone, ShortOrForeignDataIsReadOnlyAsFarAsItGoes)
{
    MicrophoneFixture f;
    ASSERT_TRUE(f.start(2));
    CapturedAudio truncated;
    truncated.description = {16000, 1, 32, true, true};
    // The frame count claims far more than the 13 bytes below hold, so the reader has to go by the
    // bytes: three floats and one stray byte.
    truncated.frameCount = 1000;
    truncated.data = QByteArray(3 * sizeof(float) + 1, '\0');
    ASSERT_TRUE(f.audio.pushCapture(truncated));
    EXPECT_EQ(f.blocks.size(), 1u) << "three whole samples were there: one block of two";

    CapturedAudio integers = truncated;
    integers.description = {16000, 1, 16, false, true};
    // 2000 bytes are exactly 1000 frames of 16 bits, so the length fits the count and the sample
    // format is the sole reason to skip them.
    integers.data = QByteArray(2000, '\x7f');
    ASSERT_TRUE(f.audio.pushCapture(integers));
    EXPECT_EQ(f.blocks.size(), 1u) << "the server converts to float; anything else is not read";
}

TEST(SoundServerWizardMicrophone, NoInputMeansNoFormatAndAFailedStart)
{
    MicrophoneFixture f;
    // The device is still listed; without a default input there is no format to report.
    f.audio.setDefaultDevice(AudioDirection::input, std::nullopt);
    EXPECT_FALSE(f.wizardMicrophone.inputFormat());
    QString error;
    EXPECT_FALSE(f.start(4, &error));
    EXPECT_FALSE(error.isEmpty());

    f.audio.setDefaultDevice(AudioDirection::input, f.microphone);
    // The device is back, so this failure comes from the capture itself, and its text must reach
    // the caller unchanged.
    f.audio.setCaptureError(QStringLiteral("Connection refused"));
    EXPECT_FALSE(f.start(4, &error));
    EXPECT_EQ(error, QStringLiteral("Connection refused"));
}

TEST(SoundServerWizardMicrophone, PermissionIsTheSoundServersAnswer)
{
    MicrophoneFixture f;
    f.permission.setStatus(MicrophoneAuthorization::notDetermined);
    EXPECT_EQ(f.wizardMicrophone.authorizationStatus(), WizardMicrophone::Authorization::notDetermined);
    bool granted = false;
    f.wizardMicrophone.requestAccess([&](bool answer) { granted = answer; });
    // The simulated permission answers inside the call, so the flag can be read without running a
    // loop.
    EXPECT_TRUE(granted);
    EXPECT_EQ(f.wizardMicrophone.authorizationStatus(), WizardMicrophone::Authorization::authorized);

    f.permission.setStatus(MicrophoneAuthorization::denied);
    EXPECT_EQ(f.wizardMicrophone.authorizationStatus(), WizardMicrophone::Authorization::denied);
}
