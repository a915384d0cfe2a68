#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

class QuitSignalsTest : public ::testing::TestWithParam<int> {};

// Each signal ends the child's event loop, which then returns normally instead of the process
// dying of the signal.
TEST_P(QuitSignalsTest, SignalEndsTheEventLoopCleanly)
{
    QProcess child;
    child.start(QStringLiteral(DORV_QUIT_SIGNALS_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(-1)) << child.errorString().toStdString();
    QByteArray output;
    while (!output.contains("ready\n") && child.waitForReadyRead(-1))
        output += child.readAllStandardOutput();
    ASSERT_EQ(output, QByteArray("ready\n"));

    ASSERT_EQ(::kill(pid_t(child.processId()), GetParam()), 0);
    // The patience only keeps a child that ignores the signal from hanging the run.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(-1);
        FAIL() << "the child did not quit";
    }
    output += child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(output, QByteArray("ready\nquit 0\n"));
}

// SIGHUP: the terminal Dorv was started from closed.
INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

} // namespace
