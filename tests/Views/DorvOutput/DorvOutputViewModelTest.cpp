#include "Audio/SoundServerStatus.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/TestSupport.h"
#include "Views/DorvOutput/DorvOutputSettingsViewModel.h"
#include "Views/DorvOutput/DorvOutputSheetModels.h"

#include <gtest/gtest.h>


namespace {
class OutputViewRouting final : public DorvOutputRouting {
public:
    // The completion runs inside the call and the requested specs are ignored, so the same keys
    // and failures come back whatever is asked for. Fill both containers before the engine starts,
    // or the first apply reports nothing.
    void apply(DorvOutputSpecs, Completion completion) override { completion(keys, failures); }
    void setVolume(const QString &, float) override {}
    void stopAll() override {}
    std::set<QString> keys;
    std::map<QString, QString> failures;
};

// Owns everything the manager is given by pointer. Each test declares the bench before the
// manager, so the manager is destroyed first.
struct OutputViewBench {
    MemoryPreferences preferences;
    SimulatedMainLoop mainLoop;
    SimulatedWorkspace workspace;
    std::shared_ptr<OutputViewRouting> router = std::make_shared<OutputViewRouting>();
    // Exactly one device: the "Only one output device" footnote depends on that count. Routes name
    // it by the lower-case "headset", and the label shown for it is "Headset".
    std::vector<AudioDeviceInfo> devices{{1, QStringLiteral("headset"), QStringLiteral("Headset"), false, true}};
    TestFolder folder;

    std::unique_ptr<DorvOutputManager> make(const DorvOutputSettingsMap &settings)
    {
        // Stored before the manager is constructed, so the settings are already there whenever the
        // manager reads them.
        preferences.setData(DorvOutputManager::settingsKey, encodeDorvOutputSettings(settings));
        DorvOutputServices services;
        services.preferences = &preferences;
        services.mainLoop = &mainLoop;
        services.workspace = &workspace;
        services.router = router;
        // Captures the bench itself and returns the list as it is at the time of the call, so the
        // bench must stay where it is while the manager lives.
        services.listOutputDevices = [this] { return devices; };
        // Points into the bench's own folder, so the manager is not given the user's real
        // applications folder.
        services.chrome.applicationsFolder = folder.file(QStringLiteral("applications"));
        auto manager = std::make_unique<DorvOutputManager>(services);
        manager->startEngine();
        // Runs what is queued on the simulated loop before the manager is handed out, so that
        // tests begin from a settled state.
        mainLoop.runPending();
        return manager;
    }
    // A live route, a failed one, one ready to route and one routed nowhere.
    std::unique_ptr<DorvOutputManager> makeWithEveryStatus()
    {
        // "ready" is in neither container: it has a device but no result yet. "plain" has no
        // device at all, so there is nothing to route.
        router->keys = {QStringLiteral("live")};
        router->failures = {{QStringLiteral("failed"), QStringLiteral("Couldn't tap the app's audio (7).")}};
        return make({{QStringLiteral("live"), {QStringLiteral("headset"), 1.0f}},
                     {QStringLiteral("failed"), {QStringLiteral("headset"), 1.0f}},
                     {QStringLiteral("ready"), {QStringLiteral("headset"), 1.0f}},
                     {QStringLiteral("plain"), {std::nullopt, 1.0f}}});
    }
};
} // namespace

// The rows pin which rule wins when several could apply. A failure comes first, even for an app
// that is not running; then a closed app gets the caller's text; then a live route reads "Routing"
// and a waiting one "Ready". A key without a device, or one the settings don't hold, gives an
// empty line.
TEST(DorvOutputSettingsViewModel, StatusLinesFollowTheirOrderOfRules)
{
    OutputViewBench bench;
    auto manager = bench.makeWithEveryStatus();
    using Line = DorvOutputSettingsViewModel::StatusLine;
    const struct {
        QString key;
        bool running;
        Line line;
    } cases[] = {
        {QStringLiteral("failed"),
         false,
         {QStringLiteral("Couldn't tap the app's audio (7)."), QStringLiteral("failure")}},
        {QStringLiteral("ready"), false, {QStringLiteral("Not open"), QStringLiteral("secondary")}},
        {QStringLiteral("live"), true, {QStringLiteral("Routing"), QStringLiteral("routing")}},
        {QStringLiteral("ready"),
         true,
         {QStringLiteral("Ready - routes as soon as it plays"), QStringLiteral("secondary")}},
        {QStringLiteral("plain"), true, {}},
        {QStringLiteral("nothing"), true, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DorvOutputSettingsViewModel::statusLine(*manager, c.key, c.running, QStringLiteral("Not open")),
                  c.line)
            << c.key.toStdString();
    // Switching the manager off empties the line even for "ready" with a running app, which read
    // "Ready - routes as soon as it plays" a moment earlier.
    manager->setEnabled(false);
    EXPECT_EQ(DorvOutputSettingsViewModel::statusLine(*manager, QStringLiteral("ready"), true, QString()), Line{});
}

// While the sound server is away nothing can be routed and no device is listed: a route that
// would play (or played) waits for the server, and the footnote says why the list is empty
// instead of asking for a device to be plugged in.
TEST(DorvOutputSettingsViewModel, WhileTheServerIsAwayRoutesWaitAndNoDeviceIsAskedFor)
{
    OutputViewBench bench;
    auto manager = bench.makeWithEveryStatus();
    using Line = DorvOutputSettingsViewModel::StatusLine;
    const Line waiting{QStringLiteral("Waiting for the sound server"), QStringLiteral("secondary")};
    const struct {
        QString key;
        bool running;
        Line line;
    } cases[] = {
        {QStringLiteral("failed"),
         true,
         {QStringLiteral("Couldn't tap the app's audio (7)."), QStringLiteral("failure")}},
        {QStringLiteral("ready"), false, {QStringLiteral("Not open"), QStringLiteral("secondary")}},
        {QStringLiteral("live"), true, waiting},
        {QStringLiteral("ready"), true, waiting},
        {QStringLiteral("plain"), true, {}},
    };
    // The final false says that the server is away. It changes only the lines of routes whose app
    // runs: the failure and the "Not open" text still come before it, and "plain" stays empty.
    for (const auto &c : cases)
        EXPECT_EQ(
            DorvOutputSettingsViewModel::statusLine(*manager, c.key, c.running, QStringLiteral("Not open"), false),
            c.line)
            << c.key.toStdString();

    // Declared in order of use, so that the model goes first at the end of the test, then the
    // status object it points at, then the audio system.
    SimulatedAudioSystem audio;
    SoundServerStatus status(audio, bench.mainLoop);
    DorvOutputSettingsViewModel model;
    model.setManager(manager.get());
    model.setSoundServerObject(&status);
    const QString onlyOne = QStringLiteral(
        "Only one output device is connected. Plug in headphones, speakers, or a display to move an app to it.");
    EXPECT_EQ(model.appFootnotes().at(2), onlyOne);
    audio.setServerAvailable(false);
    // The status object is built on the bench's loop, so the loop is run after each change of the
    // server and before the footnote is read again.
    bench.mainLoop.runPending();
    EXPECT_EQ(
        model.appFootnotes().at(2),
        QStringLiteral("Output devices show again once the sound server is back, and routes start again with it."));
    audio.setServerAvailable(true);
    bench.mainLoop.runPending();
    EXPECT_EQ(model.appFootnotes().at(2), onlyOne);
}

TEST(DorvOutputSettingsViewModel, VolumesDeviceLabelsAndBannerReadAsTheScreenShowsThem)
{
    // The percentage is rounded but the icon goes by the exact volume: 0.004 reads "0%" and still
    // has the plain waveform, because only a true zero is slashed. 0.125 is 12.5 percent, and the
    // half rounds up to 13.
    const struct {
        float volume;
        const char *percent;
        const char *icon;
    } volumes[] = {{0.0f, "0%", "waveform.slash"},
                   {1.0f, "100%", "waveform"},
                   {0.5f, "50%", "waveform"},
                   {0.004f, "0%", "waveform"},
                   {0.125f, "13%", "waveform"}};
    for (const auto &v : volumes) {
        EXPECT_EQ(DorvOutputSettingsViewModel::percentText(v.volume), QLatin1String(v.percent));
        EXPECT_EQ(DorvOutputSettingsViewModel::volumeIcon(v.volume), QLatin1String(v.icon));
    }
    OutputViewBench bench;
    // The flag beside the label says whether a device is set, not whether it is connected. "gone"
    // names a device missing from the list and gives "Unavailable" with true; "quiet" has only a
    // changed volume and gives false.
    auto manager = bench.make({{QStringLiteral("set"), {QStringLiteral("headset"), 1.0f}},
                               {QStringLiteral("gone"), {QStringLiteral("unplugged"), 1.0f}},
                               {QStringLiteral("quiet"), {std::nullopt, 0.5f}}});
    EXPECT_EQ(DorvOutputSettingsViewModel::deviceLabel(*manager, QStringLiteral("set")),
              std::pair(QStringLiteral("Headset"), true));
    EXPECT_EQ(DorvOutputSettingsViewModel::deviceLabel(*manager, QStringLiteral("gone")),
              std::pair(QStringLiteral("Unavailable"), true));
    EXPECT_EQ(DorvOutputSettingsViewModel::deviceLabel(*manager, QStringLiteral("quiet")),
              std::pair(QStringLiteral("No Redirect"), false));

    using Status = MacPermissionsManager::AudioCaptureStatus;
    // Denied shows the banner with the second argument false, and granted hides it with the
    // argument true. For unknown the banner shows when the argument is true.
    EXPECT_TRUE(DorvOutputSettingsViewModel::bannerShown(Status::denied, false));
    EXPECT_FALSE(DorvOutputSettingsViewModel::bannerShown(Status::granted, true));
    EXPECT_FALSE(DorvOutputSettingsViewModel::bannerShown(Status::notDetermined, false));
    EXPECT_TRUE(DorvOutputSettingsViewModel::bannerShown(Status::unknown, true));

    DorvOutputSettingsViewModel model;
    // No sound server object is set here, and the footnote then reads as it does with the server
    // available.
    model.setManager(manager.get());
    EXPECT_EQ(
        model.appFootnotes().at(2),
        QStringLiteral(
            "Only one output device is connected. Plug in headphones, speakers, or a display to move an app to it."));
    // The key goes into the text unchanged, slash and colon included.
    EXPECT_EQ(DorvOutputSettingsViewModel::revealTooltip(QStringLiteral("a/b:c")),
              QStringLiteral("Show \"Chrome (a/b:c)\" in the file manager"));
}

TEST(DorvOutputAppPickerModel, FiltersByNameOnlyWithoutTrimming)
{
    const QList<DorvOutputInstalledApp> apps{
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"), std::nullopt},
        {QStringLiteral("com.apple.MobileSMS"), QStringLiteral("Messages"), std::nullopt},
        {QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), std::nullopt},
        {QStringLiteral("org.example.Two"), QStringLiteral("Two Words"), std::nullopt}};
    const auto names = [&](const QString &text) {
        QStringList out;
        for (const auto &app : DorvOutputAppPickerModel::filteredApps(apps, text))
            out << app.name;
        return out;
    };
    // Case is ignored and a match may start anywhere: "sa" is found in "Safari" and inside
    // "Messages". "apple" occurs only in bundle ids, so it finds nothing. A single space is
    // searched for as it is and finds "Two Words", while an empty text keeps all four apps.
    EXPECT_EQ(names(QStringLiteral("sa")), (QStringList{"Safari", "Messages"}));
    EXPECT_EQ(names(QStringLiteral("apple")), QStringList());
    EXPECT_EQ(names(QStringLiteral(" ")), QStringList{"Two Words"});
    EXPECT_EQ(names(QString()).size(), 4);
}

TEST(DorvChromeProfileSheetModel, SelectingFillsAnEmptyNameOnceAndAFailureStaysForAnotherTry)
{
    OutputViewBench bench;
    auto manager = bench.make({});
    DorvChromeProfileSheetModel sheet;
    sheet.setManager(manager.get());
    sheet.setSources({{QStringLiteral("Default"), QString(), QStringLiteral("Work")},
                      {QStringLiteral("Profile 2"), QStringLiteral("me@x"), QStringLiteral("Me")}});
    // Setting the sources already selects the first row, before any call to select().
    EXPECT_TRUE(sheet.sourceRows().at(0).toMap().value(QStringLiteral("selected")).toBool());
    EXPECT_EQ(sheet.sourceRows().at(1).toMap().value(QStringLiteral("subtitle")).toString(), QString());
    sheet.select(0);
    EXPECT_EQ(sheet.name(), QStringLiteral("Work"));
    // The name is no longer empty, so choosing "Me" leaves "Work" in place. A typed name would be
    // lost if each selection wrote it.
    sheet.select(1);
    EXPECT_EQ(sheet.name(), QStringLiteral("Work"));
    sheet.select(-1);
    EXPECT_EQ(sheet.selectedIndex(), -1);

    // A name of blanks only counts as empty. create() checks this itself, so calling it while
    // canAdd() is false gives a message instead of starting work.
    sheet.setName(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.canAdd());
    int dismissed = 0;
    QObject::connect(&sheet, &DorvChromeProfileSheetModel::dismissRequested, [&] { ++dismissed; });
    sheet.create();
    EXPECT_EQ(sheet.errorMessage(), QStringLiteral("Give the profile a name."));
    EXPECT_FALSE(sheet.isWorking());
    // With a usable name create() gets as far as looking for Chrome, and the new message replaces
    // the old one. The dismiss count stays at zero through both failures, so the sheet remains
    // open.
    sheet.setName(QStringLiteral("Work"));
    sheet.create();
    EXPECT_EQ(sheet.errorMessage(), QStringLiteral("Google Chrome isn't installed."));
    EXPECT_EQ(dismissed, 0);
}

// Leaving the screen (its model goes with it) stops the watching of launches and quits when no
// route needs it.
TEST(DorvOutputSettingsViewModel, TheScreenWatchesRunningAppsOnlyWhileItIsShown)
{
    OutputViewBench bench;
    auto manager = bench.make({});
    EXPECT_FALSE(manager->isWatchingApplications());
    {
        DorvOutputSettingsViewModel model;
        model.setManager(manager.get());
        // Called twice on purpose: a second appear() must not add a watch that outlives the model,
        // since the single destruction below has to end the watching.
        model.appear();
        model.appear();
        bench.mainLoop.runPending();
        EXPECT_TRUE(manager->isWatchingApplications());
    }
    EXPECT_FALSE(manager->isWatchingApplications());
}
