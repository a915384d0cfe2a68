// The screen-share masking's refresh tick, run 200 times a second while masking: 40 windows,
// 5 masked apps with 2 windows each and 2 masked websites shown in Safari and Chrome, the
// window list read included; and the same 16 times over (640 windows, 80 masked apps). At most
// 250 µs a tick keeps it under 5 % of one core.

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Desktop/MaskWindows.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ScriptRunner.h"

#include <benchmark/benchmark.h>

namespace {

// Sets up the whole manager on simulated services, brings the masks to a steady state, then times
// updateOverlays alone. The range arguments are the number of windows, which must exceed four, and
// of masked apps, which must be at least one because the window loop takes a remainder by a
// multiple of it.
void BM_SharingRefreshTick(benchmark::State &state)
{
    MemoryPreferences preferences;
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    SimulatedWindowList windows;
    SimulatedWorkspace workspace;
    SimulatedAudioSystem audio;
    RecordingUserNotifications notifications;
    SimulatedMaskWindows masks;
    SimulatedEventTap tap;
    SimulatedEventMonitor monitor;
    SimulatedScriptRunner scripts;
    ManualSerialQueue scriptQueue;
    ManualSerialQueue permissionQueue;
    SimulatedAutomationConsent consent;
    MacPermissionsManager permissions(workspace, consent, loop, permissionQueue);
    SimulatedAccessibilityTrust trust(true);
    AccessibilityManager accessibility(trust);
    permissions.setScreenRecordingGranted(true);

    const int windowCount = int(state.range(0));
    const int maskedCount = int(state.range(1));
    // Only a quarter of the running apps are masked, so the tick also has to pass over windows
    // that need no mask: 5 masked of 20, or 80 of 320.
    const int appCount = maskedCount * 4;
    QList<WindowListEntry> list;
    QList<qint64> pids;
    for (int app = 0; app < appCount; ++app)
        pids.append(workspace.addRunning(QStringLiteral("org.example.App%1").arg(app)).processIdentifier);
    const qint64 safari = workspace.addRunning(QStringLiteral("com.apple.Safari")).processIdentifier;
    const qint64 chrome = workspace.addRunning(QStringLiteral("com.google.Chrome")).processIdentifier;
    for (int i = 0; i < windowCount; ++i) {
        WindowListEntry w;
        w.windowNumber = quint32(100 + i);
        // The last four windows go to the browsers, two each, and the rest go round the apps in
        // turn. With 40 windows and 20 apps, windows 0 to 35 give apps 0 to 15 two windows and
        // apps 16 to 19 one, so each of the masked apps 0 to 4 has two; 36 and 37 are Safari's, 38
        // and 39 Chrome's.
        w.ownerPid = i < windowCount - 4 ? pids[i % appCount] : (i < windowCount - 2 ? safari : chrome);
        w.ownerName = QStringLiteral("App");
        w.title = QStringLiteral("Document %1").arg(i);
        w.bounds = QRect(10 * i, 8 * i, 640, 400);
        list.append(w);
    }
    windows.setWindows(list);
    for (const QString &browser : {QStringLiteral("com.apple.Safari"), QStringLiteral("com.google.Chrome")})
        permissions.applyAutomationResults({{browser, MacPermissionsManager::AutomationStatus::granted}});

    // Holds plain pointers to the locals above. The manager is declared after them all, so it is
    // destroyed before anything it points to.
    DorvSharingServices services{&preferences, &loop,          &clock,       &windows,       &workspace,
                                 &audio,       &notifications, &masks,       &tap,           &monitor,
                                 &scripts,     &scriptQueue,   &permissions, &accessibility, nullptr,
                                 {}};
    DorvSharingManager manager(services);
    for (int app = 0; app < maskedCount; ++app)
        manager.addMaskedApp(MaskedApp::make(QStringLiteral("App"), QStringLiteral("org.example.App%1").arg(app)));
    manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("bank.example.com")));
    manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("mail.example.org")));
    ProcessResult safariPage;
    safariPage.started = true;
    safariPage.exitStatus = 0;
    safariPage.standardOutput = "https://bank.example.com/accounts";
    scripts.queueResult(safariPage);
    ProcessResult chromeTabs = safariPage;
    // The titles must equal those given to Chrome's two windows above. With 40 windows they are
    // "Document 38", on a masked site, and "Document 39", on a site that isn't masked.
    chromeTabs.standardOutput = QStringLiteral("Document %1::https://mail.example.org/||Document %2::https://news.example/||")
                                    .arg(windowCount - 2)
                                    .arg(windowCount - 1)
                                    .toUtf8();
    scripts.queueResult(chromeTabs);
    // Work put on the manual script queue runs only at runAll, and the simulated loop is then
    // pumped, so the second update sees what both delivered. The timed loop runs neither, which
    // keeps script work out of the figure.
    manager.startMasking();
    manager.updateOverlays();
    scriptQueue.runAll();
    loop.runPending();
    manager.updateOverlays();

    for (auto _ : state) {
        manager.updateOverlays();
        benchmark::DoNotOptimize(manager.transitionStableCount());
    }
    // Read before masking stops, while the masks are still up.
    state.counters["masks"] = double(masks.openMaskKeys().size());
    manager.stopMasking();
}

} // namespace

BENCHMARK(BM_SharingRefreshTick)->Args({40, 5})->Args({640, 80})->Unit(benchmark::kMicrosecond);
