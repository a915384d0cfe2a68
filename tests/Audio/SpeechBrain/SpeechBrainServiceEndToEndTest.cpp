/*
 * Runs set-up, live audio, a whole recording and crash recovery in one pass against a real Python
 * child process. The steps build on each other: set-up must finish before the engine starts, the
 * connection must stand before audio is checked, and the process id taken before the kill is
 * compared with the one after recovery. Only the main loop is simulated, so its queued work runs
 * when the test asks for it.
 */
#include "Audio/SpeechBrain/SpeechBrainEngine.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/SpeechBrain/SpeechBrainSocketConnection.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/ChildProcesses.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <random>

namespace {

// The real runner with ten times each command's time limit: creating the environment takes a
// few seconds on a quiet machine and may take more than its minute on a loaded one.
class PatientProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const ProcessRequest &request) override
    {
        // The request comes in const, so the longer limit goes on a copy: 60 s becomes 600 s, and
        // a request without a limit still has none.
        ProcessRequest patient = request;
        if (patient.timeLimit)
            patient.timeLimit = *patient.timeLimit * 10;
        return m_runner.run(patient);
    }

private:
    QtProcessRunner m_runner;
};

// The generator is passed by reference, so successive buffers continue one random sequence instead
// of repeating the same noise.
AudioPCMBufferPtr noiseBuffer(std::mt19937 &random, quint32 frames)
{
    std::normal_distribution<float> noise(0.0f, 0.05f);
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), frames);
    buffer->setFrameLength(frames);
    float *data = buffer->floatChannelData(0);
    for (quint32 i = 0; i < frames; ++i)
        data[i] = noise(random);
    return buffer;
}

bool silent(const AudioPCMBufferPtr &buffer)
{
    const float *data = buffer->floatChannelData(0);
    // The comparison with zero is exact, so a single faint sample makes a buffer count as sound.
    // An empty buffer counts as silent.
    return std::all_of(data, data + buffer->frameLength(), [](float s) { return s == 0.0f; });
}

bool processExists(qint64 pid)
{
    // Signal 0 delivers nothing and only tests for the process. A refusal for lack of permission
    // still means it exists; only ESRCH means it is gone. A dead child that has not been reaped
    // also counts as existing.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

// The real service on the real interpreter, in a temporary application-support folder; nothing
// is fetched.
TEST(SpeechBrainServiceEndToEnd, SetsUpCleansAudioAndComesBackAfterTheServiceIsKilled)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        GTEST_SKIP() << "no /usr/bin/python3";
    TestFolder folder;
    SimulatedAppPaths paths(folder.path());
    SystemClock clock;
    SimulatedMainLoop loop;
    PatientProcessRunner commands;
    QtChildProcesses children;
    // The manager gets pointers to the objects above, which are destroyed after it because locals
    // go in reverse order.
    SpeechBrainServiceManager manager(&paths, &commands, &children, &clock, &loop,
                                      QStringLiteral(DORV_SPEECHBRAIN_RESOURCES));
    try {
        manager.setup();
    } catch (const SpeechBrainFailure &failure) {
        FAIL() << failure.localizedDescription().toStdString();
    }
    loop.runPending();
    EXPECT_EQ(manager.setupStatus(), "Setup complete");
    ASSERT_TRUE(manager.isSetUp());
    EXPECT_TRUE(QDir(manager.serviceDirectory() + "/models").isEmpty()) << "nothing is fetched";

    std::vector<float> embedding(192);
    for (int i = 0; i < 192; ++i)
        embedding[i] = float(std::sin(double(i)));
    // The profile is created through a temporary manager; the engine gets a second one, built
    // afterwards on the same paths.
    VoiceProfileManager(paths).createProfile({embedding}, {});
    VoiceProfileManager profiles(paths);

    SpeechBrainEngine engine(&manager, &profiles, &clock);
    engine.setSuppressionStrength(0.5f);
    engine.start(48000);
    // The test never starts the service itself. Starting the engine does, in connect tasks that
    // must finish before readiness can be checked.
    engine.waitForConnectTasks();
    ASSERT_TRUE(manager.isServiceReady());
    ASSERT_TRUE(engine.isServiceReady());

    // Live 48 kHz chunks: as many samples come back as went out.
    {
        SpeechBrainSocketConnection probe(manager.socketPath());
        EXPECT_EQ(probe.processChunk(std::vector<float>(4800, 0.01f)).size(), 4800u);
    }
    std::mt19937 random(5);
    // One chunk is 10 ms, 480 frames at 48 kHz. Single outputs may be silent, so only one of the
    // forty has to carry sound, while each must keep its length.
    bool heardProcessed = false;
    for (int i = 0; i < 40; ++i) {
        const auto input = noiseBuffer(random, 480);
        const auto output = engine.process(input);
        ASSERT_EQ(output->frameLength(), 480u);
        heardProcessed = heardProcessed || !silent(output);
    }
    EXPECT_TRUE(heardProcessed);
    EXPECT_TRUE(engine.isServiceReady());

    std::vector<float> recording(7 * 48000);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (float &sample : recording)
        sample = noise(random);
    EXPECT_EQ(engine.processRecording(recording, true).size(), recording.size());

    // The service dies under the engine: audio passes, then a restarted service takes over.
    const qint64 first = manager.serviceProcessId();
    // A process id of 0 or below would make kill() signal a whole group of processes, so this must
    // stop the test.
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    // Audio keeps flowing while the engine finds out about the loss, and even the chunks caught in
    // between must come back at full length.
    ASSERT_TRUE(eventually([&] {
        const auto output = engine.process(noiseBuffer(random, 480));
        EXPECT_EQ(output->frameLength(), 480u);
        return !engine.isServiceReady();
    }));
    EXPECT_FALSE(silent(engine.process(noiseBuffer(random, 480)))) << "unprocessed audio passes";
    ASSERT_TRUE(eventually([&] {
        engine.process(noiseBuffer(random, 480));
        return engine.isServiceReady();
    }));
    // A different process id proves that a new service was launched and that the engine did not
    // just reconnect to the old one.
    const qint64 second = manager.serviceProcessId();
    EXPECT_NE(second, first);
    for (int i = 0; i < 20; ++i)
        engine.process(noiseBuffer(random, 480));
    EXPECT_TRUE(engine.isServiceReady());

    engine.stop();
    manager.stopService();
    EXPECT_FALSE(processExists(second));
    EXPECT_FALSE(QFileInfo::exists(manager.socketPath()));
}
