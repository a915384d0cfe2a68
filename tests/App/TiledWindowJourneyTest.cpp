// The real program tiled by i3, which gives windows their share of the screen whatever minimum
// size they ask for: beside a terminal the main window is narrower than its minimum, and every
// control of a page stays within reach by scrolling it sideways.

#include "App/JourneySupport.h"

#include <gtest/gtest.h>

namespace {

// The main window's width as the program sees it.
qreal mainWindowWidth(const WindowTree &tree)
{
    for (const QJsonValue &window : tree.windows()) {
        const QJsonObject object = window.toObject();
        if (object.value(QStringLiteral("objectName")).toString() == QLatin1String("main"))
            return object.value(QStringLiteral("geometry")).toObject().value(QStringLiteral("width")).toDouble();
    }
    return 0;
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
        const qreal width = mainWindowWidth(tree);
        return width > 0 && width < 700;
    });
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
                          const qreal width = mainWindowWidth(tree);
                          return width > 0 && width < 480;
                      });
    journey.waitForText(QStringLiteral("20-20-20 rule for eye health"));
    journey.step(QStringLiteral("tiled-third"));
}
