/*
 * Checks the input-lock settings view without a screen: its confirmation alert, its texts and its
 * menu-bar switch. The view writes settings through the manager, and the alert is shown only once
 * the simulated main loop runs, so tests call runPending() before they look at the outcome.
 * Answers to an alert are queued beforehand, because showing it takes the answer straight away.
 * The tray test also covers the output screen and changes the process-wide TrayPresence source,
 * which it puts back at the end.
 */
#include "Views/DorvInput/DorvInputSettingsView.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Views/DorvOutput/DorvOutputSettingsViewModel.h"
#include "Views/Kit/TrayPresence.h"

#include <QScopeGuard>
#include <gtest/gtest.h>
#include <functional>
#include <limits>
#include <optional>

namespace {

// Accessibility is trusted from the start, so a lock that fails here fails because of the event
// tap and not for want of permission. The order of the members matters: the manager and the view
// are built from those above them and are destroyed first.
struct InputScreenRig : ::testing::Test {
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedAccessibilityTrust trust{true};
    AccessibilityManager accessibility{trust};
    SimulatedEventTap tap;
    SimulatedAlerts alerts;
    DorvInputManager manager{{preferences, clock, loop, tap, &accessibility}};
    DorvInputSettingsView view{manager, accessibility, alerts, loop};
};

// One way to answer the alert. The box counts only together with "I Understand": with Cancel and a
// ticked box, both the option and the suppression end up false.
struct ConfirmationCase {
    const char *name;
    QString answer;
    bool ticksBox;
    bool staysOn;
    bool suppressed;
};

TEST_F(InputScreenRig, PuttingTheAppInTheBackgroundIsConfirmed)
{
    const ConfirmationCase cases[] = {
        {"I Understand", QStringLiteral("I Understand"), false, true, false},
        {"I Understand, don't show again", QStringLiteral("I Understand"), true, true, true},
        {"Cancel", QStringLiteral("Cancel"), false, false, false},
        {"Cancel with the box ticked", QStringLiteral("Cancel"), true, false, false},
    };
    for (const ConfirmationCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the row from default settings; otherwise the suppression saved by the second row
        // would keep the alert from showing in the third.
        manager.setSettings(DorvInputSettings());
        // Drains work left by the reset before the alerts are counted, so that only the setter
        // below can add one.
        loop.runPending();
        const size_t before = alerts.shown().size();
        // The answer and the state of the box must be in place before the loop runs, since the
        // alert is answered as it is shown.
        alerts.queueAnswer(c.answer);
        alerts.setTicksSuppression(c.ticksBox);
        view.setHideAppOnStart(true);
        EXPECT_EQ(alerts.shown().size(), before) << "shown from the main queue";
        loop.runPending();
        ASSERT_EQ(alerts.shown().size(), before + 1);
        const Alert alert = alerts.shown().back();
        EXPECT_EQ(alert.messageText, QStringLiteral("How to Unlock"));
        EXPECT_EQ(alert.informativeText,
                  QStringLiteral("With the app in the background, unlock by holding both shift keys at the same time "
                                 "for 5 seconds. If you forget this, the lock ends only when Dorv quits: quit it from "
                                 "another console (Ctrl+Alt+F3), or restart this computer."));
        EXPECT_EQ(alert.buttons, (QStringList{"I Understand", "Cancel"}));
        EXPECT_TRUE(alert.showsSuppressionButton);
        // Cancel takes the option back to off; "I Understand" leaves it on.
        EXPECT_EQ(manager.settings().hideAppOnStart, c.staysOn);
        EXPECT_EQ(manager.settings().suppressHideAppConfirmation, c.suppressed);
        // Handling the answer may itself change the settings, and that change must not bring up a
        // second alert.
        loop.runPending();
        EXPECT_EQ(alerts.shown().size(), before + 1);
    }
}

TEST_F(InputScreenRig, SuppressedOrSwitchedOffShowsNoConfirmation)
{
    // Suppression is stored before the option is switched on, so the change goes through without a
    // question.
    DorvInputSettings suppressed;
    suppressed.suppressHideAppConfirmation = true;
    manager.setSettings(suppressed);
    view.setHideAppOnStart(true);
    loop.runPending();
    EXPECT_TRUE(manager.settings().hideAppOnStart);
    // Switching off is the harmless direction and asks nothing.
    view.setHideAppOnStart(false);
    loop.runPending();
    EXPECT_TRUE(alerts.shown().empty());

    // A screen shown with the option already on asks nothing.
    DorvInputSettingsView later(manager, accessibility, alerts, loop);
    // Changes another setting while the option is on: a settings change alone must not be taken
    // for the option being switched on. Both views, the rig's and the later one, are alive to see
    // it.
    view.setShowInMenuBar(true);
    loop.runPending();
    EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(InputScreenRig, HoldTimeIsShownInWholeSeconds)
{
    // Fractions are cut off, not rounded: 2.5 shows as 2 and 59.99 as 59.
    const std::pair<double, QString> cases[] = {{5.0, QStringLiteral("5")},
                                                {2.5, QStringLiteral("2")},
                                                {0.0, QStringLiteral("0")},
                                                {59.99, QStringLiteral("59")}};
    for (const auto &[hold, shown] : cases) {
        DorvInputSettings s;
        s.unlockHoldDuration = hold;
        manager.setSettings(s);
        EXPECT_EQ(view.holdText(), shown + QLatin1Char('s'));
        EXPECT_EQ(view.helpText(), QStringLiteral("Press and hold both shift keys simultaneously for ") + shown +
                                       QStringLiteral(" seconds to unlock input."));
    }
    // Converting a double outside the range of qint64 is undefined in C++, so huge values are held
    // at 9.2e18, just below the maximum of about 9.22e18, and NaN becomes 0.
    EXPECT_EQ(DorvInputSettingsView::wholeSeconds(1e300), qint64(9.2e18));
    EXPECT_EQ(DorvInputSettingsView::wholeSeconds(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST_F(InputScreenRig, StateTextsFollowTheLockAndItsFailure)
{
    EXPECT_EQ(view.stateTitle(), QStringLiteral("Input Allowed"));
    EXPECT_EQ(view.stateHint(), QStringLiteral("Click Start to begin dorving"));
    // With the tap refusing to be created, the start must leave the state at allowed and report
    // the failure; the next start that succeeds clears the message.
    tap.setFailsToCreate(true);
    view.startDorving();
    EXPECT_EQ(view.stateTitle(), QStringLiteral("Input Allowed"));
    EXPECT_EQ(view.failureText(), QStringLiteral("Input could not be dorved."));
    tap.setFailsToCreate(false);
    view.startDorving();
    EXPECT_EQ(view.stateTitle(), QStringLiteral("Input Dorved"));
    EXPECT_EQ(view.stateHint(), QStringLiteral("Hold both shift keys to unlock"));
    EXPECT_TRUE(view.failureText().isEmpty());
    EXPECT_EQ(view.progressText(), QStringLiteral("0%"));
    EXPECT_EQ(DorvInputSettingsView::permissionMessage,
              QStringLiteral("This feature needs Accessibility permission to function."));
    view.stopDorving();
    EXPECT_FALSE(view.isDorving());
}

} // namespace

// Every screen's "Menu Bar Shortcut" says why it cannot work where no tray shows Dorv's item,
// and nothing where one does or before the program has said; the stored choice is never touched.
TEST(TrayPresence, EveryMenuBarSwitchSaysWhereNoTrayShowsTheItemAndKeepsItsChoice)
{
    // The source outlives a single test, so the guard resets it however this one ends.
    const auto reset = qScopeGuard([] { TrayPresence::setSource(nullptr); });
    const QString noTray = QStringLiteral("No system tray runs here, so Dorv's tray menu is not shown.");
    // An empty optional stands for no source set at all, which must read like a tray that shows
    // the item: no limitation.
    const struct {
        const char *desktop;
        std::optional<bool> shown;
        QString limitation;
    } desktops[] = {
        {"before the program says", std::nullopt, {}},
        {"a tray shows the item", true, {}},
        {"no tray", false, noTray},
    };
    // What one screen reports: its limitation text, the choice its model gives and the choice
    // actually stored.
    struct Reading {
        QString limitation;
        bool choice;
        bool stored;
    };
    // A reader builds its screen afresh on each call, after the tray source is set, so no state
    // carries over from one combination to the next. Locals are gone when it returns, which is why
    // Reading holds values.
    const struct {
        const char *screen;
        std::function<Reading(bool)> read;
    } screens[] = {
        {"Input",
         [](bool choice) {
             SimulatedClock clock;
             SimulatedMainLoop loop{&clock};
             MemoryPreferences preferences;
             SimulatedAccessibilityTrust trust{true};
             AccessibilityManager accessibility{trust};
             SimulatedEventTap tap;
             SimulatedAlerts alerts;
             DorvInputManager manager{{preferences, clock, loop, tap, &accessibility}};
             DorvInputSettings settings;
             settings.showInMenuBar = choice;
             manager.setSettings(settings);
             DorvInputSettingsView view{manager, accessibility, alerts, loop};
             return Reading{view.menuBarLimitation(), view.showInMenuBar(), manager.settings().showInMenuBar};
         }},
        {"Output",
         [](bool choice) {
             MemoryPreferences preferences;
             // The choice is written to the preferences before the manager is built on them, and
             // read back below from the same key, past the manager.
             preferences.setBool(DorvOutputManager::showInMenuBarKey, choice);
             DorvOutputManager manager(preferences);
             DorvOutputSettingsViewModel model;
             model.setManager(&manager);
             return Reading{model.menuBarLimitation(), model.showInMenuBar(),
                            preferences.boolForKey(DorvOutputManager::showInMenuBarKey)};
         }},
    };
    for (const auto &desktop : desktops) {
        // The lambda captures the bool by value, so it does not depend on the loop's row.
        if (desktop.shown)
            TrayPresence::setSource([shown = *desktop.shown] { return shown; });
        else
            TrayPresence::setSource(nullptr);
        for (const auto &screen : screens) {
            // Both choices are tried against three desktops and two screens, twelve readings in
            // all; the limitation must follow the desktop alone and the choice must come back
            // unchanged.
            for (const bool choice : {false, true}) {
                SCOPED_TRACE(std::string(screen.screen) + ", " + desktop.desktop + (choice ? ", on" : ", off"));
                const Reading reading = screen.read(choice);
                EXPECT_EQ(reading.limitation, desktop.limitation);
                EXPECT_EQ(reading.choice, choice);
                EXPECT_EQ(reading.stored, choice);
            }
        }
    }
}
