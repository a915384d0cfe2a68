/*
 * Covers the windows of chosen apps and websites with mask panels while the screen is shared, and
 * detects the sharing itself. A one-second poll turns microphone use, sharing windows and screen
 * casts into the start and stop of masking; while masking, a timer and the window list's change
 * notices drive updateOverlays, which places, moves and closes the panels. Panels live in
 * m_overlayWindows under keys built from bundle identifier and window number, and the temporary
 * exceptions use the same keys. Browser addresses are read on a separate queue, cached and posted
 * back to the main loop, so a tick works with the last answer. Work handed to the loop or the
 * queue holds a weak reference to m_alive and does nothing once the manager is gone.
 */
#include "Core/Managers/DorvSharing/DorvSharingManager.h"

#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Desktop/AppAliases.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Desktop/MaskWindows.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/TraceFile.h"
#include "Platform/Session/SessionFeatures.h"
#include "Platform/System/ScriptRunner.h"
#include "Platform/Browser/BrowserService.h"

#include <QDir>
#include <QLocale>
#include <QStringConverter>
#include <QUuid>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

const QString safariId = QStringLiteral("com.apple.Safari");
const QString chromeId = QStringLiteral("com.google.Chrome");
const QString firefoxId = QStringLiteral("org.mozilla.firefox");
const QString arcId = QStringLiteral("company.thebrowser.Browser");
const QString braveId = QStringLiteral("com.brave.Browser");
// Starts the key of a website mask and so keeps it apart from an app mask on the same window:
// "website_com.apple.Safari_42" beside "com.apple.Safari_42".
const QString websitePrefix = QStringLiteral("website_");

// Sharing still counts as on for this long after the last positive check, so a toolbar that
// disappears for a moment does not take the masks down.
constexpr qint64 gracePeriodMs = 5000;
// The age from which a cached script or extension answer is asked for again. The old answer stays
// in use until the new one arrives.
constexpr qint64 scriptFreshMs = 500;

// Compared with the start of a window's title, whoever owns the window.
const QStringList &sharingTitles()
{
    static const QStringList titles{"Screen Share Toolbar", "Stop Share", "You are sharing your screen",
                                    "Sharing your screen", "Screen sharing"};
    return titles;
}

// The owners are whole names, matches gets the window's title, and the label is used only in the
// trace.
struct OwnerRule {
    QStringList owners;
    std::function<bool(const QString &)> matches;
    const char *label;
};

const std::vector<OwnerRule> &ownerRules()
{
    static const std::vector<OwnerRule> rules{
        {{"zoom.us", "Zoom"},
         [](const QString &t) {
             // These are whole titles except for "sharing your screen", which may stand anywhere
             // in the title. The comparisons respect case.
             return t == "Zoom Sharing Toolbar" || t == "meeting_sharing_toolbar" ||
                    t == "zoom share statusbar window" || t == "zoom share toolbar window" ||
                    t.contains("sharing your screen") || t == "Stop Share";
         },
         "Zoom"},
        {{"Microsoft Teams", "Microsoft Teams (work or school)"},
         [](const QString &t) { return t.contains("sharing") || t.contains("Presenting"); },
         "Teams"},
        {{"Google Chrome", "Arc", "Safari"},
         [](const QString &t) {
             return t.contains("is sharing") || t.contains("Presenting") || t.contains("You are presenting");
         },
         "Browser"},
        {{"Slack"}, [](const QString &t) { return t.contains("sharing") || t.contains("Screen share"); }, "Slack"},
        {{"Discord"}, [](const QString &t) { return t.contains("Screen Share") || t.contains("Go Live"); }, "Discord"},
        {{"FaceTime"},
         [](const QString &t) { return t.contains("SharePlay") || t.contains("Screen Share"); },
         "FaceTime"},
    };
    return rules;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Keys of that app's masks: the bundle identifier, "_" and the window number.
bool isAppMaskKey(const QString &key, const QString &bundleIdentifier)
{
    if (!key.startsWith(bundleIdentifier + QLatin1Char('_')))
        return false;
    const QStringView rest = QStringView(key).mid(bundleIdentifier.size() + 1);
    if (rest.isEmpty())
        return false;
    // Digits only after the underscore, so that a longer identifier is not taken for this one: for
    // "com.foo" the key "com.foo_12" passes, while "com.foo_bar_12" belongs to "com.foo_bar" and
    // fails.
    for (const QChar c : rest)
        if (!c.isDigit())
            return false;
    return true;
}

bool passesAppWindowFilter(const WindowListEntry &w)
{
    const QRect &b = w.bounds;
    return w.ownerPid && b.width() > 100 && b.height() > 100 && b.x() > -1000 && b.y() > -1000 && w.layer == 0 &&
           !(w.alpha < 0.1);
}

// Unlike the app filter, this one looks at neither position nor alpha, so a browser window far off
// the left or top edge still passes.
bool passesBrowserWindowFilter(const WindowListEntry &w, qint64 pid)
{
    return w.ownerPid && *w.ownerPid == pid && w.bounds.width() > 100 && w.bounds.height() > 100 && w.layer == 0;
}

// The length of the address scheme and its colon at the start of the text ("https:", "about:"),
// 0 when it starts with none. A scheme is never followed by a second colon.
qsizetype schemeLength(QStringView text)
{
    // A scheme starts with an ASCII letter, so a text starting with a digit, a slash or an
    // accented letter is ruled out at once.
    if (text.isEmpty() || !text.front().isLetter() || text.front().unicode() > 0x7f)
        return 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(':'))
            return i + 1 < text.size() && text.at(i + 1) == QLatin1Char(':') ? 0 : i + 1;
        const bool schemeChar = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('+') ||
                                c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!schemeChar)
            return 0;
    }
    return 0;
}

// Where a listing entry's title ends and its address begins. Either may hold "::" (a title
// typed by a page, an IPv6 host or a query), so the split is at the first separator followed by
// an address with "//" after its scheme, else by any scheme, else at the first separator.
qsizetype listingSeparator(const QString &piece)
{
    const QLatin1StringView separator("::");
    qsizetype anyScheme = -1;
    for (qsizetype at = piece.indexOf(separator); at >= 0; at = piece.indexOf(separator, at + 1)) {
        const QStringView rest = QStringView(piece).mid(at + 2);
        const qsizetype scheme = schemeLength(rest);
        if (scheme == 0)
            continue;
        if (rest.mid(scheme).startsWith(QLatin1StringView("//")))
            return at;
        // Remembers the first address without "//", such as "about:blank". It is used only if no
        // later separator is followed by an address with "//".
        if (anyScheme < 0)
            anyScheme = at;
    }
    return anyScheme >= 0 ? anyScheme : piece.indexOf(separator);
}

} // namespace

// The browsers for which the permission to script them is requested. Firefox is not listed,
// because its window title is read instead of a script's answer.
const QStringList &DorvSharingManager::automationBrowsers()
{
    static const QStringList browsers{
        safariId, chromeId, QStringLiteral("com.microsoft.edgemac"), QStringLiteral("com.vivaldi.Vivaldi"),
        arcId,    braveId};
    return browsers;
}

// Windows of these browsers are watched for movement and shrinking even when the browser is not a
// masked app, since a website mask may lie on them.
const QStringList &DorvSharingManager::trackedBrowsers()
{
    static const QStringList browsers{safariId, chromeId, firefoxId, arcId, braveId};
    return browsers;
}

// Answers with the front window's address only, or with an empty text when there is no window,
// which runOsascript turns into an output without text. The script's text also serves as its key
// in the result cache.
const QString DorvSharingManager::safariScript = QStringLiteral("tell application \"Safari\"\n"
                                                                "    if (count of windows) > 0 then\n"
                                                                "        return URL of current tab of front window\n"
                                                                "    end if\n"
                                                                "end tell\n"
                                                                "return \"\"");
const QString DorvSharingManager::chromeScript =
    QStringLiteral("tell application \"Google Chrome\"\n"
                   "    set windowData to \"\"\n"
                   "    repeat with w in windows\n"
                   "        set tabTitle to title of active tab of w\n"
                   "        set tabURL to URL of active tab of w\n"
                   "        set windowData to windowData & tabTitle & \"::\" & tabURL & \"||\"\n"
                   "    end repeat\n"
                   "    return windowData\n"
                   "end tell");
const QString DorvSharingManager::arcScript = QStringLiteral("tell application \"Arc\"\n"
                                                             "    if (count of windows) > 0 then\n"
                                                             "        return URL of active tab of front window\n"
                                                             "    end if\n"
                                                             "end tell\n"
                                                             "return \"\"");
const QString DorvSharingManager::braveScript = QStringLiteral("tell application id \"com.brave.Browser\"\n"
                                                               "    if (count of windows) > 0 then\n"
                                                               "        return URL of active tab of front window\n"
                                                               "    end if\n"
                                                               "end tell\n"
                                                               "return \"\"");

DorvSharingManager::DorvSharingManager(DorvSharingServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    loadSettings();
    loadMaskedLists();
    m_isMasking = false;
    m_isScreenSharingDetected = false;
    std::weak_ptr<bool> alive = m_alive;
    // Detection starts three seconds after construction. Until then m_hasCompletedStartup is
    // false, which keeps a permission change from starting it earlier.
    m_startupTimer = m_services.mainLoop->postAfter(3000ms, [this, alive] {
        if (!alive.lock())
            return;
        m_hasCompletedStartup = true;
        // Where masks cannot be shown detection runs even with the automatic switch off;
        // updateSharingState then keeps the detected state and the trace up to date and starts no
        // masking.
        if (m_settings.autoDetectSharing || !canShowMasks())
            startSharingDetection();
    });
    // Starts detection when a permission arrives after the startup delay. The test of the timer
    // keeps a second grant from starting it again, and a permission taken away does not stop it
    // here.
    const auto onPermissions = [this] {
        if (canDetectSharing() && m_hasCompletedStartup && (m_settings.autoDetectSharing || !canShowMasks()) &&
            !m_sharingDetectionTimer)
            startSharingDetection();
    };
    if (m_services.permissions)
        m_permissionsConnections.append(connect(
            m_services.permissions, &MacPermissionsManager::screenRecordingGrantedChanged, this, onPermissions));
    if (m_services.accessibility)
        m_permissionsConnections.append(
            connect(m_services.accessibility, &AccessibilityManager::isGrantedChanged, this, onPermissions));
}

DorvSharingManager::~DorvSharingManager()
{
    // Dropped first, so that callbacks and posted work that come later fail to lock it and leave
    // without touching the manager.
    m_alive.reset();
    removeWorkspaceObservers();
    stopEventMonitors();
    m_overlayWindows.clear();
    m_transitionOverlays.clear();
    m_persistentOverlays.clear();
    // A display fade begun for a transition and not yet ended is ended here, since the covers are
    // dropped without going through hideTransitionOverlay.
    if (m_fadeToken && m_services.maskWindows)
        m_services.maskWindows->endDisplayFade();
}

namespace {

QString defaultTracePath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The runtime directory is used only if it exists; otherwise the trace goes to the application
    // support folder. If that is not known either, the path is empty and appendSharingDebugTrace
    // writes to the console alone.
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/dorv_sharing_debug.txt");
    PlatformServices &platform = PlatformServices::defaults();
    const auto folder = platform.paths ? platform.paths->applicationSupportDirectory() : std::nullopt;
    return folder ? *folder + QStringLiteral("/dorv_sharing_debug.txt") : QString();
}

} // namespace

DorvSharingManager &DorvSharingManager::shared()
{
    // The instance is held by a plain pointer and is not deleted, so its destructor does not run
    // at exit. The script queue is static because the services keep only its address.
    static DorvSharingManager *instance = [] {
        PlatformServices &platform = PlatformServices::defaults();
        static ThreadSerialQueue scriptQueue(QStringLiteral("com.jqv.dorv.sharingScripts"));
        DorvSharingServices services;
        services.preferences = platform.standardPreferences;
        services.mainLoop = platform.mainLoop;
        services.clock = platform.clock;
        services.windows = platform.windowList;
        services.workspace = platform.workspace;
        services.audio = platform.audio;
        services.userNotifications = platform.userNotifications;
        services.maskWindows = platform.maskWindows;
        services.eventTap = platform.listeningEventTap;
        services.eventMonitor = platform.eventMonitor;
        services.scripts = platform.scripts;
        services.scriptQueue = &scriptQueue;
        services.browsers = platform.browsers;
        services.permissions = &MacPermissionsManager::shared();
        services.accessibility = &AccessibilityManager::shared();
        services.screenCasts = platform.screenCasts;
        services.debugTracePath = defaultTracePath();
        services.session = platform.session;
        return new DorvSharingManager(services);
    }();
    return *instance;
}

qint64 DorvSharingManager::nowMs() const
{
    return m_services.clock->monotonicMs();
}

// Stores the record and announces it, nothing more: detection and masking are not started or
// stopped from here. updateSharingState reads the new values at its next poll.
void DorvSharingManager::setSettings(const DorvSharingSettings &settings)
{
    m_settings = settings;
    saveSettings();
    emit settingsChanged();
}

void DorvSharingManager::setIsMasking(bool value)
{
    if (m_isMasking == value)
        return;
    m_isMasking = value;
    emit isMaskingChanged();
}

void DorvSharingManager::setIsScreenSharingDetected(bool value)
{
    const bool changed = m_isScreenSharingDetected != value;
    m_isScreenSharingDetected = value;
    if (changed)
        emit isScreenSharingDetectedChanged();
}

void DorvSharingManager::setUserManuallyStopped(bool stopped)
{
    if (m_userManuallyStopped == stopped)
        return;
    m_userManuallyStopped = stopped;
    emit userManuallyStoppedChanged();
}

// MARK: - Masking on and off

QString DorvSharingManager::sessionLimitation() const
{
    // An empty text means that no limitation is known, which includes the case without a session
    // service. startMasking refuses when the text is not empty.
    return m_services.session ? ::sessionLimitation(m_services.session->description(), SessionFeature::screenShareMasks)
                              : QString();
}

// Checks the session and the permissions before changing anything, so a refused start leaves the
// state as it was. Callers that need to know whether it worked look at m_isMasking afterwards.
void DorvSharingManager::startMasking()
{
    if (const QString limitation = sessionLimitation(); !limitation.isEmpty()) {
        consoleLog(QStringLiteral("DorvSharing: Not starting masking — ") + limitation);
        return;
    }
    if (!sharingHasRequiredPermissions()) {
        consoleLog(
            QStringLiteral("DorvSharing: Not starting masking — Screen Recording/Accessibility permission missing"));
        return;
    }
    // Reading a page's address needs the automation permission, so it is requested only when there
    // are websites to look for.
    if (!m_maskedWebsites.isEmpty() && m_services.permissions)
        m_services.permissions->requestAutomationIfNeeded(automationBrowsers());
    // Has to come before the steps below: updateTickCadence and the tick itself do nothing while
    // this is false.
    setIsMasking(true);
    // An exception made by the user lasts for one masking session, so each start begins without
    // them.
    if (!m_temporarilyUndorvedItems.isEmpty()) {
        m_temporarilyUndorvedItems.clear();
        emit temporarilyUndorvedItemsChanged();
    }
    // The covers are made first, still fully transparent, so that a transition arriving at once
    // has something to turn opaque.
    createFullScreenOverlays();
    createMasksForMaskedApps();
    // Comes after the first masks, so the cadence is chosen with them in place: with a mask up the
    // timer runs every 5 ms, without one it may run far slower.
    startOverlayUpdateTimer();
    addWorkspaceObservers();
    startEventTapMonitoring();
    consoleLog(QStringLiteral("DorvSharing: Started masking"));
}

void DorvSharingManager::stopMasking()
{
    // Cleared first, so that a tick already posted to the loop finds masking off and does nothing.
    setIsMasking(false);
    m_overlayUpdateTimer.reset();
    m_tickInterval = 0ms;
    m_windowChanges.reset();
    removeWorkspaceObservers();
    stopEventMonitors();
    // Comes before the covers are removed, since it also ends a display fade and records the end
    // of the transition.
    hideTransitionOverlay();
    removeFullScreenOverlays();
    removeAllMasks();
    // The next session must not start from addresses and processes read in this one.
    m_cachedChromeWindowURLs.clear();
    forgetRunningApplications();
    // If these stayed, the first tick of the next session would compare its windows with old
    // places and take the difference for movement, which raises the transition cover.
    m_lastWindowSizes.clear();
    m_lastWindowXPositions.clear();
    m_isInTransition = false;
    m_isInMissionControl = false;
    m_transitionStableCount = 0;
    m_xMovementStableCount = 0;
    consoleLog(QStringLiteral("DorvSharing: Stopped masking"));
}

void DorvSharingManager::stopMaskingManually()
{
    // While this flag is set updateSharingState does not start masking by itself. It is cleared
    // there when the sharing ends, so the next session is masked again.
    setUserManuallyStopped(true);
    stopMasking();
    consoleLog(QStringLiteral("DorvSharing: User manually stopped masking - will re-enable on next sharing session"));
}

// Only the poll stops: the last detected state stays as it is, and so do masks already up.
void DorvSharingManager::stopSharingDetection()
{
    m_sharingDetectionTimer.reset();
}

void DorvSharingManager::startOverlayUpdateTimer()
{
    m_overlayUpdateTimer.reset();
    m_tickInterval = 0ms;
    // The watch is made once per masking session; a second call only restarts the timer.
    if (m_services.windows && !m_windowChanges) {
        std::weak_ptr<bool> alive = m_alive;
        MainLoop *loop = m_services.mainLoop;
        // The two flags are shared pointers to atomics. The change callback touches only them and
        // the loop and leaves the manager's members to the posted work, so it does not depend on
        // the thread it is called on.
        const auto requested = m_tickRequested;
        const auto changed = m_windowsChanged;
        // Starts as changed, so the first tick reads the list instead of trusting a read that
        // never took place.
        changed->store(true);
        m_windowChanges = m_services.windows->watchChanges([this, alive, loop, requested, changed] {
            changed->store(true);
            // Changes that arrive before the loop gets round to the posted work share one tick;
            // without this a burst of them would queue a tick for each.
            if (requested->exchange(true))
                return;
            loop->post([this, alive, requested] {
                // Cleared before the update, so a change told while it runs can post another tick
                // instead of being lost.
                requested->store(false);
                // At 5 ms the timer comes round soon enough by itself, so the extra tick is made
                // only at the slow cadences.
                if (alive.lock() && m_isMasking && m_tickInterval > 5ms)
                    updateOverlays();
            });
        });
    }
    updateTickCadence();
}

void DorvSharingManager::requestTick()
{
    // The exchange stands last on purpose: if it ran before the other tests, a request that is
    // then turned down would leave the flag set and block later ones. The flag is shared with the
    // change callback, so both together queue one tick at most.
    if (!m_isMasking || m_tickInterval <= 5ms || m_tickRequested->exchange(true))
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_services.mainLoop->post([this, alive, requested = m_tickRequested] {
        requested->store(false);
        if (alive.lock() && m_isMasking)
            updateOverlays();
    });
}

// Picks how often the tick runs and rearms the timer if that changed. It has to be called after
// whatever alters the inputs: masks placed, the website list edited, a transition begun, or a tick
// done.
void DorvSharingManager::updateTickCadence()
{
    // Without a window list a tick has nothing to read.
    if (!m_isMasking || !m_services.windows)
        return;
    // Nothing to follow: the windows' changes say when to look.
    const bool shown = !m_overlayWindows.empty() || m_isInTransition || m_transitionOverlayHideCountdown > 0;
    // 5 ms while a mask or transition is up, or when the window list cannot tell its changes.
    // Otherwise 1000 ms, or 500 ms with masked websites, since a page can change without a window
    // change being told.
    const std::chrono::milliseconds wanted = shown || !m_windowChanges ? 5ms
                                             : m_maskedWebsites.isEmpty() ? 1000ms
                                                                          : 500ms;
    if (m_overlayUpdateTimer && wanted == m_tickInterval)
        return;
    m_tickInterval = wanted;
    std::weak_ptr<bool> alive = m_alive;
    const auto arm = [this, alive] {
        // Reads m_tickInterval when the timer is armed, not when the change was asked for. Several
        // changes before the posted work runs therefore end in one timer with the last interval.
        m_overlayUpdateTimer = m_services.mainLoop->repeating(m_tickInterval, [this, alive] {
            if (alive.lock())
                refreshTick();
        });
    };
    if (!m_overlayUpdateTimer) {
        arm();
        return;
    }
    // The timer whose tick asks for the change is not replaced from inside that tick.
    if (std::exchange(m_cadencePending, true))
        return;
    m_services.mainLoop->post([this, alive, arm] {
        if (!alive.lock())
            return;
        m_cadencePending = false;
        if (m_isMasking)
            arm();
    });
}

void DorvSharingManager::addWorkspaceObservers()
{
    // Removes an earlier observer first, so that a repeated start does not leave two of them
    // updating the masks.
    removeWorkspaceObservers();
    if (!m_services.workspace)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_workspaceObserver = m_services.workspace->addObserver(Workspace::Event::DidActivateApplication,
                                                            [this, alive](const std::optional<RunningApplication> &) {
                                                                if (alive.lock() && m_isMasking) {
                                                                    // The app that came to the front may have just been
                                                                    // started, so the kept list of processes is dropped
                                                                    // and the update reads a new one.
                                                                    forgetRunningApplications();
                                                                    updateOverlays();
                                                                }
                                                            });
}

void DorvSharingManager::removeWorkspaceObservers()
{
    if (m_workspaceObserver && m_services.workspace)
        m_services.workspace->removeObserver(*m_workspaceObserver);
    m_workspaceObserver.reset();
}

// MARK: - The masked lists

void DorvSharingManager::addMaskedApp(const MaskedApp &app)
{
    // An identifier is listed once; adding it again changes nothing and sends no signal, and the
    // first entry stays.
    for (const MaskedApp &existing : std::as_const(m_maskedApps))
        if (existing.bundleIdentifier == app.bundleIdentifier)
            return;
    m_maskedApps.append(app);
    saveMaskedLists();
    emit maskedAppsChanged();
    // While masking, the app's windows are covered at once instead of at the next tick.
    if (m_isMasking)
        createMasksForApp(app.bundleIdentifier);
}

void DorvSharingManager::addMaskedWebsite(const MaskedWebsite &website)
{
    for (const MaskedWebsite &existing : std::as_const(m_maskedWebsites))
        if (existing.domain == website.domain)
            return;
    m_maskedWebsites.append(website);
    saveMaskedLists();
    emit maskedWebsitesChanged();
    // The first website shortens the idle interval from 1000 to 500 ms, so the cadence is worked
    // out again.
    updateTickCadence();
    // Automation is requested with the first website only, whether or not masking is on.
    // startMasking requests it again when it finds websites listed.
    if (m_maskedWebsites.size() == 1 && m_services.permissions)
        m_services.permissions->requestAutomationIfNeeded(automationBrowsers());
}

void DorvSharingManager::removeMaskedApp(const QString &bundleIdentifier)
{
    // The app leaves the list before its masks are closed, so a later tick has no reason to bring
    // them back.
    m_maskedApps.removeIf([&](const MaskedApp &app) { return app.bundleIdentifier == bundleIdentifier; });
    saveMaskedLists();
    emit maskedAppsChanged();
    removeMasksForApp(bundleIdentifier);
}

void DorvSharingManager::removeMaskedWebsite(const QString &domain)
{
    // The site's masks are not closed here. The next full tick finds that they are no longer
    // wanted and closes them.
    m_maskedWebsites.removeIf([&](const MaskedWebsite &site) { return site.domain == domain; });
    saveMaskedLists();
    emit maskedWebsitesChanged();
    updateTickCadence();
}

void DorvSharingManager::temporarilyUndorv(const QString &overlayKey)
{
    // Entered before the panel is closed, or the next tick would put the mask straight back. The
    // key holds one window's number, so other windows of the same app or site stay covered.
    m_temporarilyUndorvedItems.insert(overlayKey);
    closePanel(overlayKey);
    emit temporarilyUndorvedItemsChanged();
    consoleLog(QStringLiteral("DorvSharing: Temporarily undorved ") + overlayKey);
}

// MARK: - Persistence

void DorvSharingManager::loadSettings()
{
    const std::optional<QByteArray> data = m_services.preferences->data(settingsKey);
    if (!data)
        return;
    // Goes through setSettings, so a record that decodes is also written back and announced. One
    // that cannot be decoded leaves the defaults and the stored bytes as they are.
    if (const auto decoded = Json::tryDecode<DorvSharingSettings>(*data))
        setSettings(*decoded);
}

void DorvSharingManager::saveSettings()
{
    m_services.preferences->setData(settingsKey, Json::serialize(m_settings.toJson()));
}

void DorvSharingManager::loadMaskedLists()
{
    // Each list is read by itself: a missing or undecodable one stays empty and does not keep the
    // other from loading.
    if (const auto data = m_services.preferences->data(maskedAppsKey))
        if (const auto apps = Json::tryDecodeList<MaskedApp>(*data))
            m_maskedApps = *apps;
    if (const auto data = m_services.preferences->data(maskedWebsitesKey))
        if (const auto sites = Json::tryDecodeList<MaskedWebsite>(*data))
            m_maskedWebsites = *sites;
}

void DorvSharingManager::saveMaskedLists()
{
    m_services.preferences->setData(maskedAppsKey, Json::serialize(Json::encodeList(m_maskedApps)));
    m_services.preferences->setData(maskedWebsitesKey, Json::serialize(Json::encodeList(m_maskedWebsites)));
}

// MARK: - Notifications and the trace

void DorvSharingManager::postMaskingActiveNotification()
{
    if (!m_services.userNotifications)
        return;
    // Each notification gets a fresh identifier, so no two share one. The outcome of the request
    // is ignored.
    m_services.userNotifications->add({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                       QStringLiteral("Privacy Masking Active"),
                                       QStringLiteral("Screen sharing detected. Masked apps are now hidden."), true},
                                      [](const std::optional<QString> &) {});
}

void DorvSharingManager::postMaskingStoppedNotification()
{
    if (!m_services.userNotifications)
        return;
    m_services.userNotifications->add({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                       QStringLiteral("Privacy Masking Stopped"),
                                       QStringLiteral("Screen sharing ended. Masks removed."), false},
                                      [](const std::optional<QString> &) {});
}

// Writes the line to the trace file if there is a path, and to the console in either case. Only
// the file's line carries the time, taken in the clock's own time zone.
void DorvSharingManager::appendSharingDebugTrace(const QString &message)
{
    if (!m_services.debugTracePath.isEmpty()) {
        const QDateTime local = m_services.clock->now().toTimeZone(m_services.clock->timeZone());
        const QString time = QLocale::system().toString(local.time(), QStringLiteral("HH:mm:ss"));
        appendToTraceFile(m_services.debugTracePath,
                          (QStringLiteral("[") + time + QStringLiteral("] ") + message + QLatin1Char('\n')).toUtf8());
    }
    consoleLog(QStringLiteral("DorvSharing: ") + message);
}

// MARK: - Detection

bool DorvSharingManager::sharingHasRequiredPermissions() const
{
    if (!m_services.permissions || !m_services.permissions->screenRecordingGranted())
        return false;
    return m_services.accessibility && m_services.accessibility->isGranted();
}

bool DorvSharingManager::canReadWindows() const
{
    return m_services.permissions && m_services.permissions->screenRecordingGranted();
}

// One source is enough. Screen casts and microphone use are read without the Screen Recording
// permission, so detection can run where masking is refused.
bool DorvSharingManager::canDetectSharing() const
{
    return canReadWindows() || m_services.screenCasts || m_services.audio;
}

void DorvSharingManager::startSharingDetection()
{
    if (!canDetectSharing()) {
        consoleLog(QStringLiteral(
            "DorvSharing: Not starting sharing detection — Screen Recording/Accessibility permission missing"));
        return;
    }
    if (!canReadWindows() && !canShowMasks())
        consoleLog(QStringLiteral("DorvSharing: Detecting screen casts and microphone use only — ") +
                   sessionLimitation());
    else if (!canReadWindows())
        consoleLog(QStringLiteral("DorvSharing: Screen Recording permission missing — detecting screen casts and "
                                  "microphone use only"));
    m_sharingDetectionTimer.reset();
    // Checks once right away, so sharing that is already on is noticed without waiting for the
    // timer's first second.
    updateSharingState();
    std::weak_ptr<bool> alive = m_alive;
    m_sharingDetectionTimer = m_services.mainLoop->repeating(1000ms, [this, alive] {
        if (alive.lock())
            updateSharingState();
    });
    consoleLog(QStringLiteral("DorvSharing: Started sharing detection"));
}

// Runs once a second and acts only when the answer differs from the last one: false to true may
// start masking, true to false ends it. While the answer stays the same, masking the user started
// or stopped by hand is left alone.
void DorvSharingManager::updateSharingState()
{
    const bool old = m_isScreenSharingDetected;
    const bool now = detectSharing();
    setIsScreenSharingDetected(now);
    if (now != old)
        appendSharingDebugTrace(QStringLiteral("State change: sharing ") + boolText(old) + QStringLiteral(" → ") +
                                boolText(now) + QStringLiteral(", isMasking=") + boolText(m_isMasking) +
                                QStringLiteral(", manualStop=") + boolText(m_userManuallyStopped));
    // Where masks cannot be shown the state is still kept and traced, but the part below, which
    // starts and stops masking, is not reached.
    if (!canShowMasks()) {
        if (now && !old)
            consoleLog(QStringLiteral("DorvSharing: Screen sharing started - not masking: ") + sessionLimitation());
        return;
    }
    if (!m_settings.autoDetectSharing)
        return;
    if (now && !old) {
        // The manual stop holds for as long as its flag is set; a start seen meanwhile is logged
        // and skipped.
        if (m_userManuallyStopped) {
            consoleLog(QStringLiteral(
                "DorvSharing: Screen sharing started but user manually stopped masking earlier - skipping"));
            return;
        }
        consoleLog(QStringLiteral("DorvSharing: Screen sharing started - activating masking"));
        startMasking();
        // Only a start that really happened is announced.
        if (m_isMasking && m_settings.showNotification)
            postMaskingActiveNotification();
    } else if (old && !now) {
        // The end of sharing clears the manual stop, so the choice holds for the session it was
        // made in.
        if (m_userManuallyStopped) {
            consoleLog(
                QStringLiteral("DorvSharing: Screen sharing ended - clearing manual stop flag for next session"));
            setUserManuallyStopped(false);
        }
        // Masking started by hand is stopped here too, since nothing records who started it.
        if (m_isMasking) {
            consoleLog(QStringLiteral("DorvSharing: Screen sharing ended - deactivating masking"));
            stopMasking();
            if (m_settings.showNotification)
                postMaskingStoppedNotification();
        }
    }
}

// Answers whether the screen seems to be shared, with a grace period after the last positive
// check. With the last one at 10000 ms, a negative check at 12000 still answers yes; at 15000 the
// full 5000 ms have passed and the answer turns to no.
bool DorvSharingManager::detectSharing()
{
    bool positive = false;
    // The microphone is asked first, and the window list and the casts are read only if none is in
    // use.
    if (isAnyInputDeviceRunning()) {
        // Traced only when sharing was not confirmed before, otherwise the poll would write the
        // line every second.
        if (!m_sharingConfirmedByWindow)
            appendSharingDebugTrace(QStringLiteral("Detection: Microphone in use - likely in a meeting"));
        positive = true;
    } else if ((canReadWindows() && detectSharingWindow()) || detectScreenCast()) {
        positive = true;
    }
    if (positive) {
        // Set by all three sources, not just by a window. It says that sharing was confirmed and
        // that the grace period applies.
        m_sharingConfirmedByWindow = true;
        m_lastWindowDetectionTime = nowMs();
        return true;
    }
    if (!m_sharingConfirmedByWindow)
        return false;
    // Without a recorded time the grace period counts as over.
    const qint64 elapsed = m_lastWindowDetectionTime ? nowMs() - *m_lastWindowDetectionTime : gracePeriodMs;
    if (elapsed < gracePeriodMs)
        return true;
    appendSharingDebugTrace(
        QStringLiteral("Detection: Grace period expired (%1s)").arg(double(elapsed) / 1000.0, 0, 'f', 1));
    m_sharingConfirmedByWindow = false;
    return false;
}

bool DorvSharingManager::isAnyInputDeviceRunning() const
{
    return m_services.audio && !m_services.audio->inputsInUseByOtherProcesses().empty();
}

bool DorvSharingManager::detectScreenCast()
{
    if (!m_services.screenCasts)
        return false;
    const std::vector<ScreenCast> casts = m_services.screenCasts->activeScreenCasts();
    if (casts.empty())
        return false;
    // Written only on the first detection of a session, and it names the first cast even if
    // several run.
    if (!m_sharingConfirmedByWindow)
        appendSharingDebugTrace(QStringLiteral("Detection: Screen cast detected: '") + casts.front().nodeName +
                                QStringLiteral("' from ") + casts.front().applicationName);
    return true;
}

// Looks for a sharing toolbar by title, first among titles that count for every owner, then by the
// rule of the window's owner. The first match ends the search.
bool DorvSharingManager::detectSharingWindow()
{
    if (!m_services.windows)
        return false;
    const auto windows = m_services.windows->onScreenWindows();
    if (!windows)
        return false;
    // Traces a find only if its text differs from the last one, so a toolbar that stays up is
    // written once and not at each poll.
    const auto found = [this](const QString &trace) {
        if (trace != m_lastSharingWindowTrace)
            appendSharingDebugTrace(trace);
        m_lastSharingWindowTrace = trace;
        return true;
    };
    for (const WindowListEntry &w : *windows) {
        const QString title = w.title.value_or(QString());
        const QString owner = w.ownerName.value_or(QString());
        if (title.isEmpty())
            continue;
        for (const QString &t : sharingTitles()) {
            if (title.startsWith(t))
                return found(QStringLiteral("Detection: Sharing toolbar detected: '") + title +
                             QStringLiteral("' from ") + owner);
        }
        for (const OwnerRule &rule : ownerRules()) {
            if (!rule.owners.contains(owner))
                continue;
            if (rule.matches(title))
                return found(QStringLiteral("Detection: ") + QLatin1String(rule.label) +
                             QStringLiteral(" sharing detected: '") + title + QStringLiteral("'"));
            // Each owner name stands in one rule only, so once its rule has failed the rest need
            // not be tried.
            break;
        }
    }
    // Forgetting the last find lets the same window be traced again when it comes back later.
    m_lastSharingWindowTrace.clear();
    return false;
}

// MARK: - App masks

QList<RunningApplication> DorvSharingManager::runningApps() const
{
    // During a tick every lookup uses the list read at its start, so all of them agree on what
    // runs. Outside a tick the workspace is asked directly.
    if (m_tickApps)
        return *m_tickApps;
    return m_services.workspace ? m_services.workspace->runningApplications() : QList<RunningApplication>{};
}

QList<RunningApplication> DorvSharingManager::runningApplicationsForTick(const QList<WindowListEntry> &windows)
{
    if (!m_services.workspace)
        return {};
    // Reading the processes costs far more than the rest of a tick: the windows' owners are read
    // again each second, and at once when a window shows whose process was not there at the last read.
    const qint64 now = nowMs();
    // The list is kept for less than a second, and a clock reading earlier than the last read also
    // makes it stale.
    bool current = m_runningApps && now >= m_runningAppsReadMs && now - m_runningAppsReadMs < 1000;
    for (const WindowListEntry &w : windows) {
        if (!current)
            break;
        // Processes that had a window but no app entry at the last read are remembered and do not
        // count as new. Without that, one such window would force a fresh read at every tick.
        if (w.ownerPid && !m_runningAppPids.contains(*w.ownerPid) && !m_pidsUnlistedAtRead.contains(*w.ownerPid))
            current = false;
    }
    if (!current) {
        // Only windows are masked: their owners are the processes a tick looks up.
        QList<qint64> owners;
        owners.reserve(windows.size());
        for (const WindowListEntry &w : windows)
            if (w.ownerPid)
                owners.append(*w.ownerPid);
        m_runningApps = m_services.workspace->applicationsOfProcesses(owners);
        // Tells updateTickTables that its indexes belong to an older list and must be rebuilt.
        ++m_runningAppsGeneration;
        m_runningAppsReadMs = now;
        m_runningAppPids.clear();
        for (const RunningApplication &app : std::as_const(*m_runningApps))
            m_runningAppPids.insert(app.processIdentifier);
        m_pidsUnlistedAtRead.clear();
        for (const WindowListEntry &w : windows)
            if (w.ownerPid && !m_runningAppPids.contains(*w.ownerPid))
                m_pidsUnlistedAtRead.insert(*w.ownerPid);
    }
    return *m_runningApps;
}

// Builds the lookup tables of a tick: process to bundle, the first app with an identifier, whether
// a process is watched, and the processes of each masked app. It expects m_tickApps to be set
// already, since processesOfApp reads from it.
void DorvSharingManager::updateTickTables()
{
    QStringList masked;
    masked.reserve(m_maskedApps.size());
    for (const MaskedApp &app : std::as_const(m_maskedApps))
        masked.append(app.bundleIdentifier);
    // The tables depend only on the process list and the masked identifiers, so while both are
    // unchanged they are kept from tick to tick.
    if (m_tablesGeneration == m_runningAppsGeneration && masked == m_tablesMaskedIds)
        return;
    m_tablesGeneration = m_runningAppsGeneration;
    m_tablesMaskedIds = masked;
    const QSet<QString> maskedIds(masked.cbegin(), masked.cend());
    m_bundleByPid.clear();
    m_firstAppWithId.clear();
    m_watchedPid.clear();
    QHash<QString, bool> watchedBundle;
    const QList<RunningApplication> apps = m_runningApps.value_or(QList<RunningApplication>());
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const RunningApplication &app = apps.at(i);
        if (!app.bundleIdentifier)
            continue;
        const QString &bundle = *app.bundleIdentifier;
        m_bundleByPid.insert(app.processIdentifier, bundle);
        // Keeps the index of the first app with an identifier, so runningApp gives the same app as
        // a search from the front would.
        if (!m_firstAppWithId.contains(bundle))
            m_firstAppWithId.insert(bundle, i);
        auto watched = watchedBundle.constFind(bundle);
        // The answer is worked out once per identifier, since many processes can share one and the
        // alias comparison need not be repeated for each.
        if (watched == watchedBundle.cend())
            watched = watchedBundle.insert(
                bundle, maskedIds.contains(bundle) || AppAliases::listContains(trackedBrowsers(), bundle));
        m_watchedPid.insert(app.processIdentifier, *watched);
    }
    m_processesOfMaskedApp.clear();
    for (const QString &id : std::as_const(masked))
        if (!m_processesOfMaskedApp.contains(id))
            m_processesOfMaskedApp.insert(id, processesOfApp(id));
}

// Lists the processes whose identifier is exactly the given one, or those matching by alias when
// there is no exact one. The two kinds are not mixed: the first exact match ends the collecting of
// aliases, and those found before it are dropped.
QList<qint64> DorvSharingManager::processesOfApp(const QString &bundleIdentifier) const
{
    const QList<RunningApplication> apps = m_tickApps ? *m_tickApps : runningApps();
    QList<qint64> exact;
    QList<qint64> aliased;
    for (const RunningApplication &app : apps) {
        if (!app.bundleIdentifier)
            continue;
        if (*app.bundleIdentifier == bundleIdentifier)
            exact.append(app.processIdentifier);
        else if (exact.isEmpty() && AppAliases::matches(*app.bundleIdentifier, bundleIdentifier))
            aliased.append(app.processIdentifier);
    }
    return exact.isEmpty() ? aliased : exact;
}

std::optional<RunningApplication> DorvSharingManager::runningApp(const QString &bundleIdentifier) const
{
    // The tables describe the list of the current tick only. Outside a tick, or when they belong
    // to an older list, the apps are searched one by one.
    if (!m_tickApps || m_tablesGeneration != m_runningAppsGeneration)
        return runningApplicationWithBundleId(runningApps(), bundleIdentifier);
    // The first running app with the id, else the first with one of its desktop ids.
    qsizetype found = m_firstAppWithId.value(bundleIdentifier, -1);
    if (found < 0) {
        for (const QString &alias : AppAliases::desktopIds(bundleIdentifier)) {
            const qsizetype at = m_firstAppWithId.value(alias, -1);
            // Takes the alias with the lowest index, not the first alias in the table, so the
            // result is the app that comes first in the list, as in the plain search.
            if (at >= 0 && (found < 0 || at < found))
                found = at;
        }
    }
    if (found < 0)
        return std::nullopt;
    return m_tickApps->at(found);
}

void DorvSharingManager::forgetRunningApplications()
{
    // An empty value makes the next tick read the processes again, whatever the age of the last
    // read.
    m_runningApps.reset();
    m_runningAppPids.clear();
    m_pidsUnlistedAtRead.clear();
}

// The height that turns the window list's coordinates, counted down from the top, into those of
// the panels, counted up from the bottom. The first screen is the reference for all windows.
// Without a screen there is no answer, and callers then place nothing.
std::optional<double> DorvSharingManager::primaryScreenHeight() const
{
    if (!m_services.maskWindows)
        return std::nullopt;
    const QList<QRectF> screens = m_services.maskWindows->screenFrames();
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first().height();
}

std::optional<RunningApplication>
DorvSharingManager::runningApplicationWithBundleId(const QList<RunningApplication> &apps,
                                                   const QString &bundleIdentifier)
{
    // Two passes, so that an exact identifier late in the list still wins over an alias near its
    // front.
    for (const RunningApplication &app : apps)
        if (app.bundleIdentifier == bundleIdentifier)
            return app;
    // On Linux the browsers go by their desktop-entry ids.
    for (const RunningApplication &app : apps)
        if (app.bundleIdentifier && AppAliases::matches(*app.bundleIdentifier, bundleIdentifier))
            return app;
    return std::nullopt;
}

void DorvSharingManager::createMasksForMaskedApps()
{
    for (const MaskedApp &app : std::as_const(m_maskedApps))
        createMasksForApp(app.bundleIdentifier);
    updateWebsiteMasks();
}

// Adds the masks that are missing for one app, without waiting for a tick. Masks already up are
// left where they are; following the windows is the work of updateOverlays.
void DorvSharingManager::createMasksForApp(const QString &bundleIdentifier)
{
    const QList<qint64> list = processesOfApp(bundleIdentifier);
    const QSet<qint64> processes(list.cbegin(), list.cend());
    if (processes.isEmpty() || !m_services.windows || !m_services.maskWindows)
        return;
    const auto windows = m_services.windows->onScreenWindows();
    const auto height = primaryScreenHeight();
    if (!windows || !height)
        return;
    for (const WindowListEntry &w : *windows) {
        if (!w.ownerPid || !processes.contains(*w.ownerPid) || !passesAppWindowFilter(w))
            continue;
        const QString key = bundleIdentifier + QLatin1Char('_') + QString::number(w.windowNumber);
        if (m_temporarilyUndorvedItems.contains(key) || m_overlayWindows.count(key))
            continue;
        // Turns the top-down y into a bottom-up one: on a screen 1080 high, a window at y 100 with
        // height 300 gets 1080 - 100 - 300 = 680.
        const QRectF frame(w.bounds.x(), *height - w.bounds.y() - w.bounds.height(), w.bounds.width(),
                           w.bounds.height());
        placeMask(key, frame, w.windowNumber);
    }
}

// Creates the mask for a key, or moves the one already there. It can be called at every tick: an
// unchanged frame is not set again.
void DorvSharingManager::placeMask(const QString &key, const QRectF &frame, quint32 windowNumber)
{
    const auto it = m_overlayWindows.find(key);
    if (it != m_overlayWindows.end()) {
        if (it->second->frame() != frame)
            it->second->setFrame(frame);
        // Repeated on every call, because the window may have changed its place in the stack since
        // the last one and the mask has to lie directly over it.
        it->second->orderAbove(windowNumber);
        return;
    }
    if (!m_services.maskWindows)
        return;
    std::weak_ptr<bool> alive = m_alive;
    auto panel = m_services.maskWindows->createMask(frame, key, [this, alive, key] {
        // Posted and not run in place, because temporarilyUndorv closes and destroys the very
        // panel this callback comes from.
        m_services.mainLoop->post([this, alive, key] {
            if (alive.lock())
                temporarilyUndorv(key);
        });
    });
    if (!panel)
        return;
    panel->orderAbove(windowNumber);
    m_overlayWindows.emplace(key, std::move(panel));
    // The first mask brings the timer to 5 ms, so that the mask follows its window closely.
    updateTickCadence();
}

void DorvSharingManager::closePanel(const QString &key)
{
    const auto it = m_overlayWindows.find(key);
    if (it == m_overlayWindows.end())
        return;
    // The panel leaves the map before it is closed, so whatever the closing sets off no longer
    // finds it there. The local owner keeps it alive until the function ends.
    std::unique_ptr<MaskPanel> panel = std::move(it->second);
    m_overlayWindows.erase(it);
    panel->close();
    // A mask closed outside a tick may be wanted back at the next one.
    m_lastFullTick.reset();
}

void DorvSharingManager::removePanelsWithPrefix(const QString &prefix)
{
    // The keys are sorted: those with the prefix stand together from its place on.
    QStringList keys;
    // The keys are collected before anything is closed, because closePanel erases from the map
    // being walked.
    for (auto it = m_overlayWindows.lower_bound(prefix); it != m_overlayWindows.end() && it->first.startsWith(prefix);
         ++it)
        keys.append(it->first);
    for (const QString &key : std::as_const(keys))
        closePanel(key);
}

void DorvSharingManager::removeMasksForApp(const QString &bundleIdentifier)
{
    // Works on a copy of the keys, so closing is allowed inside the loop. Website masks of the
    // same app stay, as their keys start with "website_".
    for (const QString &key : overlayKeys())
        if (isAppMaskKey(key, bundleIdentifier))
            closePanel(key);
}

void DorvSharingManager::removeAllMasks()
{
    std::map<QString, std::unique_ptr<MaskPanel>> panels;
    // The map is emptied in one step before the first panel is closed, so nothing that runs during
    // the closing sees a half-cleared map.
    panels.swap(m_overlayWindows);
    m_lastFullTick.reset();
    for (auto &[key, panel] : panels)
        panel->close();
}

QStringList DorvSharingManager::overlayKeys() const
{
    QStringList keys;
    for (const auto &[key, panel] : m_overlayWindows)
        keys.append(key);
    return keys;
}

QStringList DorvSharingManager::unseenOverlayKeys(const QSet<QString> &seen) const
{
    QStringList keys;
    for (const auto &[key, panel] : m_overlayWindows)
        if (!seen.contains(key))
            keys.append(key);
    return keys;
}

// MARK: - The refresh tick

void DorvSharingManager::recordNormalWindowSize(quint32 windowNumber, QSizeF size)
{
    // The first size seen for a window is taken as its normal one. After that only a size close to
    // it or larger replaces it, so the small picture of a window in Mission Control is not
    // recorded. With 1000 by 800 stored, 985 by 770 is accepted and 970 by 800 is not.
    const auto it = m_normalWindowSizes.find(windowNumber);
    if (it == m_normalWindowSizes.end()) {
        m_normalWindowSizes.insert(windowNumber, size);
        return;
    }
    const QSizeF stored = *it;
    if (size.width() >= 0.98 * stored.width() && size.width() > 0.95 * stored.width() &&
        size.height() > 0.95 * stored.height())
        *it = size;
}

std::optional<QSizeF> DorvSharingManager::normalWindowSize(quint32 windowNumber) const
{
    const auto it = m_normalWindowSizes.constFind(windowNumber);
    if (it == m_normalWindowSizes.constEnd())
        return std::nullopt;
    return *it;
}

// A window counts as shrunk when its width or its height falls below nine tenths of the normal
// size: with 1000 by 800 stored, 890 by 800 is shrunk and 920 by 800 is not. A window without a
// stored size is not shrunk.
bool DorvSharingManager::isShrunk(quint32 windowNumber, QSizeF size) const
{
    const auto normal = normalWindowSize(windowNumber);
    return normal && (size.width() < 0.9 * normal->width() || size.height() < 0.9 * normal->height());
}

void DorvSharingManager::refreshTick()
{
    // The timer's entry. A tick that would repeat the last one is only counted, which keeps the 5
    // ms cadence cheap while nothing moves.
    if (!repeatsLastFullTick()) {
        updateOverlays();
        return;
    }
    ++m_tickCount;
}

bool DorvSharingManager::repeatsLastFullTick() const
{
    // A mask over a window that stays where it was needs nothing done. Anything that could move a
    // mask makes a full tick: a new window listing, other masked apps or exceptions, a transition,
    // masked websites (their pages are read apart from the listing), and a second since the last.
    // This runs 200 times a second: it reads nothing a change does not announce.
    const auto &last = m_lastFullTick;
    // With masked websites or a transition under way every tick is a full one: pages change apart
    // from the windows, and the end of a transition is found by counting ticks.
    if (!m_isMasking || !last || !m_maskedWebsites.isEmpty() || m_isInTransition || m_isInMissionControl ||
        m_transitionOverlayHideCountdown != 0 || !m_services.windows)
        return false;
    const qint64 now = nowMs();
    // isSharedWith compares the data pointers of Qt's implicitly shared lists. An edit gives the
    // edited list its own data, so while the kept copy still shares it nothing was changed, and no
    // element has to be compared.
    if (now < last->atMs || now - last->atMs >= 1000 || !m_maskedApps.isSharedWith(last->maskedApps) ||
        m_temporarilyUndorvedItems != last->undorved || primaryScreenHeight() != last->screenHeight)
        return false;
    // A list that tells its changes has told none since the last read; another one is read, and
    // its listing is the same while it still shares the data of the last.
    if (m_windowChanges)
        return !m_windowsChanged->load();
    const auto read = m_services.windows->onScreenWindows();
    return read && read->isSharedWith(last->windows);
}

// One full pass over the windows: read the list, look for movement, place the app and website
// masks, close the rest, and count down the transition. Each pass decides anew which masks are
// wanted, so gone windows and changed lists need no handling of their own.
void DorvSharingManager::updateOverlays()
{
    if (!m_isMasking || !m_services.windows)
        return;
    ++m_tickCount;
    // Collects the keys wanted in this pass. A panel whose key is not in here at the end is
    // closed, so code that wants to keep a mask has to enter its key.
    QSet<QString> live;
    // Cleared before the read: a change told meanwhile makes the next tick read again.
    m_windowsChanged->store(false);
    const auto read = m_services.windows->onScreenWindows();
    // An unreadable list is no evidence that the windows went: the masks stay as they are, and
    // the next tick reads again.
    if (!read) {
        // Set again because it was cleared above; otherwise repeatsLastFullTick could take the
        // failed read for a current one.
        m_windowsChanged->store(true);
        return;
    }
    const auto height = primaryScreenHeight();
    if (!height)
        return;
    const QList<WindowListEntry> &windows = *read;
    // Set for the rest of the pass, so the lookups below share one process list and the tables
    // built from it. It has to come before updateTickTables.
    m_tickApps = runningApplicationsForTick(windows);
    // Everything below is looked up by hash, so a tick grows with the windows plus the masked
    // apps, not with their product; the lookups over the apps are kept while the listing is.
    updateTickTables();
    live.reserve(qsizetype(m_overlayWindows.size()) + 16);
    QHash<qint64, QList<qsizetype>> windowsOfProcess;
    windowsOfProcess.reserve(m_bundleByPid.size() + 16);

    bool xMoved = false;
    bool sizeChanged = false;
    bool shrunk = false;
    for (qsizetype index = 0; index < windows.size(); ++index) {
        const WindowListEntry &w = windows.at(index);
        if (w.ownerPid && passesAppWindowFilter(w))
            windowsOfProcess[*w.ownerPid].append(index);
        if (!w.ownerPid || w.layer != 0)
            continue;
        const double width = w.bounds.width();
        const double h = w.bounds.height();
        if (!(width > 100 && h > 100))
            continue;
        // Only windows of masked apps and tracked browsers count as movement; dragging another
        // app's window raises no cover.
        if (!m_watchedPid.value(*w.ownerPid, false))
            continue;
        const quint32 number = w.windowNumber;
        const QSizeF size(width, h);
        if (isShrunk(number, size))
            shrunk = true;
        else
            recordNormalWindowSize(number, size);
        const double x = w.bounds.x();
        // Up to 5 points of sideways change from one tick to the next are ignored. A window seen
        // for the first time has no earlier place and so does not count as moved.
        if (const auto last = m_lastWindowXPositions.constFind(number);
            last != m_lastWindowXPositions.constEnd() && std::abs(x - *last) > 5)
            xMoved = true;
        m_lastWindowXPositions.insert(number, x);
        if (const auto last = m_lastWindowSizes.constFind(number); last != m_lastWindowSizes.constEnd()) {
            const QSizeF stored = *last;
            if (std::abs(width - stored.width()) > 2 || std::abs(h - stored.height()) > 2)
                sizeChanged = true;
            // In Mission Control a window that grows again is on its way back to its real size, so
            // the cover goes up before the masks have caught up. A width going from 400 to 480
            // gives a scale of 1.2.
            if (m_isInMissionControl && !m_isInTransition && (h / stored.height() > 1 || width / stored.width() > 1)) {
                consoleLog(QStringLiteral("DorvSharing: MC exit detected - window growing (scale: %1)")
                               .arg(width / stored.width(), 0, 'f', 2));
                m_isInTransition = true;
                m_transitionStableCount = 0;
                showTransitionOverlay();
            }
        }
        // Stored after the comparisons above, which need the size of the tick before.
        m_lastWindowSizes.insert(number, size);
    }

    // Sideways movement is enough by itself. A size change counts only while some watched window
    // is shrunk, so resizing a window by hand near its normal size raises no cover.
    const bool movement = xMoved || (sizeChanged && shrunk);
    if (movement && !m_overlayWindows.empty()) {
        m_transitionStableCount = 0;
        m_xMovementStableCount = 0;
        if (!m_isInTransition) {
            m_isInTransition = true;
            showTransitionOverlay();
        }
    } else if (m_isInTransition) {
        ++m_transitionStableCount;
        ++m_xMovementStableCount;
        // Both counters must pass their limits, so six quiet ticks in a row are needed; movement
        // sets them back to zero. The sixth sets the countdown to 2 and the end of that tick
        // lowers it to 1; the seventh brings it to 0 and takes the cover away, after some 35 ms at
        // the 5 ms cadence.
        if (m_transitionStableCount > 5 && m_xMovementStableCount > 3) {
            // Windows that have come to rest while still shrunk mean that Mission Control is open;
            // at normal size it is closed.
            m_isInMissionControl = shrunk;
            if (m_transitionOverlayHideCountdown == 0)
                m_transitionOverlayHideCountdown = 2;
        }
    } else if (!shrunk && m_isInMissionControl) {
        m_isInMissionControl = false;
    }

    for (const MaskedApp &masked : std::as_const(m_maskedApps)) {
        for (const qint64 process : m_processesOfMaskedApp.value(masked.bundleIdentifier)) {
            const auto ownWindows = windowsOfProcess.constFind(process);
            if (ownWindows == windowsOfProcess.constEnd())
                continue;
            for (const qsizetype index : *ownWindows) {
                const WindowListEntry &w = windows.at(index);
                const QString key = masked.bundleIdentifier + QLatin1Char('_') + QString::number(w.windowNumber);
                if (m_temporarilyUndorvedItems.contains(key))
                    continue;
                // Entered whether the mask is new or old, so that it survives the closing of
                // unseen keys below.
                live.insert(key);
                placeMask(key,
                          QRectF(w.bounds.x(), *height - w.bounds.y() - w.bounds.height(), w.bounds.width(),
                                 w.bounds.height()),
                          w.windowNumber);
            }
        }
    }

    if (!m_maskedWebsites.isEmpty()) {
        updateChromeWindowMasks(windows, live);
        QStringList connected;
        if (m_services.browsers)
            for (const ConnectedBrowser &browser : m_services.browsers->connectedBrowsers()) {
                updateExtensionWindowMasks(browser.browserId, windows, live);
                connected << browser.browserId;
            }
        // A browser whose extension answers is masked by its tabs, not guessed again from its title.
        const auto titlePass = [&](const QString &browserId, const std::optional<QString> &text) {
            const bool answers = std::any_of(connected.cbegin(), connected.cend(), [&](const QString &id) {
                return AppAliases::matches(id, browserId);
            });
            websitePassForBrowser(browserId, answers ? std::nullopt : text, windows, live);
        };
        titlePass(safariId, activeSafariURL());
        titlePass(firefoxId, firefoxWindowTitles());
        titlePass(arcId, activeArcURL());
        titlePass(braveId, activeBraveURL());
    }

    // Closes what this pass did not ask for: masks of windows that are gone, of apps or sites no
    // longer listed, and of pages that no longer match.
    for (const QString &key : unseenOverlayKeys(live))
        closePanel(key);

    if (m_transitionOverlayHideCountdown > 0) {
        --m_transitionOverlayHideCountdown;
        if (m_transitionOverlayHideCountdown == 0) {
            m_isInTransition = false;
            hideTransitionOverlay();
        }
    }
    // Lookups made between ticks must not use this pass's list, so it is dropped.
    m_tickApps.reset();
    // Recorded only after the closing above, because closePanel clears it. The copies share their
    // data with the originals, which is what repeatsLastFullTick tests.
    m_lastFullTick = FullTick{windows, m_maskedApps, m_temporarilyUndorvedItems, *height, nowMs()};
    // The last mask may have gone or a transition ended, so the timer may now slow down.
    updateTickCadence();
}

// MARK: - Website masks

std::optional<MaskedWebsite> DorvSharingManager::matchingWebsite(const QString &text, bool byLabel) const
{
    // Looks for the domain anywhere in the text, without regard to case, and returns the first
    // site that matches. An empty domain is skipped because every text contains it.
    for (const MaskedWebsite &site : m_maskedWebsites) {
        if (!site.domain.isEmpty() && text.contains(site.domain, Qt::CaseInsensitive))
            return site;
        if (byLabel) {
            // For window titles, which seldom hold a full address, the part before the first dot
            // is enough: "example.com" also matches a title such as "Example Domain".
            const QString label = site.domain.section(QLatin1Char('.'), 0, 0);
            if (!label.isEmpty() && text.contains(label, Qt::CaseInsensitive))
                return site;
        }
    }
    return std::nullopt;
}

// One text stands for the whole browser here, so a match covers all of its windows that pass the
// filter. updateChromeWindowMasks and updateExtensionWindowMasks decide window by window instead.
void DorvSharingManager::websitePassForBrowser(const QString &bundleIdentifier, const std::optional<QString> &text,
                                               const QList<WindowListEntry> &windows, QSet<QString> &live)
{
    const QString prefix = websitePrefix + bundleIdentifier;
    // No text or no match closes all website masks of this browser at once, without the delay that
    // placeBrowserWindowMask keeps.
    if (!text || !matchingWebsite(*text, true)) {
        removePanelsWithPrefix(prefix);
        return;
    }
    const auto app = runningApp(bundleIdentifier);
    const auto height = primaryScreenHeight();
    if (!app || !height)
        return;
    for (const WindowListEntry &w : windows) {
        if (!passesBrowserWindowFilter(w, app->processIdentifier))
            continue;
        const QString key = prefix + QLatin1Char('_') + QString::number(w.windowNumber);
        if (m_temporarilyUndorvedItems.contains(key))
            continue;
        const QSizeF size(w.bounds.width(), w.bounds.height());
        double inset = 0;
        // A window at normal size keeps its top 50 points free. Since frames count from the
        // bottom, a lower height leaves the strip at the top: 800 gives 750. The mask is at least
        // 100 high, so a window of 120 gets 100. Shrunk windows are covered whole.
        if (!isShrunk(w.windowNumber, size) && !m_isInMissionControl) {
            recordNormalWindowSize(w.windowNumber, size);
            inset = 50;
        }
        live.insert(key);
        placeMask(key,
                  QRectF(w.bounds.x(), *height - w.bounds.y() - w.bounds.height(), w.bounds.width(),
                         std::max(100.0, w.bounds.height() - inset)),
                  w.windowNumber);
    }
}

std::optional<QString> DorvSharingManager::chromeAddressForTitle(const ChromeListing &listing, const QString &title)
{
    // An equal title wins. Otherwise one title has to start with the other, because a window's
    // title may add the browser's name or be cut short: the tab "Inbox (3) - Mail" fits the window
    // "Inbox (3) - Mail - Google Chrome".
    for (const auto &[tabTitle, address] : listing)
        if (tabTitle == title)
            return address;
    std::optional<QString> best;
    qsizetype bestLength = -1;
    for (const auto &[tabTitle, address] : listing) {
        // Titles under ten characters are too short for the prefix test: "Home" would fit many
        // windows.
        if (tabTitle.size() < 10 || title.size() < 10)
            continue;
        const bool related = title.startsWith(tabTitle) || tabTitle.startsWith(title);
        const qsizetype prefixLength = std::min(tabTitle.size(), title.size());
        // The longest common start wins, and of two equally long ones the first in the listing
        // stays.
        if (related && prefixLength > bestLength) {
            best = address;
            bestLength = prefixLength;
        }
    }
    return best;
}

// A browser window's website mask: placed while its page is masked; once it is not, closed after
// the page has kept still for 0.2 s and no transition ran in the last 0.3 s.
void DorvSharingManager::placeBrowserWindowMask(const WindowListEntry &w, const QString &key, bool masked,
                                                double screenHeight, QSet<QString> &live,
                                                const std::optional<QRect> &page)
{
    if (masked) {
        live.insert(key);
        const QSizeF size(w.bounds.width(), w.bounds.height());
        // The page area and the toolbar strip fit a window at full size only, so one that is
        // shrunk or in Mission Control is covered whole.
        const bool whole = isShrunk(w.windowNumber, size) || m_isInMissionControl;
        const bool existed = m_overlayWindows.count(key) > 0;
        // Over the page where the browser tells its size, else below a toolbar strip of 85.
        if (page && !whole)
            placeMask(key, QRectF(page->x(), screenHeight - page->y() - page->height(), page->width(), page->height()),
                      w.windowNumber);
        else
            placeMask(key,
                      QRectF(w.bounds.x(), screenHeight - w.bounds.y() - w.bounds.height(), w.bounds.width(),
                             std::max(100.0, w.bounds.height() - (whole ? 0.0 : 85.0))),
                      w.windowNumber);
        // The time is noted only when the mask is new, so keeping it in place does not push back
        // its later closing.
        if (!existed && m_overlayWindows.count(key))
            m_chromeOverlayLastChangeTime.insert(w.windowNumber, nowMs());
        return;
    }
    if (!m_overlayWindows.count(key))
        return;
    const qint64 now = nowMs();
    const auto lastChange = m_chromeOverlayLastChangeTime.constFind(w.windowNumber);
    // Without a recorded change the wait counts as over. With the mask placed at 1000 ms, a page
    // found unmasked at 1150 keeps its mask, and at 1210 it may be closed if no transition ended
    // within the last 300 ms.
    const bool changeOld = lastChange == m_chromeOverlayLastChangeTime.constEnd() || now - *lastChange > 200;
    const bool transitionOld = !m_transitionEndTime || now - *m_transitionEndTime > 300;
    if (changeOld && transitionOld) {
        closePanel(key);
        m_chromeOverlayLastChangeTime.insert(w.windowNumber, now);
    } else {
        // Still waiting: the key is entered as wanted, or the end of the tick would close the mask
        // anyway.
        live.insert(key);
    }
}

void DorvSharingManager::updateChromeWindowMasks(const QList<WindowListEntry> &windows, QSet<QString> &live)
{
    const QString prefix = websitePrefix + chromeId;
    const auto chrome = runningApp(chromeId);
    if (!chrome) {
        removePanelsWithPrefix(prefix);
        return;
    }
    ChromeListing listing = chromeWindowURLs();
    // An empty answer, as from a script that has not come back yet, is replaced by the last
    // listing that had entries. A slow or failed read therefore uncovers nothing.
    if (!listing.isEmpty())
        m_cachedChromeWindowURLs = listing;
    else if (m_cachedChromeWindowURLs.isEmpty())
        return;
    else
        listing = m_cachedChromeWindowURLs;
    const auto height = primaryScreenHeight();
    if (windows.isEmpty() || !height)
        return;
    // While Chrome shows a masked site, a window that cannot be tied to its entry is covered:
    // a page must not uncover itself through its own title.
    bool showsMaskedSite = false;
    for (const auto &entry : listing)
        showsMaskedSite = showsMaskedSite || matchingWebsite(entry.second, false).has_value();
    for (const WindowListEntry &w : windows) {
        if (!passesBrowserWindowFilter(w, chrome->processIdentifier))
            continue;
        const QString title = w.title.value_or(QString());
        const QString key = prefix + QLatin1Char('_') + QString::number(w.windowNumber);
        if (m_temporarilyUndorvedItems.contains(key))
            continue;
        bool masked = false;
        if (const auto address = chromeAddressForTitle(listing, title)) {
            masked = matchingWebsite(*address, false).has_value();
            // Remembers the decision for this window, so that a later title without an entry can
            // fall back on it.
            m_cachedChromeWindowMaskedState.insert(w.windowNumber, masked);
        } else {
            // No entry fits the title: the window is covered if the listing shows a masked site in
            // some window, or if it was masked when last identified.
            masked = showsMaskedSite || m_cachedChromeWindowMaskedState.value(w.windowNumber, false);
        }
        placeBrowserWindowMask(w, key, masked, *height, live);
    }
}

std::optional<QList<BrowserProtocol::Window>> DorvSharingManager::cachedExtensionListing(const QString &browserId)
{
    const auto it = m_extensionListings.constFind(browserId);
    // Returns the last listing at once and starts a new read if it is older than 500 ms, so the
    // tick does not wait for the extension. The first call for a browser finds nothing and only
    // starts the read.
    const bool fresh = it != m_extensionListings.constEnd() && nowMs() - it->storedAtMs <= scriptFreshMs;
    if (!fresh && !m_extensionReadsInFlight.contains(browserId) && m_services.scriptQueue) {
        // One read per browser at a time. The entry is removed on the main loop when the answer is
        // stored.
        m_extensionReadsInFlight.insert(browserId);
        std::weak_ptr<bool> alive = m_alive;
        BrowserService *browsers = m_services.browsers;
        m_services.scriptQueue->async([this, alive, browsers, browserId] {
            if (!alive.lock())
                return;
            // This may take up to five seconds, which is why it runs on the script queue and not
            // on the main loop.
            auto listing = browsers->windows(browserId, 5000ms);
            m_services.mainLoop->post([this, alive, browserId, listing = std::move(listing)] {
                if (!alive.lock())
                    return;
                m_extensionReadsInFlight.remove(browserId);
                auto &entry = m_extensionListings[browserId];
                // A failed read says nothing new about the pages: the last answer stays.
                if (listing || !entry.windows)
                    entry.windows = listing;
                // Renewed after a failed read too, so a browser that does not answer is asked
                // again after 500 ms and not at every tick.
                entry.storedAtMs = nowMs();
                // At a slow cadence the new answer would wait for the next timer tick, so one is
                // asked for now.
                requestTick();
            });
        });
    }
    if (it == m_extensionListings.constEnd())
        return std::nullopt;
    return it->windows;
}

void DorvSharingManager::updateExtensionWindowMasks(const QString &browserId, const QList<WindowListEntry> &windows,
                                                    QSet<QString> &live)
{
    const QString prefix = websitePrefix + browserId;
    const auto app = runningApp(browserId);
    const auto listing = cachedExtensionListing(browserId);
    const auto height = primaryScreenHeight();
    // Without the app its masks are closed here. In the other cases nothing is placed and no key
    // is entered as wanted.
    if (!app || !listing || windows.isEmpty() || !height) {
        if (!app)
            removePanelsWithPrefix(prefix);
        return;
    }
    QList<WindowListEntry> own;
    for (const WindowListEntry &w : windows)
        if (passesBrowserWindowFilter(w, app->processIdentifier))
            own << w;
    // Pairs the windows the extension reports with those of the window list; a window it could not
    // pair is missing from the result.
    const auto matched = matchBrowserWindows(*listing, own);
    for (const WindowListEntry &w : own) {
        const QString key = prefix + QLatin1Char('_') + QString::number(w.windowNumber);
        if (m_temporarilyUndorvedItems.contains(key))
            continue;
        bool masked = false;
        std::optional<QRect> page;
        if (const auto entry = matched.find(w.windowNumber); entry != matched.end()) {
            const auto tab = entry->second.activeTab();
            // A window whose page cannot be read is masked while a site is masked.
            masked = !tab || tab->url.isEmpty() || matchingWebsite(tab->url, false).has_value();
            // The remembered states are kept by window number alone, so Chrome and the extension
            // browsers can use the same table.
            m_cachedChromeWindowMaskedState.insert(w.windowNumber, masked);
            if (tab)
                page = browserPageArea(w, entry->second, *tab);
        } else {
            // A window that was not paired keeps its last decision, and one never paired before
            // stays uncovered.
            masked = m_cachedChromeWindowMaskedState.value(w.windowNumber, false);
        }
        placeBrowserWindowMask(w, key, masked, *height, live, page);
    }
}

// Looks at the pages once when masking starts. A script asked for the first time has no cached
// answer, so this call may do no more than start the scripts, and their results ask for a tick.
// Only full domains match here, not the first label as in the ticks.
void DorvSharingManager::updateWebsiteMasks()
{
    if (m_maskedWebsites.isEmpty())
        return;
    const std::pair<QString, std::optional<QString>> reads[] = {{safariId, activeSafariURL()},
                                                                {firefoxId, firefoxWindowTitles()},
                                                                {arcId, activeArcURL()},
                                                                {braveId, activeBraveURL()}};
    for (const auto &[bundle, text] : reads)
        if (text && matchingWebsite(*text, false))
            createMasksForBrowser(bundle);
}

void DorvSharingManager::createMasksForBrowser(const QString &bundleIdentifier)
{
    const auto app = runningApp(bundleIdentifier);
    if (!app || !m_services.windows)
        return;
    const auto windows = m_services.windows->onScreenWindows();
    const auto height = primaryScreenHeight();
    if (!windows || !height)
        return;
    for (const WindowListEntry &w : *windows) {
        if (!passesBrowserWindowFilter(w, app->processIdentifier))
            continue;
        const QString key = websitePrefix + bundleIdentifier + QLatin1Char('_') + QString::number(w.windowNumber);
        if (m_temporarilyUndorvedItems.contains(key) || m_overlayWindows.count(key))
            continue;
        // Covers the whole height, toolbar included. The next tick that finds the page masked sets
        // the frame it uses for the window.
        placeMask(key,
                  QRectF(w.bounds.x(), *height - w.bounds.y() - w.bounds.height(), w.bounds.width(),
                         std::max(100.0, double(w.bounds.height()))),
                  w.windowNumber);
    }
}

// MARK: - Transition cover

void DorvSharingManager::startEventTapMonitoring()
{
    if (m_eventTap)
        return;
    std::weak_ptr<bool> alive = m_alive;
    if (m_services.eventTap)
        m_eventTap = m_services.eventTap->createListenOnly(eventTapMask, [this, alive](const TappedEvent &event) {
            if (alive.lock())
                handleTappedEvent(event);
        });
    // Without the tap the scroll monitors are not started either. Masking goes on, and the ticks
    // then find transitions by the windows' movement.
    if (!m_eventTap) {
        consoleLog(QStringLiteral("DorvSharing: Failed to create event tap - need Accessibility permission"));
        return;
    }
    m_eventTap->setEnabled(true);
    consoleLog(QStringLiteral("DorvSharing: Event tap monitoring started"));
    startEventMonitors();
}

void DorvSharingManager::startEventMonitors()
{
    if (!m_services.eventMonitor)
        return;
    std::weak_ptr<bool> alive = m_alive;
    const auto handler = [this, alive](const ScrollWheelEvent &event) {
        // Scroll events carry no touch count; the -1 keeps them out of the touch branch in
        // handleMonitoredEvent.
        if (alive.lock())
            handleMonitoredEvent({22, event.deltaX, event.deltaY, -1});
    };
    m_globalEventMonitor = m_services.eventMonitor->addGlobalScrollMonitor(handler);
    m_localEventMonitor = m_services.eventMonitor->addLocalScrollMonitor(handler);
    consoleLog(QStringLiteral("DorvSharing: NSEvent monitors started"));
}

void DorvSharingManager::stopEventMonitors()
{
    // The tap is switched off before it is released. The function can also be called when no tap
    // or monitor was set up.
    if (m_eventTap)
        m_eventTap->setEnabled(false);
    m_eventTap.reset();
    if (m_services.eventMonitor) {
        if (m_globalEventMonitor)
            m_services.eventMonitor->removeMonitor(*m_globalEventMonitor);
        if (m_localEventMonitor)
            m_services.eventMonitor->removeMonitor(*m_localEventMonitor);
    }
    m_globalEventMonitor.reset();
    m_localEventMonitor.reset();
}

void DorvSharingManager::handleTappedEvent(const TappedEvent &event)
{
    std::weak_ptr<bool> alive = m_alive;
    // The handlers run later on the main loop, so the tap's callback returns at once. By then
    // masking may have stopped, which is why the work or the handler it calls tests m_isMasking
    // again.
    const auto post = [this, alive](std::function<void()> work) {
        m_services.mainLoop->post([alive, work = std::move(work)] {
            if (alive.lock())
                work();
        });
    };
    constexpr quint64 controlFlag = 0x40000;
    switch (event.type) {
    case 1:
        if (m_isInMissionControl || m_isInTransition)
            post([this] {
                if (m_isMasking && !m_overlayWindows.empty())
                    startTransition();
            });
        break;
    case 10:
        if (event.keyCode == 53 && m_isInMissionControl)
            post([this] { handleMissionControlExit(); });
        else if ((event.keyCode == 123 || event.keyCode == 124) && (event.flags & controlFlag))
            post([this] { handleSpaceSwitch(); });
        else if (event.keyCode == 126 && (event.flags & controlFlag))
            post([this] { handleMissionControlToggle(); });
        else if (event.keyCode == 99)
            post([this] { handleMissionControlToggle(); });
        break;
    case 22:
        // Counts a scroll as a swipe between spaces only when it is not momentum and clearly
        // sideways: 6 across and 3 down passes, as 6 is over 4.5, while 6 across and 5 down does
        // not.
        if ((event.scrollPhase == 1 || event.scrollPhase == 2) && event.momentumPhase == 0 &&
            std::abs(event.scrollDeltaX) > 3 && std::abs(event.scrollDeltaX) > 1.5 * std::abs(event.scrollDeltaY))
            post([this] { rateLimitedSpaceSwitch({}); });
        break;
    case 29:
        // The count is copied into the posted work, because the event is only a reference and may
        // be gone when the work runs.
        post([this, count = event.touchCount] { handleTouchEvent(count); });
        break;
    case 31:
        post([this] {
            rateLimitedSpaceSwitch(QStringLiteral("DorvSharing: Swipe gesture detected - showing overlay"));
        });
        break;
    default:
        break;
    }
}

void DorvSharingManager::handleMonitoredEvent(const MonitoredEvent &event)
{
    if (!m_isMasking)
        return;
    if (event.type == 31 && std::abs(event.deltaX) > 0.1)
        rateLimitedSpaceSwitch(QStringLiteral("DorvSharing: NSEvent swipe detected (deltaX: %1)").arg(event.deltaX));
    // The same sideways rule as in the tap, with a higher limit of 5, since no scroll phase is
    // known here.
    if (event.type == 22 && std::abs(event.deltaX) > 5 && std::abs(event.deltaX) > 1.5 * std::abs(event.deltaY))
        rateLimitedSpaceSwitch(QStringLiteral("DorvSharing: NSEvent scroll horizontal detected"));
    if (event.type == 29 && event.touchCount >= 0) {
        // Reacts only when the count rises from two or fewer to three or more, so fingers resting
        // on the pad do not raise the cover again with each event.
        if (event.touchCount > 2 && m_activeTouchCount <= 2)
            rateLimitedSpaceSwitch(
                QStringLiteral("DorvSharing: 3+ finger touch detected - showing overlay immediately"));
        m_activeTouchCount = event.touchCount;
    }
}

void DorvSharingManager::handleTouchEvent(int touchCount)
{
    // A negative count means none is known; it is ignored and the last known one stays.
    if (touchCount < 0)
        return;
    if (touchCount >= 3 && m_activeTouchCount < 3)
        rateLimitedSpaceSwitch(QStringLiteral("DorvSharing: CGEvent 3+ finger touch - showing overlay immediately"));
    // Both event paths write this count, so a touch seen by one is not taken as new by the other.
    m_activeTouchCount = touchCount;
}

void DorvSharingManager::rateLimitedSpaceSwitch(const QString &logLine)
{
    const qint64 now = nowMs();
    // One gesture can arrive through the tap and the monitors and as many events; those within 100
    // ms of the last accepted one are dropped. After one at 1000 ms, 1100 is still dropped and
    // 1101 passes.
    if (m_lastSpaceSwitchOverlayTime && now - *m_lastSpaceSwitchOverlayTime <= 100)
        return;
    m_lastSpaceSwitchOverlayTime = now;
    if (!logLine.isEmpty())
        consoleLog(logLine);
    handleSpaceSwitch();
}

// Raises the cover ahead of any measured movement. The ticks take it down again after enough quiet
// ones, so nothing here has to time its end.
void DorvSharingManager::startTransition()
{
    m_isInTransition = true;
    m_transitionStableCount = 0;
    showTransitionOverlay();
    // The quiet ticks must be counted at 5 ms; at an idle cadence of up to a second the cover
    // would stay for several seconds.
    updateTickCadence();
}

// Unlike a space switch, this also acts during a transition: the quiet count starts again and the
// cover stays longer.
void DorvSharingManager::handleMissionControlToggle()
{
    if (!m_isMasking)
        return;
    consoleLog(QStringLiteral("DorvSharing: Mission Control toggle detected - showing overlay preemptively"));
    startTransition();
}

void DorvSharingManager::handleMissionControlExit()
{
    if (!m_isMasking || !m_isInMissionControl)
        return;
    consoleLog(QStringLiteral("DorvSharing: Mission Control exit detected - showing overlay preemptively"));
    startTransition();
}

void DorvSharingManager::handleSpaceSwitch()
{
    // A transition already running is left alone, so the repeated events of a long swipe do not
    // keep setting its count back.
    if (!m_isMasking || m_isInTransition)
        return;
    consoleLog(QStringLiteral("DorvSharing: Space switch triggered - showing overlay preemptively"));
    startTransition();
}

void DorvSharingManager::createFullScreenOverlays()
{
    // One set of covers per session. They are made transparent and ahead of time, so that showing
    // them later takes only a change of alpha.
    if (!m_persistentOverlays.empty() || !m_services.maskWindows)
        return;
    for (const QRectF &screen : m_services.maskWindows->screenFrames()) {
        if (auto cover = m_services.maskWindows->createCover(screen, 0.0)) {
            cover->orderFront();
            m_persistentOverlays.push_back(std::move(cover));
        }
    }
    consoleLog(QStringLiteral("DorvSharing: Created %1 persistent overlays").arg(m_persistentOverlays.size()));
}

void DorvSharingManager::removeFullScreenOverlays()
{
    for (auto &cover : m_persistentOverlays)
        cover->close();
    m_persistentOverlays.clear();
}

void DorvSharingManager::showTransitionOverlay()
{
    // The ready covers turn opaque first, as this is the quickest way to hide the screens; the
    // second set and the fade come after.
    for (auto &cover : m_persistentOverlays) {
        cover->setAlpha(1.0);
        cover->orderFront();
    }
    // The second set is made once per transition. If it is already up, only the step above is
    // repeated.
    if (!m_transitionOverlays.empty() || !m_services.maskWindows)
        return;
    // The token is taken only if the fade really began, so that each fade begun is ended once.
    if (m_fadeToken == 0 && m_services.maskWindows->beginDisplayFade())
        m_fadeToken = 1;
    for (const QRectF &screen : m_services.maskWindows->screenFrames()) {
        if (auto cover = m_services.maskWindows->createCover(screen, 1.0)) {
            cover->orderFront();
            m_transitionOverlays.push_back(std::move(cover));
        }
    }
}

// Undoes showTransitionOverlay: the lasting covers turn transparent and stay, while those made for
// the transition are closed.
void DorvSharingManager::hideTransitionOverlay()
{
    for (auto &cover : m_persistentOverlays)
        cover->setAlpha(0.0);
    if (m_fadeToken != 0) {
        if (m_services.maskWindows)
            m_services.maskWindows->endDisplayFade();
        m_fadeToken = 0;
    }
    for (auto &cover : m_transitionOverlays)
        cover->close();
    m_transitionOverlays.clear();
    // placeBrowserWindowMask waits 300 ms from here before it closes a website mask, since titles
    // and pages may still be settling.
    m_transitionEndTime = nowMs();
}

// MARK: - Browser page readers

std::optional<QString> DorvSharingManager::bundleIdForBrowserName(const QString &name)
{
    // Names missing here have no permission status to look up, so cachedScriptResult goes on
    // without that check.
    static const QHash<QString, QString> ids{{QStringLiteral("Safari"), safariId},
                                             {QStringLiteral("Google Chrome"), chromeId},
                                             {QStringLiteral("Arc"), arcId},
                                             {QStringLiteral("Brave Browser"), braveId}};
    const auto it = ids.constFind(name);
    if (it == ids.constEnd())
        return std::nullopt;
    return *it;
}

DorvSharingManager::ChromeListing DorvSharingManager::parseChromeListing(const std::optional<QString> &text)
{
    ChromeListing listing;
    if (!text)
        return listing;
    for (const QString &piece : text->split(QStringLiteral("||"))) {
        // The script ends each window with "||", so the split leaves an empty last piece.
        if (piece.isEmpty())
            continue;
        const qsizetype separator = listingSeparator(piece);
        if (separator < 0)
            continue;
        const QString parts[2] = {piece.left(separator), piece.mid(separator + 2)};
        bool replaced = false;
        for (auto &entry : listing) {
            // The title is the key of an entry: if two windows share one, the later address
            // replaces the earlier and the entry keeps its place.
            if (entry.first == parts[0]) {
                entry.second = parts[1];
                replaced = true;
            }
        }
        if (!replaced)
            listing.append({parts[0], parts[1]});
    }
    return listing;
}

std::optional<QString> DorvSharingManager::activeSafariURL()
{
    // An AppleScript tell can launch its application, so nothing is asked of a browser that is not
    // running.
    if (!runningApp(safariId))
        return std::nullopt;
    return cachedScriptResult(safariScript, QStringLiteral("Safari"));
}

std::optional<QString> DorvSharingManager::activeArcURL()
{
    if (!runningApp(arcId))
        return std::nullopt;
    return cachedScriptResult(arcScript, QStringLiteral("Arc"));
}

// Returns the title of the first window in the list that belongs to the browser and has one.
// Windows without a title are passed over.
std::optional<QString> DorvSharingManager::ownerWindowTitle(const QString &ownerName, const QString &bundleIdentifier)
{
    if (!m_services.windows)
        return std::nullopt;
    const auto windows = m_services.windows->onScreenWindows();
    if (!windows)
        return std::nullopt;
    const auto app = runningApp(bundleIdentifier);
    for (const WindowListEntry &w : *windows) {
        // Linux names owners by their desktop entries: the browser's process counts too.
        const bool owned = w.ownerName == ownerName || (app && w.ownerPid && *w.ownerPid == app->processIdentifier);
        if (owned && w.title)
            return *w.title;
    }
    return std::nullopt;
}

std::optional<QString> DorvSharingManager::activeBraveURL()
{
    if (!runningApp(braveId))
        return std::nullopt;
    const auto result = cachedScriptResult(braveScript, QStringLiteral("Brave Browser"));
    // With no answer from the script, because it is refused, still running or found no window, the
    // window's title is used instead. The ticks match it by the site's first label as well.
    if (result && !result->isEmpty())
        return result;
    return ownerWindowTitle(QStringLiteral("Brave Browser"), braveId);
}

DorvSharingManager::ChromeListing DorvSharingManager::chromeWindowURLs()
{
    if (!runningApp(chromeId))
        return {};
    return parseChromeListing(cachedScriptResult(chromeScript, QStringLiteral("Google Chrome")));
}

std::optional<QString> DorvSharingManager::firefoxWindowTitles()
{
    // No script is run for Firefox; a window title is all that is known of its page.
    return ownerWindowTitle(QStringLiteral("Firefox"), firefoxId);
}

// Gives the last answer of a script without waiting for a new one. It returns nothing while the
// browser is refused, its permission is not granted, or the script has not yet finished once.
std::optional<QString> DorvSharingManager::cachedScriptResult(const QString &script, const QString &browserName)
{
    if (m_deniedApps.contains(browserName))
        return std::nullopt;
    if (const auto bundle = bundleIdForBrowserName(browserName)) {
        if (!m_services.permissions)
            return std::nullopt;
        const auto &statuses = m_services.permissions->automationStatusByBrowser();
        const auto it = statuses.constFind(*bundle);
        // Only a granted status lets the script run; an unknown or undecided one counts as refused
        // here.
        if (it == statuses.constEnd() || *it != MacPermissionsManager::AutomationStatus::granted)
            return std::nullopt;
    }
    const auto it = m_scriptResultCache.constFind(script);
    if (it == m_scriptResultCache.constEnd()) {
        refreshScriptResult(script, browserName);
        return std::nullopt;
    }
    // Copied before a refresh is started, since storing a new result changes the table the
    // iterator points into.
    const ScriptCacheEntry entry = *it;
    // An old answer is still returned while its successor is fetched: one stored at 1000 ms and
    // asked for at 1600 is over the 500 ms limit, so a run starts and the old text is used once
    // more.
    if (nowMs() - entry.storedAtMs > scriptFreshMs)
        refreshScriptResult(script, browserName);
    return entry.result;
}

void DorvSharingManager::refreshScriptResult(const QString &script, const QString &browserName)
{
    if (m_scriptFetchesInFlight.contains(script) || !m_services.scripts || !m_services.scriptQueue)
        return;
    // Marks the script as running, so the ticks until it ends do not queue it again.
    // storeScriptResult takes the mark away on the main loop.
    m_scriptFetchesInFlight.insert(script);
    std::weak_ptr<bool> alive = m_alive;
    m_services.scriptQueue->async([this, alive, script, browserName] {
        if (!alive.lock())
            return;
        // Runs on the script queue and may block it for up to five seconds; only the finished
        // outcome goes back to the main loop.
        const ScriptOutcome outcome = runOsascript(script, 5000ms);
        m_services.mainLoop->post([this, alive, script, browserName, outcome] {
            if (alive.lock())
                storeScriptResult(script, browserName, outcome);
        });
    });
}

void DorvSharingManager::storeScriptResult(const QString &script, const QString &browserName,
                                           const ScriptOutcome &outcome)
{
    m_scriptFetchesInFlight.remove(script);
    const qint64 now = nowMs();
    switch (outcome.kind) {
    case ScriptOutcome::Kind::denied:
        consoleLog(QStringLiteral("DorvSharing: Permission denied for ") +
                   (browserName.isEmpty() ? QStringLiteral("unknown") : browserName));
        // From now on cachedScriptResult returns nothing for this browser, without running its
        // script. The stored answer is cleared too, unlike after a failed run.
        m_deniedApps.insert(browserName);
        m_scriptResultCache.insert(script, {std::nullopt, now});
        break;
    case ScriptOutcome::Kind::failed:
        // A failed or hung run says nothing new about the page: the last answer stays, so a
        // masked page is not uncovered by a slow browser.
        if (auto it = m_scriptResultCache.find(script); it != m_scriptResultCache.end())
            it->storedAtMs = now;
        else
            m_scriptResultCache.insert(script, {std::nullopt, now});
        break;
    case ScriptOutcome::Kind::output:
        // An output without text replaces the old answer as well: the script ran properly and
        // found no page, which is news, unlike a failure.
        m_scriptResultCache.insert(script, {outcome.text, now});
        break;
    }
    // Lets the new answer take effect now and not at the next slow tick.
    requestTick();
}

// Runs the script to its end or its limit and sorts the result: refused, failed, or an output with
// or without text. It blocks the caller, so it belongs on the script queue.
DorvSharingManager::ScriptOutcome DorvSharingManager::runOsascript(const QString &script,
                                                                   std::chrono::milliseconds limit) const
{
    if (!m_services.scripts)
        return {};
    const ProcessResult result = m_services.scripts->runForOutput(script, limit);
    if (!result.started || result.timedOut || result.crashed)
        return {};
    if (result.exitStatus != 0) {
        // The error number in the message is the only mark that tells a refusal by the system from
        // another error in the script.
        if (QString::fromUtf8(result.standardError).contains(QStringLiteral("-1743")))
            return {ScriptOutcome::Kind::denied, std::nullopt};
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(result.standardOutput);
    // Bytes that are not valid UTF-8 count as an output without text, not as a failure, so they
    // replace the last answer.
    if (decoder.hasError())
        return {ScriptOutcome::Kind::output, std::nullopt};
    // Takes off the line break that ends the printed result. What is left empty means that the
    // browser had no page to report.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {ScriptOutcome::Kind::output, std::nullopt};
    return {ScriptOutcome::Kind::output, trimmed};
}
