#pragma once

#include "Platform/Desktop/ShellApplication.h"
#include "Platform/Desktop/StatusItem.h"
#include "Platform/Runtime/MainLoop.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Alerts;
class DorvColorManager;
class DorvInputManager;
class DorvOutputManager;
class DorvScreenManager;
class DorvSharingManager;
class LoginItem;
class NotificationCenter;
class Preferences;

// The application object's delegate and the main window's window delegate: the launch
// sequence, hiding to the menu bar on close and on a Dock quit, bringing the window back, the
// quit rules of strict mode, the work of each activation, and the menu-bar item with its menu.
// The menu is refreshed once 1 s after it is built, then every second while it is open and
// whenever a feature's state it shows changes; a closed menu costs no wake-ups. Main thread
// only; delayed work is cancelled with the delegate.
class MacAppDelegate : public QObject, public ApplicationDelegate, public WindowDelegate {
    Q_OBJECT

public:
    struct Services {
        ShellApplication &application;
        StatusBar &statusBar;
        LoginItem &loginItem;
        Preferences &preferences;
        MainLoop &mainLoop;
        // Where becoming active is posted for the managers that observe it.
        NotificationCenter &notifications;
        Alerts &alerts;
    };

    // What the delegate asks of the rest of the program, one operation each.
    struct Operations {
        std::function<void()> startLogCapture;
        std::function<void()> startWatchdog;
        std::function<std::optional<QString>()> analyticsProjectToken;
        std::function<std::optional<QString>()> analyticsHost;
        std::function<void(const QString &token, const QString &host)> startAnalytics;
        std::function<bool()> hasStoredUser;
        std::function<void(bool loggedIn)> trackAppOpen;
        std::function<void()> cleanUpOrphanedRules;
        // Strict mode's watcher, when strict mode is on.
        std::function<void()> resumeStrictMode;
        // The notification centre's and messaging delegates, the authorization request and the
        // sign-in state listener.
        std::function<void()> setUpPushAtLaunch;
        std::function<void()> refreshPermissions;
        std::function<void()> restartRealtimeListener;
        std::function<void()> checkForActiveSchedules;
        std::function<bool()> isQuitBlocked;
        std::function<void()> showQuitBlockedAlert;
        std::function<bool()> isAccessibilityGranted;
        // The trust check with the system's prompt, then the poll.
        std::function<void()> promptForAccessibility;
        std::function<void()> openAccessibilitySettingsAndPoll;
        std::function<void()> checkForUpdates;
        std::function<void()> showLogs;
        std::function<void()> reportIssue;
    };

    struct Features {
        DorvScreenManager &screen;
        DorvColorManager &color;
        DorvSharingManager &sharing;
        DorvInputManager &input;
        DorvOutputManager &output;
    };

    static inline const QString hasDefaultedLaunchAtLoginKey = QStringLiteral("HasDefaultedLaunchAtLogin");
    static inline const QString menuBarIconResource = QStringLiteral(":/qt/qml/Dorv/Images/MenuBarIcon.svg");
    static constexpr int eyeBreakTag = 100;
    static constexpr int pauseTag = 101;
    static constexpr int quitTag = 102;
    static constexpr int sharingTag = 103;
    static constexpr int grayscaleTag = 104;
    static constexpr int inputTag = 105;
    static constexpr int outputTag = 106;

    MacAppDelegate(Services services, Operations operations, Features features, QObject *parent = nullptr);
    ~MacAppDelegate() override;

    // The program's delegate on its default services and the shared managers; the log and
    // issue-report windows are the views' to give.
    static std::unique_ptr<MacAppDelegate> makeDefault(ShellApplication &application, StatusBar &statusBar,
                                                       LoginItem &loginItem, std::function<void()> showLogs,
                                                       std::function<void()> reportIssue);

    // ApplicationDelegate.
    void applicationDidFinishLaunching() override { didFinishLaunching(); }
    void applicationDidBecomeActive() override { handleDidBecomeActive(); }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    TerminateReply applicationShouldTerminate(TerminationOrigin origin) override { return handleShouldTerminate(origin); }
    // WindowDelegate.
    bool windowShouldClose(ShellWindow &window) override { return hideToMenuBar(window); }

    void didFinishLaunching();
    void handleDidBecomeActive();
    TerminateReply handleShouldTerminate(TerminationOrigin origin = TerminationOrigin::request);
    bool isQuitFromDock() const;
    bool hideToMenuBar(ShellWindow &window);
    void findMainWindow(int retries);
    Q_INVOKABLE void showMainWindow();
    void showAccessibilityAlert();

    // The menu-bar item and its menu.
    void setUpStatusItem();
    void startStatusUpdateTimer();
    void refreshStatusMenu();
    // The menu opened (refreshed at once, then every second) or closed (the ticking stops).
    void statusMenuVisibilityChanged(bool open);
    static StatusMenu builtStatusMenu();
    // The grayscale and input rows as their managers stand.
    void showFeatureRows(StatusMenu &menu) const;
    // "mm:ss" of whole seconds; minutes are not capped. Not a finite number: "--:--"; below
    // zero: "00:00".
    static QString countdownText(double seconds);

    // Menu actions.
    void togglePause();
    void toggleGrayscale();
    void stopDorvSharing();
    void toggleDorvInput();
    void toggleDorvOutput();
    void openMainWindow() { showMainWindow(); }
    void checkForUpdates();
    void showLogs();
    void reportIssue();
    void quitApp();
    // Runs the menu action of that name.
    void performMenuAction(const QString &action);

    StatusItem *statusItem() const { return m_statusItem.get(); }
    const StatusMenu &statusMenu() const { return m_statusMenu; }
    bool hasStatusUpdateTimer() const { return m_statusUpdateTimer != nullptr; }
    ShellWindow *mainWindow() const { return m_mainWindow; }

private:
    void adoptMainWindow(ShellWindow *window);
    // Off the screen: into the tray, or minimised when the desktop has none.
    void putAway(ShellWindow &window);
    void later(std::chrono::milliseconds delay, std::function<void()> task);
    // One refresh on the next turn of the loop, however many changes come before it.
    void scheduleStatusRefresh();

    Services m_services;
    Operations m_operations;
    Features m_features;
    std::unique_ptr<StatusItem> m_statusItem;
    StatusMenu m_statusMenu;
    TimerHandle m_statusUpdateTimer;
    bool m_statusMenuOpen = false;
    bool m_statusRefreshScheduled = false;
    ShellWindow *m_mainWindow = nullptr;
    std::vector<TimerHandle> m_delayed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
