/*
 * Maps a session and a feature to the text that explains why the feature is unavailable, with an
 * empty string meaning that it works. Sessions other than Wayland pass at once. On Wayland some
 * features are always refused, and the others depend on the interfaces in the session's protocol
 * list. A compositor that did not answer leaves that list empty, so every feature is then limited.
 */
#include "Platform/Session/SessionFeatures.h"

// sessionOffers() only tests this result for emptiness, so returning any text also switches the
// feature off for its callers.
QString sessionLimitation(const SessionDescription &session, SessionFeature feature)
{
    if (session.kind != SessionDescription::Kind::wayland)
        return {};
    switch (feature) {
    // No protocol is consulted here: the limitation stands even where the compositor offers gamma
    // control.
    case SessionFeature::grayscale:
        return QStringLiteral("Grayscale needs an X11 session. This Wayland desktop does not let Dorv turn the "
                              "screen gray, so the display keeps its colours.");
    case SessionFeature::inputLock:
        return QStringLiteral("Input lock needs an X11 session. On this Wayland desktop Dorv cannot hold the "
                              "keyboard and mouse, so the lock is off.");
    // Layer surfaces alone would not lift this, because the masks also have to follow other apps'
    // windows.
    case SessionFeature::screenShareMasks:
        return QStringLiteral("Privacy masks need an X11 session. On this Wayland desktop Dorv cannot see other "
                              "apps' windows or cover them, nor cover the screen while windows move.");
    case SessionFeature::frontmostApp:
        // A wlroots compositor lists its windows and which one is active.
        if (session.offers(WaylandProtocol::foreignToplevel))
            return {};
        return QStringLiteral("Usage limits need to know which app is in front. On this Wayland desktop Dorv "
                              "cannot see that; usage limits work in an X11 session.");
    // Unlike frontmostApp, this stays limited where the window list is offered, since that list
    // says nothing about scrolling.
    case SessionFeature::scrollTrigger:
        return QStringLiteral("The scroll trigger needs an X11 session. On this Wayland desktop Dorv cannot see "
                              "which app is in front or that you scroll in it.");
    case SessionFeature::breakOverlay:
        // Layer surfaces cover every output above full-screen windows and take the keyboard.
        if (session.offers(WaylandProtocol::layerShell))
            return {};
        return QStringLiteral("On this Wayland desktop the break screen opens as an ordinary window: Dorv cannot "
                              "cover every screen or hold the keyboard during a break.");
    case SessionFeature::fullScreenWindowProbe:
        // The window list marks the active window that fills the screen.
        if (session.offers(WaylandProtocol::foreignToplevel))
            return {};
        return QStringLiteral("Dorv cannot see which app is in front or which window fills the screen.");
    case SessionFeature::screenRecordingProbe:
        return QStringLiteral("Dorv cannot see that the screen is being recorded or shared.");
    // Either idle protocol is enough: a compositor with only "org_kde_kwin_idle" still gets the
    // empty result.
    case SessionFeature::awayDetection:
        // The compositor tells how long its seat has had no input.
        if (session.offers(WaylandProtocol::idleNotifier) || session.offers(WaylandProtocol::kdeIdle))
            return {};
        return QStringLiteral("Dorv cannot see when you step away from this computer.");
    }
    // Reached only by a value outside the enumeration, which then counts as working.
    return {};
}
