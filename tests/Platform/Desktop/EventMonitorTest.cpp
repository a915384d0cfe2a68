/*
 * Feeds made-up wheel and trackpad input to a simulated event monitor and checks which handlers
 * run. Handlers write to local variables before wheelClick or trackpadGesture returns, so results
 * are read at once. The handle from an add call is what removeMonitor takes.
 */
#include "Platform/Desktop/EventMonitor.h"

#include <QList>
#include <gtest/gtest.h>

using Phase = ScrollWheelEvent::Phase;
using Target = SimulatedEventMonitor::Target;

TEST(SimulatedEventMonitor, LocalMonitorsSeeThisApplicationAndGlobalOnesTheOthers)
{
    SimulatedEventMonitor monitor;
    int local = 0;
    int global = 0;
    const auto localHandle = monitor.addLocalScrollMonitor([&](const ScrollWheelEvent &) { ++local; });
    const auto globalHandle = monitor.addGlobalScrollMonitor([&](const ScrollWheelEvent &) { ++global; });

    monitor.wheelClick(Target::ThisApplication);
    monitor.wheelClick(Target::OtherApplication);
    // With no target the click counts as another application's, so three clicks give local 1 and
    // global 2.
    monitor.wheelClick();
    EXPECT_EQ(local, 1);
    EXPECT_EQ(global, 2);

    monitor.removeMonitor(globalHandle);
    // Removing the same handle a second time must change nothing.
    monitor.removeMonitor(globalHandle);
    monitor.wheelClick();
    EXPECT_EQ(global, 2);
    EXPECT_EQ(monitor.globalMonitorCount(), 0);
    EXPECT_EQ(monitor.localMonitorCount(), 1);
    monitor.removeMonitor(localHandle);
    EXPECT_EQ(monitor.localMonitorCount(), 0);
}

TEST(SimulatedEventMonitor, TrackpadFlickSendsGesturePhasesThenMomentumPhases)
{
    SimulatedEventMonitor monitor;
    QList<std::pair<int, int>> seen;
    monitor.addGlobalScrollMonitor([&](const ScrollWheelEvent &e) {
        seen.append({int(e.phase.toInt()), int(e.momentumPhase.toInt())});
    });

    // The 2 is the number of Changed events between Began and Ended; the 3 is the whole momentum
    // run, Began and Ended included.
    monitor.trackpadGesture(2, 3);
    const QList<std::pair<int, int>> expected = {
        {int(Phase::Began), 0}, {int(Phase::Changed), 0}, {int(Phase::Changed), 0}, {int(Phase::Ended), 0},
        {0, int(Phase::Began)}, {0, int(Phase::Changed)}, {0, int(Phase::Ended)}};
    EXPECT_EQ(seen, expected);
}

TEST(SimulatedEventMonitor, HandlerMayRemoveItsOwnMonitor)
{
    SimulatedEventMonitor monitor;
    int calls = 0;
    // Declared before the lambda, which captures it by reference and reads the value assigned once
    // the add call has returned.
    EventMonitor::Handle handle = 0;
    handle = monitor.addGlobalScrollMonitor([&](const ScrollWheelEvent &) {
        ++calls;
        monitor.removeMonitor(handle);
    });
    monitor.wheelClick();
    monitor.wheelClick();
    EXPECT_EQ(calls, 1);
}
