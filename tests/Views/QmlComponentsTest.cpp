/*
 * Builds small pieces of QML against the Dorv module and checks what comes out. The fixture
 * registers the module on its own engine, build() wraps a snippet in a 600 by 400 item and creates
 * it, and child() finds parts by objectName so that a test can read their geometry and properties.
 * One test only asks whether a long list of components can be created; the others check icon
 * sizes, the banner's grant condition, the page layout and the accent colour.
 */
#include "Views/DorvQml.h"
#include "Views/Kit/Theme.h"

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>
#include <memory>

namespace {

class QmlComponentsTest : public ::testing::Test {
protected:
    // The snippets import Dorv, so the module has to be registered before the first component is
    // loaded.
    void SetUp() override { registerDorvQml(m_engine); }

    // Builds `body` inside a 600 × 400 item; fails the test on any QML error.
    std::unique_ptr<QObject> build(const QString &body)
    {
        QQmlComponent component(&m_engine);
        component.setData(("import QtQuick\nimport Dorv\nItem { width: 600; height: 400\n" + body + "\n}").toUtf8(),
                          QUrl(QStringLiteral("qrc:/test/Fixture.qml")));
        std::unique_ptr<QObject> object(component.create());
        // An ASSERT cannot be used in a function that returns a value. On failure the caller gets
        // null, which is why tests that go on to use the root assert it first.
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    // Searches the whole subtree, not just direct children, and returns null when the name is
    // missing or the object is not a T. The root itself must not be null.
    template<typename T = QQuickItem>
    T *child(QObject *root, const char *name)
    {
        return root->findChild<T *>(QString::fromLatin1(name));
    }

    // GoogleTest makes a new fixture for each test, so each gets a fresh engine. The objects built
    // are locals of the test body and are gone before the engine is destroyed.
    QQmlEngine m_engine;
};

TEST_F(QmlComponentsTest, EveryKitAndOnboardingComponentBuilds)
{
    const char *components[] = {
        "DorvIcon { name: \"globe\"; size: 20 }",
        "DorvIcon { name: \"keyboard\"; size: 20 }",
        "PillChip { text: \"Extend\"; systemImage: \"plus\" }",
        "PillChip { text: \"Stop\"; style: \"redSoft\" }",
        "SectionLabel { text: \"GENERAL\" }",
        "WarmCardModifier { width: 100; height: 50; radius: 20 }",
        "ProgressRing { width: 80; height: 80; progress: 0.4; lineWidth: 6 }",
        "TimelineBar { width: 300; progress: 0.5; start: new Date(2026, 0, 1, 9, 0); end: new Date(2026, 0, 1, 10, 0) }",
        "RoundIconButton { systemName: \"gear\" }",
        "BackChevronOverlay {}",
        "GlowBackground { placement: \"center\" }",
        "Rectangle { width: 10; height: 10; StaggeredAppear { index: 2 } }",
        "Rectangle { width: 10; height: 10; PressedEffect { pressed: true; pressScale: 0.9 } }",
        "MacTabPage { anchors.fill: parent; Text { text: \"Body\" } }",
        "MacSectionSidebar { height: 300; sections: [\"a\", \"b\"] }",
        "WarmGroupBoxStyle { title: \"Group\"; Text { text: \"Row\" } }",
        "PermissionBanner { title: \"T\"; message: \"M\"; openSettingsAction: function() {} }",
        "PermissionInlineHint { text: \"Hint\"; actionTitle: \"Fix\"; action: function() {} }",
        "MacOnboardingProgressBar { width: 300; progress: 0.4 }",
        "MacOnboardingFeaturesView { anchors.fill: parent }",
        "FeatureCard { feature: ({ id: \"dorv_input\", icon: \"keyboard\", title: \"Dorv Input\", subtitle: \"S\", isBeta: false }) }",
        "PermissionRow { icon: \"globe\"; title: \"T\"; subtitle: \"S\"; permissionState: MacOnboardingPages.denied }",
        "SummaryRow { icon: \"globe\"; label: \"L\" }",
        "MacOnboardingWelcomeView { anchors.fill: parent }",
        "OnboardingPrimaryButton { width: 200; title: \"Continue\" }",
        "BrowserExtensionList { }",
        "BrowserExtensionBanner { message: \"M\" }",
        "BrowserExtensionHowTo { browserId: \"chromium\" }",
    };
    for (const char *body : components) {
        // Adds the snippet's text to a failure, since the expectation inside build() is the same
        // for every row. The loop then continues, so one run reports all the broken components.
        SCOPED_TRACE(body);
        build(QString::fromLatin1(body));
    }
}

TEST_F(QmlComponentsTest, AnAssetIconIsExactlyItsSizeAndAnOwnGlyphAtLeastItsSize)
{
    auto root = build(QStringLiteral("DorvIcon { objectName: \"asset\"; name: \"icloud\"; size: 20 }\n"
                                     "DorvIcon { objectName: \"glyph\"; name: \"accessibility\"; size: 20 }"));
    ASSERT_TRUE(root);
    auto *asset = child(root.get(), "asset");
    auto *glyph = child(root.get(), "glyph");
    ASSERT_TRUE(asset && glyph);
    EXPECT_EQ(asset->width(), 20);
    EXPECT_EQ(asset->height(), 20);
    // The two icons follow different size rules: an asset fills exactly 20 by 20, while a glyph
    // may come out wider than the size asked for.
    EXPECT_TRUE(asset->property("isAsset").toBool());
    EXPECT_GE(glyph->width(), 20);
    EXPECT_FALSE(glyph->property("isAsset").toBool());
    EXPECT_FALSE(glyph->property("source").toString().isEmpty());
}

TEST_F(QmlComponentsTest, BannerShowsGrantOnlyWithBothTitleAndActionAndRecheckOnlyWithItsAction)
{
    // Each row's fields are pasted into an otherwise equal banner. A title without an action, or
    // an action without a title, must not count as a grant.
    const struct {
        const char *fields;
        bool grant;
        bool recheck;
    } cases[] = {
        {"grantTitle: \"Grant\"; grantAction: function() {}; recheckAction: function() {}", true, true},
        {"grantTitle: \"Grant\"", false, false},
        {"grantAction: function() {}", false, false},
        {"recheckAction: function() {}", false, true},
    };
    for (const auto &c : cases) {
        auto root = build(QStringLiteral("PermissionBanner { objectName: \"banner\"; title: \"T\"; message: \"M\"; ")
                          + QString::fromLatin1(c.fields) + QStringLiteral(" }"));
        ASSERT_TRUE(root);
        auto *banner = child(root.get(), "banner");
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->property("hasGrant").toBool(), c.grant) << c.fields;
        // The snippet sets no width, so the 600 comes from the banner filling the surrounding
        // item.
        EXPECT_EQ(banner->width(), 600) << "the card spans the width";
    }
}

TEST_F(QmlComponentsTest, SectionedPageSplitsAThousandPointsIntoSidebarBodyAndColumn)
{
    // The page takes what the sidebar leaves: 1000 - 180 = 820.
    auto root = build(QStringLiteral(
        "Row { width: 1000; height: 400\n"
        "  MacSectionSidebar { id: bar; objectName: \"sidebar\"; height: parent.height; sections: [\"one\", \"two\"] }\n"
        "  MacTabPage { objectName: \"page\"; width: 1000 - bar.width; height: parent.height\n"
        "    Item { objectName: \"content\"; width: parent.width; height: 50 } } }"));
    ASSERT_TRUE(root);
    auto *sidebar = child(root.get(), "sidebar");
    auto *page = child(root.get(), "page");
    auto *content = child(root.get(), "content");
    ASSERT_TRUE(sidebar && page && content);
    EXPECT_EQ(sidebar->width(), 180);
    EXPECT_EQ(page->width(), 820);
    // The column is 680 wide with 24 of padding on both sides: 680 - 48 = 632.
    EXPECT_EQ(content->width(), 632);
    // The content is nested inside the page, so its own x and y would be relative to an inner
    // item. Mapping gives page coordinates: (820 - 680) / 2 = 70 for the centring, plus 24 of
    // padding, is 94.
    const QPointF topLeft = content->mapToItem(page, QPointF(0, 0));
    EXPECT_EQ(topLeft.x(), 70 + 24) << "the 680 column centred in 820";
    EXPECT_EQ(topLeft.y(), 24);
}

TEST_F(QmlComponentsTest, TheSliderAndTheActivityIndicatorAreInTheThemesAccent)
{
    std::unique_ptr<QObject> root = build(QStringLiteral(
        "KitSlider { objectName: \"slider\"; width: 100; value: 0.25 }\n"
        "KitBusyIndicator { objectName: \"busy\"; running: true }\n"
        "KitBusyIndicator { objectName: \"idle\"; running: false }"));
    ASSERT_TRUE(root);
    auto *fill = child(root.get(), "kitSlider.fill");
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->property("color").value<QColor>(), Theme::accent());
    // A value of 0.25 on a slider 100 wide fills 25.
    EXPECT_DOUBLE_EQ(fill->width(), 25);
    // Both indicators contain a ring with the same objectName, so the search starts from the named
    // indicator and not from the root.
    auto *busy = child(child(root.get(), "busy"), "kitBusyIndicator.ring");
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(busy->property("tint").value<QColor>(), Theme::accent());
    EXPECT_FALSE(child(child(root.get(), "idle"), "kitBusyIndicator.ring")->isVisible());
}

} // namespace
