/*
 * Checks strict mode where its agent is a systemd user unit with a keep-alive watcher process. The
 * fixture joins a StrictModeManager to a SystemdUserAgents whose detached starts are recorded and
 * not run, so the tests compare the unit file on disk with the list of recorded starts. A last
 * test covers the stored-state functions that tell from preferences alone whether a strict session
 * is still running.
 */
#include "Core/Managers/Support/EngineFixture.h"

#include "Core/Managers/Sessions/StrictModeKeepAlive.h"
#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/KeepAlive.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

using namespace enginetest;

namespace {

class StrictModeOnLinuxTest : public EngineFixture {
protected:
    void SetUp() override { makeEngine(); }
    void TearDown() override
    {
        // The manager holds a raw pointer to the fixture's engine, so it goes before the fixture
        // is torn down.
        strict.reset();
        EngineFixture::TearDown();
    }

    TestFolder folder;
    MemoryPreferences preferences;
    QtProcessRunner runner;
    QList<QStringList> detached;
    // Declared before strict, which keeps a raw pointer to it: members are destroyed in reverse
    // order, so the agents outlive the manager.
    std::unique_ptr<SystemdUserAgents> agents;
    std::unique_ptr<StrictModeManager> strict;
};

} // namespace

TEST_F(StrictModeOnLinuxTest, TheSwitchWritesAndRemovesTheUserUnitWhereTheAgentWouldBe)
{
    SystemdUserAgents::Options options;
    options.configDirectory = folder.file(QStringLiteral("config"));
    options.executablePath = QStringLiteral("/opt/dorv/bin/dorv");
    // Records the program and its arguments as one row and reports success, so no process is
    // started.
    options.startDetached = [this](const QString &program, const QStringList &arguments) {
        detached << (QStringList{program} + arguments);
        return true;
    };
    agents = std::make_unique<SystemdUserAgents>(runner, options);
    strict = std::make_unique<StrictModeManager>(
        StrictModeManager::Services{&preferences, agents.get(), engine.get(), &clock, &alerts});
    const QString unit = folder.file(QStringLiteral("config/systemd/user/com.jqv.dorv-Mac.keepalive.service"));
    EXPECT_EQ(strict->launchAgentURL(), unit);

    strict->setStrictModeEnabled(true);
    QFile file(unit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // unitText gives an optional, which is dereferenced here because this path is one that a unit
    // can hold.
    EXPECT_EQ(file.readAll(), *SystemdUserAgents::unitText(QStringLiteral("/opt/dorv/bin/dorv")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [StrictMode] Launch Agent installed and loaded")));
    // Switching on starts exactly one watcher at once, besides writing the unit.
    EXPECT_EQ(detached, (QList<QStringList>{{QStringLiteral("/opt/dorv/bin/dorv"), QStringLiteral("--keep-alive")}}));

    strict->setStrictModeEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(unit));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [StrictMode] Launch Agent uninstalled")));
}

// Nothing but the program keeps the watcher where no user manager runs: a launch with strict
// mode on starts it again, unless one still runs.
TEST_F(StrictModeOnLinuxTest, ALaunchWithStrictModeOnStartsTheWatcherUnlessOneRuns)
{
    bool watcherRuns = false;
    SystemdUserAgents::Options options;
    options.configDirectory = folder.file(QStringLiteral("config"));
    options.executablePath = QStringLiteral("/opt/dorv/bin/dorv");
    options.startDetached = [this](const QString &program, const QStringList &arguments) {
        detached << (QStringList{program} + arguments);
        return true;
    };
    // Captures the flag by reference, so the test can change the answer between two launches.
    options.watcherRuns = [&] { return watcherRuns; };
    agents = std::make_unique<SystemdUserAgents>(runner, options);
    // A launch is a new manager over the same preferences and agents, followed by
    // resumeAtLaunch(). What one launch stored is thus seen by the next.
    const auto launch = [this] {
        strict = std::make_unique<StrictModeManager>(
            StrictModeManager::Services{&preferences, agents.get(), engine.get(), &clock, &alerts});
        strict->resumeAtLaunch();
    };
    const QList<QStringList> oneWatcher{{QStringLiteral("/opt/dorv/bin/dorv"), QStringLiteral("--keep-alive")}};
    const QString unit = folder.file(QStringLiteral("config/systemd/user/com.jqv.dorv-Mac.keepalive.service"));

    // Strict mode is not stored yet, so resuming must neither start a watcher nor write a unit.
    launch();
    EXPECT_TRUE(detached.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(unit));

    // Stored directly and not through the setter, so both the unit and the watcher found
    // afterwards are the work of the launch itself.
    preferences.setBool(QStringLiteral("StrictModeEnabled"), true);
    launch();
    EXPECT_EQ(detached, oneWatcher);
    EXPECT_TRUE(QFileInfo::exists(unit));
    EXPECT_TRUE(strict->isStrictModeEnabled());

    watcherRuns = true;
    // The list of starts is not cleared between launches, so finding the same single row means
    // that no second watcher was started.
    launch();
    EXPECT_EQ(detached, oneWatcher);
}

TEST_F(StrictModeOnLinuxTest, AProgramPathTheUnitCannotHoldIsReportedAndNothingIsWritten)
{
    SystemdUserAgents::Options options;
    options.configDirectory = folder.file(QStringLiteral("config"));
    // A unit file is read line by line, so a line break inside the path would split the command.
    // Installing has to fail before anything is written.
    options.executablePath = QStringLiteral("/opt/dorv\n/bin/dorv");
    options.startDetached = [](const QString &, const QStringList &) { return true; };
    agents = std::make_unique<SystemdUserAgents>(runner, options);
    strict = std::make_unique<StrictModeManager>(
        StrictModeManager::Services{&preferences, agents.get(), engine.get(), &clock, &alerts});
    strict->setStrictModeEnabled(true);
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("❌ [StrictMode] Failed to install Launch Agent: ")));
    EXPECT_FALSE(QFileInfo::exists(*strict->launchAgentURL()));
    // Only the installation failed; the user's setting stays on.
    EXPECT_TRUE(strict->isStrictModeEnabled());
}

TEST(StrictModeKeepAlive, RestartsOnlyWhileStrictModeIsOnAndAStoredSessionLasts)
{
    const QDateTime now(QDate(2024, 3, 4), QTime(9, 0), QTimeZone::utc());
    const auto store = [](MemoryPreferences &preferences, const QList<MacDorvingSession> &sessions) {
        preferences.setData(QStringLiteral("MacDorvingSessions"), QJsonDocument(Json::encodeList(sessions)).toJson());
    };
    MemoryPreferences preferences;
    EXPECT_FALSE(isStrictSessionRunning(preferences, now));
    // Started 600 seconds ago for 3600, so 3000 are left. The answer is still false because strict
    // mode is not stored as on.
    store(preferences, {makeSession(now.addSecs(-600), 3600, {}, {})});
    EXPECT_FALSE(isStrictSessionRunning(preferences, now));
    preferences.setBool(QStringLiteral("StrictModeEnabled"), true);
    EXPECT_TRUE(isStrictModeStored(preferences));
    EXPECT_TRUE(isStrictSessionRunning(preferences, now));
    // The end falls exactly on now (-3600 + 3600 = 0), and a session at its end no longer counts
    // as running.
    store(preferences, {makeSession(now.addSecs(-3600), 3600, {}, {})});
    EXPECT_FALSE(isStrictSessionRunning(preferences, now));
    // Data that cannot be decoded counts as no session instead of as an error.
    preferences.setData(QStringLiteral("MacDorvingSessions"), "not json");
    EXPECT_FALSE(isStrictSessionRunning(preferences, now));
}
