#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Audio/VoiceProfile/VoiceProfileWizardViewModel.h"
#include "Platform/AppPaths.h"
#include "Platform/Clock.h"
#include "Platform/MainLoop.h"
#include "Platform/ModelRunner.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Speech {
    double sampleRate = 0;
    std::vector<float> samples;
};

// The phrase as espeak-ng speaks it: a 16-bit mono WAV stream on its standard output, whose
// header leaves the sizes open.
Speech speak(const QString &text)
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), text});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        return {};
    const QByteArray wav = espeak.readAllStandardOutput();
    if (wav.size() < 44 || !wav.startsWith("RIFF"))
        return {};
    Speech speech;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const auto size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        if (id == "fmt ") {
            speech.sampleRate = qFromLittleEndian<quint32>(wav.constData() + at + 12);
        } else if (id == "data") {
            for (qsizetype i = at + 8; i + 1 < wav.size(); i += 2)
                speech.samples.push_back(qFromLittleEndian<qint16>(wav.constData() + i) / 32768.0f);
            break;
        }
        at += 8 + size;
    }
    return speech;
}

} // namespace

// A new user's enrolment: the six phrases spoken into the microphone (at the speech's own rate,
// 1024-frame blocks from another thread), each recording stopped by hand, then the profile
// made, saved and loaded again; in placeholder mode and with a model.
TEST(EnrolmentEndToEnd, SixSpokenPhrasesGiveALoadableProfile)
{
    for (const char *modelName : {"", "embedding192"}) {
        TestFolder folder;
        SimulatedAppPaths paths(folder.path());
        SimulatedClock clock;
        SimulatedMainLoop loop(&clock);
        VoiceProfileManager profiles(paths, clock);
        OpenCvModelRunner runner;
        const std::optional<QString> model = *modelName
            ? std::optional<QString>(QDir(QStringLiteral(DORV_SPEAKER_TEST_MODELS))
                                         .filePath(QString::fromLatin1(modelName) + QStringLiteral(".onnx")))
            : std::nullopt;
        SpeakerEmbeddingExtractor extractor(model, runner);
        ASSERT_EQ(extractor.isReady(), model.has_value());
        SimulatedWizardMicrophone microphone;
        const Speech first = speak(trainingPhrases().front().text);
        ASSERT_GT(first.samples.size(), 10000u) << "espeak-ng gave no speech";
        microphone.setInputFormat(AudioFormat::standard(first.sampleRate, 1));
        VoiceProfileWizardViewModel wizard(microphone, loop, clock, profiles, extractor);

        wizard.requestMicrophoneAndStart();
        ASSERT_TRUE(microphone.isRunning());
        wizard.nextStep();
        wizard.nextStep();
        for (int i = 0; i < trainingPhrases().size(); ++i) {
            ASSERT_EQ(wizard.currentStep(), WizardStep::phraseRecording(i));
            const Speech speech = speak(trainingPhrases()[i].text);
            ASSERT_EQ(speech.sampleRate, first.sampleRate);
            wizard.startRecording();
            std::thread capture([&] {
                for (size_t start = 0; start < speech.samples.size(); start += 1024) {
                    const auto frames = static_cast<quint32>(std::min<size_t>(1024, speech.samples.size() - start));
                    auto block = AudioPCMBuffer::make(AudioFormat::standard(speech.sampleRate, 1), frames);
                    block->setFrameLength(frames);
                    std::copy_n(speech.samples.begin() + static_cast<long>(start), frames, block->floatChannelData(0));
                    microphone.deliver(block);
                }
            });
            capture.join();
            loop.runPending();
            loop.advance(std::chrono::milliseconds(
                static_cast<long>(1000.0 * static_cast<double>(speech.samples.size()) / speech.sampleRate)));
            if (wizard.isRecording())
                wizard.stopRecording();
            ASSERT_TRUE(wizard.currentRecordedBuffer());
            EXPECT_EQ(wizard.currentRecordedBuffer()->frameLength(), speech.samples.size());
            wizard.nextStep();
        }
        ASSERT_EQ(wizard.currentStep(), WizardStep::processing());
        loop.advance(5s);
        ASSERT_EQ(wizard.currentStep(), WizardStep::complete()) << modelName;
        wizard.stopAudioEngine();

        VoiceProfileManager reloaded(paths, clock);
        ASSERT_EQ(reloaded.profileStatus().kind(), VoiceProfileStatus::Kind::ready) << modelName;
        const VoiceProfile &profile = *reloaded.currentProfile();
        EXPECT_EQ(profile.sampleCount, 6);
        EXPECT_EQ(profile.phrases.size(), 6);
        EXPECT_EQ(profile.embedding.size(), 192u);
        double norm = 0;
        for (float v : profile.embedding)
            norm += v * v;
        EXPECT_NEAR(norm, 1.0, 1e-5);
        EXPECT_GT(profile.totalDuration, 20.0);
        EXPECT_TRUE(reloaded.profileStatusText().startsWith(QStringLiteral("Ready ("))) << modelName;
        EXPECT_EQ(profile.qualityScore, wizard.profileQualityScore());
        for (const RecordedPhrase &phrase : profile.phrases)
            EXPECT_GT(phrase.qualityScore, 0.0f);
    }
}
