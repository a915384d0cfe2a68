/*
 * Drives the voice profile wizard's view model from its introduction to a saved profile, with
 * simulated microphone, clock, main loop and model runner in place of real ones. A test delivers
 * audio blocks through the microphone, runs the loop so the wizard handles them, and advances
 * simulated time to fire its timers and pauses. The microphone has to be started before it accepts
 * blocks, and two steps lead from the introduction to the first phrase. Profiles are written under
 * a temporary folder, so tests can also compare what reached the disk.
 */
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Audio/VoiceProfile/VoiceProfileWizardViewModel.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <numbers>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Builds a square wave that flips sign at each sample, so a channel's peak and RMS both equal its
// level and expected values can be worked out by hand. Even samples are negative and odd ones
// positive: an amplitude of 0.2 gives -0.2, 0.2, -0.2 and so on. Channels after the first carry
// half the level.
AudioPCMBufferPtr block(float amplitude, double rate = 48000, quint32 channels = 1, quint32 frames = 1024)
{
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(rate, channels), frames);
    buffer->setFrameLength(frames);
    for (quint32 c = 0; c < channels; ++c)
        for (quint32 i = 0; i < frames; ++i)
            buffer->floatChannelData(c)[i] = (i % 2 ? amplitude : -amplitude) * (c == 0 ? 1.0f : 0.5f);
    return buffer;
}

// Member order matters here: each member is built from ones declared above it, and the wizard
// comes last because its initializer calls make(), which uses the microphone, loop, clock and
// profiles. It is also destroyed first, while those members still exist.
struct WizardFixture : ::testing::Test {
    TestFolder folder;
    SimulatedAppPaths paths {folder.path()};
    SimulatedClock clock;
    SimulatedMainLoop loop {&clock};
    SimulatedWizardMicrophone microphone;
    VoiceProfileManager profiles {paths, clock};
    SimulatedModelRunner runner;
    SpeakerEmbeddingExtractor placeholder {std::nullopt, runner};
    std::unique_ptr<VoiceProfileWizardViewModel> wizard = make(placeholder);

    // Wizards made here share the fixture's microphone, loop, clock and profiles, so permission,
    // input format and a stored profile carry over from one wizard to the next within a test.
    std::unique_ptr<VoiceProfileWizardViewModel> make(SpeakerEmbeddingExtractor &extractor)
    {
        return std::make_unique<VoiceProfileWizardViewModel>(microphone, loop, clock, profiles, extractor);
    }

    // Delivery alone does not update the wizard; the block is handled when the loop runs. A failed
    // ASSERT here leaves this helper, not the calling test.
    void deliver(const AudioPCMBufferPtr &buffer)
    {
        ASSERT_TRUE(microphone.deliver(buffer));
        loop.runPending();
    }

    // Records the phrase on screen from `blocks` blocks and keeps it.
    void record(int blocks, float amplitude = 0.2f)
    {
        wizard->startRecording();
        for (int i = 0; i < blocks; ++i)
            deliver(block(amplitude, wizard->sampleRate()));
        // Gives the recording about one second of duration, well short of the automatic stop.
        // Duration follows the loop's time, while the kept audio's length follows the number of
        // blocks delivered.
        loop.advance(1000ms);
        wizard->stopRecording();
    }

    // Expects a wizard still at its introduction. It stays on the last phrase after recording it,
    // so the caller's own nextStep() is what begins processing.
    void recordAllPhrases(const std::vector<float> &amplitudes)
    {
        wizard->requestMicrophoneAndStart();
        wizard->nextStep();
        wizard->nextStep();
        for (size_t i = 0; i < amplitudes.size(); ++i) {
            // Catches a wizard that is out of step before audio is recorded under the wrong
            // phrase.
            ASSERT_EQ(wizard->currentStep(), WizardStep::phraseRecording(static_cast<int>(i)));
            record(20, amplitudes[i]);
            if (i + 1 < amplitudes.size())
                wizard->nextStep();
        }
    }
};

} // namespace

TEST_F(WizardFixture, StepsAdvanceThroughTheTableAndProgressFollows)
{
    struct Row {
        WizardStep step;
        double progress;
    };
    std::vector<Row> rows;
    // The starting state is stored before any step, so seven steps give eight rows to compare.
    rows.push_back({wizard->currentStep(), wizard->overallProgress()});
    for (int i = 0; i < 7; ++i) {
        wizard->nextStep();
        rows.push_back({wizard->currentStep(), wizard->overallProgress()});
    }
    // The six phrases share the span from 0.1 to 0.8, and a phrase counts once it is left behind.
    // At phrase index 3, three are done: 0.1 + 0.7 * 3 / 6 = 0.45.
    const std::vector<Row> expected {
        {WizardStep::introduction(), 0.0},
        {WizardStep::environmentCheck(), 0.1},
        {WizardStep::phraseRecording(0), 0.1},
        {WizardStep::phraseRecording(1), 0.1 + 0.7 / 6},
        {WizardStep::phraseRecording(2), 0.1 + 0.7 * 2 / 6},
        {WizardStep::phraseRecording(3), 0.1 + 0.7 * 3 / 6},
        {WizardStep::phraseRecording(4), 0.1 + 0.7 * 4 / 6},
        {WizardStep::phraseRecording(5), 0.1 + 0.7 * 5 / 6},
    };
    // Stops on a length mismatch, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].step, expected[i].step) << i;
        EXPECT_DOUBLE_EQ(rows[i].progress, expected[i].progress) << i;
    }
    wizard->nextStep();
    EXPECT_EQ(wizard->currentStep(), WizardStep::processing());
    EXPECT_DOUBLE_EQ(wizard->overallProgress(), 0.8);
    // Nothing was recorded: processing ends in the extraction error, which nextStep does not leave.
    loop.advance(5s);
    const WizardStep failed = WizardStep::error(QStringLiteral("Failed to extract voice embeddings. Please try again."));
    EXPECT_EQ(wizard->currentStep(), failed);
    EXPECT_EQ(wizard->overallProgress(), 1.0);
    wizard->nextStep();
    EXPECT_EQ(wizard->currentStep(), failed);
}

TEST_F(WizardFixture, RecordingStopsItselfOnTheHundredAndFiftyFirstTick)
{
    wizard->requestMicrophoneAndStart();
    wizard->nextStep();
    wizard->nextStep();
    wizard->startRecording();
    // One block is enough, but it is needed: a recording stopped before any block arrived is not
    // kept.
    deliver(block(0.2f));
    loop.advance(15000ms);
    EXPECT_TRUE(wizard->isRecording());
    // The exact value shows that duration is a running sum of 0.1 per tick. After 150 ticks
    // rounding leaves it just below 15, so recording goes on, whereas 150 * 0.1 would already have
    // given 15. The next tick passes 15 and stops it.
    EXPECT_EQ(wizard->recordingDuration(), 14.999999999999963);
    loop.advance(100ms);
    EXPECT_FALSE(wizard->isRecording());
    EXPECT_EQ(wizard->recordingDuration(), 15.099999999999962);
    ASSERT_EQ(wizard->recordedPhrases().size(), 1);
    EXPECT_EQ(wizard->recordedPhrases()[0].duration, 15.099999999999962);
    EXPECT_EQ(wizard->recordedPhrases()[0].category, PhraseCategory::conversational);
    // Checked before the clock moves again, so the phrase's time must be that of the tick that
    // stopped the recording.
    EXPECT_EQ(wizard->recordedPhrases()[0].recordedAt, clock.now());
    ASSERT_TRUE(wizard->currentRecordedBuffer());
    EXPECT_EQ(wizard->currentRecordedBuffer()->frameLength(), 1024u);
    // Another second must neither lengthen the finished recording nor leave a timer running.
    loop.advance(1s);
    EXPECT_EQ(wizard->recordingDuration(), 15.099999999999962);
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

TEST_F(WizardFixture, RecordingKeepsTheFirstChannelAtTheInputsRate)
{
    // Set before the microphone is requested, because the capture starts with the format the input
    // has at that moment.
    microphone.setInputFormat(AudioFormat::standard(44100, 2));
    wizard->requestMicrophoneAndStart();
    EXPECT_EQ(microphone.startedFormat(), AudioFormat::standard(44100, 2));
    EXPECT_EQ(microphone.framesPerBlock(), 1024u);
    EXPECT_EQ(wizard->sampleRate(), 44100);
    wizard->nextStep();
    wizard->nextStep();
    // Stopping before a block arrived keeps nothing.
    wizard->startRecording();
    wizard->stopRecording();
    EXPECT_FALSE(wizard->currentRecordedBuffer());
    EXPECT_TRUE(wizard->recordedBuffers().empty());
    EXPECT_TRUE(wizard->recordedPhrases().isEmpty());
    record(3);
    const AudioPCMBufferPtr kept = wizard->currentRecordedBuffer();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->format(), AudioFormat::standard(44100, 1));
    // The three blocks are joined end to end, 3 * 1024 = 3072 frames.
    EXPECT_EQ(kept->frameLength(), 3u * 1024u);
    EXPECT_EQ(kept->floatChannelData(0)[1], 0.2f);  // channel 0, not the half-level channel 1
    // The level is ten times the block's amplitude, capped at 1: here 10 * 0.2 = 2 becomes 1.
    EXPECT_FLOAT_EQ(wizard->audioLevel(), std::min(1.0f, 10 * 0.2f));
    // Re-recording drops one buffer and one phrase, keeping the lists in step.
    record(2);
    EXPECT_EQ(wizard->recordedBuffers().size(), 2u);
    // Removes the newest take and clears the current buffer, although an earlier take is still in
    // the list. The wizard can move on to the next phrase even so.
    wizard->discardLastRecording();
    EXPECT_EQ(wizard->recordedBuffers().size(), 1u);
    EXPECT_EQ(wizard->recordedPhrases().size(), 1);
    EXPECT_FALSE(wizard->currentRecordedBuffer());
    wizard->nextStep();
    EXPECT_EQ(wizard->currentStep(), WizardStep::phraseRecording(1));
}

// The noise level is smoothed: each block keeps 0.9 of the old level and adds 0.1 of the new noise
// value, which is five times the RMS. With a steady 0.5 the level after n blocks is 0.5 * (1 -
// 0.9^n), so 0.285 after eight and 0.306 after nine, the first above the limit of 0.3.
TEST_F(WizardFixture, NoisyRoomFailsOnTheNinthBlock)
{
    wizard->requestMicrophoneAndStart();
    // Entering this step is enough to begin the check; startEnvironmentCheck() is called further
    // down only to run it again.
    wizard->nextStep();
    ASSERT_EQ(wizard->currentStep(), WizardStep::environmentCheck());
    std::vector<bool> ok;
    std::vector<float> levels;
    for (int i = 0; i < 10; ++i) {
        deliver(block(0.1f));  // RMS 0.1: a noise value of 0.5
        ok.push_back(wizard->isEnvironmentOK());
        levels.push_back(wizard->noiseLevel());
    }
    EXPECT_EQ(ok, (std::vector<bool> {true, true, true, true, true, true, true, true, false, false}));
    EXPECT_NEAR(levels[0], 0.05f, 1e-6);
    EXPECT_NEAR(levels[1], 0.095f, 1e-6);
    EXPECT_NEAR(levels[7], 0.285f, 1e-3);
    EXPECT_NEAR(levels[8], 0.306f, 1e-3);
    // The delayed evaluation repeats the same test; a new check resets and recomputes.
    loop.advance(2s);
    EXPECT_FALSE(wizard->isEnvironmentOK());
    // A restarted check reports not OK even at level 0, until blocks or the delayed evaluation
    // give it a result.
    wizard->startEnvironmentCheck();
    EXPECT_EQ(wizard->noiseLevel(), 0.0f);
    EXPECT_FALSE(wizard->isEnvironmentOK());
    // A steady noise value of 0.3 never fails.
    for (int i = 0; i < 100; ++i)
        deliver(block(0.06f));
    EXPECT_TRUE(wizard->isEnvironmentOK());
    loop.advance(2s);
    EXPECT_TRUE(wizard->isEnvironmentOK());
}

TEST_F(WizardFixture, ProcessingMakesAProfileFromFiveEmbeddingsAndSixPhrases)
{
    // A model that cannot embed silence: band 50 of frame 0 is ln(1e-10) only for silence.
    const QString location = folder.file(QStringLiteral("SpeakerEmbedding.onnx"));
    // Creates an empty file at the model's path. Its content does not matter, because the runner's
    // answers come from the script registered for that path.
    QFile(location).open(QIODevice::WriteOnly);
    runner.script(location, [](std::span<const float> values, const std::string &) -> std::optional<std::vector<float>> {
        // The input is laid out band by band with 100 frames to a band, so index 50 * 100 is band
        // 50 at frame 0.
        const float loudest = values[50 * 100];
        // ln(1e-10) is about -23.03, so the limit of -23 separates the silent clip from the
        // audible ones.
        if (loudest < -23.0f)
            throw ModelRunError(QStringLiteral("silent clip"));
        // The embeddings share a dominant first value and differ slightly in the second, so the
        // clips come out similar but not identical.
        std::vector<float> out(192, 0.0f);
        out[0] = 1.0f;
        out[1] = loudest / 100.0f;
        return out;
    });
    SpeakerEmbeddingExtractor model(location, runner);
    wizard = make(model);
    // The third recording is silent, so its extraction throws while the other five succeed.
    recordAllPhrases({0.2f, 0.3f, 0.0f, 0.25f, 0.15f, 0.1f});
    std::vector<float> progress;
    std::vector<QString> statuses;
    // Connected after recording but before the step into processing, so the list starts with the
    // first value processing reports.
    QObject::connect(wizard.get(), &VoiceProfileWizardViewModel::processingProgressChanged,
                     [&] { progress.push_back(wizard->processingProgress()); });
    QObject::connect(wizard.get(), &VoiceProfileWizardViewModel::processingStatusChanged,
                     [&] { statuses.push_back(wizard->processingStatus()); });
    ConsoleRecorder console;
    wizard->nextStep();
    EXPECT_EQ(wizard->currentStep(), WizardStep::processing());
    loop.runPending();
    EXPECT_EQ(statuses.size(), 2u);  // the first extraction runs at once, then a 200 ms pause
    // Stops one millisecond short of the pause's end to show that the second sample has not
    // started early.
    loop.advance(199ms);
    EXPECT_EQ(statuses.size(), 2u);
    loop.advance(1001ms);  // six pauses, then the profile is made and a last pause of 500 ms
    // The profile already exists during the last pause, while the wizard still shows the
    // processing step.
    ASSERT_TRUE(profiles.currentProfile());
    loop.advance(499ms);
    EXPECT_EQ(wizard->currentStep(), WizardStep::processing());
    loop.advance(1ms);
    EXPECT_EQ(wizard->currentStep(), WizardStep::complete());
    // Progress drops from 0.1 to 0 when the first sample starts, because sample k then sets 0.8 *
    // k / 6 with k counted from 0. Creating the profile reports 0.9 and finishing reports 1.
    const std::vector<float> expected {0.1f, 0.0f, 0.8f / 6, 0.8f * 2 / 6, 0.8f * 3 / 6, 0.8f * 4 / 6, 0.8f * 5 / 6, 0.9f, 1.0f};
    ASSERT_EQ(progress.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(progress[i], expected[i], 1e-6) << i;
    EXPECT_EQ(statuses.front(), QStringLiteral("Analyzing voice samples..."));
    EXPECT_EQ(statuses[1], QStringLiteral("Processing sample 1 of 6..."));
    EXPECT_EQ(statuses.back(), QStringLiteral("Creating voice profile..."));
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("[SpeakerEmbeddingExtractor] Inference failed: silent clip")));
    ASSERT_TRUE(profiles.currentProfile());
    // The failed clip is left out of the sample count, but its phrase stays in the profile, hence
    // five samples and six phrases.
    EXPECT_EQ(profiles.currentProfile()->sampleCount, 5);
    EXPECT_EQ(profiles.currentProfile()->phrases, wizard->recordedPhrases());
    EXPECT_EQ(profiles.currentProfile()->phrases.size(), 6);
    EXPECT_EQ(wizard->profileQualityScore(), profiles.currentProfile()->qualityScore);
    // The silent recording rated as silence.
    EXPECT_FLOAT_EQ(wizard->recordedPhrases()[2].qualityScore, 0.5f);
    // A second manager on the same paths has to load the profile from disk, which proves it was
    // saved and not just held in memory.
    EXPECT_EQ(VoiceProfileManager(paths, clock).currentProfile(), profiles.currentProfile());
}

TEST_F(WizardFixture, CancelledProcessingSavesNothing)
{
    // Stores a profile first, so that a cancelled run which overwrote or removed it would be
    // noticed.
    profiles.createProfile({std::vector<float>(192, 1.0f)}, {});
    const auto stored = profiles.currentProfile();
    QFile file(*profiles.profileFileURL());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    // Closed so that it can be opened again below and read from the start; opening a QFile that is
    // already open fails.
    file.close();
    recordAllPhrases({0.2f, 0.3f, 0.25f, 0.2f, 0.15f, 0.1f});
    wizard->nextStep();
    loop.runPending();
    // Lands partway through the run, which takes six pauses of 200 ms and a last one of 500 ms.
    loop.advance(450ms);
    wizard->cancelProcessing();
    wizard->stopAudioEngine();
    // Far longer than a whole run of 1.7 s, so work that survived the cancel would have finished
    // by now.
    loop.advance(10s);
    EXPECT_EQ(wizard->currentStep(), WizardStep::processing());
    EXPECT_EQ(profiles.currentProfile(), stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // Closing the sheet right after the last phrase, before processing began, also saves nothing.
    wizard = make(placeholder);
    recordAllPhrases({0.2f, 0.3f, 0.25f, 0.2f, 0.15f, 0.1f});
    wizard->nextStep();
    wizard->cancelProcessing();
    // The loop has not run since nextStep(), so processing is still waiting to begin. Advancing it
    // after the wizard is gone checks that leftover work neither touches the wizard nor saves a
    // profile.
    wizard.reset();
    loop.advance(10s);
    EXPECT_EQ(profiles.currentProfile(), stored);
}

TEST_F(WizardFixture, RefusedPermissionThenRestartNeverStartsTheMicrophone)
{
    microphone.setStatus(WizardMicrophone::Authorization::notDetermined);
    microphone.setAnswer(false);
    // Keeps the request unanswered, so the test can see the wizard wait on its introduction.
    microphone.setHoldAnswers(true);
    wizard->requestMicrophoneAndStart();
    EXPECT_EQ(wizard->currentStep(), WizardStep::introduction());
    // The answer comes on another thread and is handled on the main loop.
    std::thread([&] { microphone.answerPendingRequest(false); }).join();
    loop.runPending();
    const QString denied = QStringLiteral(
        "Microphone access denied. Allow dorv under Microphone in your desktop's privacy settings, then try again.");
    EXPECT_EQ(wizard->currentStep(), WizardStep::error(denied));
    wizard->restart();
    EXPECT_EQ(wizard->currentStep(), WizardStep::introduction());
    // Restarting goes back to the introduction without asking for permission a second time.
    EXPECT_EQ(microphone.requestCount(), 1);
    EXPECT_EQ(microphone.startCount(), 0);
    EXPECT_FALSE(microphone.deliver(block(0.2f)));
    EXPECT_EQ(wizard->audioLevel(), 0.0f);

    // With the refusal already known, the error shows at once, without running the loop.
    for (auto status : {WizardMicrophone::Authorization::denied, WizardMicrophone::Authorization::restricted}) {
        microphone.setStatus(status);
        auto other = make(placeholder);
        other->requestMicrophoneAndStart();
        EXPECT_EQ(other->currentStep(), WizardStep::error(denied));
    }
    // Granted: the capture starts once the answer arrives.
    microphone.setStatus(WizardMicrophone::Authorization::notDetermined);
    microphone.setHoldAnswers(false);
    microphone.setAnswer(true);
    auto granted = make(placeholder);
    granted->requestMicrophoneAndStart();
    loop.runPending();
    EXPECT_TRUE(microphone.isRunning());
}

TEST_F(WizardFixture, MicrophoneThatCannotStartShowsAnError)
{
    // An absent format stands for no input device, and an absent failure lets the start itself
    // succeed. The name only labels a failed expectation.
    struct Case {
        const char *name;
        std::optional<AudioFormat> format;
        std::optional<QString> failure;
        QString description;
    };
    AudioFormat noChannels = AudioFormat::standard(48000, 0);
    AudioFormat noRate = AudioFormat::standard(0, 1);
    const Case cases[] {
        {"no input", std::nullopt, std::nullopt, QStringLiteral("No audio input device is available.")},
        {"no channels", noChannels, std::nullopt, QStringLiteral("The audio input has no channels or no sample rate.")},
        {"rate 0", noRate, std::nullopt, QStringLiteral("The audio input has no channels or no sample rate.")},
        {"start failure", AudioFormat::standard(48000, 1), QStringLiteral("Connection refused"),
         QStringLiteral("Connection refused")},
    };
    for (const Case &c : cases) {
        // Both settings are replaced on each round, so nothing from the previous case remains on
        // the shared microphone.
        microphone.setInputFormat(c.format);
        microphone.setStartFailure(c.failure);
        ConsoleRecorder console;
        auto other = make(placeholder);
        other->requestMicrophoneAndStart();
        EXPECT_EQ(other->currentStep(), WizardStep::error(QStringLiteral("Microphone could not be started: ") + c.description))
            << c.name;
        EXPECT_TRUE(console.contains(QStringLiteral("[VoiceProfileWizard] Failed to start audio engine: ") + c.description))
            << c.name;
        EXPECT_FALSE(microphone.isRunning());
    }
}

TEST_F(WizardFixture, BlocksFromTheCaptureThreadReachTheMainLoopInOrder)
{
    wizard->requestMicrophoneAndStart();
    wizard->nextStep();
    wizard->nextStep();
    wizard->startRecording();
    // Each block has its own amplitude, from 0.002 up to 0.1, so its place in the kept recording
    // shows the order in which it was handled.
    std::thread capture([&] {
        for (int i = 1; i <= 50; ++i)
            microphone.deliver(block(0.002f * i));
    });
    capture.join();
    // The level is ten times the amplitude, so block 49 gives 0.98 and only block 50 passes 0.99.
    // Waiting for that means the blocks before it were handled too, and stopping then loses none.
    ASSERT_TRUE(loop.waitUntil([&] { return wizard->audioLevel() > 0.99f; }));
    wizard->stopRecording();
    const AudioPCMBufferPtr kept = wizard->currentRecordedBuffer();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->frameLength(), 50u * 1024u);
    for (quint32 i = 0; i < 50; ++i)
        ASSERT_FLOAT_EQ(std::abs(kept->floatChannelData(0)[i * 1024]), 0.002f * (i + 1));
    // After the sheet closes, blocks still in flight are dropped.
    wizard->stopAudioEngine();
    EXPECT_FALSE(microphone.deliver(block(0.2f)));
}
