/*
 * Drives the screen break manager with simulated clock, main loop, preferences and layer surfaces,
 * and checks what the break overlay puts on each output. The rig hands its own members to the
 * manager as services, and the manager builds the overlay through the factory among them. Tests
 * then act from two sides: on the manager (trigger a break, change settings) and on the simulated
 * surfaces (attach outputs, press keys, click). Time moves when a test advances it, so a break
 * ends at an exact step. One last group of checks needs no rig and covers which desktop sessions
 * the overlay is chosen for.
 */
#include "Views/DorvScreen/LayerShellBreakOverlay.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Platform/Desktop/LayerShellOverlay.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Session/DesktopSession.h"
#include "Platform/Session/SessionFeatures.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A manager whose breaks go up on simulated layer surfaces.
struct LayerSurfaceBreakRig {
    explicit LayerSurfaceBreakRig(QList<QSize> outputs = {QSize(1280, 800), QSize(1920, 1080)})
        : surfaces(std::make_shared<SimulatedLayerShellOverlay>(std::move(outputs)))
    {
    }
    // The services point into this rig, so a test declares the rig before its manager; the manager
    // is then destroyed first.
    DorvScreenServices services()
    {
        DorvScreenServices s;
        s.preferences = &preferences;
        s.mainLoop = &loop;
        s.clock = &clock;
        // The overlay shares the surfaces with the rig, which lets a test count paints and send
        // input while the manager owns the overlay.
        s.makeOverlay = [this](DorvScreenManager &manager) {
            return std::make_unique<LayerShellBreakOverlay>(manager, clock, surfaces);
        };
        return s;
    }
    // The fixed 09:41 UTC is what the panel's clock text is compared with. The clock stands before
    // the loop because the loop is built with its address.
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 41), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    std::shared_ptr<SimulatedLayerShellOverlay> surfaces;
};

// Black at 85 % where the panel's shading is clear: halfway down, at the left edge.
void expectBreakBackground(const QImage &surface, const QString &what)
{
    // 85 % of 255 is 216.75, so the alpha should be about 217; the tolerance of 2 absorbs
    // rounding. The colour channels are summed because a sum of 0 means that each of them is 0.
    const QRgb pixel = surface.pixel(10, surface.height() / 2);
    EXPECT_NEAR(qAlpha(pixel), 217, 2) << what.toStdString();
    EXPECT_EQ(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 0) << what.toStdString();
}

} // namespace

TEST(LayerShellBreakOverlay, CoversEveryOutputAndOneAttachedDuringTheBreak)
{
    LayerSurfaceBreakRig rig;
    DorvScreenManager manager(rig.services());
    manager.triggerBreakNow();
    // Fatal on a mismatch, since the lines below index the surfaces by position.
    ASSERT_EQ(manager.overlayWindow()->panelCount(), 2);
    const QList<QImage> surfaces = rig.surfaces->surfaces();
    EXPECT_EQ(surfaces.at(0).size(), QSize(1280, 800));
    EXPECT_EQ(surfaces.at(1).size(), QSize(1920, 1080));
    for (const QImage &surface : surfaces)
        expectBreakBackground(surface, QStringLiteral("output of width %1").arg(surface.width()));

    // The break is still running here: the overlay has to follow outputs that come and go without
    // a new trigger.
    rig.surfaces->addOutput(QSize(800, 600));
    EXPECT_EQ(manager.overlayWindow()->panelCount(), 3);
    expectBreakBackground(rig.surfaces->surfaces().at(2), QStringLiteral("attached output"));
    rig.surfaces->removeOutput(0);
    EXPECT_EQ(manager.overlayWindow()->panelCount(), 2);

    // The default break lasts 20 seconds, so this step reaches its end exactly. The overlay object
    // outlives the break, but its panels and surfaces are gone.
    rig.loop.advance(20s);
    EXPECT_FALSE(manager.isBreakActive());
    EXPECT_EQ(manager.overlayWindow()->panelCount(), 0);
    EXPECT_TRUE(rig.surfaces->surfaces().isEmpty());
}

TEST(LayerShellBreakOverlay, PaintsAgainOnlyWhenAShownTextChanges)
{
    LayerSurfaceBreakRig rig({QSize(1280, 800)});
    DorvScreenManager manager(rig.services());
    manager.triggerBreakNow();
    // The cast holds because the rig's factory makes no other kind of overlay.
    auto *overlay = static_cast<LayerShellBreakOverlay *>(manager.overlayWindow());
    EXPECT_EQ(overlay->texts().minutes + QLatin1Char(':') + overlay->texts().seconds, QStringLiteral("00:20"));
    EXPECT_EQ(overlay->texts().clock, QStringLiteral("Current time is 09:41"));
    EXPECT_EQ(rig.surfaces->paintCount(), 1);

    // One second turns 00:20 into 00:19 while the clock text still reads 09:41, so a single text
    // change costs a single paint.
    rig.loop.advance(1s);
    EXPECT_EQ(overlay->texts().seconds, QStringLiteral("19"));
    EXPECT_EQ(rig.surfaces->paintCount(), 2);
    // A setting the panel does not show: nothing to paint.
    DorvScreenSettings settings = manager.settings();
    // Inverted rather than set to a fixed value, so the settings differ from the stored ones
    // whatever the default is.
    settings.smartPause.pauseDuringVideo = !settings.smartPause.pauseDuringVideo;
    manager.setSettings(settings);
    EXPECT_EQ(rig.surfaces->paintCount(), 2);
    settings.customTitle = QStringLiteral("Rest your eyes");
    manager.setSettings(settings);
    EXPECT_EQ(rig.surfaces->paintCount(), 3);
    EXPECT_EQ(overlay->texts().title, QStringLiteral("Rest your eyes"));
}

TEST(LayerShellBreakOverlay, EscTwiceSkipAndLockScreenActAsOnThePanels)
{
    const QSize output(1280, 800);
    for (const bool allowSkip : {true, false}) {
        LayerSurfaceBreakRig rig({output});
        DorvScreenManager manager(rig.services());
        DorvScreenSettings settings = manager.settings();
        settings.allowSkip = allowSkip;
        manager.setSettings(settings);
        manager.triggerBreakNow();
        auto *overlay = static_cast<LayerShellBreakOverlay *>(manager.overlayWindow());
        // The positions come from the painter's own layout for the same size and texts, so the
        // clicks below follow the buttons if the design moves. They are reused for the later
        // breaks in this pass.
        const BreakPanelPainter::Layout buttons = BreakPanelPainter::layout(output, overlay->texts());
        EXPECT_EQ(buttons.skip.has_value(), allowSkip);
        EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(output)).contains(buttons.lock));

        // Other keys and clicks beside the buttons do nothing; Esc twice within half a second ends
        // the break whether skipping is allowed or not.
        rig.surfaces->pressKey(Qt::Key_A);
        rig.surfaces->click(0, QPointF(10, 10));
        // The first Esc alone must leave the break running. The second comes 400 ms later, inside
        // the half second.
        rig.surfaces->pressKey(Qt::Key_Escape);
        EXPECT_TRUE(manager.isBreakActive());
        rig.clock.advanceMs(400);
        rig.surfaces->pressKey(Qt::Key_Escape);
        EXPECT_FALSE(manager.isBreakActive()) << allowSkip;
        EXPECT_EQ(rig.surfaces->surfaceCount(), 0);

        manager.triggerBreakNow();
        if (allowSkip) {
            // The skip rectangle exists just when skipping is allowed, hence the branch before it
            // is dereferenced.
            rig.surfaces->click(0, buttons.skip->center());
            EXPECT_FALSE(manager.isBreakActive());
            // Skipping starts the full interval again: 20 minutes, or 1200 seconds.
            EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0);
            // Skip has ended the break, so another is needed for the lock button; without
            // skipping, the break from above is still up.
            manager.triggerBreakNow();
        }
        rig.surfaces->click(0, buttons.lock.center());
        EXPECT_FALSE(manager.isBreakActive()) << allowSkip;
    }
}

TEST(LayerShellBreakOverlay, ChosenOnlyOnWaylandDesktopsOfferingLayerSurfaces)
{
    const auto session = [](SessionDescription::Kind kind, bool xwayland, QStringList protocols) {
        SessionDescription description;
        description.kind = kind;
        description.hasXWayland = xwayland;
        description.protocols = std::move(protocols);
        return description;
    };
    // The two expectations differ on purpose. A session without layer surfaces can still offer the
    // break overlay, as the X11 rows do, while a Wayland session lacking the layer shell protocol
    // offers none even with XWayland.
    const struct {
        SessionDescription session;
        bool layerSurfaces;
        bool offered;
    } cases[] = {
        {session(SessionDescription::Kind::x11, false, {}), false, true},
        {session(SessionDescription::Kind::none, false, {}), false, true},
        {session(SessionDescription::Kind::wayland, true, {WaylandProtocol::foreignToplevel}), false, false},
        {session(SessionDescription::Kind::wayland, true, {WaylandProtocol::layerShell}), true, true},
        {session(SessionDescription::Kind::wayland, false, {WaylandProtocol::layerShell}), true, true},
        // An X11 session's registry is never read: its protocols cannot choose.
        {session(SessionDescription::Kind::x11, false, {WaylandProtocol::layerShell}), false, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LayerShellBreakOverlay::coversSession(c.session), c.layerSurfaces)
            << c.session.summary().toStdString();
        EXPECT_EQ(sessionOffers(c.session, SessionFeature::breakOverlay), c.offered)
            << c.session.summary().toStdString();
    }
}

TEST(LayerShellBreakOverlay, NoSurfacesWhereTheCompositorPutsNoneUp)
{
    LayerSurfaceBreakRig rig;
    // Set before the break is triggered, so the overlay finds no surfaces from the start.
    rig.surfaces->setAvailable(false);
    DorvScreenManager manager(rig.services());
    manager.triggerBreakNow();
    // The break is a matter of time and not of panels: with nothing on screen it still runs its 20
    // seconds and ends.
    EXPECT_TRUE(manager.isBreakActive());
    EXPECT_EQ(manager.overlayWindow()->panelCount(), 0);
    rig.loop.advance(20s);
    EXPECT_FALSE(manager.isBreakActive());
}
