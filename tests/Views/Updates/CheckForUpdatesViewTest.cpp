/*
 * Loads the QML view over an UpdaterManager and a simulated updater, then checks that the view's
 * enabled property follows the updater's permission and that a click starts one check.
 */
#include "Core/Managers/Shell/UpdaterManager.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/SoftwareUpdater.h"
#include "Views/Updates/CheckForUpdatesView.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(CheckForUpdatesView, IsDisabledWhileNoCheckCanStartAndChecksWhenClicked)
{
    // Locals are destroyed in reverse order, so the view goes before the engine and manager, and
    // the manager before the updater and loop it was given.
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    SimulatedSoftwareUpdater updater;
    UpdaterManager manager(updater, loop);

    QQmlEngine engine;
    QQmlComponent component(&engine, CheckForUpdatesView::url());
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> view(
        component.createWithInitialProperties({{QStringLiteral("updater"), QVariant::fromValue<QObject *>(&manager)}}));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->property("text").toString(), QStringLiteral("Check for Updates…"));
    EXPECT_FALSE(view->property("enabled").toBool());

    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(view->property("enabled").toBool());
    // Emits the signal by name with no mouse event, so enabled does not gate it; the count is read
    // without running the loop.
    QMetaObject::invokeMethod(view.get(), "clicked");
    EXPECT_EQ(updater.checkCount(), 1);

    updater.setCanCheckForUpdates(false);
    EXPECT_FALSE(view->property("enabled").toBool());
}

} // namespace
