/*
 * Checks how voice profiles are made, stored, loaded and deleted, and the vector arithmetic and
 * display texts behind them. The fixture gives each test its own temporary folder and a clock that
 * stands still, so files and timestamps can be compared exactly. A manager reads the stored file
 * when it is constructed, so tests on loading put the file in place first and then build a
 * manager, or build a second one over the same paths. The failure tests compare both the file's
 * bytes and the published profile with their state before the attempt. The tests at the end need
 * no folder and call the free functions and the status type directly.
 */
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <csignal>
#include <sys/resource.h>

namespace {

// The scale changes the length but not the direction, so vectors from the same index must count as
// the same voice whatever their scale.
std::vector<float> direction(size_t index, float scale = 1.0f)
{
    std::vector<float> v(192, 0.0f);
    v[index] = scale;
    return v;
}

// The folder is declared before the paths because they are built from it.
struct ProfileFixture : ::testing::Test {
    TestFolder folder;
    SimulatedAppPaths paths {folder.path()};
    SimulatedClock clock {QDateTime(QDate(2026, 3, 1), QTime(9, 30), QTimeZone::utc())};

    // Spelled out here instead of asked from the manager, so a changed storage location makes the
    // tests fail.
    QString profilePath() const { return folder.file(QStringLiteral("Application Support/dorv/VoiceProfile/voice_profile.json")); }

    void writeFile(const QByteArray &bytes)
    {
        // QFile does not create missing folders, and no manager has made them yet when a test
        // writes the file first.
        QDir().mkpath(QFileInfo(profilePath()).path());
        QFile file(profilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file reads as empty, so comparing with earlier non-empty contents also notices a
    // file that has gone.
    QByteArray readFile() const
    {
        QFile file(profilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static RecordedPhrase phrase(PhraseCategory category, double duration)
    {
        // The half second in the time shows whether fractions of a second survive storing.
        return {QUuid::createUuid(), category, duration, QDateTime(QDate(2026, 3, 1), QTime(9, 29, 10, 500), QTimeZone::utc()),
                0.65f};
    }
};

} // namespace

TEST_F(ProfileFixture, StartsNotSetUpWithoutAFile)
{
    VoiceProfileManager manager(paths, clock);
    EXPECT_EQ(manager.profileStatus().kind(), VoiceProfileStatus::Kind::notSetUp);
    EXPECT_EQ(manager.profileStatusText(), QStringLiteral("Not Set Up"));
    EXPECT_FALSE(manager.currentEmbedding());
    EXPECT_FALSE(manager.hasProfile());
    // The location is known even while no file exists there.
    EXPECT_EQ(manager.profileFileURL(), profilePath());
}

TEST_F(ProfileFixture, CreatedProfileRoundTripsThroughTheStoredFormat)
{
    VoiceProfileManager manager(paths, clock);
    std::vector<float> a = direction(0), b = direction(0);
    b[1] = 1.0f;
    // A duration with a long decimal expansion, so any rounding on the way to the file and back
    // would show.
    const QList<RecordedPhrase> phrases {phrase(PhraseCategory::pitchVariation, 15.099999999999962),
                                         phrase(PhraseCategory::lowVolume, 4.5)};
    const VoiceProfile created = manager.createProfile({a, b}, phrases);
    EXPECT_EQ(created.createdAt, clock.now());
    EXPECT_EQ(created.updatedAt, clock.now());
    EXPECT_EQ(created.sampleCount, 2);
    EXPECT_DOUBLE_EQ(created.totalDuration, 15.099999999999962 + 4.5);
    EXPECT_TRUE(manager.hasProfile());
    EXPECT_EQ(manager.profileStatus(), VoiceProfileStatus::ready(created));

    const QJsonObject stored = Json::parseObject(readFile());
    // The stored id is in upper case without braces, while QUuid gives lower case.
    EXPECT_EQ(stored.value(QStringLiteral("id")).toString(), created.id.toString(QUuid::WithoutBraces).toUpper());
    // Dates are stored as seconds since 2001-01-01 UTC: 9190 days of 86400 s are 794016000, plus
    // 34200 s for 09:30.
    EXPECT_EQ(stored.value(QStringLiteral("createdAt")).toDouble(), 794050200.0);  // 2026-03-01 09:30 UTC
    EXPECT_EQ(stored.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_EQ(stored.value(QStringLiteral("embedding")).toArray().size(), 192);
    const QJsonObject first = stored.value(QStringLiteral("phrases")).toArray().at(0).toObject();
    EXPECT_EQ(first.value(QStringLiteral("category")).toString(), QStringLiteral("pitch_variation"));
    // 09:29:10.5 is 49.5 s before the creation time above.
    EXPECT_EQ(first.value(QStringLiteral("recordedAt")).toDouble(), 794050150.5);
    // The float 0.65f widened to double would be 0.64999997..., so this exact comparison holds
    // only if the number is written as the short decimal 0.65.
    EXPECT_EQ(first.value(QStringLiteral("qualityScore")).toDouble(), 0.65);
    EXPECT_EQ(first.value(QStringLiteral("duration")).toDouble(), 15.099999999999962);

    // A second manager shares nothing with the first but the folder, so what it publishes came
    // from the file.
    VoiceProfileManager reloaded(paths, clock);
    ASSERT_TRUE(reloaded.currentProfile());
    EXPECT_EQ(*reloaded.currentProfile(), created);
    EXPECT_EQ(reloaded.currentEmbedding(), created.embedding);
}

// The score maps the similarity to the average from 0.7 up to 1.0 onto 0 to 1, and lower values
// give 0. The resulting embedding has unit length whatever the lengths of the inputs.
TEST_F(ProfileFixture, QualityAndEmbeddingFollowTheAveragedDirections)
{
    struct Case {
        const char *name;
        std::vector<std::vector<float>> embeddings;
        float quality;
        std::vector<float> embedding;
    };
    std::vector<float> tilted = direction(0);
    tilted[1] = 1.0f;  // 45 degrees from the first axis
    const float half = 1.0f / std::sqrt(2.0f);
    std::vector<float> diagonal(192, 0.0f);
    diagonal[0] = diagonal[1] = half;
    // A single embedding has nothing to be consistent with and gets a fixed 0.8. The right angle
    // gives (0.7071 - 0.7) / 0.3, about 0.024; three axes would give a negative value, which
    // becomes 0.
    const Case cases[] {
        {"one", {direction(0, 3)}, 0.8f, direction(0)},
        {"same direction", {direction(0, 2), direction(0, 5), direction(0, 0.5f)}, 1.0f, direction(0)},
        // Two axes at right angles: each is 45 degrees (0.7071) from the average.
        {"right angle", {direction(0), direction(1)}, (half - 0.7f) / 0.3f, diagonal},
        // Three axes: each 0.577 from the average, which scores 0.
        {"three axes", {direction(0), direction(1), direction(2)}, 0.0f, {}},
    };
    // The folder is shared by the cases, so from the second one on the new profile replaces one
    // already stored.
    for (const Case &c : cases) {
        VoiceProfileManager manager(paths, clock);
        const VoiceProfile profile = manager.createProfile(c.embeddings, {});
        EXPECT_NEAR(profile.qualityScore, c.quality, 1e-5) << c.name;
        // Runs over the expected values, so a case with an empty expectation checks the score
        // alone.
        for (size_t i = 0; i < c.embedding.size(); ++i)
            ASSERT_NEAR(profile.embedding[i], c.embedding[i], 1e-6) << c.name << " " << i;
    }
    // The average of 0 and 45 degrees lies at 22.5 degrees (pi / 8) from both: cos is 0.9239, the
    // score about 0.746. The tilted vector is normalised before averaging, or its greater length
    // would pull the average towards it; the score itself takes it at full length.
    EXPECT_NEAR(embeddingConsistencyScore({direction(0), tilted}, normalizeEmbedding(averageEmbeddings({direction(0), normalizeEmbedding(tilted)}))),
                (std::cos(std::numbers::pi_v<float> / 8) - 0.7f) / 0.3f, 1e-5);
}

TEST_F(ProfileFixture, RefusedEmbeddingsWriteNothing)
{
    VoiceProfileManager manager(paths, clock);
    try {
        manager.createProfile({}, {});
        FAIL();
    } catch (const VoiceProfileError &e) {
        EXPECT_EQ(e.kind(), VoiceProfileError::Kind::noEmbeddings);
        EXPECT_STREQ(e.what(), "No embeddings provided to create profile");
    }
    std::vector<float> short191(191, 0.1f);
    try {
        // The vector that is one value short stands between two good ones, so checking just the
        // first or the last would not find it.
        manager.createProfile({direction(0), short191, direction(1)}, {});
        FAIL();
    } catch (const VoiceProfileError &e) {
        EXPECT_EQ(e.kind(), VoiceProfileError::Kind::invalidEmbeddingDimension);
        EXPECT_EQ(e.description(), QStringLiteral("Embedding dimension does not match expected size"));
    }
    // Both refusals came before anything reached the disk.
    EXPECT_FALSE(QFileInfo::exists(profilePath()));
    EXPECT_EQ(manager.profileStatus().kind(), VoiceProfileStatus::Kind::notSetUp);
}

TEST_F(ProfileFixture, NonFiniteValuesAreRefusedBeforeWriting)
{
    VoiceProfileManager manager(paths, clock);
    const VoiceProfile first = manager.createProfile({direction(0)}, {});
    const QByteArray before = readFile();
    VoiceProfile broken = first;
    // JSON has no way to write NaN or infinity, so such a profile could not be read back.
    broken.embedding[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(manager.saveProfile(broken), EncodingError);
    // Starts again from the good profile, so the infinite duration alone has to cause the second
    // refusal.
    broken = first;
    broken.totalDuration = std::numeric_limits<double>::infinity();
    EXPECT_THROW(manager.saveProfile(broken), EncodingError);
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(manager.currentProfile(), first);
}

TEST_F(ProfileFixture, FailedWriteKeepsTheOldFileAndThePublishedProfile)
{
    VoiceProfileManager manager(paths, clock);
    const VoiceProfile first = manager.createProfile({direction(0)}, {});
    const QByteArray before = readFile();
    // A stored profile has to be larger than the limit set below, or the write would not run into
    // it.
    ASSERT_GT(before.size(), 256);
    // A file-size limit fails the write of the new bytes (permissions would not stop root).
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so the outcome is just noted here and checked once
    // the limit is lifted.
    bool threw = false;
    try {
        manager.createProfile({direction(3)}, {});
    } catch (const VoiceProfileFileError &) {
        threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(manager.currentProfile(), first);
    // No partly written file may stay behind next to the old one.
    EXPECT_EQ(QDir(QFileInfo(profilePath()).path()).entryList(QDir::Files), QStringList {QStringLiteral("voice_profile.json")});
}

TEST_F(ProfileFixture, LoadingReportsBadFiles)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString status;
    };
    // The quality score is not set, which is why the good cases below read 0%.
    VoiceProfile valid;
    valid.id = QUuid::createUuid();
    valid.createdAt = valid.updatedAt = clock.now();
    valid.embedding = direction(2);
    valid.sampleCount = 1;
    VoiceProfile hundred = valid;
    // Still well-formed JSON with every key, so only the check of the embedding's length can
    // refuse it.
    hundred.embedding.resize(100);
    QJsonObject missingKey = valid.toJson();
    missingKey.remove(QStringLiteral("phrases"));
    QJsonObject extraKey = valid.toJson();
    extraKey.insert(QStringLiteral("comment"), QStringLiteral("kept by an older version"));
    // The last two texts end after the colon because the details of the parse error follow there;
    // the loop compares only the beginning.
    const Case cases[] {
        {"valid", Json::serialize(valid.toJson()), QStringLiteral("Ready (0% quality)")},
        {"other keys ignored", Json::serialize(extraKey), QStringLiteral("Ready (0% quality)")},
        {"100 values", Json::serialize(hundred.toJson()), QStringLiteral("Error: Invalid embedding dimension")},
        {"missing key", Json::serialize(missingKey), QStringLiteral("Error: Failed to load profile: ")},
        {"not JSON", QByteArray("{\"id\":"), QStringLiteral("Error: Failed to load profile: ")},
    };
    for (const Case &c : cases) {
        writeFile(c.bytes);
        VoiceProfileManager manager(paths, clock);
        EXPECT_TRUE(manager.profileStatusText().startsWith(c.status)) << c.name << ": "
                                                                      << manager.profileStatusText().toStdString();
        EXPECT_EQ(manager.currentProfile().has_value(), manager.profileStatus().kind() == VoiceProfileStatus::Kind::ready);
        // True for the unreadable files too: this follows the file's presence, not whether a
        // profile could be loaded from it.
        EXPECT_TRUE(manager.hasProfile()) << c.name;
    }
}

TEST_F(ProfileFixture, DeleteRemovesTheFileAndTheSamplesFolder)
{
    VoiceProfileManager manager(paths, clock);
    // Nothing stored: still succeeds.
    manager.deleteProfile();
    EXPECT_EQ(manager.profileStatus().kind(), VoiceProfileStatus::Kind::notSetUp);
    manager.createProfile({direction(0)}, {});
    const QString samples = folder.file(QStringLiteral("Application Support/dorv/VoiceProfile/samples"));
    QDir().mkpath(samples);
    // The temporary closes at the end of the statement and leaves an empty file, so the folder to
    // be deleted is not empty.
    QFile(samples + QStringLiteral("/one.wav")).open(QIODevice::WriteOnly);
    int statusSignals = 0;
    // Connected after the profile was created, so only the deletion below is counted.
    QObject::connect(&manager, &VoiceProfileManager::profileStatusChanged, [&] { ++statusSignals; });
    manager.deleteProfile();
    EXPECT_FALSE(QFileInfo::exists(profilePath()));
    EXPECT_FALSE(QFileInfo::exists(samples));
    EXPECT_FALSE(manager.currentProfile());
    EXPECT_EQ(manager.profileStatusText(), QStringLiteral("Not Set Up"));
    EXPECT_EQ(statusSignals, 1);
}

TEST_F(ProfileFixture, WithoutApplicationSupportSavingAndDeletingAreUnavailable)
{
    // Set before the manager is built, so its first load already finds no storage folder.
    paths.setHasApplicationSupport(false);
    VoiceProfileManager manager(paths, clock);
    EXPECT_EQ(manager.profileStatus().kind(), VoiceProfileStatus::Kind::notSetUp);
    EXPECT_FALSE(manager.profileFileURL());
    for (const auto &operation : std::vector<std::function<void()>> {
             [&] { manager.createProfile({direction(0)}, {}); }, [&] { manager.deleteProfile(); },
             [&] { manager.ensureProfileDirectory(); }}) {
        try {
            operation();
            // Reached when the operation did not throw. Unlike FAIL, this lets the loop go on to
            // the remaining operations.
            ADD_FAILURE();
        } catch (const VoiceProfileError &e) {
            EXPECT_EQ(e.kind(), VoiceProfileError::Kind::storageUnavailable);
            EXPECT_STREQ(e.what(), "Voice profile storage directory is unavailable");
        }
    }
}

TEST(VoiceProfileStatus, DisplayTextTruncatesThePercentage)
{
    struct Case {
        float score;
        QString text;
    };
    // 99.9 would round to 100 but must show 99, so 100% is kept for a full score.
    for (const Case &c : {Case {0.874f, QStringLiteral("Ready (87% quality)")}, Case {0.999f, QStringLiteral("Ready (99% quality)")},
                          Case {1.0f, QStringLiteral("Ready (100% quality)")}, Case {0.0f, QStringLiteral("Ready (0% quality)")}}) {
        VoiceProfile profile;
        profile.qualityScore = c.score;
        EXPECT_EQ(VoiceProfileStatus::ready(profile).displayText(), c.text);
    }
    EXPECT_EQ(VoiceProfileStatus::error(QStringLiteral("Invalid embedding dimension")).displayText(),
              QStringLiteral("Error: Invalid embedding dimension"));
}

TEST(TrainingPhrases, SixInCategoryOrderWithTheirDurations)
{
    const auto &phrases = trainingPhrases();
    ASSERT_EQ(phrases.size(), 6);
    std::vector<double> durations;
    for (qsizetype i = 0; i < phrases.size(); ++i) {
        // The phrases follow the order of the enum, one for each category.
        EXPECT_EQ(phrases[i].category, allCases<PhraseCategory>()[i]);
        durations.push_back(phrases[i].expectedDuration);
    }
    EXPECT_EQ(durations, (std::vector<double> {9, 7, 9, 7, 7, 6}));
    EXPECT_EQ(phrases[3].text, QStringLiteral("Is this working? Yes, I think it is! Really? That's amazing."));
    // Both calls return the same list, so a reference to it stays usable.
    EXPECT_EQ(&trainingPhrases(), &phrases);
    QStringList raw;
    for (PhraseCategory category : allCases<PhraseCategory>())
        raw << rawValue(category);
    // These strings are written into stored profiles, so changing one would break the match with
    // files saved earlier.
    EXPECT_EQ(raw.join(','), QStringLiteral("conversational,numbers,phonetic,pitch_variation,low_volume,emphasis"));
}

TEST(CosineSimilarity, ZeroForDifferentLengthsOrNoLength)
{
    EXPECT_EQ(cosineSimilarity({1, 0}, {1, 0, 0}), 0.0f);
    // A vector of zero length has no direction; the result is 0 and not the NaN a division by its
    // length would give.
    EXPECT_EQ(cosineSimilarity({0, 0}, {1, 0}), 0.0f);
    // The dot product is 1 and the lengths are 1 and 2, hence 0.5.
    EXPECT_FLOAT_EQ(cosineSimilarity({1, 0, 0, 0}, {1, 1, 1, 1}), 0.5f);
    // -6 / (2 x 3): the lengths cancel and opposite directions give -1, which is not clamped to 0.
    EXPECT_FLOAT_EQ(cosineSimilarity({2, 0}, {-3, 0}), -1.0f);
}
