/*
 * Drives the status menu through the shared fixture in virtual time and compares its rows with the
 * state of the managers behind them. A test builds the delegate, calls setUpStatusItem, changes a
 * manager or chooses a menu action, and then lets the loop run before it looks at the rows.
 * updateCount shows how often the menu was refreshed, which matters as much as the text: a closed
 * menu must stay idle until something it shows changes, while an open one counts down each second.
 * Rows that change are found by their tags, 100 to 106.
 */
#include "Core/Managers/Shell/MacAppDelegateFixture.h"

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

TEST_F(MacAppDelegateFixture, MenuIsBuiltWithItsSixteenRows)
{
    makeDelegate().setUpStatusItem();
    // The fields follow the order of the braces below. An empty title stands for a separator,
    // which is why the loop needs no separate flag for it.
    struct Row {
        QString title;
        int tag;
        QString key;
        bool enabled;
        bool hidden;
        int indentation;
    };
    const QList<Row> expected{
        {"Dorv Screen", 0, "", false, false, 0},
        {"", 0, "", true, false, 0},
        {"Next break: --:--", 100, "", false, false, 1},
        {"Pause", 101, "p", true, false, 1},
        {"Turn Grayscale On", 104, "g", true, false, 1},
        {"Stop Dorv Sharing", 103, "s", true, true, 1},
        {"", 0, "", true, false, 0},
        {"Start Input Dorving", 105, "i", true, true, 0},
        {"Turn Dorv Output Off", 106, "b", true, true, 0},
        {"Open Dorv", 0, "o", true, false, 0},
        {"", 0, "", true, false, 0},
        {"Check for Updates…", 0, "u", true, false, 0},
        {"Show Logs", 0, "l", true, false, 0},
        {"Report Issue...", 0, "r", true, false, 0},
        {"", 0, "", true, false, 0},
        {"Quit Dorv", 102, "q", true, false, 0},
    };
    const QList<StatusMenuItem> &rows = item().menu().items;
    // Stops the test on a wrong count, because the loop and the checks after it index both lists
    // by position.
    ASSERT_EQ(rows.size(), 16);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const bool separator = expected[i].title.isEmpty();
        EXPECT_EQ(rows[i].isSeparator, separator) << i;
        EXPECT_EQ(rows[i].title, expected[i].title) << i;
        EXPECT_EQ(rows[i].tag, expected[i].tag) << i;
        EXPECT_EQ(rows[i].keyEquivalent, expected[i].key) << i;
        EXPECT_EQ(rows[i].isEnabled, expected[i].enabled) << i;
        EXPECT_EQ(rows[i].isHidden, expected[i].hidden) << i;
        EXPECT_EQ(rows[i].indentationLevel, expected[i].indentation) << i;
        // Besides the separators, rows 0 and 2 have no action: they are the heading and the
        // countdown, disabled lines that only show text.
        EXPECT_EQ(rows[i].action.isEmpty(), separator || i == 0 || i == 2) << i;
    }
    // The two endings look alike but differ: row 11 uses the single character U+2026, while row 13
    // uses three full stops.
    EXPECT_TRUE(rows[11].title.endsWith(QChar(0x2026)));
    EXPECT_TRUE(rows[13].title.endsWith("..."));
    EXPECT_EQ(item().imageResource(), MacAppDelegate::menuBarIconResource);
    EXPECT_EQ(item().symbol(), "eye");
    EXPECT_EQ(item().accessibilityDescription(), "Dorv Screen");
}

TEST_F(MacAppDelegateFixture, FirstRefreshComesOneSecondAfterTheTimerStarts)
{
    makeDelegate();
    screen.start();
    delegate->setUpStatusItem();
    // Stopping one millisecond short and then adding it pins the delay to exactly one second. The
    // break interval is 20 minutes, so after that second 1200 - 1 = 1199 seconds remain, shown as
    // 19:59.
    loop.advance(999ms);
    EXPECT_EQ(item().updateCount(), 0);
    EXPECT_EQ(row(100).title, "Next break: --:--");
    loop.advance(1ms);
    EXPECT_EQ(item().updateCount(), 1);
    EXPECT_EQ(row(100).title, "Next break: 19:59");
}

TEST_F(MacAppDelegateFixture, ClosedMenuWakesOnlyWhenWhatItShowsChanges)
{
    makeDelegate();
    screen.start();
    delegate->setUpStatusItem();
    loop.advance(1s);
    ASSERT_EQ(item().updateCount(), 1);
    // The countdown moves on during this minute, but it alone does not refresh a closed menu, so
    // the count stays at 1 and no timer is left running.
    loop.advance(60s);
    EXPECT_EQ(item().updateCount(), 1);
    EXPECT_FALSE(delegate->hasStatusUpdateTimer());

    struct Case {
        const char *name;
        std::function<void()> change;
        int tag;
        const char *title;
        bool hidden;
    };
    // The cases build on each other and are not reset. The last one depends on this: the output
    // row is visible there only because the case before it turned on its menu setting, so the
    // order matters.
    const Case cases[] = {
        {"pause", [&] { screen.pauseManually(); }, 101, "Resume", false},
        {"grayscale", [&] { color.setGrayscale(true); }, 104, "Turn Grayscale Off", false},
        {"masking", [&] { sharing.startMasking(); }, 103, "Stop Dorv Sharing", false},
        {"input in the menu",
         [&] {
             DorvInputSettings shown;
             shown.showInMenuBar = true;
             input.setSettings(shown);
         },
         105, "Start Input Dorving", false},
        {"output in the menu", [&] { output.setShowInMenuBar(true); }, 106, "Turn Dorv Output Off", false},
        {"output off", [&] { output.setEnabled(false); }, 106, "Turn Dorv Output On", false},
    };
    for (const Case &c : cases) {
        const int before = item().updateCount();
        c.change();
        // Runs the refresh that the change queued, without moving the clock, so a refresh seen
        // here cannot come from a timer.
        loop.runPending();
        EXPECT_EQ(item().updateCount(), before + 1) << c.name;
        EXPECT_EQ(item().menu().itemWithTag(c.tag)->title, QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(item().menu().itemWithTag(c.tag)->isHidden, c.hidden) << c.name;
    }

    // Several changes in one turn of the loop make one refresh.
    const int before = item().updateCount();
    // Undoes three of the changes above without letting the loop run in between, so their requests
    // have to be merged into one refresh.
    screen.resume();
    color.setGrayscale(false);
    sharing.stopMasking();
    loop.runPending();
    EXPECT_EQ(item().updateCount(), before + 1);
    loop.advance(60s);
    EXPECT_EQ(item().updateCount(), before + 1);
}

TEST_F(MacAppDelegateFixture, OpenMenuIsCurrentAtOnceAndCountsEverySecond)
{
    makeDelegate();
    screen.start();
    delegate->setUpStatusItem();
    loop.advance(1s);
    loop.advance(30s);
    // Stale while closed: the countdown is not shown.
    EXPECT_EQ(row(100).title, "Next break: 19:59");
    // Set while the menu is closed and without a refresh, so the strict mode title below can only
    // appear if opening the menu reads the current state.
    quitBlocked = true;

    // Opening refreshes at once, before the loop runs. By now 31 seconds have passed, so 1200 - 31
    // = 1169 seconds remain, or 19:29, instead of the 19:59 left from the first refresh.
    item().setMenuOpen(true);
    EXPECT_EQ(item().updateCount(), 2);
    EXPECT_EQ(item().menu().itemWithTag(100)->title, "Next break: 19:29");
    EXPECT_EQ(item().menu().itemWithTag(102)->title, "Quit Dorv (Strict Mode)");
    for (const char *expected : {"Next break: 19:28", "Next break: 19:27", "Next break: 19:26"}) {
        tick();
        EXPECT_EQ(item().menu().itemWithTag(100)->title, expected);
    }
    // One refresh came while closed, one on opening and three from the ticks, which makes 5.
    EXPECT_EQ(item().updateCount(), 5);

    item().setMenuOpen(false);
    EXPECT_FALSE(delegate->hasStatusUpdateTimer());
    loop.advance(60s);
    EXPECT_EQ(item().updateCount(), 5);

    // Opened again, it counts from the moment it opens.
    loop.advance(500ms);
    // So far 1 + 30 + 3 + 60 = 94 whole seconds have been counted, and 1200 - 94 = 1106 gives
    // 18:26. The extra half second puts the opening between two whole seconds, so the next refresh
    // shows whether the timer starts from the opening or keeps to an older beat.
    item().setMenuOpen(true);
    EXPECT_EQ(item().menu().itemWithTag(100)->title, "Next break: 18:26");
    loop.advance(999ms);
    EXPECT_EQ(item().updateCount(), 6);
    loop.advance(1ms);
    EXPECT_EQ(item().updateCount(), 7);
    EXPECT_EQ(item().menu().itemWithTag(100)->title, "Next break: 18:25");
}

TEST(MacAppDelegateCountdown, FormatsWholeSecondsAndMendsOddValues)
{
    struct Case {
        double seconds;
        const char *text;
    };
    // Fractions are cut off, not rounded: 75.9 gives 75 seconds, or 01:15. Minutes do not roll
    // over into hours, so 6000 seconds read 100:00. Negative values become zero, and values that
    // are not finite show dashes. The huge value is held at 10^15 seconds, since 16666666666666 *
    // 60 + 40 is exactly that.
    const Case cases[] = {{75.9, "01:15"},
                          {65, "01:05"},
                          {3600, "60:00"},
                          {20, "00:20"},
                          {0.99, "00:00"},
                          {6000, "100:00"},
                          {-3, "00:00"},
                          {std::nan(""), "--:--"},
                          {std::numeric_limits<double>::infinity(), "--:--"},
                          {-std::numeric_limits<double>::infinity(), "--:--"},
                          {1e300, "16666666666666:40"}};
    for (const Case &c : cases)
        EXPECT_EQ(MacAppDelegate::countdownText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST_F(MacAppDelegateFixture, RefreshShowsTheEyeBreakLineFromTheManager)
{
    makeDelegate().setUpStatusItem();
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *line;
        const char *pause;
    };
    // Pausing through setIsPaused alone leaves the reason empty, and the line then falls back to
    // "Manual". The hour case keeps its minutes at 60, as there is no hour field.
    const Case cases[] = {
        {"counting", [&] { screen.setTimeUntilNextBreak(75.9); }, "Next break: 01:15", "Pause"},
        {"an hour", [&] { screen.setTimeUntilNextBreak(3600); }, "Next break: 60:00", "Pause"},
        {"not a number", [&] { screen.setTimeUntilNextBreak(std::nan("")); }, "Next break: --:--", "Pause"},
        {"paused without reason", [&] { screen.setIsPaused(true); }, "Paused: Manual", "Resume"},
        {"paused with reason",
         [&] {
             screen.setIsPaused(true);
             screen.setCurrentPauseReason(QStringLiteral("In a meeting"));
         },
         "Paused: In a meeting", "Resume"},
        {"break",
         [&] {
             screen.triggerBreakNow();
             // Lets the loop handle the break without any time passing, so the full 20 seconds are
             // still on display.
             loop.advance(0ms);
         },
         "Break active: 00:20", "Pause"},
        // Turning the breaks off stops them, which clears the pause.
        {"disabled while paused",
         [&] {
             screen.setIsPaused(true);
             DorvScreenSettings off = screen.settings();
             off.isEnabled = false;
             screen.setSettings(off);
         },
         "Disabled", "Pause"},
    };
    for (const Case &c : cases) {
        // Each case starts from the same idle state. Without these four steps a pause, its reason,
        // a running break or the disabled setting would carry over into the next case.
        screen.setSettings(DorvScreenSettings());
        screen.stop();
        screen.setIsPaused(false);
        screen.setCurrentPauseReason(std::nullopt);
        c.arrange();
        // Refreshes directly, so the result depends neither on the timer nor on whether the
        // managers announced the change.
        delegate->refreshStatusMenu();
        EXPECT_EQ(item().menu().itemWithTag(100)->title, QString::fromUtf8(c.line)) << c.name;
        EXPECT_EQ(item().menu().itemWithTag(101)->title, QString::fromUtf8(c.pause)) << c.name;
    }
}

TEST_F(MacAppDelegateFixture, RefreshFollowsStrictModeGrayscaleMaskingInputAndOutput)
{
    makeDelegate().setUpStatusItem();
    // With the menu open, each tick brings a refresh, so the test need not call one itself.
    item().setMenuOpen(true);
    quitBlocked = true;
    color.setGrayscale(true);
    sharing.startMasking();
    tick();
    EXPECT_EQ(row(102).title, "Quit Dorv (Strict Mode)");
    EXPECT_FALSE(row(102).isEnabled);
    EXPECT_EQ(row(104).title, "Turn Grayscale Off");
    EXPECT_FALSE(row(103).isHidden);
    // Neither row has been asked for yet: input and output stay hidden until their own settings
    // put them in the menu.
    EXPECT_TRUE(row(105).isHidden);
    EXPECT_TRUE(row(106).isHidden);

    quitBlocked = false;
    DorvInputSettings inputSettings;
    inputSettings.showInMenuBar = true;
    input.setSettings(inputSettings);
    input.startDorving();
    output.setShowInMenuBar(true);
    // Turning the output off changes the row's title but must not hide it, or the user could not
    // turn it on again from the menu.
    output.setEnabled(false);
    tick();
    EXPECT_EQ(row(102).title, "Quit Dorv");
    EXPECT_TRUE(row(102).isEnabled);
    EXPECT_EQ(row(105).title, "Stop Input Dorving");
    EXPECT_FALSE(row(105).isHidden);
    EXPECT_EQ(row(106).title, "Turn Dorv Output On");
    EXPECT_FALSE(row(106).isHidden);

    // The input item follows its menu-bar setting, even while the lock is on.
    inputSettings.showInMenuBar = false;
    input.setSettings(inputSettings);
    tick();
    EXPECT_TRUE(row(105).isHidden);
}

TEST_F(MacAppDelegateFixture, ActionsChangeTheManagersAsTheirOwnPieceOfWork)
{
    makeDelegate().setUpStatusItem();
    sharing.startMasking();

    item().choose("togglePause");
    // Choosing the item only queues the work, so the manager is still unchanged here and changes
    // once the loop runs.
    EXPECT_FALSE(screen.isPaused());
    loop.runPending();
    EXPECT_TRUE(screen.isPaused());
    EXPECT_EQ(screen.currentPauseReason(), QStringLiteral("Manually paused"));
    delegate->refreshStatusMenu();
    EXPECT_EQ(row(100).title, "Paused: Manually paused");
    EXPECT_EQ(row(101).title, "Resume");
    item().choose("togglePause");
    loop.runPending();
    EXPECT_FALSE(screen.isPaused());
    EXPECT_FALSE(screen.currentPauseReason().has_value());

    item().choose("toggleGrayscale");
    loop.runPending();
    EXPECT_TRUE(color.isGrayscale());

    // Created only now, so it holds nothing from the earlier actions and the lines can be compared
    // as a complete list.
    ConsoleRecorder console;
    item().choose("stopDorvSharing");
    loop.runPending();
    EXPECT_FALSE(sharing.isMasking());
    EXPECT_TRUE(sharing.userManuallyStopped());
    EXPECT_EQ(console.lines(),
              (QStringList{"DorvSharing: Stopped masking",
                           "DorvSharing: User manually stopped masking - will re-enable on next sharing session"}));
    tick();
    EXPECT_TRUE(row(103).isHidden);

    item().choose("toggleDorvOutput");
    loop.runPending();
    EXPECT_FALSE(output.isEnabled());

    for (const char *action : {"checkForUpdates", "showLogs", "reportIssue"})
        item().choose(action);
    // Checked without running the loop: unlike the toggles above, these three callbacks run while
    // the item is being chosen. The exact list also shows that the earlier actions called none of
    // them.
    EXPECT_EQ(calls, (QStringList{"checkForUpdates", "showLogs", "reportIssue"}));
}

TEST_F(MacAppDelegateFixture, InputItemAsksForAccessibilityBeforeStartingTheLock)
{
    makeDelegate().setUpStatusItem();
    // The answer has to be queued first, because the alert appears and is answered while the loop
    // runs.
    alerts.queueAnswer(QStringLiteral("Cancel"));
    item().choose("toggleDorvInput");
    loop.runPending();
    EXPECT_FALSE(input.isDorving());
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(alerts.shown()[0].messageText, "Accessibility Permission Required");

    accessibilityGranted = true;
    item().choose("toggleDorvInput");
    loop.runPending();
    EXPECT_TRUE(input.isDorving());
    item().choose("toggleDorvInput");
    loop.runPending();
    EXPECT_FALSE(input.isDorving());
    // Still the one alert from the refused attempt: with permission granted, neither starting nor
    // stopping asks again.
    EXPECT_EQ(alerts.shown().size(), 1u);
    // The lock beeps through the delegate's alerts at its start and its end.
    EXPECT_EQ(alerts.beepCount(), 2);
}

TEST_F(MacAppDelegateFixture, MenuQuitTerminatesUnlessStrictModeHoldsASession)
{
    makeDelegate().setUpStatusItem();
    quitBlocked = true;
    item().choose("quitApp");
    // Running the loop before the check also catches a termination that was only queued.
    loop.runPending();
    EXPECT_FALSE(application.didTerminate());
    EXPECT_EQ(calls, QStringList{"showQuitBlockedAlert"});

    quitBlocked = false;
    item().choose("quitApp");
    EXPECT_TRUE(application.didTerminate());
}

TEST_F(MacAppDelegateFixture, OnAWaylandDesktopTheGrayscaleAndInputRowsSayWhyAndTurnNothingOn)
{
    // The session kind is set before the delegate exists, so the menu is already built with the
    // replacement titles.
    desktop.setDescription(SessionDescription::ofKind(SessionDescription::Kind::wayland));
    DorvInputSettings shown;
    shown.showInMenuBar = true;
    input.setSettings(shown);
    makeDelegate().setUpStatusItem();
    // Used twice, after building and after a refresh, because a refresh rewrites the titles and
    // could bring back the usual ones.
    const auto expectRows = [&](const char *when) {
        EXPECT_EQ(row(104).title, "Grayscale (not on this desktop)") << when;
        EXPECT_FALSE(row(104).isEnabled) << when;
        EXPECT_EQ(row(105).title, "Input Dorving (not on this desktop)") << when;
        EXPECT_FALSE(row(105).isEnabled) << when;
        EXPECT_FALSE(row(105).isHidden) << when;
    };
    expectRows("built");

    // Chosen anyway (a stale menu, a key): the screen keeps its colours, the input stays free and
    // no permission is asked for.
    accessibilityGranted = true;
    // Permission has just been granted, so it cannot be what stops the input lock; only the kind
    // of desktop can.
    item().choose("toggleGrayscale");
    item().choose("toggleDorvInput");
    loop.runPending();
    EXPECT_FALSE(color.isGrayscale());
    // No write at all is stricter than grayscale being off, since it also rules out turning it on
    // and back again.
    EXPECT_EQ(displayTables.writeCount(), 0);
    EXPECT_FALSE(input.isDorving());
    EXPECT_FALSE(eventTap.isInstalled());
    EXPECT_TRUE(alerts.shown().empty());
    tick();
    expectRows("refreshed");
}
