// The built program, run as child processes in a home of their own.

#include "App/ProgramProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

// Both copies get the same home, so they share one runtime folder, and that is where they meet.
// The wait for the launch line fixes who is first: started side by side, either copy could win and
// the pid expected below could be the wrong one.
TEST(Program, SecondCopyActivatesTheFirstAndExitsAtOnce)
{
    ProgramHome home;
    Program first(home.environment());
    ASSERT_TRUE(first.waitForOutput(launchedLine)) << first.output().toStdString();

    Program second(home.environment());
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The whole output is compared, not searched. Standard error is merged into it, so one extra
    // warning from the second copy fails the test; trimming only drops the line end.
    EXPECT_EQ(second.output().trimmed(),
              QStringLiteral("⚠️ Another instance of dorv (pid %1) is already running — activating it and exiting")
                  .arg(first.pid()));
    EXPECT_TRUE(first.isRunning());
    // The second copy left the first one's browser socket in place.
    const QString browserSocket = home.path("runtime") + "/dorv/browser-host.sock";
    EXPECT_TRUE(QFileInfo::exists(browserSocket));

    // The quit has to go through SIGTERM for the socket check below to mean anything: a copy
    // killed outright leaves its socket file behind, as the lock test further down expects.
    first.terminate();
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(browserSocket)) << "the browser socket stayed after quit";
}

// Help and the version are printed by the copy asked, also while another copy runs.
TEST(Program, HelpAndVersionArePrintedBesideARunningCopy)
{
    ProgramHome home;
    Program first(home.environment());
    ASSERT_TRUE(first.waitForOutput(launchedLine)) << first.output().toStdString();

    // Each row pairs the arguments of one start with texts that must all appear in its output.
    // "dorv 0." leaves the rest of the version open, so a new minor release passes and a first
    // major one does not.
    const struct {
        QStringList arguments;
        QStringList shown;
    } cases[] = {
        {{QStringLiteral("--help")},
         {QStringLiteral("Usage: dorv [--simulated-system]"), QStringLiteral("--version"), QStringLiteral("--help")}},
        {{QStringLiteral("-h")}, {QStringLiteral("Usage: dorv")}},
        {{QStringLiteral("--version")}, {QStringLiteral("dorv 0.")}},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.arguments.join(' ').toStdString());
        // The two empty strings keep the defaults: output read through the pipe, and the built
        // program as the one to start.
        Program asked(home.environment(), QString(), QString(), one.arguments);
        ASSERT_TRUE(asked.waitForExit());
        EXPECT_EQ(asked.exitCode(), 0);
        for (const QString &text : one.shown)
            EXPECT_TRUE(asked.output().contains(text)) << asked.output().toStdString();
        // A copy that had treated these arguments as a normal start would have met the running one
        // and printed this line.
        EXPECT_FALSE(asked.output().contains(QStringLiteral("Another instance"))) << asked.output().toStdString();
    }
    EXPECT_TRUE(first.isRunning());
    first.terminate();
    ASSERT_TRUE(first.waitForExit());
}

TEST(Program, KilledCopysLockIsTakenOver)
{
    // The home outlives the inner block, so the second start finds the files the killed copy left.
    ProgramHome home;
    {
        Program first(home.environment());
        ASSERT_TRUE(first.waitForOutput(launchedLine)) << first.output().toStdString();
        // SIGKILL cannot be handled, so no clean-up runs. The call also waits for the end, so the
        // first process is gone before the next one starts.
        first.killHard();
    }
    // The killed copy's browser socket stays behind, answered by nobody: the next one takes it over.
    const QString browserSocket = home.path("runtime") + "/dorv/browser-host.sock";
    EXPECT_TRUE(QFileInfo::exists(browserSocket));
    Program next(home.environment());
    EXPECT_TRUE(next.waitForOutput(launchedLine)) << next.output().toStdString();
    // The output is kept from the start, so this covers everything printed up to the launch line.
    EXPECT_FALSE(next.output().contains("Another instance"));
    next.terminate();
    EXPECT_TRUE(next.waitForExit());
    // The file was there before this copy started, so its absence now shows that the copy made the
    // path its own: one that ignored the old socket would leave it lying there.
    EXPECT_FALSE(QFileInfo::exists(browserSocket)) << "the browser socket was not taken over or stayed after quit";
}

TEST(Program, FirstLaunchWritesTheAutostartEntryAndLaterOnesLeaveItAlone)
{
    ProgramHome home;
    const QString entry = home.path("config") + "/autostart/com.jqv.dorv.desktop";
    {
        Program first(home.environment());
        // Waits for the autostart message, not the launch line, so the quit cannot come before
        // that step was reported.
        ASSERT_TRUE(first.waitForOutput("✅ Launch at Login enabled by default")) << first.output().toStdString();
        first.terminate();
        ASSERT_TRUE(first.waitForExit());
    }
    ASSERT_TRUE(QFileInfo::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // DORV_PROGRAM is a string literal that the compiler joins with its neighbours. The line
    // breaks on both sides make this match a whole line, so "TryExec=" cannot pass for "Exec=".
    EXPECT_TRUE(written.contains("\nExec=" DORV_PROGRAM "\n"));
    // Once the program is gone (the package purged), desktops skip the entry.
    EXPECT_TRUE(written.contains("\nTryExec=" DORV_PROGRAM "\n"));
    file.close();

    // The user turned it off: the next launch does not turn it on again.
    ASSERT_TRUE(QFile::remove(entry));
    Program second(home.environment());
    ASSERT_TRUE(second.waitForOutput(launchedLine)) << second.output().toStdString();
    // This covers the output up to the launch line; the file check after the exit also catches an
    // entry written later.
    EXPECT_FALSE(second.output().contains("Launch at Login"));
    second.terminate();
    ASSERT_TRUE(second.waitForExit());
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST(Program, WithoutATrayItSaysSoAndStaysUpUntilQuit)
{
    const QString display = qEnvironmentVariable("DORV_TEST_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "no test display (scripts/test.sh starts Xvfb and sets DORV_TEST_DISPLAY)";
    ProgramHome home;
    // A display name makes the environment choose the xcb platform; the other tests here pass none
    // and run offscreen.
    Program program(home.environment(display));
    ASSERT_TRUE(program.waitForOutput(noTrayLine)) << program.output().toStdString();
    ASSERT_TRUE(program.waitForOutput("✅ Window delegate set up")) << program.output().toStdString();
    // Counted only after the later wait, so a repeat of the message during start-up would show.
    EXPECT_EQ(program.output().count(noTrayLine), 1);
    EXPECT_TRUE(program.isRunning());
    program.terminate();
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);
}
