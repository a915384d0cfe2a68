/*
 * Runs launchctl requests through ProcessLaunchAgents against a SimulatedLaunchd, so no real
 * launchd takes part. A typical test writes a property list into a temporary folder, hands its
 * path to runLaunchctl, and then asks the simulation which jobs it holds or what it would restart
 * when a program ends. The fixture's agents and launchd work on the same simulation, so a load
 * made through the one shows up in the other. A job has to be loaded before programExited can
 * report a restart for it.
 */
#include "Platform/System/LaunchAgents.h"
#include "Platform/System/PropertyList.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString label = QStringLiteral("com.example.keepalive");

class LaunchAgentsTest : public ::testing::Test {
protected:
    // The file is named after label whatever the list itself contains, so a second call in the
    // same test overwrites the first agent. The local QFile closes on return, which puts the whole
    // list on disk before a load reads it. The open is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    QString writeAgent(const QVariantMap &plist)
    {
        const QString path = folder.file(QStringLiteral("Library/LaunchAgents/") + label + QStringLiteral(".plist"));
        QDir().mkpath(folder.file(QStringLiteral("Library/LaunchAgents")));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PropertyList::serialize(plist));
        return path;
    }

    // SuccessfulExit set to false asks for a restart after a failed end and none after a clean
    // one. RunAtLoad is false so that loading alone launches nothing, and a launch seen later can
    // be blamed on the program's end.
    static QVariantMap keepAliveAgent(const QString &program)
    {
        return {{QStringLiteral("Label"), label},
                {QStringLiteral("ProgramArguments"), QVariantList{program}},
                {QStringLiteral("KeepAlive"), QVariantMap{{QStringLiteral("SuccessfulExit"), false}}},
                {QStringLiteral("RunAtLoad"), false},
                {QStringLiteral("ThrottleInterval"), qint64(5)}};
    }

    // The order of these members matters: agents is built from launchd and folder, so both must be
    // declared before it, and they are then destroyed after it.
    TestFolder folder;
    SimulatedLaunchd launchd;
    ProcessLaunchAgents agents{launchd, folder.file(QStringLiteral("Library")), QStringLiteral("/opt/dorv/dorv")};
};

TEST_F(LaunchAgentsTest, Load_ReadsTheAgentsPropertyList)
{
    const QString path = writeAgent(keepAliveAgent(QStringLiteral("/opt/dorv/dorv")));

    const LaunchctlRun run = agents.runLaunchctl({QStringLiteral("load"), path});

    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0);
    const auto job = launchd.job(label);
    // The checks below dereference the optional job, so the test has to stop here if the load left
    // none.
    ASSERT_TRUE(job);
    EXPECT_EQ(job->programArguments, QStringList{QStringLiteral("/opt/dorv/dorv")});
    EXPECT_EQ(job->keepAliveSuccessfulExit, std::optional<bool>(false));
    EXPECT_FALSE(job->runAtLoad);
    EXPECT_EQ(job->throttleInterval, 5);
    EXPECT_TRUE(launchd.launches().isEmpty()) << "RunAtLoad is false";
    EXPECT_EQ(launchd.calls(), (QList<QStringList>{{QStringLiteral("load"), path}}));
}

// One way for the program to end, with the restart expected from it. The name becomes part of the
// test's name, so it has to be unique and made of letters and digits.
struct ExitCase {
    const char *name;
    int status;
    bool killed;
    bool restarted;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one the fixture already inherits.
class LaunchdKeepAliveTest : public LaunchAgentsTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LaunchdKeepAliveTest, KeepAlive_RestartsTheProgramOnlyAfterAnUnsuccessfulEnd)
{
    const ExitCase c = GetParam();
    agents.runLaunchctl({QStringLiteral("load"), writeAgent(keepAliveAgent(QStringLiteral("/opt/dorv/dorv")))});

    // The result has one entry per restarted job. With status 1 and no kill the size is 1, with
    // status 0 it is 0.
    const QList<QStringList> restarted = launchd.programExited(QStringLiteral("/opt/dorv/dorv"), c.status, c.killed);

    EXPECT_EQ(restarted.size(), c.restarted ? 1 : 0);
    // A program that no loaded job runs brings nothing back, even when it was killed.
    EXPECT_TRUE(launchd.programExited(QStringLiteral("/usr/bin/other"), 1, true).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchdKeepAliveTest,
                         ::testing::Values(ExitCase{"Killed", -1, true, true}, ExitCase{"Crashed", 1, false, true},
                                           ExitCase{"QuitNormally", 0, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LaunchAgentsTest, KeepAliveThroughALauncherThatExitsAtOnce_NeverReopensTheProgram)
{
    QVariantMap agent = keepAliveAgent(QStringLiteral("/usr/bin/open"));
    // Inserting under an existing key replaces the value, so the job's program is now the launcher
    // and the app is merely its third argument.
    agent.insert(QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/usr/bin/open"), QStringLiteral("-a"),
                                                                  QStringLiteral("/Applications/X.app")});
    agents.runLaunchctl({QStringLiteral("load"), writeAgent(agent)});

    // The launcher ends with success as soon as it has asked for the app; a killed app is not its business.
    EXPECT_TRUE(launchd.programExited(QStringLiteral("/usr/bin/open"), 0, false).isEmpty());
    // A kill would meet the restart condition, but the job is matched by the program it runs and
    // not by a later argument, so the list stays empty.
    EXPECT_TRUE(launchd.programExited(QStringLiteral("/Applications/X.app"), -1, true).isEmpty());
}

TEST_F(LaunchAgentsTest, Unload_ForgetsTheJobAndAnUnknownOneFails)
{
    const QString path = writeAgent(keepAliveAgent(QStringLiteral("/opt/dorv/dorv")));
    agents.runLaunchctl({QStringLiteral("load"), path});

    EXPECT_EQ(agents.runLaunchctl({QStringLiteral("unload"), path}).exitStatus, 0);
    EXPECT_FALSE(launchd.job(label));
    // The agent file is still on disk, so the second unload fails because the job is gone, not
    // because the path is.
    EXPECT_NE(agents.runLaunchctl({QStringLiteral("unload"), path}).exitStatus, 0);
}

TEST_F(LaunchAgentsTest, Load_RefusesAMissingOrMalformedAgent)
{
    EXPECT_NE(agents.runLaunchctl({QStringLiteral("load"), folder.file(QStringLiteral("missing.plist"))}).exitStatus,
              0);

    // This list is well formed but lacks ProgramArguments, so there is nothing to run.
    const QString path = writeAgent({{QStringLiteral("Label"), label}});
    EXPECT_NE(agents.runLaunchctl({QStringLiteral("load"), path}).exitStatus, 0);
    // Truncating leaves an empty file at the same path, which is no property list at all. The
    // temporary QFile closes at the end of the statement, before the load.
    QFile(path).open(QIODevice::WriteOnly | QIODevice::Truncate);
    EXPECT_NE(agents.runLaunchctl({QStringLiteral("load"), path}).exitStatus, 0);
    EXPECT_TRUE(launchd.loadedJobs().isEmpty());
}

TEST_F(LaunchAgentsTest, UnavailableTool_DoesNotStart)
{
    launchd.setUnavailable(true);

    const LaunchctlRun run = agents.runLaunchctl({QStringLiteral("unload"), QStringLiteral("x")});

    // A tool that could not start is told apart from one that ran and failed: started is false and
    // the reason is in error, so the exit status is not consulted.
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.error.isEmpty());
}

TEST_F(LaunchAgentsTest, LoadedJobs_OutliveTheProcessInTheStateFile)
{
    const QString state = folder.file(QStringLiteral("var/db/launchd/jobs.plist"));
    const QString path = writeAgent(keepAliveAgent(QStringLiteral("/opt/dorv/dorv")));
    {
        // The inner scope destroys the first simulation before the second is built, so the state
        // file is the one thing that can carry the job across.
        SimulatedLaunchd first(QStringLiteral("/bin/launchctl"), nullptr, state);
        ProcessLaunchAgents firstAgents(first, std::nullopt, QString());
        firstAgents.runLaunchctl({QStringLiteral("load"), path});
    }

    SimulatedLaunchd second(QStringLiteral("/bin/launchctl"), nullptr, state);
    const auto job = second.job(label);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->keepAliveSuccessfulExit, std::optional<bool>(false));
    // The restored job has to keep its restart rule as well as its label: a kill still yields one
    // restart.
    EXPECT_EQ(second.programExited(QStringLiteral("/opt/dorv/dorv"), -1, true).size(), 1);
}

TEST_F(LaunchAgentsTest, OtherPrograms_AreNotLaunchctl)
{
    ProcessRequest request;
    request.program = QStringLiteral("/bin/true");
    EXPECT_FALSE(launchd.run(request).started);
}

} // namespace
