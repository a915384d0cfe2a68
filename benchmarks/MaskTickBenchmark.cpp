// A shown mask over an idle xterm: the sharing manager as the program makes it (its refresh
// timer on the Qt loop, the X11 window list, the process list, Qt Quick mask windows and their
// stacking) on an Xvfb display of its own managed by openbox. Each iteration is one second of
// masking with nothing moving; the counters give the CPU time per minute of this process, of the
// X server and of the window manager, the window-list reads and restacking requests per second
// and the refresh ticks per second. The first case masks an app that does not run (masking with
// nothing to mask), the third adds a mask over the same window, placed at each tick as the
// website mask over a browser that is also a masked app is. The floor case shows the same mask
// without masking, beside a 5 ms timer that does nothing: the least a 5 ms tick costs on this
// machine, to read the cases' own CPU time against.

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Desktop/X11Screens.h"
#include "Platform/Desktop/X11Stacking.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/PrivateXServer.h"
#include "Views/DorvQml.h"
#include "Views/DorvSharing/QuickMaskWindows.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

PrivateXServer *g_display = nullptr;
qint64 g_xterm = 0;

// The CPU seconds a process has used, from its stat line; none when it cannot be read.
std::optional<double> processSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double ownSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// The program's mask windows on the benchmark's display.
struct MaskWindowsOnDisplay {
    MaskWindowsOnDisplay() { registerDorvQml(engine); }
    QQmlEngine engine;
    X11Stacking stacking;
    QuickMaskWindows masks{engine, stacking.isOpen() ? &stacking : nullptr};
};

// Runs the state's iterations, one second of the loop each; the seconds they took.
double runIterations(benchmark::State &state)
{
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
        runFor(std::chrono::seconds(1));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A mask over the xterm's window, placed as the manager places one, with that window's number;
// none while the window is not listed.
std::pair<std::unique_ptr<MaskPanel>, quint32> maskOverXterm(QuickMaskWindows &masks, const WindowList &windows,
                                                            const QString &keyPrefix)
{
    const auto height = masks.screenFrames().value(0).height();
    for (const WindowListEntry &w : windows.onScreenWindows().value_or(QList<WindowListEntry>()))
        if (w.ownerPid == g_xterm)
            return {masks.createMask(QRectF(w.bounds.x(), height - w.bounds.y() - w.bounds.height(), w.bounds.width(),
                                            w.bounds.height()),
                                     keyPrefix + QString::number(w.windowNumber), [] {}),
                    w.windowNumber};
    return {nullptr, 0};
}

void BM_EmptyTimerBesideAMask(benchmark::State &state)
{
    if (!g_display) {
        state.SkipWithError("no Xvfb, openbox and xterm to show a mask over");
        return;
    }
    MaskWindowsOnDisplay maskWindows;
    QuickMaskWindows &masks = maskWindows.masks;
    X11WindowList windows;
    const QDeadlineTimer patience(60000);
    auto [mask, number] = maskOverXterm(masks, windows, QStringLiteral("xterm_"));
    while (!mask) {
        if (patience.hasExpired()) {
            state.SkipWithError("no mask could be shown over the xterm");
            return;
        }
        runFor(std::chrono::milliseconds(50));
        std::tie(mask, number) = maskOverXterm(masks, windows, QStringLiteral("xterm_"));
    }
    mask->orderAbove(number);
    QtMainLoop mainLoop;
    quint64 ticks = 0;
    const TimerHandle timer = mainLoop.repeating(std::chrono::milliseconds(5), [&ticks] { ++ticks; });
    runFor(std::chrono::seconds(1));

    const double own = ownSeconds();
    const quint64 before = ticks;
    const double seconds = runIterations(state);
    state.counters["own_cpu_s_per_min"] = (ownSeconds() - own) * 60.0 / seconds;
    state.counters["ticks_per_s"] = double(ticks - before) / seconds;
}

template <typename Stacking> int restacks(const Stacking &stacking)
{
    if constexpr (requires { stacking.restackCount(); })
        return stacking.restackCount();
    return -1;
}

void BM_MaskOverIdleXterm(benchmark::State &state)
{
    if (!g_display) {
        state.SkipWithError("no Xvfb, openbox and xterm to show a mask over");
        return;
    }
    MaskWindowsOnDisplay maskWindows;
    QuickMaskWindows &masks = maskWindows.masks;
    QtMainLoop mainLoop;
    SystemClock clock;
    MemoryPreferences preferences;
    const auto identity = std::make_shared<const ApplicationIdentity>();
    X11WindowList windows(QString(), identity);
    LinuxWorkspace workspace(mainLoop, QStringLiteral("/proc"), identity);
    workspace.setWindowList(&windows);
    SimulatedAutomationConsent consent;
    ManualSerialQueue permissionQueue;
    ManualSerialQueue scriptQueue;
    MacPermissionsManager permissions(workspace, consent, mainLoop, permissionQueue);
    permissions.setScreenRecordingGranted(true);
    LinuxAccessibilityTrust trust;
    AccessibilityManager accessibility(trust);
    RecordingUserNotifications notifications;
    DorvSharingServices services;
    services.preferences = &preferences;
    services.mainLoop = &mainLoop;
    services.clock = &clock;
    services.windows = &windows;
    services.workspace = &workspace;
    services.userNotifications = &notifications;
    services.maskWindows = &masks;
    services.scriptQueue = &scriptQueue;
    services.permissions = &permissions;
    services.accessibility = &accessibility;
    DorvSharingManager manager(services);

    const QDeadlineTimer patience(60000);
    std::optional<RunningApplication> xterm;
    while (!(xterm = workspace.runningApplication(g_xterm)) || !xterm->bundleIdentifier) {
        if (patience.hasExpired()) {
            state.SkipWithError("the xterm is no application");
            return;
        }
        runFor(std::chrono::milliseconds(50));
    }
    if (state.range(0) == 0) {
        manager.addMaskedApp(MaskedApp::make(QStringLiteral("Nothing"), QStringLiteral("org.example.NotRunning")));
        manager.startMasking();
    } else {
        manager.addMaskedApp(MaskedApp::make(QStringLiteral("XTerm"), *xterm->bundleIdentifier));
        manager.startMasking();
    }
    while (state.range(0) > 0 && manager.overlayKeys().isEmpty()) {
        if (patience.hasExpired()) {
            state.SkipWithError("no mask showed over the xterm");
            return;
        }
        runFor(std::chrono::milliseconds(50));
    }
    std::unique_ptr<MaskPanel> second;
    QTimer secondTick;
    if (state.range(0) > 1) {
        quint32 number = 0;
        std::tie(second, number) = maskOverXterm(masks, windows, QStringLiteral("website_xterm_"));
        if (!second) {
            state.SkipWithError("no second mask could be made");
            return;
        }
        QObject::connect(&secondTick, &QTimer::timeout, [&second, number] { second->orderAbove(number); });
        secondTick.start(5);
    }
    runFor(std::chrono::seconds(1));

    const auto serverPid = g_display->serverPid();
    const auto managerPid = g_display->windowManagerPid();
    const double own = ownSeconds();
    const auto server = processSeconds(serverPid);
    const auto windowManager = processSeconds(managerPid);
    const int reads = windows.refreshCount();
    const int placed = restacks(maskWindows.stacking);
    const quint64 ticks = manager.tickCount();
    const double seconds = runIterations(state);
    const double perMinute = 60.0 / seconds;
    state.counters["own_cpu_s_per_min"] = (ownSeconds() - own) * perMinute;
    if (server)
        state.counters["x_server_cpu_s_per_min"] = (processSeconds(serverPid).value_or(*server) - *server) * perMinute;
    if (windowManager)
        state.counters["window_manager_cpu_s_per_min"] =
            (processSeconds(managerPid).value_or(*windowManager) - *windowManager) * perMinute;
    state.counters["window_list_reads_per_s"] = (windows.refreshCount() - reads) / seconds;
    state.counters["ticks_per_s"] = double(manager.tickCount() - ticks) / seconds;
    if (placed >= 0)
        state.counters["restacks_per_s"] = (restacks(maskWindows.stacking) - placed) / seconds;
    state.counters["masks"] = double(manager.overlayKeys().size() + (second ? 1 : 0));
    secondTick.stop();
    second.reset();
    manager.stopMasking();
}

} // namespace

// DORV_MASK_SECONDS sets the seconds measured (10 by default; the test run takes one).
int main(int argc, char **argv)
{
    const int seconds = qEnvironmentVariableIntValue("DORV_MASK_SECONDS");
    benchmark::RegisterBenchmark("BM_EmptyTimerBesideAMask", BM_EmptyTimerBesideAMask)
        ->Iterations(seconds > 0 ? seconds : 10)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MaskOverIdleXterm", BM_MaskOverIdleXterm)
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->ArgName("masks")
        ->Iterations(seconds > 0 ? seconds : 10)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    PrivateXServer display(PrivateXServer::Kind::xvfb);
    QProcess xterm;
    if (display.isRunning() && display.startWindowManager() &&
        !QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) {
        qputenv("DISPLAY", display.name().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        xterm.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("80x24+100+120")});
        if (xterm.waitForStarted(60000)) {
            g_display = &display;
            g_xterm = xterm.processId();
        }
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (xterm.state() != QProcess::NotRunning) {
        xterm.kill();
        xterm.waitForFinished(30000);
    }
    return 0;
}
