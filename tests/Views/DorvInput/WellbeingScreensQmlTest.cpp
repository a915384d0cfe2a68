// The grayscale and input-lock tabs and the permission box, and the menu-bar switch the input-lock
// tab shares with the output tab, clicked as a user does.

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Views/DorvColor/DorvColorSettingsView.h"
#include "Views/DorvInput/DorvInputSettingsView.h"
#include "Views/DorvOutput/DorvOutputSettingsViewModel.h"
#include "Views/DorvScreen/DorvScreenSettingsViewModel.h"
#include "Views/DorvQml.h"
#include "Views/Kit/TrayPresence.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

// Searches depth first, the item itself before its children, and returns the first match or null.
// Visibility plays no part, so tests can find a hidden item and then ask whether it is visible.
QQuickItem *wellbeingNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = wellbeingNamed(child, name))
            return found;
    return nullptr;
}

// The innermost visible item whose "text" is the text, along a visible chain.
QQuickItem *wellbeingText(QQuickItem *root, const QString &text)
{
    // A hidden item ends the search of its whole branch, so text on a hidden part of the page
    // counts as absent.
    if (!root->isVisible())
        return nullptr;
    // Children are tried before the item itself. Where a button and the label inside it have the
    // same text, the label is returned, and a click at its centre still lands on the button.
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = wellbeingText(child, text))
            return found;
    return root->property("text").toString() == text ? root : nullptr;
}

// Loads one page at a time into a real window and clicks it with mouse events. Tests call show()
// with a model first, then look items up by name or text and pass them to click(), which needs the
// window that show() made.
class WellbeingScreensQmlTest : public ::testing::Test {
protected:
    void SetUp() override { registerDorvQml(m_engine); }
    void TearDown() override
    {
        // A test may have failed before show(), so the window can still be null.
        if (m_window)
            m_window->hide();
        // The page goes while its window still exists. Deferred deletions are then sent by hand,
        // as no event loop runs between tests to do it, and the window follows last.
        m_root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
    }

    // Builds the page from a line of QML with the model as an initial property, so bindings see
    // the model from their first evaluation. The returned item belongs to m_root and stays valid
    // until that is reset or show() is called again.
    QQuickItem *show(const QString &qml, QObject *model)
    {
        QQmlComponent component(&m_engine);
        component.setData(("import QtQuick\nimport Dorv\n" + qml).toUtf8(), QUrl(QStringLiteral("qrc:/test/W.qml")));
        m_root.reset(component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}}));
        // gtest's ASSERT macros need a function returning void, so a page that does not load is
        // reported here with EXPECT and the QML error text.
        EXPECT_TRUE(m_root) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(m_root.get());
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1000, 1200);
        // Sets the visual parent only. Ownership stays with m_root, so the window does not delete
        // the page.
        item->setParentItem(m_window->contentItem());
        item->setSize(QSizeF(1000, 1200));
        m_window->show();
        // Lets the window's pending show and layout events run, so that items have their positions
        // before a click is aimed.
        QCoreApplication::processEvents();
        return item;
    }

    // Presses and releases the left button at the middle of the item. The events go to the window,
    // not the item, so Qt Quick picks the target itself and a disabled or covered item reacts as
    // it would to a user. A null item fails the test and sends nothing.
    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        // Turns the item's own centre into window coordinates: an unscaled 40 by 20 item at (100,
        // 50) is clicked at (120, 60).
        const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, scene, scene, scene, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        // The second button argument is the set still held down, which is empty once the left
        // button is released.
        QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, scene, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }

    // Declared first and so destroyed last: the page and the window must not outlive the engine.
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(WellbeingScreensQmlTest, GrayscaleScheduleControlsShowAsTheScheduleAsks)
{
    SimulatedClock clock(QDateTime(QDate(2026, 3, 3), QTime(12, 0), QTimeZone::utc()));
    SimulatedMainLoop loop(&clock);
    MemoryPreferences preferences;
    SimulatedDisplayTransferTables displays;
    SimulatedColorFilter filter;
    DorvColorManager manager({preferences, clock, loop, nullptr, displays, filter});
    DorvColorSettingsView model(manager, clock);
    QQuickItem *root = show(QStringLiteral("DorvColorSettingsView { }"), &model);

    // The rows exist in the page from the start and are only hidden, so the lookup finds them
    // before the schedule is on.
    EXPECT_FALSE(wellbeingNamed(root, QStringLiteral("dorvColor.times"))->isVisible());
    EXPECT_FALSE(wellbeingNamed(root, QStringLiteral("dorvColor.days"))->isVisible());
    click(wellbeingNamed(root, QStringLiteral("dorvColor.scheduleSwitch")));
    EXPECT_TRUE(manager.schedule().isEnabled);
    EXPECT_TRUE(wellbeingNamed(root, QStringLiteral("dorvColor.times"))->isVisible());
    // The times have not been touched, so the note shows for the default window, whose start is
    // later in the day than its end.
    EXPECT_TRUE(wellbeingNamed(root, QStringLiteral("dorvColor.spansMidnight"))->isVisible());

    click(wellbeingText(root, QStringLiteral("Weekly")));
    EXPECT_EQ(manager.schedule().repeatMode, DorvColorRepeatMode::weekly);
    EXPECT_TRUE(wellbeingNamed(root, QStringLiteral("dorvColor.days"))->isVisible());
    // Day 3 is taken out of a full week, leaving the other six selected.
    click(wellbeingNamed(root, QStringLiteral("dorvColor.day.3")));
    EXPECT_EQ(manager.schedule().selectedDays, (std::set<int>{0, 1, 2, 4, 5, 6}));

    // The switch acts on the manager although the schedule is on and the clock says noon, and the
    // badge follows it.
    click(wellbeingNamed(root, QStringLiteral("dorvColor.grayscaleSwitch")));
    EXPECT_TRUE(manager.isGrayscale());
    EXPECT_TRUE(wellbeingText(root, QStringLiteral("Active")));
    // The page goes before its model.
    m_root.reset();
}

TEST_F(WellbeingScreensQmlTest, ThePermissionBoxAsksTheManagerAndGoesWhenTrusted)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    MemoryPreferences preferences;
    // Starts without permission, so the box must show and the start button must be disabled.
    SimulatedAccessibilityTrust trust(false);
    SimulatedWorkspace workspace;
    NotificationCenter appNotifications;
    AccessibilityManager accessibility(trust, workspace, loop, appNotifications);
    SimulatedEventTap tap;
    SimulatedAlerts alerts;
    DorvInputManager manager({preferences, clock, loop, tap, &accessibility});
    DorvInputSettingsView model(manager, accessibility, alerts, loop);
    QQuickItem *root = show(QStringLiteral("DorvInputSettingsView { }"), &model);

    QQuickItem *box = wellbeingNamed(root, QStringLiteral("dorvInput.permissionBox"));
    ASSERT_TRUE(box && box->isVisible());
    EXPECT_TRUE(wellbeingText(box, QStringLiteral("This feature needs Accessibility permission to function.")));
    QQuickItem *start = wellbeingNamed(root, QStringLiteral("dorvInput.startStop"));
    EXPECT_FALSE(start->isEnabled());

    // Each press prompts again, giving a count of 2, but polling is already under way after the
    // first and keeps its single timer.
    click(wellbeingText(box, QStringLiteral("Grant Permission")));
    click(wellbeingText(box, QStringLiteral("Grant Permission")));
    EXPECT_EQ(trust.promptCount(), 2);
    EXPECT_TRUE(accessibility.isPolling());
    EXPECT_EQ(loop.activeTimerCount(), 1) << "a second press starts no second poll";
    click(wellbeingText(box, QStringLiteral("Open Settings")));
    EXPECT_EQ(workspace.openedURLs().size(), 1);

    // Granting permission alone changes nothing on the page. The poll notices it when simulated
    // time moves on by a second, and the page is then updated and the polling stopped.
    trust.setTrusted(true);
    loop.advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(accessibility.isPolling());

    // The button was disabled before, so this also shows that it works once permission arrives,
    // without the page being loaded again.
    click(start);
    EXPECT_TRUE(manager.isDorving());
    EXPECT_TRUE(wellbeingText(root, QStringLiteral("Stop Dorving")));
}

// "Menu Bar Shortcut" on the input-lock and output tabs: where a tray shows Dorv's item a click
// turns the stored choice on and the next off; where none does the switch, off and disabled,
// leaves the stored choice on as it was.
TEST_F(WellbeingScreensQmlTest, MenuBarShortcutWritesTheChoiceOnlyWhereATrayShowsTheItem)
{
    const auto reset = qScopeGuard([] { TrayPresence::setSource(nullptr); });
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    MemoryPreferences preferences;
    SimulatedAccessibilityTrust trust(true);
    AccessibilityManager accessibility(trust);
    SimulatedEventTap tap;
    SimulatedAlerts alerts;
    DorvInputManager input({preferences, clock, loop, tap, &accessibility});
    DorvInputSettingsView inputModel(input, accessibility, alerts, loop);
    DorvOutputManager output(preferences);
    DorvOutputSettingsViewModel outputModel;
    outputModel.setManager(&output);
    // Gives both screens the same shape, so one loop can run them. store and stored go to the
    // manager directly, which lets the test compare what the switch shows with what is kept.
    const struct {
        const char *screen;
        QString qml;
        QObject *model;
        QString switchName;
        std::function<void(bool)> store;
        std::function<bool()> stored;
    } screens[] = {
        {"input lock", QStringLiteral("DorvInputSettingsView { }"), &inputModel,
         QStringLiteral("dorvInput.menuBarSwitch"),
         [&input](bool on) {
             // Copies the current settings and changes one field, so the rest are written back as
             // they were.
             DorvInputSettings settings = input.settings();
             settings.showInMenuBar = on;
             input.setSettings(settings);
         },
         [&input] { return input.settings().showInMenuBar; }},
        {"output", QStringLiteral("DorvOutputSettingsView { }"), &outputModel, QStringLiteral("dorvOutput.menuBar"),
         [&output](bool on) { output.setShowInMenuBar(on); }, [&output] { return output.showInMenuBar(); }},
    };
    for (const auto &screen : screens) {
        for (const bool trayShown : {true, false}) {
            SCOPED_TRACE(std::string(screen.screen) + (trayShown ? ", a tray" : ", no tray"));
            TrayPresence::setSource([trayShown] { return trayShown; });
            // Starts from the opposite of the tray state. With a tray the choice is off, so the
            // first click has something to turn on; without one it is on, so a switch that wrote
            // its own "off" would be caught.
            screen.store(!trayShown);
            QQuickItem *root = show(screen.qml, screen.model);
            QQuickItem *toggle = wellbeingNamed(root, screen.switchName);
            ASSERT_TRUE(toggle);
            EXPECT_EQ(toggle->isEnabled(), trayShown);
            // Unchecked in both cases for different reasons: with a tray the stored choice is off,
            // without one the switch shows off although the choice is on.
            EXPECT_FALSE(toggle->property("checked").toBool());
            EXPECT_EQ(bool(wellbeingText(root, QStringLiteral("Not available on this desktop: ") +
                                                   TrayPresence::limitation())),
                      !trayShown);
            click(toggle);
            // True either way: the click turned it on where a tray is shown, and where none is it
            // was on already and the click did nothing.
            EXPECT_EQ(screen.stored(), true);
            EXPECT_EQ(toggle->property("checked").toBool(), trayShown);
            click(toggle);
            // With a tray the second click stores false; without one the choice is still the true
            // set at the start.
            EXPECT_EQ(screen.stored(), !trayShown);
            EXPECT_FALSE(toggle->property("checked").toBool());
            // The page goes before its model.
            m_root.reset();
        }
    }
}

// The eye-break tab's status card counts in whole minutes, so its next tick may be a minute away:
// a countdown set afresh (a new interval, also while paused) shows at once.
TEST_F(WellbeingScreensQmlTest, TheEyeBreakCardShowsANewIntervalsCountdownAtOnce)
{
    SimulatedClock clock(QDateTime(QDate(2026, 3, 3), QTime(12, 0), QTimeZone::utc()));
    SimulatedMainLoop loop(&clock);
    MemoryPreferences preferences;
    DorvScreenManager manager(preferences, loop);
    manager.start();
    // Runs the countdown before the model exists, so the page must take up a countdown already
    // under way.
    loop.advance(std::chrono::seconds(90));
    DorvScreenSettingsViewModel model({&manager, nullptr, nullptr, nullptr});
    QQuickItem *root = show(QStringLiteral("DorvScreenSettingsView { }"), &model);
    QQuickItem *countdown = wellbeingNamed(root, QStringLiteral("dorvScreenSettings.countdown"));
    ASSERT_TRUE(countdown && countdown->isVisible());
    // This is what a 20-minute interval shows after 90 seconds: 18:30 is left, rounded up to the
    // whole minute.
    EXPECT_EQ(countdown->property("text").toString(), QStringLiteral("19:00"));
    QQuickItem *intervals = wellbeingNamed(root, QStringLiteral("dorvScreenSettings.picker.intervalMinutes"));
    ASSERT_TRUE(intervals);

    // The text is looked up inside the picker, so the same words elsewhere on the page cannot be
    // clicked. No simulated time passes before the checks, so the new countdown cannot come from a
    // tick.
    click(wellbeingText(intervals, QStringLiteral("30 minutes")));
    EXPECT_EQ(manager.settings().intervalMinutes, 30);
    EXPECT_EQ(countdown->property("text").toString(), QStringLiteral("30:00"));

    // Takes 2:05 off the 30 minutes, so that a full countdown later can only come from the new
    // interval.
    loop.advance(std::chrono::seconds(125));
    click(wellbeingNamed(root, QStringLiteral("dorvScreenSettings.pauseResume")));
    ASSERT_TRUE(manager.isPaused());
    EXPECT_FALSE(countdown->isVisible());
    // Choosing an interval while paused also resumes: the countdown is visible again and starts
    // from the full 45 minutes, not from the time left at the pause.
    click(wellbeingText(intervals, QStringLiteral("45 minutes")));
    EXPECT_FALSE(manager.isPaused());
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_EQ(countdown->property("text").toString(), QStringLiteral("45:00"));
    EXPECT_TRUE(wellbeingText(root, QStringLiteral("Active")));
    // The page goes before its model.
    m_root.reset();
}

} // namespace
