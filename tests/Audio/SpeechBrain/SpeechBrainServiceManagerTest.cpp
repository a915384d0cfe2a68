/*
 * Drives the service manager through set-up, start, stop and restart with scripted commands and
 * child processes on a simulated clock, so waits of minutes cost no real time. Each test first
 * scripts what commands answer or what a child prints and when, then calls the manager and
 * inspects the recorded requests, children and elapsed time. Set-up progress is posted to the main
 * loop, so tests that check it must run the loop first. One test uses a real second thread to
 * overlap two starts.
 */
#include "ServiceManagerFixture.h"

#include "Platform/Runtime/Console.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Values in the order the change signals delivered them, so a test can compare the whole sequence
// and not just the final state.
struct Published {
    std::vector<double> progress;
    QStringList status;
};

// Runs set-up and returns its failure text, empty on success.
QString runSetup(SpeechBrainServiceManager &manager)
{
    // Only SpeechBrainFailure becomes text. Another type of exception passes through and fails the
    // test, so it can't be mistaken for an expected message.
    try {
        manager.setup();
        return {};
    } catch (const SpeechBrainFailure &failure) {
        return failure.localizedDescription();
    }
}

// The counterpart of runSetup for starting the service: an empty result means that the start
// returned normally.
QString runStart(SpeechBrainServiceManager &manager)
{
    try {
        manager.startService();
        return {};
    } catch (const SpeechBrainFailure &failure) {
        return failure.localizedDescription();
    }
}

// Whether the thread of this process is asleep (waiting on a lock or a condition), by its state
// in /proc.
bool serviceTestThreadSleeps(pid_t thread)
{
    // A thread that has already ended has no such file, and the answer is then false.
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The thread's name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the search runs from the end. The state letter comes two places later: in
    // "42 (x) S 1" the parenthesis is at index 5 and the state at 7.
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && line.size() > end + 2 && line[end + 2] == 'S';
}

// Joins program and arguments so that one comparison covers both, including the order of the
// arguments.
QStringList commandLine(const ProcessRequest &request)
{
    return QStringList{request.program} + request.arguments;
}

} // namespace

TEST(SpeechBrainServiceManager, SetupRunsFiveStepsWithTheirProgressAndStatus)
{
    ServiceManagerFixture f;
    f.children.setScript([](const ChildProcessRequest &) { return ServiceManagerFixture::announcing(); });
    Published seen;
    // The handlers read the property when the signal fires, so intermediate values show up only
    // because each change is applied and announced separately.
    QObject::connect(f.manager.get(), &SpeechBrainServiceManager::setupProgressChanged,
                     [&] { seen.progress.push_back(f.manager->setupProgress()); });
    QObject::connect(f.manager.get(), &SpeechBrainServiceManager::setupStatusChanged,
                     [&] { seen.status.push_back(f.manager->setupStatus()); });

    ASSERT_EQ(runSetup(*f.manager), QString());
    // Progress reaches the properties only on the main loop.
    EXPECT_EQ(f.manager->setupStatus(), QString());
    f.loop.runPending();

    // Five status texts but four progress values: the first step leaves progress at 0, so there is
    // no change to announce.
    EXPECT_EQ(seen.progress, (std::vector<double>{0.1, 0.3, 0.6, 1.0}));
    EXPECT_EQ(seen.status, (QStringList{"Checking Python installation...", "Creating virtual environment...",
                                        "Installing dependencies...", "Downloading models...", "Setup complete"}));
    // The first two commands use the system's interpreter because the environment does not exist
    // yet; both pip commands and the service run on the environment's own.
    const QString venv = f.service("venv");
    const QString python = venv + "/bin/python3";
    const auto requests = f.commands.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(commandLine(requests[0]), (QStringList{"/usr/bin/python3", "--version"}));
    EXPECT_EQ(commandLine(requests[1]),
              (QStringList{"/usr/bin/python3", "-m", "venv", "--system-site-packages", venv}));
    EXPECT_EQ(commandLine(requests[2]),
              (QStringList{python, "-m", "pip", "install", "--no-index", "--upgrade", "pip"}));
    // With --no-index pip consults no package index, which is part of what keeps set-up from
    // fetching anything.
    EXPECT_EQ(commandLine(requests[3]),
              (QStringList{python, "-m", "pip", "install", "--no-index", "-r", f.service("requirements.txt")}));
    // Limits differ by command: a minute for the version check, ten for installing the
    // requirements.
    EXPECT_EQ(requests[0].timeLimit, std::chrono::milliseconds(60s));
    EXPECT_EQ(requests[3].timeLimit, std::chrono::milliseconds(600s));

    // The first run of the service was told to end once it announced itself.
    const auto children = f.children.records();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].request.program, python);
    EXPECT_EQ(children[0].request.arguments,
              (QStringList{f.service("speechbrain_service.py"), "--socket", f.service("speechbrain.sock"),
                           "--models-dir", f.service("models")}));
    EXPECT_EQ(children[0].request.workingDirectory, f.manager->serviceDirectory());
    EXPECT_EQ(children[0].terminateCount, 1);
    EXPECT_FALSE(children[0].running);

    EXPECT_TRUE(f.manager->isSetUp());
    EXPECT_TRUE(QFileInfo::exists(f.service("requirements.txt")));
    EXPECT_TRUE(QFileInfo::exists(f.service("speechbrain_service.py")));
    // In QFile's permission flags this mask covers read, write and execute for the group and for
    // others.
    EXPECT_EQ(QFileInfo(f.manager->serviceDirectory()).permissions() & 0x0077, 0) << "private to its user";
}

TEST(SpeechBrainServiceManager, SetupFailuresStopAtTheirStep)
{
    // Each case breaks one step. The expected progress is the last value published before the
    // failure, so it shows which step stopped the set-up.
    struct Case {
        const char *name;
        std::function<void(ServiceManagerFixture &)> arrange;
        double progress;
        QString message;
    };
    const QString noPython = "Python 3 is required but not found. Please install Python 3.";
    // Replaces only the answer to the version check; other commands still get the fixture's normal
    // answer, so a failure can come only from that check.
    const auto pythonAnswers = [](ProcessResult answer) {
        return [answer](ServiceManagerFixture &f) {
            f.commands.setScript([&f, answer](const ProcessRequest &request) {
                return request.arguments == QStringList{"--version"} ? answer : f.answer(request);
            });
        };
    };
    // The started flag is left at its default, so this stands for a program that could not be
    // launched at all.
    ProcessResult notStarted;
    notStarted.errorString = "No such file or directory";
    // This command succeeds, so the case can be refused only for the version in its text.
    ProcessResult python2;
    python2.started = true;
    python2.exitStatus = 0;
    python2.standardError = "Python 2.7.18\n";
    // The reverse of the case before: the text names Python 3 but the exit status is 1, so the
    // right words alone are not enough.
    ProcessResult versionFails = python2;
    versionFails.standardOutput = "Python 3.11.2\n";
    versionFails.exitStatus = 1;

    const std::vector<Case> cases = {
        {"no python", pythonAnswers(notStarted), 0, noPython},
        {"python 2", pythonAnswers(python2), 0, noPython},
        {"version fails", pythonAnswers(versionFails), 0, noPython},
        {"pip fails",
         [](ServiceManagerFixture &f) {
             f.commands.setScript([&f](const ProcessRequest &request) {
                 ProcessResult result = f.answer(request);
                 // This matches a whole argument, so both pip commands would fail. The first,
                 // upgrading pip itself, already ends set-up, and it still belongs to the
                 // environment step at 0.1.
                 if (request.arguments.contains("pip")) {
                     result.exitStatus = 1;
                     result.standardError = "ERROR: No matching distribution found for pip";
                 }
                 return result;
             });
         },
         0.1, "Command failed: ERROR: No matching distribution found for pip"},
        {"pip times out",
         [](ServiceManagerFixture &f) {
             f.commands.setScript([&f](const ProcessRequest &request) {
                 ProcessResult result = f.answer(request);
                 // Only the requirements install has this argument, so the pip upgrade succeeds
                 // and set-up reaches 0.3 before it stops.
                 if (request.arguments.contains("-r")) {
                     result.timedOut = true;
                     result.standardError = "Collecting numpy";
                 }
                 return result;
             });
         },
         0.3, "Command failed: Collecting numpy"},
        {"requirements missing", [](ServiceManagerFixture &f) { QFile::remove(f.resources + "/requirements.txt"); },
         0.3, "Required resource not found: requirements.txt"},
        {"service program missing",
         [](ServiceManagerFixture &f) { QFile::remove(f.resources + "/speechbrain_service.py"); }, 0.6,
         "Required resource not found: speechbrain_service.py"},
        {"service never ready", [](ServiceManagerFixture &) {}, 0.6, "Failed to download SpeechBrain models."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceManagerFixture f;
        c.arrange(f);
        EXPECT_EQ(runSetup(*f.manager), c.message);
        f.loop.runPending();
        EXPECT_EQ(f.manager->setupProgress(), c.progress);
        EXPECT_FALSE(f.manager->isSetUp()) << "a failed set-up never counts as done";
        // Cases that fail before the service is launched have no records here. A child that was
        // launched must have been told to end exactly once.
        for (const auto &child : f.children.records()) {
            EXPECT_FALSE(child.running);
            EXPECT_EQ(child.terminateCount, 1);
        }
    }
}

TEST(SpeechBrainServiceManager, ModelDownloadGivesUpAfterFiveMinutes)
{
    ServiceManagerFixture f;
    f.children.setScript([](const ChildProcessRequest &) {
        SimulatedChildProcesses::Script script;
        // "READY" in two pieces is never seen.
        script.output = {{1s, "REA"}, {1500ms, "DY\n"}};
        return script;
    });
    const qint64 start = f.clock.monotonicMs();
    EXPECT_EQ(runSetup(*f.manager), "Failed to download SpeechBrain models.");
    // Measured on the simulated clock: at least the full 300 s, with less than one second of
    // leeway after it.
    EXPECT_GE(f.clock.monotonicMs() - start, 300000);
    EXPECT_LT(f.clock.monotonicMs() - start, 301000);
}

TEST(SpeechBrainServiceManager, CancelledSetupEndsItsServiceRun)
{
    ServiceManagerFixture f;
    // Cancelling from inside the launch script makes the request arrive while set-up is under way.
    // The empty script never prints anything, so the run cannot end by becoming ready.
    f.children.setScript([&f](const ChildProcessRequest &) {
        f.manager->cancelSetup();
        return SimulatedChildProcesses::Script{};
    });
    EXPECT_EQ(runSetup(*f.manager), "Failed to download SpeechBrain models.");
    const auto children = f.children.records();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_FALSE(children[0].running);
}

TEST(SpeechBrainServiceManager, SetupRebuildsTheEnvironmentAndItsMarker)
{
    ServiceManagerFixture f;
    f.children.setScript([](const ChildProcessRequest &) { return ServiceManagerFixture::announcing(); });
    ASSERT_EQ(runSetup(*f.manager), QString());
    // A leftover planted in the finished environment; it survives only if the second set-up reuses
    // the old folder.
    QFile stale(f.service("venv/stale"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    // Both flags start as true, so the checks below also fail if the command creating the
    // environment never runs.
    bool staleSeenAtCreation = true;
    bool markerSeenAtCreation = true;
    f.commands.setScript([&](const ProcessRequest &request) {
        // The look at the disk comes before the fixture's answer, so it sees the folder as the
        // manager left it for this command.
        if (request.arguments.contains("venv")) {
            staleSeenAtCreation = QFileInfo::exists(f.service("venv/stale"));
            markerSeenAtCreation = QFileInfo::exists(f.service(SpeechBrainServiceManager::setupCompleteMarker));
        }
        ProcessResult result = f.answer(request);
        // Failing the requirements install leaves a new environment with an interpreter but an
        // unfinished set-up, the state the last two checks need.
        if (request.arguments.contains("-r"))
            result.exitStatus = 1;
        return result;
    });
    EXPECT_EQ(runSetup(*f.manager), "Command failed: ");
    EXPECT_FALSE(staleSeenAtCreation);
    EXPECT_FALSE(markerSeenAtCreation);
    EXPECT_TRUE(QFileInfo::exists(f.service("venv/bin/python3")));
    EXPECT_FALSE(f.manager->isSetUp()) << "the interpreter alone is not a finished set-up";
}

TEST(SpeechBrainServiceManager, RunCommandResults)
{
    ServiceManagerFixture f;
    f.commands.setScript([](const ProcessRequest &request) {
        ProcessResult result;
        result.started = request.program != "/missing";
        // Set on every result, though only the program that did not start may report it; the
        // commands that ran must return their output instead.
        result.errorString = "execve: No such file or directory";
        result.exitStatus = 0;
        result.standardOutput = "out ";
        // These bytes are not valid UTF-8. value(0) gives an empty string when there are no
        // arguments, so the first call below takes the other branch.
        result.standardError = request.arguments.value(0) == "bad-utf8" ? QByteArray("\xff\xfe") : "err";
        return result;
    });
    // Standard output comes first and standard error is appended to it. In the next call the
    // undecodable error text is dropped and "out " is still returned.
    EXPECT_EQ(f.manager->runCommand("/bin/tool", {}, 1), "out err");
    EXPECT_EQ(f.manager->runCommand("/bin/tool", {"bad-utf8"}, 1), "out ");
    // The last argument of runCommand is in seconds: 1 becomes 1000 ms.
    EXPECT_EQ(f.commands.requests().back().timeLimit, std::chrono::milliseconds(1000));
    try {
        f.manager->runCommand("/missing", {}, 1);
        ADD_FAILURE() << "a launch failure throws";
    } catch (const SpeechBrainSystemError &error) {
        EXPECT_EQ(error.localizedDescription(), "execve: No such file or directory");
    }
}

TEST(SpeechBrainServiceManager, StartWaitsForReadyInsideALongerPiece)
{
    ServiceManagerFixture f;
    ConsoleRecorder console;
    // Stands for a socket file left behind by an earlier run.
    QFile oldSocket(f.service("speechbrain.sock"));
    ASSERT_TRUE(oldSocket.open(QIODevice::WriteOnly));
    oldSocket.close();
    f.children.setScript([&f](const ChildProcessRequest &) {
        EXPECT_FALSE(QFileInfo::exists(f.service("speechbrain.sock"))) << "the old socket goes before the launch";
        SimulatedChildProcesses::Script script;
        // Readiness comes at 2 s, in the middle of a longer piece. The third piece is due at 3 s,
        // after the start has returned, and so tests reading that goes on later.
        script.output = {
            {500ms, "Voice embedding is kept and not used\n"}, {2s, "Loading...READY\n"}, {3s, "Client connected\n"}};
        return script;
    });

    ASSERT_EQ(runStart(*f.manager), QString());
    EXPECT_TRUE(f.manager->isServiceRunning());
    EXPECT_TRUE(f.manager->isServiceReady());
    EXPECT_TRUE(console.contains("[SpeechBrain Service] Voice embedding is kept and not used\n"));
    EXPECT_TRUE(console.contains("[SpeechBrain Service] Loading...READY\n"));
    EXPECT_TRUE(console.contains("[SpeechBrainServiceManager] Service started and ready"));
    EXPECT_EQ(f.children.records()[0].request.arguments[0], f.service("speechbrain_service.py"));

    // Its output is read on after "READY".
    f.clock.advanceMs(5000);
    // Moving the clock past 3 s only makes the last piece due; this call hands it to the manager.
    f.children.deliver();
    EXPECT_TRUE(console.contains("[SpeechBrain Service] Client connected\n"));

    // The simulated child creates no socket, so the test puts a file there to see whether stopping
    // removes it.
    QFile socket(f.service("speechbrain.sock"));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    f.manager->stopService();
    EXPECT_FALSE(f.manager->isServiceRunning());
    EXPECT_FALSE(f.manager->isServiceReady());
    EXPECT_FALSE(QFileInfo::exists(f.service("speechbrain.sock")));
    EXPECT_EQ(f.children.runningCount(), 0);
}

TEST(SpeechBrainServiceManager, StartFailures)
{
    struct Case {
        const char *name;
        SimulatedChildProcesses::Script script;
        QString message;
        // Bounds on simulated time tell the failures apart: a service that stays silent costs the
        // whole minute, one that exits is noticed within 200 ms, and a failed launch costs
        // nothing.
        qint64 minimumWaitMs;
        qint64 maximumWaitMs;
    };
    // Both halves arrive, but no single piece contains the word, so the start runs into its 60 s
    // limit.
    SimulatedChildProcesses::Script split;
    split.output = {{1s, "REA"}, {1100ms, "DY"}};
    // The error text and the exit with status 1 fall at the same moment, 1 s in. The start must
    // give up then instead of waiting out the minute.
    SimulatedChildProcesses::Script exits;
    exits.output = {{1s, "Traceback: ImportError\n"}};
    exits.exit = {{1s, 1}};
    SimulatedChildProcesses::Script unlaunchable;
    unlaunchable.launchError = "execve: Permission denied";
    const std::vector<Case> cases = {
        {"ready split in two", split, "Failed to start SpeechBrain service.", 60000, 60200},
        {"exits before ready", exits, "Failed to start SpeechBrain service.", 1000, 1200},
        {"cannot launch", unlaunchable, "execve: Permission denied", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceManagerFixture f;
        f.children.setScript([&c](const ChildProcessRequest &) { return c.script; });
        const qint64 start = f.clock.monotonicMs();
        EXPECT_EQ(runStart(*f.manager), c.message);
        EXPECT_GE(f.clock.monotonicMs() - start, c.minimumWaitMs);
        EXPECT_LE(f.clock.monotonicMs() - start, c.maximumWaitMs);
        EXPECT_FALSE(f.manager->isServiceRunning());
        EXPECT_FALSE(f.manager->isServiceReady());
        // Even a service that is still alive when the wait runs out must not be left behind by a
        // failed start.
        EXPECT_EQ(f.children.runningCount(), 0);
    }
}

TEST(SpeechBrainServiceManager, StartWithoutTheProgramAnywhereFails)
{
    ServiceManagerFixture f;
    // Set-up has not run in this fixture, so the service folder holds no copy to fall back on.
    QFile::remove(f.resources + "/speechbrain_service.py");
    EXPECT_EQ(runStart(*f.manager), "Required resource not found: speechbrain_service.py");
    EXPECT_EQ(f.children.launchCount(), 0);
}

TEST(SpeechBrainServiceManager, StopKillsAServiceThatIgnoresTerminateAfterFiveSeconds)
{
    ServiceManagerFixture f;
    f.children.setScript([](const ChildProcessRequest &) {
        auto script = ServiceManagerFixture::announcing();
        // The child announces itself normally, so the start succeeds, but it does not end when
        // asked.
        script.ignoresTerminate = true;
        return script;
    });
    ASSERT_EQ(runStart(*f.manager), QString());
    const qint64 start = f.clock.monotonicMs();
    f.manager->stopService();
    // The five seconds between the request to end and the kill pass on the simulated clock; 200 ms
    // of leeway is allowed.
    EXPECT_GE(f.clock.monotonicMs() - start, 5000);
    EXPECT_LT(f.clock.monotonicMs() - start, 5200);
    const auto children = f.children.records();
    EXPECT_EQ(children[0].terminateCount, 1);
    EXPECT_EQ(children[0].killCount, 1);
    EXPECT_FALSE(children[0].running);
}

TEST(SpeechBrainServiceManager, ASecondStartRestartsTheService)
{
    ServiceManagerFixture f;
    f.children.setScript([](const ChildProcessRequest &) { return ServiceManagerFixture::announcing(); });
    ASSERT_EQ(runStart(*f.manager), QString());
    ASSERT_EQ(runStart(*f.manager), QString());
    // Records are in launch order: the first child must have been ended and the second left
    // running.
    const auto children = f.children.records();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].terminateCount, 1);
    EXPECT_FALSE(children[0].running);
    EXPECT_TRUE(children[1].running);
    EXPECT_TRUE(f.manager->isServiceReady());
}

// A caller that arrives while a start is in flight waits for that start and shares its outcome;
// it never stops the service the first start is bringing up, nor launches a second one.
TEST(SpeechBrainServiceManager, ACallerArrivingDuringAStartSharesIt)
{
    struct Case {
        const char *name;
        // Chooses the second caller's entry point: true for ensureServiceStarted(), false for
        // startService(). Both must join the start in progress.
        bool secondOnlyWhenNeeded;
        bool ready;
    };
    const Case cases[] = {{"restart while starting", false, true},
                          {"ensure while starting", true, true},
                          {"the start fails", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceManagerFixture f;
        std::thread second;
        // Starts with a text that no outcome produces, because an empty string would already look
        // like success.
        QString secondResult = QStringLiteral("not run");
        f.children.setScript([&](const ChildProcessRequest &) {
            SimulatedChildProcesses::Script script = ServiceManagerFixture::announcing();
            if (!c.ready) {
                script.output = {{1s, "Traceback: ImportError\n"}};
                script.exit = {{1s, 1}};
            }
            // A wrong second launch would run this script again, and assigning to a thread that is
            // still joinable ends the program. Returning early lets the launch count report the
            // mistake instead.
            if (second.joinable())
                return script;
            // The second caller comes while this launch is under way.
            std::atomic<pid_t> thread = 0;
            // The script runs inside the first caller's launch, so the new thread enters the
            // manager while that start is unfinished.
            second = std::thread([&] {
                thread = pid_t(::syscall(SYS_gettid));
                try {
                    if (c.secondOnlyWhenNeeded)
                        f.manager->ensureServiceStarted();
                    else
                        f.manager->startService();
                    secondResult.clear();
                } catch (const SpeechBrainFailure &failure) {
                    secondResult = failure.localizedDescription();
                }
            });
            // The launch is held until the second thread has published its id and gone to sleep,
            // taken as the sign that it is waiting for the first start. Without this the first
            // start could finish before the second caller arrived, and the calls would not
            // overlap. It also keeps the local id alive until the thread has written it.
            while (thread == 0 || !serviceTestThreadSleeps(thread))
                std::this_thread::yield();
            return script;
        });
        const QString firstResult = runStart(*f.manager);
        // Joining comes before the comparison because the second thread writes its result there.
        second.join();
        EXPECT_EQ(secondResult, firstResult);
        EXPECT_EQ(f.children.launchCount(), 1);
        if (c.ready) {
            EXPECT_EQ(firstResult, QString());
            const auto children = f.children.records();
            ASSERT_EQ(children.size(), 1u);
            // No request to end may have reached the child, even when the second caller asked for
            // a restart.
            EXPECT_EQ(children[0].terminateCount, 0);
            EXPECT_TRUE(children[0].running);
            EXPECT_TRUE(f.manager->isServiceReady());
        } else {
            EXPECT_EQ(firstResult, QStringLiteral("Failed to start SpeechBrain service."));
        }
    }
}

// Once the service runs and is ready, ensuring it changes nothing; a start restarts it.
TEST(SpeechBrainServiceManager, EnsureLeavesARunningServiceAlone)
{
    ServiceManagerFixture f;
    f.children.setScript([](const ChildProcessRequest &) { return ServiceManagerFixture::announcing(); });
    // The first call finds no service and launches one; the second finds it ready and leaves the
    // count at 1.
    f.manager->ensureServiceStarted();
    f.manager->ensureServiceStarted();
    EXPECT_EQ(f.children.launchCount(), 1);
    // An explicit start does not take the running service as enough, so the count rises to 2.
    f.manager->startService();
    EXPECT_EQ(f.children.launchCount(), 2);
}
