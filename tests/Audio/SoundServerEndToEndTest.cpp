#include "Audio/AudioQuitCleanup.h"
#include "Audio/Output/DorvAudioDiscovery.h"
#include "Audio/Output/DorvOutputRoute.h"
#include "Audio/Output/DorvOutputRouter.h"
#include "Audio/SoundServerStatus.h"
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Audio/Voice/DorvVoiceManager.h"
#include "Platform/Audio/EndedRunWatch.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Audio/StreamSweep.h"
#include "Platform/Audio/StreamTargetRecord.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/ClientNameFacts.h"
#include "Support/DetachedProcess.h"
#include "Support/SinkMonitor.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <signal.h>
#include <string>
#include <utility>

// The sound server's end-to-end cases, on the server that DORV_E2E_SOUND_SERVER starts (the
// PulseAudio or the PipeWire test script). The server starts once for all cases of the run;
// each case leaves it as it found it. Without the variable the cases skip.
namespace {

// Every process that plays is the one app the routes name.
class OneAppFacts final : public DorvProcessFacts {
public:
    static inline const QString app = QStringLiteral("org.example.Music");
    QByteArray commandLine(qint64) const override { return "paplay"; }
    std::function<qint64(qint64)> responsibility() const override
    {
        return [](qint64 pid) { return pid; };
    }
    std::optional<QString> applicationID(qint64) const override { return app; }
    QString homePath() const override { return {}; }
};

class SoundServerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString script = qEnvironmentVariable("DORV_E2E_SOUND_SERVER");
        if (script.isEmpty()) {
            skipReason = "DORV_E2E_SOUND_SERVER names no sound server script";
            return;
        }
        folder = new TestFolder;
        QProcess server;
        server.setProcessEnvironment(serverEnvironment());
        server.start(script, {folder->file(QStringLiteral("server"))});
        server.waitForFinished(-1);
        const QString reason = QString::fromUtf8(server.readAllStandardError()).trimmed();
        if (server.exitCode() == 77) {
            skipReason = reason.toStdString();
            return;
        }
        for (const QString &line : QString::fromUtf8(server.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("PULSE_SERVER=")))
                address = line.mid(13).trimmed();
            else if (line.startsWith(QLatin1String("unix:")))
                address = line.trimmed();
            else if (line.startsWith(QLatin1String("PIPEWIRE_RUNTIME_DIR=")))
                pipeWireRuntime = line.mid(21).trimmed();
        }
        if (server.exitCode() != 0 || address.isEmpty()) {
            QFile log(folder->file(QStringLiteral("server/log")));
            failure = "the sound server did not start: " + reason.toStdString() +
                      (log.open(QIODevice::ReadOnly) ? log.readAll().right(2000).toStdString() : std::string());
            return;
        }
        stopScript = script;
        // The players and the killed child find the server as a user's programs do.
        qputenv("PULSE_SERVER", address.toUtf8());
        // Stereo, as the test outputs are: a mono stream's level on a stereo output depends on how
        // the server mixes it up, which PipeWire may change when a stream moves.
        ASSERT_TRUE(writeFile(folder->file(QStringLiteral("tone.wav")), toneWaveFile(600, 8000.0 / 32767, 2)));
    }
    static void TearDownTestSuite()
    {
        if (!stopScript.isEmpty())
            stopServer();
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE(failure.empty()) << failure;
        audio = std::make_unique<PulseAudioSystem>();
        ASSERT_TRUE(audio->isConnected());
    }
    void TearDown() override
    {
        players.clear();
        audio.reset();
    }

    // The server's script runs off the session bus, where the suite's own server holds the sound
    // server's name.
    static QProcessEnvironment serverEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + folder->file(QStringLiteral("no-bus")));
        return environment;
    }

    static void stopServer()
    {
        QProcess::execute(stopScript, {QStringLiteral("stop"), folder->file(QStringLiteral("server"))});
    }
    // Starts the server's script without waiting for it; with a delay, the server's outputs come
    // that many seconds after it answers.
    static void startServer(QProcess &server, const QString &outputsDelay = {})
    {
        QProcessEnvironment environment = serverEnvironment();
        if (!outputsDelay.isEmpty())
            environment.insert(QStringLiteral("DORV_TEST_OUTPUTS_DELAY"), outputsDelay);
        server.setProcessEnvironment(environment);
        server.start(stopScript, {folder->file(QStringLiteral("server"))});
    }
    // Ends the server and starts it again at the same address, as an update does.
    static bool restartServer(const QString &outputsDelay = {})
    {
        stopServer();
        QProcess server;
        startServer(server, outputsDelay);
        server.waitForFinished(-1);
        return server.exitCode() == 0;
    }

    // A player on that output; its stream's index.
    quint32 play(const QString &sink)
    {
        std::set<quint32> before;
        for (const AudioProcessStream &stream : audio->processStreams())
            before.insert(stream.index);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SINK"), sink);
        auto player = std::make_unique<DetachedProcess>();
        EXPECT_TRUE(player->start(QStringLiteral("exec paplay '%1'").arg(folder->file(QStringLiteral("tone.wav"))),
                                  environment));
        players.push_back(std::move(player));
        // Index 0 is a stream like any other.
        std::optional<quint32> index;
        EXPECT_TRUE(eventually([&] {
            for (const AudioProcessStream &stream : audio->processStreams()) {
                if (!before.count(stream.index))
                    index = stream.index;
            }
            return index.has_value();
        }));
        // Listed before it is linked on PipeWire: a route that took it then would find no origin.
        EXPECT_TRUE(index && eventually([&] { return !sinkOf(*index).isEmpty(); }));
        return index.value_or(std::numeric_limits<quint32>::max());
    }
    // The server may report a moved stream on its new output a moment after the move.
    bool settlesOn(quint32 stream, const QString &sink)
    {
        return eventually([&] { return sinkOf(stream) == sink; }, std::chrono::seconds(30));
    }
    QString sinkOf(quint32 stream)
    {
        quint32 sinkIndex = 0;
        for (const AudioProcessStream &s : audio->processStreams()) {
            if (s.index == stream)
                sinkIndex = s.sink;
        }
        for (const AudioOutputSink &sink : audio->outputSinks()) {
            if (sink.index == sinkIndex)
                return sink.name;
        }
        return {};
    }
    // Outputs the program loaded (the test server's own virtual microphone is not one).
    int ownOutputs()
    {
        int count = 0;
        for (const AudioOutputSink &sink : audio->outputSinks())
            count += sink.name.startsWith(QLatin1String("com.jqv.dorv.")) ? 1 : 0;
        return count;
    }

    static bool onPipeWire() { return address.contains(QLatin1String("/runtime/pulse/")); }

    // What the server keeps of where streams play, as a user's desktop finds it after a restart:
    // on PipeWire the "default" metadata (its lines, in any order) and WirePlumber's state files,
    // on PulseAudio the stream-restore entries.
    struct Remembered {
        QStringList metadata;
        QByteArray restoreStream;
        QByteArray defaultNodes;
        std::vector<StreamTargetEntry> entries;
        bool operator==(const Remembered &) const = default;
        std::string text() const
        {
            QString out = metadata.join(QLatin1Char('\n')) + QLatin1Char('\n') + QString::fromUtf8(restoreStream) +
                          QString::fromUtf8(defaultNodes);
            for (const StreamTargetEntry &entry : entries)
                out +=
                    QStringLiteral("%1 -> %2 (%3 volumes)\n").arg(entry.group, entry.device).arg(entry.volumes.size());
            return out.toStdString();
        }
    };
    static QString wirePlumberFile(const char *name)
    {
        return folder->file(QStringLiteral("server/home/state/wireplumber/") + QLatin1String(name));
    }
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    Remembered remembered()
    {
        Remembered now;
        if (!onPipeWire()) {
            now.entries = audio->readStreamTargets().value_or(std::vector<StreamTargetEntry>{});
            std::sort(now.entries.begin(), now.entries.end(),
                      [](const auto &a, const auto &b) { return a.group < b.group; });
            return now;
        }
        QProcess metadata;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PIPEWIRE_REMOTE"),
                           folder->file(QStringLiteral("server/runtime/pipewire-0")));
        metadata.setProcessEnvironment(environment);
        metadata.start(QStringLiteral("pw-metadata"), {QStringLiteral("-n"), QStringLiteral("default")});
        metadata.waitForFinished(30'000);
        for (const QString &line : QString::fromUtf8(metadata.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("update:")))
                now.metadata.append(line);
        }
        now.metadata.sort();
        now.restoreStream = contents(wirePlumberFile("restore-stream"));
        now.defaultNodes = contents(wirePlumberFile("default-nodes"));
        return now;
    }
    // Once the server has written down what changed since `since`: WirePlumber writes its state a
    // second after the last change, so it has written after `since` and nothing changed for a
    // while. PulseAudio changes its entries as it answers.
    Remembered settled(const QDateTime &since)
    {
        if (!onPipeWire())
            return remembered();
        Remembered last = remembered();
        QElapsedTimer quiet;
        quiet.start();
        QElapsedTimer patience;
        patience.start();
        while (patience.elapsed() < 60'000) {
            QThread::msleep(200);
            const Remembered now = remembered();
            if (!(now == last)) {
                last = now;
                quiet.restart();
                continue;
            }
            if (quiet.elapsed() >= 1500 && QFileInfo(wirePlumberFile("restore-stream")).lastModified() > since)
                break;
        }
        return last;
    }
    // A player of the app "org.example.NAME" on the default output; its stream's index.
    quint32 playAs(const QString &name, const QString &file)
    {
        std::set<quint32> before;
        for (const AudioProcessStream &stream : audio->processStreams())
            before.insert(stream.index);
        auto player = std::make_unique<DetachedProcess>();
        EXPECT_TRUE(player->start(QStringLiteral("exec paplay --client-name=%1 '%2'").arg(name, folder->file(file))));
        const qint64 pid = player->processId();
        players.push_back(std::move(player));
        std::optional<quint32> index;
        EXPECT_TRUE(eventually([&] {
            for (const AudioProcessStream &stream : audio->processStreams()) {
                if (!before.count(stream.index) && stream.processId == pid)
                    index = stream.index;
            }
            return index && !sinkOf(*index).isEmpty();
        })) << qPrintable(name);
        return index.value_or(std::numeric_limits<quint32>::max());
    }
    bool onRoute(quint32 stream) { return sinkOf(stream).startsWith(QLatin1String("com.jqv.dorv.output.")); }

    static inline TestFolder *folder = nullptr;
    static inline QString address;
    // On PipeWire, the folder of its own socket.
    static inline QString pipeWireRuntime;
    static inline QString stopScript;
    static inline std::string skipReason;
    static inline std::string failure;
    std::unique_ptr<PulseAudioSystem> audio;
    std::vector<std::unique_ptr<DetachedProcess>> players;
};

// The voice-effects manager on the test's server, with the program's own queues and timers.
struct VoiceOnTheServer {
    explicit VoiceOnTheServer(AudioSystem &audio)
    {
        DorvVoiceServices services;
        services.preferences = &preferences;
        services.mainLoop = &mainLoop;
        services.audio = &audio;
        services.engineStartQueue = &startQueue;
        services.abortQueue = &abortQueue;
        services.streamWatch = &watchQueue;
        services.processes = &processes;
        services.probeQueue = &probeQueue;
        manager = std::make_unique<DorvVoiceManager>(std::move(services));
    }
    // Stops the effect and ends the manager once its queues are done.
    void end()
    {
        manager->stop();
        startQueue.drain();
        probeQueue.drain();
        watchQueue.drain();
        manager.reset();
    }
    static bool pumpUntil(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return eventually(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            limit);
    }

    MemoryPreferences preferences;
    QtMainLoop mainLoop;
    ThreadSerialQueue startQueue{QStringLiteral("com.jqv.dorv.voice.engineStart")};
    ThreadSerialQueue abortQueue{QStringLiteral("com.jqv.dorv.voice.abort")};
    ThreadSerialQueue watchQueue{QStringLiteral("com.jqv.dorv.dorvVoice.io")};
    ThreadSerialQueue probeQueue{QStringLiteral("com.jqv.dorv.voice.probe")};
    QtProcessRunner processes;
    std::unique_ptr<DorvVoiceManager> manager;
};

// An output router on the test's server with the program's own queues; `apply` waits for its
// answer and keeps the active keys.
struct RouterOnTheServer {
    RouterOnTheServer(AudioSystem &audio, const DorvProcessFacts &facts)
        : router(std::make_shared<DorvOutputRouter>(audio, facts, mainLoop, queue, watchdogQueue))
    {
    }
    bool apply(const DorvOutputSpecs &specs)
    {
        active.reset();
        router->apply(specs, [this](std::set<QString> keys, std::map<QString, QString>) { active = keys; });
        return mainLoop.waitUntil([&] { return active.has_value(); }, std::chrono::minutes(2));
    }
    // Also when a case ends early: nothing of a route outlives the case.
    ~RouterOnTheServer() { close(); }
    // As at quit: every route stops, once the queues are done.
    void close()
    {
        router->close();
        queue.drain();
        watchdogQueue.drain();
    }

    SimulatedMainLoop mainLoop;
    ThreadSerialQueue queue{QStringLiteral("com.jqv.dorv.output.engineStart")};
    ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
    std::shared_ptr<DorvOutputRouter> router;
    std::optional<std::set<QString>> active;
};

} // namespace

// Quit with the voice effect and two output routes running: every stream is back on its own
// output and no output of ours is left.
TEST_F(SoundServerEndToEnd, QuitPutsEveryStreamBackAndUnloadsEveryOutput)
{
    const quint32 music = play(QStringLiteral("test_speakers"));
    const quint32 call = play(QStringLiteral("test_headset"));
    const quint32 game = play(QStringLiteral("test_headset"));
    DorvOutputRoute toHeadset(*audio, DorvOutputTarget::app(QStringLiteral("org.example.Music")),
                              QStringLiteral("test_headset"), 1.0f);
    DorvOutputRoute toSpeakers(*audio, DorvOutputTarget::app(QStringLiteral("org.example.Game")),
                               QStringLiteral("test_speakers"), 1.0f);
    ASSERT_NO_THROW(toHeadset.start({music}));
    ASSERT_NO_THROW(toSpeakers.start({game}));
    DorvVoiceEngine engine(*audio);
    ASSERT_FALSE(engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium)).has_value());
    EXPECT_TRUE(settlesOn(call, DorvVoiceEngine::captureSinkName()));
    EXPECT_EQ(ownOutputs(), 3);

    // The program's quit steps, as the voice manager and the output router add them.
    AudioQuitCleanup::add([&engine] { engine.abortHungStart(); });
    AudioQuitCleanup::add([&] {
        toHeadset.stop();
        toSpeakers.stop();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(AudioQuitCleanup::run(std::chrono::minutes(2)));
    std::printf("[ figure ] quit clean-up on %s: %lld ms\n", qPrintable(address), clock.elapsed());
    EXPECT_TRUE(settlesOn(music, QStringLiteral("test_speakers"))) << qPrintable(sinkOf(music));
    EXPECT_TRUE(settlesOn(call, QStringLiteral("test_headset"))) << qPrintable(sinkOf(call));
    EXPECT_TRUE(settlesOn(game, QStringLiteral("test_headset"))) << qPrintable(sinkOf(game));
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
    EXPECT_TRUE(audio->moveRecord().entries().empty());
}

// A run killed while it holds the voice effect: the next start sends the stream back to the
// output it was playing on, not to the default output.
TEST_F(SoundServerEndToEnd, AfterACrashEachStreamGoesBackToItsOwnOutput)
{
    const quint32 call = play(QStringLiteral("test_headset"));
    DetachedProcess child;
    ASSERT_TRUE(child.start(QStringLiteral("exec '%1'").arg(QStringLiteral(DORV_VOICE_EFFECT_CHILD))));
    ASSERT_TRUE(eventually([&] { return sinkOf(call) == DorvVoiceEngine::captureSinkName(); }));
    child.kill();
    ASSERT_EQ(ownOutputs(), 1);
    // The record the killed run wrote, in the runtime folder, owner-only.
    EXPECT_EQ(audio->moveRecord().path(), StreamMoveRecord::defaultPath());
    StreamMoveRecord written(StreamMoveRecord::defaultPath());
    EXPECT_EQ(written.origin(call), QStringLiteral("test_headset"));
    // Owner, group and others: only the owner reads and writes it.
    EXPECT_EQ(QFile::permissions(written.path()) & 0xF0FF, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    PulseAudioSystem next;
    DorvVoiceEngine engine(next);
    engine.undoLeftovers();
    EXPECT_TRUE(settlesOn(call, QStringLiteral("test_headset"))) << qPrintable(sinkOf(call));
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();

    // Its output unplugged meanwhile: the stream goes to the default output. On PipeWire a stream
    // goes back by its own keys, where the session manager sends it: here, the output it names.
    ASSERT_TRUE(child.start(QStringLiteral("exec '%1'").arg(QStringLiteral(DORV_VOICE_EFFECT_CHILD))));
    ASSERT_TRUE(eventually([&] { return sinkOf(call) == DorvVoiceEngine::captureSinkName(); }));
    child.kill();
    PulseAudioSystem after;
    after.moveRecord().add(call, QStringLiteral("unplugged_headset"));
    DorvVoiceEngine later(after);
    later.undoLeftovers();
    const QString home = onPipeWire() ? QStringLiteral("test_headset") : QStringLiteral("test_speakers");
    EXPECT_TRUE(settlesOn(call, home)) << qPrintable(sinkOf(call));
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
}

// The first start of the voice effect on a server with nothing playing, as a new user turns it
// on: it stays on through the capture checks that follow the start.
TEST_F(SoundServerEndToEnd, TheFirstStartStaysOnThroughTheCaptureChecks)
{
    ConsoleRecorder log;
    VoiceOnTheServer voice(*audio);
    DorvVoiceManager *manager = voice.manager.get();
    const auto pumpUntil = [](const std::function<bool()> &done) { return VoiceOnTheServer::pumpUntil(done); };
    manager->start();
    ASSERT_TRUE(pumpUntil([&] { return !manager->isStartInFlight(); }));
    ASSERT_TRUE(manager->isActive()) << qPrintable(manager->errorMessageText());
    // The checks run on the program's own timers: the first, the probe, the second.
    QElapsedTimer clock;
    clock.start();
    const auto checks = DorvVoiceManager::firstCaptureCheck + DorvVoiceManager::secondCaptureCheck;
    pumpUntil([&] { return !manager->isActive() || clock.elapsed() > checks.count() + 1000; });
    EXPECT_TRUE(manager->isActive()) << qPrintable(manager->errorMessageText());
    EXPECT_FALSE(log.contains(QStringLiteral("[DorvVoice] Engine stopped")));
    voice.end();
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
}

// A voice chosen while the server is away starts when it is back, also when the server takes
// connections seconds before its outputs exist (as a restarted one may): the choice is kept, and
// the voice plays on the default output, never on a placeholder the server shows meanwhile. Four
// more returns with the voice on bring it back each time.
TEST_F(SoundServerEndToEnd, AVoiceChosenWhileTheServerIsAwayStartsOnceItsOutputIsBack)
{
    ConsoleRecorder log;
    VoiceOnTheServer voice(*audio);
    DorvVoiceManager *manager = voice.manager.get();
    const auto pumpUntil = [](const std::function<bool()> &done) { return VoiceOnTheServer::pumpUntil(done); };
    stopServer();
    ASSERT_TRUE(pumpUntil([&] { return manager->statusMessage() == QLatin1String("Sound server unavailable"); }))
        << qPrintable(manager->statusMessage());
    manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    EXPECT_EQ(manager->statusMessage(), QStringLiteral("Starts when the sound server is back"));

    QProcess server;
    startServer(server, QStringLiteral("2"));
    // From the moment the test sees a default output until the voice reports itself active.
    QElapsedTimer sinceOutput;
    const auto startsAgain = [&] {
        return pumpUntil([&] {
            if (!sinceOutput.isValid()) {
                const std::optional<AudioDevice> output = audio->defaultDevice(AudioDirection::output);
                if (output && !isPlaceholderOutput(output->name))
                    sinceOutput.start();
            }
            return manager->isActive() || manager->errorMessage().has_value();
        });
    };
    ASSERT_TRUE(startsAgain()) << qPrintable(manager->statusMessage());
    if (sinceOutput.isValid())
        std::printf("[ figure ] voice on %s active %lld ms after the test saw a default output\n", qPrintable(address),
                    sinceOutput.elapsed());
    EXPECT_TRUE(manager->isActive()) << qPrintable(manager->errorMessageText());
    EXPECT_EQ(manager->selection(), DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    EXPECT_EQ(manager->statusMessage(), QStringLiteral("Active \u2014 Helium Balloon"));
    EXPECT_EQ(manager->engine().outputSinkName(), QStringLiteral("test_speakers"))
        << qPrintable(manager->engine().outputSinkName());
    // The script may have ended before the voice started, or after.
    ASSERT_TRUE(hasEnded(server, 120'000));
    ASSERT_EQ(server.exitCode(), 0) << server.readAllStandardError().constData();
    int started = manager->isActive() && manager->engine().outputSinkName() == QLatin1String("test_speakers");

    int stops = 0;
    QObject::connect(manager, &DorvVoiceManager::isActiveChanged, [&stops](bool active) { stops += active ? 0 : 1; });
    for (const QString &delay : {QString(), QString(), QStringLiteral("1"), QString()}) {
        SCOPED_TRACE(
            qPrintable(QStringLiteral("outputs after %1 s").arg(delay.isEmpty() ? QStringLiteral("0") : delay)));
        const int before = stops;
        ASSERT_TRUE(restartServer(delay));
        // The server's departure stops the voice, its return starts it again.
        ASSERT_TRUE(pumpUntil([&] { return stops > before; }));
        ASSERT_TRUE(startsAgain()) << qPrintable(manager->statusMessage());
        EXPECT_TRUE(manager->isActive()) << qPrintable(manager->errorMessageText());
        EXPECT_EQ(manager->engine().outputSinkName(), QStringLiteral("test_speakers"))
            << qPrintable(manager->engine().outputSinkName());
        started += manager->isActive() && manager->engine().outputSinkName() == QLatin1String("test_speakers");
    }
    std::printf("[ figure ] voice on %s back on the speakers after %d of 5 returns\n", qPrintable(address), started);
    EXPECT_FALSE(log.containsSubstring(QStringLiteral("[DorvVoice] Failed to start")));
    EXPECT_EQ(manager->selection(), DorvVoiceSelection::builtIn(DorvVoicePreset::helium));

    voice.end();
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
}

// A start that fails (here the user's, on a server back without its outputs, which come after
// the start stopped waiting for them) leaves the voice chosen and the engine whole: the next
// start, once the output is there, runs on it.
TEST_F(SoundServerEndToEnd, AFailedStartLeavesTheVoiceReadyToStartAgain)
{
    VoiceOnTheServer voice(*audio);
    DorvVoiceManager *manager = voice.manager.get();
    manager->engine().setDefaultOutputWait(std::chrono::milliseconds(300));
    const auto pumpUntil = [](const std::function<bool()> &done) { return VoiceOnTheServer::pumpUntil(done); };
    stopServer();
    ASSERT_TRUE(pumpUntil([&] { return !manager->serverAvailable(); }));
    QProcess server;
    startServer(server, QStringLiteral("5"));
    ASSERT_TRUE(pumpUntil([&] { return manager->serverAvailable(); }));
    manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    ASSERT_TRUE(pumpUntil([&] { return manager->isActive() || manager->errorMessage().has_value(); }));
    EXPECT_FALSE(manager->isActive());
    EXPECT_EQ(manager->statusMessage(), QStringLiteral("Failed to start")) << qPrintable(manager->statusMessage());
    EXPECT_EQ(manager->errorMessageText(), QStringLiteral("Couldn't find the default output device (5)."))
        << qPrintable(manager->errorMessageText());
    EXPECT_EQ(manager->selection(), DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
    ASSERT_TRUE(hasEnded(server, 120'000));
    ASSERT_EQ(server.exitCode(), 0) << server.readAllStandardError().constData();

    // The user turns it on again.
    manager->start();
    ASSERT_TRUE(pumpUntil([&] { return !manager->isStartInFlight(); }));
    EXPECT_TRUE(manager->isActive()) << qPrintable(manager->errorMessageText());
    EXPECT_EQ(manager->statusMessage(), QStringLiteral("Active \u2014 Helium Balloon"));
    EXPECT_EQ(manager->engine().outputSinkName(), QStringLiteral("test_speakers"))
        << qPrintable(manager->engine().outputSinkName());
    voice.end();
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
}

// The voice effect on a player's 440 Hz tone: the speakers carry 880 Hz while it runs and the
// tone again once it stops.
TEST_F(SoundServerEndToEnd, TheVoiceEffectTurnsAToneAnOctaveUpAndBack)
{
    SinkMonitor speakers(*audio, QStringLiteral("test_speakers"));
    ASSERT_TRUE(speakers.isRecording());
    const quint32 tone = play(QStringLiteral("test_speakers"));
    ASSERT_TRUE(eventually([&] { return speakers.dominates(440, 880); }, std::chrono::minutes(1)));

    DorvVoiceEngine engine(*audio);
    ASSERT_FALSE(engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium)).has_value());
    EXPECT_TRUE(settlesOn(tone, DorvVoiceEngine::captureSinkName()));
    EXPECT_TRUE(eventually([&] { return speakers.dominates(880, 440); }, std::chrono::minutes(1)))
        << speakers.dominant() << " Hz";

    engine.destroyCaptureObjects();
    engine.teardownEngine();
    EXPECT_TRUE(settlesOn(tone, QStringLiteral("test_speakers")));
    EXPECT_TRUE(eventually([&] { return speakers.dominates(440, 880); }, std::chrono::minutes(1)))
        << speakers.dominant() << " Hz";
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
}

// An output route carries an app's tone to a second output at its level (full volume), the
// first output goes quiet, and the stop gives the tone back to the first.
TEST_F(SoundServerEndToEnd, ARouteCarriesAnAppsToneToASecondOutput)
{
    SinkMonitor speakers(*audio, QStringLiteral("test_speakers"));
    SinkMonitor headset(*audio, QStringLiteral("test_headset"));
    ASSERT_TRUE(speakers.isRecording() && headset.isRecording());
    const quint32 tone = play(QStringLiteral("test_speakers"));
    double reference = 0;
    ASSERT_TRUE(eventually([&] {
        reference = speakers.rms();
        return reference > 0.05;
    }));
    const auto near = [](double level, double to) {
        return level > 0 && to > 0 && std::fabs(20 * std::log10(level / to)) <= 1.0;
    };

    DorvOutputRoute route(*audio, DorvOutputTarget::app(OneAppFacts::app), QStringLiteral("test_headset"), 1.0f);
    ASSERT_NO_THROW(route.start({tone}));
    EXPECT_TRUE(eventually([&] { return near(headset.rms(), reference); })) << headset.rms() << " against " << reference;
    EXPECT_TRUE(eventually([&] { return speakers.rms() >= 0 && speakers.rms() < reference / 100; }));

    route.stop();
    EXPECT_TRUE(settlesOn(tone, QStringLiteral("test_speakers")));
    EXPECT_TRUE(eventually([&] { return near(speakers.rms(), reference); })) << speakers.rms();
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
}

// Made afresh, the virtual microphone is an input that meeting apps list, and it carries
// what plays into its output.
TEST_F(SoundServerEndToEnd, TheVirtualMicrophoneCarriesWhatPlaysIntoIt)
{
    const auto virtualInput = [&]() -> std::optional<AudioDevice> {
        for (const AudioDevice &device : audio->devices(AudioDirection::input)) {
            if (device.description == QLatin1String("Dorv Virtual Microphone Input"))
                return device;
        }
        return std::nullopt;
    };
    // The test server made one as a user's earlier run would; this case makes its own.
    for (const AudioOutputSink &sink : audio->outputSinks()) {
        // (The program unloads only its own "com.jqv.dorv." modules.)
        if (sink.name == QLatin1String("dorv_virtual_microphone") && sink.ownerModule) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"),
                                        {QStringLiteral("unload-module"), QString::number(*sink.ownerModule)}),
                      0);
        }
    }
    ASSERT_TRUE(eventually([&] { return !virtualInput(); }));
    int status = 0;
    ASSERT_TRUE(audio->loadVirtualMicrophone(&status)) << status;
    std::optional<AudioDevice> input;
    ASSERT_TRUE(eventually([&] {
        input = virtualInput();
        return input.has_value();
    }));
    SinkMonitor microphone(*audio, *input);
    ASSERT_TRUE(microphone.isRecording());
    play(QStringLiteral("dorv_virtual_microphone"));
    EXPECT_TRUE(eventually([&] { return microphone.dominates(440, 880); }, std::chrono::minutes(1)))
        << microphone.dominant() << " Hz";
}


// A routed app's new sound starts on its route from its first sample: its whole first 100 ms,
// recorded on both outputs, is on the route's output and none of it on the app's own. Once the
// route ends, the server's own entry for the app is as it was: here the user's choice of the
// speakers at 70 %, which a move back to the default output alone would have dropped.
TEST_F(SoundServerEndToEnd, ANewSoundOfARoutedAppStartsOnItsRoute)
{
    const bool pipeWire = address.contains(QLatin1String("/runtime/pulse/"));
    // A desktop's PulseAudio keeps where each app's streams play (its stream-restore module); the
    // test server is started without it.
    QString restoreModule;
    if (!pipeWire) {
        QProcess load;
        load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-stream-restore")});
        ASSERT_TRUE(load.waitForFinished(30'000));
        restoreModule = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
        ASSERT_FALSE(restoreModule.isEmpty()) << load.readAllStandardError().constData();
    }
    const QString group = QStringLiteral("sink-input-by-application-name:Music");
    const auto entryOfTheApp = [&]() -> std::optional<StreamTargetEntry> {
        for (const StreamTargetEntry &entry : audio->readStreamTargets().value_or(std::vector<StreamTargetEntry>{})) {
            if (entry.group == group)
                return entry;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(writeFile(folder->file(QStringLiteral("chime.wav")), toneWaveFile(0.1, 0.5, 2, 1200)));
    // The app plays where a user's apps do: on the default output, under its own name; or on an
    // output it names itself, or under a media role.
    const auto playAsTheApp = [&](const QString &file, const QString &ownOutput = {}, const QString &role = {}) {
        auto player = std::make_unique<DetachedProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!ownOutput.isEmpty())
            environment.insert(QStringLiteral("PULSE_SINK"), ownOutput);
        const QString property =
            role.isEmpty() ? QString() : QStringLiteral("--property=media.role=") + role + QLatin1Char(' ');
        EXPECT_TRUE(player->start(
            QStringLiteral("exec paplay --client-name=Music %1'%2'").arg(property, folder->file(file)), environment));
        players.push_back(std::move(player));
    };

    OneAppFacts facts;
    RouterOnTheServer routing(*audio, facts);
    const auto apply = [&](const DorvOutputSpecs &specs) { return routing.apply(specs); };
    const std::optional<std::set<QString>> &active = routing.active;
    playAsTheApp(QStringLiteral("tone.wav"));
    ASSERT_TRUE(eventually([&] { return audio->processStreams().size() == 1; }));
    const quint32 song = audio->processStreams().at(0).index;
    std::optional<StreamTargetEntry> before;
    if (!pipeWire) {
        // The user keeps the app on the speakers at 70 %, as a mixer does: moved there while
        // another output was the default.
        const auto pactl = [](const QStringList &arguments) {
            return QProcess::execute(QStringLiteral("pactl"), arguments) == 0;
        };
        ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), QStringLiteral("test_headset")}));
        ASSERT_TRUE(pactl({QStringLiteral("move-sink-input"), QString::number(song), QStringLiteral("test_speakers")}));
        ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), QStringLiteral("test_speakers")}));
        ASSERT_TRUE(pactl({QStringLiteral("set-sink-input-volume"), QString::number(song), QStringLiteral("70%")}));
        ASSERT_TRUE(eventually([&] {
            before = entryOfTheApp();
            return before && before->device == QLatin1String("test_speakers") && !before->volumes.empty();
        }));
    }
    ASSERT_TRUE(apply({{OneAppFacts::app, {QStringLiteral("test_headset"), 1.0f}}}));
    ASSERT_EQ(active, std::set<QString>{OneAppFacts::app});
    ASSERT_TRUE(eventually([&] { return sinkOf(song).startsWith(QLatin1String("com.jqv.dorv.output.")); }));

    MonitorRecording speakers(*audio, QStringLiteral("test_speakers"));
    MonitorRecording headset(*audio, QStringLiteral("test_headset"));
    ASSERT_TRUE(speakers.isRecording() && headset.isRecording());
    // Until the recordings stop growing: 1 s once most of a chime is heard on either output,
    // else 3 s, as what a move loses never comes. The route's own delay (its ring's cushion)
    // comes first, and it grows with the machine's load.
    const auto chimeHeard = [&] {
        const int before = speakers.toneMilliseconds(1200) + headset.toneMilliseconds(1200);
        int last = before;
        int unchanged = 0;
        eventually(
            [&] {
                const int now = speakers.toneMilliseconds(1200) + headset.toneMilliseconds(1200);
                unchanged = now == last ? unchanged + 1 : 0;
                last = now;
                return unchanged >= (now - before >= 60 ? 50 : 150);
            },
            std::chrono::seconds(30));
    };
    playAsTheApp(QStringLiteral("chime.wav"));
    ASSERT_TRUE(players.back()->waitForFinished(60'000));
    chimeHeard();
    EXPECT_EQ(speakers.toneMilliseconds(1200), 0);
    EXPECT_GE(headset.toneMilliseconds(1200), 80);
    RecordProperty("chime_ms_on_the_apps_output", speakers.toneMilliseconds(1200));
    RecordProperty("chime_ms_on_the_route", headset.toneMilliseconds(1200));

    // A sound that names its own output, and one with a media role: what the servers leave to a
    // move is measured (PipeWire mostly starts the first on the route, yet not always).
    int onTheOwnOutput = speakers.toneMilliseconds(1200);
    int onTheRoute = headset.toneMilliseconds(1200);
    struct Chime {
        const char *kind;
        QString output;
        QString role;
    };
    for (const Chime &chime : {Chime{"named_output", QStringLiteral("test_speakers"), {}},
                               Chime{"media_role", {}, QStringLiteral("music")}}) {
        SCOPED_TRACE(chime.kind);
        playAsTheApp(QStringLiteral("chime.wav"), chime.output, chime.role);
        ASSERT_TRUE(players.back()->waitForFinished(60'000));
        chimeHeard();
        const int own =
            speakers.toneMilliseconds(1200) - std::exchange(onTheOwnOutput, speakers.toneMilliseconds(1200));
        const int routed = headset.toneMilliseconds(1200) - std::exchange(onTheRoute, headset.toneMilliseconds(1200));
        RecordProperty(std::string(chime.kind) + "_chime_ms_on_the_apps_output", own);
        RecordProperty(std::string(chime.kind) + "_chime_ms_on_the_route", routed);
        std::printf("[ figure ] 100 ms chime of a routed app (%s) on %s: %d ms on its own output, %d ms on the "
                    "route\n",
                    chime.kind, qPrintable(address), own, routed);
    }
    // A long sound that names its own output is on the route too, and back there when the route
    // ends.
    const size_t playing = audio->processStreams().size();
    playAsTheApp(QStringLiteral("tone.wav"), QStringLiteral("test_speakers"));
    ASSERT_TRUE(eventually([&] { return audio->processStreams().size() > playing; }));
    std::optional<quint32> named;
    for (const AudioProcessStream &stream : audio->processStreams()) {
        if (stream.index != song)
            named = stream.index;
    }
    ASSERT_TRUE(named && eventually([&] { return sinkOf(*named).startsWith(QLatin1String("com.jqv.dorv.")); }))
        << qPrintable(sinkOf(named.value_or(0)));

    ASSERT_TRUE(apply({}));
    EXPECT_TRUE(settlesOn(song, QStringLiteral("test_speakers")));
    EXPECT_TRUE(settlesOn(*named, QStringLiteral("test_speakers"))) << qPrintable(sinkOf(*named));
    routing.close();
    if (!pipeWire) {
        EXPECT_TRUE(eventually([&] { return entryOfTheApp() == before; }))
            << qPrintable(entryOfTheApp().value_or(StreamTargetEntry{}).device);
    }
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
    players.clear();
    if (!restoreModule.isEmpty())
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), restoreModule});
}

// A native PipeWire player (pw-play) names its process only on its client, not on its stream:
// routing its own app (an entry that runs pw-play) routes it, and the route of another app (an
// entry that runs paplay) never keeps it, also where WirePlumber starts it on that route.
TEST_F(SoundServerEndToEnd, ANativePipeWirePlayerIsRoutedAsItsOwnAppAndNeverAsAnothers)
{
    if (pipeWireRuntime.isEmpty())
        GTEST_SKIP() << "pw-play plays on PipeWire only";
    if (QStandardPaths::findExecutable(QStringLiteral("pw-play")).isEmpty())
        GTEST_SKIP() << "pw-play is not installed (package pipewire-bin)";
    const QString player = QStringLiteral("org.example.Player");
    const QString nativePlayer = QStringLiteral("org.example.NativePlayer");
    TestFolder data;
    ASSERT_TRUE(writeFile(data.file(QStringLiteral("applications/org.example.Player.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Player\nExec=paplay %f\n"));
    ASSERT_TRUE(writeFile(data.file(QStringLiteral("applications/org.example.NativePlayer.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Native Player\nExec=pw-play %f\n"));
    const LinuxProcessFacts facts(std::make_shared<ApplicationIdentity>(
        QStringLiteral("/proc"), std::make_shared<DesktopEntries>(QStringList{data.path()})));
    RouterOnTheServer routing(*audio, facts);
    const auto apply = [&](const DorvOutputSpecs &specs) { return routing.apply(specs); };
    const std::optional<std::set<QString>> &active = routing.active;
    const auto onRouteOf = [&](quint32 stream, const QString &app) {
        return sinkOf(stream).startsWith(QStringLiteral("com.jqv.dorv.output.") + app + QLatin1Char('.'));
    };

    const quint32 song = play(QStringLiteral("test_speakers"));
    const DorvOutputSpecs playerOnly{{player, {QStringLiteral("test_headset"), 1.0f}}};
    ASSERT_TRUE(apply(playerOnly));
    ASSERT_EQ(active, std::set<QString>{player});
    ASSERT_TRUE(eventually([&] { return onRouteOf(song, player); })) << qPrintable(sinkOf(song));
    // Another sound of the app has pw-play's media role: moved onto the route, it teaches
    // WirePlumber that output for the role, where it then starts other apps' streams of it.
    std::set<quint32> before;
    for (const AudioProcessStream &stream : audio->processStreams())
        before.insert(stream.index);
    auto roleProcess = std::make_unique<DetachedProcess>();
    ASSERT_TRUE(roleProcess->start(
        QStringLiteral("exec paplay --property=media.role=Music '%1'").arg(folder->file(QStringLiteral("tone.wav")))));
    players.push_back(std::move(roleProcess));
    std::optional<quint32> music;
    ASSERT_TRUE(eventually([&] {
        for (const AudioProcessStream &stream : audio->processStreams()) {
            if (!before.count(stream.index))
                music = stream.index;
        }
        return music && onRouteOf(*music, player);
    })) << qPrintable(sinkOf(music.value_or(0)));

    // pw-play on the default output: its stream names no process, its client does.
    for (const AudioProcessStream &stream : audio->processStreams())
        before.insert(stream.index);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), pipeWireRuntime);
    auto nativeProcess = std::make_unique<DetachedProcess>();
    ASSERT_TRUE(nativeProcess->start(QStringLiteral("exec pw-play '%1'").arg(folder->file(QStringLiteral("tone.wav"))),
                                     environment));
    const qint64 nativePid = nativeProcess->processId();
    players.push_back(std::move(nativeProcess));
    std::optional<AudioProcessStream> native;
    ASSERT_TRUE(eventually([&] {
        for (const AudioProcessStream &stream : audio->processStreams()) {
            if (!before.count(stream.index))
                native = stream;
        }
        return native && !sinkOf(native->index).isEmpty();
    }));
    EXPECT_EQ(native->processId, nativePid);
    EXPECT_EQ(native->processBinary, QStringLiteral("pw-cat"));
    // Wherever the server starts it, it plays on the default output, and another apply leaves it there.
    EXPECT_TRUE(settlesOn(native->index, QStringLiteral("test_speakers"))) << qPrintable(sinkOf(native->index));
    ASSERT_TRUE(apply(playerOnly));
    EXPECT_EQ(active, std::set<QString>{player});
    QThread::msleep(3 * StreamSweep::interval.count());
    EXPECT_EQ(sinkOf(native->index), QStringLiteral("test_speakers"));
    EXPECT_FALSE(routing.router->routesSnapshot().at(player)->tappedProcesses().count(native->index));

    // Its own app routed: it plays on that route, and the other app's stays on its own.
    ASSERT_TRUE(apply(
        {{player, {QStringLiteral("test_headset"), 1.0f}}, {nativePlayer, {QStringLiteral("test_headset"), 1.0f}}}));
    EXPECT_EQ(active, (std::set<QString>{player, nativePlayer}));
    EXPECT_TRUE(eventually([&] { return onRouteOf(native->index, nativePlayer); }))
        << qPrintable(sinkOf(native->index));
    EXPECT_TRUE(onRouteOf(song, player)) << qPrintable(sinkOf(song));

    ASSERT_TRUE(apply({}));
    EXPECT_TRUE(settlesOn(native->index, QStringLiteral("test_speakers")));
    EXPECT_TRUE(settlesOn(song, QStringLiteral("test_speakers")));
    EXPECT_TRUE(settlesOn(*music, QStringLiteral("test_speakers")));
    routing.close();
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
}

// On PipeWire, a run that ended while it held an app's new streams on its output: the next run
// takes its keys away, and the stream goes back to the output it named itself.
TEST_F(SoundServerEndToEnd, AfterACrashAHeldStreamGoesBackToTheOutputItNamed)
{
    if (!address.contains(QLatin1String("/runtime/pulse/")))
        GTEST_SKIP() << "PulseAudio's own holds are its stream-restore entries, put back by another case";
    const QString tap = QStringLiteral("com.jqv.dorv.output.Music.CRASHED");
    const std::optional<quint32> module = audio->loadNullSink(tap, QStringLiteral("dorv Output Music"), nullptr);
    ASSERT_TRUE(module);
    AudioStreamRouting::NewStreamHold hold;
    hold.sinkName = tap;
    hold.isApps = [](const AudioProcessStream &) { return true; };
    ASSERT_NE(audio->holdNewStreams(std::move(hold)), 0);
    const quint32 song = play(QStringLiteral("test_speakers"));
    ASSERT_TRUE(settlesOn(song, tap)) << qPrintable(sinkOf(song));
    // Ended without a release, as a crash ends it: the record stays behind.
    audio.reset();
    EXPECT_FALSE(StreamTargetRecord(StreamTargetRecord::defaultPath()).groups().empty());

    audio = std::make_unique<PulseAudioSystem>();
    audio->restoreStreamTargets();
    EXPECT_TRUE(settlesOn(song, QStringLiteral("test_speakers"))) << qPrintable(sinkOf(song));
    EXPECT_TRUE(StreamTargetRecord(StreamTargetRecord::defaultPath()).groups().empty());
    EXPECT_TRUE(audio->unloadModule(*module, nullptr));
}

// The server restarts under a running route: the connection comes back by itself, the route
// is made again, and the app's new stream plays through it.
TEST_F(SoundServerEndToEnd, ARouteComesBackAfterTheServerRestarts)
{
    OneAppFacts facts;
    SimulatedMainLoop mainLoop;
    ThreadSerialQueue queue{QStringLiteral("com.jqv.dorv.output.engineStart")};
    ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
    auto router = std::make_shared<DorvOutputRouter>(*audio, facts, mainLoop, queue, watchdogQueue);
    const DorvOutputSpecs specs{{OneAppFacts::app, {QStringLiteral("test_headset"), 1.0f}}};
    auto reports = std::make_shared<std::vector<std::set<QString>>>();
    // Until a report has the app's route running.
    const auto apply = [&] {
        router->apply(specs, [reports](std::set<QString> active, std::map<QString, QString>) {
            reports->push_back(std::move(active));
        });
        return mainLoop.waitUntil([&] { return !reports->empty() && reports->back().count(OneAppFacts::app); },
                                  std::chrono::minutes(2));
    };
    const auto onTap = [&](quint32 stream) {
        return eventually([&] { return sinkOf(stream).startsWith(QLatin1String("com.jqv.dorv.output.")); },
                          std::chrono::seconds(30));
    };
    const quint32 music = play(QStringLiteral("test_speakers"));
    ASSERT_TRUE(apply());
    ASSERT_TRUE(onTap(music)) << qPrintable(sinkOf(music));
    EXPECT_EQ(audio->moveRecord().origin(music), QStringLiteral("test_speakers"));

    ASSERT_TRUE(restartServer());
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    ASSERT_TRUE(mainLoop.waitUntil([&] { return audio->serverAvailable(); }, std::chrono::minutes(1)));
    const qint64 reconnected = sinceReturn.elapsed();
    // The restarted server numbers its streams afresh: what was recorded of the last run is gone.
    EXPECT_TRUE(audio->moveRecord().entries().empty());
    // The app plays again; the manager hands the router its wanted routes when a stream comes.
    // (The router's own start on the return may have found nothing playing yet.)
    const quint32 again = play(QStringLiteral("test_speakers"));
    reports->clear();
    ASSERT_TRUE(apply());
    EXPECT_TRUE(onTap(again)) << qPrintable(sinkOf(again));
    std::printf("[ figure ] server restart on %s: connected again %lld ms and the route playing again %lld ms "
                "after its return\n",
                qPrintable(address), reconnected, sinceReturn.elapsed());
    router->close();
    queue.drain();
    watchdogQueue.drain();
    EXPECT_TRUE(eventually([&] { return sinkOf(again) == QLatin1String("test_speakers"); }));
    EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ownOutputs();
    // A clean quit leaves no crash record behind.
    EXPECT_TRUE(audio->moveRecord().entries().empty());
    EXPECT_FALSE(QFile::exists(audio->moveRecord().path())) << qPrintable(audio->moveRecord().path());
}

// However long the server was away, the connection comes back when its socket does, not at the
// end of a back-off: here the back-off is ten minutes, and the connection is back long before.
TEST_F(SoundServerEndToEnd, TheConnectionComesBackWhenTheServersSocketDoes)
{
    audio.reset();
    PulseAudioSystem patient(PulseAudioSystem::Retries{600'000, 600'000});
    ASSERT_TRUE(patient.isConnected());
    std::atomic<int> returns{0};
    const int handler = patient.addServerStateHandler([&returns](bool available) { returns += available ? 1 : 0; });
    stopServer();
    ASSERT_TRUE(eventually([&] { return !patient.serverAvailable(); }));
    // Long enough for the first try after the loss to have failed.
    QThread::sleep(2);
    QProcess server;
    startServer(server);
    server.waitForFinished(-1);
    ASSERT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return patient.serverAvailable(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return returns.load() == 1; }));
    patient.removeServerStateHandler(handler);
}

// Dorv's own outputs are heard by nobody: with only those left the server has no output for the
// voice tab's effect to be heard on, and has one again once another comes. Each output that
// comes or goes is told to every handler.
TEST_F(SoundServerEndToEnd, WithOnlyDorvsOwnOutputsLeftNothingCanBeHeard)
{
    QtMainLoop mainLoop;
    ThreadSerialQueue reads{QStringLiteral("com.jqv.dorv.soundServerStatus")};
    SoundServerStatus status(*audio, mainLoop, &reads);
    const auto pump = [](const std::function<bool()> &done) {
        return eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        });
    };
    EXPECT_TRUE(status.hasOutput());
    std::atomic<int> changes{0};
    const int handler = audio->addOutputsChangedHandler([&changes] { ++changes; });

    // The effect's capture output comes, and every output of the test's own goes, as the user's
    // sound settings would take them away (its virtual microphone is Dorv's).
    int error = 0;
    const auto capture =
        audio->loadNullSink(DorvVoiceEngine::captureSinkName(), DorvVoiceEngine::captureSinkDescription(), &error);
    ASSERT_TRUE(capture) << error;
    for (const AudioOutputSink &sink : audio->outputSinks()) {
        if (!isDorvOutputSink(sink.name, sink.description) && sink.ownerModule) {
            EXPECT_EQ(QProcess::execute(QStringLiteral("pactl"),
                                        {QStringLiteral("unload-module"), QString::number(*sink.ownerModule)}),
                      0)
                << qPrintable(sink.name);
        }
    }
    EXPECT_TRUE(pump([&] { return !status.hasOutput(); }));
    EXPECT_GE(changes.load(), 2);

    // Headphones come.
    const auto headphones =
        audio->loadNullSink(QStringLiteral("test_headphones"), QStringLiteral("Test Headphones"), &error);
    ASSERT_TRUE(headphones) << error;
    EXPECT_TRUE(pump([&] { return status.hasOutput(); }));
    audio->removeOutputsChangedHandler(handler);
    audio->unloadModule(*headphones, &error);
    audio->unloadModule(*capture, &error);

    // The server as the other cases find it.
    ASSERT_TRUE(restartServer());
    EXPECT_TRUE(eventually([&] {
        if (!audio->serverAvailable())
            return false;
        const auto sinks = audio->outputSinks();
        return std::any_of(sinks.cbegin(), sinks.cend(),
                           [](const AudioOutputSink &sink) { return sink.name == QLatin1String("test_speakers"); });
    }));
    EXPECT_EQ(ownOutputs(), 0);
}

// Every way a run ends leaves what the server keeps of where streams play as it was before the
// run touched it, byte for byte, and nothing of the run's own outputs: the route removed, the
// voice turned off, a quit, SIGTERM, SIGKILL followed by the next start, and SIGKILL with the
// watcher, after which a new sound of the routed app is heard on its own output within a second.
// The players: "Music" (routed) on the default output with no key of its own, and "Call", which
// the user moved to the headset (a key, and on PulseAudio an entry, of the user's). Each run plays
// a short sound of the app while it holds it, which ends there.
TEST_F(SoundServerEndToEnd, EveryEndingLeavesWhatTheServerKeepsAsItWas)
{
    QString restoreModule;
    if (!onPipeWire()) {
        QProcess load;
        load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-stream-restore")});
        ASSERT_TRUE(load.waitForFinished(30'000));
        restoreModule = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
        ASSERT_FALSE(restoreModule.isEmpty()) << load.readAllStandardError().constData();
    }
    ASSERT_TRUE(writeFile(folder->file(QStringLiteral("chime.wav")), toneWaveFile(0.1, 0.5, 2, 1200)));
    const auto chime = [&] {
        DetachedProcess player;
        ASSERT_TRUE(player.start(
            QStringLiteral("exec paplay --client-name=Music '%1'").arg(folder->file(QStringLiteral("chime.wav")))));
        ASSERT_TRUE(player.waitForFinished(60'000));
    };
    QDateTime since = QDateTime::currentDateTime();
    const quint32 music = playAs(QStringLiteral("Music"), QStringLiteral("tone.wav"));
    const quint32 call = playAs(QStringLiteral("Call"), QStringLiteral("tone.wav"));
    // The user's move. On PipeWire a move of a stream that has just appeared is now and then not
    // carried out (no key written, the stream stays), after a run of the crash cases before this one.
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("move-sink-input"), QString::number(call),
                                                              QStringLiteral("test_headset")}),
                  0);
        moved = eventually([&] { return sinkOf(call) == QLatin1String("test_headset"); }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(moved) << qPrintable(sinkOf(call)) << " " << call << "\n" << remembered().text();
    ASSERT_EQ(sinkOf(music), QStringLiteral("test_speakers"));
    {
        // WirePlumber keeps the volume of every program's streams, Dorv's own included, from
        // their first run on: those lines are there before this run, as after any earlier one.
        MonitorRecording monitor(*audio, QStringLiteral("test_speakers"));
        QString error;
        auto playback = audio->startPlayback(
            std::nullopt, 48000, 2,
            [](float *const *c, int n, quint32 frames) {
                for (int i = 0; i < n; ++i)
                    std::fill(c[i], c[i] + frames, 0.0f);
            },
            &error);
        ASSERT_TRUE(playback && monitor.isRecording()) << qPrintable(error);
        QThread::msleep(300);
    }
    const Remembered before = settled(since);
    // PulseAudio's entries for Dorv's own streams went with them.
    for (const StreamTargetEntry &entry : before.entries)
        EXPECT_FALSE(entry.group.endsWith(QLatin1String("-by-application-name:dorv"))) << qPrintable(entry.group);
    if (onPipeWire()) {
        ASSERT_TRUE(before.restoreStream.contains("application.name:Call:target=test_headset"))
            << before.restoreStream.constData();
    } else {
        ASSERT_TRUE(std::any_of(before.entries.begin(), before.entries.end(), [](const StreamTargetEntry &entry) {
            return entry.group == QLatin1String("sink-input-by-application-name:Call") &&
                   entry.device == QLatin1String("test_headset");
        })) << before.text();
    }
    // After an ending: the players are back where they were, and nothing else is left.
    const auto expectAsBefore = [&](const char *ending) {
        EXPECT_TRUE(settlesOn(music, QStringLiteral("test_speakers"))) << ending << ": " << qPrintable(sinkOf(music));
        EXPECT_TRUE(settlesOn(call, QStringLiteral("test_headset"))) << ending << ": " << qPrintable(sinkOf(call));
        EXPECT_TRUE(eventually([&] { return ownOutputs() == 0; })) << ending << ": " << ownOutputs();
        Remembered after = settled(since);
        if (!onPipeWire())
            eventually([&] { return (after = remembered()) == before; }, std::chrono::seconds(10));
        EXPECT_EQ(after, before) << ending << "\n-- before:\n" << before.text() << "-- after:\n" << after.text();
        EXPECT_FALSE(QFile::exists(StreamMoveRecord::defaultPath())) << ending;
        EXPECT_FALSE(QFile::exists(StreamTargetRecord::defaultPath())) << ending;
        // Nor the folder made for it.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(StreamTargetRecord::defaultPath()).path())) << ending;
    };
    ClientNameFacts facts;
    SimulatedMainLoop mainLoop;
    ThreadSerialQueue queue{QStringLiteral("com.jqv.dorv.output.engineStart")};
    ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
    ThreadSerialQueue watchQueue{QStringLiteral("com.jqv.dorv.dorvVoice.io")};
    auto router = std::make_shared<DorvOutputRouter>(*audio, facts, mainLoop, queue, watchdogQueue);
    const DorvOutputSpecs route{
        {ClientNameFacts::app(QStringLiteral("Music")), {QStringLiteral("test_headset"), 1.0f}}};
    const auto apply = [&](const DorvOutputSpecs &specs) {
        std::optional<std::set<QString>> active;
        router->apply(specs, [&](std::set<QString> keys, std::map<QString, QString>) { active = keys; });
        return mainLoop.waitUntil([&] { return active.has_value(); }, std::chrono::minutes(2)) &&
               active->size() == specs.size();
    };

    // The route removed.
    ASSERT_TRUE(apply(route));
    ASSERT_TRUE(eventually([&] { return onRoute(music); }));
    chime();
    since = QDateTime::currentDateTime();
    ASSERT_TRUE(apply({}));
    expectAsBefore("route removed");

    // The voice turned off.
    DorvVoiceEngine engine(*audio, &watchQueue);
    ASSERT_FALSE(engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium)).has_value());
    ASSERT_TRUE(settlesOn(music, DorvVoiceEngine::captureSinkName()));
    ASSERT_TRUE(settlesOn(call, DorvVoiceEngine::captureSinkName()));
    chime();
    since = QDateTime::currentDateTime();
    // As the voice manager turns it off.
    engine.destroyCaptureObjects();
    engine.teardownEngine();
    engine.setRunning(false);
    expectAsBefore("voice off");

    // A quit with both, through the program's quit steps.
    ASSERT_TRUE(apply(route));
    ASSERT_FALSE(engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium)).has_value());
    ASSERT_TRUE(eventually([&] { return onRoute(music); }));
    ASSERT_TRUE(settlesOn(call, DorvVoiceEngine::captureSinkName()));
    chime();
    since = QDateTime::currentDateTime();
    AudioQuitCleanup::add([&engine] { engine.abortHungStart(); });
    AudioQuitCleanup::add([&] { router->close(); });
    ASSERT_TRUE(AudioQuitCleanup::run(std::chrono::minutes(2)));
    expectAsBefore("quit");
    queue.drain();
    watchQueue.drain();

    // Runs of the program of their own, each holding both.
    const auto startRun = [&](DetachedProcess &run, const QString &watcher = {}) {
        QString command = QStringLiteral("exec '%1' --route Music test_headset --voice").arg(DORV_SOUND_RUN_CHILD);
        if (!watcher.isEmpty())
            command += QStringLiteral(" --watch '%1'").arg(watcher);
        ASSERT_TRUE(run.start(command));
        ASSERT_TRUE(eventually([&] { return onRoute(music) && sinkOf(call) == DorvVoiceEngine::captureSinkName(); }))
            << qPrintable(sinkOf(music)) << " " << qPrintable(sinkOf(call));
        chime();
        since = QDateTime::currentDateTime();
    };
    {
        DetachedProcess run;
        startRun(run);
        ASSERT_EQ(::kill(pid_t(run.processId()), SIGTERM), 0);
        EXPECT_TRUE(run.waitForFinished(60'000));
        expectAsBefore("SIGTERM");
    }
    {
        DetachedProcess run;
        startRun(run);
        run.kill();
        // The next start, as the program makes it.
        PulseAudioSystem next;
        auto nextRouter = std::make_shared<DorvOutputRouter>(next, facts, mainLoop, queue, watchdogQueue);
        nextRouter->removeLeftoverTaps();
        queue.drain();
        DorvVoiceEngine(next).undoLeftovers();
        expectAsBefore("SIGKILL, then the next start");
        nextRouter->close();
        queue.drain();
    }
    {
        MonitorRecording speakers(*audio, QStringLiteral("test_speakers"));
        MonitorRecording headset(*audio, QStringLiteral("test_headset"));
        ASSERT_TRUE(speakers.isRecording() && headset.isRecording());
        DetachedProcess run;
        startRun(run, QStringLiteral(DORV_SOUND_WATCH));
        QElapsedTimer sinceKill;
        run.kill();
        sinceKill.start();
        ASSERT_TRUE(settlesOn(music, QStringLiteral("test_speakers")));
        const qint64 back = sinceKill.elapsed();
        // What the run played before it was killed has reached the recordings by now.
        QThread::msleep(300);
        const int heardOnSpeakers = speakers.toneMilliseconds(1200);
        const int heardOnHeadset = headset.toneMilliseconds(1200);
        const qint64 chimed = sinceKill.elapsed();
        chime();
        QThread::msleep(500);
        EXPECT_GE(speakers.toneMilliseconds(1200) - heardOnSpeakers, 80);
        EXPECT_EQ(headset.toneMilliseconds(1200), heardOnHeadset);
        std::printf("[ figure ] SIGKILL on %s: the routed app back on its own output %lld ms after, a new sound "
                    "of it started %lld ms after heard there\n",
                    qPrintable(address), back, chimed);
    }
    expectAsBefore("SIGKILL with the watcher");
    players.clear();
    if (!restoreModule.isEmpty())
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), restoreModule});
}
