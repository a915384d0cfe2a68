#pragma once

#include "Platform/Browser/BrowserProtocol.h"

#include "Core/Models/DorvSharingSettings.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/Workspace.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSizeF>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AccessibilityManager;
class AudioSystem;
class Clock;
class CoverWindow;
class DesktopSession;
class EventMonitor;
class MacPermissionsManager;
class MainLoop;
class MaskPanel;
class MaskWindows;
class Preferences;
class ScreenCasts;
class ScriptRunner;
class SerialQueue;
class Timer;
class UserNotifications;
class WindowList;
struct ScrollWheelEvent;
struct WindowListEntry;
class BrowserService;

// What screen-share masking runs on. Preferences, main loop and clock are required; without one
// of the others its part does nothing (no windows: nothing is detected or masked).
struct DorvSharingServices {
    Preferences *preferences = nullptr;
    MainLoop *mainLoop = nullptr;
    Clock *clock = nullptr;
    WindowList *windows = nullptr;
    Workspace *workspace = nullptr;
    AudioSystem *audio = nullptr;
    UserNotifications *userNotifications = nullptr;
    MaskWindows *maskWindows = nullptr;
    EventTap *eventTap = nullptr;
    EventMonitor *eventMonitor = nullptr;
    // Browser scripts run on this queue, one at a time, and their outcomes come back to the loop.
    ScriptRunner *scripts = nullptr;
    SerialQueue *scriptQueue = nullptr;
    MacPermissionsManager *permissions = nullptr;
    AccessibilityManager *accessibility = nullptr;
    // Screen casts of other processes: one more sign of sharing beside the windows and microphones.
    ScreenCasts *screenCasts = nullptr;
    // The debug trace file; empty for none.
    QString debugTracePath;
    // None is a session where masks can be shown.
    const DesktopSession *session = nullptr;
    // Browsers with Dorv's extension: their windows are read through it, on the script queue.
    BrowserService *browsers = nullptr;
};

// Screen-share masking: detects that the screen is shared, covers the windows of the masked
// apps and websites with masks that follow them, and covers every screen while the window
// system moves windows wholesale. Everything runs on the main loop.
class DorvSharingManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMasking READ isMasking NOTIFY isMaskingChanged)
    Q_PROPERTY(bool isScreenSharingDetected READ isScreenSharingDetected NOTIFY isScreenSharingDetectedChanged)
    Q_PROPERTY(bool userManuallyStopped READ userManuallyStopped WRITE setUserManuallyStopped NOTIFY
                   userManuallyStoppedChanged)

public:
    static inline const QString settingsKey = QStringLiteral("DorvSharingSettings");
    static inline const QString maskedAppsKey = QStringLiteral("DorvSharingMaskedApps");
    static inline const QString maskedWebsitesKey = QStringLiteral("DorvSharingMaskedWebsites");
    // The browsers whose automation masking asks for, in order.
    static const QStringList &automationBrowsers();
    // The browsers whose windows the refresh tick tracks.
    static const QStringList &trackedBrowsers();
    static const QString safariScript;
    static const QString chromeScript;
    static const QString arcScript;
    static const QString braveScript;
    static constexpr quint64 eventTapMask = 3762291714ULL;

    // A script's outcome.
    struct ScriptOutcome {
        enum class Kind { output, denied, failed };
        Kind kind = Kind::failed;
        std::optional<QString> text;
        bool operator==(const ScriptOutcome &) const = default;
    };
    // An event the application monitors saw: type 22 scroll, 29 gesture, 31 swipe.
    struct MonitoredEvent {
        quint32 type = 0;
        double deltaX = 0;
        double deltaY = 0;
        int touchCount = -1;
    };

    explicit DorvSharingManager(DorvSharingServices services, QObject *parent = nullptr);
    ~DorvSharingManager() override;

    static DorvSharingManager &shared();

    // Observed state.
    const DorvSharingSettings &settings() const { return m_settings; }
    void setSettings(const DorvSharingSettings &settings);
    bool isMasking() const { return m_isMasking; }
    bool isScreenSharingDetected() const { return m_isScreenSharingDetected; }
    const QList<MaskedApp> &maskedApps() const { return m_maskedApps; }
    const QList<MaskedWebsite> &maskedWebsites() const { return m_maskedWebsites; }
    const QSet<QString> &temporarilyUndorvedItems() const { return m_temporarilyUndorvedItems; }
    bool userManuallyStopped() const { return m_userManuallyStopped; }
    void setUserManuallyStopped(bool stopped);
    bool hasCompletedStartup() const { return m_hasCompletedStartup; }
    // Why masks cannot be shown in this session, in the words of the sharing tab; empty where
    // they can. There detection still runs, whatever the stored switch, and starts no masking.
    QString sessionLimitation() const;
    bool canShowMasks() const { return sessionLimitation().isEmpty(); }
    bool isDetectionRunning() const { return bool(m_sharingDetectionTimer); }

    // Masking on and off.
    Q_INVOKABLE void startMasking();
    Q_INVOKABLE void stopMasking();
    // The user's stop: masking stays off until the current sharing has ended.
    Q_INVOKABLE void stopMaskingManually();
    Q_INVOKABLE void stopSharingDetection();

    // The masked lists.
    void addMaskedApp(const MaskedApp &app);
    void addMaskedWebsite(const MaskedWebsite &website);
    // Removes every entry of that bundle identifier, stores the lists and lifts the app's masks.
    Q_INVOKABLE void removeMaskedApp(const QString &bundleIdentifier);
    Q_INVOKABLE void removeMaskedWebsite(const QString &domain);
    Q_INVOKABLE void temporarilyUndorv(const QString &overlayKey);

    void loadSettings();
    void saveSettings();
    void loadMaskedLists();
    void saveMaskedLists();
    void startOverlayUpdateTimer();
    // The refresh tick's cadence: every 5 ms while a mask or the cover is up, or where the
    // window list cannot tell its changes; else when the windows change or a page reader
    // answers, and every second besides (half a second while websites are masked).
    void updateTickCadence();
    std::chrono::milliseconds tickInterval() const { return m_tickInterval; }
    // How many refresh ticks ran; for the benchmark.
    quint64 tickCount() const { return m_tickCount; }
    void addWorkspaceObservers();
    void removeWorkspaceObservers();
    void postMaskingActiveNotification();
    void postMaskingStoppedNotification();
    void appendSharingDebugTrace(const QString &message);

    // Detection.
    Q_INVOKABLE void startSharingDetection();
    void updateSharingState();
    bool detectSharing();
    bool sharingHasRequiredPermissions() const;
    // Whether the other windows can be read: the screen-recording consent.
    bool canReadWindows() const;
    // Whether detection has any signal: the windows, or screen casts and microphones, which
    // need no consent (a Wayland desktop refuses the windows).
    bool canDetectSharing() const;
    bool isAnyInputDeviceRunning() const;
    bool detectSharingWindow();
    bool detectScreenCast();

    // App masks.
    void createMasksForMaskedApps();
    void createMasksForApp(const QString &bundleIdentifier);
    void removeMasksForApp(const QString &bundleIdentifier);
    void removeAllMasks();
    static std::optional<RunningApplication> runningApplicationWithBundleId(const QList<RunningApplication> &apps,
                                                                            const QString &bundleIdentifier);
    // As runningApplicationWithBundleId on runningApps(), by hash during a tick.
    std::optional<RunningApplication> runningApp(const QString &bundleIdentifier) const;
    // Every running process of the app: those with its id, else those with one of its desktop
    // ids. An app runs as several processes (its copies, a launcher and the program it starts).
    QList<qint64> processesOfApp(const QString &bundleIdentifier) const;
    // The lookups over the last listing, made again when it is read again or the masked apps
    // changed.
    void updateTickTables();
    QStringList unseenOverlayKeys(const QSet<QString> &seen) const;
    QStringList overlayKeys() const;

    // The refresh tick and transition tracking.
    void updateOverlays();
    void recordNormalWindowSize(quint32 windowNumber, QSizeF size);
    std::optional<QSizeF> normalWindowSize(quint32 windowNumber) const;
    bool isInTransition() const { return m_isInTransition; }
    bool isInMissionControl() const { return m_isInMissionControl; }
    void setIsInMissionControl(bool value) { m_isInMissionControl = value; }
    int transitionStableCount() const { return m_transitionStableCount; }
    int xMovementStableCount() const { return m_xMovementStableCount; }
    int transitionOverlayHideCountdown() const { return m_transitionOverlayHideCountdown; }

    // Website masks.
    void updateChromeWindowMasks(const QList<WindowListEntry> &windows, QSet<QString> &live);
    // `page`: where the window shows its page (top-left coordinates); the mask covers that.
    void placeBrowserWindowMask(const WindowListEntry &w, const QString &key, bool masked, double screenHeight,
                                QSet<QString> &live, const std::optional<QRect> &page = std::nullopt);
    // The masks of a browser served by the extension: each of its windows is matched to its
    // listing entry, and masked while its active tab shows a masked site or cannot be read.
    void updateExtensionWindowMasks(const QString &browserId, const QList<WindowListEntry> &windows,
                                    QSet<QString> &live);
    void updateWebsiteMasks();
    void createMasksForBrowser(const QString &bundleIdentifier);
    // The first masked website the text matches: by the domain, then (with `byLabel`) by the
    // domain's first label. An empty domain or label matches nothing.
    std::optional<MaskedWebsite> matchingWebsite(const QString &text, bool byLabel) const;

    // Transition cover.
    void startEventTapMonitoring();
    void startEventMonitors();
    void stopEventMonitors();
    void handleTappedEvent(const TappedEvent &event);
    void handleMonitoredEvent(const MonitoredEvent &event);
    void handleTouchEvent(int touchCount);
    void handleMissionControlToggle();
    void handleMissionControlExit();
    void handleSpaceSwitch();
    void createFullScreenOverlays();
    void removeFullScreenOverlays();
    void showTransitionOverlay();
    void hideTransitionOverlay();
    bool hasEventTap() const { return bool(m_eventTap); }
    int persistentOverlayCount() const { return int(m_persistentOverlays.size()); }
    int transitionOverlayCount() const { return int(m_transitionOverlays.size()); }
    quint32 fadeToken() const { return m_fadeToken; }

    // Browser page readers.
    using ChromeListing = QList<QPair<QString, QString>>;
    std::optional<QString> activeSafariURL();
    std::optional<QString> activeArcURL();
    std::optional<QString> activeBraveURL();
    ChromeListing chromeWindowURLs();
    std::optional<QString> firefoxWindowTitles();
    std::optional<QString> cachedScriptResult(const QString &script, const QString &browserName);
    void refreshScriptResult(const QString &script, const QString &browserName);
    void storeScriptResult(const QString &script, const QString &browserName, const ScriptOutcome &outcome);
    ScriptOutcome runOsascript(const QString &script, std::chrono::milliseconds limit) const;
    static std::optional<QString> bundleIdForBrowserName(const QString &name);
    static ChromeListing parseChromeListing(const std::optional<QString> &text);
    // The address of the window's title in the listing: the same title, else the longest of the
    // titles of at least 10 characters that one starts with the other.
    static std::optional<QString> chromeAddressForTitle(const ChromeListing &listing, const QString &title);
    const QSet<QString> &deniedApps() const { return m_deniedApps; }
    bool isScriptInFlight(const QString &script) const { return m_scriptFetchesInFlight.contains(script); }

signals:
    void isMaskingChanged();
    void isScreenSharingDetectedChanged();
    void userManuallyStoppedChanged();
    void settingsChanged();
    void maskedAppsChanged();
    void maskedWebsitesChanged();
    void temporarilyUndorvedItemsChanged();

private:
    struct ScriptCacheEntry {
        std::optional<QString> result;
        qint64 storedAtMs = 0;
    };

    qint64 nowMs() const;
    QList<RunningApplication> runningApps() const;
    QList<RunningApplication> runningApplicationsForTick(const QList<WindowListEntry> &windows);
    void forgetRunningApplications();
    std::optional<double> primaryScreenHeight() const;
    void setIsMasking(bool value);
    void setIsScreenSharingDetected(bool value);
    void closePanel(const QString &key);
    void removePanelsWithPrefix(const QString &prefix);
    void placeMask(const QString &key, const QRectF &frame, quint32 windowNumber);
    bool isShrunk(quint32 windowNumber, QSizeF size) const;
    void rateLimitedSpaceSwitch(const QString &logLine);
    void startTransition();
    void websitePassForBrowser(const QString &bundleIdentifier, const std::optional<QString> &text,
                               const QList<WindowListEntry> &windows, QSet<QString> &live);
    std::optional<QString> ownerWindowTitle(const QString &ownerName, const QString &bundleIdentifier);

    DorvSharingServices m_services;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    DorvSharingSettings m_settings;
    bool m_isMasking = false;
    bool m_isScreenSharingDetected = false;
    QList<MaskedApp> m_maskedApps;
    QList<MaskedWebsite> m_maskedWebsites;
    QSet<QString> m_temporarilyUndorvedItems;

    std::unique_ptr<Timer> m_sharingDetectionTimer;
    std::unique_ptr<Timer> m_overlayUpdateTimer;
    std::chrono::milliseconds m_tickInterval{0};
    std::shared_ptr<void> m_windowChanges;
    // Set while a tick asked for by a change waits on the main loop.
    std::shared_ptr<std::atomic<bool>> m_tickRequested = std::make_shared<std::atomic<bool>>(false);
    bool m_cadencePending = false;
    quint64 m_tickCount = 0;
    void requestTick();
    // The 5 ms tick: skips what would only repeat the last full tick.
    void refreshTick();
    bool repeatsLastFullTick() const;
    // Set when the window list told a change, cleared when a tick reads it.
    std::shared_ptr<std::atomic<bool>> m_windowsChanged = std::make_shared<std::atomic<bool>>(true);
    // What the last full tick read; a list kept here keeps its data, so a listing still sharing
    // that data is the same listing.
    struct FullTick {
        QList<WindowListEntry> windows;
        QList<MaskedApp> maskedApps;
        QSet<QString> undorved;
        double screenHeight = 0;
        qint64 atMs = 0;
    };
    std::optional<FullTick> m_lastFullTick;
    std::unique_ptr<Timer> m_startupTimer;
    std::map<QString, std::unique_ptr<MaskPanel>> m_overlayWindows;
    bool m_hasCompletedStartup = false;
    bool m_userManuallyStopped = false;
    bool m_sharingConfirmedByWindow = false;
    std::optional<qint64> m_lastWindowDetectionTime;
    // The last sharing window traced; traced again only once another one shows, or it went.
    QString m_lastSharingWindowTrace;
    std::optional<Workspace::Token> m_workspaceObserver;
    QList<QMetaObject::Connection> m_permissionsConnections;

    // Transition tracking.
    QHash<quint32, QSizeF> m_normalWindowSizes;
    QHash<quint32, QSizeF> m_lastWindowSizes;
    QHash<quint32, double> m_lastWindowXPositions;
    bool m_isInTransition = false;
    int m_transitionStableCount = 0;
    int m_xMovementStableCount = 0;
    int m_transitionOverlayHideCountdown = 0;
    bool m_isInMissionControl = false;
    // The running applications read once per tick.
    std::optional<QList<RunningApplication>> m_tickApps;
    // The last listing of the running applications, kept across ticks.
    std::optional<QList<RunningApplication>> m_runningApps;
    qint64 m_runningAppsReadMs = 0;
    QSet<qint64> m_runningAppPids;
    QSet<qint64> m_pidsUnlistedAtRead;
    quint64 m_runningAppsGeneration = 0;
    quint64 m_tablesGeneration = 0;
    QStringList m_tablesMaskedIds;
    // Of the listing: each app's id by process, the first app with each id, and whether an
    // app's windows are followed (a masked app or a tracked browser).
    QHash<qint64, QString> m_bundleByPid;
    QHash<QString, qsizetype> m_firstAppWithId;
    QHash<qint64, bool> m_watchedPid;
    // Each masked app's processes, as processesOfApp gives them.
    QHash<QString, QList<qint64>> m_processesOfMaskedApp;

    // Website masks.
    ChromeListing m_cachedChromeWindowURLs;
    // The extension's listings by browser, with when they were stored.
    struct ExtensionListing {
        std::optional<QList<BrowserProtocol::Window>> windows;
        qint64 storedAtMs = 0;
    };
    QHash<QString, ExtensionListing> m_extensionListings;
    QSet<QString> m_extensionReadsInFlight;
    std::optional<QList<BrowserProtocol::Window>> cachedExtensionListing(const QString &browserId);
    QHash<quint32, bool> m_cachedChromeWindowMaskedState;
    QHash<quint32, qint64> m_chromeOverlayLastChangeTime;
    std::optional<qint64> m_transitionEndTime;

    // Transition cover.
    std::unique_ptr<EventTapPort> m_eventTap;
    std::optional<quint64> m_globalEventMonitor;
    std::optional<quint64> m_localEventMonitor;
    int m_activeTouchCount = 0;
    std::optional<qint64> m_lastSpaceSwitchOverlayTime;
    std::vector<std::unique_ptr<CoverWindow>> m_persistentOverlays;
    std::vector<std::unique_ptr<CoverWindow>> m_transitionOverlays;
    quint32 m_fadeToken = 0;

    // Browser scripts.
    QHash<QString, ScriptCacheEntry> m_scriptResultCache;
    QSet<QString> m_scriptFetchesInFlight;
    QSet<QString> m_deniedApps;
};
