/*
 * Takes a voice enrolment from synthetic speech to a profile read back from disk, once through a
 * simulated microphone and once through a running sound server. espeak-ng speaks the phrases,
 * readWav turns them into float samples, and the wizard records them one by one before it makes
 * the profile. Clock and main loop are simulated, so recording ticks and the processing step move
 * when a test advances the loop, while audio blocks come in from other threads. The order is
 * fixed: start the microphone, go two steps forward to the first phrase, then start, stop and go
 * on for each phrase.
 */
#include "Audio/VoiceProfile/SoundServerWizardMicrophone.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Audio/VoiceProfile/VoiceProfileWizardViewModel.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <span>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Mono samples scaled to the range from -1 to just under 1. A default value, with rate 0 and no
// samples, stands for failure; the tests notice it by the sample count or by comparing rates.
struct Speech {
    double sampleRate = 0;
    std::vector<float> samples;
};

// A 16-bit mono WAV as espeak-ng writes it; the header of its standard output leaves the
// sizes open, so the data runs to the end.
Speech readWav(const QByteArray &wav)
{
    // 44 bytes is the plain header of a PCM WAV: 12 for RIFF, 24 for the fmt chunk and 8 for the
    // data chunk's own header. Anything shorter cannot hold a sample.
    if (wav.size() < 44 || !wav.startsWith("RIFF"))
        return {};
    Speech speech;
    // The chunks begin after "RIFF", the file size and "WAVE", four bytes each.
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const auto size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        if (id == "fmt ") {
            // The fmt body starts 8 bytes into the chunk, and the format tag and channel count
            // take two bytes each before the rate, hence offset 12.
            speech.sampleRate = qFromLittleEndian<quint32>(wav.constData() + at + 12);
        } else if (id == "data") {
            // The chunk's size is left out of the loop on purpose, since it may be open. Testing i
            // + 1 drops a lone last byte instead of reading half a sample past the end. Dividing
            // by 32768 maps -32768 to -1.0 and 32767 to about 0.99997.
            for (qsizetype i = at + 8; i + 1 < wav.size(); i += 2)
                speech.samples.push_back(qFromLittleEndian<qint16>(wav.constData() + i) / 32768.0f);
            // The samples have used up the rest of the bytes, so there is no further chunk to look
            // for.
            break;
        }
        at += 8 + size;
    }
    return speech;
}

// The phrase as espeak-ng speaks it.
Speech speak(const QString &text)
{
    // An empty Speech comes back if the program does not start, takes more than a minute or exits
    // with an error; callers must check for it.
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), text});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        return {};
    return readWav(espeak.readAllStandardOutput());
}

// Blocks until the program ends, for at most two minutes. A failure is recorded with the program's
// error output but does not leave the test by itself, so callers wrap the call in ASSERT_TRUE.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A sum of squares, not a mean, so it grows with the number of samples: four samples of 0.5 give
// 1.0, eight give 2.0. Added up in double so that long recordings keep their small terms.
double energy(std::span<const float> samples)
{
    double sum = 0;
    for (float v : samples)
        sum += double(v) * v;
    return sum;
}

// Hands the blocks of another microphone on and then counts their frames, so a test can wait
// until the capture has caught up with what was played.
class CountingMicrophone final : public WizardMicrophone {
public:
    explicit CountingMicrophone(WizardMicrophone &inner) : m_inner(inner) {}

    Authorization authorizationStatus() const override { return m_inner.authorizationStatus(); }
    void requestAccess(std::function<void(bool)> answer) override { m_inner.requestAccess(std::move(answer)); }
    std::optional<AudioFormat> inputFormat() override { return m_inner.inputFormat(); }
    bool start(const AudioFormat &format, quint32 framesPerBlock, BlockHandler handler, QString *error) override
    {
        return m_inner.start(
            format, framesPerBlock,
            [this, handler = std::move(handler)](AudioPCMBufferPtr block) {
                // The length is read before the block is moved away; a null block counts as no
                // frames but is still handed on.
                const quint32 frames = block ? block->frameLength() : 0;
                handler(std::move(block));
                // Added after the handler has returned, so whoever sees the new count knows that
                // the wizard's handler has already had those frames.
                m_frames += frames;
            },
            error);
    }
    void stop() override { m_inner.stop(); }

    // A running total since construction that neither start nor stop resets, so tests compare it
    // with an earlier reading.
    qint64 frames() const { return m_frames; }

private:
    // Not owned: the wrapped microphone has to outlive this object.
    WizardMicrophone &m_inner;
    // Atomic because the handler may add to it on a capture thread while the test thread polls
    // frames().
    std::atomic<qint64> m_frames{0};
};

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
        // Readiness follows from having a model. Without one the extractor reports not ready, and
        // the enrolment below must still reach a complete profile.
        ASSERT_EQ(extractor.isReady(), model.has_value());
        SimulatedWizardMicrophone microphone;
        // The first phrase is spoken ahead of the loop to learn the rate of the speech, which the
        // microphone's format needs before the wizard starts it.
        const Speech first = speak(trainingPhrases().front().text);
        ASSERT_GT(first.samples.size(), 10000u) << "espeak-ng gave no speech";
        microphone.setInputFormat(AudioFormat::standard(first.sampleRate, 1));
        VoiceProfileWizardViewModel wizard(microphone, loop, clock, profiles, extractor);

        wizard.requestMicrophoneAndStart();
        ASSERT_TRUE(microphone.isRunning());
        // The first step leads to the environment check, the second to the recording of phrase 0.
        wizard.nextStep();
        wizard.nextStep();
        for (int i = 0; i < trainingPhrases().size(); ++i) {
            ASSERT_EQ(wizard.currentStep(), WizardStep::phraseRecording(i));
            const Speech speech = speak(trainingPhrases()[i].text);
            // The microphone's format was fixed from the first phrase, so a phrase at another rate
            // would not fit it.
            ASSERT_EQ(speech.sampleRate, first.sampleRate);
            wizard.startRecording();
            // Delivers from a second thread, as a real capture does. The lambda refers to locals
            // of this round, which is why the thread is joined before the round goes on.
            std::thread capture([&] {
                for (size_t start = 0; start < speech.samples.size(); start += 1024) {
                    // The last block is short: 10500 samples make ten blocks of 1024 and one of
                    // 260.
                    const auto frames = static_cast<quint32>(std::min<size_t>(1024, speech.samples.size() - start));
                    auto block = AudioPCMBuffer::make(AudioFormat::standard(speech.sampleRate, 1), frames);
                    block->setFrameLength(frames);
                    std::copy_n(speech.samples.begin() + static_cast<long>(start), frames, block->floatChannelData(0));
                    microphone.deliver(block);
                }
            });
            // Join first, then run the loop: once every block is delivered, runPending covers the
            // work that the deliveries have posted.
            capture.join();
            loop.runPending();
            // Moves virtual time by the length of the phrase, so 22050 samples at 22050 Hz give
            // 1000 ms of recording ticks.
            loop.advance(std::chrono::milliseconds(
                static_cast<long>(1000.0 * static_cast<double>(speech.samples.size()) / speech.sampleRate)));
            // The recording may already have ended by itself during the advance.
            if (wizard.isRecording())
                wizard.stopRecording();
            ASSERT_TRUE(wizard.currentRecordedBuffer());
            // Exact equality shows that no block was lost, cut or taken twice.
            EXPECT_EQ(wizard.currentRecordedBuffer()->frameLength(), speech.samples.size());
            wizard.nextStep();
        }
        ASSERT_EQ(wizard.currentStep(), WizardStep::processing());
        loop.advance(5s);
        ASSERT_EQ(wizard.currentStep(), WizardStep::complete()) << modelName;
        wizard.stopAudioEngine();

        // A second manager on the same folder has nothing but the stored files to go by. It is
        // ready straight after construction, without a call to loadProfile.
        VoiceProfileManager reloaded(paths, clock);
        ASSERT_EQ(reloaded.profileStatus().kind(), VoiceProfileStatus::Kind::ready) << modelName;
        const VoiceProfile &profile = *reloaded.currentProfile();
        EXPECT_EQ(profile.sampleCount, 6);
        EXPECT_EQ(profile.phrases.size(), 6);
        EXPECT_EQ(profile.embedding.size(), 192u);
        // The embedding must have unit length, so its squares add up to 1; 192 equal values would
        // be about 0.072 each.
        double norm = 0;
        for (float v : profile.embedding)
            norm += v * v;
        EXPECT_NEAR(norm, 1.0, 1e-5);
        // Six phrases have to average more than about 3.3 seconds.
        EXPECT_GT(profile.totalDuration, 20.0);
        EXPECT_TRUE(reloaded.profileStatusText().startsWith(QStringLiteral("Ready ("))) << modelName;
        EXPECT_EQ(profile.qualityScore, wizard.profileQualityScore());
        for (const RecordedPhrase &phrase : profile.phrases)
            EXPECT_GT(phrase.qualityScore, 0.0f);
    }
}

// One new user's enrolment in its own folder, on virtual time, through its own capture of the
// sound server's default input.
struct ServerEnrolment {
    ServerEnrolment(PulseAudioSystem &audio, MicrophonePermission &permission, const char *modelName)
        : name(*modelName ? modelName : "placeholder"),
          extractor(*modelName ? std::optional<QString>(QDir(QStringLiteral(DORV_SPEAKER_TEST_MODELS))
                                                            .filePath(QString::fromLatin1(modelName) + QStringLiteral(".onnx")))
                               : std::nullopt,
                    runner),
          serverMicrophone(audio, permission)
    {
    }

    // The order of these members matters, as they are initialised from top to bottom: paths needs
    // folder, loop needs clock, extractor needs runner, and the wizard comes after everything it
    // is given. Moving one up would hand out an object that is not yet built.
    std::string name;
    TestFolder folder;
    SimulatedAppPaths paths{folder.path()};
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    VoiceProfileManager profiles{paths, clock};
    OpenCvModelRunner runner;
    SpeakerEmbeddingExtractor extractor;
    SoundServerWizardMicrophone serverMicrophone;
    CountingMicrophone microphone{serverMicrophone};
    VoiceProfileWizardViewModel wizard{microphone, loop, clock, profiles, extractor};
    // Sum of the wizard's own recording durations, compared at the end with the total in the
    // stored profile.
    double spokenSeconds = 0;
};

// The same enrolment on the sound server of scripts/test.sh, in placeholder mode and with a
// model side by side: each phrase, spoken by espeak-ng, is played once into the sink behind
// "Test Microphone" (the server's default input) and reaches both wizards through captures of
// their own. A recording is stopped once a further second of capture has arrived after the
// playback ended, so it holds the whole phrase.
TEST(EnrolmentSoundServer, SixPhrasesSpokenIntoTheTestMicrophoneGiveALoadableProfile)
{
    // Without a server or the two tools the test is skipped, not failed.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "No test sound server (PULSE_SERVER)";
    for (const char *tool : {"espeak-ng", "paplay"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    constexpr double rate = SoundServerWizardMicrophone::captureRate;
    // One second of capture as a frame count, in the type of frames().
    const auto second = static_cast<qint64>(rate);
    TestFolder speechFolder;
    QStringList files;
    std::vector<Speech> phrases;
    // The phrases are written to files because each one is used twice: paplay plays the file, and
    // its samples give the length and energy to expect.
    for (int i = 0; i < trainingPhrases().size(); ++i) {
        files << speechFolder.file(QStringLiteral("phrase%1.wav").arg(i));
        ASSERT_TRUE(run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), files.back(), trainingPhrases()[i].text}));
        QFile file(files.back());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        phrases.push_back(readWav(file.readAll()));
        ASSERT_GT(phrases.back().samples.size(), 10000u) << "espeak-ng gave no speech";
    }

    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    const std::optional<AudioDevice> input = audio.defaultDevice(AudioDirection::input);
    ASSERT_TRUE(input.has_value());
    // The wizards record the default input. If that were another device, the phrases played below
    // would not reach them.
    ASSERT_EQ(input->description, QStringLiteral("Test Microphone"));
    LinuxMicrophonePermission permission;
    // Held by pointer because the members refer to each other, as loop does to clock, so an
    // enrolment must keep its address when the vector grows.
    std::vector<std::unique_ptr<ServerEnrolment>> enrolments;
    for (const char *modelName : {"", "embedding192"})
        enrolments.push_back(std::make_unique<ServerEnrolment>(audio, permission, modelName));

    for (auto &e : enrolments) {
        SCOPED_TRACE(e->name);
        // A fresh folder has no profile, so the ready status at the end can only come from this
        // enrolment.
        ASSERT_EQ(e->profiles.profileStatus().kind(), VoiceProfileStatus::Kind::notSetUp);
        ASSERT_EQ(e->extractor.isReady(), e->name != "placeholder");
        e->wizard.requestMicrophoneAndStart();
        ASSERT_TRUE(e->wizard.isAudioEngineRunning()) << e->wizard.errorMessage().toStdString();
        EXPECT_EQ(e->wizard.sampleRate(), rate);
        e->wizard.nextStep();
        ASSERT_EQ(e->wizard.currentStep(), WizardStep::environmentCheck());
    }
    // The room is measured from the live capture before the check's verdict.
    for (auto &e : enrolments) {
        ASSERT_TRUE(e->loop.waitUntil([&] { return e->microphone.frames() >= second / 2; }, 60s)) << e->name;
        e->loop.advance(2s);
        e->wizard.nextStep();
    }

    for (int i = 0; i < trainingPhrases().size(); ++i) {
        SCOPED_TRACE(i);
        // Both recordings are running before the one playback begins, so neither loses the start
        // of the phrase.
        for (auto &e : enrolments) {
            ASSERT_EQ(e->wizard.currentStep(), WizardStep::phraseRecording(i)) << e->name;
            e->wizard.startRecording();
        }
        ASSERT_TRUE(run(QStringLiteral("paplay"), {QStringLiteral("--device=mic_feed"), files[i]}));
        // paplay ends once the server has played the phrase; what a capture hands on from then
        // on comes after it.
        std::vector<qint64> played;
        // Each capture started at its own moment and has its own count, so each needs its own
        // mark.
        for (auto &e : enrolments)
            played.push_back(e->microphone.frames());
        const Speech &speech = phrases[size_t(i)];
        const double seconds = double(speech.samples.size()) / speech.sampleRate;
        // The server resamples the phrase to 48 kHz: its energy grows with the rate, and all of
        // it is in each recording (other tests may add sound of their own, never take any).
        const double phraseEnergy = energy(speech.samples) * rate / speech.sampleRate;
        for (size_t n = 0; n < enrolments.size(); ++n) {
            ServerEnrolment &e = *enrolments[n];
            SCOPED_TRACE(e.name);
            // Waits for 48000 more frames after this capture's mark, so that sound still under way
            // when paplay ended is in the recording.
            ASSERT_TRUE(e.loop.waitUntil([&] { return e.microphone.frames() >= played[n] + second; }, 60s));
            e.loop.runPending();
            // The recording's ticks, in virtual time.
            e.loop.advance(std::chrono::milliseconds(static_cast<long>(1000.0 * seconds)));
            // Advancing by the length of the phrase must not have ended the recording;
            // stopRecording does that.
            ASSERT_TRUE(e.wizard.isRecording());
            e.wizard.stopRecording();
            e.spokenSeconds += e.wizard.recordingDuration();

            const AudioPCMBufferPtr recorded = e.wizard.currentRecordedBuffer();
            ASSERT_TRUE(recorded);
            EXPECT_EQ(recorded->format().sampleRate, rate);
            // A second of capture was awaited after the phrase, and half of it is left as margin:
            // a phrase of 3 seconds needs at least 144000 + 24000 = 168000 frames.
            EXPECT_GE(double(recorded->frameLength()), seconds * rate + double(second) / 2);
            // A lower bound only, with 5 percent left for what resampling takes away. A gap in the
            // phrase would fall below it, while added sound does no harm.
            EXPECT_GE(energy({recorded->floatChannelData(0), recorded->frameLength()}), 0.95 * phraseEnergy);
            e.wizard.nextStep();
        }
    }

    for (auto &e : enrolments) {
        SCOPED_TRACE(e->name);
        ASSERT_EQ(e->wizard.currentStep(), WizardStep::processing());
        e->loop.advance(5s);
        ASSERT_EQ(e->wizard.currentStep(), WizardStep::complete()) << e->wizard.errorMessage().toStdString();
        e->wizard.stopAudioEngine();
        EXPECT_FALSE(e->wizard.isAudioEngineRunning());

        VoiceProfileManager reloaded(e->paths, e->clock);
        ASSERT_EQ(reloaded.profileStatus().kind(), VoiceProfileStatus::Kind::ready);
        EXPECT_TRUE(reloaded.profileStatusText().startsWith(QStringLiteral("Ready (")));
        const VoiceProfile &profile = *reloaded.currentProfile();
        // The profile read back must equal the one still in memory, so storing it loses nothing.
        EXPECT_EQ(profile, *e->profiles.currentProfile());
        EXPECT_FALSE(profile.id.isNull());
        EXPECT_EQ(profile.version, 1);
        // A profile that has just been made has not been updated since.
        EXPECT_EQ(profile.updatedAt, profile.createdAt);
        EXPECT_EQ(profile.sampleCount, 6);
        ASSERT_EQ(profile.phrases.size(), 6);
        for (int i = 0; i < profile.phrases.size(); ++i) {
            // The phrases keep the order in which they were recorded, which is that of
            // trainingPhrases().
            EXPECT_EQ(profile.phrases[i].category, trainingPhrases()[i].category);
            EXPECT_GT(profile.phrases[i].qualityScore, 0.0f);
        }
        EXPECT_NEAR(profile.totalDuration, e->spokenSeconds, 1e-9);
        ASSERT_EQ(profile.embedding.size(), 192u);
        double norm = 0;
        for (float v : profile.embedding)
            norm += double(v) * v;
        EXPECT_NEAR(norm, 1.0, 1e-5);
        EXPECT_EQ(profile.qualityScore, e->wizard.profileQualityScore());
        EXPECT_GT(profile.qualityScore, 0.0f);
    }
}
