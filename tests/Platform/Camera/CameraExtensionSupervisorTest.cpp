/*
 * Drives the supervisor of the camera extension through both ways of running it: as a child
 * process restarted after crashes, and as a systemd user unit started and stopped through
 * systemctl. Child tests run on virtual time with scripted exits, so minutes of crashes pass at
 * once and launches can be counted. The unit tests compare the commands issued, first with a real
 * script and then with a simulated runner. With an owner file set, start takes its lock, and stop
 * or destruction removes it.
 */
#include "Platform/Camera/CameraExtensionOwner.h"
#include "Platform/Camera/CameraExtensionSupervisor.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/System/ChildProcesses.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/LockHolderProcess.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A fake extension program on virtual time: it crashes 2 s after each start while `crashing`.
struct SupervisorRig {
    // The clock comes first because members are built in declaration order and the loop and the
    // children both take its address.
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    SimulatedChildProcesses children{&clock};
    bool crashing = true;

    SupervisorRig()
    {
        // The script reads the flag through the captured pointer at the time it is called, so a
        // test can change it between launches. The rig must therefore stay at its address while
        // the children can still be started.
        children.setScript([this](const ChildProcessRequest &) {
            SimulatedChildProcesses::Script script;
            if (crashing)
                script.exit = {{2s, 139}};
            return script;
        });
    }

    CameraExtensionSupervisor::Options options() const
    {
        CameraExtensionSupervisor::Options o;
        o.program = QStringLiteral("/usr/libexec/dorv/dorvCameraExtension");
        return o;
    }
};

TEST(CameraExtensionSupervisor, RestartsACrashedExtensionAndGivesUpAfterFiveRestartsInAMinute)
{
    SupervisorRig rig;
    int changes = 0;
    {
        CameraExtensionSupervisor supervisor(rig.children, nullptr, rig.loop, rig.options());
        supervisor.onChange = [&changes] { ++changes; };
        supervisor.start();
        EXPECT_TRUE(supervisor.isRunning());
        EXPECT_EQ(rig.children.launchCount(), 1);

        // Each crash is followed by a new start, five times.
        const auto advanceUntil = [&rig](const std::function<bool()> &done) {
            // At most 600 steps of 100 ms, so one wait covers up to a minute of virtual time. A
            // condition that is not met ends in a failed expectation instead of an endless loop.
            for (int step = 0; step < 600 && !done(); ++step)
                rig.loop.advance(100ms);
        };
        for (int restart = 1; restart <= 5; ++restart) {
            // The first launch is no restart, so the counts differ by one: after restart 5 there
            // have been 6 launches.
            advanceUntil([&] { return rig.children.launchCount() == 1 + restart; });
            EXPECT_EQ(rig.children.launchCount(), 1 + restart);
            EXPECT_EQ(supervisor.restartCount(), restart);
            EXPECT_TRUE(supervisor.error().isEmpty());
        }
        // The sixth end within the minute: no more starts, and the screen's error.
        advanceUntil([&] { return !supervisor.error().isEmpty(); });
        // The limit counts ends within one minute, so the case only means something if all six
        // fell inside it. Six runs of 2 s take 12 s, which leaves 48 s for the pauses between
        // them.
        EXPECT_LT(rig.loop.elapsedMs(), 60000);
        EXPECT_EQ(rig.children.launchCount(), 6);
        EXPECT_FALSE(supervisor.isRunning());
        EXPECT_EQ(supervisor.error(), QStringLiteral("The virtual camera's program stopped 6 times within a minute"));
        // Two minutes carry the clock past the window of all six ends, which shows that giving up
        // is final and does not lapse as the old crashes age.
        rig.loop.advance(2min);
        EXPECT_EQ(rig.children.launchCount(), 6);
        EXPECT_GT(changes, 6);

        // Turned off and on again: a fresh count.
        supervisor.stop();
        // Cleared before the start, so the seventh launch gets a script without an exit and is
        // still running when the supervisor goes out of scope.
        rig.crashing = false;
        supervisor.start();
        EXPECT_TRUE(supervisor.isRunning());
        EXPECT_TRUE(supervisor.error().isEmpty());
        EXPECT_EQ(rig.children.launchCount(), 7);
    }
    // Quit: the running extension is stopped.
    EXPECT_EQ(rig.children.runningCount(), 0);
    // The last record is the seventh launch, the one still running at destruction. Exactly one
    // terminate request means that the destructor asked it to stop and did not ask twice.
    EXPECT_EQ(rig.children.records().back().terminateCount, 1);
}

TEST(CameraExtensionSupervisor, CrashesSpreadOverMoreThanAMinuteKeepBeingRestarted)
{
    SupervisorRig rig;
    // Replaces the rig's own script, so the crashing flag has no effect in this test.
    rig.children.setScript([](const ChildProcessRequest &) {
        SimulatedChildProcesses::Script script;
        script.exit = {{20s, 1}};
        return script;
    });
    CameraExtensionSupervisor supervisor(rig.children, nullptr, rig.loop, rig.options());
    supervisor.start();
    // Without pauses, 600 s of 20 s runs would give about 30 launches. Asking for 25 leaves room
    // for a restart pause of up to 5 s: 24 rounds of 25 s fill the ten minutes.
    rig.loop.advance(10min);
    // One end every 20 s: three a minute, never more than five.
    EXPECT_GE(rig.children.launchCount(), 25);
    EXPECT_TRUE(supervisor.error().isEmpty());
    supervisor.stop();
    EXPECT_EQ(rig.children.runningCount(), 0);
    // Taken after the stop, then compared a minute later: a restart that was still scheduled would
    // show up as one more launch.
    const int launches = rig.children.launchCount();
    rig.loop.advance(1min);
    EXPECT_EQ(rig.children.launchCount(), launches);
}

TEST(CameraExtensionSupervisor, UsesTheUserUnitWhereAUserManagerRuns)
{
    TestFolder folder;
    const QString runtime = folder.file(QStringLiteral("runtime"));
    const QString unit = folder.file(QStringLiteral("lib/systemd/user/dorv-camera-extension.service"));
    QDir().mkpath(QFileInfo(unit).path());
    // The temporary closes at the end of the statement and leaves an empty file, since the lookup
    // needs the unit to exist and not to have any content.
    QFile(unit).open(QIODevice::WriteOnly);
    EXPECT_EQ(CameraExtensionSupervisor::systemdUnitIfAvailable(runtime, unit), QString());
    QDir().mkpath(runtime + QStringLiteral("/systemd"));
    // A plain file is enough here to count as a running user manager. The unit's name is returned
    // only when both this file and the unit file exist, as the checks before and after show.
    QFile(runtime + QStringLiteral("/systemd/private")).open(QIODevice::WriteOnly);
    EXPECT_EQ(CameraExtensionSupervisor::systemdUnitIfAvailable(runtime, unit),
              QStringLiteral("dorv-camera-extension.service"));
    EXPECT_EQ(CameraExtensionSupervisor::systemdUnitIfAvailable(runtime, unit + QStringLiteral(".missing")), QString());

    // systemctl stands in as a script that records its arguments.
    const QString log = folder.file(QStringLiteral("systemctl.log"));
    const QString systemctl = folder.file(QStringLiteral("systemctl"));
    QFile script(systemctl);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Each call appends one line with its arguments joined by spaces, so the log keeps the order
    // of the calls.
    script.write("#!/bin/sh\necho \"$*\" >> '" + log.toUtf8() + "'\n");
    // Closed before it is run: the text must have reached the disk, and Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SupervisorRig rig;
    // Starts real processes, unlike the simulated runner of the next test, so the script really
    // runs.
    QtProcessRunner processes;
    auto options = rig.options();
    options.unit = QStringLiteral("dorv-camera-extension.service");
    options.systemctl = systemctl;
    {
        CameraExtensionSupervisor supervisor(rig.children, &processes, rig.loop, options);
        EXPECT_TRUE(supervisor.usesSystemdUnit());
        supervisor.start();
        EXPECT_TRUE(supervisor.isRunning());
        // With a unit, systemd owns the process, so running is reported although no child was
        // launched.
        EXPECT_EQ(rig.children.launchCount(), 0);
    }
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The second line comes from the destructor, as the test itself calls no stop. The log is read
    // right after the scope ends, so the command must have finished by then.
    EXPECT_EQ(written.readAll(), QByteArray("--user start dorv-camera-extension.service\n"
                                            "--user stop dorv-camera-extension.service\n"));
}

// The unit of a run that was killed keeps running: the next start stops it, unless another run
// still holds the owner file; a start while it still runs takes it over as it is.
TEST(CameraExtensionSupervisor, HoldsTheOwnerFileWhileWantedAndStopsWhatAKilledRunLeft)
{
    TestFolder folder;
    SupervisorRig rig;
    SimulatedProcessRunner processes;
    auto options = rig.options();
    options.unit = QStringLiteral("dorv-camera-extension.service");
    options.ownerFile = folder.file(QString::fromLatin1(CameraExtensionOwner::fileName));
    // Lists all requests since the test began, not just the new ones, so later checks have to skip
    // what was already compared.
    const auto commands = [&processes] {
        QStringList out;
        for (const ProcessRequest &request : processes.requests())
            out << request.program + QLatin1Char(' ') + request.arguments.join(QLatin1Char(' '));
        return out;
    };

    // Without an owner file there is nothing left over, and the result is false.
    EXPECT_FALSE(CameraExtensionSupervisor::stopLeftover(&processes, options));
    {
        LockHolderProcess otherRun(options.ownerFile);
        ASSERT_TRUE(otherRun.isHolding());
        EXPECT_FALSE(CameraExtensionSupervisor::stopLeftover(&processes, options));
        EXPECT_TRUE(commands().isEmpty());
        otherRun.kill();
    }
    // The killed run's file is still there but unlocked, so the unit is stopped and the file
    // removed. That removal makes the repeated call below find nothing.
    EXPECT_TRUE(CameraExtensionSupervisor::stopLeftover(&processes, options));
    EXPECT_EQ(commands(), QStringList{QStringLiteral("systemctl --user stop dorv-camera-extension.service")});
    EXPECT_FALSE(QFile::exists(options.ownerFile));
    EXPECT_FALSE(CameraExtensionSupervisor::stopLeftover(&processes, options));

    {
        CameraExtensionSupervisor supervisor(rig.children, &processes, rig.loop, options);
        supervisor.start();
        EXPECT_TRUE(LockHolderProcess::lockedForOthers(options.ownerFile));
        supervisor.stop();
        EXPECT_FALSE(QFile::exists(options.ownerFile));
        supervisor.start();
        EXPECT_TRUE(LockHolderProcess::lockedForOthers(options.ownerFile));
    }
    // Quit: the unit is stopped and the file removed.
    EXPECT_FALSE(QFile::exists(options.ownerFile));
    // The first entry, skipped here, is the stop sent for the leftover. The four after it are two
    // rounds of start and stop, the last stop coming from the destructor.
    EXPECT_EQ(commands().mid(1), (QStringList{QStringLiteral("systemctl --user start dorv-camera-extension.service"),
                                              QStringLiteral("systemctl --user stop dorv-camera-extension.service"),
                                              QStringLiteral("systemctl --user start dorv-camera-extension.service"),
                                              QStringLiteral("systemctl --user stop dorv-camera-extension.service")}));

    // Without a user manager the child is started the same way, and held the same way.
    options.unit.clear();
    // The unit name is now empty, which selects the child process; the owner file stays set, so
    // the lock is expected as before.
    CameraExtensionSupervisor children(rig.children, &processes, rig.loop, options);
    rig.crashing = false;
    children.start();
    EXPECT_TRUE(LockHolderProcess::lockedForOthers(options.ownerFile));
    children.stop();
    EXPECT_FALSE(QFile::exists(options.ownerFile));
}

} // namespace
