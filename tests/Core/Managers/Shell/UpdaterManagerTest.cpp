/*
 * Tests the manager that stands between the menu and a software updater: it starts the updater,
 * mirrors whether a check can begin, and passes checks on. The first test uses a simulated updater
 * to follow values across threads, and the second uses the updater for systems where a package
 * manager does the updating, which answers a check with an alert.
 */
#include "Core/Managers/Shell/UpdaterManager.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/SoftwareUpdater.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(UpdaterManager, StartsTheUpdaterAndMirrorsWhetherACheckCanStart)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    SimulatedSoftwareUpdater updater;
    updater.setCanCheckForUpdates(true);
    UpdaterManager manager(updater, loop);
    EXPECT_EQ(updater.startCount(), 1);
    EXPECT_TRUE(manager.canCheckForUpdates()); // the initial value, at once

    QList<bool> seen;
    QObject::connect(&manager, &UpdaterManager::canCheckForUpdatesChanged, [&](bool value) { seen << value; });
    // A change made on the main thread is mirrored before the setter returns, so no loop run is
    // needed.
    updater.setCanCheckForUpdates(false);
    EXPECT_FALSE(manager.canCheckForUpdates());
    // A change made on another thread is published on the main loop.
    std::thread([&] { updater.setCanCheckForUpdates(true); }).join();
    EXPECT_FALSE(manager.canCheckForUpdates());
    loop.runPending();
    EXPECT_TRUE(manager.canCheckForUpdates());
    // The initial true is missing because the connection was made after construction.
    EXPECT_EQ(seen, (QList<bool>{false, true}));

    manager.checkForUpdates();
    manager.updaterController().checkForUpdates();
    EXPECT_EQ(updater.checkCount(), 2);
}

TEST(UpdaterManager, OnLinuxTheCheckOnlySaysThePackageManagerUpdates)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    SimulatedAlerts alerts;
    PackageManagerUpdater updater(alerts);
    EXPECT_FALSE(updater.canCheckForUpdates());
    UpdaterManager manager(updater, loop);
    // The updater said false before the manager was built on it; construction starts the updater,
    // after which a check is possible.
    EXPECT_TRUE(manager.canCheckForUpdates());
    manager.checkForUpdates();
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(alerts.shown()[0].messageText, QStringLiteral("Updates come from your package manager"));
    EXPECT_EQ(alerts.shown()[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_FALSE(alerts.shown()[0].informativeText.contains(QStringLiteral("no package installed")));

    // A build's copy says that no package updates it.
    PackageManagerUpdater build(alerts, QStringLiteral("/home/me/dorv/build/bin/dorv"));
    // Called on the updater itself, with no manager and no start, and it still shows its alert.
    // Both updaters share one alerts object, so this is the second entry.
    build.checkForUpdates();
    ASSERT_EQ(alerts.shown().size(), 2u);
    EXPECT_TRUE(alerts.shown()[1].informativeText.contains(
        QStringLiteral("This copy runs from /home/me/dorv/build/bin/dorv, which no package installed")));
}

} // namespace
