/*
 * Checks the model behind the main window: the fixed tab table, the sidebar rows, the screen
 * picked for a tab, the user id for the help tab and the start of the background monitors. Each
 * model is built from a MemoryPreferences and a set of monitors, which stays empty in the tests
 * that start none. The last test adds simulated time and a real DorvScreenManager, and its steps
 * build on each other: the state one appearance leaves behind is the starting point of the next.
 */
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Models/AppState.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Views/Home/MacMainViewModel.h"

#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

using Tab = MacMainViewModel::MacTab;

TEST(MacMainViewModelTest, TheTabTableInDeclarationOrder)
{
    const struct {
        Tab tab;
        const char *title;
        const char *icon;
    } table[] = {
        {Tab::home, "Home", "house.fill"},
        {Tab::dorvColor, "Dorv Color", "paintpalette.fill"},
        {Tab::dorvScreen, "Dorv Screen", "desktopcomputer.slash"},
        {Tab::dorvSharing, "Dorv Sharing", "eye.slash"},
        {Tab::noiseSuppression, "Dorv Noise", "waveform.badge.mic"},
        {Tab::dorvVoice, "Dorv Voice", "speaker.wave.3.fill"},
        {Tab::dorvOutput, "Dorv Output", "hifispeaker.and.homepod"},
        {Tab::dorvInput, "Dorv Input", "keyboard"},
        {Tab::dorvCamera, "Dorv Camera", "video.fill"},
        {Tab::help, "Help", "bubble.left.and.bubble.right"},
        {Tab::settings, "Settings", "gearshape.fill"},
    };
    // ASSERT instead of EXPECT, because the loop reads allCases() up to index 10 and must not run
    // past a shorter list.
    ASSERT_EQ(MacMainViewModel::allCases().size(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(MacMainViewModel::allCases()[i], table[i].tab);
        EXPECT_EQ(MacMainViewModel::rawValue(table[i].tab), QString::fromLatin1(table[i].title));
        EXPECT_EQ(MacMainViewModel::icon(table[i].tab), QString::fromLatin1(table[i].icon));
        // Looking up a title must lead back to its own tab, so two tabs cannot share one.
        EXPECT_EQ(MacMainViewModel::tab(QString::fromLatin1(table[i].title)), table[i].tab);
    }
    // Lookup takes the exact title: a part of it, another letter case or a trailing space finds
    // nothing.
    for (const char *text : {"Noise", "", "home", "Dorv Noise "})
        EXPECT_FALSE(MacMainViewModel::tab(QString::fromLatin1(text))) << text;
}

TEST(MacMainViewModelTest, TheSidebarListsNineTabsWithTheBadgeAndTheChildLock)
{
    MemoryPreferences preferences;
    MacMainViewModel model({preferences, {}});
    EXPECT_EQ(model.selectedTab(), Tab::home);
    QStringList titles;
    QStringList badged;
    QStringList locked;
    for (const QVariant &row : model.sidebarRows()) {
        const QVariantMap map = row.toMap();
        titles.append(map.value(QStringLiteral("title")).toString());
        if (!map.value(QStringLiteral("badge")).toString().isEmpty())
            badged.append(map.value(QStringLiteral("title")).toString() + QLatin1Char('=') +
                          map.value(QStringLiteral("badge")).toString());
        if (map.value(QStringLiteral("childLock")).toBool())
            locked.append(map.value(QStringLiteral("title")).toString());
    }
    // Nine of the eleven tabs, still in table order: Dorv Noise and Dorv Camera are left out.
    EXPECT_EQ(titles, (QStringList{"Home", "Dorv Color", "Dorv Screen", "Dorv Sharing", "Dorv Voice", "Dorv Output",
                                   "Dorv Input", "Help", "Settings"}));
    // Title and badge are compared as one string, so this also fails when another row gains a
    // badge.
    EXPECT_EQ(badged, QStringList{QStringLiteral("Dorv Sharing=BETA")});
    EXPECT_EQ(locked, QStringList{QStringLiteral("Dorv Input")});

    // The hidden tabs still have screens when selected.
    model.setSelectedTab(Tab::dorvCamera);
    EXPECT_EQ(model.selectedScreen(), QStringLiteral("DorvCameraSettingsView.qml"));
    EXPECT_EQ(model.selectedTitle(), QStringLiteral("Dorv Camera"));
    model.setSelectedTab(Tab::noiseSuppression);
    EXPECT_EQ(model.selectedScreen(), QStringLiteral("DorvNoiseSettingsView.qml"));
    model.setSelectedTab(Tab::dorvOutput);
    EXPECT_EQ(model.selectedScreen(), QStringLiteral("DorvOutputSettingsView.qml"));
    model.setSelectedTabIndex(0);
    EXPECT_EQ(model.selectedScreen(), QStringLiteral("MacHomeView.qml"));
    // 42 is past the last index, 10, so Tab::home, selected by index 0 above, has to remain.
    model.setSelectedTabIndex(42);
    EXPECT_EQ(model.selectedTab(), Tab::home);
}

TEST(MacMainViewModelTest, TheHelpTabGetsTheStoredUserOrAnonymous)
{
    MemoryPreferences preferences;
    MacMainViewModel model({preferences, {}});
    EXPECT_EQ(model.helpUserId(), QStringLiteral("anonymous"));
    // The same model is asked again after each write, so helpUserId() has to read the preferences
    // anew instead of keeping its first answer. Data that does not parse counts as no user.
    preferences.setData(QStringLiteral("currentUser"), QByteArray("not json"));
    EXPECT_EQ(model.helpUserId(), QStringLiteral("anonymous"));
    preferences.setData(QStringLiteral("currentUser"), QByteArray(R"({"id":"user-7","name":"Ada","email":null})"));
    EXPECT_EQ(model.helpUserId(), QStringLiteral("user-7"));
}

TEST(MacMainViewModelTest, EveryAppearanceStartsTheTriggersAndLeavesRunningEyeBreaksAlone)
{
    // The manager is declared after the loop and the preferences it is given, so it is destroyed
    // before them.
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    MemoryPreferences preferences;
    DorvScreenManager eyeBreaks(preferences, loop);
    QStringList calls;
    MacMainViewModel::BackgroundMonitors monitors;
    monitors.eyeBreaks = &eyeBreaks;
    // The callbacks capture calls by reference, so the copies of monitors handed to the models
    // below add to one shared list.
    monitors.startScheduleMonitoring = [&] { calls.append(QStringLiteral("schedule")); };
    monitors.startScrollMonitoring = [&] { calls.append(QStringLiteral("scroll")); };
    monitors.startUsageMonitoring = [&] { calls.append(QStringLiteral("usage")); };
    const QStringList triggers{QStringLiteral("schedule"), QStringLiteral("scroll"), QStringLiteral("usage")};

    // Disabled: nothing starts.
    DorvScreenSettings settings = eyeBreaks.settings();
    settings.isEnabled = false;
    eyeBreaks.setSettings(settings);
    // A fresh temporary model stands for one appearance. What carries over between appearances
    // therefore lives in eyeBreaks and calls, not in the model.
    MacMainViewModel(MacMainViewModel::Services{preferences, monitors}).startBackgroundMonitors();
    EXPECT_FALSE(eyeBreaks.isRunning());
    // The three triggers start even while eye breaks are disabled, and in this order.
    EXPECT_EQ(calls, triggers);

    // Enabled and idle: the first appearance starts the countdown from the full interval.
    settings.isEnabled = true;
    eyeBreaks.setSettings(settings);
    // Makes sure the manager is idle after the settings change, so that isRunning() below can be
    // put down to startBackgroundMonitors().
    eyeBreaks.stop();
    MacMainViewModel(MacMainViewModel::Services{preferences, monitors}).startBackgroundMonitors();
    ASSERT_TRUE(eyeBreaks.isRunning());
    const double full = eyeBreaks.timeUntilNextBreak();
    loop.advance(std::chrono::seconds(90));
    const double left = eyeBreaks.timeUntilNextBreak();
    EXPECT_LT(left, full);

    // Later appearances leave the countdown where it is.
    MacMainViewModel(MacMainViewModel::Services{preferences, monitors}).startBackgroundMonitors();
    // Exact comparison of doubles works because simulated time has not moved since left was read.
    // A restarted countdown would be back at full.
    EXPECT_EQ(eyeBreaks.timeUntilNextBreak(), left);

    // A manual pause survives an appearance.
    eyeBreaks.setIsPaused(true);
    eyeBreaks.setCurrentPauseReason(DorvScreenManager::manualPauseReason);
    MacMainViewModel(MacMainViewModel::Services{preferences, monitors}).startBackgroundMonitors();
    EXPECT_TRUE(eyeBreaks.isPaused());
    EXPECT_EQ(eyeBreaks.currentPauseReasonText(), DorvScreenManager::manualPauseReason);
    // Four appearances with three triggers each make 12 calls: neither a running countdown nor a
    // pause holds the triggers back.
    EXPECT_EQ(calls.size(), 4 * 3);
}

} // namespace
