/*
 * Runs the voice effect against a real PulseAudio server and judges it by what reaches the
 * test_speakers sink. The fixture starts a server for each test, points PULSE_SERVER at it and
 * records the sink; the test then builds the manager and, where it needs sound, a paplay process
 * with a 440 Hz tone. Sound runs in real time, so tests poll for it, while the manager's main loop
 * has simulated time that the test moves on. Engine work runs on startQueue, which is drained
 * after creating or stopping a manager so that the sinks can be checked at once.
 */
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Audio/Voice/DorvVoiceManager.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/DetachedProcess.h"
#include "Support/SinkMonitor.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QProcess>
#include <QStandardPaths>

// These start a sound server of their own (scripts/test-sound-server.sh): the effect moves every
// other process's stream, which must never touch a server another test plays on.
namespace {

class VoiceSoundServer : public ::testing::Test {
protected:
    // A skip or failed assertion here keeps the test body from running, but gtest still calls
    // TearDown, which therefore has to cope with a half-built fixture.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
            GTEST_SKIP() << "No pulseaudio or paplay";
        QProcess server;
        server.start(QStringLiteral(DORV_TEST_SOUND_SERVER), {folder.file(QStringLiteral("sound"))});
        // No time limit: the script must exit by itself and leave the server running behind it,
        // since its output is the address and TearDown later calls it again with stop.
        server.waitForFinished(-1);
        address = QString::fromUtf8(server.readAllStandardOutput()).trimmed();
        if (server.exitCode() != 0 || address.isEmpty())
            GTEST_SKIP() << "The sound server did not start";
        // The probe's player finds the server through the environment, as a user's players do.
        savedServer = qgetenv("PULSE_SERVER");
        // Has to come before the PulseAudioSystem, which is given no address and so depends on the
        // environment to reach this server.
        qputenv("PULSE_SERVER", address.toUtf8());
        audio = std::make_unique<PulseAudioSystem>();
        ASSERT_TRUE(audio->isConnected());
        ASSERT_TRUE(writeFile(folder.file(QStringLiteral("tone.wav")), toneWaveFile(300, 16383.0 / 32767)));
        speakers = std::make_unique<SinkMonitor>(*audio, QStringLiteral("test_speakers"));
        ASSERT_TRUE(speakers->isRecording());
    }
    // Takes things down against the order of their use: the effect stops while server and
    // connection still exist, its queue runs dry, and the manager goes before the audio system it
    // points to. The monitor is built on that system too, so it is released first; the server is
    // stopped last.
    void TearDown() override
    {
        if (manager)
            manager->stop();
        startQueue.drain();
        manager.reset();
        players.clear();
        speakers.reset();
        audio.reset();
        if (!address.isEmpty()) {
            QProcess::execute(QStringLiteral(DORV_TEST_SOUND_SERVER),
                              {QStringLiteral("stop"), folder.file(QStringLiteral("sound"))});
            if (savedServer.isEmpty())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", savedServer);
        }
    }

    // Hands over raw pointers into the fixture, so the queues, preferences and audio system must
    // outlive the manager.
    void makeManager()
    {
        DorvVoiceServices services;
        services.preferences = &preferences;
        services.mainLoop = &mainLoop;
        services.audio = audio.get();
        services.engineStartQueue = &startQueue;
        services.abortQueue = &abortQueue;
        services.streamWatch = &watchQueue;
        services.processes = &processes;
        services.probeQueue = &probeQueue;
        manager = std::make_unique<DorvVoiceManager>(std::move(services));
        // Creation may queue the cleanup of a leftover capture sink; waiting for it lets a test
        // check the sinks as soon as this returns.
        startQueue.drain();
    }
    void playTone()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), address);
        environment.insert(QStringLiteral("PULSE_SINK"), QStringLiteral("test_speakers"));
        auto player = std::make_unique<DetachedProcess>();
        ASSERT_TRUE(player->start(QStringLiteral("exec paplay '%1'").arg(folder.file(QStringLiteral("tone.wav"))),
                                  environment));
        players.push_back(std::move(player));
    }
    bool captureSinkPresent()
    {
        for (const AudioOutputSink &sink : audio->outputSinks()) {
            if (sink.name == DorvVoiceEngine::captureSinkName())
                return true;
        }
        return false;
    }
    // Matches the first stream's sink index to a sink name. Gives an empty string when there is no
    // stream or its sink is not listed, so a comparison with an expected name fails cleanly.
    QString sinkOfFirstStream()
    {
        const auto streams = audio->processStreams();
        if (streams.empty())
            return {};
        for (const AudioOutputSink &sink : audio->outputSinks()) {
            if (sink.index == streams.front().sink)
                return sink.name;
        }
        return {};
    }
    // 880 Hz carries the sound and 440 Hz is gone (or the other way round).
    bool dominates(double hz, double other) { return speakers->dominates(hz, other); }

    TestFolder folder;
    QString address;
    QByteArray savedServer;
    std::unique_ptr<PulseAudioSystem> audio;
    std::unique_ptr<SinkMonitor> speakers;
    MemoryPreferences preferences;
    SimulatedMainLoop mainLoop;
    ThreadSerialQueue startQueue{QStringLiteral("com.jqv.dorv.voice.engineStart")};
    ThreadSerialQueue abortQueue{QStringLiteral("com.jqv.dorv.voice.abort")};
    ThreadSerialQueue watchQueue{QStringLiteral("com.jqv.dorv.dorvVoice.io")};
    ThreadSerialQueue probeQueue{QStringLiteral("com.jqv.dorv.voice.probe")};
    QtProcessRunner processes;
    std::unique_ptr<DorvVoiceManager> manager;
    std::vector<std::unique_ptr<DetachedProcess>> players;
};

} // namespace

TEST_F(VoiceSoundServer, HeliumTurnsAPlayersToneAnOctaveUpAndStopBringsItBack)
{
    makeManager();
    playTone();
    ASSERT_TRUE(eventually([&] { return dominates(440, 880); }, std::chrono::minutes(1)));

    manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    // Selecting a voice starts the effect without a call to start(). The wait also ends when a
    // start fails, so the next assertion reports the manager's error instead of a timeout.
    ASSERT_TRUE(mainLoop.waitUntil([&] { return manager->isActive() || !manager->isStartInFlight(); },
                                   std::chrono::minutes(1)));
    ASSERT_TRUE(manager->isActive()) << manager->errorMessageText().toStdString();
    // The player now feeds the capture sink while test_speakers is still the one recorded, so the
    // 880 Hz below (twice 440) must have passed through the effect.
    EXPECT_EQ(sinkOfFirstStream(), DorvVoiceEngine::captureSinkName());
    EXPECT_TRUE(eventually([&] { return dominates(880, 440); }, std::chrono::minutes(1)))
        << speakers->dominant() << " Hz";
    EXPECT_TRUE(eventually([&] { return manager->engine().captureActivity().read(); }));
    // The same 1.5 s that makes a silent start play its probe; here captured sound has already
    // been seen, so no permission question may follow.
    mainLoop.advance(std::chrono::milliseconds(1500));
    EXPECT_TRUE(manager->isActive());
    EXPECT_FALSE(manager->needsAudioCapturePermission());

    manager->stop();
    // Lets the stop work finish, because the two sink checks below look once and do not poll.
    startQueue.drain();
    EXPECT_FALSE(captureSinkPresent());
    EXPECT_EQ(sinkOfFirstStream(), QStringLiteral("test_speakers"));
    EXPECT_TRUE(eventually([&] { return dominates(440, 880); }, std::chrono::minutes(1)));
}

TEST_F(VoiceSoundServer, WithNothingPlayingTheProbeIsCaptured)
{
    makeManager();
    manager->start();
    ASSERT_TRUE(mainLoop.waitUntil([&] { return !manager->isStartInFlight(); }, std::chrono::minutes(1)));
    ASSERT_TRUE(manager->isActive()) << manager->errorMessageText().toStdString();
    EXPECT_FALSE(manager->engine().captureActivity().read());
    mainLoop.advance(std::chrono::milliseconds(1500)); // silent: the probe plays
    EXPECT_TRUE(eventually([&] { return manager->engine().captureActivity().read(); }, std::chrono::minutes(1)));
    mainLoop.advance(std::chrono::milliseconds(3000));
    EXPECT_TRUE(manager->isActive());
    EXPECT_FALSE(manager->needsAudioCapturePermission());
}

TEST_F(VoiceSoundServer, AStartAfterAKilledRunRestoresThePlayersStream)
{
    playTone();
    ASSERT_TRUE(eventually([&] { return audio->processStreams().size() == 1; }));
    // A child that holds the effect and is killed: its capture output stays with the tone on it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address);
    DetachedProcess child;
    ASSERT_TRUE(child.start(QStringLiteral("exec '%1'").arg(QStringLiteral(DORV_VOICE_EFFECT_CHILD)), environment));
    // The child reports nothing back; the move of the tone to the capture sink shows that its
    // effect is running.
    ASSERT_TRUE(
        eventually([&] { return sinkOfFirstStream() == DorvVoiceEngine::captureSinkName(); }, std::chrono::minutes(1)));
    child.kill(); // SIGKILL, and waits for the end
    // Confirms the leftover exists; if the sink went away with the child, the checks after
    // makeManager() would prove nothing.
    ASSERT_TRUE(captureSinkPresent());

    makeManager(); // undoes the leftover at creation
    EXPECT_FALSE(captureSinkPresent());
    EXPECT_EQ(sinkOfFirstStream(), QStringLiteral("test_speakers"));
    manager->start();
    ASSERT_TRUE(mainLoop.waitUntil([&] { return !manager->isStartInFlight(); }, std::chrono::minutes(1)));
    EXPECT_TRUE(manager->isActive());
    EXPECT_EQ(sinkOfFirstStream(), DorvVoiceEngine::captureSinkName());
}
