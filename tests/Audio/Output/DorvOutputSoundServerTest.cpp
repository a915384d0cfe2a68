/*
 * Plays a real tone through paplay on a private PulseAudio server and checks, by stream position
 * and measured level, that an application's sound can be sent to another sink and brought back.
 * The fixture starts the server, then the connection, the router and a monitor on each of two
 * sinks. A test starts players tied to a desktop entry, waits for their streams, then hands the
 * router a map from application key to device and volume; an empty map ends all routing. Streams
 * settle some time after a call, so most checks poll.
 */
#include "Audio/Output/DorvAudioDiscovery.h"
#include "Audio/Output/DorvOutputDevices.h"
#include "Audio/Output/DorvOutputRouter.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/DetachedProcess.h"
#include "Support/SinkMonitor.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>

// These start a sound server of their own (scripts/test-sound-server.sh): routing moves other
// processes' streams, which must never touch a server another test plays on.
namespace {
// Equals the base name of the desktop entry that SetUp writes, which is how the router's key and
// the player's launch environment meet.
const QString toneKey = QStringLiteral("org.example.Tone");

class ToneSoundServer : public ::testing::Test {
protected:
    // A skip or a failed ASSERT returns from here with the later members still null. TearDown runs
    // all the same, so it has to cope with a half-built fixture.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
            GTEST_SKIP() << "No pulseaudio or paplay";
        QProcess server;
        server.start(QStringLiteral(DORV_TEST_SOUND_SERVER), {folder.file(QStringLiteral("sound"))});
        // Waits without a time limit, since both the exit code and the address are read after the
        // script ends. The server itself keeps running behind it.
        server.waitForFinished(-1);
        address = QString::fromUtf8(server.readAllStandardOutput()).trimmed();
        if (server.exitCode() != 0 || address.isEmpty())
            GTEST_SKIP() << "The sound server did not start";
        // The variable points at the private server only while the connection is made, then gets
        // its former value back, so nothing later in this process inherits it. Players receive the
        // address through their own environment instead.
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", address.toUtf8());
        audio = std::make_unique<PulseAudioSystem>();
        if (saved.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
        ASSERT_TRUE(audio->isConnected());

        ASSERT_TRUE(writeFile(folder.file(QStringLiteral("tone.wav")), toneWaveFile(300, 16383.0 / 32767, 2)));
        // The players run paplay through a shell, never the Exec command, so the entry can't be
        // found by program name and the launch variables have to identify it.
        ASSERT_TRUE(writeFile(folder.file(QStringLiteral("data/applications/org.example.Tone.desktop")),
                              "[Desktop Entry]\nType=Application\nName=Tone\nExec=dorv-tone-nowhere\n"));
        auto entries = std::make_shared<DesktopEntries>(QStringList{folder.file(QStringLiteral("data"))});
        facts = std::make_unique<LinuxProcessFacts>(
            std::make_shared<ApplicationIdentity>(QStringLiteral("/proc"), entries));
        router = std::make_shared<DorvOutputRouter>(*audio, *facts, mainLoop, queue, watchdogQueue);
        speakers = std::make_unique<SinkMonitor>(*audio, QStringLiteral("test_speakers"));
        headset = std::make_unique<SinkMonitor>(*audio, QStringLiteral("test_headset"));
        ASSERT_TRUE(speakers->isRecording() && headset->isRecording());
    }
    void TearDown() override
    {
        // Queued work is finished before the router goes. The connection is released after the
        // router and monitors that were built on it, and the server is stopped last.
        queue.drain();
        watchdogQueue.drain();
        router.reset();
        players.clear();
        speakers.reset();
        headset.reset();
        audio.reset();
        // An empty address means no server was reported, so there is none to stop. The folder
        // argument matches the one given at the start.
        if (!address.isEmpty())
            QProcess::execute(QStringLiteral(DORV_TEST_SOUND_SERVER),
                              {QStringLiteral("stop"), folder.file(QStringLiteral("sound"))});
    }

    QProcessEnvironment playerEnvironment(const QString &desktopFile) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), address);
        // Puts each new stream on the speakers, the known starting point that the tests compare
        // against after routing ends.
        environment.insert(QStringLiteral("PULSE_SINK"), QStringLiteral("test_speakers"));
        environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), folder.file(desktopFile));
        environment.insert(QStringLiteral("PATH"), folder.file(QStringLiteral("bin")) + QLatin1Char(':') +
                                                       environment.value(QStringLiteral("PATH")));
        return environment;
    }
    // The launched program is the shell that runs the script (its number beside the entry's name
    // from its start, as a launcher gives it), or what that shell execs.
    void play(const QString &script, const QString &desktopFile)
    {
        auto player = std::make_unique<DetachedProcess>();
        // The script is placed inside single quotes, so each quote in it becomes '\'': close the
        // string, add an escaped quote, open it again.
        QString quoted = script;
        quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        // $$ is the outer shell's process number, and exec keeps that number for the inner shell,
        // so the exported value still names the launched program.
        ASSERT_TRUE(player->start(QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec /bin/sh -c '%1'")
                                      .arg(quoted),
                                  playerEnvironment(desktopFile)));
        players.push_back(std::move(player));
    }
    size_t streamCount() { return audio->processStreams().size(); }
    // A stream carries only its sink's index, so the name is looked up in a second query. The
    // result is empty if no sink has that index.
    QString sinkOf(const AudioProcessStream &stream)
    {
        for (const AudioOutputSink &sink : audio->outputSinks()) {
            if (sink.index == stream.sink)
                return sink.name;
        }
        return {};
    }
    // Turns the router's callback into a return value by running the main loop until it arrives. A
    // timeout records a failure and returns an empty set, which alone would look like a successful
    // switch-off.
    std::set<QString> apply(const DorvOutputSpecs &specs)
    {
        std::optional<std::set<QString>> active;
        router->apply(specs, [&](std::set<QString> keys, std::map<QString, QString>) { active = keys; });
        EXPECT_TRUE(mainLoop.waitUntil([&] { return active.has_value(); }, std::chrono::minutes(2)));
        return active.value_or(std::set<QString>{});
    }
    // Compares two levels in decibels with a tolerance of 1 dB. Half the reference gives 20 *
    // log10(0.5) = -6.02, which passes for -6. Zero and negative readings are refused before the
    // logarithm.
    static bool within(double level, double reference, double decibels)
    {
        return level > 0 && reference > 0 && std::fabs(20 * std::log10(level / reference) - decibels) <= 1.0;
    }
    bool hasTaps()
    {
        for (const AudioOutputSink &sink : audio->outputSinks()) {
            if (sink.name.startsWith(QLatin1String("com.jqv.dorv.output.")))
                return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the folder outlasts everything that uses its
    // files, and the loop and queues outlast the router.
    TestFolder folder;
    QString address;
    std::unique_ptr<PulseAudioSystem> audio;
    std::unique_ptr<LinuxProcessFacts> facts;
    SimulatedMainLoop mainLoop;
    ThreadSerialQueue queue{QStringLiteral("com.jqv.dorv.output.engineStart")};
    ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
    std::shared_ptr<DorvOutputRouter> router;
    std::unique_ptr<SinkMonitor> speakers;
    std::unique_ptr<SinkMonitor> headset;
    std::vector<std::unique_ptr<DetachedProcess>> players;
};
} // namespace

TEST_F(ToneSoundServer, RoutesAnAppsToneToTheHeadsetSixDecibelsDownAndBackWhenSwitchedOff)
{
    const QString tone = folder.file(QStringLiteral("tone.wav"));
    // With exec, paplay takes over the launched process number. Without it, the shell stays as
    // parent and paplay is a child, so the application must be recognised through its ancestor.
    for (const QString &script :
         {QStringLiteral("exec paplay '%1'").arg(tone), QStringLiteral("paplay '%1'; true").arg(tone)}) {
        SCOPED_TRACE(script.toStdString());
        play(script, QStringLiteral("data/applications/org.example.Tone.desktop"));
        ASSERT_TRUE(eventually([&] { return streamCount() == 1; }));
        double reference = 0;
        // The level before routing is the yardstick for all later ones; the floor of 0.1 keeps the
        // silence before the tone starts from being taken as it.
        ASSERT_TRUE(eventually([&] {
            reference = speakers->rms();
            return reference > 0.1;
        }));

        EXPECT_EQ(apply({{toneKey, {QStringLiteral("test_headset"), 0.5f}}}), std::set<QString>{toneKey});
        // A hundredth of the reference is 40 dB down, so the tone has really left the speakers
        // rather than playing on both sinks.
        EXPECT_TRUE(eventually([&] { return speakers->rms() >= 0 && speakers->rms() < reference / 100; }));
        EXPECT_TRUE(eventually([&] { return within(headset->rms(), reference, -6.0); }))
            << headset->rms() << " against " << reference;

        // A volume change must act on the existing route: the level falls to a quarter, about -12
        // dB, while the snapshot entry stays equal.
        const auto route = router->routesSnapshot().at(toneKey);
        router->setVolume(toneKey, 0.25f);
        EXPECT_TRUE(eventually([&] { return within(headset->rms(), reference, -12.0); }));
        EXPECT_EQ(router->routesSnapshot().at(toneKey), route);

        EXPECT_TRUE(apply({}).empty());
        EXPECT_FALSE(hasTaps());
        ASSERT_FALSE(audio->processStreams().empty());
        EXPECT_EQ(sinkOf(audio->processStreams().at(0)), QStringLiteral("test_speakers"));
        EXPECT_TRUE(eventually([&] { return within(speakers->rms(), reference, 0.0); }));
        // The shell's own child outlives the shell; it ends with the server, after the last case.
        if (script.startsWith(QLatin1String("exec"))) {
            // The next case waits for exactly one stream, so this one must be gone first.
            players.clear();
            ASSERT_TRUE(eventually([&] { return streamCount() == 0; }));
        }
    }
}

TEST_F(ToneSoundServer, TheNextStartReturnsStreamsThatACrashedRunLeftOnItsTap)
{
    play(QStringLiteral("exec paplay '%1'").arg(folder.file(QStringLiteral("tone.wav"))),
         QStringLiteral("data/applications/org.example.Tone.desktop"));
    ASSERT_TRUE(eventually([&] { return streamCount() == 1; }));
    // What a killed run leaves: its null output, with the app's stream on it.
    int status = 0;
    const auto module = audio->loadNullSink(QStringLiteral("com.jqv.dorv.output.org.example.Tone.0000"),
                                            QStringLiteral("dorv Output org.example.Tone"), &status);
    ASSERT_TRUE(module);
    ASSERT_TRUE(audio->moveStream(audio->processStreams().at(0).index,
                                  QStringLiteral("com.jqv.dorv.output.org.example.Tone.0000"), &status));
    router->removeLeftoverTaps();
    // The clean-up runs on the queue, so the checks below must wait for it.
    queue.drain();
    EXPECT_FALSE(hasTaps());
    EXPECT_EQ(sinkOf(audio->processStreams().at(0)), QStringLiteral("test_speakers"));
}

TEST_F(ToneSoundServer, ABrowserRunOnItsOwnUserDataDirRoutesApartFromAnotherRun)
{
    // A stand-in browser on the PATH, launched from its desktop entry as the real one is.
    ASSERT_TRUE(writeFile(
        folder.file(QStringLiteral("bin/chromium")),
        QStringLiteral("#!/bin/sh\npaplay '%1'; true\n").arg(folder.file(QStringLiteral("tone.wav"))).toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(folder.file(QStringLiteral("bin/chromium")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(writeFile(folder.file(QStringLiteral("data/applications/chromium.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Chromium\nExec=chromium\n"));
    const QString own = folder.file(QStringLiteral("profiles/Work"));
    const QString other = folder.file(QStringLiteral("profiles/Home"));
    play(QStringLiteral("exec chromium --user-data-dir='%1'").arg(own),
         QStringLiteral("data/applications/chromium.desktop"));
    play(QStringLiteral("exec chromium --user-data-dir='%1'").arg(other),
         QStringLiteral("data/applications/chromium.desktop"));
    ASSERT_TRUE(eventually([&] { return streamCount() == 2; }));

    // Only the first profile's key is routed, so the second run, with the same program and desktop
    // entry, must stay on the speakers.
    const QString key = QStringLiteral("chrome-instance:") + own;
    EXPECT_EQ(apply({{key, {QStringLiteral("test_headset"), 0.5f}}}), std::set<QString>{key});
    // Each player's parent is its browser run, whose command line names the profile.
    const auto runOf = [](const AudioProcessStream &stream) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(stream.processId));
        if (!stat.open(QIODevice::ReadOnly))
            return QByteArray();
        // Without a readable parent the number is 0, which has no /proc entry, so the result is an
        // empty command line.
        QFile commandLine(
            QStringLiteral("/proc/%1/cmdline").arg(ApplicationIdentity::parentFromStat(stat.readAll()).value_or(0)));
        return commandLine.open(QIODevice::ReadOnly) ? commandLine.readAll() : QByteArray();
    };
    ASSERT_TRUE(eventually([&] {
        QStringList routed;
        QStringList left;
        for (const AudioProcessStream &stream : audio->processStreams()) {
            const QString sink = sinkOf(stream);
            const QString profile =
                runOf(stream).contains("profiles/Work") ? QStringLiteral("Work") : QStringLiteral("Home");
            if (sink.startsWith(QLatin1String("com.jqv.dorv.output.")))
                routed << profile;
            else if (sink == QLatin1String("test_speakers"))
                left << profile;
        }
        // Each list must hold exactly one name. A stream on some other sink lands in neither, so
        // the comparison fails and polling goes on.
        return routed == QStringList{QStringLiteral("Work")} && left == QStringList{QStringLiteral("Home")};
    }));
    // The tone measures above 0.1 at full volume in the first test, so half volume should clear
    // 0.05.
    EXPECT_TRUE(eventually([&] { return headset->rms() > 0.05; }));
    EXPECT_TRUE(apply({}).empty());
    EXPECT_FALSE(hasTaps());
}
