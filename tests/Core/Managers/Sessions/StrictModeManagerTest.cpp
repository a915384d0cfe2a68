/*
 * Checks when strict mode refuses to quit, what its alert says, and how its switch installs and
 * removes the launchd agent. The fixture ties a StrictModeManager to a simulated launchd, a
 * temporary library folder, in-memory preferences and the engine fixture's sessions. A quit is
 * judged from the setting, the engine's sessions and the origin of the request. The agent tests
 * follow the switch from the saved setting through the file to the launchctl call, and break one
 * of these steps at a time.
 */
#include "Core/Managers/Support/EngineFixture.h"

#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/LaunchAgents.h"
#include "Platform/System/PropertyList.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace enginetest;

namespace {

const QString agentName = QStringLiteral("com.jqv.dorv-Mac.keepalive.plist");
const QString executable = QStringLiteral("/opt/dorv/bin/dorv");

class StrictModeTest : public EngineFixture {
protected:
    void SetUp() override { makeEngine(); }

    // Called by each test and not in SetUp, because the manager reads the stored setting when it
    // is created; a test that needs strict mode on stores it first.
    StrictModeManager &makeStrictMode()
    {
        StrictModeManager::Services s;
        s.preferences = &preferences;
        s.launchAgents = &agents;
        s.engine = engine.get();
        s.clock = &clock;
        s.alerts = &alerts;
        strict = std::make_unique<StrictModeManager>(s);
        return *strict;
    }

    QString agentPath() const { return library + QStringLiteral("/LaunchAgents/") + agentName; }

    void TearDown() override
    {
        // Released first, since it holds a raw pointer to the engine that the base fixture owns.
        strict.reset();
        EngineFixture::TearDown();
    }

    TestFolder folder;
    // The initialisers depend on the declaration order: library needs folder, and agents further
    // down needs launchd and library. Moving one of them up would use a member that is not yet
    // built.
    QString library = folder.file(QStringLiteral("Users/me/Library"));
    MemoryPreferences preferences;
    SimulatedLaunchd launchd;
    ProcessLaunchAgents agents{launchd, library, executable};
    SimulatedAlerts alerts;
    std::unique_ptr<StrictModeManager> strict;
};

// One row of inputs with the expected answer in blocked.
struct StrictQuitCase {
    const char *name;
    bool strictMode;
    bool sessionRuns;
    StrictModeManager::QuitOrigin origin;
    bool blocked;
};

class StrictModeQuitTest : public StrictModeTest, public ::testing::WithParamInterface<StrictQuitCase> {};

TEST_P(StrictModeQuitTest, Quit_IsRefusedOnlyForTheUserWhileStrictModeIsOnAndASessionRuns)
{
    const StrictQuitCase c = GetParam();
    preferences.setBool(QStringLiteral("StrictModeEnabled"), c.strictMode);
    // The session starts before the manager exists, so a block here shows that the manager asks
    // the engine and does not count starts it has witnessed.
    if (c.sessionRuns)
        startNew(QStringLiteral("Focus"), 600, {QStringLiteral("app.one")}, {});
    // Sessions of other devices never count.
    store.active.append(DorvingSession{});

    auto &manager = makeStrictMode();

    EXPECT_EQ(manager.isQuitBlocked(c.origin), c.blocked);
}

using Origin = StrictModeManager::QuitOrigin;
// Only the first row blocks. Dropping the setting or the session frees the user, and the last
// three rows keep both but come from the system, so logging out, restarting and shutting down are
// not held up.
INSTANTIATE_TEST_SUITE_P(Cases, StrictModeQuitTest,
                         ::testing::Values(StrictQuitCase{"OnWithSession", true, true, Origin::user, true},
                                           StrictQuitCase{"OnWithoutSession", true, false, Origin::user, false},
                                           StrictQuitCase{"OffWithSession", false, true, Origin::user, false},
                                           StrictQuitCase{"LogOut", true, true, Origin::logOut, false},
                                           StrictQuitCase{"Restart", true, true, Origin::restart, false},
                                           StrictQuitCase{"ShutDown", true, true, Origin::shutDown, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StrictModeTest, QuitIsAllowedAgainOnceTheSessionEnds)
{
    preferences.setBool(QStringLiteral("StrictModeEnabled"), true);
    auto &manager = makeStrictMode();
    startNew(QStringLiteral("Focus"), 600, {QStringLiteral("app.one")}, {});
    // Called without an origin, the question is answered as for a quit by the user.
    EXPECT_TRUE(manager.isQuitBlocked());

    // Exactly the session's duration; quitting is free again at the end itself and not some time
    // after it.
    advance(sec(600));

    EXPECT_FALSE(manager.isQuitBlocked());
}

// Minutes are rounded down and never shown as zero on their own: 59 seconds read "< 1m" and 3599
// read "59m". From an hour on both parts appear, so 3600 gives "1h 0m" and 7500 = 2 * 3600 + 300
// gives "2h 5m".
TEST(StrictModeTimeText, RemainingTime_ReadsInHoursAndMinutes)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "< 1m"}, {45, "< 1m"},  {59, "< 1m"},    {60, "1m"},
        {90, "1m"},  {3599, "59m"}, {3600, "1h 0m"}, {7500, "2h 5m"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(StrictModeManager::remainingTimeText(seconds), QString::fromUtf8(text)) << seconds;
}

TEST_F(StrictModeTest, QuitAlert_ShowsTheLongestTimeLeft)
{
    preferences.setBool(QStringLiteral("StrictModeEnabled"), true);
    auto &manager = makeStrictMode();
    startNew(QStringLiteral("Short"), 600, {QStringLiteral("app.one")}, {});
    // The alert must take the longer of the two: 7500 seconds read as 2h 5m, where the first
    // session alone would give 10m.
    startNew(QStringLiteral("Long"), 7500, {QStringLiteral("app.two")}, {});

    manager.showQuitBlockedAlert();

    const auto shown = alerts.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style, Alert::Style::Warning);
    EXPECT_EQ(shown[0].messageText, QStringLiteral("Cannot Quit During Dorving"));
    EXPECT_EQ(shown[0].informativeText,
              QStringLiteral("Strict Mode is enabled. You cannot quit Dorv while a dorving session is active.\n\n"
                             "The session will end in 2h 5m."));
    EXPECT_EQ(shown[0].buttons, QStringList{QStringLiteral("OK")});
}

TEST_F(StrictModeTest, QuitAlert_CountsAPassedEndAsNothingLeft)
{
    auto &manager = makeStrictMode();
    // Began 700 seconds ago for 600, so its end passed 100 seconds ago while the engine still
    // lists it. The text has to treat the negative rest as zero.
    engine->startSession(makeSession(now().addSecs(-700), 600, {QStringLiteral("app.one")}, {}),
                         QStringLiteral("Over"));
    settle();
    ASSERT_EQ(engine->currentSessions().size(), 1);

    EXPECT_TRUE(manager.quitBlockedInformativeText().endsWith(QStringLiteral("The session will end in < 1m.")));

    // With a second session the largest rest wins: 90 seconds, shown as 1m, against the one
    // already over.
    startNew(QStringLiteral("Ninety"), 90, {QStringLiteral("app.two")}, {});
    EXPECT_TRUE(manager.quitBlockedInformativeText().endsWith(QStringLiteral("The session will end in 1m.")));
}

TEST_F(StrictModeTest, StoredSetting_IsReadAtCreationWithoutTouchingTheAgent)
{
    preferences.setBool(QStringLiteral("StrictModeEnabled"), true);

    auto &manager = makeStrictMode();

    EXPECT_TRUE(manager.isStrictModeEnabled());
    // Creating the manager only reads the setting. Loading or writing the agent is left to the
    // switch.
    EXPECT_TRUE(launchd.calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(agentPath()));
}

TEST_F(StrictModeTest, SwitchingOn_WritesTheAgentThatStartsTheExecutableAndLoadsIt)
{
    auto &manager = makeStrictMode();
    // The folder does not exist beforehand, so installing has to create it.
    ASSERT_FALSE(QFileInfo::exists(library + QStringLiteral("/LaunchAgents")));

    manager.setStrictModeEnabled(true);

    EXPECT_EQ(preferences.boolValue(QStringLiteral("StrictModeEnabled")), std::optional<bool>(true));
    QFile file(agentPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto plist = PropertyList::parse(file.readAll());
    ASSERT_TRUE(plist);
    const QVariantMap agent = plist->toMap();
    // A QVariantMap lists its keys sorted, hence the alphabetical order. Comparing the whole list
    // also catches an extra key.
    EXPECT_EQ(agent.keys(), (QStringList{"KeepAlive", "Label", "ProgramArguments", "RunAtLoad", "ThrottleInterval"}));
    EXPECT_EQ(agent.value("Label").toString(), QStringLiteral("com.jqv.dorv-Mac.keepalive"));
    EXPECT_EQ(agent.value("ProgramArguments").toList(), QVariantList{executable});
    // With SuccessfulExit set to false, launchd starts the program again only after it ended with
    // a failure, so a normal quit stays a quit.
    EXPECT_EQ(agent.value("KeepAlive").toMap(), (QVariantMap{{QStringLiteral("SuccessfulExit"), false}}));
    // Loading the agent must not launch the program, which is already running when the user flips
    // the switch.
    EXPECT_EQ(agent.value("RunAtLoad"), QVariant(false));
    EXPECT_EQ(agent.value("ThrottleInterval"), QVariant(qint64(5)));

    EXPECT_EQ(launchd.calls(), (QList<QStringList>{{QStringLiteral("load"), agentPath()}}));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [StrictMode] Launch Agent installed and loaded")));

    // A killed application is opened again; one that quits normally is not.
    EXPECT_EQ(launchd.programExited(executable, -1, true), (QList<QStringList>{{executable}}));
    EXPECT_TRUE(launchd.programExited(executable, 0, false).isEmpty());
}

TEST_F(StrictModeTest, SwitchingOn_WhenTheLoadFailsKeepsTheFileAndSaysSo)
{
    // Makes the launchctl call fail while writing the file still works.
    launchd.setUnavailable(true);
    auto &manager = makeStrictMode();

    manager.setStrictModeEnabled(true);

    EXPECT_TRUE(console.containsSubstring(QStringLiteral("❌ [StrictMode] launchctl failed: ")));
    EXPECT_TRUE(
        console.contains(QStringLiteral("⚠️ [StrictMode] Launch Agent installed but load may have failed")));
    // The file is kept after a failed load. launchd reads its agents folder at login, so the agent
    // can still take effect then.
    EXPECT_TRUE(QFileInfo::exists(agentPath()));
    EXPECT_TRUE(manager.isStrictModeEnabled());
}

TEST_F(StrictModeTest, SwitchingOn_WithoutALibraryFolderSavesTheSettingOnly)
{
    // Without a library folder there is no path for the agent, so neither a file nor a launchctl
    // call is possible; the setting is saved all the same.
    ProcessLaunchAgents noLibrary(launchd, std::nullopt, executable);
    StrictModeManager::Services s{&preferences, &noLibrary, engine.get(), &clock, &alerts};
    StrictModeManager manager(s);

    manager.setStrictModeEnabled(true);

    EXPECT_TRUE(console.contains(QStringLiteral("❌ [StrictMode] Could not determine Launch Agent path")));
    EXPECT_EQ(preferences.boolValue(QStringLiteral("StrictModeEnabled")), std::optional<bool>(true));
    EXPECT_TRUE(launchd.calls().isEmpty());

    // Switching off needs the same path, so it makes no unload call either.
    manager.setStrictModeEnabled(false);
    EXPECT_TRUE(launchd.calls().isEmpty());
}

TEST_F(StrictModeTest, SwitchingOn_WhenTheFileCannotBeWrittenLoadsNothing)
{
    // A file where the LaunchAgents folder should be.
    QDir().mkpath(library);
    // With a plain file at this path the folder cannot be created, so the agent's file has no
    // place to go.
    QFile blocker(library + QStringLiteral("/LaunchAgents"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto &manager = makeStrictMode();

    manager.setStrictModeEnabled(true);

    EXPECT_TRUE(console.containsSubstring(QStringLiteral("❌ [StrictMode] Failed to install Launch Agent: ")));
    // The load comes only after a successful write; otherwise launchctl would be given a path with
    // no file behind it.
    EXPECT_TRUE(launchd.calls().isEmpty());
    EXPECT_TRUE(manager.isStrictModeEnabled());
}

TEST_F(StrictModeTest, SwitchingOff_UnloadsAndRemovesTheAgent)
{
    auto &manager = makeStrictMode();
    manager.setStrictModeEnabled(true);

    manager.setStrictModeEnabled(false);

    // The last call is checked because switching on has already added a load to the list.
    EXPECT_EQ(launchd.calls().last(), (QStringList{QStringLiteral("unload"), agentPath()}));
    EXPECT_FALSE(QFileInfo::exists(agentPath()));
    EXPECT_FALSE(launchd.job(QStringLiteral("com.jqv.dorv-Mac.keepalive")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [StrictMode] Launch Agent uninstalled")));
    EXPECT_EQ(preferences.boolValue(QStringLiteral("StrictModeEnabled")), std::optional<bool>(false));
}

TEST_F(StrictModeTest, SwitchingOff_WithoutAnAgentFileOnlyRunsUnload)
{
    auto &manager = makeStrictMode();
    console.clear();

    manager.setStrictModeEnabled(false);

    // The unload is tried even with no file on disk, as launchd may still hold the job. Since
    // nothing was deleted, no line about uninstalling is printed.
    EXPECT_EQ(launchd.calls(), (QList<QStringList>{{QStringLiteral("unload"), agentPath()}}));
    EXPECT_TRUE(console.lines().isEmpty());
}

} // namespace
