// The real program tiled by i3, which gives windows their share of the screen whatever minimum
// size they ask for: beside a terminal the main window is narrower than its minimum, its sheets
// narrow with it, and every control of a page stays within reach by scrolling it sideways; so do
// the settings window and the log viewer in their tiles.

#include "App/JourneySupport.h"

#include <gtest/gtest.h>

namespace {

// A window's width as the program sees it; 0 while it is not shown.
qreal windowWidth(const WindowTree &tree, const QString &objectName = QStringLiteral("main"))
{
    for (const QJsonValue &window : tree.windows()) {
        const QJsonObject object = window.toObject();
        if (object.value(QStringLiteral("objectName")).toString() == objectName &&
            object.value(QStringLiteral("visible")).toBool(true))
            return object.value(QStringLiteral("geometry")).toObject().value(QStringLiteral("width")).toDouble();
    }
    return 0;
}

// The item lies whole within what its window shows of it.
bool wholeInView(const WindowTree &tree, const ShownItem &item)
{
    return tree.visibleRect(item).width() >= item.screen().width() - 1;
}

} // namespace

TEST(Journey, TiledBesideTerminalsUnderI3EveryControlStaysWithinReach)
{
    Journey journey(QStringLiteral("tiled-i3"), JourneyDisplay::WindowManager::i3);
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();

    // A terminal beside it: half of the screen each, less than the main window's minimum width.
    journey.startFromShell(QStringLiteral("exec xterm -title Terminal"));
    journey.waitUntil(QStringLiteral("the main window tiled to half the screen"), [](const WindowTree &tree) {
        const qreal width = windowWidth(tree);
        return width > 0 && width < 700;
    });
    // A sheet narrows to the window: the websites' entry lies whole within it, unscrolled.
    journey.clickText(QStringLiteral("Quick dorv"));
    journey.waitForText(QStringLiteral("Add Apps & Websites"));
    const ShownItem entry = journey.waitForNamed(QStringLiteral("addAppsAndSites.websiteInput"));
    EXPECT_TRUE(wholeInView(journey.tree(), entry)) << "the websites' entry is cut by the window";
    journey.step(QStringLiteral("tiled-half-add-apps"));
    journey.clickText(QStringLiteral("Done"));
    journey.waitUntilTextGone(QStringLiteral("Add Apps & Websites"));

    journey.clickText(QStringLiteral("Dorv Screen"));
    journey.waitForText(QStringLiteral("20-20-20 rule for eye health"));
    journey.step(QStringLiteral("tiled-half-dorv-screen"));

    // The longest interval lies past the window's right edge until the page is scrolled sideways.
    const QString longest = QStringLiteral("60 minutes");
    const ShownItem choice = journey.waitForText(longest);
    const WindowTree before = journey.tree();
    const QRectF visible = before.visibleRect(choice);
    EXPECT_FALSE(visible.contains(choice.screen().center())) << "the choice is in view before any scrolling";
    const std::optional<ShownItem> page = before.shownNamed(QStringLiteral("macMainView.screenScroller"));
    ASSERT_TRUE(page.has_value());
    const QRectF area = before.visibleRect(*page);
    journey.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(area.center().x())),
                     QString::number(qRound(area.center().y())), QStringLiteral("click"), QStringLiteral("--repeat"),
                     QStringLiteral("12"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("7")});
    journey.waitUntil(QStringLiteral("the longest interval scrolled into view"), [&](const WindowTree &tree) {
        const std::optional<ShownItem> shown = tree.shownWithText(longest);
        return shown && tree.visibleRect(*shown).contains(shown->screen().center());
    });
    journey.step(QStringLiteral("tiled-half-scrolled"));
    journey.clickText(longest);
    journey.waitForText(QStringLiteral("Dorv screen every 60 minutes for 20 seconds"));

    // One more terminal: a third of the screen each.
    journey.startFromShell(QStringLiteral("exec xterm -title 'Another terminal'"));
    journey.waitUntil(QStringLiteral("the main window tiled to a third of the screen"),
                      [](const WindowTree &tree) {
                          const qreal width = windowWidth(tree);
                          return width > 0 && width < 480;
                      });
    journey.waitForText(QStringLiteral("20-20-20 rule for eye health"));
    journey.step(QStringLiteral("tiled-third"));

    // The settings window, tiled as well: i3 floats dialogs, and a user who tiles every window
    // tells it not to. In a quarter of the screen its tabs are wider than the window, and scroll.
    journey.clickText(QStringLiteral("Dorv"));
    journey.click(journey.waitFor(QStringLiteral("the application menu's Settings…"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("QQuickMenu"), QStringLiteral("Settings…"));
    }));
    journey.waitUntil(QStringLiteral("the settings window"),
                      [](const WindowTree &tree) { return windowWidth(tree, QStringLiteral("settings")) > 0; });
    journey.startFromShell(QStringLiteral("exec i3-msg -q '[title=\"^Settings$\"] floating disable'"));
    const WindowTree tiled =
        journey.waitUntil(QStringLiteral("the settings window tiled to a quarter of the screen"), [](const WindowTree &tree) {
            const qreal width = windowWidth(tree, QStringLiteral("settings"));
            return width > 0 && width < 340;
        });
    const ShownItem toggle = journey.waitForNamed(QStringLiteral("launchAtLoginToggle"));
    EXPECT_FALSE(wholeInView(journey.tree(), toggle)) << "the switch is whole before any scrolling";
    journey.step(QStringLiteral("settings-tiled"));
    const std::optional<ShownItem> tabs = tiled.shownNamed(QStringLiteral("settings.scroller"));
    ASSERT_TRUE(tabs.has_value());
    const QRectF tabsArea = tiled.visibleRect(*tabs);
    journey.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(tabsArea.center().x())),
                     QString::number(qRound(tabsArea.center().y())), QStringLiteral("click"), QStringLiteral("--repeat"),
                     QStringLiteral("8"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("7")});
    journey.waitUntil(QStringLiteral("the switch scrolled whole into view"), [](const WindowTree &tree) {
        const std::optional<ShownItem> shown = tree.shownNamed(QStringLiteral("launchAtLoginToggle"));
        return shown && wholeInView(tree, *shown);
    });
    journey.step(QStringLiteral("settings-tiled-scrolled"));

    // The log viewer tiles beside them: narrower than its tools, which scroll into reach; its
    // Report Issue opens the report form.
    journey.chooseFromTrayMenu(QStringLiteral("Show Logs"));
    journey.waitUntil(QStringLiteral("the log viewer tiled to a fifth of the screen"), [](const WindowTree &tree) {
        const qreal width = windowWidth(tree, QStringLiteral("logs"));
        return width > 0 && width < 300;
    });
    const ShownItem report = journey.waitForText(QStringLiteral("Report Issue"), QStringLiteral("Dorv Logs"));
    EXPECT_FALSE(journey.tree().visibleRect(report).contains(report.screen().center()))
        << "Report Issue is in view before any scrolling";
    journey.step(QStringLiteral("logs-tiled"));
    journey.click(report);
    journey.waitForText(QStringLiteral("Submit Report"), QStringLiteral("Report an Issue"));
    journey.step(QStringLiteral("report-from-tiled-logs"));
}
