/*
 * Runs the application's shell: launch steps, activation, quit requests, the main window and the
 * menu-bar menu. Feature signals queue a refresh, which edits tagged rows in m_statusMenu and
 * passes the whole menu to the status item; a chosen row comes back as an action name that is
 * looked up in a table of methods. Posted work holds a weak pointer to m_alive and stops when that
 * has expired. Operations are callbacks that may be unset, so they are tested before they are
 * called. Signals can arrive from construction on, but refreshes have no effect until
 * didFinishLaunching has set up the status item.
 */
#include "Core/Managers/Shell/MacAppDelegate.h"

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Managers/Shell/MainThreadWatchdog.h"
#include "Core/Managers/Shell/PushNotificationManager.h"
#include "Core/Managers/Shell/UpdaterManager.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Core/Models/AppState.h"
#include "Core/Services/Analytics.h"
#include "Core/Services/DorvLogger.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"

#include <QHash>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

MacAppDelegate::MacAppDelegate(Services services, Operations operations, Features features, QObject *parent)
    : QObject(parent), m_services(services), m_operations(std::move(operations)), m_features(features)
{
    // The input manager keeps these hooks and may outlive this object. The weak pointer expires
    // with m_alive, after which the hooks do nothing.
    const std::weak_ptr<bool> alive = m_alive;
    m_features.input.setApplicationHooks(
        [this, alive] {
            if (alive.lock())
                m_services.alerts.beep();
        },
        [this, alive] {
            if (alive.lock())
                m_services.application.hide();
        },
        [this, alive] {
            if (alive.lock())
                showMainWindow();
        });
    // What the menu shows besides the countdown, which only an open menu needs.
    const auto refresh = [this] { scheduleStatusRefresh(); };
    DorvScreenManager &screen = m_features.screen;
    // The signals have one common type, so they can be connected in a loop. Several of them in the
    // same turn still cause one refresh, as scheduleStatusRefresh merges them.
    for (auto signal : {&DorvScreenManager::settingsChanged, &DorvScreenManager::isRunningChanged,
                        &DorvScreenManager::isBreakActiveChanged, &DorvScreenManager::isPausedChanged,
                        &DorvScreenManager::currentPauseReasonChanged})
        connect(&screen, signal, this, refresh);
    connect(&m_features.color, &DorvColorManager::isGrayscaleChanged, this, refresh);
    connect(&m_features.sharing, &DorvSharingManager::isMaskingChanged, this, refresh);
    connect(&m_features.input, &DorvInputManager::settingsChanged, this, refresh);
    connect(&m_features.input, &DorvInputManager::isDorvingChanged, this, refresh);
    connect(&m_features.output, &DorvOutputManager::isEnabledChanged, this, refresh);
    connect(&m_features.output, &DorvOutputManager::showInMenuBarChanged, this, refresh);
}

MacAppDelegate::~MacAppDelegate()
{
    *m_alive = false;
    // The delegate is cleared only while it is still this object, so one that somebody else has
    // set since stays in place.
    if (m_mainWindow && m_mainWindow->delegate() == this)
        m_mainWindow->setDelegate(nullptr);
}

std::unique_ptr<MacAppDelegate> MacAppDelegate::makeDefault(ShellApplication &application, StatusBar &statusBar,
                                                            LoginItem &loginItem, std::function<void()> showLogs,
                                                            std::function<void()> reportIssue)
{
    // The lambdas call shared() when they run, so a manager that is made on first use, such as
    // StrictModeManager, is not created by this function. The feature managers are fetched at once
    // because the constructor connects to their signals.
    PlatformServices &platform = PlatformServices::defaults();
    Operations operations;
    operations.startLogCapture = [] { DorvLogger::shared(); };
    operations.startWatchdog = [] { MainThreadWatchdog::shared().start(); };
    operations.analyticsProjectToken = [] {
        return Analytics::shared().configuration(Analytics::ConfigurationKey::projectToken);
    };
    operations.analyticsHost = [] { return Analytics::shared().configuration(Analytics::ConfigurationKey::host); };
    operations.startAnalytics = [](const QString &token, const QString &host) { Analytics::shared().start(token, host); };
    operations.hasStoredUser = [&platform] { return loadStoredCurrentUser(*platform.standardPreferences).has_value(); };
    operations.trackAppOpen = [](bool loggedIn) { Analytics::shared().trackAppOpen(loggedIn); };
    operations.cleanUpOrphanedRules = [] { MacDorvingManager::shared().cleanUpOrphanedRules(); };
    operations.resumeStrictMode = [] { StrictModeManager::shared().resumeAtLaunch(); };
    operations.setUpPushAtLaunch = [] { PushNotificationManager::shared().setUpAtLaunch(); };
    operations.refreshPermissions = [] { MacPermissionsManager::refreshShared(); };
    operations.restartRealtimeListener = [] { DataManager::shared().restartRealtimeListener(); };
    operations.checkForActiveSchedules = [] { MacScheduleManager::shared().checkForActiveSchedules(); };
    operations.isQuitBlocked = [] { return StrictModeManager::shared().isQuitBlocked(); };
    operations.showQuitBlockedAlert = [] { StrictModeManager::shared().showQuitBlockedAlert(); };
    operations.isAccessibilityGranted = [] { return AccessibilityManager::shared().isGranted(); };
    operations.promptForAccessibility = [] { AccessibilityManager::shared().promptAndPoll(); };
    operations.openAccessibilitySettingsAndPoll = [] { AccessibilityManager::shared().openSettingsAndPoll(); };
    operations.checkForUpdates = [] { UpdaterManager::shared().checkForUpdates(); };
    operations.showLogs = std::move(showLogs);
    operations.reportIssue = std::move(reportIssue);
    // Filled by position: the order here has to follow the order of the struct's fields.
    Services services{application,          statusBar,           loginItem,     *platform.standardPreferences,
                      *platform.mainLoop,   *platform.notifications, *platform.alerts};
    Features features{DorvScreenManager::shared(), DorvColorManager::shared(), DorvSharingManager::shared(),
                      DorvInputManager::shared(), DorvOutputManager::shared()};
    return std::make_unique<MacAppDelegate>(services, std::move(operations), features);
}

void MacAppDelegate::later(std::chrono::milliseconds delay, std::function<void()> task)
{
    // Timers that have fired are dropped before a new one is added, so the list holds little more
    // than pending work however often the application is activated.
    std::erase_if(m_delayed, [](const TimerHandle &timer) { return !timer || !timer->isActive(); });
    m_delayed.push_back(m_services.mainLoop.postAfter(delay, std::move(task)));
}

// Calling an empty std::function throws, so an operation that was left unset is skipped here.
static void run(const std::function<void()> &operation)
{
    if (operation)
        operation();
}

void MacAppDelegate::didFinishLaunching()
{
    m_services.application.setDarkAppearance();
    // Log capture starts ahead of the launch line, so that line can be captured too.
    run(m_operations.startLogCapture);
    run(m_operations.startWatchdog);
    consoleLog(QStringLiteral("✅ dorv macOS app launched"));

    const std::optional<QString> token =
        m_operations.analyticsProjectToken ? m_operations.analyticsProjectToken() : std::nullopt;
    const std::optional<QString> host = m_operations.analyticsHost ? m_operations.analyticsHost() : std::nullopt;
    // Both values are needed. If either is missing, analytics is not started and the opening of
    // the application is not tracked. When both exist, starting comes before the first event.
    if (token && host) {
        if (m_operations.startAnalytics)
            m_operations.startAnalytics(*token, *host);
        const bool loggedIn = m_operations.hasStoredUser && m_operations.hasStoredUser();
        if (m_operations.trackAppOpen)
            m_operations.trackAppOpen(loggedIn);
    } else {
        consoleLog(QStringLiteral("⚠️ Analytics config missing in Info.plist and env — analytics disabled"));
    }

    // This cleanup is repeated one second after each activation and whenever the main window is
    // shown.
    run(m_operations.cleanUpOrphanedRules);
    run(m_operations.resumeStrictMode);
    run(m_operations.setUpPushAtLaunch);
    run(m_operations.refreshPermissions);
    m_features.output.startIfNeeded();

    if (!m_services.preferences.boolForKey(hasDefaultedLaunchAtLoginKey)) {
        // Set before the attempt: a failure is not retried and a later choice of the user stands.
        m_services.preferences.setBool(hasDefaultedLaunchAtLoginKey, true);
        // Any other status is left as it is, yet the flag set above still uses up the one attempt.
        if (m_services.loginItem.status() == LoginItem::Status::notRegistered) {
            if (const std::optional<QString> error = m_services.loginItem.registerItem())
                consoleLog(QStringLiteral("❌ Failed to enable Launch at Login by default: ") + *error);
            else
                consoleLog(QStringLiteral("✅ Launch at Login enabled by default"));
        }
    }

    setUpStatusItem();
    // The window may not exist yet at launch. The first look comes after 0.5 s and up to 20 more
    // follow at the same distance, so the last one is about 10.5 s after this line.
    later(500ms, [this] { findMainWindow(20); });
}

void MacAppDelegate::handleDidBecomeActive()
{
    // AccessibilityManager listens for this notification and reads the trust again, so a grant
    // made in System Settings is noticed on return.
    m_services.notifications.post(applicationDidBecomeActiveNotification);
    // The delayed tasks of an earlier activation are not cancelled, so two activations in quick
    // succession run each of them twice.
    later(1s, [this] { run(m_operations.cleanUpOrphanedRules); });
    run(m_operations.restartRealtimeListener);
    later(2s, [this] { run(m_operations.checkForActiveSchedules); });
}

bool MacAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        showMainWindow();
    return true;
}

// The checks go by priority: the end of the desktop session, then strict mode, then where the
// request came from. Only a quit from the Dock reaches the last part, which puts the window away
// and keeps the process running in the menu bar.
TerminateReply MacAppDelegate::handleShouldTerminate(TerminationOrigin origin)
{
    // The end of the desktop session is never refused.
    if (origin == TerminationOrigin::sessionEnd)
        return TerminateReply::terminateNow;
    if (m_operations.isQuitBlocked && m_operations.isQuitBlocked()) {
        // The alert is modal, so it is posted: the refusal is returned first and the request does
        // not wait for the user to close the alert.
        m_services.mainLoop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock())
                run(m_operations.showQuitBlockedAlert);
        });
        return TerminateReply::terminateCancel;
    }
    if (!isQuitFromDock())
        return TerminateReply::terminateNow;

    ShellWindow *window = m_mainWindow;
    // A Dock quit can come before findMainWindow has succeeded. Visibility is not required here,
    // unlike there, so a window that is already hidden is accepted as well.
    if (!window) {
        for (ShellWindow *candidate : m_services.application.windows()) {
            if (candidate->canBecomeMain()) {
                adoptMainWindow(candidate);
                window = candidate;
                break;
            }
        }
    }
    if (window)
        putAway(*window);
    // The accessory policy takes the application out of the Dock; showMainWindow sets the regular
    // policy again.
    m_services.application.setActivationPolicy(ActivationPolicy::accessory);
    consoleLog(QStringLiteral("🔽 Dock quit — hidden to menu bar instead of terminating"));
    return TerminateReply::terminateCancel;
}

// True only for a quit Apple event whose sender is the Dock process. If the event, the sender's
// process id or its bundle id is missing, the answer is false and the request is handled as an
// ordinary quit.
bool MacAppDelegate::isQuitFromDock() const
{
    const std::optional<AppleEventInfo> event = m_services.application.currentAppleEvent();
    if (!event)
        return false;
    if (event->eventClass != QLatin1String("aevt") || event->eventId != QLatin1String("quit"))
        return false;
    if (!event->senderProcessId)
        return false;
    const std::optional<QString> bundle = m_services.application.bundleIdentifierOfProcess(*event->senderProcessId);
    return bundle && *bundle == QLatin1String("com.apple.dock");
}

void MacAppDelegate::putAway(ShellWindow &window)
{
    // Without a tray the window would be unreachable once hidden.
    if (m_statusItem && !m_statusItem->isAvailable())
        window.miniaturize();
    else
        window.orderOut();
}

bool MacAppDelegate::hideToMenuBar(ShellWindow &window)
{
    // The same steps as for a Dock quit, so both ways of hiding leave a state that showMainWindow
    // can undo.
    putAway(window);
    m_services.application.setActivationPolicy(ActivationPolicy::accessory);
    consoleLog(QStringLiteral("🔽 App hidden to menu bar"));
    return false;
}

void MacAppDelegate::adoptMainWindow(ShellWindow *window)
{
    // A former window lets go of this delegate before the new one takes it, so callbacks of the
    // old window no longer arrive here. Adopting the same window again skips this step.
    if (m_mainWindow && m_mainWindow != window && m_mainWindow->delegate() == this)
        m_mainWindow->setDelegate(nullptr);
    m_mainWindow = window;
    window->setDelegate(this);
}

void MacAppDelegate::findMainWindow(int retries)
{
    for (ShellWindow *window : m_services.application.windows()) {
        // Only a visible window counts at this stage; a hidden one is passed over and looked for
        // again at the next try.
        if (window->isVisible() && window->canBecomeMain()) {
            adoptMainWindow(window);
            consoleLog(QStringLiteral("✅ Window delegate set up"));
            return;
        }
    }
    // A call with 0 still looks once and then gives up, so starting with 20 makes 21 looks.
    // showMainWindow and the Dock quit search for themselves if none succeeded.
    if (retries < 1)
        return;
    later(500ms, [this, retries] { findMainWindow(retries - 1); });
}

void MacAppDelegate::showMainWindow()
{
    run(m_operations.cleanUpOrphanedRules);
    // The regular policy comes first, undoing the accessory one, so the application is an ordinary
    // Dock application again by the time it is activated.
    m_services.application.setActivationPolicy(ActivationPolicy::regular);
    m_services.application.unhide();
    m_services.application.activate(true);

    ShellWindow *window = m_mainWindow;
    // Without an adopted window, the first one that can become main is taken, even if hidden.
    if (!window) {
        const QList<ShellWindow *> windows = m_services.application.windows();
        for (ShellWindow *candidate : windows) {
            if (candidate->canBecomeMain()) {
                window = candidate;
                break;
            }
        }
        if (!window) {
            // The second pass is looser: any window with a title bar that is not a panel will do.
            // If this finds nothing too, the application is activated without a window.
            for (ShellWindow *candidate : windows) {
                if (candidate->hasTitleBar() && !candidate->isPanel()) {
                    window = candidate;
                    break;
                }
            }
        }
        if (window)
            adoptMainWindow(window);
    }
    if (window) {
        window->makeKeyAndOrderFront();
        const QRect frame = window->frame();
        const QList<QRect> screens = m_services.application.screenVisibleFrames();
        // Any overlap with a screen counts. On a single 1440 by 900 screen at the origin, a window
        // 800 wide starting at x 1400 still shows 40 points and stays, while one starting at x
        // 2000 is centered. With no screens listed the window is centered as well.
        const bool onScreen =
            std::any_of(screens.begin(), screens.end(), [&frame](const QRect &screen) { return screen.intersects(frame); });
        if (!onScreen)
            window->center();
    }
    consoleLog(QStringLiteral("🔼 App shown from menu bar"));
}

void MacAppDelegate::showAccessibilityAlert()
{
    // The request comes from the menu bar, where another application may be in front, so this one
    // is brought forward before the alert opens.
    m_services.alerts.activateApplication(true);
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = QStringLiteral("Accessibility Permission Required");
    alert.informativeText = QStringLiteral("Dorv Input needs Accessibility permission to dorv the keyboard and "
                                           "touchpad. Grant it, then start dorving again.");
    alert.buttons = {QStringLiteral("Grant Permission"), QStringLiteral("Open Settings"),
                     QStringLiteral("Cancel")};
    // The result is the position in the button list above, so a change of the order there needs
    // the same change here. Both granting ways also start a poll in the default operations, which
    // lets the new trust be noticed without another click.
    switch (m_services.alerts.runModal(alert)) {
    case 0:
        run(m_operations.promptForAccessibility);
        break;
    case 1:
        run(m_operations.openAccessibilitySettingsAndPoll);
        break;
    default:
        break;
    }
}

// Rows with a tag are the ones later code finds and rewrites, so their titles here are just
// starting values; rows with tag 0 stay as built. The sharing, input and output rows start hidden
// until their features' state says otherwise. Each action name must also be a key in
// performMenuAction, or choosing the row does nothing.
StatusMenu MacAppDelegate::builtStatusMenu()
{
    const auto row = [](QString title, int tag, QString key, QString action, bool enabled, bool hidden,
                        int indentation) {
        StatusMenuItem item;
        item.title = std::move(title);
        item.tag = tag;
        item.keyEquivalent = std::move(key);
        item.action = std::move(action);
        item.isEnabled = enabled;
        item.isHidden = hidden;
        item.indentationLevel = indentation;
        return item;
    };
    StatusMenu menu;
    menu.items = {
        row(QStringLiteral("Dorv Screen"), 0, {}, {}, false, false, 0),
        StatusMenuItem::separator(),
        row(QStringLiteral("Next break: --:--"), eyeBreakTag, {}, {}, false, false, 1),
        row(QStringLiteral("Pause"), pauseTag, QStringLiteral("p"), QStringLiteral("togglePause"), true, false, 1),
        row(QStringLiteral("Turn Grayscale On"), grayscaleTag, QStringLiteral("g"), QStringLiteral("toggleGrayscale"),
            true, false, 1),
        row(QStringLiteral("Stop Dorv Sharing"), sharingTag, QStringLiteral("s"), QStringLiteral("stopDorvSharing"),
            true, true, 1),
        StatusMenuItem::separator(),
        row(QStringLiteral("Start Input Dorving"), inputTag, QStringLiteral("i"), QStringLiteral("toggleDorvInput"),
            true, true, 0),
        row(QStringLiteral("Turn Dorv Output Off"), outputTag, QStringLiteral("b"), QStringLiteral("toggleDorvOutput"),
            true, true, 0),
        row(QStringLiteral("Open Dorv"), 0, QStringLiteral("o"), QStringLiteral("openMainWindow"), true, false, 0),
        StatusMenuItem::separator(),
        row(QStringLiteral("Check for Updates…"), 0, QStringLiteral("u"), QStringLiteral("checkForUpdates"), true,
            false, 0),
        row(QStringLiteral("Show Logs"), 0, QStringLiteral("l"), QStringLiteral("showLogs"), true, false, 0),
        row(QStringLiteral("Report Issue..."), 0, QStringLiteral("r"), QStringLiteral("reportIssue"), true, false, 0),
        StatusMenuItem::separator(),
        row(QStringLiteral("Quit Dorv"), quitTag, QStringLiteral("q"), QStringLiteral("quitApp"), true, false, 0),
    };
    return menu;
}

void MacAppDelegate::showFeatureRows(StatusMenu &menu) const
{
    // A feature this desktop cannot do keeps its row, disabled and saying why.
    if (StatusMenuItem *item = menu.itemWithTag(grayscaleTag)) {
        // Availability is checked before the state, because an on or off title would suggest that
        // a click could change something.
        item->isEnabled = m_features.color.isAvailable();
        if (!item->isEnabled)
            item->title = QStringLiteral("Grayscale (not on this desktop)");
        else
            item->title = m_features.color.isGrayscale() ? QStringLiteral("Turn Grayscale Off")
                                                         : QStringLiteral("Turn Grayscale On");
    }
    if (StatusMenuItem *item = menu.itemWithTag(inputTag)) {
        // Whether the row is shown depends on the user's setting alone, so an unavailable feature
        // can appear as a disabled row.
        item->isHidden = !m_features.input.settings().showInMenuBar;
        item->isEnabled = m_features.input.isAvailable();
        if (!item->isEnabled)
            item->title = QStringLiteral("Input Dorving (not on this desktop)");
        else
            item->title = m_features.input.isDorving() ? QStringLiteral("Stop Input Dorving")
                                                       : QStringLiteral("Start Input Dorving");
    }
}

void MacAppDelegate::setUpStatusItem()
{
    m_statusItem = m_services.statusBar.makeStatusItem();
    m_statusItem->setImage(menuBarIconResource, QStringLiteral("eye"), QStringLiteral("Dorv Screen"));
    // The menu is kept as a member because every refresh edits this copy and passes it on whole.
    m_statusMenu = builtStatusMenu();
    // Filled in before the menu is handed over, so features this desktop lacks are marked from the
    // beginning. Other rows keep their starting titles until the first refresh.
    showFeatureRows(m_statusMenu);
    m_statusItem->setMenu(m_statusMenu, [this](const QString &action) { performMenuAction(action); });
    m_statusMenuOpen = false;
    m_statusItem->setMenuVisibilityHandler([this](bool open) { statusMenuVisibilityChanged(open); });
    m_statusItem->setActivationHandler([this] { openMainWindow(); });
    // The menu is closed now, so this timer brings one refresh after a second and then ends
    // itself.
    startStatusUpdateTimer();
}

void MacAppDelegate::startStatusUpdateTimer()
{
    std::weak_ptr<bool> alive = m_alive;
    m_statusUpdateTimer = m_services.mainLoop.repeating(1s, [this, alive] {
        // The refresh runs as its own piece of main-loop work, never inside the timer's callback.
        m_services.mainLoop.post([this, alive] {
            if (!alive.lock())
                return;
            refreshStatusMenu();
            // Nobody sees the countdown while the menu is closed, so the timer stops instead of
            // waking the program each second. Changes of state still arrive through the signals.
            // Resetting here is possible because this work runs outside the timer's callback.
            if (!m_statusMenuOpen)
                m_statusUpdateTimer.reset();
        });
    });
}

void MacAppDelegate::statusMenuVisibilityChanged(bool open)
{
    // A repeated report of the same state is ignored; otherwise a second "open" would restart the
    // one-second rhythm.
    if (open == m_statusMenuOpen)
        return;
    m_statusMenuOpen = open;
    if (!open) {
        m_statusUpdateTimer.reset();
        return;
    }
    // The menu is about to be drawn: it shows the current state, then counts from here.
    refreshStatusMenu();
    // This replaces a timer that may be left from setup, so the next tick comes a full second
    // after opening.
    startStatusUpdateTimer();
}

void MacAppDelegate::scheduleStatusRefresh()
{
    // One waiting refresh is enough: it reads the state when it runs, so three signals in one turn
    // still end in a single update with the latest values.
    if (m_statusRefreshScheduled)
        return;
    m_statusRefreshScheduled = true;
    m_services.mainLoop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        // Cleared before the refresh, so a change that is signalled while the menu is being
        // updated queues another one and is not lost.
        m_statusRefreshScheduled = false;
        refreshStatusMenu();
    });
}

QString MacAppDelegate::countdownText(double seconds)
{
    // Infinity and NaN have no time to show, so they give dashes.
    if (!std::isfinite(seconds))
        return QStringLiteral("--:--");
    // Clamped before the conversion, which is undefined outside the integer's range.
    const qint64 whole = qint64(std::clamp(std::trunc(seconds), 0.0, 1e15));
    // 125.9 seconds is cut to 125 and gives "02:05". Minutes are not turned into hours, so 3725
    // gives "62:05", and a negative time gives "00:00".
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

void MacAppDelegate::refreshStatusMenu()
{
    // The constructor connects the signals before a status item exists, so an early refresh has
    // nothing to update and returns.
    if (!m_statusItem || !m_statusItem->hasMenu())
        return;
    StatusMenu &menu = m_statusMenu;
    const DorvScreenManager &screen = m_features.screen;
    if (StatusMenuItem *item = menu.itemWithTag(eyeBreakTag)) {
        // The first match wins: disabled hides everything else, and a pause during a break shows
        // as paused. A pause without a stored reason is shown as "Manual".
        if (!screen.settings().isEnabled)
            item->title = QStringLiteral("Disabled");
        else if (screen.isPaused())
            item->title = QStringLiteral("Paused: ") + screen.currentPauseReason().value_or(QStringLiteral("Manual"));
        else if (screen.isBreakActive())
            item->title = QStringLiteral("Break active: ") + countdownText(double(screen.remainingBreakSeconds()));
        else
            item->title = QStringLiteral("Next break: ") + countdownText(screen.timeUntilNextBreak());
    }
    if (StatusMenuItem *item = menu.itemWithTag(pauseTag))
        item->title = screen.isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause");
    if (StatusMenuItem *item = menu.itemWithTag(quitTag)) {
        // The row only reflects the block. handleShouldTerminate asks again at the actual request,
        // so a row that is out of date can't get round strict mode.
        const bool blocked = m_operations.isQuitBlocked && m_operations.isQuitBlocked();
        item->isEnabled = !blocked;
        item->title = blocked ? QStringLiteral("Quit Dorv (Strict Mode)") : QStringLiteral("Quit Dorv");
    }
    showFeatureRows(menu);
    if (StatusMenuItem *item = menu.itemWithTag(sharingTag))
        item->isHidden = !m_features.sharing.isMasking();
    if (StatusMenuItem *item = menu.itemWithTag(outputTag)) {
        item->isHidden = !m_features.output.showInMenuBar();
        item->title = m_features.output.isEnabled() ? QStringLiteral("Turn Dorv Output Off")
                                                    : QStringLiteral("Turn Dorv Output On");
    }
    // The edits above touched just the local copy; this call makes them visible in one go.
    m_statusItem->updateMenu(menu);
}

void MacAppDelegate::togglePause()
{
    // The state is read when the posted work runs, not at the click, so two quick clicks pause and
    // resume again instead of both doing the same.
    m_services.mainLoop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        DorvScreenManager &screen = m_features.screen;
        if (screen.isPaused()) {
            screen.setIsPaused(false);
            // The flag and the reason change together; a reason left behind would belong to a
            // pause that is over.
            screen.setCurrentPauseReason(std::nullopt);
        } else {
            screen.setIsPaused(true);
            screen.setCurrentPauseReason(DorvScreenManager::manualPauseReason);
        }
    });
}

void MacAppDelegate::toggleGrayscale()
{
    m_services.mainLoop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        // The new value is worked out inside the posted work, so it is the opposite of the state
        // at that time.
        if (alive.lock())
            m_features.color.setGrayscale(!m_features.color.isGrayscale());
    });
}

void MacAppDelegate::stopDorvSharing()
{
    m_services.mainLoop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        // Set before masking stops, so code that reacts to the stop can already see that the user
        // asked for it.
        m_features.sharing.setUserManuallyStopped(true);
        m_features.sharing.stopMasking();
        consoleLog(
            QStringLiteral("DorvSharing: User manually stopped masking - will re-enable on next sharing session"));
    });
}

void MacAppDelegate::toggleDorvInput()
{
    m_services.mainLoop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        // Stopping comes first and needs neither availability nor permission, so running dorving
        // can be ended even after trust was withdrawn. Starting needs both. On a desktop without
        // the feature no alert appears, since granting permission would not help.
        if (m_features.input.isDorving())
            m_features.input.stopDorving();
        else if (!m_features.input.isAvailable())
            return;
        else if (m_operations.isAccessibilityGranted && m_operations.isAccessibilityGranted())
            m_features.input.startDorving();
        else
            showAccessibilityAlert();
    });
}

void MacAppDelegate::toggleDorvOutput()
{
    // No menu update is needed here: isEnabledChanged is connected to the refresh.
    m_services.mainLoop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            m_features.output.setEnabled(!m_features.output.isEnabled());
    });
}

void MacAppDelegate::checkForUpdates()
{
    run(m_operations.checkForUpdates);
}

void MacAppDelegate::showLogs()
{
    run(m_operations.showLogs);
}

void MacAppDelegate::reportIssue()
{
    run(m_operations.reportIssue);
}

void MacAppDelegate::quitApp()
{
    // Sent as a request and not as a session end, so strict mode can still refuse it in
    // handleShouldTerminate.
    m_services.application.terminate(TerminationOrigin::request);
}

void MacAppDelegate::performMenuAction(const QString &action)
{
    // Built once on first use. The keys have to match the action names in builtStatusMenu letter
    // for letter.
    static const QHash<QString, void (MacAppDelegate::*)()> actions{
        {QStringLiteral("togglePause"), &MacAppDelegate::togglePause},
        {QStringLiteral("toggleGrayscale"), &MacAppDelegate::toggleGrayscale},
        {QStringLiteral("stopDorvSharing"), &MacAppDelegate::stopDorvSharing},
        {QStringLiteral("toggleDorvInput"), &MacAppDelegate::toggleDorvInput},
        {QStringLiteral("toggleDorvOutput"), &MacAppDelegate::toggleDorvOutput},
        {QStringLiteral("openMainWindow"), &MacAppDelegate::openMainWindow},
        {QStringLiteral("checkForUpdates"), &MacAppDelegate::checkForUpdates},
        {QStringLiteral("showLogs"), &MacAppDelegate::showLogs},
        {QStringLiteral("reportIssue"), &MacAppDelegate::reportIssue},
        {QStringLiteral("quitApp"), &MacAppDelegate::quitApp},
    };
    // An unknown name gives a null method pointer and is ignored.
    if (const auto method = actions.value(action))
        (this->*method)();
}
