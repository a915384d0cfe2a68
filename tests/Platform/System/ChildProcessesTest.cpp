/*
 * Checks the Qt child processes against real programs such as sh and sleep, and the simulated ones
 * against a script on a clock moved by hand. A launched child has its output taken in pieces or
 * passed to a handler, and is waited for, terminated or killed before the case reads how it ended.
 * The real cases wait for a condition rather than for a fixed time, so a slow machine does not
 * fail them.
 */
#include "Platform/Runtime/Clock.h"
#include "Platform/System/ChildProcesses.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Where a real child's output is cut into pieces is a matter of timing, so the pieces are joined
// before their content is checked.
QByteArray joined(const QList<QByteArray> &pieces)
{
    QByteArray all;
    for (const QByteArray &piece : pieces)
        all += piece;
    return all;
}

// Gone, or a zombie nobody has reaped yet.
bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The program's name stands in brackets and may hold brackets or spaces itself, so the state
    // is found from the last closing one: in "42 (sleep) S 1" it is the letter two places after
    // it.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

} // namespace

TEST(QtChildProcesses, MergedOutputExitCodeAndWorkingFolder)
{
    TestFolder folder;
    QtChildProcesses children;
    SystemClock clock;
    QString error;
    auto child = children.launch({"/bin/sh", {"-c", "pwd; echo oops >&2; exit 3"}, folder.path()}, &error);
    ASSERT_TRUE(child) << error.toStdString();
    ASSERT_TRUE(child->waitForExit(clock, 60s));
    EXPECT_EQ(child->exitCode(), 3);
    EXPECT_FALSE(child->crashed());
    const QByteArray output = joined(child->takeOutput());
    EXPECT_TRUE(output.contains(QFile::encodeName(folder.path())));
    // The shell wrote this word to standard error, so finding it here shows that both streams
    // arrive together.
    EXPECT_TRUE(output.contains("oops"));
    // Taking the output also empties it, so a second take gives nothing.
    EXPECT_TRUE(child->takeOutput().isEmpty());

    // A program that cannot be started gives no child at all, and the reason goes into the error
    // text.
    EXPECT_FALSE(children.launch({"/nonexistent/program", {}, {}}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(QtChildProcesses, OutputGoesToTheHandlerOnceSet)
{
    QtChildProcesses children;
    SystemClock clock;
    auto child = children.launch({"/bin/sh", {"-c", "echo first; read line; echo second"}, {}}, nullptr);
    ASSERT_TRUE(child);
    ASSERT_TRUE(eventually([&] { return !child->isRunning(); }));
    std::mutex mutex;
    QByteArray handled;
    // The child has ended before the handler is set, so its output must have been kept until now.
    // It is checked right after this call without a wait, so the kept pieces have to be handed
    // over before the call returns.
    child->setOutputHandler([&](const QByteArray &piece) {
        std::lock_guard lock(mutex);
        handled += piece;
    });
    std::lock_guard lock(mutex);
    // Standard input is the null device, so the read ends at once.
    EXPECT_EQ(handled, "first\nsecond\n");
}

TEST(QtChildProcesses, TerminateAndKill)
{
    QtChildProcesses children;
    SystemClock clock;
    auto polite = children.launch({"/bin/sleep", {"600"}, {}}, nullptr);
    ASSERT_TRUE(polite);
    polite->terminate();
    ASSERT_TRUE(polite->waitForExit(clock, 60s));
    // sleep does not catch the terminate signal and dies of it, which counts as a crash and not as
    // an exit.
    EXPECT_TRUE(polite->crashed());

    auto stubborn =
        children.launch({"/bin/sh", {"-c", "trap '' TERM; echo armed; while :; do sleep 1; done"}, {}}, nullptr);
    ASSERT_TRUE(stubborn);
    // The shell says "armed" only after its trap is set; a terminate sent before that would end
    // it.
    ASSERT_TRUE(eventually([&] { return !stubborn->takeOutput().isEmpty(); }));
    stubborn->terminate();
    EXPECT_FALSE(stubborn->waitForExit(clock, 300ms));
    stubborn->kill();
    ASSERT_TRUE(stubborn->waitForExit(clock, 60s));
    EXPECT_TRUE(stubborn->crashed());
}

TEST(QtChildProcesses, AChildDoesNotOutliveACrashedProgram)
{
    QProcess launcher;
    launcher.start(QStringLiteral(DORV_CHILD_LAUNCHER_CHILD), {"/bin/sleep", "600"});
    ASSERT_TRUE(launcher.waitForFinished(120000));
    bool ok = false;
    // The launcher's output has to be a single number, the process to look for, or ok turns false.
    const qint64 pid = launcher.readAllStandardOutput().trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(eventually([&] { return hasEnded(pid); }));
}

TEST(SimulatedChildProcesses, ScriptedPiecesExitAndHang)
{
    SimulatedClock clock;
    SimulatedChildProcesses children(&clock);
    children.setScript([](const ChildProcessRequest &request) {
        SimulatedChildProcesses::Script script;
        script.output = {{100ms, "a"}, {200ms, "b"}, {400ms, "late"}};
        script.ignoresTerminate = request.program == "stubborn";
        if (!script.ignoresTerminate)
            script.exit = {{300ms, 7}};
        return script;
    });
    auto child = children.launch({"sim", {}, {}}, nullptr);
    // At 150 ms only the piece due at 100 ms has come. At 1150 ms the one due at 200 ms has come
    // too, and the exit at 300 ms has cut off the one due at 400 ms.
    clock.advanceMs(150);
    EXPECT_EQ(child->takeOutput(), QList<QByteArray>{"a"});
    EXPECT_TRUE(child->isRunning());
    clock.advanceMs(1000);
    EXPECT_EQ(child->takeOutput(), QList<QByteArray>{"b"}) << "nothing after its exit";
    EXPECT_FALSE(child->isRunning());
    EXPECT_EQ(child->exitCode(), 7);

    auto stubborn = children.launch({"stubborn", {}, {}}, nullptr);
    stubborn->terminate();
    EXPECT_TRUE(stubborn->isRunning());
    EXPECT_FALSE(stubborn->waitForExit(clock, 5s));
    stubborn->kill();
    EXPECT_FALSE(stubborn->isRunning());
    // Records stand in the order of launching, so the second one is the stubborn child; the
    // terminate it ignored is counted all the same.
    EXPECT_EQ(children.records()[1].terminateCount, 1);
    EXPECT_EQ(children.records()[1].killCount, 1);
}
