/*
 * Builds QML components and the whole main view in an offscreen window and checks how they behave
 * with a C++ model behind them. The fixture compiles a snippet or the test loads a real view,
 * show() puts it in a window, click() sends mouse events there, child() finds parts by object
 * name, and close() takes everything down. Tests of the main view add a HomeRig, whose simulated
 * loop exposes the number of running timers; the hero card test runs on real time instead. The
 * last test builds no scene and checks that symbol names resolve to artwork.
 */
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Views/DorvQml.h"
#include "Views/Home/HomeRig.h"
#include "Views/Home/MacMainViewModel.h"
#include "Views/Home/SessionCards.h"
#include "Views/Kit/DorvIcon.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Holds the one QML engine and one window that each test gets afresh. The tests own the scene's
// root object themselves, so it goes away before these members do.
class HomeQmlTest : public ::testing::Test {
protected:
    void SetUp() override { registerDorvQml(m_engine); }

    // Wraps the body in a 1000 by 700 Item, so a test can write bare components and give the root
    // extra properties. Compile and creation errors are recorded as test failures here and a null
    // pointer is returned, so callers that go on to use the object must assert on it first.
    std::unique_ptr<QObject> build(const QString &body, const QVariantMap &properties = {})
    {
        QQmlComponent component(&m_engine);
        component.setData(("import QtQuick\nimport Dorv\nItem { width: 1000; height: 700\n" + body + "\n}").toUtf8(),
                          QUrl(QStringLiteral("qrc:/test/Fixture.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // Initial properties are set while the object is being created, so bindings in the body
        // see them from their first evaluation instead of starting from a default.
        std::unique_ptr<QObject> object(properties.isEmpty() ? component.create()
                                                             : component.createWithInitialProperties(properties));
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    // Shows the item in an offscreen window so that mouse events reach it.
    void show(QQuickItem *item)
    {
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(int(item->width()), int(item->height()));
        // This sets only the visual parent. The caller's unique_ptr still owns the item, which is
        // why close() has two separate objects to delete.
        item->setParentItem(m_window->contentItem());
        m_window->show();
        QCoreApplication::processEvents();
    }

    // Needs show() to have run, because the events go to m_window. A point with a negative x, such
    // as the default, stands for the item's centre: a 300 by 28 item is clicked at (150, 14).
    // Other points are in the item's own coordinates.
    void click(QQuickItem *item, QPointF at = {-1, -1})
    {
        const QPointF local = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : at;
        const QPointF scene = item->mapToScene(local);
        QMouseEvent press(QEvent::MouseButtonPress, scene, scene, m_window->mapToGlobal(scene.toPoint()),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        // A release reports the button that changed but no buttons still held, hence NoButton
        // where the press has LeftButton.
        QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, m_window->mapToGlobal(scene.toPoint()),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }

    // By object name among QObject children, then down the item tree (a view's delegates
    // have no QObject parent).
    QQuickItem *child(QObject *root, const QString &name)
    {
        // The QObject search is recursive and covers most lookups. The item walk below is depth
        // first and repeats this search from each child item, so it also finds objects hanging
        // under a delegate. The result is null when nothing matches.
        if (auto *found = root->findChild<QQuickItem *>(name))
            return found;
        auto *item = qobject_cast<QQuickItem *>(root);
        if (!item)
            return nullptr;
        for (QQuickItem *c : item->childItems()) {
            if (c->objectName() == name)
                return c;
            if (auto *found = child(c, name))
                return found;
        }
        return nullptr;
    }

    // Takes the scene down before the window, letting deferred deletions run.
    void close(std::unique_ptr<QObject> &root)
    {
        // A test that never called show() has no window, so both the hide and the later reset have
        // to cope with null.
        if (m_window)
            m_window->hide();
        root.reset();
        // Deferred deletions are not run by a plain processEvents() call, so they are flushed by
        // hand, once for what the scene left behind and once more for what the window did.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared before the window, so it is destroyed after it: members go in reverse order.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// A smoke test: each snippet must compile and instantiate with the few properties given, and
// nothing is shown. build() records the failure and the trace names the snippet, so the loop
// carries on and one run reports every broken component.
TEST_F(HomeQmlTest, EveryHomeAndFormComponentBuilds)
{
    const char *components[] = {
        "QuickDurationChip { text: \"30 min\" }",
        "SegmentedButtonPicker { width: 300; options: [{ value: 1, label: \"One\" }] }",
        "AccessibilityPermissionBox { message: \"M\" }",
        "MacActiveSessionHeroCard { name: \"Focus\"; live: false; showExtend: true }",
        "MacPresetTile { title: \"T\"; subtitle: \"S\"; systemImage: \"moon.fill\" }",
        "MacSessionListRow { entry: ({ name: \"N\", iconName: \"hourglass\", menu: [] }) }",
        "MacEmptyStateView { icon: \"calendar.badge.clock\"; message: \"M\" }",
        "MacDurationPickerView {}",
        "MacExtendDurationPickerView {}",
        "QuickDurationButton { text: \"1 hour\" }",
        "FeaturePlaceholderView { anchors.fill: parent; title: \"Dorv Color\" }",
    };
    for (const char *body : components) {
        SCOPED_TRACE(body);
        build(QString::fromLatin1(body));
    }
}

// Uses the real clock, with a session that began 10 seconds ago and ends in 2.5 seconds, so the
// countdown runs out while the test watches.
TEST_F(HomeQmlTest, TheHeroCardsClockWakesAtEachChangeAndSleepsWhileHidden)
{
    const QDateTime now = QDateTime::currentDateTime();
    auto root = build(QStringLiteral("property date startAt\nproperty date endAt\n"
                                     "MacActiveSessionHeroCard { objectName: \"card\"; name: \"Focus\"\n"
                                     "  startTime: startAt; endTime: endAt }"),
                      {{QStringLiteral("startAt"), now.addSecs(-10)}, {QStringLiteral("endAt"), now.addMSecs(2500)}});
    ASSERT_TRUE(root);
    auto *item = qobject_cast<QQuickItem *>(root.get());
    show(item);
    auto *card = item->findChild<QQuickItem *>(QStringLiteral("card"));
    auto *label = item->findChild<QQuickItem *>(QStringLiteral("heroCard.timeLeft"));
    auto *clock = item->findChild<QObject *>(QStringLiteral("heroCard.clock"));
    ASSERT_TRUE(card && label && clock);
    EXPECT_TRUE(clock->property("running").toBool());

    // Each second's text comes from its own wake, each waiting for the next change.
    QStringList seen{label->property("text").toString()};
    // One 20 second limit covers both waiting loops, so a clock that stops waking fails the
    // expectations below instead of hanging the test.
    QDeadlineTimer deadline(20000);
    while (seen.last() != QStringLiteral("0s") && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QString text = label->property("text").toString();
        if (text != seen.last())
            seen.append(text);
    }
    // Only the last two texts are compared, since how many come before them depends on how long
    // building and showing took. Skipping from 2s straight to 0s would fail here.
    EXPECT_EQ(seen.mid(seen.size() - 2), (QStringList{QStringLiteral("1s"), QStringLiteral("0s")}))
        << seen.join(u' ').toStdString();
    // At the end the percent reaches 100; past it nothing shown changes and the clock looks again
    // only once a minute.
    while (clock->property("interval").toInt() != 60000 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(clock->property("interval").toInt(), 60000);
    EXPECT_EQ(card->property("values").toMap().value(QStringLiteral("accessibilityValue")).toString(),
              QStringLiteral("100 percent, 0s remaining"));
    EXPECT_TRUE(clock->property("running").toBool());

    card->setVisible(false);
    EXPECT_FALSE(clock->property("running").toBool());
}

// Follows a tab change away from home and back, to show that a screen lives only as long as its
// tab is selected. The rig, environment and model are declared before the root, so they outlive
// the view that uses them.
TEST_F(HomeQmlTest, TheMainViewOpensOnHomeWithNineTabsAndMakesEachScreenAnew)
{
    HomeRig rig;
    MacHomeEnvironment environment(rig.services());
    MemoryPreferences preferences;
    int eyeBreakStarts = 0; // the schedule monitor's start, once per appearance
    MacMainViewModel::BackgroundMonitors monitors;
    monitors.startScheduleMonitoring = [&] { ++eyeBreakStarts; };
    MacMainViewModel model({preferences, monitors});
    model.setHomeEnvironment(&environment);

    QQmlComponent component(&m_engine, dorvQmlUrl(QStringLiteral("MacMainView.qml")));
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *main = qobject_cast<QQuickItem *>(root.get());
    // The size has to be set before show(), which takes the window's size from the item.
    main->setSize(QSizeF(1000, 700));
    show(main);
    EXPECT_EQ(eyeBreakStarts, 1);

    EXPECT_EQ(main->property("minimumWidth").toInt(), 900);
    EXPECT_EQ(main->property("minimumHeight").toInt(), 600);
    QStringList rows;
    // Eleven titles are looked up and nine must be found. Listing the two absent ones as well
    // makes the test fail if either gains a row.
    for (const char *title : {"Home", "Dorv Color", "Dorv Screen", "Dorv Sharing", "Dorv Voice", "Dorv Output",
                                 "Dorv Input", "Help", "Settings", "Dorv Noise", "Dorv Camera"})
        if (child(root.get(), QStringLiteral("macMainView.tab.") + QString::fromLatin1(title)))
            rows.append(QString::fromLatin1(title));
    EXPECT_EQ(rows.size(), 9) << rows.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(rows.contains(QStringLiteral("Dorv Noise")));
    EXPECT_FALSE(rows.contains(QStringLiteral("Dorv Camera")));
    EXPECT_GE(child(root.get(), QStringLiteral("macMainView.sidebar"))->width(), 180);

    // A QPointer turns null when its object is deleted, which lets the test observe the old
    // screen's destruction after the tab change.
    QPointer<QQuickItem> home = child(root.get(), QStringLiteral("macHome"));
    ASSERT_TRUE(home);
    rig.settle();

    click(child(root.get(), QStringLiteral("macMainView.tab.Dorv Sharing")));
    EXPECT_EQ(model.selectedTab(), MacMainViewModel::MacTab::dorvSharing);
    EXPECT_TRUE(child(root.get(), QStringLiteral("dorvSharingSettingsView")));
    // click() has already processed events, but that leaves deferred deletions waiting. Without
    // this flush the old home screen could still be alive at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(home); // the home screen and its view model are gone with their tab
    // No timer may be left on the simulated loop once home is gone; coming back must start exactly
    // one, so repeated visits don't pile up timers.
    EXPECT_EQ(rig.loop.activeTimerCount(), 0);

    click(child(root.get(), QStringLiteral("macMainView.tab.Home")));
    QPointer<QQuickItem> again = child(root.get(), QStringLiteral("macHome"));
    ASSERT_TRUE(again);
    EXPECT_EQ(rig.loop.activeTimerCount(), 1);
    rig.settle();
    close(root);
}

// With started set to false, the view has its sidebar but no tab content and no monitoring. A tab
// selected in that state must be the first screen made, without home being built on the way.
TEST_F(HomeQmlTest, AMainViewHeldBackShowsItsSidebarAloneThenTheTabSelectedMeanwhile)
{
    HomeRig rig;
    MacHomeEnvironment environment(rig.services());
    MemoryPreferences preferences;
    int scheduleStarts = 0;
    MacMainViewModel::BackgroundMonitors monitors;
    monitors.startScheduleMonitoring = [&] { ++scheduleStarts; };
    MacMainViewModel model({preferences, monitors});
    model.setHomeEnvironment(&environment);

    QQmlComponent component(&m_engine, dorvQmlUrl(QStringLiteral("MacMainView.qml")));
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(&model)}, {QStringLiteral("started"), false}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *main = qobject_cast<QQuickItem *>(root.get());
    main->setSize(QSizeF(1000, 700));
    show(main);

    EXPECT_TRUE(child(root.get(), QStringLiteral("macMainView.tab.Home")));
    EXPECT_FALSE(child(root.get(), QStringLiteral("macHome")));
    EXPECT_EQ(scheduleStarts, 0);
    model.setSelectedTab(MacMainViewModel::MacTab::dorvSharing);
    EXPECT_FALSE(child(root.get(), QStringLiteral("dorvSharingSettingsView")));

    // No events are processed between this and the checks, so the monitor's start and the selected
    // screen must both follow from the property change itself.
    root->setProperty("started", true);
    EXPECT_EQ(scheduleStarts, 1);
    EXPECT_TRUE(child(root.get(), QStringLiteral("dorvSharingSettingsView")));
    EXPECT_FALSE(child(root.get(), QStringLiteral("macHome")));
    close(root);
}

// Selection is by value and not by position: two options share the value 2, and the initial 7
// matches none, so no segment starts out selected.
TEST_F(HomeQmlTest, ASegmentSelectsItsValueAndEqualValuesShowTogether)
{
    auto root = build(QStringLiteral(
        "SegmentedButtonPicker { objectName: \"picker\"; width: 300; selection: 7\n"
        "  options: [{ value: 1, label: \"One\" }, { value: 2, label: \"Two\" }, { value: 2, label: \"Deux\" }] }\n"
        "SegmentedButtonPicker { objectName: \"empty\"; y: 100; width: 300; options: [] }"));
    ASSERT_TRUE(root);
    show(qobject_cast<QQuickItem *>(root.get()));
    auto *picker = child(root.get(), QStringLiteral("picker"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->height(), 28);
    // A picker without options keeps the same height as a filled one, so a form does not shift
    // when its options are missing.
    EXPECT_EQ(child(root.get(), QStringLiteral("empty"))->height(), 28);
    const auto selected = [&](int index) {
        return child(picker, QStringLiteral("segment.%1").arg(index))->property("isSelected").toBool();
    };
    EXPECT_FALSE(selected(0) || selected(1) || selected(2));
    // Clicking the third segment stores its value, 2, and the second segment lights up too because
    // it carries the same value.
    click(child(picker, QStringLiteral("segment.2")));
    EXPECT_EQ(picker->property("selection").toInt(), 2);
    EXPECT_TRUE(selected(1) && selected(2));
    EXPECT_FALSE(selected(0));
    click(child(picker, QStringLiteral("segment.0")));
    EXPECT_EQ(picker->property("selection").toInt(), 1);
    close(root);
}

// Each confirmation appends its seconds to a list on the root, so the final comparison checks the
// amounts, their order and that nothing extra was sent.
TEST_F(HomeQmlTest, TheSheetConfirmsItsTotalAndIsDisabledAtZero)
{
    auto root = build(QStringLiteral(
        "property var started: []\nproperty int cancels: 0\n"
        "MacDurationPickerView { objectName: \"sheet\"; onStart: seconds => started = started.concat([seconds]); onCancel: cancels++ }"));
    ASSERT_TRUE(root);
    auto *sheet = child(root.get(), QStringLiteral("sheet"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width(), 400);
    EXPECT_EQ(sheet->height(), 400);
    EXPECT_EQ(child(sheet, QStringLiteral("durationSheet.hours"))->property("currentText").toString(), QStringLiteral("0"));
    EXPECT_EQ(child(sheet, QStringLiteral("durationSheet.minutes"))->property("currentText").toString(),
              QStringLiteral("30"));
    auto *confirm = child(sheet, QStringLiteral("durationSheet.confirm"));
    // Buttons are pressed through their signal; the sheet's own confirm checks the total.
    const auto press = [](QQuickItem *button) { QMetaObject::invokeMethod(button, "clicked"); };
    press(confirm);
    press(child(sheet, QStringLiteral("durationSheet.preset.2 hours")));
    auto *model = qvariant_cast<QObject *>(sheet->property("model"));
    // The preset gives 2 hours and this sets the minutes to 15, so the next confirmation must send
    // 2 x 3600 + 15 x 60 = 8100 seconds. The first one sent the initial 30 minutes, 1800.
    model->setProperty("selectedMinutes", 15);
    press(confirm);
    model->setProperty("selectedHours", 0);
    model->setProperty("selectedMinutes", 0);
    EXPECT_FALSE(confirm->isEnabled());
    // Calls the sheet's own function, bypassing the disabled button. A zero total must still add
    // nothing to the list.
    QMetaObject::invokeMethod(sheet, "confirm");
    press(child(sheet, QStringLiteral("durationSheet.cancel")));
    EXPECT_EQ(root->property("started").toList(), (QVariantList{1800.0, 8100.0}));
    EXPECT_EQ(root->property("cancels").toInt(), 1);
    close(root);
}

// Gathers symbol names from C++ rules and from the QML text, then requires each to resolve through
// DorvIcon, so a misspelt or unmapped name fails here by name.
TEST_F(HomeQmlTest, EverySymbolTheScreensNameIsMapped)
{
    QStringList names;
    for (const MacMainViewModel::MacTab tab : MacMainViewModel::allCases())
        names.append(MacMainViewModel::icon(tab));
    // The icon depends on the preset's name, so nine sample names are tried, the empty one
    // included. A symbol that none of them produces is not covered by this loop.
    for (const char *name : {"", "A", "B", "C", "D", "E", "F", "G", "H"})
        names.append(presetIconName(QString::fromLatin1(name)));
    ScheduledSession s;
    for (const auto trigger : {TriggerType::manual, TriggerType::time, TriggerType::scrolling, TriggerType::limit}) {
        s.startTrigger = trigger;
        names.append(SessionRowRules::iconName(s));
    }
    // Literal names in the home screens' and form controls' QML.
    const QRegularExpression literal(QStringLiteral(R"re((?:name|icon|iconName|systemImage|confirmIcon|badgeIcon)\s*:\s*"([a-z0-9.]+)")re"));
    for (const char *file : {"MacMainView.qml", "MacHomeView.qml", "MacActiveSessionHeroCard.qml", "MacPresetTile.qml",
                             "MacSessionListRow.qml", "MacEmptyStateView.qml", "DurationSheet.qml",
                             "MacDurationPickerView.qml", "MacExtendDurationPickerView.qml", "PermissionBanner.qml"}) {
        QFile qml(QStringLiteral(":/qt/qml/Dorv/") + QString::fromLatin1(file));
        // A listed file that was renamed or left out of the resources stops the test, since
        // skipping it would quietly shrink the coverage.
        ASSERT_TRUE(qml.open(QIODevice::ReadOnly)) << file;
        const QString text = QString::fromUtf8(qml.readAll());
        for (auto it = literal.globalMatch(text); it.hasNext();)
            names.append(it.next().captured(1));
    }
    names.append({QStringLiteral("lock.fill"), QStringLiteral("play.fill"), QStringLiteral("pencil"),
                  QStringLiteral("trash"), QStringLiteral("iphone"), QStringLiteral("repeat")});
    // Guards against a scan that finds next to nothing. The fixed lists give 9 + 4 + 6 = 19 names,
    // so at least 16 must come from the tabs and the QML files. Duplicates count.
    EXPECT_GE(names.size(), 35);
    for (const QString &name : names) {
        const bool mapped = DorvIcon::assetName(name) || DorvIcon::symbolImageName(name);
        EXPECT_TRUE(mapped) << name.toStdString();
        // Names with an image of their own need a second check, because a mapping can exist while
        // the file it points to does not.
        if (const auto own = DorvIcon::symbolImageName(name)) {
            EXPECT_TRUE(QFile::exists(DorvIcon::imageSource(*own))) << name.toStdString();
        }
    }
}

} // namespace
