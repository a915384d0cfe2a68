/*
 * Drives the Settings tab's removal of firewall rules from end to end on a simulated Mac. A killed
 * run leaves its rules behind, then a tab built over the engine, the preferences and a strict-mode
 * manager finds them and takes them out through the helper. Removal finishes only as the loop
 * settles, so the busy flag is checked before that, and the console and hosts file after it.
 */
#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Core/Managers/Support/EngineOnSimulatedMacFixture.h"
#include "Core/Models/AppState.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/LaunchAgents.h"
#include "Views/Settings/SettingsPages.h"

using namespace enginetest;

namespace {

// The Settings tab over the engine as the program builds it, on a simulated Mac with the helper
// installed.
class SettingsRemovalOnSimulatedMacTest : public EngineOnSimulatedMacTest {
protected:
    SettingsServices settingsServices()
    {
        return SettingsServices::forEngine(*engine, &loginItem, strict.get(), &loop, &preferences);
    }

    MemoryPreferences preferences;
    SimulatedLoginItem loginItem;
    // Null until a case fills it, and settingsServices() passes on whatever it holds at the time,
    // so build the manager before the tab.
    std::unique_ptr<StrictModeManager> strict;
};

TEST_F(SettingsRemovalOnSimulatedMacTest, RulesLeftByAKilledRunAreRemovedThroughTheHelper)
{
    ASSERT_NO_FATAL_FAILURE(killWithTheRulesInPlace());
    StrictModeManager::Services strictServices{&preferences, nullptr, engine.get(), &clock, &alerts};
    SimulatedLaunchd launchd;
    ProcessLaunchAgents agents(launchd, folder.file(QStringLiteral("Library")), QStringLiteral("/opt/dorv/bin/dorv"));
    strictServices.launchAgents = &agents;
    strict = std::make_unique<StrictModeManager>(strictServices);

    SimulatedAuthClient auth;
    AppState appState(preferences, auth, loop);
    MacSettingsView tab(settingsServices(), appState, [] { return std::nullopt; }, {});
    tab.refreshState();
    ASSERT_TRUE(tab.showsRulesSection());
    // Drops the output of the setup, so the helper line looked for below must come from this
    // removal.
    console.clear();

    tab.removeFirewallRules();
    EXPECT_TRUE(tab.isRemovingRules());
    settle();

    EXPECT_FALSE(tab.isRemovingRules());
    EXPECT_FALSE(tab.showsRulesSection());
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("✅ [WebsiteDorver] Dorving removed via helper")))
        << console.lines().join('\n').toStdString();
    EXPECT_FALSE(hostsHasSection());
    // An entry outside the removed section has to survive, tab and all.
    EXPECT_TRUE(read(layout.hostsFile).contains(QStringLiteral("10.0.0.5\tnas.local")));
    // The manager was given raw pointers to the engine and to this body's launch agents, so it
    // goes before either of them.
    strict.reset();
    engine.reset();
    settle();
}

} // namespace
