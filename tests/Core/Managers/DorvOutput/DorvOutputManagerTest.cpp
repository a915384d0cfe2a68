/*
 * Runs the output manager, its settings format and its Chrome profile helpers against simulated
 * services, then checks what was stored, what reached the router and which files appeared. The
 * bench supplies the services as callbacks that read its own fields, so a test changes a field and
 * the manager finds the new value the next time it asks. Permission work waits in a manual queue
 * and other work in a simulated main loop, so a test has to run both before it looks at routing
 * results. The bench must outlive its manager, because the callbacks hold its address.
 */
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cmath>
#include <deque>

namespace {
using CaptureStatus = MacPermissionsManager::AudioCaptureStatus;

class RecordingRouting final : public DorvOutputRouting {
public:
    void apply(DorvOutputSpecs specs, Completion completion) override
    {
        applied.push_back(specs);
        // The answer arrives inside apply, before it returns. The completion may be empty, and
        // calling an empty std::function throws, hence the test.
        if (completion)
            completion(answerKeys, answerFailures);
    }
    void setVolume(const QString &key, float volume) override { volumes.emplace_back(key, volume); }
    void stopAll() override { ++stops; }

    std::vector<DorvOutputSpecs> applied;
    std::vector<std::pair<QString, float>> volumes;
    int stops = 0;
    // Both answers stay in force for every later apply until a test changes them. Left empty, they
    // report no running route and no failure.
    std::set<QString> answerKeys;
    std::map<QString, QString> answerFailures;
};

// Remembers the order of writes and removals.
class OrderedPreferences final : public Preferences {
public:
    QVariant value(const QString &key) const override { return m_inner.value(key); }
    void setValue(const QString &key, const QVariant &value) override
    {
        log << QStringLiteral("set ") + key;
        m_inner.setValue(key, value);
    }
    void remove(const QString &key) override
    {
        log << QStringLiteral("remove ") + key;
        m_inner.remove(key);
    }
    bool contains(const QString &key) const override { return m_inner.contains(key); }
    bool synchronize() override { return true; }
    // Holds entries such as "set DorvOutputRouteSettings". Writes made by a test's own setup land
    // here too, so a test that checks the order clears the log after seeding.
    QStringList log;

private:
    MemoryPreferences m_inner;
};

// Everything a manager needs, with the outside world reduced to plain fields. The callbacks made
// in services capture this object by pointer, so a bench must not be moved or copied once a
// manager was made from it.
struct OutputManagerBench {
    OrderedPreferences preferences;
    SimulatedMainLoop mainLoop;
    SimulatedWorkspace workspace;
    ManualSerialQueue permissionQueue;
    // Shared with the manager, so the bench can still read the recorded calls through its own
    // pointer.
    std::shared_ptr<RecordingRouting> router = std::make_shared<RecordingRouting>();
    // These are the destinations that count as plugged in; a route to any other identifier, such
    // as "gone", has nowhere to go.
    std::vector<AudioDeviceInfo> devices{{1, QStringLiteral("speakers"), QStringLiteral("Speakers"), false, true},
                                         {2, QStringLiteral("headset"), QStringLiteral("Headset"), false, true}};
    std::optional<QString> defaultUID = QStringLiteral("speakers");
    CaptureStatus status = CaptureStatus::granted;
    // Takes effect once a probe has been made. The first entry is read and not removed, so it
    // answers every later check.
    std::vector<CaptureStatus> statusesAfterProbe;
    // Answers handed out one per check before `status` applies again.
    std::deque<CaptureStatus> answers;
    int probes = 0;
    bool voiceActive = false;
    // Both handlers are empty until the manager registers them, and a test calls them to play the
    // event.
    std::function<void(bool)> voiceHandler;
    std::function<void()> systemListener;
    std::map<QString, DorvOutputInstalledApp> installed;
    TestFolder folder;
    std::optional<DorvChromeBrowser> browser;
    QStringList launched;
    int deviceListings = 0;
    int defaultUIDQueries = 0;

    DorvOutputServices services()
    {
        DorvOutputServices s;
        s.preferences = &preferences;
        s.mainLoop = &mainLoop;
        s.workspace = &workspace;
        s.router = router;
        s.permissionQueue = &permissionQueue;
        s.listOutputDevices = [this] {
            ++deviceListings;
            return devices;
        };
        s.defaultOutputDeviceUID = [this] {
            ++defaultUIDQueries;
            return defaultUID;
        };
        s.audioCapturePreflight = [this] {
            // Queued answers come first, then the answer after a probe, then status. With answers
            // set to granted and denied, the first check gets granted, the second denied and the
            // third falls through to the other two.
            if (!answers.empty()) {
                const CaptureStatus next = answers.front();
                answers.pop_front();
                return next;
            }
            if (probes > 0 && !statusesAfterProbe.empty())
                return statusesAfterProbe.front();
            return status;
        };
        // Stands in for the system's question to the user. It just counts; what the user chose is
        // read through the check above, by way of statusesAfterProbe.
        s.preflightCapturePermission = [this] {
            ++probes;
            return true;
        };
        s.isVoiceActive = [this] { return voiceActive; };
        // Setting voiceActive does not notify anyone, so a test sets the field and then calls the
        // handler, which keeps the two ways of learning the state in agreement.
        s.observeVoiceActive = [this](std::function<void(bool)> handler) { voiceHandler = std::move(handler); };
        s.installSystemListeners = [this](std::function<void()> handler) { systemListener = std::move(handler); };
        s.installedApplication = [this](const QString &id) -> std::optional<DorvOutputInstalledApp> {
            const auto found = installed.find(id);
            if (found == installed.end())
                return std::nullopt;
            return found->second;
        };
        // The map hands the applications out in the order of their identifiers, not of their
        // names.
        s.installedApplications = [this] {
            QList<DorvOutputInstalledApp> all;
            for (const auto &[id, app] : installed)
                all << app;
            return all;
        };
        // The same identifier is put among the running applications in the list test, where the
        // program must not show up as a row of its own.
        s.ownBundleIdentifier = QStringLiteral("com.jqv.dorv-Mac");
        s.chrome.findBrowser = [this] { return browser; };
        // Profiles and launchers go under the bench's own folder, so creating them does not touch
        // the Chrome data or the application menu of whoever runs the tests.
        s.chrome.instancesFolder = folder.file(QStringLiteral("data/dorv/Chrome Profiles"));
        s.chrome.applicationsFolder = folder.file(QStringLiteral("data/applications"));
        // Records the command line instead of starting a browser, and reports success.
        s.chrome.startDetached = [this](const QString &program, const QStringList &arguments, QString *) {
            launched << program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            return true;
        };
        return s;
    }
    std::unique_ptr<DorvOutputManager> make()
    {
        auto manager = std::make_unique<DorvOutputManager>(services());
        // Work that the constructor posted to the main loop is done before the test gets the
        // manager. The permission queue is left alone, so its jobs can still be counted.
        mainLoop.runPending();
        return manager;
    }
    void settle()
    {
        // A permission job posts its answer to the main loop, and handling that may queue more
        // work, so one pass over the two is not enough. Five rounds leave room for such chains to
        // run out.
        for (int i = 0; i < 5; ++i) {
            permissionQueue.runAll();
            mainLoop.runPending();
        }
    }
    void store(const DorvOutputSettingsMap &settings)
    {
        // The manager reads its settings when it is created, so this has to be called before make.
        preferences.setData(DorvOutputManager::settingsKey, encodeDorvOutputSettings(settings));
    }
};
} // namespace

TEST(DorvOutputManager, CreationReadsTheStoredValuesAndMigratesTheLegacyRoutesSafely)
{
    {
        OutputManagerBench bench;
        // Stored as text, not as a boolean, and still read as true.
        bench.preferences.setString(DorvOutputManager::enabledKey, QStringLiteral("yes"));
        auto manager = bench.make();
        EXPECT_TRUE(manager->isEnabled());
        EXPECT_TRUE(manager->settings().empty());
        manager->startIfNeeded();
        // Enabled alone does not start the engine: with no stored route there is nothing for it to
        // do.
        EXPECT_FALSE(manager->isEngineStarted());
    }
    {
        OutputManagerBench bench;
        // The old format maps an application straight to a device and knows no volume, so the
        // migrated entry gets full volume.
        bench.preferences.setData(DorvOutputManager::legacyRoutesKey, R"({"org.example.Player":"headset"})");
        bench.preferences.log.clear();
        auto manager = bench.make();
        EXPECT_EQ(manager->settings().at(QStringLiteral("org.example.Player")),
                  (DorvOutputRouteSettings{QStringLiteral("headset"), 1.0f}));
        // The new entry is written before the old one is removed, so a stop between the two steps
        // leaves at least one copy of the routes.
        EXPECT_EQ(bench.preferences.log, (QStringList{"set DorvOutputRouteSettings", "remove DorvOutputRoutes"}));
        EXPECT_EQ(decodeDorvOutputSettings(*bench.preferences.data(DorvOutputManager::settingsKey)),
                  manager->settings());
    }
    {
        OutputManagerBench bench;
        bench.store({{QStringLiteral("a"), {std::nullopt, 0.5f}}});
        bench.preferences.setData(DorvOutputManager::legacyRoutesKey, R"({"b":"headset"})");
        auto manager = bench.make();
        // With both formats present the new one wins: "b" is not merged in, and the old value
        // stays where it was.
        EXPECT_EQ(manager->settings().size(), 1u);
        EXPECT_TRUE(bench.preferences.contains(DorvOutputManager::legacyRoutesKey));
    }
}

// The program makes the manager before its first frame: until the engine starts it asks the
// sound server nothing and queues nothing on the router (which would start the leftover removal
// then), whatever the voice effects do meanwhile; their value counts from the start on.
TEST(DorvOutputManager, BeforeItsEngineStartsTheManagerLeavesTheSoundServerAndTheRouterAlone)
{
    OutputManagerBench bench;
    bench.store({{QStringLiteral("quiet"), {QStringLiteral("speakers"), 0.5f}}});
    auto manager = bench.make();
    // Both directions are played because each could reach the router by its own path: voice on by
    // stopping the routes, voice off by applying them again.
    for (const bool active : {true, false}) {
        bench.voiceActive = active;
        bench.voiceHandler(active);
        bench.settle();
    }
    EXPECT_EQ(bench.defaultUIDQueries, 0);
    EXPECT_EQ(bench.router->stops, 0);
    EXPECT_TRUE(bench.router->applied.empty());

    // Voice effects are off by now, so the start leads to a single apply and no stop.
    manager->startIfNeeded();
    bench.settle();
    ASSERT_EQ(bench.router->applied.size(), 1u);
    EXPECT_EQ(bench.router->applied.back(), (DorvOutputSpecs{{QStringLiteral("quiet"), {QStringLiteral("speakers"), 0.5f}}}));
    bench.voiceActive = true;
    bench.voiceHandler(true);
    bench.settle();
    EXPECT_EQ(bench.router->stops, 1);
}

TEST(DorvOutputManager, StoredSettingsReadMissingPartsAndWriteNoDeviceWhenThereIsNone)
{
    const auto decoded =
        decodeDorvOutputSettings(R"({"a":{"deviceUID":null},"b":{"volume":0.3},"c":{"deviceUID":"x","volume":0.5}})");
    ASSERT_TRUE(decoded);
    // A null device reads the same as an absent one, and an absent volume means 1.0.
    EXPECT_EQ(decoded->at(QStringLiteral("a")), (DorvOutputRouteSettings{std::nullopt, 1.0f}));
    EXPECT_EQ(decoded->at(QStringLiteral("b")), (DorvOutputRouteSettings{std::nullopt, 0.3f}));
    EXPECT_EQ(decoded->at(QStringLiteral("c")), (DorvOutputRouteSettings{QStringLiteral("x"), 0.5f}));
    // An entry without a device leaves the key out instead of writing null. The volume 0.5 is
    // exact in binary, which keeps the expected text short; 0.3f could gain digits when widened to
    // a double.
    EXPECT_EQ(encodeDorvOutputSettings({{QStringLiteral("b"), {std::nullopt, 0.5f}}}),
              QByteArray(R"({"b":{"volume":0.5}})"));
    // A list at the top level gives no value at all, which a caller can tell apart from an empty
    // set of settings.
    EXPECT_FALSE(decodeDorvOutputSettings("[1]"));
}

TEST(DorvOutputManager, ReconcileBuildsSpecsForListedDestinationsAndTheDefaultOutput)
{
    OutputManagerBench bench;
    // One entry for each outcome: "quiet" names no device and goes to the default output,
    // "headset-app" goes to its listed device, "unplugged" names an absent device and is left out,
    // and "plain" changes neither device nor volume and needs no route.
    bench.store({{QStringLiteral("quiet"), {std::nullopt, 0.5f}},
                 {QStringLiteral("headset-app"), {QStringLiteral("headset"), 0.8f}},
                 {QStringLiteral("unplugged"), {QStringLiteral("gone"), 1.0f}},
                 {QStringLiteral("plain"), {std::nullopt, 1.0f}}});
    auto manager = bench.make();
    manager->startIfNeeded();
    bench.settle();
    ASSERT_FALSE(bench.router->applied.empty());
    EXPECT_EQ(bench.router->applied.back(),
              (DorvOutputSpecs{{QStringLiteral("quiet"), {QStringLiteral("speakers"), 0.5f}},
                               {QStringLiteral("headset-app"), {QStringLiteral("headset"), 0.8f}}}));
    // An absent device is passed over in silence; it does not count as a failure of the route.
    EXPECT_TRUE(manager->failures().empty());

    // Without a default output "quiet" has no destination left, while the route with a named
    // device goes on.
    bench.defaultUID.reset();
    manager->reconcile();
    bench.settle();
    EXPECT_EQ(bench.router->applied.back(),
              (DorvOutputSpecs{{QStringLiteral("headset-app"), {QStringLiteral("headset"), 0.8f}}}));

    // Voice effects stop everything; their end brings the routes back.
    bench.voiceActive = true;
    bench.voiceHandler(true);
    // Taken after the handler ran but before the queues do, so the one extra stop has to come from
    // the queued work and not from the handler itself.
    const int stops = bench.router->stops;
    bench.settle();
    EXPECT_EQ(bench.router->stops, stops + 1);
    EXPECT_TRUE(manager->activeKeys().empty());
    // Counted while voice effects are still on, so the single further apply below is the one their
    // end brings about.
    const size_t applies = bench.router->applied.size();
    bench.voiceActive = false;
    bench.voiceHandler(false);
    bench.settle();
    EXPECT_EQ(bench.router->applied.size(), applies + 1);
}

TEST(DorvOutputManager, PermissionIsAskedOnlyWhenTheScreenAllowsAndStaleAnswersAreDropped)
{
    OutputManagerBench bench;
    bench.status = CaptureStatus::notDetermined;
    bench.store({{QStringLiteral("a"), {QStringLiteral("headset"), 1.0f}}});
    auto manager = bench.make();
    manager->startIfNeeded();
    bench.settle();
    EXPECT_TRUE(manager->needsAudioCapturePermission());
    EXPECT_FALSE(manager->permissionChecked());
    // The manager may not prompt yet, so it notes that permission is needed and neither asks nor
    // routes.
    EXPECT_EQ(bench.probes, 0);
    EXPECT_TRUE(bench.router->applied.empty());

    manager->setMayPromptForPermission(true);
    // The check still says notDetermined when the next reconcile begins. The probe raises the
    // count to 1, from then on the check says granted, and the route goes out in the same run.
    bench.statusesAfterProbe = {CaptureStatus::granted};
    manager->reconcile();
    bench.settle();
    EXPECT_EQ(bench.probes, 1);
    EXPECT_TRUE(manager->permissionChecked());
    EXPECT_FALSE(manager->needsAudioCapturePermission());
    EXPECT_EQ(bench.router->applied.size(), 1u);

    // Two permission steps in flight: only the later one's answer applies.
    OutputManagerBench second;
    second.status = CaptureStatus::denied;
    second.store({{QStringLiteral("a"), {QStringLiteral("headset"), 1.0f}}});
    auto other = second.make();
    other->startIfNeeded();
    // Changing the device starts a second permission step while the one from startIfNeeded is
    // still queued, so two jobs are waiting when the count is taken.
    other->setDevice(QStringLiteral("speakers"), QStringLiteral("a"));
    EXPECT_EQ(second.permissionQueue.pendingCount(), 2);
    second.settle();
    EXPECT_TRUE(other->needsAudioCapturePermission());
    // The earlier step is granted, the later one denied: the earlier answer must not apply.
    second.answers = {CaptureStatus::granted, CaptureStatus::denied};
    other->reconcile();
    other->setDevice(QStringLiteral("headset"), QStringLiteral("a"));
    second.settle();
    EXPECT_TRUE(other->needsAudioCapturePermission());
    // Had the earlier, granted answer been used, a spec for "a" would have been recorded here.
    EXPECT_TRUE(second.router->applied.empty());
}

TEST(DorvOutputManager, RouterResultsSetActiveKeysAndARunningKeyLosesItsFailure)
{
    OutputManagerBench bench;
    bench.store({{QStringLiteral("a"), {QStringLiteral("headset"), 1.0f}},
                 {QStringLiteral("b"), {QStringLiteral("headset"), 1.0f}}});
    // The router reports "a" as failed and no key as running.
    bench.router->answerFailures = {{QStringLiteral("a"), QStringLiteral("That app isn't playing any audio yet.")}};
    auto manager = bench.make();
    manager->startIfNeeded();
    bench.settle();
    EXPECT_EQ(manager->failures().at(QStringLiteral("a")), QStringLiteral("That app isn't playing any audio yet."));

    // The second answer names both keys as running and gives no failure, so the text kept from the
    // first answer has to go.
    bench.router->answerFailures.clear();
    bench.router->answerKeys = {QStringLiteral("a"), QStringLiteral("b")};
    manager->reconcile();
    bench.settle();
    EXPECT_EQ(manager->activeKeys(), (std::set<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(manager->failures().empty());
}

TEST(DorvOutputManager, VolumeAndDeviceChangesStoreTheRightEntryAndReconcileOnlyWhenRoutingChanges)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Volumes are held within 0 and 1, and one that is not a number counts as full. An entry with
    // no device at full volume says nothing, so it is dropped: 1.5 on the quiet entry becomes 1.0
    // and removes it, while -3 on no entry becomes 0.0 and creates one.
    const struct {
        const char *name;
        std::optional<DorvOutputRouteSettings> before;
        float volume;
        std::optional<DorvOutputRouteSettings> after;
        bool reconciles;
    } volumeCases[] = {
        {"1.5 on a quiet entry", DorvOutputRouteSettings{std::nullopt, 0.4f}, 1.5f, std::nullopt, true},
        {"0.2 on a device entry", DorvOutputRouteSettings{QStringLiteral("headset"), 1.0f}, 0.2f,
         DorvOutputRouteSettings{QStringLiteral("headset"), 0.2f}, false},
        {"-3 on no entry", std::nullopt, -3.0f, DorvOutputRouteSettings{std::nullopt, 0.0f}, true},
        {"not a number on a quiet entry", DorvOutputRouteSettings{std::nullopt, 0.4f}, nan, std::nullopt, true},
    };
    for (const auto &c : volumeCases) {
        SCOPED_TRACE(c.name);
        OutputManagerBench bench;
        if (c.before)
            bench.store({{QStringLiteral("k"), *c.before}});
        auto manager = bench.make();
        // startEngine and not startIfNeeded, because the case that begins without an entry would
        // otherwise leave the engine off.
        manager->startEngine();
        bench.settle();
        // Both counts are taken after the start has settled, so its own apply is not mistaken for
        // a reaction to the volume change.
        const size_t applies = bench.router->applied.size();
        const int stops = bench.router->stops;
        manager->setVolume(QStringLiteral("k"), c.volume);
        bench.settle();
        const auto found = manager->settings().find(QStringLiteral("k"));
        EXPECT_EQ(found == manager->settings().end() ? std::nullopt : std::optional(found->second), c.after);
        // Removing the last entry can end in a stop instead of an apply, so a change in either
        // count is taken as a reconcile.
        const bool reconciled = bench.router->applied.size() > applies || bench.router->stops > stops;
        EXPECT_EQ(reconciled, c.reconciles);
        // The two ways exclude each other: a route that stays gets its new volume directly, and
        // one that appears or disappears goes through a reconcile without a setVolume call.
        EXPECT_EQ(bench.router->volumes.empty(), c.reconciles);
    }
    // Taking the device away keeps an entry as long as its volume differs from full, so the
    // half-volume one survives without a device and the full-volume one goes. A device given to no
    // entry starts at 1.0.
    const struct {
        const char *name;
        std::optional<DorvOutputRouteSettings> before;
        std::optional<QString> device;
        std::optional<DorvOutputRouteSettings> after;
    } deviceCases[] = {
        {"none on a half-volume device entry", DorvOutputRouteSettings{QStringLiteral("headset"), 0.5f}, std::nullopt,
         DorvOutputRouteSettings{std::nullopt, 0.5f}},
        {"none on a full-volume device entry", DorvOutputRouteSettings{QStringLiteral("headset"), 1.0f}, std::nullopt,
         std::nullopt},
        {"a device on a quiet entry", DorvOutputRouteSettings{std::nullopt, 0.3f}, QStringLiteral("headset"),
         DorvOutputRouteSettings{QStringLiteral("headset"), 0.3f}},
        {"a device on no entry", std::nullopt, QStringLiteral("headset"),
         DorvOutputRouteSettings{QStringLiteral("headset"), 1.0f}},
    };
    for (const auto &c : deviceCases) {
        SCOPED_TRACE(c.name);
        OutputManagerBench bench;
        if (c.before)
            bench.store({{QStringLiteral("k"), *c.before}});
        auto manager = bench.make();
        // The engine is not started and nothing is settled, so the change in memory and the write
        // to the preferences both have to happen within this call.
        manager->setDevice(c.device, QStringLiteral("k"));
        const auto found = manager->settings().find(QStringLiteral("k"));
        EXPECT_EQ(found == manager->settings().end() ? std::nullopt : std::optional(found->second), c.after);
        // The stored value is read without a test for its presence, so dropping the last entry
        // must still write an empty set.
        EXPECT_EQ(decodeDorvOutputSettings(*bench.preferences.data(DorvOutputManager::settingsKey)),
                  manager->settings());
    }
}

TEST(DorvOutputManager, ABurstOfSystemEventsEndsInOneRefreshAfterTheLastOne)
{
    OutputManagerBench bench;
    bench.store({{QStringLiteral("a"), {QStringLiteral("headset"), 1.0f}}});
    auto manager = bench.make();
    manager->startEngine();
    bench.settle();
    // Calling an empty handler would throw, so the test ends here if the engine did not register
    // one.
    ASSERT_TRUE(bench.systemListener);
    const size_t applies = bench.router->applied.size();
    // The events fall at 0, 20, 40, 60 and 80 ms, and the loop leaves the clock at 100, which is
    // 20 ms after the last one.
    for (int i = 0; i < 5; ++i) {
        bench.systemListener();
        bench.mainLoop.advance(std::chrono::milliseconds(20));
    }
    // 20 and 279 make 299 ms since the last event, just short of the wait. The next 2 ms bring it
    // to 301, so the wait is 300 ms and starts again with each event.
    bench.mainLoop.advance(std::chrono::milliseconds(279));
    bench.settle();
    EXPECT_EQ(bench.router->applied.size(), applies);
    bench.mainLoop.advance(std::chrono::milliseconds(2));
    bench.settle();
    EXPECT_EQ(bench.router->applied.size(), applies + 1);
    bench.mainLoop.advance(std::chrono::seconds(5));
    bench.settle();
    EXPECT_EQ(bench.router->applied.size(), applies + 1);
}

TEST(DorvOutputManager, AppsListRunningAndPinnedOnceAndPruningForgetsTheUninstalled)
{
    ConsoleRecorder console;
    OutputManagerBench bench;
    // The name "editor" is lower case on purpose: by character code it would come after "Player",
    // so finding it first below shows that the rows are sorted without regard to case.
    bench.installed = {{QStringLiteral("org.example.Player"),
                        {QStringLiteral("org.example.Player"), QStringLiteral("Player"), std::nullopt}},
                       {QStringLiteral("org.example.Editor"),
                        {QStringLiteral("org.example.Editor"), QStringLiteral("editor"), std::nullopt}}};
    bench.workspace.addRunning(QStringLiteral("org.example.Player"), QStringLiteral("Player"));
    bench.workspace.addRunning(QStringLiteral("com.jqv.dorv-Mac"), QStringLiteral("dorv"));
    // Running in another login session of the user, on another display: not this desktop's.
    bench.workspace.addRunning(QStringLiteral("org.example.Other"), QStringLiteral("Other"), false);
    bench.store({{QStringLiteral("gone.App"), {QStringLiteral("headset"), 1.0f}},
                 {QStringLiteral("chrome-instance:/nowhere"), {QStringLiteral("headset"), 1.0f}}});
    // Player is pinned and also running, which must give one row. The other pin belongs to no
    // installed application and gives none.
    bench.preferences.setStringList(DorvOutputManager::pinnedKey,
                                    {QStringLiteral("org.example.Player"), QStringLiteral("old.Pinned")});
    auto manager = bench.make();
    manager->addApp(QStringLiteral("org.example.Editor"));
    // Adding the same application again must not pin it twice, as the stored list at the end
    // shows.
    manager->addApp(QStringLiteral("org.example.Editor"));
    ASSERT_EQ(manager->apps().size(), 2);
    EXPECT_EQ(manager->apps()[0].name, QStringLiteral("editor"));
    EXPECT_FALSE(manager->apps()[0].isRunning);
    EXPECT_TRUE(manager->apps()[1].isRunning && manager->apps()[1].isPinned);
    EXPECT_TRUE(manager->installedApps().isEmpty());

    manager->pruneUninstalledApps();
    // Settings and pins are pruned in one go and reported in one line. The Chrome instance stays
    // although its folder does not exist, since its key names no installed application that could
    // be looked up.
    EXPECT_TRUE(
        console.contains(QStringLiteral("[DorvOutput] Pruned uninstalled apps: [\"gone.App\", \"old.Pinned\"]")));
    EXPECT_EQ(manager->settings().count(QStringLiteral("chrome-instance:/nowhere")), 1u);
    EXPECT_EQ(*bench.preferences.stringList(DorvOutputManager::pinnedKey),
              (QStringList{"org.example.Player", "org.example.Editor"}));
}

// A compiler or a shell starting and ending while the screen shows changes no row and no route:
// only launches and quits of applications refresh the lists.
TEST(DorvOutputManager, LaunchesAndQuitsOfProcessesThatAreNoApplicationRefreshNothing)
{
    OutputManagerBench bench;
    bench.installed = {{QStringLiteral("org.example.Player"),
                        {QStringLiteral("org.example.Player"), QStringLiteral("Player"), std::nullopt}}};
    auto manager = bench.make();
    manager->viewAppeared();
    manager->startEngine();
    bench.workspace.launch(QStringLiteral("org.example.Player"), QStringLiteral("Player"));
    // A second is more than the refresh delay, so the launch's refresh is over before the baseline
    // is taken.
    bench.mainLoop.advance(std::chrono::seconds(1));
    bench.settle();
    ASSERT_TRUE(manager->isWatchingApplications());
    ASSERT_EQ(manager->apps().size(), 1);
    const int listings = bench.deviceListings;

    QList<RunningApplication> tools;
    // A process without an identifier is what the manager takes for something other than an
    // application.
    for (int i = 0; i < 5; ++i)
        tools << bench.workspace.launch(std::nullopt, QStringLiteral("cc1plus"));
    bench.mainLoop.advance(std::chrono::seconds(1));
    bench.settle();
    for (const RunningApplication &tool : tools)
        bench.workspace.forceTerminate(tool);
    bench.mainLoop.advance(std::chrono::seconds(1));
    bench.settle();
    EXPECT_EQ(bench.deviceListings, listings);

    // A second copy of Player next to the first. Its launch and its quit are let through
    // separately, so each makes one device listing of its own.
    const RunningApplication player = bench.workspace.launch(QStringLiteral("org.example.Player"), QStringLiteral("Player"));
    bench.mainLoop.advance(std::chrono::seconds(1));
    bench.settle();
    EXPECT_EQ(bench.deviceListings, listings + 1);
    bench.workspace.forceTerminate(player);
    bench.mainLoop.advance(std::chrono::seconds(1));
    bench.settle();
    EXPECT_EQ(bench.deviceListings, listings + 2);
    ASSERT_EQ(manager->apps().size(), 1);
    // The first copy still runs, so the end of the second must not mark the row as stopped.
    EXPECT_TRUE(manager->apps()[0].isRunning);
}

// The workspace's launches and quits of one look make one listing, and the list is watched
// only while the screen shows it or a route runs.
TEST(DorvOutputManager, LaunchesAndQuitsRefreshOnceAndAreWatchedOnlyWhileWanted)
{
    OutputManagerBench bench;
    bench.installed = {{QStringLiteral("org.example.Player"),
                        {QStringLiteral("org.example.Player"), QStringLiteral("Player"), std::nullopt}}};
    auto manager = bench.make();
    manager->viewAppeared();
    manager->startEngine();
    bench.settle();
    ASSERT_TRUE(manager->isWatchingApplications());
    // Counts how often the list of running applications was read, which is the cost this test
    // limits.
    const int reads = bench.workspace.runningApplicationsReads();
    QList<RunningApplication> started;
    // Thirty changes are made before the loop runs, so they reach the manager as one batch.
    for (int i = 0; i < 20; ++i)
        started << bench.workspace.launch(QStringLiteral("org.example.Player"), QStringLiteral("Player"));
    for (int i = 0; i < 10; ++i)
        bench.workspace.forceTerminate(started.at(i));
    bench.mainLoop.runPending();
    // One read for the whole batch, plus one for each of the ten quits, which forceTerminate makes
    // by itself.
    EXPECT_EQ(bench.workspace.runningApplicationsReads(), reads + 1 + 10) << "the quits' own checks aside";
    // Ten of the twenty copies still run, and they share a single row.
    ASSERT_EQ(manager->apps().size(), 1);
    EXPECT_TRUE(manager->apps()[0].isRunning);

    // The screen gone with no route: nothing watches.
    manager->viewDisappeared();
    EXPECT_FALSE(manager->isWatchingApplications());
    const int afterLeaving = bench.workspace.runningApplicationsReads();
    bench.workspace.launch(QStringLiteral("org.example.Player"));
    bench.mainLoop.runPending();
    EXPECT_EQ(bench.workspace.runningApplicationsReads(), afterLeaving);

    // A saved route keeps watching after the screen goes; turning routing off ends it.
    manager->viewAppeared();
    EXPECT_TRUE(manager->isWatchingApplications());
    // A stored route is the second reason to watch, so the screen may go without ending it.
    manager->setDevice(QStringLiteral("headset"), QStringLiteral("org.example.Player"));
    manager->viewDisappeared();
    EXPECT_TRUE(manager->isWatchingApplications());
    manager->setEnabled(false);
    EXPECT_FALSE(manager->isWatchingApplications());
    // The route was kept while routing was off, so turning it on again is enough to resume
    // watching, with no screen shown.
    manager->setEnabled(true);
    EXPECT_TRUE(manager->isWatchingApplications());
}

namespace {
// Creates and waits for the answer; the empty text when it was created.
QString createOutputProfile(OutputManagerBench &bench, DorvOutputManager &manager, const QString &name,
                            const std::optional<DorvChromeSourceProfile> &source = std::nullopt)
{
    std::optional<QString> answer;
    // No error becomes the empty text. A callback that does not come within the two simulated
    // minutes gives "no answer" instead, so a timeout cannot pass for success.
    manager.createChromeProfile(
        name, source, [&](std::optional<DorvChromeProfileError> error) { answer = error ? error->text() : QString(); });
    EXPECT_TRUE(bench.mainLoop.waitUntil([&] { return answer.has_value(); }, std::chrono::minutes(2)));
    return answer.value_or(QStringLiteral("no answer"));
}

// Wraps the given object the way Chrome's Local State file nests it. The argument is pasted in
// unchanged, so it has to be valid JSON by itself.
QByteArray localState(const QByteArray &infoCache)
{
    return R"({"profile":{"info_cache":)" + infoCache + "}}";
}
} // namespace

TEST(DorvChromeFiles, LauncherFilesAreRenderedByteForByte)
{
    // The path stands in single quotes for the shell, where an apostrophe cannot be escaped. So
    // Bob's closes the quote, adds an escaped apostrophe and opens the quote again.
    EXPECT_EQ(
        chromeLauncherScript(QStringLiteral("/p/Chrome Profiles/Bob's")),
        QByteArray("#!/bin/sh\n"
                   "# Generated by dorv. Opens Chrome on its own user-data-dir, which is\n"
                   "# what gives this profile an audio process Dorv Output can route.\n"
                   "exec /usr/bin/open -n -a \"Google Chrome\" --args --user-data-dir='/p/Chrome Profiles/Bob'\\''s' "
                   "--no-first-run\n"));
    // The argument is put in double quotes because of the space in the path, and an apostrophe
    // needs no escape there. The browser's path has no such character and stays bare.
    EXPECT_EQ(chromeLauncherDesktopEntry(QStringLiteral("/usr/bin/chromium"),
                                         QStringLiteral("/p/Chrome Profiles/Bob's"), QStringLiteral("Bob's"),
                                         std::nullopt),
              QByteArray("[Desktop Entry]\nType=Application\nName=Chrome (Bob's)\n"
                         "Exec=/usr/bin/chromium \"--user-data-dir=/p/Chrome Profiles/Bob's\" --no-first-run\n"
                         "X-Dorv-Generated=true\n"));
    // Two rounds of escaping apply: the Exec quoting puts a backslash before the quote, the dollar
    // sign and the backslash, then the rules for string values double every backslash. So a dollar
    // sign ends up behind two backslashes, and one backslash becomes four.
    EXPECT_EQ(desktopExecArgument(QStringLiteral("a\"b$c\\d")), QStringLiteral("\"a\\\\\"b\\\\$c\\\\\\\\d\""));
    // A single percent sign starts a field code in an Exec line, so a literal one is doubled.
    EXPECT_EQ(desktopExecArgument(QStringLiteral("100%")), QStringLiteral("\"100%%\""));
    // The name is shown as typed, but the identifier takes the suffix, in which the slash and the
    // colon have become hyphens.
    EXPECT_EQ(chromeLauncherInfoPlist(QStringLiteral("a/b:c")),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                         "<plist version=\"1.0\">\n<dict>\n"
                         "\t<key>CFBundleDisplayName</key>\n\t<string>Chrome (a/b:c)</string>\n"
                         "\t<key>CFBundleExecutable</key>\n\t<string>launch</string>\n"
                         "\t<key>CFBundleIdentifier</key>\n\t<string>com.jqv.dorv.chrome-profile.a-b-c</string>\n"
                         "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
                         "\t<key>CFBundleName</key>\n\t<string>Chrome (a/b:c)</string>\n"
                         "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
                         "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
                         "\t<key>CFBundleVersion</key>\n\t<string>1</string>\n"
                         "</dict>\n</plist>\n"));
    // Different names can share a suffix, so a suffix alone does not tell two profiles apart.
    EXPECT_EQ(chromeLauncherSuffix(QStringLiteral("Work!")), chromeLauncherSuffix(QStringLiteral("Work?")));
}

TEST(DorvChromeFiles, LocalStateGivesSortedAccountsAndSourceProfilesInFileNameOrder)
{
    const TestFolder folder;
    // An empty account, an entry that is no object and an account that is no text are passed over.
    // The same account in two profiles is listed twice.
    ASSERT_TRUE(writeFile(folder.file(QStringLiteral("one/Local State")),
                          localState(R"({"P1":{"user_name":"B"},"P2":{"user_name":""},"P3":{"user_name":"A"},)"
                                     R"("P4":{"user_name":"A"},"P5":7,"P6":{"user_name":3}})")));
    EXPECT_EQ(readChromeLocalStateProfiles(folder.file(QStringLiteral("one"))), (QStringList{"A", "A", "B"}));
    EXPECT_TRUE(readChromeLocalStateProfiles(folder.file(QStringLiteral("missing"))).isEmpty());
    // A profile part of the wrong kind reads like an absent file: an empty list and no error.
    ASSERT_TRUE(writeFile(folder.file(QStringLiteral("bad/Local State")), "{\"profile\":[]}"));
    EXPECT_TRUE(readChromeLocalStateProfiles(folder.file(QStringLiteral("bad"))).isEmpty());

    // Profile 2 comes before Profile 10 because the digits are compared as a number. For the name,
    // gaia_name is used when present, even if empty, so "Work" is ignored; without it comes name,
    // and after that the folder's own name.
    ASSERT_TRUE(writeFile(
        folder.file(QStringLiteral("own/Local State")),
        localState(R"({"Profile 10":{"gaia_name":"","name":"Work"},"Default":{"name":"Home","user_name":"me@x"},)"
                   R"("Profile 2":{},"Broken":1})")));
    const QList<DorvChromeSourceProfile> sources = listChromeSourceProfiles(folder.file(QStringLiteral("own")));
    EXPECT_EQ(sources, (QList<DorvChromeSourceProfile>{
                           {"Default", "me@x", "Home"}, {"Profile 2", "", "Profile 2"}, {"Profile 10", "", ""}}));
}

TEST(DorvChromeFiles, ImportCopiesCompleteProfilesOnlyAndReusesAnExistingOne)
{
    ConsoleRecorder console;
    const TestFolder folder;
    const QString source = folder.file(QStringLiteral("source/Default"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/Preferences"), "{}"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/Extensions/x/manifest.json"), "{\"x\":1}"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/Singleton Lock"), "host-1"));
    const QString destination = folder.file(QStringLiteral("instance/Default"));
    // Just the parent is made. A destination that already exists would be taken for an earlier
    // import and reused.
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("instance"))));

    importChromeProfile(source, destination, QStringLiteral("me@x"));
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral("/Extensions/x/manifest.json")));
    // The lock file belongs to the browser that uses the source folder, so it must not travel with
    // the copy.
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/Singleton Lock")));
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvOutput] Imported Chrome profile me@x → ") + destination));
    // Nothing but the finished profile is left beside it, so any folder used on the way has been
    // moved or removed.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("instance"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"Default"});

    importChromeProfile(source, destination, QStringLiteral("me@x"));
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvOutput] Reusing the Chrome profile already at ") + destination));

    // Turns the thrown error into its text; an empty result means that the import went through.
    const auto failure = [](const QString &from, const QString &to) -> QString {
        try {
            importChromeProfile(from, to, QStringLiteral("x"));
        } catch (const DorvChromeProfileError &error) {
            return error.text();
        }
        return {};
    };
    // The destination exists from the import above, and still the absent source is reported, so
    // the source is checked before an existing copy is reused.
    EXPECT_EQ(failure(folder.file(QStringLiteral("Gone")), destination),
              QStringLiteral("Couldn't copy that profile: Gone is no longer there."));
    // A destination whose parent is a file: both copies fail and nothing partial stays.
    ASSERT_TRUE(writeFile(folder.file(QStringLiteral("blocked")), "file"));
    const QString text = failure(source, folder.file(QStringLiteral("blocked/Default")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Couldn't copy that profile: "))) << text.toStdString();
    // The reasons of the two failed attempts are joined by a semicolon, so finding one shows that
    // the second attempt was made and reported as well.
    EXPECT_TRUE(text.contains(QStringLiteral("; ")));
}

TEST(DorvOutputManager, CreatingInstancesChecksInOrderAndWritesFolderAndLauncher)
{
    ConsoleRecorder console;
    OutputManagerBench bench;
    auto manager = bench.make();
    // No browser is set yet either, so this answer shows that the name is checked before the
    // browser.
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("   ")), QStringLiteral("Give the profile a name."));
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("Work")),
              QStringLiteral("Google Chrome isn't installed."));
    // Both refusals come before any folder is made.
    EXPECT_FALSE(QFileInfo::exists(manager->chromeProfilesFolder()));

    bench.browser =
        DorvChromeBrowser{QStringLiteral("/usr/bin/chromium"), bench.folder.file(QStringLiteral("own")), std::nullopt};
    // The blanks around the name are cut off before it is used for the folder, the launcher and
    // the list.
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("  Work  ")), QString());
    const QString work = manager->chromeProfilesFolder() + QStringLiteral("/Work");
    EXPECT_EQ(manager->chromeProfiles(), (QList<DorvChromeProfile>{{work, QStringLiteral("Work")}}));
    EXPECT_TRUE(QFileInfo(work).isDir());
    QFile launcher(bench.folder.file(QStringLiteral("data/applications/Chrome (Work).desktop")));
    ASSERT_TRUE(launcher.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        launcher.readAll().contains("Exec=/usr/bin/chromium \"--user-data-dir=" + work.toUtf8() + "\" --no-first-run"));
    EXPECT_EQ(decodeDorvChromeProfiles(*bench.preferences.data(DorvOutputManager::chromeProfilesKey)),
              manager->chromeProfiles());

    // Names are compared without regard to case, and the message repeats the name as it was typed
    // now.
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("work")),
              QStringLiteral("There's already a profile called \"work\"."));
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("a/b:c")), QString());
    EXPECT_TRUE(QFileInfo::exists(bench.folder.file(QStringLiteral("data/applications/Chrome (a-b-c).desktop"))));
    EXPECT_EQ(manager->chromeProfiles().last().name, QStringLiteral("a/b:c"));
    // Differs from the stored name, but both turn into a-b-c on disk, so the comparison has to
    // cover the folder name too.
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("a:b/c")),
              QStringLiteral("There's already a profile called \"a:b/c\"."));
    // As folder names these would mean the profiles folder itself and its parent, so they are
    // refused at the folder step and add nothing to the list.
    for (const QString &name : {QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_TRUE(createOutputProfile(bench, *manager, name)
                        .startsWith(QStringLiteral("Couldn't create the profile folder: ")));
    }
    QStringList folders = QDir(manager->chromeProfilesFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // This sort goes by character code, which puts the capital W before the small a.
    folders.sort();
    EXPECT_EQ(folders, (QStringList{"Work", "a-b-c"}));
    EXPECT_EQ(manager->chromeProfiles().size(), 2);

    manager->launchChromeProfile(work, QStringLiteral("Work"));
    EXPECT_EQ(bench.launched, QStringList{"/usr/bin/chromium --user-data-dir=" + work});
}

TEST(DorvOutputManager, InstancesCopyASourceCountAccountsAndRemoveCleanly)
{
    OutputManagerBench bench;
    bench.browser =
        DorvChromeBrowser{QStringLiteral("/usr/bin/chromium"), bench.folder.file(QStringLiteral("own")), std::nullopt};
    ASSERT_TRUE(writeFile(bench.folder.file(QStringLiteral("own/Profile 2/Preferences")), "{}"));
    auto manager = bench.make();

    // The name is free and the browser is set, so creation gets as far as the copy. The new folder
    // stays behind when that fails, but no profile is recorded.
    const DorvChromeSourceProfile gone{QStringLiteral("Profile 9"), QString(), QStringLiteral("Nine")};
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("Nine"), gone),
              QStringLiteral("Couldn't copy that profile: Profile 9 is no longer there."));
    EXPECT_TRUE(QFileInfo(manager->chromeProfilesFolder() + QStringLiteral("/Nine")).isDir());
    EXPECT_TRUE(manager->chromeProfiles().isEmpty());

    const DorvChromeSourceProfile two{QStringLiteral("Profile 2"), QStringLiteral("me@x"), QStringLiteral("Me")};
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("Two"), two), QString());
    const QString id = manager->chromeProfilesFolder() + QStringLiteral("/Two");
    // Whatever the source folder was called, its copy becomes Default inside the new instance.
    EXPECT_TRUE(QFileInfo::exists(id + QStringLiteral("/Default/Preferences")));

    ASSERT_TRUE(writeFile(id + QStringLiteral("/Local State"), localState(R"({"Default":{"user_name":"me@x"}})")));
    manager->refreshChromeProfileAccounts();
    // A single account is left out of the map; an instance gets an entry when it holds more than
    // one.
    EXPECT_TRUE(manager->chromeProfileAccounts().empty());
    ASSERT_TRUE(writeFile(id + QStringLiteral("/Local State"),
                          localState(R"({"Default":{"user_name":"me@x"},"Profile 1":{"user_name":"you@x"}})")));
    manager->refreshChromeProfileAccounts();
    EXPECT_EQ(manager->chromeProfileAccounts().at(id), (QStringList{"me@x", "you@x"}));

    manager->setDevice(QStringLiteral("headset"), dorvChromeInstanceKey(id));
    // The launcher is deleted beforehand, so the removal has to cope with one that is already
    // gone.
    QFile::remove(manager->chromeLauncherPath(QStringLiteral("Two")));
    manager->removeChromeProfile(manager->chromeProfiles().at(0));
    EXPECT_TRUE(manager->chromeProfiles().isEmpty());
    EXPECT_EQ(manager->settings().count(dorvChromeInstanceKey(id)), 0u);
    // Removing an instance drops its list entry and its route but keeps the folder with the user's
    // browser data.
    EXPECT_TRUE(QFileInfo(id).isDir());

    // A launcher that went missing comes back.
    EXPECT_EQ(createOutputProfile(bench, *manager, QStringLiteral("Three")), QString());
    QFile::remove(manager->chromeLauncherPath(QStringLiteral("Three")));
    manager->ensureChromeLaunchers();
    EXPECT_TRUE(QFileInfo::exists(manager->chromeLauncherPath(QStringLiteral("Three"))));
}
