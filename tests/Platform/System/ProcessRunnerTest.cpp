/*
 * Runs real programs through QtProcessRunner and checks what comes back in ProcessResult: output,
 * exit status, time limit and failure to start. Many tests go through runShell, which wraps a line
 * of shell text in a request; those that need a plain program or special output settings fill in
 * ProcessRequest themselves. The checks on leftover processes read /proc and so depend on Linux.
 */
#include "Platform/System/ProcessRunner.h"

#include "Support/TestSupport.h"

#include <QFile>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <thread>

namespace {

// The default limit of 20 seconds turns a hang into a failed test instead of a blocked run.
ProcessResult runShell(const QString &script, std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(20))
{
    QtProcessRunner runner;
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = {QStringLiteral("-c"), script};
    request.timeLimit = limit;
    return runner.run(request);
}

// Whether the process still runs: it exists and is not a zombie waiting to be reaped.
bool isRunning(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The entry under /proc disappears once the process has been reaped, so a failed open means
    // that it is gone.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name in parentheses, and that name may itself contain
    // spaces or a closing parenthesis, hence the search from the end. In "42 (a) b) Z 1" the last
    // one is at index 8, so index 10 holds Z and the process counts as ended.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

} // namespace

TEST(ProcessRunner, TimeLimitAlsoStopsWhatTheProgramStarted)
{
    TestFolder folder;
    // An ignored signal stays ignored across exec, so the sleep inherits the trap. Exec also keeps
    // the process id, so the number the shell writes here is that of the sleep itself, and wait
    // holds the shell until the time limit.
    const QString pidFile = folder.file(QStringLiteral("grandchild.pid"));
    // The grandchild ignores the polite request to end and would sleep on after the run failed.
    const ProcessResult result = runShell(
        QStringLiteral("(trap '' TERM; exec sleep 60) & echo $! > '%1'; wait").arg(pidFile), std::chrono::seconds(1));
    EXPECT_TRUE(result.timedOut);

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = pid_t(file.readAll().trimmed().toInt());
    ASSERT_GT(grandchild, 0);
    bool running = true;
    // The process may take a moment to vanish after the run returns. 500 polls of 10 ms give it
    // about five seconds, far less than the 60 it would sleep, so its natural end cannot pass the
    // test.
    for (int poll = 0; poll < 500 && running; ++poll) {
        running = isRunning(grandchild);
        if (running)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running);
    // A failed test must not leave the sleep behind; SIGKILL works where TERM is ignored.
    if (running)
        ::kill(grandchild, SIGKILL);
}

TEST(ProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    QtProcessRunner runner;
    ProcessRequest request;
    request.program = QStringLiteral("/usr/bin/printf");
    // printf repeats its format for each remaining argument, so every bar marks the end of one. A
    // split or expanded argument would change the text.
    request.arguments = {QStringLiteral("%s|"), QStringLiteral("two words"), QStringLiteral("$(id) `id` 'q' \"d\""),
                         QStringLiteral("line\nfeed")};
    const ProcessResult result = runner.run(request);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(QString::fromUtf8(result.standardOutput), QStringLiteral("two words|$(id) `id` 'q' \"d\"|line\nfeed|"));
}

TEST(ProcessRunner, StandardInputIsTheNullDevice)
{
    // cat reads until its input ends. The null device ends at once; an inherited terminal or open
    // pipe could hold it until the limit.
    const ProcessResult result = runShell(QStringLiteral("cat; echo done"), std::chrono::seconds(10));
    ASSERT_TRUE(result.succeeded());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput, QByteArray("done\n"));
}

TEST(ProcessRunner, LongOutputOnBothChannelsIsReadToTheEnd)
{
    // Both amounts are far larger than a pipe holds. A runner that read one channel to its end
    // before touching the other would block the shell on the full one.
    const ProcessResult result =
        runShell(QStringLiteral("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo end"));
    ASSERT_TRUE(result.succeeded());
    // 3000000 zero bytes plus the four of "end" and its line feed.
    EXPECT_EQ(result.standardOutput.size(), 3000004);
    EXPECT_EQ(result.standardError.size(), 2000000);
}

TEST(ProcessRunner, MergedChannelsAndDiscardedOutput)
{
    QtProcessRunner runner;
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")};
    request.mergeChannels = true;
    ProcessResult result = runner.run(request);
    EXPECT_EQ(result.standardOutput, QByteArray("out\nerr\n"));

    // The request is reused, so merging is switched off first; standard error then has its own
    // channel and must survive the discarding of standard output.
    request.mergeChannels = false;
    request.standardOutput = ProcessRequest::Output::Discard;
    result = runner.run(request);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    EXPECT_EQ(result.standardError, QByteArray("err\n"));
}

TEST(ProcessRunner, ReportsTheExitStatus)
{
    const ProcessResult result = runShell(QStringLiteral("exit 7"));
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.exitStatus, 7);
}

TEST(ProcessRunner, TimeLimitStopsAHangingProgram)
{
    // The program never ends by itself: the run can only return through its time limit.
    const ProcessResult result =
        runShell(QStringLiteral("while :; do sleep 1; done"), std::chrono::milliseconds(200));
    // Running out of time still counts as started, so callers have to look at timedOut or
    // succeeded to notice it.
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
}

TEST(ProcessRunner, MissingProgramIsNotStarted)
{
    QtProcessRunner runner;
    ProcessRequest request;
    request.program = QStringLiteral("/nonexistent/dorv-tool");
    const ProcessResult result = runner.run(request);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.errorString.isEmpty());
}
