/*
 * Tests the logic behind the Testing tab without any QML, by calling its button methods and
 * reading back texts, rows and manager state. Captured samples pass through the capture queue and
 * then the main loop, and both are run by hand. That lets a test stop between a request and its
 * completion, for example to look at a row while its recording is being processed. Saved
 * recordings are addressed by their id as a string without braces.
 */
#include "Views/Noise/TestingSection.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Platform/Runtime/Console.h"
#include "Views/Noise/NoiseScreenRig.h"

#include <QFile>
#include <gtest/gtest.h>

using EngineType = DorvNoiseSettings::EngineType;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own rig and tab.
struct TestingTabFixture : ::testing::Test {
    TestingTabFixture()
    {
        // This creates the manager, so it has to come before the first use of rig.manager. The
        // engine and the single pass are set before the tab is built, which gives all tests the
        // same start.
        rig.make();
        DorvNoiseSettings settings = rig.manager->settings();
        settings.selectedEngine = EngineType::rnnoise;
        settings.useDoublePassFilter = false;
        rig.manager->setSettings(settings);
        tab = std::make_unique<TestingSection>(rig.services());
    }

    // Starting completes on the main loop, so the tab is checked as active after the pending tasks
    // have run.
    void startSuppression()
    {
        tab->start();
        rig.mainLoop.runPending();
        ASSERT_TRUE(tab->isActive());
    }

    // Records `blocks` blocks of 480 samples through the tab's buttons.
    void recordThroughTheTab(int blocks)
    {
        tab->toggleRecording();
        for (int i = 0; i < blocks; ++i)
            rig.audio.pushCaptureSamples(std::vector<float>(480, 0.25f));
        rig.captureQueue.runAll();
        rig.mainLoop.runPending();
        tab->toggleRecording();
    }

    // Saves without going through the tab or starting suppression. 4800 samples at 48000 Hz make a
    // recording of 0.1 seconds.
    TestRecording savedDirectly(const QString &engine = QStringLiteral("Unknown"))
    {
        return rig.recordings.saveRecording({monoBuffer(std::vector<float>(4800, 0.2f))},
                                            AudioFormat::standard(48000, 1), engine);
    }

    // The comma expression first stores a fresh list in the member and then returns a reference
    // into it. That keeps the row alive for the caller, but the next call replaces the list, so do
    // not hold on to a row across calls.
    const TestingSection::SavedRecordingRow &row(int index) { return rows = tab->savedRows(), rows.at(index); }

    // Declared before the tab so that it is destroyed after it; the tab works with the rig's
    // services.
    NoiseScreenRig rig;
    std::unique_ptr<TestingSection> tab;
    QList<TestingSection::SavedRecordingRow> rows;
};

} // namespace

TEST_F(TestingTabFixture, RecordSaveTwiceAndClear)
{
    EXPECT_FALSE(tab->isActive());
    EXPECT_EQ(tab->recordingsCountText(), QStringLiteral("0 recordings"));
    startSuppression();
    // Running suppression alone does not show a duration; it appears with a recording.
    EXPECT_FALSE(tab->showsDuration());
    tab->toggleRecording();
    EXPECT_TRUE(tab->isRecording());
    EXPECT_TRUE(tab->showsDuration());
    EXPECT_EQ(tab->durationText(), QStringLiteral("Duration: 0.0s"));
    // 100 blocks of 480 samples are 48000 samples, which the texts below show as 1.0 seconds.
    for (int i = 0; i < 100; ++i)
        rig.audio.pushCaptureSamples(std::vector<float>(480, 0.25f));
    // The capture queue must run before the main loop, because handling the samples is what leaves
    // the main loop something to do.
    rig.captureQueue.runAll();
    rig.mainLoop.runPending();
    tab->toggleRecording();
    EXPECT_FALSE(tab->isRecording());
    EXPECT_TRUE(tab->hasLiveRecording());
    EXPECT_EQ(tab->durationText(), QStringLiteral("Duration: 1.0s"));
    EXPECT_EQ(tab->recordedText(), QStringLiteral("1.0s recorded"));
    // The progress is measured against 30 seconds, so one second fills a thirtieth.
    EXPECT_NEAR(tab->durationProgress(), 1.0 / 30, 1e-9);

    // Saving keeps the live recording, so a second save stores it again under the next number. The
    // rows list the newest first.
    tab->save();
    tab->save();
    EXPECT_EQ(tab->saveError(), QString());
    const auto saved = tab->savedRows();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].recording.name, QStringLiteral("Test 2"));
    EXPECT_EQ(saved[1].recording.name, QStringLiteral("Test 1"));
    EXPECT_EQ(tab->recordingsCountText(), QStringLiteral("2 recordings"));
    // The same rows in the form of generic maps, with the duration already formatted as text.
    EXPECT_EQ(tab->rows().value(0).toMap().value("durationText").toString(), QStringLiteral("1.0s"));

    tab->clear();
    EXPECT_FALSE(tab->hasLiveRecording());
    EXPECT_FALSE(tab->showsDuration());
    // Clearing has dropped the live recording, so this save has no samples and reports an error
    // instead of adding a row.
    tab->save();
    EXPECT_EQ(tab->saveError(), QStringLiteral("No audio data to save"));
}

TEST_F(TestingTabFixture, RowsShowTheirStatesAndDeletingTheSelectedOneClearsIt)
{
    // The second one saved becomes row 0 and the first becomes row 1.
    const TestRecording older = savedDirectly();
    const TestRecording newer = savedDirectly();
    const QString newerID = newer.id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(row(0).originalIcon, QStringLiteral("play.fill"));
    EXPECT_FALSE(row(0).isSelected);

    tab->playOriginal(newerID);
    EXPECT_EQ(tab->selectedRecordingID(), newer.id);
    EXPECT_EQ(tab->loadError(), QString());
    ASSERT_TRUE(tab->isPlaying());
    // Playing a saved recording loads it into the manager, whose duration is now the 0.1 seconds
    // of that file.
    EXPECT_DOUBLE_EQ(rig.manager->recordedDuration(), 0.1);
    // Selected and playing: "stop.fill", the engine and trash buttons off; the other row untouched.
    EXPECT_TRUE(row(0).isSelected);
    EXPECT_TRUE(row(0).isPlaying);
    EXPECT_EQ(row(0).originalIcon, QStringLiteral("stop.fill"));
    EXPECT_FALSE(row(0).processedEnabled);
    EXPECT_FALSE(row(0).deleteEnabled);
    EXPECT_TRUE(row(1).processedEnabled);
    EXPECT_TRUE(row(1).deleteEnabled);

    // Playback is stopped first, since a row cannot be deleted from the screen while it plays.
    tab->togglePlayback();
    EXPECT_FALSE(tab->isPlaying());
    // Deleting another recording keeps the selection; deleting the selected one clears it.
    tab->deleteRecording(older.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(tab->selectedRecordingID(), newer.id);
    tab->deleteRecording(newerID);
    EXPECT_EQ(tab->selectedRecordingID(), std::nullopt);
    EXPECT_TRUE(tab->savedRows().isEmpty());
}

TEST_F(TestingTabFixture, AMissingFileShowsRecordingNotFoundAndLeavesNothingSelected)
{
    const TestRecording gone = savedDirectly();
    // Removes just the audio file. The entry stays in the list, which is why row 0 can still be
    // read at the end.
    ASSERT_TRUE(QFile::remove(*rig.recordings.audioFileURL(gone.id)));
    const QString id = gone.id.toString(QUuid::WithoutBraces);
    // Playing the original loads the file at once, so the error is there without running the main
    // loop.
    tab->playOriginal(id);
    EXPECT_EQ(tab->loadError(), QStringLiteral("Recording not found"));
    EXPECT_EQ(tab->selectedRecordingID(), std::nullopt);
    EXPECT_FALSE(tab->isPlaying());

    // Processed playback does its loading on the main loop. The old error is therefore gone right
    // after the call, and the new one appears once pending tasks have run.
    tab->playProcessed(id);
    EXPECT_EQ(tab->loadError(), QString()) << "cleared when the next play starts";
    rig.mainLoop.runPending();
    EXPECT_EQ(tab->loadError(), QStringLiteral("Recording not found"));
    EXPECT_EQ(tab->selectedRecordingID(), std::nullopt);
    EXPECT_EQ(tab->processingRecordingID(), std::nullopt);
    EXPECT_FALSE(row(0).isProcessing);
}

TEST_F(TestingTabFixture, ProcessedPlayPlaysTheResultAndACancelledOneDoesNot)
{
    const TestRecording saved = savedDirectly();
    const QString id = saved.id.toString(QUuid::WithoutBraces);
    // Nothing has run on the main loop yet, so the row can be seen in its processing state: cancel
    // is offered, while playing the original and deleting are off.
    tab->playProcessed(id);
    EXPECT_EQ(tab->processingRecordingID(), saved.id);
    EXPECT_TRUE(row(0).isProcessing);
    EXPECT_TRUE(row(0).showsCancel);
    EXPECT_FALSE(row(0).originalEnabled);
    EXPECT_FALSE(row(0).deleteEnabled);
    // Finishes the processing, after which the result starts playing without another call.
    rig.mainLoop.runPending();
    EXPECT_EQ(tab->processingRecordingID(), std::nullopt);
    EXPECT_EQ(tab->selectedRecordingID(), saved.id);
    EXPECT_TRUE(tab->isPlaying());
    EXPECT_FALSE(row(0).showsCancel);
    // Stops this playback, so that the checks for silence after the cancelled run mean something.
    tab->togglePlayback();

    ConsoleRecorder console;
    tab->playProcessed(id);
    // Cancels while the work is still pending. Running the main loop afterwards shows that the
    // leftover task neither starts playback nor brings back the processing state.
    tab->cancelProcessing(id);
    EXPECT_TRUE(console.lines().contains(QStringLiteral("[DorvNoiseManager] Processing cancelled")));
    EXPECT_EQ(tab->processingRecordingID(), std::nullopt);
    EXPECT_EQ(tab->selectedRecordingID(), std::nullopt);
    rig.mainLoop.runPending();
    EXPECT_FALSE(rig.manager->isProcessing());
    EXPECT_FALSE(tab->isPlaying());
    EXPECT_FALSE(rig.manager->router().isPlaying());
}

TEST_F(TestingTabFixture, ChunkSizeAndDoublePassAreStoredAtOnce)
{
    EXPECT_EQ(tab->chunkSizeLabels(),
              (QStringList{"0.5 seconds (real-time latency)", "1 second", "2 seconds (recommended)",
                           "5 seconds (better quality)", "Full file (best quality, waits to process)"}));
    // A new set of settings starts at index 2, the two-second entry marked as recommended.
    EXPECT_EQ(tab->chunkSizeIndex(), 2);
    tab->setChunkSizeIndex(4);
    tab->setUseDoublePassFilter(true);
    // Valid indexes run from 0 to 4. This one is ignored, so the full-file choice made before it
    // is what gets stored.
    tab->setChunkSizeIndex(9);
    // Builds a new manager, which can know the changes only if they were stored. The tab of the
    // fixture was made for the earlier manager, so the checks go through a new one.
    rig.make();
    EXPECT_EQ(rig.manager->settings().testChunkSize, DorvNoiseSettings::TestChunkSize::fullFile);
    EXPECT_TRUE(rig.manager->settings().useDoublePassFilter);
    TestingSection again(rig.services());
    EXPECT_EQ(again.chunkSizeIndex(), 4);
    EXPECT_EQ(again.rows().size(), 0);
}

TEST_F(TestingTabFixture, RowsNameTheSelectedEngine)
{
    savedDirectly();
    // Pairs each engine with the name and icon its rows should show.
    const struct {
        EngineType engine;
        const char *name;
        const char *icon;
    } cases[] = {{EngineType::voiceIsolation, "Voice Isolation", "person.wave.2"},
                 {EngineType::speechBrain, "SpeechBrain Separation", "waveform.and.person.filled"},
                 {EngineType::appleVoiceProcessing, "Apple Voice Processing", "apple.logo"},
                 {EngineType::rnnoise, "RNNoise (ML)", "brain"}};
    for (const auto &c : cases) {
        // The recording was saved with the engine name "Unknown", yet its row follows the engine
        // selected now. The rows are read again after each change to see that.
        DorvNoiseSettings settings = rig.manager->settings();
        settings.selectedEngine = c.engine;
        rig.manager->setSettings(settings);
        const QVariantMap map = tab->rows().value(0).toMap();
        EXPECT_EQ(map.value("engineName").toString(), QString::fromLatin1(c.name));
        EXPECT_EQ(map.value("engineIcon").toString(), QString::fromLatin1(c.icon));
    }
}
