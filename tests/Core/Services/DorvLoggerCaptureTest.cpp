/*
 * Runs the logger's capture of standard output in a child program and compares the bytes that come
 * out with the entries that were recorded. Most tests use runChild, which collects the output
 * through QProcess and reads a JSON report written by the child. The flood test uses
 * readChildSlowly instead, with a pipe of its own, so that the reader sets the pace while the
 * child is ending.
 */
#include "Support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; readChildSlowly copies the child's environment
// from it.
extern char **environ;

namespace {

struct ChildRun {
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
    int exitCode = -1;
    QJsonObject report;
};

// Runs the capture in a child program so that this runner's standard output stays its own.
ChildRun runChild(const QString &scenario)
{
    TestFolder folder;
    const QString reportPath = folder.file(QStringLiteral("report.json"));
    QProcess child;
    child.start(QStringLiteral(DORV_LOG_CAPTURE_CHILD), {scenario, reportPath});
    ChildRun run;
    // A child still running after 60 seconds is killed and then waited for, so that its output and
    // exit status are final before they are read.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    run.stdoutBytes = child.readAllStandardOutput();
    run.stderrBytes = child.readAllStandardError();
    // The exit code has a meaning only after a normal exit. A crash or the kill above becomes -1,
    // which fails the callers' check for 0.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    QFile report(reportPath);
    // Without a readable report the object stays empty, and looking up a key in it gives defaults
    // such as false, 0 or an empty array.
    if (report.open(QIODevice::ReadOnly))
        run.report = QJsonDocument::fromJson(report.readAll()).object();
    return run;
}

// Runs the child with a scenario and reads its standard output slowly, in small pieces, as a
// terminal or a log collector behind a busy machine would.
QByteArray readChildSlowly(const QString &scenario, const QString &home, int &status)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    // The child performs these actions in the order they are added: the write end must become
    // standard output before the original descriptors are closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);

    // The shared logger's platform defaults keep their files in the test's folder.
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.push_back(std::string(name) + "=" + (home + QLatin1Char('/') + QLatin1String(name)).toStdString());
    std::vector<char *> envp;
    // The pointers lead into the strings, so they are taken once the vector is complete; adding
    // another entry later could move the strings and leave them dangling.
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    // Named strings keep the argument buffers alive until the spawn call has used them.
    const std::string program = DORV_LOG_CAPTURE_CHILD;
    const std::string argument = scenario.toStdString();
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(argument.c_str()), nullptr};

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    // The parent's copy of the write end goes too. While it stayed open, the read loop would never
    // see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    QByteArray bytes;
    // After a failed spawn, status keeps the caller's value; the test passes -1, which WIFEXITED
    // does not take for a normal exit.
    if (spawned == 0) {
        char buffer[1024];
        for (;;) {
            const ssize_t count = ::read(out[0], buffer, sizeof buffer);
            // A signal can interrupt the read without any data being lost, so it is tried again.
            // Zero means that every write end is closed.
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            bytes.append(buffer, count);
            // At most 1024 bytes are taken per pause. The flood is 20000 lines of 48 bytes, or
            // 960000 bytes, so it needs at least 938 reads and about half a second, and the child
            // must still have output waiting when it wants to end.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return bytes;
}

} // namespace

TEST(DorvLoggerCapture, SharedLoggerPassesOnTheLastLinesWhenTheProgramEnds)
{
    for (const char *scenario : {"flood-quit", "flood-exit"}) {
        SCOPED_TRACE(scenario);
        TestFolder home;
        int status = -1;
        const QByteArray output = readChildSlowly(QLatin1String(scenario), home.path(), status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        QList<QByteArray> flood;
        // Other output is skipped, so only the flood lines have to be complete and in order.
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("flood "))
                flood.append(line);
        // 20000 numbered lines and the closing "flood end". ASSERT stops here on a mismatch, which
        // keeps the indexing below in range.
        ASSERT_EQ(flood.size(), 20001) << "the output ends with: " << output.right(80).constData();
        // Position and number must agree, so a lost, repeated or swapped line fails; index 7
        // expects "flood 00007". ASSERT ends the test at the first difference instead of reporting
        // thousands.
        for (int line = 0; line < 20000; ++line)
            ASSERT_EQ(flood[line], QByteArray("flood ") + QByteArray::number(line).rightJustified(5, '0') +
                                       " of the lines printed before the end");
        EXPECT_EQ(flood.last(), QByteArray("flood end"));
    }
}

TEST(DorvLoggerCapture, PassesEveryByteThroughAndListsOneEntryPerLine)
{
    const ChildRun run = runChild(QStringLiteral("capture"));
    ASSERT_EQ(run.exitCode, 0) << run.stderrBytes.constData();
    EXPECT_TRUE(run.report["finished"].toBool());

    // Blank and undecodable output, and the character split over two reads, reach the
    // starting standard output unchanged; the structured logger's line does not.
    EXPECT_EQ(run.stdoutBytes, QByteArray("[DorvNoise] engine started\n"
                                          "      \n"
                                          "\xff\xfe not text\n"
                                          "[DorvScreen] caf\xc3\xa9 open\n"
                                          "first\nsecond\n"
                                          "✅ done\n"
                                          "END\n"
                                          "after restore\n"));

    // Nine lines reached standard output, but six became entries: the blank line, the undecodable
    // line and the one printed after the restore have none.
    const QJsonArray entries = run.report["entries"].toArray();
    QStringList messages, categories;
    for (const QJsonValue &value : entries) {
        messages << value.toObject()["message"].toString();
        categories << value.toObject()["category"].toString();
    }
    // A line that two reads share, one of them ending inside a character, is one entry with no
    // text lost; two lines of one read are two entries.
    EXPECT_EQ(messages, (QStringList{"[DorvNoise] engine started", QString::fromUtf8("[DorvScreen] café open"),
                                     "first", "second", QString::fromUtf8("✅ done"), "END"}));
    EXPECT_EQ(categories, (QStringList{"Noise", "Screen", "General", "General", "App", "General"}));
    ASSERT_EQ(entries.size(), 6);
    EXPECT_NE(entries[0].toObject()["id"].toString(), entries[1].toObject()["id"].toString());
    // The export puts a newline between entries and none after the last.
    EXPECT_EQ(run.report["export"].toString(), QString::fromUtf8("[10:00:00.000] [Noise] [DorvNoise] engine started\n"
                                                                 "[10:00:01.500] [Screen] [DorvScreen] café open\n"
                                                                 "[10:00:01.500] [General] first\n"
                                                                 "[10:00:01.500] [General] second\n"
                                                                 "[10:00:01.500] [App] ✅ done\n"
                                                                 "[10:00:01.500] [General] END"));
    EXPECT_EQ(run.report["systemLogRecords"].toInt(), 1);
}

TEST(DorvLoggerCapture, RecordsTheSavedOutputOnTheMainThreadAfterStarting)
{
    const ChildRun run = runChild(QStringLiteral("capture"));
    ASSERT_EQ(run.exitCode, 0) << run.stderrBytes.constData();
    // Right after starting there is no saved descriptor and no pipe yet. The later value must be
    // above 2, so it is a separate descriptor and not one of the three standard ones.
    EXPECT_EQ(run.report["originalStdoutAtStart"].toInt(), -1);
    EXPECT_FALSE(run.report["hasPipeAtStart"].toBool());
    EXPECT_GT(run.report["originalStdoutLater"].toInt(), 2);
    // With SIGPIPE ignored, writing to a pipe without a reader fails instead of ending the process.
    EXPECT_EQ(run.report["writeToBrokenPipe"].toInt(), -1);
    EXPECT_TRUE(run.report["writeToBrokenPipeEpipe"].toBool());
}

TEST(DorvLoggerCapture, WithoutStandardOutputNothingIsCaptured)
{
    // With nothing to save, the descriptor stays at -1 and the child must still exit normally.
    const ChildRun run = runChild(QStringLiteral("closed-stdout"));
    ASSERT_EQ(run.exitCode, 0) << run.stderrBytes.constData();
    EXPECT_EQ(run.report["originalStdout"].toInt(), -1);
    EXPECT_FALSE(run.report["hasPipe"].toBool());
    EXPECT_TRUE(run.report["entries"].toArray().isEmpty());
}
