/*
 * Saves short recordings into a temporary folder and checks what the store keeps there: audio
 * files beside an index named metadata.json. Several tests build a second manager on the same
 * paths, so that its list comes from the files and not from memory. Simulated paths and a
 * simulated clock put missing storage and creation times under the test's control. Failures arrive
 * as exceptions carrying a kind and a text.
 */
#include "Audio/Noise/NoiseTestSupport.h"
#include "Audio/Noise/TestRecordingError.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
// The paths are built from the folder, so the folder has to be declared first.
struct StoreFixture : ::testing::Test {
    TestFolder folder;
    SimulatedAppPaths paths{folder.path()};
    SimulatedClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc())};
    QString directory() const { return *paths.applicationSupportDirectory() + QStringLiteral("/dorv/TestRecordings"); }

    TestRecording save(TestRecordingManager &store, std::vector<AudioPCMBufferPtr> buffers = {monoBuffer({0.1f, 0.2f})})
    {
        // A second passes before each save, so creation times differ and newest-first is well
        // defined.
        clock.advanceMs(1000);
        return store.saveRecording(buffers, AudioFormat::standard(48000, 1), QStringLiteral("RNNoise (ML)"));
    }
};

QStringList names(const TestRecordingManager &store)
{
    QStringList out;
    for (const auto &r : store.recordings())
        out << r.name;
    return out;
}
}

TEST_F(StoreFixture, SavesNumberedRecordingsNewestFirst)
{
    ConsoleRecorder log;
    TestRecordingManager store(paths, clock);
    // 480 + 512 = 992 samples last about 0.0207 s, which the log line rounds to 0.0s.
    const TestRecording first = save(store, {monoBuffer(std::vector<float>(480, 0.1f)), monoBuffer(std::vector<float>(512, 0.1f))});
    EXPECT_EQ(first.name, QStringLiteral("Test 1"));
    EXPECT_DOUBLE_EQ(first.duration, 992.0 / 48000.0);
    EXPECT_TRUE(log.contains(QStringLiteral("[TestRecordingManager] Saved recording: %1 (0.0s)").arg(Json::encodeUuid(first.id))));
    EXPECT_TRUE(QFile::exists(directory() + QStringLiteral("/metadata.json")));
    const TestRecording second = save(store);
    save(store);
    EXPECT_EQ(names(store), (QStringList{QStringLiteral("Test 3"), QStringLiteral("Test 2"), QStringLiteral("Test 1")}));
    // Two recordings remain and the next number is that count plus one, so the name Test 3 now
    // appears twice. A name is therefore no key; the id is.
    store.deleteRecording(second);
    EXPECT_EQ(save(store).name, QStringLiteral("Test 3"));

    // The index stores dates as seconds since 2001 and reloads in the same order.
    QFile index(directory() + QStringLiteral("/metadata.json"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(index.readAll()).array();
    EXPECT_TRUE(entries.at(0).toObject().value(QStringLiteral("createdAt")).isDouble());
    TestRecordingManager reloaded(paths, clock);
    EXPECT_EQ(reloaded.recordings(), store.recordings());

    // Both saved buffers went into one file, which is read back as a single buffer.
    const auto [buffers, format] = reloaded.loadAudio(first);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0]->frameLength(), 992u);
    EXPECT_EQ(format.sampleRate, 48000);
}

TEST_F(StoreFixture, NothingToSaveAndNoStorage)
{
    TestRecordingManager store(paths, clock);
    try {
        // A buffer without frames counts as nothing to save.
        store.saveRecording({monoBuffer({})}, AudioFormat::standard(48000, 1), QStringLiteral("x"));
        FAIL();
    } catch (const TestRecordingError &e) {
        EXPECT_EQ(e.kind(), TestRecordingError::Kind::noAudioData);
    }
    // Missing storage does not keep a manager from being built: it lists nothing and throws once
    // something is saved.
    paths.setHasApplicationSupport(false);
    TestRecordingManager none(paths, clock);
    EXPECT_TRUE(none.recordings().isEmpty());
    try {
        save(none);
        FAIL();
    } catch (const TestRecordingError &e) {
        EXPECT_EQ(e.localizedDescription(), QStringLiteral("Test recording storage directory is unavailable"));
    }
}

TEST_F(StoreFixture, RemovedAudioFileDropsTheEntry)
{
    TestRecordingManager store(paths, clock);
    const TestRecording kept = save(store);
    const TestRecording removed = save(store);
    // The index still names this recording; the next load finds its file gone and leaves the entry
    // out.
    QFile::remove(*store.audioFileURL(removed.id));
    TestRecordingManager reloaded(paths, clock);
    EXPECT_EQ(reloaded.recordings().size(), 1);
    try {
        reloaded.loadAudio(removed);
        FAIL();
    } catch (const TestRecordingError &e) {
        EXPECT_EQ(e.kind(), TestRecordingError::Kind::recordingNotFound);
    }
    // Deleting a recording the store does not hold has no effect on the others.
    reloaded.deleteRecording(removed);
    EXPECT_EQ(reloaded.recordings().front().id, kept.id);
}

TEST_F(StoreFixture, DamagedIndexIsMovedAsideAndRebuiltFromTheAudioFiles)
{
    ConsoleRecorder log;
    {
        TestRecordingManager store(paths, clock);
        save(store);
        save(store);
    }
    QFile index(directory() + QStringLiteral("/metadata.json"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // This is valid JSON with an unusable entry, so the damage lies in the content, not in the
    // syntax.
    index.write(R"([{"id":"x"}])");
    index.close();
    // A file whose name is no identifier is never taken in.
    QFile::copy(directory() + QStringLiteral("/") + QDir(directory()).entryList({QStringLiteral("*.wav")}).first(),
                directory() + QStringLiteral("/notes.wav"));

    TestRecordingManager store(paths, clock);
    EXPECT_TRUE(log.containsSubstring(QStringLiteral("[TestRecordingManager] Failed to load recordings: ")));
    EXPECT_TRUE(QFile::exists(directory() + QStringLiteral("/metadata.json.damaged")));
    ASSERT_EQ(store.recordings().size(), 2);
    // The engine name cannot be recovered from the audio file, while the sample rate can.
    EXPECT_EQ(store.recordings().front().engineUsed, QStringLiteral("Unknown"));
    EXPECT_EQ(store.recordings().front().sampleRate, 48000);
    // Saving writes a new index that also holds the rebuilt entries: 2 + 1 = 3.
    save(store);
    TestRecordingManager reloaded(paths, clock);
    EXPECT_EQ(reloaded.recordings().size(), 3);
}
