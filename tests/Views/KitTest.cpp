/*
 * Checks the tables and formulas behind the kit: icons, picture sizes and paths, progress
 * geometry, easing curves, colours and fonts. A symbol name leads through DorvIcon to an asset and
 * then to a resource file that must exist. A picture id leads through SvgImageProvider to a path
 * and a fill, and the fill decides the loaded size. Many tests run a table of inputs through
 * static functions, so a new rule usually means a new row.
 */
#include "Platform/Runtime/Console.h"
#include "Views/Kit/DorvIcon.h"
#include "Views/Kit/KitGeometry.h"
#include "Views/Kit/Motion.h"
#include "Views/Kit/SvgImageProvider.h"
#include "Views/Kit/TextStyles.h"
#include "Views/Kit/Theme.h"
#include "Views/Palette.h"

#include <QFile>
#include <QSet>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(DorvIconTest, MapsSymbolNamesToTheirAssetsExactly)
{
    // Several names may share an asset, as clock.fill and timer do. Matching is exact, so a
    // capital letter or a trailing space finds nothing. A name without an entry gives nullopt, not
    // an empty string.
    const struct {
        const char *symbol;
        std::optional<QString> asset;
    } cases[] = {
        {"clock.fill", QStringLiteral("hero-clock")},
        {"timer", QStringLiteral("hero-clock")},
        {"icloud", QStringLiteral("hero-cloud")},
        {"desktopcomputer.slash", QStringLiteral("hero-computer-desktop-slash")},
        {"exclamationmark.triangle.fill", QStringLiteral("hero-exclamation-triangle")},
        {"leaf.fill", QStringLiteral("hero-sun")},
        {"arrow.down.circle", QStringLiteral("hero-arrow-down-circle")},
        {"video.badge.checkmark", QStringLiteral("hero-video-camera")},
        {"triangle", QStringLiteral("glyph-triangle")},
        {"Clock.fill", std::nullopt},
        {"clock.fill ", std::nullopt},
        {"accessibility", std::nullopt},
        {"no.such.symbol", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DorvIcon::assetName(QString::fromLatin1(c.symbol)), c.asset) << c.symbol;
}

TEST(DorvIconTest, TableNamesMapOntoBundledTemplateAssets)
{
    EXPECT_EQ(DorvIcon::assetNames().size(), 156);
    const QSet<QString> assets(DorvIcon::allAssets().cbegin(), DorvIcon::allAssets().cend());
    EXPECT_EQ(assets.size(), 96);
    // The set above drops duplicates, so equal sizes of set and list show that no asset is listed
    // twice. Adding an icon means raising these counts.
    EXPECT_EQ(DorvIcon::allAssets().size(), 96);
    for (const QString &asset : assets) {
        QFile file(DorvIcon::imageSource(asset));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << asset.toStdString();
        // currentColor is the SVG keyword for a colour supplied from outside. An icon drawn only
        // in fixed colours could not be tinted and fails here.
        EXPECT_TRUE(file.readAll().contains("currentColor")) << asset.toStdString() << " is not a template";
    }
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/qt/qml/Dorv/Icons/LICENSE.heroicons")));
}

TEST(DorvIconTest, OwnGlyphsStandForTheThreeUnmappedSymbolsAndOtherNamesAreLoggedOnce)
{
    for (const QString &name : {QStringLiteral("accessibility"), QStringLiteral("keyboard"), QStringLiteral("applelogo"),
                                QStringLiteral("apple.logo"), QStringLiteral("record.circle"),
                                QStringLiteral("record.circle.fill"), QStringLiteral("circle"),
                                QStringLiteral("square.and.arrow.down")}) {
        // This look-up reaches further than assetName: accessibility has no asset name in the test
        // above, yet it must have an image here.
        const auto image = DorvIcon::symbolImageName(name);
        ASSERT_TRUE(image) << name.toStdString();
        EXPECT_TRUE(QFile::exists(DorvIcon::imageSource(*image))) << name.toStdString();
    }
    EXPECT_FALSE(DorvIcon::symbolImageName(QStringLiteral("globe")));

    ConsoleRecorder console;
    // Reported names are remembered between calls: the first call returns true and writes the
    // line, the second returns false and writes nothing. The name must therefore be one that
    // nothing else in the process has reported.
    EXPECT_TRUE(DorvIcon::reportMissingSymbol(QStringLiteral("kit.test.unknown")));
    EXPECT_FALSE(DorvIcon::reportMissingSymbol(QStringLiteral("kit.test.unknown")));
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("[DorvIcon] No image for symbol kit.test.unknown")});
}

TEST(SvgImageProviderTest, SizesFollowTheFillAsAnImageFileWould)
{
    using Fill = SvgImageProvider::Fill;
    // For 200x100 into 80x80 the scales are 0.4 and 0.8. Fit takes the smaller and gives 80x40,
    // crop takes the larger and gives 160x80, and stretch takes the request as it is. A zero side
    // follows from the other: width 50 is a quarter of 200, so the height is 25. With no side
    // requested the original size stays, and an invalid original stays invalid.
    const struct {
        QSize original;
        QSize requested;
        Fill fill;
        QSize expected;
    } cases[] = {
        {{24, 24}, {}, Fill::stretch, {24, 24}},
        {{24, 24}, {-1, -1}, Fill::fit, {24, 24}},
        {{200, 100}, {80, 80}, Fill::stretch, {80, 80}},
        {{200, 100}, {80, 80}, Fill::fit, {80, 40}},
        {{200, 100}, {80, 80}, Fill::crop, {160, 80}},
        {{200, 100}, {50, 0}, Fill::stretch, {50, 25}},
        {{200, 100}, {0, 300}, Fill::crop, {600, 300}},
        {{3, 1000}, {1, 0}, Fill::fit, {1, 333}},
        {{}, {80, 80}, Fill::stretch, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SvgImageProvider::loadSize(c.original, c.requested, c.fill), c.expected)
            << c.original.width() << "x" << c.original.height() << " for " << c.requested.width() << "x"
            << c.requested.height();
}

TEST(SvgImageProviderTest, ServesOnlyTheModulesOwnPictures)
{
    const QString folder = QStringLiteral(":/qt/qml/Dorv/");
    EXPECT_EQ(SvgImageProvider::source(folder + QStringLiteral("Icons/hero-clock.svg")),
              QStringLiteral("image://dorvsvg/Icons/hero-clock.svg"));
    EXPECT_EQ(SvgImageProvider::source(QStringLiteral(":/elsewhere/a.svg")), QString());

    // An id is a path below the module folder with an optional fill after the question mark, and
    // stretch is the default. An unknown fill, a parent folder step, a leading slash or a file
    // that is not a picture gives an empty path, with the fill left at stretch.
    const struct {
        const char *id;
        QString path;
        SvgImageProvider::Fill fill;
    } cases[] = {
        {"Icons/hero-clock.svg", folder + QStringLiteral("Icons/hero-clock.svg"), SvgImageProvider::Fill::stretch},
        {"Images/onboarding-hero.svg?crop", folder + QStringLiteral("Images/onboarding-hero.svg"),
         SvgImageProvider::Fill::crop},
        {"Images/app-icon.svg?fit", folder + QStringLiteral("Images/app-icon.svg"), SvgImageProvider::Fill::fit},
        {"Images/app-icon.svg?tile", QString(), SvgImageProvider::Fill::stretch},
        {"../secret.svg", QString(), SvgImageProvider::Fill::stretch},
        {"Icons/../../x.svg", QString(), SvgImageProvider::Fill::stretch},
        {"/Icons/hero-clock.svg", QString(), SvgImageProvider::Fill::stretch},
        {"Main.qml", QString(), SvgImageProvider::Fill::stretch},
        {"", QString(), SvgImageProvider::Fill::stretch},
    };
    for (const auto &c : cases) {
        SvgImageProvider::Fill fill = SvgImageProvider::Fill::stretch;
        EXPECT_EQ(SvgImageProvider::resourcePath(QString::fromLatin1(c.id), &fill), c.path) << c.id;
        EXPECT_EQ(fill, c.fill) << c.id;
    }

    SvgImageProvider provider;
    QSize size;
    const QImage hero = provider.requestImage(QStringLiteral("Images/onboarding-hero.svg?crop"), &size, QSize(80, 80));
    ASSERT_FALSE(hero.isNull());
    EXPECT_TRUE(size.isValid());
    // Qt expects a provider to report the picture's original size through this pointer. Feeding it
    // to loadSize gives the expected result without fixing the file's dimensions in the test.
    EXPECT_EQ(hero.size(), SvgImageProvider::loadSize(size, QSize(80, 80), SvgImageProvider::Fill::crop));
    EXPECT_TRUE(provider.requestImage(QStringLiteral("../Main.qml"), &size, QSize()).isNull());
}

TEST(KitGeometryTest, ProgressRingTrimIsClampedToADotAndAFullRing)
{
    // Values below the range take the 0.001 dot and values above it the full ring. NaN compares
    // false with every number, so it needs its own row: it must end at the dot as well.
    const struct {
        double progress;
        double trim;
    } cases[] = {{0, 0.001}, {-0.5, 0.001}, {1.7, 1}, {0.25, 0.25}, {1, 1},
                 {std::numeric_limits<double>::quiet_NaN(), 0.001}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(KitGeometry::progressRingTrim(c.progress), c.trim) << c.progress;
}

TEST(KitGeometryTest, TimelineBarFillFollowsProgressWithAFourPointMinimum)
{
    // The fill is width times progress, held between 4 and the width: 300 * 0.001 is 0.3 and is
    // raised to 4, while 300 * 1.2 is 360 and is cut to 300.
    const struct {
        double width;
        double progress;
        double fill;
    } cases[] = {{300, -1, 4},   {300, 0, 4},   {300, 0.5, 150}, {300, 1.2, 300},
                 {300, 1, 300},  {300, 0.001, 4}, {300, std::numeric_limits<double>::quiet_NaN(), 4}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(KitGeometry::timelineBarFill(c.width, c.progress), c.fill) << c.progress;
}

TEST(KitGeometryTest, StaggeredAppearWaitsSixtyMillisecondsPerIndex)
{
    EXPECT_EQ(KitGeometry::staggeredAppearDelayMs(0), 0);
    EXPECT_EQ(KitGeometry::staggeredAppearDelayMs(5), 300);
}

TEST(KitGeometryTest, TimelineLabelShowsOnlyTheTimeOfDay)
{
    // The hour is not checked, because a locale may write it as 14 or as 2. The time has zero
    // seconds, so a label with seconds would contain ":00".
    const QDateTime time(QDate(2026, 3, 4), QTime(14, 5), Qt::LocalTime);
    const QString label = KitGeometry::timelineTime(time);
    EXPECT_FALSE(label.contains(QStringLiteral("2026")));
    EXPECT_TRUE(label.contains(QStringLiteral("05"))) << label.toStdString();
    EXPECT_FALSE(label.contains(QStringLiteral(":00"))) << "no seconds: " << label.toStdString();
}

// One coordinate of a cubic Bezier curve whose end points are fixed at 0 and 1, for the curve
// parameter s. The same formula serves x and y.
double cubicBezier(double p1, double p2, double s)
{
    return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
}

TEST(MotionTest, EaseCurvesFollowTheirCubicBezier)
{
    const struct {
        const QEasingCurve &curve;
        double x1, y1, x2, y2;
    } curves[] = {{Motion::press(), 0, 0, 0.58, 1}, {Motion::easeOut(), 0, 0, 0.58, 1}, {Motion::easeInOut(), 0.42, 0, 0.58, 1}};
    for (const auto &c : curves) {
        // The parameter s is not the progress, so x is worked out first and the curve is asked for
        // its value there. With control points (0, 0) and (0.58, 1), s = 0.5 would give x = 0.3425
        // and y = 0.5.
        for (double s = 0.05; s < 1; s += 0.1) {
            const double x = cubicBezier(c.x1, c.x2, s);
            EXPECT_NEAR(c.curve.valueForProgress(x), cubicBezier(c.y1, c.y2, s), 0.002) << s;
        }
    }
    EXPECT_EQ(Motion::pressDurationMs, 150);
}

TEST(MotionTest, SpringCurvesFollowTheDampedOscillatorAndEndAtRest)
{
    const struct {
        const QEasingCurve &curve;
        Motion::Spring spring;
    } curves[] = {{Motion::progress(), {0.3, 0.75}}, {Motion::appear(), {0.5, 0.8}}};
    for (const auto &c : curves) {
        // The response is the undamped period: 0.3 s gives about 20.9 rad/s, and a damping of 0.75
        // lowers that to about 13.9. The formula holds only for damping below 1, since at 1 it
        // would divide by zero.
        const double omega = 2 * M_PI / c.spring.response;
        const double zeta = c.spring.dampingFraction;
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double total = Motion::springSettlingSeconds(c.spring);
        for (double u = 0.05; u < 1; u += 0.1) {
            // The easing curve runs from 0 to 1, so its progress is scaled by the settling time to
            // get seconds for the spring formula.
            const double t = u * total;
            const double closed =
                1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
            EXPECT_NEAR(c.curve.valueForProgress(u), closed, 1e-9) << u;
        }
        EXPECT_DOUBLE_EQ(c.curve.valueForProgress(0), 0);
        // The curve must end at exactly 1, although the spring itself is only within 0.001 of rest
        // at that time.
        EXPECT_DOUBLE_EQ(c.curve.valueForProgress(1), 1);
        EXPECT_NEAR(Motion::springPosition(c.spring, total), 1, 0.001);
    }
    // The progress spring overshoots a little; the appear spring settles in about 0.74 s.
    EXPECT_GT(Motion::springPosition(Motion::progressSpring, 0.2), 1);
    // With response 0.5 and damping 0.8 the swing is bounded by exp(-10.05 t) / 0.6, which falls
    // to 0.001 at about 0.738 s.
    EXPECT_NEAR(Motion::springSettlingSeconds(Motion::appearSpring), 0.738, 0.005);
}

TEST(ThemeTest, ReadsThePaletteAndTheTintsByTheirKitNames)
{
    EXPECT_EQ(Theme::accent(), Palette::accent());
    // The comparison with Palette would still pass if both changed together. The literal colour
    // catches that.
    EXPECT_EQ(Theme::accent(), QColor(239, 108, 59));
    EXPECT_EQ(Theme::background(), QColor(12, 10, 8));
    EXPECT_EQ(Theme::accentTint(), Palette::accentFill());
    EXPECT_EQ(Theme::redTint(), Palette::redFill());
    EXPECT_EQ(Theme::cardFill(), Palette::cardFill());
    EXPECT_EQ(Theme::cardStroke(), Palette::cardStroke());
    EXPECT_EQ(Theme::textSecondary(), QColor(154, 154, 161));
}

TEST(TextStylesTest, NamedStylesAreOneTable)
{
    // QFont reports a pixel size of -1 when a font is sized in points, so these checks also
    // require sizes set in pixels.
    EXPECT_EQ(TextStyles::font(TextStyle::body).pixelSize(), 13);
    EXPECT_EQ(TextStyles::font(TextStyle::headline).weight(), QFont::Bold);
    EXPECT_EQ(TextStyles::font(TextStyle::subheadline).pixelSize(), 11);
    EXPECT_EQ(TextStyles::font(TextStyle::caption).pixelSize(), 10);
    EXPECT_EQ(Theme::footnote(), TextStyles::font(TextStyle::footnote));
}

} // namespace
