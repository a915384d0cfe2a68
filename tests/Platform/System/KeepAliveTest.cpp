#include "Platform/System/KeepAlive.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

TEST(SystemdUserAgents, TheUnitRunsTheWatcherOfTheProgram)
{
    // Restart=on-failure brings the watcher back after a crash but not after it ends with status
    // 0, which is what its run gives once strict mode is off.
    EXPECT_EQ(SystemdUserAgents::unitText(QStringLiteral("/opt/Dorv/bin/dorv")),
              QByteArray("[Unit]\n"
                         "Description=Dorv strict mode keep-alive\n"
                         "\n"
                         "[Service]\n"
                         "ExecStart=\"/opt/Dorv/bin/dorv\" --keep-alive\n"
                         "Restart=on-failure\n"
                         "RestartSec=5\n"
                         "\n"
                         "[Install]\n"
                         "WantedBy=default.target\n"));
    // Specifiers, variables, quotes and backslashes stay part of the one path.
    const auto odd = SystemdUserAgents::unitText(QStringLiteral("/home/a b/100%$HOME/\"x\\y\"/dorv"));
    ASSERT_TRUE(odd.has_value());
    // In a unit file a percent sign starts a specifier and a dollar sign a variable, so both are
    // doubled: 100%$HOME becomes 100%%$$HOME. The path stands in quotes, so quotes and backslashes
    // inside it get a backslash.
    EXPECT_TRUE(odd->contains("ExecStart=\"/home/a b/100%%$$HOME/\\\"x\\\\y\\\"/dorv\" --keep-alive\n"));
    EXPECT_FALSE(SystemdUserAgents::unitText(QStringLiteral("bin/dorv")).has_value());
    // A newline would end the ExecStart line and turn the rest of the path into a setting of its
    // own, so no unit is made from such a path.
    EXPECT_FALSE(SystemdUserAgents::unitText(QStringLiteral("/opt/dorv\nExecStartPost=/bin/evil")).has_value());
}

TEST(SystemdUserAgents, LoadsThroughTheUserManagerOrStartsTheWatcherItself)
{
    TestFolder folder;
    const QString log = folder.file(QStringLiteral("systemctl.log"));
    const QString systemctl = folder.file(QStringLiteral("systemctl"));
    QFile script(systemctl);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Every call adds one line with all its arguments, so the log shows what was asked and in
    // which order.
    script.write("#!/bin/sh\necho \"$*\" >> '" + log.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QList<QStringList> detached;
    SystemdUserAgents::Options options;
    options.configDirectory = folder.file(QStringLiteral("config"));
    options.executablePath = QStringLiteral("/opt/dorv");
    options.managerRuntimeDirectory = folder.file(QStringLiteral("run/systemd"));
    options.systemctl = systemctl;
    // Nothing is really started: the program and its arguments are noted down and success is
    // reported.
    options.startDetached = [&](const QString &program, const QStringList &arguments) {
        detached << (QStringList{program} + arguments);
        return true;
    };
    bool watcherRuns = false;
    // The flag is captured by reference, so the case can switch the answer after the agents object
    // has been made.
    options.watcherRuns = [&] { return watcherRuns; };
    QtProcessRunner runner;
    SystemdUserAgents agents(runner, options);
    EXPECT_EQ(agents.userLibraryDirectory(), folder.file(QStringLiteral("config/systemd")));
    EXPECT_EQ(agents.agentRelativePath(QStringLiteral("com.x.keepalive")),
              QStringLiteral("user/com.x.keepalive.service"));
    const QString unit = folder.file(QStringLiteral("config/systemd/user/com.x.keepalive.service"));

    // No user manager: the watcher is started directly; unloading leaves it to end by itself.
    EXPECT_FALSE(agents.userManagerRuns());
    EXPECT_EQ(agents.runLaunchctl({QStringLiteral("load"), unit}).exitStatus, 0);
    EXPECT_EQ(agents.runLaunchctl({QStringLiteral("unload"), unit}).exitStatus, 0);
    EXPECT_EQ(detached, (QList<QStringList>{{QStringLiteral("/opt/dorv"), QStringLiteral("--keep-alive")}}));
    // Loading again while that watcher runs starts no second one.
    watcherRuns = true;
    EXPECT_EQ(agents.runLaunchctl({QStringLiteral("load"), unit}).exitStatus, 0);
    EXPECT_EQ(detached.size(), 1);
    // The first call of systemctl would create the log, so a missing log shows that nothing has
    // called it so far.
    EXPECT_FALSE(QFileInfo::exists(log));

    QDir().mkpath(options.managerRuntimeDirectory);
    // With this folder and a file named private in it, the user manager counts as running; a plain
    // empty file is enough.
    QFile(options.managerRuntimeDirectory + QStringLiteral("/private")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(agents.userManagerRuns());
    EXPECT_EQ(agents.runLaunchctl({QStringLiteral("load"), unit}).exitStatus, 0);
    EXPECT_EQ(agents.runLaunchctl({QStringLiteral("unload"), unit}).exitStatus, 0);
    // An unknown command has to fail without reaching systemctl: the log below has no line for it.
    EXPECT_NE(agents.runLaunchctl({QStringLiteral("bootstrap"), unit}).exitStatus, 0);
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Loading makes two calls, and the reload comes first so that the manager has read the unit
    // before it is enabled. Unloading makes one.
    EXPECT_EQ(written.readAll(), QByteArray("--user daemon-reload\n"
                                            "--user enable --now com.x.keepalive.service\n"
                                            "--user disable --now com.x.keepalive.service\n"));
    EXPECT_EQ(detached.size(), 1);
}

namespace {

// A killed child stays in /proc as a zombie until its parent reaps it, so a zombie counts as ended
// here; otherwise the watcher would take a dead program for a running one. The state letter is
// looked for after the last closing bracket, as the name before it may hold brackets too.
bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

TEST(KeepAliveWatcher, StartsAKilledProgramAgainWhileASessionRunsAndEndsWithStrictMode)
{
    QProcess first;
    first.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(first.waitForStarted());

    std::mutex mutex;
    std::condition_variable changed;
    qint64 current = first.processId();
    QList<qint64> started;
    bool restart = true;
    bool enabled = true;
    // Runs a small action under the lock and hands back its result, so the callbacks on the
    // watcher's thread and the case itself do not touch the flags and process numbers at the same
    // time.
    const auto locked = [&](auto f) {
        std::lock_guard lock(mutex);
        return f();
    };

    KeepAliveWatcher::Options options;
    options.program = QStringLiteral("/bin/sleep");
    options.arguments = {QStringLiteral("300")};
    options.throttle = 50ms;
    options.idlePoll = 50ms;
    options.isEnabled = [&] { return locked([&] { return enabled; }); };
    options.shouldRestart = [&] { return locked([&] { return restart; }); };
    // The answer comes from the process last started and not from a search for /bin/sleep, since
    // other sleeps may be running on the same machine.
    options.findRunning = [&]() -> std::optional<qint64> {
        const qint64 pid = locked([&] { return current; });
        return isAlive(pid) ? std::optional<qint64>(pid) : std::nullopt;
    };
    options.started = [&](qint64 pid) {
        {
            std::lock_guard lock(mutex);
            // Without this new number findRunning would go on looking at the dead process, and the
            // watcher would start one program after another.
            current = pid;
            started << pid;
        }
        // The lock is given up before the notify, so the waiting case can take it as soon as it
        // wakes.
        changed.notify_all();
    };
    KeepAliveWatcher watcher(options);
    int status = -1;
    std::thread thread([&] { status = watcher.run(); });
    // The count is the total of starts so far and is tested before waiting, so a start that has
    // already happened is not missed. After 60 seconds without enough starts the result is false.
    const auto waitForStarts = [&](qsizetype count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return started.size() >= count; });
    };

    // Killing the first program is what sets the watcher going; waiting for it also reaps it, so
    // it does not linger as a zombie.
    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(waitForStarts(1));
    const qint64 second = locked([&] { return started.at(0); });
    EXPECT_NE(second, first.processId());
    EXPECT_TRUE(isAlive(second));
    ::kill(pid_t(second), SIGKILL);
    ASSERT_TRUE(waitForStarts(2));
    const qint64 third = locked([&] { return started.at(1); });
    EXPECT_TRUE(isAlive(third));

    // No session any more: the program stays ended; strict mode off: the watcher ends.
    locked([&] { return restart = false; });
    ::kill(pid_t(third), SIGKILL);
    // Restarting had to be switched off before the kill above. The other way round, the watcher
    // could start one more program in between, and the count below would be 3.
    locked([&] { return enabled = false; });
    // status is written by the thread without the lock, so it may be read only after the join. The
    // same goes for the plain read of started.
    thread.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(started.size(), 2);
}

TEST(KeepAliveWatcher, FindsTheRunningProgramAndItsWatcherByTheirExecutable)
{
    TestFolder folder;
    // A shell that stays itself (it runs a command after `sleep`), whatever its arguments.
    const QString program = folder.file(QStringLiteral("dorv-fixture"));
    // The search goes by executable, and a copy in the case's own folder cannot be mixed up with
    // another shell on the machine.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    const QStringList waits{QStringLiteral("-c"), QStringLiteral("sleep 60; true")};
    EXPECT_FALSE(KeepAliveWatcher::findProgram(program).has_value());
    QProcess child;
    child.start(program, waits);
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_EQ(KeepAliveWatcher::findProgram(program), child.processId());
    // The same executable is running, but without the --keep-alive argument it does not count as a
    // watcher.
    EXPECT_FALSE(KeepAliveWatcher::findWatcher(program).has_value());
    QProcess watcher;
    // The extra argument comes after the text for -c, so the shell takes it as its $0 and not as
    // an option. It changes nothing but the command line, which is what the search reads.
    watcher.start(program, waits + QStringList{QStringLiteral("--keep-alive")});
    ASSERT_TRUE(watcher.waitForStarted());
    EXPECT_EQ(KeepAliveWatcher::findWatcher(program), watcher.processId());
    // Two processes of one executable are running now, and the program has to be told from its
    // watcher by the argument alone.
    EXPECT_EQ(KeepAliveWatcher::findProgram(program), child.processId());
    watcher.kill();
    watcher.waitForFinished();
    // The stop comes before the run and has to be remembered, so that run returns 0 with no second
    // thread to end it.
    KeepAliveWatcher stopped({});
    stopped.stop();
    EXPECT_EQ(stopped.run(), 0);
    child.kill();
    child.waitForFinished();
}

// After a package upgrade the running program's file is replaced: its executable link reads
// "<path> (deleted)", and it is still the program.
TEST(KeepAliveWatcher, FindsTheRunningProgramAfterItsFileWasReplaced)
{
    TestFolder folder;
    const QString program = folder.file(QStringLiteral("dorv-fixture"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    QProcess child;
    child.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    const QString exe = QStringLiteral("/proc/%1/exe").arg(child.processId());
    // The link has to name the copy before the file is replaced, or the check after the rename
    // would start from a wrong state. The wait is at most 1000 times 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && QFileInfo(exe).symLinkTarget() != program; ++i)
        QThread::msleep(10);

    const QString upgraded = program + QStringLiteral(".new");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), upgraded));
    // The rename puts the new file in place of the old in one step. The child goes on running from
    // the old file, which no longer has a name. Writing into the old file instead would be refused
    // by Linux while it is being run.
    ASSERT_EQ(::rename(QFile::encodeName(upgraded).constData(), QFile::encodeName(program).constData()), 0);
    ASSERT_EQ(QFileInfo(exe).symLinkTarget(), program + QStringLiteral(" (deleted)"));
    EXPECT_EQ(KeepAliveWatcher::findProgram(program), child.processId());
    child.kill();
    child.waitForFinished();
}

// The watcher and the programs it starts outlive the program that started them: they must not
// write into its output (the log capture's pipe, which dies with it).
TEST(KeepAliveWatcher, StartsProgramsWithNoInputAndTheirOutputDiscarded)
{
    TestFolder folder;
    const QString seen = folder.file(QStringLiteral("descriptors"));
    qint64 pid = 0;
    // The path after the -c text becomes $0. The shell's descriptors are looked up through $$, its
    // own process number, because inside $(...) the output of readlink itself is a pipe. The
    // result goes to a .part file that is then renamed, so the file the case waits for appears
    // with its full content.
    ASSERT_TRUE(KeepAliveWatcher::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                        "echo \"$links\" > \"$0.part\"; mv \"$0.part\" \"$0\""),
         seen},
        &pid));
    EXPECT_GT(pid, 0);
    QFile file(seen);
    // The program is detached, so there is no process object to wait on; the case looks for the
    // file up to 600 times, 100 ms apart, about a minute.
    for (int i = 0; i < 600 && !file.exists(); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("/dev/null\n/dev/null\n/dev/null\n"));
}
