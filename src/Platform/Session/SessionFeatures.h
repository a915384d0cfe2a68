#pragma once

#include "Platform/Session/DesktopSession.h"

#include <QString>

// The features that depend on the kind of session.
enum class SessionFeature {
    grayscale,
    inputLock,
    // Masks over other apps' windows and the cover while windows move.
    screenShareMasks,
    // The app in front, read by usage limits.
    frontmostApp,
    // The app in front and the scrolling in it, read by the scroll trigger.
    scrollTrigger,
    // The break screen over every screen, with the keyboard held.
    breakOverlay,
    // Smart Pause's looks at the app in front (video, deep focus apps) and the window that fills
    // the screen (gaming, the away check). Its text follows "Not available on this desktop:".
    fullScreenWindowProbe,
    // Smart Pause's look for a recording or a shared screen, read from other apps' window titles
    // (the screen-cast watch, where it runs, needs none). Its text follows the same words.
    screenRecordingProbe,
    // Smart Pause's away check: how long there has been no input. Its text follows the same words.
    awayDetection,
};

// Why a feature cannot work in this session, in the words its screen shows; empty when it works.
// An X11 session (and Qt's offscreen platform in tests) offers every feature.
QString sessionLimitation(const SessionDescription &session, SessionFeature feature);

inline bool sessionOffers(const SessionDescription &session, SessionFeature feature)
{
    return sessionLimitation(session, feature).isEmpty();
}
