/*
 * Checks the voice manager: which voice is chosen and stored, when the effect starts or stops, and
 * what the user is told. A choice puts a start on the start queue; its report reaches the manager
 * through the main loop, and timed checks then look for sound or a hang. The tests run these
 * queues and the simulated time by hand, so they can place a report, timeout, stop or server
 * outage between any two steps. Attempt numbers separate late reports from current ones, and
 * preferences have to survive failed starts and unreadable data.
 */
#include "Audio/Voice/DorvVoiceManager.h"
#include "Audio/AudioQuitCleanup.h"
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using CaptureStatus = MacPermissionsManager::AudioCaptureStatus;
using VoiceManagerRoutingCall = SimulatedAudioSystem::RoutingCall;

const QString managerSpeakers = QStringLiteral("speakers");
// Has to match the name the engine gives its capture output, since the bench searches the sinks
// for it.
const QString managerCaptureSink = QStringLiteral("com.jqv.dorv.voice.aggregate");
const QString startingText = QStringLiteral("Starting\u2026");
const QString deniedText = QStringLiteral("dorv isn't allowed to record system audio.");
// Shown for a permission check that does not answer and for an engine start that hangs alike.
const QString timedOutText = QStringLiteral(
    "Starting the system audio tap timed out \u2014 this usually means dorv isn't allowed to record system audio.");
const QString silentText =
    QStringLiteral("dorv isn't receiving any system audio \u2014 the desktop is blocking the capture.");

// The manager on a simulated sound server, virtual time and queues the test runs by hand.
struct VoiceManagerBench {
    // The manager gets pointers to these members, so it is declared last and destroyed before
    // them.
    MemoryPreferences preferences;
    SimulatedMainLoop mainLoop;
    SimulatedAudioSystem audio;
    ManualSerialQueue startQueue{QStringLiteral("com.jqv.dorv.voice.engineStart")};
    // The abort has a queue of its own because the start queue may be the one that is stuck.
    ManualSerialQueue abortQueue{QStringLiteral("abort")};
    ManualSerialQueue probeQueue{QStringLiteral("probe")};
    SimulatedProcessRunner processes;
    // Atomic because the answers are read by work on the start queue, which one test runs on a
    // second thread.
    std::atomic<CaptureStatus> status{CaptureStatus::granted};
    // Lets a test change the permission as a side effect of the probe, as when the user answers a
    // prompt.
    std::atomic<CaptureStatus> statusAfterProbe{CaptureStatus::granted};
    std::atomic<bool> probeAnswer{true};
    std::atomic<int> probes{0};
    // Created by make() and not with the bench, so that preferences or a server outage can be in
    // place before the constructor reads them.
    std::unique_ptr<DorvVoiceManager> manager;

    explicit VoiceManagerBench(bool create = true)
    {
        audio.setSinks({{1, managerSpeakers, QStringLiteral("Test Speakers"), 48000, std::nullopt, false}});
        audio.setDefaultSinkName(managerSpeakers);
        audio.setDevices(AudioDirection::output, {{1, managerSpeakers, QStringLiteral("Test Speakers")}});
        audio.setStreams({{10, 4242, QStringLiteral("player"), 1}});
        if (create)
            make();
    }

    void make(bool askServerLater = false)
    {
        // Points each service at a bench member; the manager works on what the test can see and
        // change.
        DorvVoiceServices services;
        services.askServerLater = askServerLater;
        services.preferences = &preferences;
        services.mainLoop = &mainLoop;
        services.audio = &audio;
        services.engineStartQueue = &startQueue;
        services.abortQueue = &abortQueue;
        services.processes = &processes;
        services.probeQueue = &probeQueue;
        services.audioCapturePreflight = [this] { return status.load(); };
        // The new status is stored before the answer is returned, so a manager that asks again
        // after the probe sees it.
        services.preflightCapturePermission = [this] {
            ++probes;
            status.store(statusAfterProbe.load());
            return probeAnswer.load();
        };
        manager = std::make_unique<DorvVoiceManager>(std::move(services));
        // Runs whatever the constructor queued, so that tests begin with an empty start queue.
        startQueue.runAll();
    }

    // Runs the start queue and hands its reports to the main thread.
    void settle()
    {
        // The start queue goes first because its work posts to the main loop. Work that the main
        // loop queues in turn needs another round, which is why some tests settle twice.
        startQueue.runAll();
        mainLoop.runPending();
    }

    bool captureSinkPresent()
    {
        for (const AudioOutputSink &sink : audio.outputSinks()) {
            if (sink.name == managerCaptureSink)
                return true;
        }
        return false;
    }

    // A failed start returns the choice to the normal voice with no offset, so that the user is
    // not left with a voice that does not sound. A missing output and a server outage are the
    // exceptions tested further down.
    void expectFailedBackToNormal(const QString &error, bool needsPermission)
    {
        EXPECT_FALSE(manager->isActive());
        EXPECT_FALSE(manager->isStartInFlight());
        EXPECT_EQ(manager->statusMessage(), QStringLiteral("Failed to start"));
        EXPECT_EQ(manager->errorMessage(), error);
        EXPECT_EQ(manager->needsAudioCapturePermission(), needsPermission);
        EXPECT_TRUE(manager->selection().isNormal());
        EXPECT_EQ(manager->pitchOffsetCents(), 0);
    }

    // Settings that were not stored or do not parse come back as an empty object.
    QJsonObject storedSettings()
    {
        return QJsonDocument::fromJson(preferences.value(DorvVoiceManager::settingsKey()).toByteArray()).object();
    }
};

QStringList voiceTileIds(const std::vector<DorvVoiceTileItem> &tiles)
{
    QStringList ids;
    for (const DorvVoiceTileItem &tile : tiles)
        ids << tile.id();
    return ids;
}

// Taken from allCases() so that the expected order follows the presets themselves.
QStringList presetIds()
{
    QStringList ids;
    for (DorvVoicePreset preset : DorvVoicePresets::allCases())
        ids << DorvVoicePresets::rawValue(preset);
    return ids;
}

// Two voices made here get different ids, and the manager tells them apart by id and not by name.
DorvVoiceCustomVoice namedVoice(const QString &name, double pitch)
{
    DorvVoiceCustomVoice voice;
    voice.name = name;
    voice.pitchCents = pitch;
    return voice;
}

} // namespace

TEST(DorvVoiceManager, FirstLaunchHasTheTwelvePresetsAndNothingStored)
{
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    EXPECT_TRUE(m.selection().isNormal());
    EXPECT_EQ(m.pitchOffsetCents(), 0);
    EXPECT_TRUE(m.customVoices().empty());
    EXPECT_TRUE(m.tileOrder().isEmpty());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Ready"));
    EXPECT_FALSE(m.isActive());
    // With no custom voice and no stored order the tiles are the presets in their own order.
    EXPECT_EQ(voiceTileIds(m.orderedTiles()), presetIds());
    EXPECT_EQ(m.currentVoiceName(), QStringLiteral("Untouched"));
    // Reading defaults must not write them, so a first launch leaves the preferences empty.
    EXPECT_TRUE(bench.preferences.keys().isEmpty());
}

TEST(DorvVoiceManager, RestoresSettingsAndIgnoresUnreadableOnes)
{
    const DorvVoiceCustomVoice stored = namedVoice(QStringLiteral("Mine"), 300);
    const QString storedId = dorvVoiceUuidText(stored.id);
    struct Case {
        const char *name;
        QByteArray settings;
        bool selectCustom;
        DorvVoicePreset preset;
        double offset;
    };
    // A stored custom voice wins over a preset, and if it is gone the preset counts, else normal,
    // with the offset kept. The settings are ignored as a whole when the offset is missing or the
    // preset is unknown: "Robot" with a capital letter gives normal and 0, not 25.
    const Case cases[] = {
        {"a stored custom voice",
         QStringLiteral("{\"customVoiceId\":\"%1\",\"pitchOffsetCents\":50}").arg(storedId).toUtf8(), true,
         DorvVoicePreset::normal, 50},
        {"a custom voice that is gone, with a preset",
         QByteArray("{\"customVoiceId\":\"00000000-0000-4000-8000-000000000001\",\"preset\":\"cave\","
                    "\"pitchOffsetCents\":300}"),
         false, DorvVoicePreset::cave, 300},
        {"a custom voice that is gone, alone",
         QByteArray("{\"customVoiceId\":\"00000000-0000-4000-8000-000000000001\",\"pitchOffsetCents\":-75}"), false,
         DorvVoicePreset::normal, -75},
        {"no offset", QByteArray("{\"preset\":\"robot\"}"), false, DorvVoicePreset::normal, 0},
        {"an unknown preset", QByteArray("{\"preset\":\"Robot\",\"pitchOffsetCents\":25}"), false,
         DorvVoicePreset::normal, 0},
        {"not JSON", QByteArray("garbage"), false, DorvVoicePreset::normal, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VoiceManagerBench bench(false);
        // The custom voice is in the preferences for each case, so an id that does not match it
        // stands for a voice that is gone.
        bench.preferences.setValue(DorvVoiceManager::customVoicesKey(),
                                   QJsonDocument(QJsonArray{stored.toJson()}).toJson());
        bench.preferences.setValue(DorvVoiceManager::settingsKey(), c.settings);
        bench.make();
        const DorvVoiceSelection expected =
            c.selectCustom ? DorvVoiceSelection::custom(stored.id) : DorvVoiceSelection::builtIn(c.preset);
        EXPECT_EQ(bench.manager->selection(), expected);
        EXPECT_EQ(bench.manager->pitchOffsetCents(), c.offset);
        // Restoring a voice selects it but does not turn the effect on.
        EXPECT_FALSE(bench.manager->isStartInFlight());
        // Loading leaves the stored bytes as they are, even garbage; writing defaults over them
        // would lose what another reader might still understand.
        EXPECT_EQ(bench.preferences.value(DorvVoiceManager::settingsKey()).toByteArray(), c.settings);
    }
}

TEST(DorvVoiceManager, UnreadableCustomVoicesAreKeptThroughSaves)
{
    const DorvVoiceCustomVoice good = namedVoice(QStringLiteral("Good"), 100);
    // An entry without an id cannot be selected or saved again as a voice, so it stands for data
    // this program cannot read.
    const QJsonObject bad{{QStringLiteral("name"), QStringLiteral("No id")}};
    {
        ConsoleRecorder log;
        VoiceManagerBench bench(false);
        bench.preferences.setValue(DorvVoiceManager::customVoicesKey(),
                                   QJsonDocument(QJsonArray{good.toJson(), bad}).toJson());
        bench.make();
        ASSERT_EQ(bench.manager->customVoices().size(), 1u);
        EXPECT_TRUE(log.containsSubstring(QStringLiteral("unreadable custom voice")));
        bench.manager->saveCustomVoice(namedVoice(QStringLiteral("New"), 200));
        const QJsonArray saved =
            QJsonDocument::fromJson(bench.preferences.value(DorvVoiceManager::customVoicesKey()).toByteArray()).array();
        // The three entries are the good voice, the new one and the unreadable one, which is
        // written back as it was.
        ASSERT_EQ(saved.size(), 3);
        EXPECT_EQ(saved[0].toObject(), good.toJson());
        // The place of the unreadable entry is left open; it just has to be there.
        EXPECT_TRUE(saved.contains(bad));
    }
    {
        VoiceManagerBench bench(false);
        // Valid JSON of the wrong shape: an object where an array of voices is expected.
        const QByteArray notAnArray("{\"voices\":[]}");
        bench.preferences.setValue(DorvVoiceManager::customVoicesKey(), notAnArray);
        bench.make();
        EXPECT_TRUE(bench.manager->customVoices().empty());
        // Loading makes no backup yet. The old value is copied when the first save is about to
        // replace it.
        EXPECT_FALSE(bench.preferences.contains(DorvVoiceManager::unreadableCustomVoicesKey()));
        bench.manager->saveCustomVoice(namedVoice(QStringLiteral("New"), 200));
        // The backup holds the exact bytes, not a rewritten form of them.
        EXPECT_EQ(bench.preferences.value(DorvVoiceManager::unreadableCustomVoicesKey()).toByteArray(), notAnArray);
    }
}

TEST(DorvVoiceManager, TileOrderNamesTilesFirstAndMoveTileStoresTheWholeOrder)
{
    VoiceManagerBench bench(false);
    const DorvVoiceCustomVoice first = namedVoice(QStringLiteral("First"), 100);
    const DorvVoiceCustomVoice second = namedVoice(QStringLiteral("Second"), 200);
    bench.preferences.setValue(DorvVoiceManager::customVoicesKey(),
                               QJsonDocument(QJsonArray{first.toJson(), second.toJson()}).toJson());
    const QString secondId = dorvVoiceUuidText(second.id);
    // The stored order names cave twice and an id that does not exist; the second mention and the
    // unknown id must not produce tiles.
    bench.preferences.setValue(
        DorvVoiceManager::tileOrderKey(),
        QStringList{QStringLiteral("cave"), secondId, QStringLiteral("cave"), QStringLiteral("gone")});
    bench.make();
    // The named tiles come first. The rest follow in default order, the presets before the custom
    // voices, so the first voice ends up last although it was stored before the second.
    QStringList expected{QStringLiteral("cave"), secondId};
    for (const QString &id : presetIds()) {
        if (id != QStringLiteral("cave"))
            expected << id;
    }
    expected << dorvVoiceUuidText(first.id);
    EXPECT_EQ(voiceTileIds(bench.manager->orderedTiles()), expected);

    VoiceManagerBench fresh;
    const QStringList ids = presetIds();
    struct Move {
        int from;
        int to;
        QList<int> expectFirstSix;
    };
    // The tile takes the index its target had. Moving 0 to 3 puts it behind the target, giving 1,
    // 2, 3, 0; moving 3 to 0 puts it in front, giving 3, 0, 1, 2.
    for (const Move &move : {Move{0, 3, {1, 2, 3, 0, 4, 5}}, Move{3, 0, {3, 0, 1, 2, 4, 5}}}) {
        VoiceManagerBench moving;
        moving.manager->moveTile(ids[move.from], ids[move.to]);
        const QStringList order = moving.preferences.value(DorvVoiceManager::tileOrderKey()).toStringList();
        // One move stores the whole order of twelve, not just the tile that changed place.
        ASSERT_EQ(order.size(), 12);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(order[i], ids[move.expectFirstSix[i]]);
    }
    // An unknown tile on either side, or a move onto itself, changes nothing and must not write an
    // order either.
    fresh.manager->moveTile(QStringLiteral("nothing"), QStringLiteral("cave"));
    fresh.manager->moveTile(QStringLiteral("cave"), QStringLiteral("nothing"));
    fresh.manager->moveTile(QStringLiteral("cave"), QStringLiteral("cave"));
    EXPECT_FALSE(fresh.preferences.contains(DorvVoiceManager::tileOrderKey()));
}

TEST(DorvVoiceManager, ChoosingAVoiceStartsVerifiesAndFollowsChangesLive)
{
    ConsoleRecorder log;
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    // Choosing a voice is enough to start the effect; start() need not be called.
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    EXPECT_EQ(m.statusMessage(), startingText);
    EXPECT_TRUE(m.isStartInFlight());
    m.start(); // a second start in flight does nothing
    // The id counts attempts, so a value of 1 shows that the second call did not open another one.
    EXPECT_EQ(m.startAttemptID(), 1);
    // The choice is stored as soon as it is made, before the start is known to succeed.
    EXPECT_EQ(bench.storedSettings().value(QStringLiteral("preset")).toString(), QStringLiteral("helium"));
    bench.settle();
    EXPECT_TRUE(m.isActive());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Helium Balloon"));
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Started with voice Helium Balloon")));
    EXPECT_TRUE(bench.captureSinkPresent());

    // Audio arrives: the first check clears the permission mark and plays no probe.
    bench.audio.pushMonitor(managerCaptureSink, std::vector<float>(1024, 0.2f));
    // The first check comes 1.5 s after the start. Sound has reached the capture by then, so the
    // probe queue stays empty.
    bench.mainLoop.advance(1500ms);
    EXPECT_TRUE(m.isActive());
    EXPECT_EQ(bench.probeQueue.pendingCount(), 0);

    m.setPitchOffsetCents(300);
    EXPECT_EQ(bench.storedSettings().value(QStringLiteral("pitchOffsetCents")).toDouble(), 300);
    // A preview replaces the sound and the status but not the choice; applyLive() goes back to the
    // chosen voice.
    m.previewParameters(DorvVoiceParameters{});
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Previewing\u2026"));
    m.applyLive();
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Helium Balloon"));

    // Normal resets the offset and keeps the effect running.
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::normal));
    EXPECT_EQ(m.pitchOffsetCents(), 0);
    // Comparing the whole object also shows that no other key is left over.
    EXPECT_EQ(bench.storedSettings(), (QJsonObject{{QStringLiteral("preset"), QStringLiteral("normal")},
                                                   {QStringLiteral("pitchOffsetCents"), 0}}));
    EXPECT_TRUE(m.isActive());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Untouched"));

    m.stop();
    EXPECT_FALSE(m.isActive());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Stopped"));
    // The sound server's work runs on the start queue, not on the main thread.
    EXPECT_TRUE(bench.captureSinkPresent());
    bench.startQueue.runAll();
    // The output is gone after the queue has run, although the status said "Stopped" right away.
    EXPECT_FALSE(bench.captureSinkPresent());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Engine stopped")));
    m.stop(); // idle: nothing
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Stopped"));
}

TEST(DorvVoiceManager, SilentTapPlaysTheProbeThenFails)
{
    ConsoleRecorder log;
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::robot));
    bench.settle();
    ASSERT_TRUE(m.isActive());
    // The chime is a whole wave file while it plays, and nothing is left of it after.
    QByteArray played;
    // The file exists just for the time of playing, so the script copies it before it returns.
    bench.processes.setScript([&played](const ProcessRequest &request) {
        QFile chime(request.arguments.last());
        if (chime.open(QIODevice::ReadOnly))
            played = chime.readAll();
        ProcessResult result;
        // The player reports success, so the failure that follows comes from the silence alone and
        // not from the probe.
        result.started = true;
        result.exitStatus = 0;
        return result;
    });
    // No sound has been pushed, so the check after 1.5 s finds a silent capture and queues the
    // probe.
    bench.mainLoop.advance(1500ms);
    ASSERT_EQ(bench.probeQueue.runAll(), 1);
    ASSERT_EQ(bench.processes.requests().size(), 1u);
    EXPECT_EQ(bench.processes.requests()[0].program, QStringLiteral("paplay"));
    // On paplay's scale 65536 is full volume, so 17789 is about 27 percent.
    EXPECT_EQ(bench.processes.requests()[0].arguments.first(), QStringLiteral("--volume=17789"));
    EXPECT_TRUE(played.startsWith("RIFF"));
    // A plain wave header has 44 bytes and keeps the length of the data at byte 40, in
    // little-endian order. The sum equals the file size only if the file is complete.
    EXPECT_EQ(played.size(), 44 + qFromLittleEndian<quint32>(played.constData() + 40));
    EXPECT_FALSE(QFile::exists(bench.processes.requests()[0].arguments.last()));
    // The chime alone decides nothing: the effect stays on while the capture gets another 3
    // seconds to hear it.
    EXPECT_TRUE(m.isActive());
    bench.mainLoop.advance(3000ms);
    bench.expectFailedBackToNormal(silentText, true);
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Capture verification failed \u2014 no audio reached the tap; "
                                            "treating as missing System Audio Recording permission")));
    // The state changed at once, but taking the engine down is work for the start queue.
    bench.startQueue.runAll();
    EXPECT_FALSE(bench.captureSinkPresent());
    EXPECT_FALSE(m.engine().isRunning());
}

TEST(DorvVoiceManager, PermissionAnswersDecideTheStart)
{
    struct Case {
        const char *name;
        CaptureStatus before;
        CaptureStatus after;
        bool probe;
        int expectProbes;
        bool allowed;
    };
    // Granted and denied are final and skip the probe. Otherwise the probe runs once and the
    // status is read again: if it is now granted or denied, that decides, even against the probe's
    // answer; if it is still open, the probe's answer decides.
    const Case cases[] = {
        {"granted", CaptureStatus::granted, CaptureStatus::granted, false, 0, true},
        {"denied", CaptureStatus::denied, CaptureStatus::denied, true, 0, false},
        {"undecided, probe passes", CaptureStatus::notDetermined, CaptureStatus::notDetermined, true, 1, true},
        {"unknown, probe fails", CaptureStatus::unknown, CaptureStatus::unknown, false, 1, false},
        {"undecided, denied after the probe", CaptureStatus::notDetermined, CaptureStatus::denied, true, 1, false},
        {"undecided, granted after the probe", CaptureStatus::notDetermined, CaptureStatus::granted, false, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRecorder log;
        VoiceManagerBench bench;
        // Set after the manager was made and before it starts, so the start reads these values.
        bench.status = c.before;
        bench.statusAfterProbe = c.after;
        bench.probeAnswer = c.probe;
        bench.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::villain));
        // An offset other than 0 makes the reset to 0 after a refusal visible.
        bench.manager->setPitchOffsetCents(100);
        bench.settle();
        EXPECT_EQ(bench.probes.load(), c.expectProbes);
        EXPECT_EQ(bench.manager->isActive(), c.allowed);
        if (!c.allowed) {
            bench.expectFailedBackToNormal(deniedText, true);
            // Without permission the capture output must not even be loaded, since other programs'
            // streams would be moved onto it.
            EXPECT_FALSE(bench.audio.routingCalls().contains(QStringLiteral("load ") + managerCaptureSink));
            EXPECT_TRUE(log.contains(
                QStringLiteral("[DorvVoice] Capture permission preflight failed \u2014 showing the grant path")));
            // Runs past the 120 s limit of a start. A timeout still pending for the failed attempt
            // would replace the text with its own.
            bench.mainLoop.advance(120s);
            EXPECT_EQ(bench.manager->errorMessage(), deniedText);
        }
    }
}

TEST(DorvVoiceManager, EngineFailuresMarkThePermissionOnlyForTheTap)
{
    struct Case {
        const char *name;
        VoiceManagerRoutingCall call;
        QString text;
        bool needs;
    };
    // A refused capture output is taken for a missing permission and sets the mark. A refused
    // record is an ordinary error and leaves it clear.
    const Case cases[] = {
        {"tap refused", VoiceManagerRoutingCall::loadNullSink,
         QStringLiteral(
             "Couldn't create the system audio tap (7). Check Screen & System Audio Recording in "
             "your desktop's privacy settings and allow dorv."),
         true},
        {"record refused", VoiceManagerRoutingCall::startMonitorCapture,
         QStringLiteral("Couldn't create the capture IO callback (7)."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRecorder log;
        VoiceManagerBench bench;
        bench.audio.setRoutingFailure(c.call, 7);
        bench.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::alien));
        bench.settle();
        bench.expectFailedBackToNormal(c.text, c.needs);
        EXPECT_TRUE(log.containsSubstring(QStringLiteral("[DorvVoice] Failed to start: DorvVoiceEngineError.")));
        // In the second case the output had been loaded before the record was refused, so its
        // absence shows that it was removed again.
        EXPECT_FALSE(bench.captureSinkPresent());
    }
    // With the normal voice chosen, a failure leaves the offset alone.
    VoiceManagerBench normal;
    normal.audio.setRoutingFailure(VoiceManagerRoutingCall::startMonitorCapture, 7);
    // Starts without choosing a voice first, so there is no selection to fall back from.
    normal.manager->start();
    EXPECT_EQ(normal.manager->statusMessage(), startingText);
    normal.settle();
    EXPECT_EQ(normal.manager->statusMessage(), QStringLiteral("Failed to start"));
}

// No default output (a server back before its outputs): the start fails after its wait, but
// the chosen voice and its offset stay, and the next start uses them.
TEST(DorvVoiceManager, AMissingOutputKeepsTheChosenVoice)
{
    ConsoleRecorder log;
    VoiceManagerBench bench;
    // This wait runs in real time while settle() runs the start queue, so it is kept short.
    bench.manager->engine().setDefaultOutputWait(std::chrono::milliseconds(50));
    bench.audio.setDefaultSinkName(std::nullopt);
    bench.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    // The offset is set while the start is in flight and has to outlast its failure along with the
    // voice.
    bench.manager->setPitchOffsetCents(200);
    bench.settle();
    EXPECT_FALSE(bench.manager->isActive());
    EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Failed to start"));
    EXPECT_EQ(bench.manager->errorMessage(), QStringLiteral("Couldn't find the default output device (5)."));
    // A missing output says nothing about the permission, so the user is not sent to the privacy
    // settings.
    EXPECT_FALSE(bench.manager->needsAudioCapturePermission());
    // Here the choice stays, unlike in expectFailedBackToNormal(): the voice is not at fault and
    // will work once an output is there.
    EXPECT_EQ(bench.manager->selection(), DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    EXPECT_EQ(bench.manager->pitchOffsetCents(), 200);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[DorvVoice] Failed to start: DorvVoiceEngineError.outputDeviceNotFound(5)")));

    bench.audio.setDefaultSinkName(managerSpeakers);
    // The server was not away here, so the manager is not waiting for anything and has to be
    // started again by hand.
    bench.manager->start();
    bench.settle();
    EXPECT_TRUE(bench.manager->isActive());
    EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Active \u2014 Helium Balloon"));
}

// A server back before its outputs (a restarted one): a voice that waited for the server waits
// for an output too, without a failure, and starts as soon as one comes. Turned off meanwhile,
// it stays off.
TEST(DorvVoiceManager, AVoiceWaitingForTheServerWaitsForItsOutputToo)
{
    for (const bool turnedOff : {false, true}) {
        SCOPED_TRACE(turnedOff ? "turned off while waiting" : "left on");
        ConsoleRecorder log;
        VoiceManagerBench bench;
        DorvVoiceManager &m = *bench.manager;
        m.engine().setDefaultOutputWait(std::chrono::milliseconds(50));
        bench.audio.setServerAvailable(false);
        // Lets the manager learn of the outage before the voice is chosen, so that the choice
        // waits and does not fail.
        bench.settle();
        m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
        // The default output is removed before the server returns, so the server comes back
        // without one.
        bench.audio.setDefaultSinkName(std::nullopt);
        bench.audio.setServerAvailable(true);
        // Several rounds are run because the server's return, the start it causes and that start's
        // report follow one another through the two queues.
        for (int i = 0; i < 3; ++i)
            bench.settle();
        EXPECT_FALSE(m.isActive());
        EXPECT_TRUE(m.isWaitingForServer());
        EXPECT_EQ(m.statusMessage(), QStringLiteral("Starts when the sound server is back"));
        // A failure text here would blame the user's choice for a server that is still coming up.
        EXPECT_FALSE(m.errorMessage().has_value());
        EXPECT_FALSE(log.containsSubstring(QStringLiteral("[DorvVoice] Failed to start")));
        EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Waiting for an output of the sound server")));
        if (turnedOff) {
            m.stop();
            // The status is "Ready" and not "Stopped" because no effect was running; the stop just
            // ended the waiting.
            EXPECT_EQ(m.statusMessage(), QStringLiteral("Ready"));
        }

        // The arrival of a default output has to be enough. Nothing calls start() from here on.
        bench.audio.setDefaultSinkName(managerSpeakers);
        for (int i = 0; i < 3; ++i)
            bench.settle();
        EXPECT_EQ(m.isActive(), !turnedOff);
        EXPECT_EQ(m.statusMessage(),
                  turnedOff ? QStringLiteral("Ready") : QStringLiteral("Active \u2014 Helium Balloon"));
        // Turning the effect off ends the waiting but keeps the chosen voice.
        EXPECT_EQ(m.selection(), DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    }
}

TEST(DorvVoiceManager, APermissionCheckThatNeverAnswersTimesOutAndLateReportsChangeNothing)
{
    ConsoleRecorder log;
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::cave));
    // The start queue is not run, so the permission check stays unanswered; one second before the
    // limit the attempt is still in flight.
    bench.mainLoop.advance(119s);
    EXPECT_TRUE(m.isStartInFlight());
    bench.mainLoop.advance(1s);
    bench.expectFailedBackToNormal(timedOutText, true);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[DorvVoice] Start timed out \u2014 treating as missing System Audio Recording permission")));
    // The timeout hands the abort to its own queue, where it can run although the start queue has
    // not moved.
    ASSERT_EQ(bench.abortQueue.runAll(), 1);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[DorvVoice] Aborting hung start \u2014 destroying capture objects to unmute system audio")));
    // The late answer and the late success of that attempt: ignored, and the engine is stopped.
    bench.settle();
    // A second run of the start queue is needed because the late report may put the stop of the
    // engine there from the main thread.
    bench.startQueue.runAll();
    // The same text as before shows that the late report did not overwrite the timeout.
    bench.expectFailedBackToNormal(timedOutText, true);
    EXPECT_FALSE(m.engine().isRunning());
    EXPECT_FALSE(bench.captureSinkPresent());
}

TEST(DorvVoiceManager, AnOutdatedSuccessDoesNotStopANewerAttemptsEngine)
{
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    m.start();
    // The start of attempt 1 is still waiting in the queue when its time runs out, so it will run
    // later, next to that of attempt 2.
    bench.mainLoop.advance(120s); // attempt 1 times out before its queue ran
    bench.abortQueue.runAll();
    m.start(); // attempt 2
    // One round runs the queued work of both attempts and delivers both reports.
    bench.settle();
    // If the outdated success had queued a stop, it would run here and could hit the engine of
    // attempt 2.
    bench.startQueue.runAll();
    bench.mainLoop.runPending();
    EXPECT_TRUE(m.isActive());
    EXPECT_TRUE(m.engine().isRunning());
    // The engine has to carry the newer number, by which a stop meant for attempt 1 can be told
    // apart.
    EXPECT_EQ(m.engine().runningAttempt(), 2);
    EXPECT_TRUE(bench.captureSinkPresent());
}

TEST(DorvVoiceManager, AHungEngineStartTimesOutAndIsAbortedFromAnotherWorker)
{
    ConsoleRecorder log;
    VoiceManagerBench bench(false);
    // The start queue is a real worker here, so the start can hang inside the sound server.
    ThreadSerialQueue worker(QStringLiteral("com.jqv.dorv.voice.engineStart"));
    // No probe queue or process runner is set, since this start does not get as far as the check
    // for silence.
    DorvVoiceServices services;
    services.preferences = &bench.preferences;
    services.mainLoop = &bench.mainLoop;
    services.audio = &bench.audio;
    services.engineStartQueue = &worker;
    services.abortQueue = &bench.abortQueue;
    // Granted at once, so the start goes straight on to the engine, where it is meant to hang.
    services.audioCapturePreflight = [] { return CaptureStatus::granted; };
    // Declared after the worker, so the manager is destroyed while its start queue still exists.
    DorvVoiceManager m(std::move(services));
    // The block has to be in place before the choice, as the worker begins on its own.
    bench.audio.blockRoutingCall(VoiceManagerRoutingCall::loadNullSink);
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::demon));
    // Waits until the worker is really inside the blocked call; otherwise the timeout below could
    // meet a start that has not begun.
    ASSERT_TRUE(bench.mainLoop.waitUntil(
        [&] { return bench.audio.blockedCallCount(VoiceManagerRoutingCall::loadNullSink) == 1; }, 60s));
    bench.mainLoop.runPending();
    // Once the permission answer has been delivered, 8 s are enough to time out, where the
    // unanswered check above took 120 s.
    bench.mainLoop.advance(8s);
    EXPECT_FALSE(m.isActive());
    EXPECT_EQ(m.errorMessage(), timedOutText);
    EXPECT_TRUE(m.selection().isNormal());
    // The worker is still blocked at this point, so an abort queued behind it could not run.
    bench.abortQueue.runAll();
    bench.audio.releaseRoutingCall(VoiceManagerRoutingCall::loadNullSink);
    // After the release the worker finishes the hung start; draining it makes sure that its
    // cleanup is over before the checks.
    worker.drain();
    bench.mainLoop.runPending();
    EXPECT_FALSE(m.isActive());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Failed to start"));
    // The output was created after the abort, so the late part of the start has to remove it.
    EXPECT_FALSE(bench.captureSinkPresent());
    EXPECT_EQ(bench.audio.playbackCount(), 0);
}

TEST(DorvVoiceManager, ChecksOfAStoppedAttemptDoNothing)
{
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    m.start();
    bench.settle();
    ASSERT_TRUE(m.isActive());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Untouched"));
    // Two thirds of the 1.5 s before the first attempt's check have passed when it is stopped.
    bench.mainLoop.advance(1000ms);
    m.stop();
    m.start();
    // Runs the queued stop and the new start in the order they were asked for.
    bench.settle();
    ASSERT_EQ(m.startAttemptID(), 2);
    // This completes 1.5 s since the first start, but just 0.5 s since the second.
    bench.mainLoop.advance(500ms); // the first attempt's check time: nothing
    EXPECT_EQ(bench.probeQueue.pendingCount(), 0);
    // Now 1.5 s have passed since the second start, so its own check runs.
    bench.mainLoop.advance(1000ms); // the second attempt's check: silent, so the probe plays
    EXPECT_EQ(bench.probeQueue.pendingCount(), 1);
    // The probe is just the first step; the effect is not given up before the second look.
    EXPECT_TRUE(m.isActive());
}

TEST(DorvVoiceManager, ChangesDuringAStartAreStoredAndTheEffectStartsWithTheFirstParameters)
{
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    // The second choice comes while the first start is in flight and must not open another
    // attempt.
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::robot));
    m.stop(); // in flight: nothing
    EXPECT_EQ(m.statusMessage(), startingText);
    EXPECT_EQ(bench.storedSettings().value(QStringLiteral("preset")).toString(), QStringLiteral("robot"));
    bench.settle();
    // The status names the voice chosen last, not the one the start was made for.
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Robot"));
}

TEST(DorvVoiceManager, SavingAndDeletingCustomVoices)
{
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    DorvVoiceCustomVoice voice = namedVoice(QStringLiteral("Squeaky"), 500);
    // Saving a voice also selects it, and with the effect off that starts it.
    m.saveCustomVoice(voice);
    EXPECT_EQ(m.selection(), DorvVoiceSelection::custom(voice.id));
    EXPECT_TRUE(m.isStartInFlight());
    bench.settle();
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Squeaky"));
    const DorvVoiceCustomVoice other = namedVoice(QStringLiteral("Other"), -100);
    m.saveCustomVoice(other);
    voice.name = QStringLiteral("Squeakier");
    // The id is unchanged, so the entry is replaced in its old place: the list stays at two and
    // the voice keeps index 0.
    m.saveCustomVoice(voice);
    ASSERT_EQ(m.customVoices().size(), 2u);
    EXPECT_EQ(m.customVoices()[0].name, QStringLiteral("Squeakier"));
    // Saving also moved the choice back from the other voice, and the status takes the new name at
    // once.
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Squeakier"));
    // Puts the voice's id into the stored order, so that the removal after the delete can be seen.
    m.moveTile(dorvVoiceUuidText(voice.id), QStringLiteral("normal"));
    ASSERT_TRUE(m.tileOrder().contains(dorvVoiceUuidText(voice.id)));

    m.setPitchOffsetCents(200);
    // Deleting a voice that is not selected leaves the choice alone.
    m.deleteCustomVoice(other.id);
    EXPECT_EQ(m.selection(), DorvVoiceSelection::custom(voice.id));
    // Deleting the selected voice falls back to normal and clears the offset of 200, which
    // belonged to that choice.
    m.deleteCustomVoice(voice.id);
    EXPECT_TRUE(m.selection().isNormal());
    EXPECT_EQ(m.pitchOffsetCents(), 0);
    EXPECT_FALSE(
        bench.preferences.value(DorvVoiceManager::tileOrderKey()).toStringList().contains(dorvVoiceUuidText(voice.id)));
    EXPECT_EQ(QJsonDocument::fromJson(bench.preferences.value(DorvVoiceManager::customVoicesKey()).toByteArray())
                  .array()
                  .size(),
              0);
    // The effect goes on with the normal voice; a delete does not stop it.
    EXPECT_TRUE(m.isActive());

    // A selection naming a voice that is gone plays neutral parameters as "Custom".
    m.setSelection(DorvVoiceSelection::custom(voice.id));
    EXPECT_EQ(m.currentVoiceName(), QStringLiteral("Custom"));
    // Default parameters stand in for the voice that is gone, so playing can go on without it.
    EXPECT_EQ(m.currentParameters(), DorvVoiceParameters{});
}

// Quitting with the effect on: the player's stream is back on its own output and the capture
// output is gone, also when the quit comes while a start is still under way.
TEST(DorvVoiceManager, QuitPutsEveryStreamBackAndRemovesTheCaptureOutput)
{
    ConsoleRecorder log;
    VoiceManagerBench bench;
    bench.audio.setSinks({{1, managerSpeakers, QStringLiteral("Test Speakers"), 48000, std::nullopt, false},
                          {2, QStringLiteral("headset"), QStringLiteral("Test Headset"), 48000, std::nullopt, false}});
    // One stream on each output, so that putting both on the default output would be noticed.
    bench.audio.setStreams({{10, 4242, QStringLiteral("player"), 1}, {12, 4244, QStringLiteral("call"), 2}});
    DorvVoiceManager &m = *bench.manager;
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    bench.settle();
    ASSERT_TRUE(m.isActive());
    ASSERT_TRUE(bench.captureSinkPresent());
    // The record maps each moved stream to the name of the output it came from, which is what
    // putting it back relies on.
    EXPECT_EQ(bench.audio.moveRecord().entries(),
              (std::map<quint32, QString>{{10, managerSpeakers}, {12, QStringLiteral("headset")}}));

    // The cleanup takes no manager as an argument, so the work to be done has to be known to it
    // beforehand.
    EXPECT_TRUE(AudioQuitCleanup::run(std::chrono::minutes(2)));
    EXPECT_FALSE(bench.captureSinkPresent());
    std::map<quint32, quint32> sinks;
    for (const AudioProcessStream &stream : bench.audio.processStreams())
        sinks[stream.index] = stream.sink;
    // Stream 12 returns to the headset and not to the speakers, although those are the default.
    EXPECT_EQ(sinks, (std::map<quint32, quint32>{{10, 1}, {12, 2}}));
    // Restored streams are struck from the record, or a later run could move them again.
    EXPECT_TRUE(bench.audio.moveRecord().entries().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Engine stopped")));

    // A start that is still blocked in the server when the quit comes undoes its work.
    VoiceManagerBench blocked;
    blocked.manager->start();
    // Set before the start queue runs, so the queued start will stop inside the load call.
    blocked.audio.blockRoutingCall(VoiceManagerRoutingCall::loadNullSink);
    // A second thread has to run the queue because runAll() does not return while the call is
    // blocked.
    std::thread starter([&] { blocked.startQueue.runAll(); });
    ASSERT_TRUE(eventually([&] { return blocked.audio.blockedCallCount(VoiceManagerRoutingCall::loadNullSink) > 0; }));
    // The cleanup has to finish although the server still holds the call, which is released on the
    // next line.
    EXPECT_TRUE(AudioQuitCleanup::run(std::chrono::minutes(2)));
    blocked.audio.releaseRoutingCall(VoiceManagerRoutingCall::loadNullSink);
    // After the join the start has finished and undone its work, so the checks see the final
    // state.
    starter.join();
    EXPECT_FALSE(blocked.captureSinkPresent());
    EXPECT_FALSE(blocked.manager->engine().isRunning());
    EXPECT_EQ(blocked.audio.processStreams().front().sink, 1u);
}

TEST(DorvVoiceManager, TheEffectEndsWithTheSoundServerAndStartsAgainWhenItIsBack)
{
    ConsoleRecorder log;
    VoiceManagerBench bench;
    DorvVoiceManager &m = *bench.manager;
    m.setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    bench.settle();
    ASSERT_TRUE(m.isActive());

    bench.audio.setServerAvailable(false);
    // Delivers the news of the outage. The effect ends without a call to stop().
    bench.settle();
    EXPECT_FALSE(m.isActive());
    EXPECT_FALSE(bench.captureSinkPresent());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Sound server unavailable")));

    bench.audio.setServerAvailable(true);
    // The first round lets the manager learn that the server is back. The start this causes is
    // queued from the main loop and needs the second round.
    bench.settle();
    bench.settle();
    EXPECT_TRUE(m.isActive());
    EXPECT_TRUE(bench.captureSinkPresent());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active \u2014 Helium Balloon"));

    // An effect the user had turned off stays off.
    m.stop();
    bench.settle();
    bench.audio.setServerAvailable(false);
    bench.settle();
    bench.audio.setServerAvailable(true);
    bench.settle();
    // The manager remembers that the effect was off before the outage, so the server's return
    // alone does not start it.
    EXPECT_FALSE(m.isActive());
    EXPECT_FALSE(bench.captureSinkPresent());
}

// The program's manager is made before the first frame and asks the sound server nothing then:
// its state and a dead run's capture output wait for connectSoundServer().
TEST(DorvVoiceManager, TheProgramsManagerAsksTheServerOnlyWhenToldTo)
{
    // Both cases leave the same dead output behind; what differs is whether the server can be
    // asked about it.
    const struct {
        const char *name;
        bool serverAvailable;
        const char *status;
        bool leftoverRemoved;
    } cases[] = {{"server there", true, "Ready", true}, {"server away", false, "Sound server unavailable", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VoiceManagerBench bench(false);
        auto sinks = bench.audio.outputSinks();
        sinks.push_back({7, managerCaptureSink, QStringLiteral("dorv Voice capture"), 48000, 77, false});
        bench.audio.setSinks(sinks);
        // The player's stream is stuck on the dead run's output, index 7.
        bench.audio.setStreams({{10, 4242, QStringLiteral("player"), 7}});
        bench.audio.setServerAvailable(c.serverAvailable);
        // With true the constructor must not contact the server, even for its state.
        bench.make(true);
        bench.settle();
        // "Ready" is expected even with the server away, because the manager has not asked yet.
        EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Ready"));
        // An empty list shows that the dead output was not touched either, although it was there
        // to be found.
        EXPECT_TRUE(bench.audio.routingCalls().isEmpty());

        // From here on the manager follows the server, and the leftover is removed if the server
        // is there.
        bench.manager->connectSoundServer();
        bench.settle();
        EXPECT_EQ(bench.manager->statusMessage(), QString::fromUtf8(c.status));
        // With the server away there is nobody to ask, so the leftover stays.
        EXPECT_EQ(bench.audio.routingCalls().contains(QStringLiteral("unload 77")), c.leftoverRemoved);
        if (c.leftoverRemoved) {
            EXPECT_FALSE(bench.captureSinkPresent());
        }
    }
}

// While the server is away the status says so and nothing is tried: a voice chosen (or a start
// under way) then waits for it and starts on its return; turned off meanwhile, it stays off. A
// failure shown before the outage is gone once the server is back.
TEST(DorvVoiceManager, WhileTheServerIsAwayAChosenVoiceWaitsForItAndNothingFails)
{
    const QString away = QStringLiteral("Sound server unavailable");
    const QString waiting = QStringLiteral("Starts when the sound server is back");
    const QString helium = QStringLiteral("Active \u2014 Helium Balloon");

    // Made while the server is away: not "Ready".
    VoiceManagerBench late(false);
    late.audio.setServerAvailable(false);
    // The manager meets the outage in its constructor and has to report it without a change of
    // state to tell it.
    late.make();
    EXPECT_EQ(late.manager->statusMessage(), away);

    struct Case {
        const char *name;
        // What happens while the server is away.
        std::function<void(VoiceManagerBench &)> meanwhile;
        bool activeAfterReturn;
        const char *statusWhileAway;
        const char *statusAfterReturn;
    };
    const auto choose = [](VoiceManagerBench &b) {
        b.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
    };
    // Turning a waiting voice off gives back the plain outage text, since nothing will start on
    // the server's return.
    const Case cases[] = {
        {"chosen while away", choose, true, "Starts when the sound server is back", "Active \u2014 Helium Balloon"},
        {"chosen, then turned off",
         [&](VoiceManagerBench &b) {
             choose(b);
             b.manager->stop();
         },
         false, "Sound server unavailable", "Ready"},
        {"nothing chosen", [](VoiceManagerBench &) {}, false, "Sound server unavailable", "Ready"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VoiceManagerBench bench;
        bench.audio.setServerAvailable(false);
        bench.settle();
        EXPECT_EQ(bench.manager->statusMessage(), away);
        c.meanwhile(bench);
        bench.settle();
        // Longer than the 8 s limit of an engine start, so a timer running for the waiting voice
        // would show up as a failure.
        bench.mainLoop.advance(10s);
        EXPECT_EQ(bench.manager->statusMessage(), QString::fromUtf8(c.statusWhileAway));
        EXPECT_FALSE(bench.manager->isActive());
        EXPECT_FALSE(bench.manager->errorMessage().has_value());
        // Waiting means that no capture output is tried, not that tries fail quietly.
        EXPECT_FALSE(bench.audio.routingCalls().contains(QStringLiteral("load ") + managerCaptureSink));
        bench.audio.setServerAvailable(true);
        bench.settle();
        bench.settle();
        EXPECT_EQ(bench.manager->isActive(), c.activeAfterReturn);
        EXPECT_EQ(bench.manager->statusMessage(), QString::fromUtf8(c.statusAfterReturn));
        EXPECT_FALSE(bench.manager->errorMessage().has_value());
    }

    // A start under way when the server goes is not reported as failed, and is made again.
    VoiceManagerBench racing;
    choose(racing);
    // The start is queued but has not run when the server goes, so it meets the outage in the
    // middle of its way.
    racing.audio.setServerAvailable(false);
    racing.settle();
    EXPECT_FALSE(racing.manager->isActive());
    EXPECT_EQ(racing.manager->statusMessage(), waiting);
    EXPECT_FALSE(racing.manager->errorMessage().has_value());
    // An ordinary failure would have reset the choice to normal; here it has to stay for the start
    // that follows.
    EXPECT_FALSE(racing.manager->selection().isNormal());
    racing.audio.setServerAvailable(true);
    racing.settle();
    racing.settle();
    EXPECT_TRUE(racing.manager->isActive());
    EXPECT_EQ(racing.manager->statusMessage(), helium);

    // A failure from before the outage does not outlive it.
    VoiceManagerBench failed;
    // The denied permission gives a real failure, with its text on show, before the server goes.
    failed.status = CaptureStatus::denied;
    choose(failed);
    failed.settle();
    failed.expectFailedBackToNormal(deniedText, true);
    failed.audio.setServerAvailable(false);
    failed.settle();
    failed.audio.setServerAvailable(true);
    failed.settle();
    // The failure had already reset the choice and nothing was waiting, so the return brings
    // "Ready" and no new start.
    EXPECT_EQ(failed.manager->statusMessage(), QStringLiteral("Ready"));
    EXPECT_FALSE(failed.manager->errorMessage().has_value());
}
