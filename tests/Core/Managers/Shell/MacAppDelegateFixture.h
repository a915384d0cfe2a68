/*
 * Builds the app delegate on simulated services, so tests can launch it, click, quit and move time
 * without a real desktop. Services and feature managers are fixture members, and makeDelegate()
 * passes them in together with callbacks from operations(). Those callbacks either write their
 * name to a shared journal or answer from plain flags that a test sets. A typical test adjusts the
 * simulations, makes the delegate, triggers an event, advances the loop and compares the journal.
 */
#pragma once

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacAppDelegate.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/ShellApplication.h"
#include "Platform/Desktop/StatusItem.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Session/DesktopSession.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// The delegate on simulated services; every operation it asks of the program is one journal line.
struct MacAppDelegateFixture : ::testing::Test {
    // Declaration order matters from here on: later members are built from earlier ones, such as
    // the loop from the clock and the managers from preferences and loop, and destruction runs in
    // reverse.
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    SimulatedShellApplication application;
    // True gives the status bar a tray; a test without one assigns a new bar before launch.
    SimulatedStatusBar statusBar{true};
    SimulatedLoginItem loginItem;
    MemoryPreferences preferences;
    NotificationCenter notifications;
    SimulatedAlerts alerts;
    DorvScreenManager screen{preferences, loop};
    SimulatedDisplayTransferTables displayTables;
    SimulatedColorFilter colorFilter;
    SimulatedEventTap eventTap;
    // The lock's own trust; the menu asks the delegate's operation first.
    SimulatedAccessibilityTrust inputTrust{true};
    AccessibilityManager inputAccessibility{inputTrust};
    // An X11 session unless the test says otherwise.
    SimulatedDesktopSession desktop;
    DorvColorManager color{{preferences, clock, loop, nullptr, displayTables, colorFilter, &desktop}};
    DorvSharingFakes sharingFakes;
    DorvSharingManager sharing{sharingFakes.services()};
    DorvInputManager input{{preferences, clock, loop, eventTap, &inputAccessibility, &desktop}};
    DorvOutputManager output{preferences};
    // Holds the operations in the order they were asked for, so comparing the whole list checks
    // order as well as presence. Tests clear it to drop launch entries.
    QStringList calls;
    // The callbacks read these flags when they are called, so a test may change them even after
    // the delegate has been made.
    bool analyticsConfigured = true;
    bool storedUser = false;
    bool quitBlocked = false;
    bool accessibilityGranted = false;
    // Declared last so that it is destroyed first, while the services, managers and flags it
    // reaches through its callbacks still exist.
    std::unique_ptr<MacAppDelegate> delegate;

    MacAppDelegate::Operations operations()
    {
        MacAppDelegate::Operations o;
        // Makes a callback that appends its own name. Only the pointer is captured, which is
        // enough because each name passed in is a string literal and lives as long as the program.
        const auto note = [this](const char *name) { return [this, name] { calls << QString::fromLatin1(name); }; };
        o.startLogCapture = note("startLogCapture");
        o.startWatchdog = note("startWatchdog");
        // The question is recorded even when the answer is empty, so the journal shows that token
        // and host were both asked for with analytics off.
        o.analyticsProjectToken = [this]() -> std::optional<QString> {
            calls << QStringLiteral("analyticsProjectToken");
            return analyticsConfigured ? std::optional<QString>(QStringLiteral("token")) : std::nullopt;
        };
        o.analyticsHost = [this]() -> std::optional<QString> {
            calls << QStringLiteral("analyticsHost");
            return analyticsConfigured ? std::optional<QString>(QStringLiteral("https://host")) : std::nullopt;
        };
        // Token and host become part of the entry, so a swapped or wrong argument shows up as a
        // different line.
        o.startAnalytics = [this](const QString &token, const QString &host) {
            calls << QStringLiteral("startAnalytics %1 %2").arg(token, host);
        };
        o.hasStoredUser = [this] {
            calls << QStringLiteral("hasStoredUser");
            return storedUser;
        };
        o.trackAppOpen = [this](bool loggedIn) {
            calls << (loggedIn ? QStringLiteral("trackAppOpen true") : QStringLiteral("trackAppOpen false"));
        };
        o.cleanUpOrphanedRules = note("cleanUpOrphanedRules");
        o.resumeStrictMode = note("resumeStrictMode");
        o.setUpPushAtLaunch = note("setUpPushAtLaunch");
        o.refreshPermissions = note("refreshPermissions");
        o.restartRealtimeListener = note("restartRealtimeListener");
        o.checkForActiveSchedules = note("checkForActiveSchedules");
        // Answers without a journal entry, as isAccessibilityGranted does, so a test can expect an
        // empty journal although the delegate has asked.
        o.isQuitBlocked = [this] { return quitBlocked; };
        o.showQuitBlockedAlert = note("showQuitBlockedAlert");
        o.isAccessibilityGranted = [this] { return accessibilityGranted; };
        o.promptForAccessibility = note("promptForAccessibility");
        o.openAccessibilitySettingsAndPoll = note("openAccessibilitySettingsAndPoll");
        o.checkForUpdates = note("checkForUpdates");
        o.showLogs = note("showLogs");
        o.reportIssue = note("reportIssue");
        return o;
    }

    // Making a delegate does not launch it; the test calls the launch method itself. On a second
    // call the new delegate would be built before the old one is destroyed, so a test that
    // simulates a relaunch resets the old one first.
    MacAppDelegate &makeDelegate()
    {
        delegate = std::make_unique<MacAppDelegate>(
            MacAppDelegate::Services{application, statusBar, loginItem, preferences, loop, notifications, alerts},
            operations(), MacAppDelegate::Features{screen, color, sharing, input, output});
        // Reopen requests and quit events sent to the simulated application reach the delegate
        // through this link.
        application.setDelegate(delegate.get());
        return *delegate;
    }

    // Valid only after a status item has been created, since the pointer is dereferenced
    // unchecked.
    SimulatedStatusItem &item() { return *statusBar.lastItem(); }
    // Needs an existing delegate and a tag that is present in its menu.
    const StatusMenuItem &row(int tag) { return *delegate->statusMenu().itemWithTag(tag); }
    void tick() { loop.advance(std::chrono::seconds(1)); }
};
