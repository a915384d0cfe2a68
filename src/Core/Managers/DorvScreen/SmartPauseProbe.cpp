/*
 * Decides whether an eye break should be held back, by asking the platform services about cameras,
 * microphones, windows, screen casts, the frontmost app and idle time. runSmartPauseProbe is the
 * entry point: it takes a copy of the settings, tries the enabled checks in a fixed order and
 * returns the meeting state with at most one reason. The checks are const and keep nothing between
 * calls, so each call reads the system afresh. Small helpers narrow the system's answers to the
 * frontmost identifier or the on-screen windows, and an answer that cannot be read counts as
 * nothing found.
 */
#include "Core/Managers/DorvScreen/SmartPauseProbe.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Desktop/AppAliases.h"
#include "Platform/Desktop/IdleTime.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/Runtime/Console.h"

#include <algorithm>

// Being frontmost is the whole test for these; playback itself is not looked at. Every entry is
// also in mediaApps, the longer list that the away check uses.
const QStringList SmartPauseProbe::videoApps{QStringLiteral("com.apple.QuickTimePlayerX"),
                                             QStringLiteral("com.apple.TV"),
                                             QStringLiteral("com.netflix.Netflix"),
                                             QStringLiteral("com.google.Chrome"),
                                             QStringLiteral("com.apple.Safari"),
                                             QStringLiteral("org.videolan.vlc"),
                                             QStringLiteral("io.mpv")};

// Compared with the frontmost app only, so a recorder working in the background is not found
// through this list.
const QStringList SmartPauseProbe::recordingApps{
    QStringLiteral("com.techsmith.camtasia"), QStringLiteral("com.telestream.screenflow"),
    QStringLiteral("com.obsproject.obs-studio"), QStringLiteral("com.loom.desktop")};

// Someone watching or listening in one of these may touch no key for minutes, so a frontmost one
// keeps isAway from answering yes.
const QStringList SmartPauseProbe::mediaApps{QStringLiteral("com.apple.QuickTimePlayerX"),
                                             QStringLiteral("com.apple.TV"),
                                             QStringLiteral("org.videolan.vlc"),
                                             QStringLiteral("io.mpv"),
                                             QStringLiteral("com.colliderli.iina"),
                                             QStringLiteral("com.plexapp.plexamp"),
                                             QStringLiteral("com.plex.plex-media-player"),
                                             QStringLiteral("com.google.Chrome"),
                                             QStringLiteral("com.apple.Safari"),
                                             QStringLiteral("org.mozilla.firefox"),
                                             QStringLiteral("com.microsoft.edgemac"),
                                             QStringLiteral("com.brave.Browser"),
                                             QStringLiteral("company.thebrowser.Browser"),
                                             QStringLiteral("com.netflix.Netflix"),
                                             QStringLiteral("com.amazon.aiv.AIVApp"),
                                             QStringLiteral("com.disney.disneyplus"),
                                             QStringLiteral("tv.twitch.TwitchApp"),
                                             QStringLiteral("com.spotify.client"),
                                             QStringLiteral("com.apple.Music")};

// Looked for as case-sensitive parts of the owner's name: "Steam" matches "Steam Helper" but not
// "steam".
const QStringList SmartPauseProbe::gameOwnerWords{QStringLiteral("Steam"), QStringLiteral("Game"),
                                                  QStringLiteral("Unity"), QStringLiteral("Unreal")};
// Compared with the whole owner name, unlike the game words.
const QStringList SmartPauseProbe::screenRecordingOwners{QStringLiteral("screencaptureui"),
                                                         QStringLiteral("ScreenRecordingUI")};
// Looked for in the title of a window of whatever owner, without regard to case.
const QStringList SmartPauseProbe::screenSharingPhrases{
    QStringLiteral("Screen Share"), QStringLiteral("Screen Sharing"), QStringLiteral("Sharing Screen"),
    QStringLiteral("You are sharing")};
// The Zoom and Teams phrases are compared with case, which is why "sharing" and "Sharing" both
// stand here. They are wide words, so they count only together with a matching owner name.
const QStringList SmartPauseProbe::zoomPhrases{QStringLiteral("sharing"), QStringLiteral("Sharing"),
                                               QStringLiteral("Screen Share"), QStringLiteral("Stop Share")};
const QStringList SmartPauseProbe::teamsPhrases{QStringLiteral("sharing"), QStringLiteral("Sharing"),
                                                QStringLiteral("Presenting"), QStringLiteral("Screen share")};

// The order of the chain is the priority of the reasons: the first enabled check that answers yes
// names the reason, and those after it are not run.
SmartPauseProbe::Result SmartPauseProbe::runSmartPauseProbe(const Input &input) const
{
    Result result;
    // Asked whatever the switch says, because the caller receives the meeting state apart from the
    // reason. With pauseDuringMeetings off and a camera in use, meeting is true while the reason
    // comes from a later check or stays empty.
    result.meeting = isMeeting();
    if (input.pauseDuringMeetings && result.meeting)
        result.reason = QStringLiteral("In a meeting or call");
    else if (input.pauseDuringVideo && isVideoAppFrontmost())
        result.reason = QStringLiteral("Video is playing");
    else if (input.pauseDuringDeepFocusApps && isDeepFocusAppFrontmost(input.deepFocusAppBundleIds))
        result.reason = QStringLiteral("Deep focus app is active");
    else if (input.pauseDuringGaming && isGameFullScreen())
        result.reason = QStringLiteral("Gaming mode detected");
    else if (input.pauseDuringScreenRecording && isScreenRecordingOrSharing())
        result.reason = QStringLiteral("Screen recording or sharing");
    else if (input.awayDetectionAutomatic && isAway())
        result.reason = QStringLiteral("You stepped away");
    return result;
}

bool SmartPauseProbe::isMeeting() const
{
    const bool camera = m_services.cameras && m_services.cameras->isCameraInUseByOtherProcess();
    // The microphones are asked only when no camera is in use.
    return camera || isDefaultMicrophoneInUse();
}

bool SmartPauseProbe::isDefaultMicrophoneInUse() const
{
    // Other processes' recordings only: this program's own capture is no meeting.
    return m_services.audio && !m_services.audio->inputsInUseByOtherProcesses().empty();
}

// Empty without a workspace, without a frontmost app, or when that app has no bundle identifier;
// the callers take all three as no match.
std::optional<QString> SmartPauseProbe::frontmostIdentifier() const
{
    if (!m_services.workspace)
        return std::nullopt;
    const auto front = m_services.workspace->frontmostApplication();
    if (!front || !front->bundleIdentifier)
        return std::nullopt;
    return front->bundleIdentifier;
}

bool SmartPauseProbe::frontmostIn(const QStringList &list) const
{
    const auto identifier = frontmostIdentifier();
    return identifier && AppAliases::listContains(list, *identifier);
}

bool SmartPauseProbe::isVideoAppFrontmost() const
{
    return frontmostIn(videoApps);
}

bool SmartPauseProbe::isMediaAppFrontmost() const
{
    return frontmostIn(mediaApps);
}

// Compares identifiers exactly, without AppAliases, so the chosen apps have to be stored in the
// form the workspace reports.
bool SmartPauseProbe::isDeepFocusAppFrontmost(const QStringList &deepFocusAppBundleIds) const
{
    if (deepFocusAppBundleIds.isEmpty())
        return false;
    const auto identifier = frontmostIdentifier();
    return identifier && deepFocusAppBundleIds.contains(*identifier);
}

QList<WindowListEntry> SmartPauseProbe::windows() const
{
    if (!m_services.windows)
        return {};
    // An unreadable list becomes an empty one here, so callers cannot tell a failed read from an
    // empty desktop and answer no for both.
    return m_services.windows->onScreenWindows().value_or(QList<WindowListEntry>{});
}

bool SmartPauseProbe::isGameFullScreen() const
{
    // A wlroots compositor names the window that fills the screen: its app's name is the owner's.
    if (const auto app = m_services.workspace ? m_services.workspace->fullScreenApplication() : std::nullopt) {
        // Falls back from the name to the bundle identifier and then to an empty text, which
        // contains none of the words. A miss here is not final: the window sizes below are still
        // tried.
        const QString owner = app->localizedName.value_or(app->bundleIdentifier.value_or(QString()));
        if (std::any_of(gameOwnerWords.cbegin(), gameOwnerWords.cend(),
                        [&](const QString &word) { return owner.contains(word); }))
            return true;
    }
    const auto screen = m_services.windows ? m_services.windows->mainScreenFrame() : std::nullopt;
    if (!screen)
        return false;
    for (const WindowListEntry &window : windows()) {
        // Only the size is compared, not the position or the layer. On a 1920 by 1080 main screen
        // a 1920 by 1080 window goes on to the word test, while one of 1920 by 1050 is skipped.
        if (!window.ownerName || window.bounds.width() < screen->width() || window.bounds.height() < screen->height())
            continue;
        const QString &owner = *window.ownerName;
        if (std::any_of(gameOwnerWords.cbegin(), gameOwnerWords.cend(),
                        [&](const QString &word) { return owner.contains(word); }))
            return true;
    }
    return false;
}

// Asks for a full-screen window of whatever app; isAway uses it as a sign that someone is watching
// without typing.
bool SmartPauseProbe::hasFullScreenWindow() const
{
    if (m_services.workspace && m_services.workspace->fullScreenApplication())
        return true;
    const auto screen = m_services.windows ? m_services.windows->mainScreenFrame() : std::nullopt;
    if (!screen)
        return false;
    const QList<WindowListEntry> list = windows();
    return std::any_of(list.cbegin(), list.cend(), [&](const WindowListEntry &window) {
        // Layer 0 is the level of ordinary windows, so a screen-wide panel or overlay on another
        // layer does not count.
        return window.layer == 0 && window.bounds.width() >= screen->width() &&
               window.bounds.height() >= screen->height();
    });
}

std::optional<QString> SmartPauseProbe::findScreenRecordingWindow() const
{
    for (const WindowListEntry &window : windows()) {
        // The owner alone decides here, so a recorder's window counts even without a title. The
        // phrase test below needs both the title and the owner, since both go into the message.
        if (window.ownerName && screenRecordingOwners.contains(*window.ownerName))
            return QStringLiteral("screencaptureui owner detected");
        if (!window.title || !window.ownerName)
            continue;
        for (const QString &phrase : screenSharingPhrases) {
            if (window.title->contains(phrase, Qt::CaseInsensitive))
                return QStringLiteral("Window '%1' from '%2' contains '%3'")
                    .arg(*window.title, *window.ownerName, phrase);
        }
    }
    return std::nullopt;
}

namespace {

// The owner word and the phrase must be found in the same window: a browser tab titled "sharing"
// beside an idle Zoom window is no match. The app name serves only the returned text.
std::optional<QString> findSharingWindow(const QList<WindowListEntry> &windows, const QStringList &ownerWords,
                                         const QStringList &phrases, const QString &app)
{
    for (const WindowListEntry &window : windows) {
        if (!window.ownerName || !window.title)
            continue;
        const bool owner = std::any_of(ownerWords.cbegin(), ownerWords.cend(),
                                       [&](const QString &word) { return window.ownerName->contains(word); });
        const bool phrase = std::any_of(phrases.cbegin(), phrases.cend(),
                                        [&](const QString &text) { return window.title->contains(text); });
        if (owner && phrase)
            return QStringLiteral("%1 window '%2'").arg(app, *window.title);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> SmartPauseProbe::findZoomSharingWindow() const
{
    return findSharingWindow(windows(), {QStringLiteral("zoom"), QStringLiteral("Zoom")}, zoomPhrases,
                             QStringLiteral("Zoom"));
}

std::optional<QString> SmartPauseProbe::findTeamsSharingWindow() const
{
    return findSharingWindow(windows(), {QStringLiteral("Teams"), QStringLiteral("teams")}, teamsPhrases,
                             QStringLiteral("Teams"));
}

// Names the first cast only; for the caller one running cast is as good as several.
std::optional<QString> SmartPauseProbe::findScreenCast() const
{
    if (!m_services.screenCasts)
        return std::nullopt;
    const std::vector<ScreenCast> casts = m_services.screenCasts->activeScreenCasts();
    if (casts.empty())
        return std::nullopt;
    return QStringLiteral("'%1' from %2").arg(casts.front().nodeName, casts.front().applicationName);
}

// Tries the cast, then recording windows, then the frontmost app, then Zoom and Teams. The first
// hit is logged and ends the search, so a log line names one cause even when several hold.
bool SmartPauseProbe::isScreenRecordingOrSharing() const
{
    // A cast needs no consent to be seen: only the window checks below read other apps' windows.
    if (const auto found = findScreenCast()) {
        consoleLog(QStringLiteral("🔴 [DorvScreen] Screen cast detected: ") + *found);
        return true;
    }
    // Without the consent everything below answers no, the frontmost recording app included.
    if (!m_services.screenCapture || !m_services.screenCapture->preflight())
        return false;
    if (const auto found = findScreenRecordingWindow()) {
        consoleLog(QStringLiteral("🔴 [DorvScreen] Screen recording detected: ") + *found);
        return true;
    }
    if (const auto identifier = frontmostIdentifier();
        identifier && AppAliases::listContains(recordingApps, *identifier)) {
        consoleLog(QStringLiteral("🔴 [DorvScreen] Recording app is frontmost: ") + *identifier);
        return true;
    }
    if (const auto found = findZoomSharingWindow()) {
        consoleLog(QStringLiteral("🔴 [DorvScreen] Zoom screen sharing: ") + *found);
        return true;
    }
    if (const auto found = findTeamsSharingWindow()) {
        consoleLog(QStringLiteral("🔴 [DorvScreen] Teams screen sharing: ") + *found);
        return true;
    }
    return false;
}

bool SmartPauseProbe::isAway() const
{
    const auto idle = m_services.idleTime ? m_services.idleTime->secondsSinceLastInput() : std::nullopt;
    // The limit is exclusive: 120 seconds idle is not yet away, 121 is. The app and window lookups
    // run only once the idle time is over it, and either of them turns the answer back to no.
    return idle && *idle > awayAfterSeconds && !isMediaAppFrontmost() && !hasFullScreenWindow();
}
