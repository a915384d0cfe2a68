/*
 * Runs real programs through QtProcessRunner and checks what comes back in ProcessResult: output
 * bytes, exit status and the started and timed-out flags. Tests that need shell syntax go through
 * runShell, which builds a request for /bin/sh; the others fill in a ProcessRequest themselves to
 * set the program, merging or discarding. The programs are named by absolute Unix paths, so the
 * tests need a system that has them there.
 */
#include "Platform/ProcessRunner.h"

#include <gtest/gtest.h>

namespace {

// The default limit of 20 s keeps a stuck script from blocking the suite; a test about timing
// passes its own.
ProcessResult runShell(const QString &script, std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(20))
{
    QtProcessRunner runner;
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = {QStringLiteral("-c"), script};
    request.timeLimit = limit;
    return runner.run(request);
}

} // namespace

TEST(ProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    QtProcessRunner runner;
    ProcessRequest request;
    request.program = QStringLiteral("/usr/bin/printf");
    // printf applies its format again for each further argument, so "%s|" with three arguments
    // gives three pieces, each closed by a bar. A split at the space would add a bar, and a shell
    // would have replaced $(id) and the backquotes.
    request.arguments = {QStringLiteral("%s|"), QStringLiteral("two words"), QStringLiteral("$(id) `id` 'q' \"d\""),
                         QStringLiteral("line\nfeed")};
    const ProcessResult result = runner.run(request);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(QString::fromUtf8(result.standardOutput), QStringLiteral("two words|$(id) `id` 'q' \"d\"|line\nfeed|"));
}

TEST(ProcessRunner, StandardInputIsTheNullDevice)
{
    // cat ends only at end of input. On an inherited terminal it would wait until the 10 s limit,
    // and "done" would not be printed in time.
    const ProcessResult result = runShell(QStringLiteral("cat; echo done"), std::chrono::seconds(10));
    ASSERT_TRUE(result.succeeded());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput, QByteArray("done\n"));
}

TEST(ProcessRunner, LongOutputOnBothChannelsIsReadToTheEnd)
{
    // Both amounts are far larger than a pipe holds, so the script can finish only if the two
    // channels are emptied while it runs.
    const ProcessResult result =
        runShell(QStringLiteral("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo end"));
    ASSERT_TRUE(result.succeeded());
    // 3000000 zero bytes plus the four bytes of "end\n".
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
    // One shell writes both lines in turn into the same channel, so their order is fixed.
    EXPECT_EQ(result.standardOutput, QByteArray("out\nerr\n"));

    request.mergeChannels = false;
    request.standardOutput = ProcessRequest::Output::Discard;
    result = runner.run(request);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    EXPECT_EQ(result.standardError, QByteArray("err\n"));
}

TEST(ProcessRunner, ReportsTheExitStatus)
{
    const ProcessResult result = runShell(QStringLiteral("exit 7"));
    // A nonzero status still counts as started; only succeeded() turns false.
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.exitStatus, 7);
}

TEST(ProcessRunner, TimeLimitStopsAHangingProgram)
{
    // The program never ends by itself: the run can only return through its time limit.
    const ProcessResult result =
        runShell(QStringLiteral("while :; do sleep 1; done"), std::chrono::milliseconds(200));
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
