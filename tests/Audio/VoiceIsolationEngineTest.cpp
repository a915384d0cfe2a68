#include "Audio/VoiceProfile/VoiceIsolationEngine.h"
#include "Audio/VoiceProfile/VoiceIsolationError.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/AppPaths.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
void writeProfile(const AppPaths &paths, const QByteArray &json)
{
    const QString folder = *paths.applicationSupportDirectory() + QStringLiteral("/dorv/VoiceProfile");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/voice_profile.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}
}

TEST(VoiceProfileManager, ProfileIsTheFileAndItsEmbedding)
{
    TestFolder folder;
    SimulatedAppPaths paths(folder.path());
    EXPECT_FALSE(VoiceProfileManager(paths).hasProfile());
    EXPECT_FALSE(VoiceProfileManager(paths).currentEmbedding().has_value());

    writeProfile(paths, R"({"embedding":[0.25,-0.5]})");
    VoiceProfileManager manager(paths);
    EXPECT_TRUE(manager.hasProfile());
    EXPECT_EQ(manager.currentEmbedding(), (std::vector<float>{0.25f, -0.5f}));

    paths.setHasApplicationSupport(false);
    EXPECT_FALSE(manager.hasProfile());
}

TEST(VoiceIsolationEngine, StartNeedsAnEmbeddingAndPassesChannelZeroAtUnitGain)
{
    TestFolder folder;
    SimulatedAppPaths paths(folder.path());
    VoiceProfileManager profiles(paths);
    VoiceIsolationEngine engine(&profiles);
    EXPECT_EQ(engine.name(), QStringLiteral("Voice Isolation"));
    try {
        engine.start(48000);
        FAIL() << "started without a profile";
    } catch (const VoiceIsolationError &error) {
        EXPECT_EQ(error.kind(), VoiceIsolationError::Kind::noVoiceProfile);
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("No voice profile found. Please set up your voice profile first."));
    }

    auto input = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 4);
    input->setFrameLength(3);
    input->floatChannelData(0)[1] = 0.5f;
    EXPECT_EQ(engine.process(input), input);

    engine.setUserEmbedding(std::vector<float>(192, 0.1f));
    engine.start(48000);
    const auto output = engine.process(input);
    ASSERT_NE(output, input);
    EXPECT_EQ(output->frameCapacity(), 4u);
    EXPECT_EQ(output->frameLength(), 3u);
    EXPECT_EQ(output->floatChannelData(0)[1], 0.5f);

    engine.setSuppressionStrength(1);
    EXPECT_FLOAT_EQ(engine.similarityThreshold(), 0.9f);
    engine.stop();
    EXPECT_EQ(engine.process(input), input);
}
