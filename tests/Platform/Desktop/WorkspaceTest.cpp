/*
 * Checks how applications are listed, named, watched and ended, how addresses and settings panes
 * are opened, and how the simulated alerts and notifications answer. Some LinuxWorkspace tests use
 * the real /proc with a sleeping child to find and end; others lay out a temporary folder like it
 * and make launches, quits and reused numbers by adding and removing folders. Polling hangs on a
 * timer of a SimulatedMainLoop, so it happens when a test advances the loop. Step tables carry
 * state from row to row, and counters of reads and identifications show how much work a listing
 * took.
 */
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/DetachedProcess.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <vector>
#include <gtest/gtest.h>

TEST(SimulatedWorkspace, NotifiesObserversOfItsEventKindOnly)
{
    SimulatedWorkspace workspace;
    QStringList seen;
    // This id is kept because the launch observer is removed further down; the other two stay to
    // the end.
    const auto launch = workspace.addObserver(Workspace::Event::DidLaunchApplication,
                                              [&](const std::optional<RunningApplication> &application) {
                                                  seen << QStringLiteral("launch ") + *application->bundleIdentifier;
                                              });
    workspace.addObserver(Workspace::Event::DidActivateApplication,
                          [&](const std::optional<RunningApplication> &application) {
                              seen << QStringLiteral("activate ") + *application->bundleIdentifier;
                          });
    // Launch and activate carry an application, which their observers use unchecked; a wake
    // carries none, so the empty optional is part of what is tested.
    workspace.addObserver(Workspace::Event::DidWake, [&](const std::optional<RunningApplication> &application) {
        seen << (application ? QStringLiteral("wake with app") : QStringLiteral("wake"));
    });
    const RunningApplication mail = workspace.launch(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    workspace.activate(mail.processIdentifier);
    workspace.wake();
    workspace.removeObserver(launch);
    // No launch observer is left, so Notes leaves no entry in `seen` although it is running.
    workspace.launch(QStringLiteral("com.apple.Notes"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("launch com.apple.mail"), QStringLiteral("activate com.apple.mail"),
                                 QStringLiteral("wake")}));
    EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, mail.processIdentifier);
    EXPECT_TRUE(workspace.isRunning(QStringLiteral("com.apple.Notes")));
}

TEST(SimulatedWorkspace, ApplicationsAnswerAQuitRequestAsTheTestSays)
{
    SimulatedWorkspace workspace;
    const RunningApplication quits = workspace.addRunning(QStringLiteral("a.quits"));
    const RunningApplication ignores = workspace.addRunning(QStringLiteral("a.ignores"));
    const RunningApplication refuses = workspace.addRunning(QStringLiteral("a.refuses"));
    workspace.setQuitBehaviour(ignores.processIdentifier, SimulatedWorkspace::QuitBehaviour::IgnoresRequest);
    workspace.setQuitBehaviour(refuses.processIdentifier, SimulatedWorkspace::QuitBehaviour::RefusesRequest);

    EXPECT_TRUE(workspace.terminate(quits));
    // The result tells whether the request was taken, not whether the application ended: this one
    // answers true and goes on running.
    EXPECT_TRUE(workspace.terminate(ignores));
    EXPECT_FALSE(workspace.terminate(refuses));
    EXPECT_FALSE(workspace.isRunning(QStringLiteral("a.quits")));
    EXPECT_TRUE(workspace.isRunning(QStringLiteral("a.ignores")));
    EXPECT_TRUE(workspace.forceTerminate(refuses));
    EXPECT_FALSE(workspace.isRunning(QStringLiteral("a.refuses")));
    // An application that is already gone gives false, yet the call is recorded: the four requests
    // are one per application and this repeat.
    EXPECT_FALSE(workspace.terminate(quits));
    EXPECT_EQ(workspace.terminateRequests().size(), 4);
    EXPECT_EQ(workspace.forceTerminateRequests(), QList<qint64>{refuses.processIdentifier});
}

TEST(LinuxWorkspace, ListsTheUsersProcessesAndEndsThem)
{
    // Not a descendant of this program: those are never ended.
    DetachedProcess child;
    // exec replaces the shell, so the child's number is that of sleep itself.
    ASSERT_TRUE(child.start(QStringLiteral("exec /bin/sleep 30")));
    const QString exe = QStringLiteral("/proc/%1/exe").arg(child.processId());
    // Until the exec has happened the link names the shell, and the workspace would report that
    // name. The loop allows 1000 waits of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && !QFileInfo(exe).symLinkTarget().endsWith(QLatin1String("sleep")); ++i)
        QThread::msleep(10);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    // No desktop entries: nothing names the process.
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"),
                             std::make_shared<const ApplicationIdentity>(
                                 QStringLiteral("/proc"), std::make_shared<const DesktopEntries>(QStringList())));
    const auto application = workspace.runningApplication(child.processId());
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->localizedName.value_or(QString()), QStringLiteral("sleep"));
    // The name comes from the process itself; without a desktop entry there is no identifier, and
    // it is left empty rather than made up.
    EXPECT_FALSE(application->bundleIdentifier.has_value());
    EXPECT_TRUE(workspace.terminate(*application));
    // A true from terminate does not show that the process ended, so its end is awaited.
    EXPECT_TRUE(child.waitForFinished(5000));
}

TEST(LinuxWorkspace, AProcessThatNothingElseNamesIsNamedByItsWindowsClass)
{
    // A program started from a plain shell: no launcher, no scope, and an executable that no
    // entry runs (as a browser behind a wrapper script).
    DetachedProcess child;
    ASSERT_TRUE(child.start(QStringLiteral("exec /bin/sleep 30")));
    const QString exe = QStringLiteral("/proc/%1/exe").arg(child.processId());
    for (int i = 0; i < 1000 && !QFileInfo(exe).symLinkTarget().endsWith(QLatin1String("sleep")); ++i)
        QThread::msleep(10);
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("applications")));
    QFile entry(data.filePath(QStringLiteral("applications/org.example.Browser.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // Exec names a wrapper that is not what runs, which leaves StartupWMClass as the link from
    // this entry to the process.
    entry.write("[Desktop Entry]\nType=Application\nName=Example Browser\nExec=/usr/bin/example-browser-wrapper\n"
                "StartupWMClass=ExampleBrowser\n");
    entry.close();
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"),
                             std::make_shared<const ApplicationIdentity>(
                                 QStringLiteral("/proc"), std::make_shared<const DesktopEntries>(
                                                              QStringList{data.path()}, std::chrono::milliseconds(0))));
    SimulatedWindowList windows;
    workspace.setWindowList(&windows);
    EXPECT_FALSE(workspace.runningApplication(child.processId())->bundleIdentifier) << "before its window shows";

    WindowListEntry window;
    window.windowNumber = 7;
    window.ownerPid = child.processId();
    // The entry names the instance part, as Chromium's does ("chromium", class "Chromium").
    window.windowClass = QStringLiteral("Example-browser");
    // This equals StartupWMClass, while the class above matches no entry, so a lookup by class
    // alone would fail.
    window.windowInstance = QStringLiteral("ExampleBrowser");
    window.bounds = QRect(0, 0, 400, 300);
    windows.setWindows(QList<WindowListEntry>{window});
    const auto named = workspace.runningApplication(child.processId());
    ASSERT_TRUE(named);
    EXPECT_EQ(named->bundleIdentifier, QStringLiteral("org.example.Browser"));
    EXPECT_EQ(named->localizedName, QStringLiteral("Example Browser"));
    windows.setWindows(QList<WindowListEntry>{});
    EXPECT_EQ(workspace.runningApplication(child.processId())->bundleIdentifier, QStringLiteral("org.example.Browser"))
        << "named for as long as it runs";
    EXPECT_TRUE(workspace.terminate(*named));
    EXPECT_TRUE(child.waitForFinished(5000));

    // A class that names an entry's id, where the instance names a profile (as Chromium's
    // "chromium (/path/to/profile)", class "Chromium", for chromium.desktop).
    DetachedProcess other;
    ASSERT_TRUE(other.start(QStringLiteral("exec /bin/sleep 30")));
    QFile second(data.filePath(QStringLiteral("applications/sleeper.desktop")));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    second.write("[Desktop Entry]\nType=Application\nName=Sleeper\nExec=/usr/bin/sleeper-wrapper\n");
    second.close();
    window.ownerPid = other.processId();
    // Class and id differ by a capital letter, so the comparison with the id has to ignore case;
    // the instance matches nothing, and this entry has no StartupWMClass.
    window.windowClass = QStringLiteral("Sleeper");
    window.windowInstance = QStringLiteral("sleeper (/tmp/profile)");
    windows.setWindows(QList<WindowListEntry>{window});
    // The entry was written after the workspace was built, so the name may take several tries to
    // appear. value_or covers a try in which the process is not found, where a dereference would
    // be undefined.
    EXPECT_TRUE(eventually([&] {
        return workspace.runningApplication(other.processId()).value_or(RunningApplication()).bundleIdentifier ==
               QStringLiteral("sleeper");
    }));
    EXPECT_TRUE(workspace.terminate(*workspace.runningApplication(other.processId())));
    EXPECT_TRUE(other.waitForFinished(5000));
}

TEST(LinuxWorkspace, PollReportsLaunchesAndQuitsWhileObserved)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop);
    QList<qint64> launched;
    QList<qint64> quit;
    workspace.addObserver(
        Workspace::Event::DidLaunchApplication,
        [&](const std::optional<RunningApplication> &application) { launched << application->processIdentifier; });
    workspace.addObserver(
        Workspace::Event::DidTerminateApplication,
        [&](const std::optional<RunningApplication> &application) { quit << application->processIdentifier; });
    // The two observers share one polling timer.
    EXPECT_EQ(loop.activeTimerCount(), 1);
    QProcess child;
    // Started after the observers were added, so the child is missing from the listing taken then
    // and the next poll sees it as a launch.
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    loop.advance(std::chrono::seconds(2));
    // The real /proc holds unrelated processes that come and go, so the lists are searched for
    // this number and not compared as a whole.
    EXPECT_TRUE(launched.contains(pid));
    EXPECT_FALSE(quit.contains(pid));
    child.kill();
    // This also reaps the child. An unreaped process keeps its folder in /proc, and the poll would
    // go on counting it as running.
    child.waitForFinished();
    loop.advance(std::chrono::seconds(2));
    EXPECT_TRUE(quit.contains(pid));
}

// Watching starts by listing the processes, read at the first poll and reported as no launch.
// A poll lists the process folder and reads only the processes it has not seen: one read
// again would here be gone (its stat file is), yet it counts as running until its folder goes.
TEST(LinuxWorkspace, PollReadsOnlyProcessesNewSinceTheLast)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    const auto addProcess = [&](int pid) {
        ASSERT_TRUE(QDir(proc.path()).mkpath(QString::number(pid)));
        QFile stat(proc.filePath(QStringLiteral("%1/stat").arg(pid)));
        ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
        // The fields follow the kernel's stat order, in which field 22 is the start time: 5100 for
        // process 100.
        stat.write(QByteArray::number(pid) + " (editor) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                   QByteArray::number(5000 + pid) + " 0 0\n");
    };
    addProcess(100);
    addProcess(200);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, proc.path());
    QList<qint64> launched;
    QList<qint64> quit;
    workspace.addObserver(
        Workspace::Event::DidLaunchApplication,
        [&](const std::optional<RunningApplication> &application) { launched << application->processIdentifier; });
    workspace.addObserver(
        Workspace::Event::DidTerminateApplication,
        [&](const std::optional<RunningApplication> &application) { quit << application->processIdentifier; });
    loop.advance(std::chrono::seconds(2));
    EXPECT_TRUE(launched.isEmpty());

    addProcess(300);
    ASSERT_TRUE(QFile::remove(proc.filePath(QStringLiteral("100/stat"))));
    loop.advance(std::chrono::seconds(2));
    EXPECT_EQ(launched, QList<qint64>{300});
    EXPECT_TRUE(quit.isEmpty());

    // Here the folder goes as well, and that is what makes a quit; 100, which lost its stat file
    // alone, is still counted.
    ASSERT_TRUE(QDir(proc.filePath(QStringLiteral("200"))).removeRecursively());
    loop.advance(std::chrono::seconds(2));
    EXPECT_EQ(quit, QList<qint64>{200});
    EXPECT_EQ(launched, QList<qint64>{300});
}

namespace {

// A process of "editor" in a process folder made for the test, started at `start`.
void addEditorProcess(const QString &procRoot, int pid, int start)
{
    ASSERT_TRUE(QDir(procRoot).mkpath(QString::number(pid)));
    QFile stat(procRoot + QStringLiteral("/%1/stat").arg(pid));
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The name holds a space, so the fields have to be counted from the closing parenthesis:
    // splitting the line at spaces from the start would put the start time one place off.
    stat.write(QByteArray::number(pid) + " (my editor) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
               QByteArray::number(start) + " 0 0\n");
    QFile comm(procRoot + QStringLiteral("/%1/comm").arg(pid));
    ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
    comm.write("editor\n");
}

} // namespace

// Launches and quits found by one poll make one change notification, and its list is the
// poll's own. A process is identified once per start: listing again reads only the start times,
// and a number taken over by a process that started later is identified afresh.
TEST(LinuxWorkspace, OnePollMakesOneChangeAndEachProcessStartIsIdentifiedOnce)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    const auto addProcess = [&](int pid, int start) { addEditorProcess(proc.path(), pid, start); };
    for (int pid = 100; pid < 110; ++pid)
        addProcess(pid, 5000 + pid);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, proc.path());

    EXPECT_EQ(workspace.runningApplications().size(), 10);
    EXPECT_EQ(workspace.identifications(), 10);
    EXPECT_EQ(workspace.runningApplications().size(), 10);
    EXPECT_EQ(workspace.identifications(), 10);
    // The number stays the same but the start goes from 5105 to 9000, so the listing still has ten
    // processes and identifies one more, eleven in all.
    ASSERT_TRUE(QDir(proc.filePath(QStringLiteral("105"))).removeRecursively());
    addProcess(105, 9000);
    EXPECT_EQ(workspace.runningApplications().size(), 10);
    EXPECT_EQ(workspace.identifications(), 11);

    int changes = 0;
    QList<qint64> launched;
    workspace.addObserver(Workspace::Event::DidChangeApplications,
                          [&](const std::optional<RunningApplication> &application) {
                              EXPECT_FALSE(application.has_value());
                              ++changes;
                          });
    workspace.addObserver(
        Workspace::Event::DidLaunchApplication,
        [&](const std::optional<RunningApplication> &application) { launched << application->processIdentifier; });
    EXPECT_EQ(loop.activeTimerCount(), 1);
    loop.advance(std::chrono::seconds(2));
    EXPECT_EQ(changes, 1) << "the first look lists what ran before";
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(workspace.identifications(), 11) << "the processes listed before were identified already";

    // Five launches and two quits fall in one poll: changes goes from 1 to 2, identifications from
    // 11 to 11 + 5 = 16, and the list from 10 to 10 + 5 - 2 = 13.
    for (int pid = 200; pid < 205; ++pid)
        addProcess(pid, 7000 + pid);
    ASSERT_TRUE(QDir(proc.filePath(QStringLiteral("101"))).removeRecursively());
    ASSERT_TRUE(QDir(proc.filePath(QStringLiteral("102"))).removeRecursively());
    loop.advance(std::chrono::seconds(2));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(launched.size(), 5);
    EXPECT_EQ(workspace.identifications(), 16);
    const QList<RunningApplication> observed = workspace.observedApplications();
    EXPECT_EQ(observed.size(), 13);
    EXPECT_EQ(workspace.identifications(), 16) << "the poll's list is not read again";

    loop.advance(std::chrono::seconds(2));
    EXPECT_EQ(changes, 2) << "nothing changed";
}

// Poll after poll, each reports the launches and then the quits its listing shows, in the order of
// their numbers, with the new list already in place for the observers; a listing like the last one
// reads no process and reports nothing.
TEST(LinuxWorkspace, EachPollReportsWhatItsListingChangedInOrder)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    const auto addProcess = [&](int pid) { addEditorProcess(proc.path(), pid, 5000 + pid); };
    addProcess(100);
    addProcess(101);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, proc.path());
    // Plain vectors: Qt 6.4 compares two empty lists with a null pointer.
    const auto observed = [&] {
        std::vector<qint64> pids;
        for (const RunningApplication &application : workspace.observedApplications())
            pids.push_back(application.processIdentifier);
        // Sorted because the order of the workspace's list is not what is tested here.
        std::sort(pids.begin(), pids.end());
        return pids;
    };
    // Called from inside the observers below, so it sees the list as it stands while a
    // notification is delivered: a launched number has to be in it already, an ended one gone.
    const auto runs = [&](qint64 pid) {
        const std::vector<qint64> pids = observed();
        return std::find(pids.cbegin(), pids.cend(), pid) != pids.cend();
    };
    std::vector<qint64> launched;
    std::vector<qint64> quit;
    int changes = 0;
    workspace.addObserver(Workspace::Event::DidLaunchApplication,
                          [&](const std::optional<RunningApplication> &application) {
                              launched.push_back(application->processIdentifier);
                              EXPECT_TRUE(runs(application->processIdentifier));
                          });
    workspace.addObserver(Workspace::Event::DidTerminateApplication,
                          [&](const std::optional<RunningApplication> &application) {
                              quit.push_back(application->processIdentifier);
                              EXPECT_FALSE(runs(application->processIdentifier));
                          });
    workspace.addObserver(Workspace::Event::DidChangeApplications,
                          [&](const std::optional<RunningApplication> &) { ++changes; });

    // changes is the running total over the rows so far, while launched and quit cover one poll
    // and running is the whole list after it.
    struct Step {
        QList<int> added;
        QList<int> removed;
        std::vector<qint64> launched;
        std::vector<qint64> quit;
        int changes;
        std::vector<qint64> running;
    };
    // The first row adds nothing, yet the total is 1, as the first listing counts as a change. In
    // the second, 300 is added before 200 and the launches come out as 200, 300; two launches and
    // a quit in one poll raise the total by one, to 2. Rows without a change leave it as it was.
    const QList<Step> steps{
        {{}, {}, {}, {}, 1, {100, 101}},
        {{300, 200}, {101}, {200, 300}, {101}, 2, {100, 200, 300}},
        {{}, {}, {}, {}, 2, {100, 200, 300}},
        {{}, {300, 100}, {}, {100, 300}, 3, {200}},
        {{150}, {}, {150}, {}, 4, {150, 200}},
        {{}, {}, {}, {}, 4, {150, 200}},
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        for (const int pid : step.added)
            addProcess(pid);
        for (const int pid : step.removed)
            ASSERT_TRUE(QDir(proc.filePath(QString::number(pid))).removeRecursively());
        launched.clear();
        quit.clear();
        const int identifiedBefore = workspace.identifications();
        loop.advance(std::chrono::seconds(2));
        EXPECT_EQ(launched, step.launched) << "poll " << i;
        EXPECT_EQ(quit, step.quit) << "poll " << i;
        EXPECT_EQ(changes, step.changes) << "poll " << i;
        EXPECT_EQ(observed(), step.running) << "poll " << i;
        // The first poll identifies 100 and 101, which no row lists as added; from then on each
        // added process costs one identification and those listed before cost none.
        if (i > 0) {
            EXPECT_EQ(workspace.identifications() - identifiedBefore, step.added.size()) << "poll " << i;
        }
    }
}

// The numbers handed out between two listings are the only ones another process may have taken.
TEST(ProcessNumbers, OnlyNumbersHandedOutSinceTheLastListingMayNameAnotherProcess)
{
    using namespace std::chrono_literals;
    // Two listings are simulated: the last number handed out is previousBefore at the first and
    // after at the second. tells says whether an answer is expected, and taken and kept are
    // samples from inside and outside the reused range.
    struct Case {
        const char *name;
        std::optional<qint64> previousBefore;
        std::optional<qint64> after;
        qint64 limit;
        std::chrono::milliseconds gap;
        bool tells;
        std::vector<qint64> taken;
        std::vector<qint64> kept;
    };
    // Up from 32700 round the limit 32768 to 310 passes 32701 to 32767 and then 1 to 310, so the
    // range has two pieces. From 500 to 17000 is 16500 numbers, more than half of 32768 (16384),
    // and gives no answer. An empty answer, for 500 to 500, is not the same: it says that no
    // number was reused.
    const Case cases[] = {
        {"none handed out", 500, 500, 32768, 1000ms, true, {}, {499, 500, 501}},
        {"some handed out", 500, 520, 32768, 1000ms, true, {501, 510, 520}, {300, 500, 521}},
        {"round past the limit", 32700, 310, 32768, 1000ms, true, {32701, 32767, 1, 310}, {32700, 311, 5000}},
        {"more than half way round", 500, 17000, 32768, 1000ms, false, {}, {}},
        {"listings too far apart", 500, 501, 32768, 3000ms, false, {}, {}},
        {"no number before", std::nullopt, 501, 32768, 1000ms, false, {}, {}},
        {"no number after", 500, std::nullopt, 32768, 1000ms, false, {}, {}},
        {"no limit", 500, 501, 0, 1000ms, false, {}, {}},
    };
    for (const Case &c : cases) {
        ProcessNumbers numbers;
        const auto first = std::chrono::steady_clock::now();
        // A first listing has none before it to compare with, so there is no answer even with
        // valid numbers.
        EXPECT_FALSE(numbers.listed(c.previousBefore, c.previousBefore, c.limit, first)) << c.name << ": first";
        // The gap is added to the time passed in, so nothing here waits.
        const auto reused = numbers.listed(c.after, c.after, c.limit, first + c.gap);
        // Fatal, because the loops below dereference the answer; rows without one have empty
        // samples and skip both loops.
        ASSERT_EQ(reused.has_value(), c.tells) << c.name;
        for (const qint64 pid : c.taken)
            EXPECT_TRUE(reused->contains(pid)) << c.name << " " << pid;
        for (const qint64 pid : c.kept)
            EXPECT_FALSE(reused->contains(pid)) << c.name << " " << pid;
    }
}

namespace {

void writeKernelNumber(const QString &procRoot, const char *name, qint64 value)
{
    ASSERT_TRUE(QDir(procRoot).mkpath(QStringLiteral("sys/kernel")));
    QFile file(procRoot + QStringLiteral("/sys/kernel/") + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The newline is written as in the kernel's own files. Calling again for the same name
    // replaces the number, which is how a step says that more processes were started.
    file.write(QByteArray::number(value) + '\n');
}

} // namespace

// A process listed again is not read again unless its number was handed out since the last
// listing; one that took a number over is identified afresh.
TEST(LinuxWorkspace, AListingReadsOnlyProcessesWhoseNumbersWereHandedOutSinceTheLast)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    for (int pid = 100; pid < 110; ++pid)
        addEditorProcess(proc.path(), pid, 5000 + pid);
    writeKernelNumber(proc.path(), "pid_max", 32768);
    // With 30000 as the last number handed out, 100 to 109 lie well outside the numbers that come
    // next.
    writeKernelNumber(proc.path(), "ns_last_pid", 30000);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, proc.path());

    struct Step {
        const char *name;
        std::function<void()> change;
        int reads;
        int identifications;
        int running;
    };
    const Step steps[] = {
        {"the first listing", [] {}, 10, 10, 10},
        {"nothing started", [] {}, 0, 0, 10},
        {"one started",
         [&] {
             // The last number goes from 30000 to 30001, so one number was handed out and one
             // process is read.
             addEditorProcess(proc.path(), 30001, 8000);
             writeKernelNumber(proc.path(), "ns_last_pid", 30001);
         },
         1, 1, 11},
        {"the numbers went round the limit and 105 was taken over",
         [&] {
             // Going from 30001 to 105 passes the limit 32768 and then 1 to 105, which covers 100
             // to 105: six processes are read. Of these 105 alone has a new start, 9000 instead of
             // 5105, so one is identified.
             ASSERT_TRUE(QDir(proc.filePath(QStringLiteral("105"))).removeRecursively());
             addEditorProcess(proc.path(), 105, 9000);
             writeKernelNumber(proc.path(), "ns_last_pid", 105);
         },
         6, 1, 11},
        {"one ended", [&] { ASSERT_TRUE(QDir(proc.filePath(QStringLiteral("101"))).removeRecursively()); }, 0, 0,
         10},
        // An exec keeps the number and the start: the exe link alone tells it.
        {"one execed another program",
         [&] {
             ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/env"), proc.filePath(QStringLiteral("102/exe"))));
         },
         1, 1, 10},
        {"nothing changed since the exec", [] {}, 0, 0, 10},
    };
    for (const Step &step : steps) {
        // The change comes before the counters are noted, so the differences belong to the listing
        // made by runningApplications alone.
        step.change();
        const int reads = workspace.processReads();
        const int identified = workspace.identifications();
        EXPECT_EQ(workspace.runningApplications().size(), step.running) << step.name;
        EXPECT_EQ(workspace.processReads() - reads, step.reads) << step.name;
        EXPECT_EQ(workspace.identifications() - identified, step.identifications) << step.name;
    }
    // 102 is the one process that was given an exe link; for the others there is none to read and
    // the path is empty.
    for (const RunningApplication &application : workspace.runningApplications())
        EXPECT_EQ(application.executablePath,
                  application.processIdentifier == 102 ? QStringLiteral("/usr/bin/env") : QString())
            << application.processIdentifier;

    // Named processes alone (the windows' owners): each is read, no other, and none again.
    const int reads = workspace.processReads();
    // The answer follows the order asked for, lists 105 once and leaves out 101, though finding
    // out that 101 has ended still takes a read.
    const QList<RunningApplication> owners = workspace.applicationsOfProcesses({105, 30001, 105, 101});
    ASSERT_EQ(owners.size(), 2);
    EXPECT_EQ(owners[0].processIdentifier, 105);
    EXPECT_EQ(owners[1].processIdentifier, 30001);
    EXPECT_EQ(workspace.processReads() - reads, 3) << "105 once, 30001, and 101 that has ended";
}

// A process that nothing names is tried with its windows' classes when it gets a window and
// again only when they change, not at every listing.
TEST(LinuxWorkspace, AnUnnamedProcessIsTriedAgainOnlyWhenItsWindowsClassesChange)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    addEditorProcess(proc.path(), 100, 5100);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    // With no desktop entries nothing can match, so the process stays unnamed in all steps and
    // each retry is visible in the counter.
    LinuxWorkspace workspace(loop, proc.path(),
                             std::make_shared<const ApplicationIdentity>(
                                 proc.path(), std::make_shared<const DesktopEntries>(QStringList())));
    SimulatedWindowList windows;
    workspace.setWindowList(&windows);
    WindowListEntry window;
    window.windowNumber = 7;
    window.ownerPid = 100;
    window.windowClass = QStringLiteral("Editor");
    window.bounds = QRect(0, 0, 400, 300);

    struct Step {
        const char *name;
        std::optional<QString> windowClass;
        bool tried;
    };
    // Losing the window is not a reason to try again, as there is no new class to look up; a first
    // class or a changed one is.
    const Step steps[] = {
        {"no window", std::nullopt, true},
        {"no window still", std::nullopt, false},
        {"its first window", QStringLiteral("Editor"), true},
        {"the same window", QStringLiteral("Editor"), false},
        {"another class", QStringLiteral("Other"), true},
        {"the window gone", std::nullopt, false},
    };
    for (const Step &step : steps) {
        if (step.windowClass) {
            window.windowClass = step.windowClass;
            windows.setWindows(QList<WindowListEntry>{window});
        } else {
            windows.setWindows(QList<WindowListEntry>{});
        }
        const int identified = workspace.identifications();
        ASSERT_EQ(workspace.runningApplications().size(), 1) << step.name;
        // A rise of any size counts as a try, so the test does not depend on how many
        // identifications one listing makes.
        EXPECT_EQ(workspace.identifications() > identified, step.tried) << step.name;
    }
}

TEST(LinuxWorkspace, HandsWebAndFileAddressesToTheDesktopAndNothingElse)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop);
    QList<QUrl> handed;
    bool desktopAnswer = true;
    // The opener takes the place of the desktop, so no program is started, and desktopAnswer is
    // captured by reference so that it can be changed after the loop.
    workspace.setURLOpener([&](const QUrl &url) {
        handed << url;
        return desktopAnswer;
    });
    struct OpenCase {
        const char *address;
        bool handedOver;
    };
    // A web scheme needs a host, so https with none is refused, and a file must be local, so
    // localhost passes and another host does not. The capital letters do not matter, as QUrl
    // lower-cases the scheme when it parses.
    const OpenCase cases[] = {
        {"https://example.org/download", true},
        {"http://example.org/", true},
        {"HTTPS://Example.org/page", true},
        {"file:///tmp/Recordings/Test%201.wav", true},
        {"file://localhost/home/user/a.wav", true},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", false},
        {"file://fileserver/share/a.wav", false},
        {"https://", false},
        {"mailto:someone@example.org", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/a", false},
        {"", false},
    };
    for (const OpenCase &c : cases) {
        handed.clear();
        const QUrl url(QString::fromUtf8(c.address));
        EXPECT_EQ(workspace.openURL(url), c.handedOver) << c.address;
        // Beyond the return value, this shows that an accepted address is passed on once and
        // unchanged and that a refused one does not reach the opener.
        EXPECT_EQ(handed, c.handedOver ? QList<QUrl>{url} : QList<QUrl>{}) << c.address;
    }
    // The desktop's own failure is reported, not taken for an opened page.
    desktopAnswer = false;
    EXPECT_FALSE(workspace.openURL(QUrl(QStringLiteral("https://example.org/"))));
}

TEST(LinuxWorkspace, TheNotificationsPaneOpensInTheDesktopsOwnSettingsWhenInstalled)
{
    const QUrl notifications(QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications"));
    const QUrl accessibility(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    // With both installed GNOME's program is expected, although the row lists KDE's first. Another
    // pane gets no command even where GNOME's program is there.
    const struct {
        const char *name;
        QUrl url;
        QStringList installed;
        const char *program; // empty: no command
        const char *argument;
    } cases[] = {
        {"GNOME", notifications, {QStringLiteral("gnome-control-center")}, "/usr/bin/gnome-control-center",
         "notifications"},
        {"KDE", notifications, {QStringLiteral("systemsettings")}, "/usr/bin/systemsettings", "kcm_notifications"},
        {"both", notifications, {QStringLiteral("systemsettings"), QStringLiteral("gnome-control-center")},
         "/usr/bin/gnome-control-center", "notifications"},
        {"neither", notifications, {}, "", ""},
        {"another pane", accessibility, {QStringLiteral("gnome-control-center")}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup answers with a path for an installed program and an empty string otherwise.
        // Passing it in keeps the result independent of what this machine has installed.
        const auto command = Workspace::settingsPaneCommand(c.url, [&](const QString &program) {
            return c.installed.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
        });
        if (*c.program == 0) {
            EXPECT_FALSE(command);
            continue;
        }
        ASSERT_TRUE(command);
        EXPECT_EQ(command->program, QString::fromLatin1(c.program));
        EXPECT_EQ(command->arguments, QStringList{QString::fromLatin1(c.argument)});
    }
}

TEST(SimulatedAlerts, AnswersQueuedChoicesThenTheDefault)
{
    SimulatedAlerts alerts;
    Alert alert;
    alert.buttons = {QStringLiteral("Try Again"), QStringLiteral("Not Now")};
    // Answers are taken in the order queued and matched by button title. "Not Now" is button 1,
    // "Missing" matches no button and gives -1, and the third run finds the queue empty and falls
    // back to the default, -1 until it is set to 0.
    alerts.queueAnswer(QStringLiteral("Not Now"));
    alerts.queueAnswer(QStringLiteral("Missing"));
    EXPECT_EQ(alerts.runModal(alert), 1);
    EXPECT_EQ(alerts.runModal(alert), -1);
    EXPECT_EQ(alerts.runModal(alert), -1);
    alerts.setDefaultAnswer(0);
    EXPECT_EQ(alerts.runModal(alert), 0);
    EXPECT_EQ(alerts.shown().size(), 4u);
}

TEST(RecordingUserNotifications, KeepsDeliveredRequestsAndReportsFailures)
{
    RecordingUserNotifications notifications;
    // Starts with a text, so that a completion that is not called would fail the check below
    // instead of looking like a success.
    std::optional<QString> error = QStringLiteral("unset");
    notifications.add({QStringLiteral("id"), QStringLiteral("T"), QStringLiteral("B"), false},
                      [&](const std::optional<QString> &e) { error = e; });
    EXPECT_FALSE(error.has_value());
    notifications.setFailure(QStringLiteral("Notifications are not allowed"));
    notifications.add({}, [&](const std::optional<QString> &e) { error = e; });
    EXPECT_EQ(error.value_or(QString()), QStringLiteral("Notifications are not allowed"));
    // The failed request is reported but not kept, so one of the two remains.
    EXPECT_EQ(notifications.delivered().size(), 1u);
}
