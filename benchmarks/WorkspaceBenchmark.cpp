// The running applications as the Output screen follows them: one poll of a process folder of
// 600 processes in which 20 started and 20 ended since the last, then the list that refresh
// builds (the poll's own); and a listing of this machine's /proc with every process already
// identified, as the app blocker and the masking read it.

#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

void addProcess(const QString &root, int pid)
{
    QDir(root).mkpath(QString::number(pid));
    QFile stat(root + QStringLiteral("/%1/stat").arg(pid));
    if (stat.open(QIODevice::WriteOnly))
        stat.write(QByteArray::number(pid) + " (editor) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                   QByteArray::number(1000 + pid) + " 0 0\n");
    QFile comm(root + QStringLiteral("/%1/comm").arg(pid));
    if (comm.open(QIODevice::WriteOnly))
        comm.write("editor\n");
}

void BM_WorkspacePollWithLaunchesAndQuits(benchmark::State &state)
{
    QTemporaryDir proc;
    for (int pid = 1000; pid < 1600; ++pid)
        addProcess(proc.path(), pid);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, proc.path(),
                             std::make_shared<const ApplicationIdentity>(
                                 proc.path(), std::make_shared<const DesktopEntries>(QStringList())));
    int changes = 0;
    qsizetype listed = 0;
    workspace.addObserver(Workspace::Event::DidChangeApplications, [&](const std::optional<RunningApplication> &) {
        ++changes;
        listed += workspace.observedApplications().size();
    });
    workspace.poll();
    int next = 1000;
    int oldest = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 20; ++i) {
            QDir(proc.path() + QLatin1Char('/') + QString::number(oldest++)).removeRecursively();
            addProcess(proc.path(), 1600 + next++ - 1000);
        }
        state.ResumeTiming();
        workspace.poll();
    }
    state.counters["changes per poll"] = benchmark::Counter(double(changes), benchmark::Counter::kAvgIterations);
    benchmark::DoNotOptimize(listed);
}

void BM_RunningApplicationsOfThisMachine(benchmark::State &state)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop);
    benchmark::DoNotOptimize(workspace.runningApplications());
    for (auto _ : state)
        benchmark::DoNotOptimize(workspace.runningApplications());
    state.counters["identified"] = double(workspace.identifications());
}

} // namespace

BENCHMARK(BM_WorkspacePollWithLaunchesAndQuits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunningApplicationsOfThisMachine)->Unit(benchmark::kMillisecond);
