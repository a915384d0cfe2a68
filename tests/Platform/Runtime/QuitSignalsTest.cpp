#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

struct QuitSignalCase {
    int signal;
    const char *name;
    // The signal comes while a nested loop runs, as a modal alert's does.
    bool nested;
};

class QuitSignalsTest : public ::testing::TestWithParam<QuitSignalCase> {};

// Each signal ends the child's event loops, a nested one too, which then return normally instead
// of the process dying of the signal; the signal is named in a line.
TEST_P(QuitSignalsTest, SignalEndsTheEventLoopsCleanly)
{
    const QuitSignalCase &signalCase = GetParam();
    QProcess child;
    child.start(QStringLiteral(DORV_QUIT_SIGNALS_CHILD),
                signalCase.nested ? QStringList{QStringLiteral("nested")} : QStringList{});
    ASSERT_TRUE(child.waitForStarted(-1)) << child.errorString().toStdString();
    QByteArray output;
    while (!output.contains("ready\n") && child.waitForReadyRead(-1))
        output += child.readAllStandardOutput();
    ASSERT_EQ(output, QByteArray("ready\n"));

    ASSERT_EQ(::kill(pid_t(child.processId()), signalCase.signal), 0);
    // The patience only keeps a child that ignores the signal from hanging the run.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(-1);
        FAIL() << "the child did not quit";
    }
    output += child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray line = QByteArray("🛑 ") + signalCase.name + " received — quitting\n";
    EXPECT_EQ(output, "ready\n" + line + (signalCase.nested ? "nested loop ended, program ending\n" : "") + "quit 0\n");
}

// SIGHUP: the terminal Dorv was started from closed.
INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest,
                         ::testing::Values(QuitSignalCase{SIGINT, "SIGINT", false},
                                           QuitSignalCase{SIGTERM, "SIGTERM", false},
                                           QuitSignalCase{SIGHUP, "SIGHUP", false},
                                           QuitSignalCase{SIGTERM, "SIGTERM", true},
                                           QuitSignalCase{SIGHUP, "SIGHUP", true}),
                         [](const ::testing::TestParamInfo<QuitSignalCase> &info) {
                             return std::string(info.param.name) + (info.param.nested ? "InANestedLoop" : "");
                         });

} // namespace
