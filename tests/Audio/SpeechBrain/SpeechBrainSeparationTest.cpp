/*
 * Checks how the separation wrapper behaves around a service that may not be set up. The fixture
 * fakes a finished set-up with files on disk, and the main loop and recording queue are driven by
 * hand, so a test can tell a reply given inside a call from one delivered later by the loop.
 */
#include "Audio/SpeechBrain/SpeechBrainErrors.h"
#include "Audio/SpeechBrain/SpeechBrainSeparation.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Runtime/SerialQueue.h"
#include "ServiceManagerFixture.h"

#include <gtest/gtest.h>

namespace {

struct SeparationFixture : ServiceManagerFixture {
    void markSetUp()
    {
        QDir().mkpath(service(QStringLiteral("venv/bin")));
        // Two empty files are enough for isSetUp() to turn true: the environment's interpreter and
        // the completion marker. Neither is ever run here.
        for (const QString &name :
             {QStringLiteral("venv/bin/python3"), QString(SpeechBrainServiceManager::setupCompleteMarker)}) {
            QFile file(service(name));
            file.open(QIODevice::WriteOnly);
        }
    }

    VoiceProfileManager profiles{paths};
    ManualSerialQueue recordings;
    // Declared last because it takes the members above it by reference, and members are
    // constructed in declaration order.
    SpeechBrainSeparation separation{*manager, profiles, loop, recordings, &clock};
};

} // namespace

TEST(SpeechBrainSeparation, FollowsTheServicesSetUpAndKeepsOneEngine)
{
    SeparationFixture f;
    EXPECT_FALSE(f.separation.isSetUp());
    f.markSetUp();
    EXPECT_TRUE(f.separation.isSetUp());

    const auto engine = f.separation.engine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->name(), QStringLiteral("SpeechBrain Separation"));
    EXPECT_EQ(f.separation.engine(), engine);
}

TEST(SpeechBrainSeparation, RecordingWithoutTheServiceIsRefusedOnTheMainLoop)
{
    SeparationFixture f;
    bool called = false;
    QString failure;
    f.separation.processRecording({0.1f, 0.2f}, false, [&](std::vector<float> samples, std::exception_ptr error) {
        called = true;
        EXPECT_TRUE(samples.empty());
        try {
            // The error arrives as an exception_ptr, so it has to be rethrown to reach its type
            // and text.
            std::rethrow_exception(error);
        } catch (const SpeechBrainEngineError &e) {
            failure = e.localizedDescription();
        }
    });
    EXPECT_FALSE(called) << "the answer comes on the main loop, never inside the call";
    f.loop.runPending();
    EXPECT_TRUE(called);
    EXPECT_EQ(failure, QStringLiteral("SpeechBrain service is not available."));
    EXPECT_EQ(f.recordings.pendingCount(), 0) << "nothing is queued for a service that is not set up";
}
