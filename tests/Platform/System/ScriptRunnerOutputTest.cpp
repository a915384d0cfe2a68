/*
 * Checks that runForOutput returns what a script prints, where the plain run drops it. The first
 * test starts small shell scripts in place of the script tool through a real process runner; the
 * second uses the simulated runner, which answers from a queue and records the scripts and limits
 * it was given.
 */
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptRunner.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString tool(const TestFolder &folder, const char *name, const char *body)
{
    const QString path = folder.file(QString::fromUtf8(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    // The text has to be flushed and the file closed for writing before it can be executed.
    file.close();
    // Adds the owner's execute right to the existing ones.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

TEST(ScriptRunnerForOutput, KeepsTheScriptsAnswerAndStopsItAtTheTimeLimit)
{
    TestFolder folder;
    QtProcessRunner processes;
    ProcessScriptRunner answering(processes, tool(folder, "answering", "#!/bin/sh\nprintf '%s\\n' \"$2\"\n"));
    ProcessResult result = answering.runForOutput(QStringLiteral("https://example.com/"), 5s);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, QByteArray("https://example.com/\n"));
    // The plain run still discards it.
    EXPECT_TRUE(answering.run(QStringLiteral("x"), 5s).standardOutput.isEmpty());

    ProcessScriptRunner hanging(processes, tool(folder, "hanging", "#!/bin/sh\nsleep 30\n"));
    result = hanging.runForOutput(QStringLiteral("x"), 200ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
}

TEST(ScriptRunnerForOutput, SimulatedRunnerAnswersWithTheQueuedOutput)
{
    SimulatedScriptRunner scripts;
    ProcessResult queued;
    // Set together with a zero exit status so that the queued result describes a finished run.
    queued.started = true;
    queued.exitStatus = 0;
    queued.standardOutput = "https://example.com/\n";
    scripts.queueResult(queued);
    EXPECT_EQ(scripts.runForOutput(QStringLiteral("s"), 5s).standardOutput, queued.standardOutput);
    EXPECT_EQ(scripts.scripts(), std::vector<QString>{QStringLiteral("s")});
    // The limit is recorded in milliseconds, so 5s is compared as 5000ms.
    EXPECT_EQ(scripts.timeLimits(), std::vector<std::chrono::milliseconds>{5000ms});
}

} // namespace
