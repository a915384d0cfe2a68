#pragma once

#include "Core/Managers/DorvOutput/DorvOutputRecords.h"
#include "Core/Managers/DorvOutput/DorvOutputServices.h"
#include "Platform/Desktop/Workspace.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class Preferences;
class Timer;

// Per-app output routing: the saved device and volume per target, the lists the Output screen
// shows, and the reconcile that hands the router the routes to run. Main thread only.
class DorvOutputManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar WRITE setShowInMenuBar NOTIFY showInMenuBarChanged)
    Q_PROPERTY(
        bool needsAudioCapturePermission READ needsAudioCapturePermission NOTIFY needsAudioCapturePermissionChanged)

public:
    static inline const QString settingsKey = QStringLiteral("DorvOutputRouteSettings");
    static inline const QString legacyRoutesKey = QStringLiteral("DorvOutputRoutes");
    static inline const QString pinnedKey = QStringLiteral("DorvOutputPinnedApps");
    static inline const QString chromeProfilesKey = QStringLiteral("DorvOutputChromeProfiles");
    static inline const QString enabledKey = QStringLiteral("DorvOutputEnabled");
    static inline const QString showInMenuBarKey = QStringLiteral("DorvOutputShowInMenuBar");
    static constexpr std::chrono::milliseconds refreshDelay{300};

    // One row of the Applications list; rows compare by id and flags only.
    struct RoutableApp {
        QString bundleIdentifier;
        QString name;
        std::optional<QString> iconPath;
        bool isRunning = false;
        bool isPinned = false;

        bool operator==(const RoutableApp &other) const
        {
            return bundleIdentifier == other.bundleIdentifier && isRunning == other.isRunning &&
                   isPinned == other.isPinned;
        }
    };

    // Only the stored switch and flag when the services give nothing else.
    explicit DorvOutputManager(Preferences &preferences, QObject *parent = nullptr);
    explicit DorvOutputManager(DorvOutputServices services, QObject *parent = nullptr);
    ~DorvOutputManager() override;

    static DorvOutputManager &shared();
    // The program's services, installed once before the first `shared()`.
    static void setDefaultServicesFactory(std::function<DorvOutputServices()> factory);

    bool isEnabled() const { return m_isEnabled; }
    bool showInMenuBar() const { return m_showInMenuBar; }
    // Stores the flag at once; an unchanged value is not stored.
    void setShowInMenuBar(bool show);
    bool isEngineStarted() const { return m_engineStarted; }
    bool needsAudioCapturePermission() const { return m_needsAudioCapturePermission; }
    const DorvOutputSettingsMap &settings() const { return m_settings; }
    const std::set<QString> &activeKeys() const { return m_activeKeys; }
    const std::map<QString, QString> &failures() const { return m_failures; }
    const QList<RoutableApp> &apps() const { return m_apps; }
    const std::vector<AudioDeviceInfo> &outputDevices() const { return m_outputDevices; }
    const QStringList &pinnedBundleIDs() const { return m_pinnedBundleIDs; }
    const QList<DorvChromeProfile> &chromeProfiles() const { return m_chromeProfiles; }
    const std::set<QString> &runningChromeProfileDirs() const { return m_runningChromeProfileDirs; }
    const std::map<QString, QStringList> &chromeProfileAccounts() const { return m_chromeProfileAccounts; }
    bool isVoiceActive() const;
    bool permissionChecked() const { return m_permissionChecked; }
    bool mayPromptForPermission() const { return m_mayPromptForPermission; }
    void setMayPromptForPermission(bool may) { m_mayPromptForPermission = may; }

    // At launch: starts routing when it is enabled and a saved target asks for a route.
    Q_INVOKABLE void startIfNeeded();
    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE void setDevice(const std::optional<QString> &deviceUID, const QString &key);
    void updateRoute(const std::optional<QString> &deviceUID, const QString &key, float volume);
    Q_INVOKABLE void setVolume(const QString &key, float volume);
    Q_INVOKABLE void reconcile();
    void startEngine();
    void saveSettings();

    void refreshOutputDevices();
    // From the workspace's last look at the running applications (one list for the rows and
    // the browser instances).
    void refreshApps();
    QList<DorvOutputInstalledApp> installedApps() const;
    // The Output screen is shown or gone. Launches and quits are watched while a screen shows
    // the list or a saved route runs, and not otherwise.
    void viewAppeared();
    void viewDisappeared();
    bool isWatchingApplications() const { return !m_observers.empty(); }
    Q_INVOKABLE void addApp(const QString &bundleIdentifier);
    Q_INVOKABLE void removeApp(const QString &bundleIdentifier);
    void pruneUninstalledApps();
    void scheduleRefresh();
    void refresh();
    void refreshRunningChromeProfiles();

    // Browser instances. The creation's answer (none: created) comes on the main thread.
    using CreateCompletion = std::function<void(std::optional<DorvChromeProfileError>)>;
    void createChromeProfile(const QString &name, const std::optional<DorvChromeSourceProfile> &source,
                             CreateCompletion completion);
    void removeChromeProfile(const DorvChromeProfile &profile);
    QString chromeProfilesFolder() const { return m_services.chrome.instancesFolder; }
    void saveChromeProfiles();
    // The launcher's path; throws couldNotCreate.
    QString createLauncher(const QString &id, const QString &name);
    QString chromeLauncherPath(const QString &name) const;
    void ensureChromeLaunchers();
    void refreshChromeProfileAccounts();
    bool isChromeInstalled() const;
    QList<DorvChromeSourceProfile> chromeSourceProfiles() const;
    void launchChromeProfile(const QString &id, const QString &name);
    void revealChromeLauncher(const QString &name);
    void forgetTarget(const QString &key);

signals:
    void isEnabledChanged();
    void showInMenuBarChanged();
    void needsAudioCapturePermissionChanged();
    void settingsChanged();
    void activeKeysChanged();
    void failuresChanged();
    void appsChanged();
    void outputDevicesChanged();
    void chromeProfilesChanged();
    void runningChromeProfileDirsChanged();
    void chromeProfileAccountsChanged();

private:
    DorvOutputSettingsMap migrateLegacyRoutes(const QString &settingsKey, const QString &legacyKey);
    void checkAudioCapturePermission(bool mayPrompt, DorvOutputSpecs specs, quint64 generation);
    void handlePermissionResult(bool allowed, DorvOutputSpecs specs);
    void applyRouterResult(std::set<QString> runningKeys, std::map<QString, QString> failures);
    void stopEverything();
    void setActiveKeys(std::set<QString> keys);
    void setNeedsPermission(bool needs);
    void observeWorkspace();
    void updateWatching();
    bool hasRoutedTarget() const;
    void refreshApps(const QList<RunningApplication> &running);
    void refreshRunningChromeProfiles(const QList<RunningApplication> &running);
    void installCoreAudioListeners();
    void storePinned();

    DorvOutputServices m_services;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_isEnabled = true;
    bool m_showInMenuBar = false;
    QList<RoutableApp> m_apps;
    std::vector<AudioDeviceInfo> m_outputDevices;
    DorvOutputSettingsMap m_settings;
    std::set<QString> m_activeKeys;
    std::map<QString, QString> m_failures;
    bool m_needsAudioCapturePermission = false;
    QList<DorvChromeProfile> m_chromeProfiles;
    std::set<QString> m_runningChromeProfileDirs;
    std::map<QString, QStringList> m_chromeProfileAccounts;
    QStringList m_pinnedBundleIDs;
    bool m_engineStarted = false;
    bool m_listenersInstalled = false;
    int m_views = 0;
    bool m_appsRefreshPosted = false;
    // The applications (number and identifier) the last look at launches and quits found.
    std::set<std::pair<qint64, QString>> m_watchedApplications;
    std::vector<quint64> m_observers;
    std::unique_ptr<Timer> m_reconcileTask;
    bool m_permissionChecked = false;
    bool m_mayPromptForPermission = false;
    // Each reconcile's permission step carries its number; only the latest one's answer counts.
    quint64 m_permissionGeneration = 0;
};
