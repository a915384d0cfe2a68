/*
 * Keeps a choice of output device and volume per application and turns it into running audio
 * routes. Changes to devices, applications, voice activity or the set of routes lead to reconcile,
 * which builds the wanted routes from m_settings, checks the capture permission and hands them to
 * the router; the result comes back through applyRouterResult as active keys and failures. The
 * second half manages separate Chrome profiles with their folders and desktop launchers, which can
 * have routes of their own. Posted steps test m_alive before they touch the manager. Preferences
 * must be supplied, as the constructor uses them at once.
 */
#include "Core/Managers/DorvOutput/DorvOutputManager.h"

#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/PrivateFiles.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <thread>

namespace {
using AudioCaptureStatus = MacPermissionsManager::AudioCaptureStatus;

// Routes nothing: the program's routing when none was installed.
class InertRouting final : public DorvOutputRouting {
public:
    // Completes at once with no running keys and no failures, so a manager without a real router
    // reports nothing as active.
    void apply(DorvOutputSpecs, Completion completion) override
    {
        if (completion)
            completion({}, {});
    }
    void setVolume(const QString &, float) override {}
    void stopAll() override {}
};

std::function<DorvOutputServices()> &defaultServicesFactory()
{
    static std::function<DorvOutputServices()> factory;
    return factory;
}

// Fills the empty functions so that the manager can call them without a test. Others, such as the
// workspace, the main loop and the permission queue, may stay empty and are tested where they are
// used.
DorvOutputServices withDefaults(DorvOutputServices services)
{
    if (!services.router)
        services.router = std::make_shared<InertRouting>();
    if (!services.listOutputDevices)
        services.listOutputDevices = [] { return std::vector<AudioDeviceInfo>{}; };
    if (!services.defaultOutputDeviceUID)
        services.defaultOutputDeviceUID = [] { return std::optional<QString>(); };
    if (!services.audioCapturePreflight)
        services.audioCapturePreflight = [] { return AudioCaptureStatus::granted; };
    if (!services.preflightCapturePermission)
        services.preflightCapturePermission = [] { return true; };
    if (!services.isVoiceActive)
        services.isVoiceActive = [] { return false; };
    if (!services.chromeUserDataDir)
        services.chromeUserDataDir = [](qint64) { return std::optional<QString>(); };
    if (!services.installedApplications)
        services.installedApplications = [] { return QList<DorvOutputInstalledApp>(); };
    if (!services.installedApplication)
        services.installedApplication = [](const QString &) { return std::optional<DorvOutputInstalledApp>(); };
    return services;
}
} // namespace

namespace {
DorvOutputServices preferencesOnly(Preferences &preferences)
{
    DorvOutputServices services;
    services.preferences = &preferences;
    return services;
}
} // namespace

DorvOutputManager::DorvOutputManager(Preferences &preferences, QObject *parent)
    : DorvOutputManager(preferencesOnly(preferences), parent)
{
}

DorvOutputManager::DorvOutputManager(DorvOutputServices services, QObject *parent)
    : QObject(parent), m_services(withDefaults(std::move(services)))
{
    Preferences &preferences = *m_services.preferences;
    // The feature counts as enabled until a choice has been stored.
    m_isEnabled = preferences.boolValue(enabledKey).value_or(true);
    m_showInMenuBar = preferences.boolForKey(showInMenuBarKey);
    m_pinnedBundleIDs = preferences.stringList(pinnedKey).value_or(QStringList());
    m_settings = migrateLegacyRoutes(settingsKey, legacyRoutesKey);
    if (const std::optional<QByteArray> data = preferences.data(chromeProfilesKey)) {
        if (const auto profiles = decodeDorvChromeProfiles(*data))
            m_chromeProfiles = *profiles;
    }
    if (m_services.observeVoiceActive && m_services.mainLoop) {
        std::weak_ptr<bool> alive = m_alive;
        MainLoop *mainLoop = m_services.mainLoop;
        // Shared by the subscription and the first-value job below. It starts empty, so the first
        // value counts as a change whichever of the two arrives first, and a repeat of it is
        // dropped.
        auto last = std::make_shared<std::optional<bool>>();
        m_services.observeVoiceActive([this, alive, mainLoop, last](bool active) {
            mainLoop->post([this, alive, last, active] {
                if (!alive.lock() || *last == active)
                    return;
                *last = active;
                // Before the engine starts nothing is routed, and its start reads the value.
                if (m_engineStarted)
                    reconcile();
            });
        });
        // The current value, as the subscription delivers it at once.
        const bool now = m_services.isVoiceActive();
        // The value was read after subscribing, so a change between the two steps is not missed.
        // reconcile asks isVoiceActive again itself; the value here only decides whether it runs.
        mainLoop->post([this, alive, last, now] {
            if (!alive.lock() || *last == now)
                return;
            *last = now;
            if (m_engineStarted)
                reconcile();
        });
    }
}

DorvOutputManager::~DorvOutputManager()
{
    // The callback in observeWorkspace uses the manager before it tests m_alive, so the observers
    // have to be removed before the object goes.
    if (m_services.workspace) {
        for (const quint64 token : m_observers)
            m_services.workspace->removeObserver(token);
    }
}

DorvOutputManager &DorvOutputManager::shared()
{
    static DorvOutputManager *instance = [] {
        if (defaultServicesFactory())
            return new DorvOutputManager(defaultServicesFactory()());
        return new DorvOutputManager(*PlatformServices::defaults().standardPreferences);
    }();
    return *instance;
}

void DorvOutputManager::setDefaultServicesFactory(std::function<DorvOutputServices()> factory)
{
    // Takes effect only before the first call of shared, which reads the factory once and then
    // keeps its instance.
    defaultServicesFactory() = std::move(factory);
}

bool DorvOutputManager::isVoiceActive() const
{
    return m_services.isVoiceActive();
}

void DorvOutputManager::setShowInMenuBar(bool show)
{
    if (m_showInMenuBar == show)
        return;
    m_showInMenuBar = show;
    emit showInMenuBarChanged();
    m_services.preferences->setBool(showInMenuBarKey, show);
}

// Returns the stored settings, or converts the older form, an object of key to device UID. An
// entry "a": "uid1" becomes device uid1 at volume 1.0. Settings that exist but cannot be decoded
// also lead to the older form.
DorvOutputSettingsMap DorvOutputManager::migrateLegacyRoutes(const QString &settings, const QString &legacy)
{
    Preferences &preferences = *m_services.preferences;
    if (const std::optional<QByteArray> data = preferences.data(settings)) {
        if (const auto decoded = decodeDorvOutputSettings(*data))
            return *decoded;
    }
    const std::optional<QByteArray> data = preferences.data(legacy);
    if (!data)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isObject())
        return {};
    DorvOutputSettingsMap result;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // One value that is not a string abandons the conversion; the old data then stays stored,
        // as the removal is not reached.
        if (!it->isString())
            return {};
        result[it.key()] = {it->toString(), 1.0f};
    }
    // The new form is stored before the old one goes, so a crash between loses nothing.
    preferences.setData(settings, encodeDorvOutputSettings(result));
    preferences.remove(legacy);
    return result;
}

void DorvOutputManager::saveSettings()
{
    m_services.preferences->setData(settingsKey, encodeDorvOutputSettings(m_settings));
}

void DorvOutputManager::setActiveKeys(std::set<QString> keys)
{
    if (m_activeKeys == keys)
        return;
    m_activeKeys = std::move(keys);
    emit activeKeysChanged();
}

void DorvOutputManager::setNeedsPermission(bool needs)
{
    if (m_needsAudioCapturePermission == needs)
        return;
    m_needsAudioCapturePermission = needs;
    emit needsAudioCapturePermissionChanged();
}

void DorvOutputManager::stopEverything()
{
    m_services.router->stopAll();
    setActiveKeys({});
}

// Can be called again whenever something may have changed, since it builds the full set of routes
// from scratch. Entries it skips stay in m_settings, so a route whose device was unplugged returns
// when a later refresh finds the device.
void DorvOutputManager::reconcile()
{
    // Comes before the early returns, so watching can also stop when the last route goes or the
    // feature is turned off.
    updateWatching();
    if (!m_isEnabled || isVoiceActive()) {
        stopEverything();
        return;
    }
    // Built from the last refreshOutputDevices, not from a fresh look, so callers reacting to a
    // device change refresh the list first.
    std::set<QString> available;
    for (const AudioDeviceInfo &device : m_outputDevices)
        available.insert(device.uid);
    const std::optional<QString> fallback = m_services.defaultOutputDeviceUID();
    DorvOutputSpecs specs;
    for (const auto &[key, entry] : m_settings) {
        std::optional<QString> destination = entry.deviceUID;
        // An entry at volume 0.5 without a device is routed to the default device, since lowering
        // the volume needs a route. At 1.0 without a device it needs none and is skipped.
        if (!destination && entry.volume < 1.0f && fallback)
            destination = fallback;
        if (!destination || !available.count(*destination))
            continue;
        specs[key] = {*destination, entry.volume};
    }
    if (specs.empty()) {
        stopEverything();
        return;
    }
    const quint64 generation = ++m_permissionGeneration;
    // A known grant skips the check. After a refusal, each run that has routes asks again, so a
    // grant given later is noticed.
    if (m_permissionChecked && !m_needsAudioCapturePermission) {
        handlePermissionResult(true, std::move(specs));
        return;
    }
    const bool mayPrompt = m_mayPromptForPermission;
    if (!m_services.permissionQueue) {
        checkAudioCapturePermission(mayPrompt, std::move(specs), generation);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_services.permissionQueue->async([this, alive, mayPrompt, specs, generation] {
        if (alive.lock())
            checkAudioCapturePermission(mayPrompt, specs, generation);
    });
}

void DorvOutputManager::checkAudioCapturePermission(bool mayPrompt, DorvOutputSpecs specs, quint64 generation)
{
    AudioCaptureStatus status = m_services.audioCapturePreflight();
    bool allowed = status == AudioCaptureStatus::granted;
    bool definite = true;
    // The state is still open. Without leave to prompt the answer is a provisional no: definite
    // becomes false, and m_permissionChecked is left as it was.
    if (status == AudioCaptureStatus::notDetermined || status == AudioCaptureStatus::unknown) {
        if (!mayPrompt) {
            definite = false;
            allowed = false;
        } else {
            allowed = m_services.preflightCapturePermission();
            // The state is read again after the request and wins if it is granted or denied;
            // otherwise the request's own result stands. A request that returns true with a state
            // of denied counts as refused.
            status = m_services.audioCapturePreflight();
            if (status == AudioCaptureStatus::granted)
                allowed = true;
            else if (status == AudioCaptureStatus::denied)
                allowed = false;
        }
    }
    std::weak_ptr<bool> alive = m_alive;
    auto deliver = [this, alive, allowed, definite, specs = std::move(specs), generation]() mutable {
        if (!alive.lock())
            return;
        if (definite)
            m_permissionChecked = true;
        // An answer for specs an earlier reconcile built never overrides a later one.
        if (generation != m_permissionGeneration)
            return;
        handlePermissionResult(allowed, std::move(specs));
    };
    if (m_services.mainLoop)
        m_services.mainLoop->post(std::move(deliver));
    else
        deliver();
}

void DorvOutputManager::handlePermissionResult(bool allowed, DorvOutputSpecs specs)
{
    if (!allowed) {
        setNeedsPermission(true);
        stopEverything();
        return;
    }
    setNeedsPermission(false);
    std::weak_ptr<bool> alive = m_alive;
    m_services.router->apply(std::move(specs), [this, alive](std::set<QString> keys, std::map<QString, QString> texts) {
        if (alive.lock())
            applyRouterResult(std::move(keys), std::move(texts));
    });
}

void DorvOutputManager::applyRouterResult(std::set<QString> runningKeys, std::map<QString, QString> texts)
{
    std::weak_ptr<bool> alive = m_alive;
    auto job = [this, alive, runningKeys = std::move(runningKeys), texts = std::move(texts)]() mutable {
        if (!alive.lock())
            return;
        // Failures change by merging: a running key loses its text, a failed key gets a new one,
        // and a key in neither result keeps what it had. The signal goes out once, and only if
        // something really changed.
        bool changed = false;
        // A running route's old failure is no longer true.
        for (const QString &key : runningKeys)
            changed |= m_failures.erase(key) > 0;
        for (const auto &[key, text] : texts) {
            auto &slot = m_failures[key];
            changed |= slot != text;
            slot = text;
        }
        setActiveKeys(std::move(runningKeys));
        if (changed)
            emit failuresChanged();
    };
    if (m_services.mainLoop)
        m_services.mainLoop->post(std::move(job));
    else
        job();
}

bool DorvOutputManager::hasRoutedTarget() const
{
    return std::any_of(m_settings.begin(), m_settings.end(), [](const auto &entry) { return entry.second.isRouted(); });
}

void DorvOutputManager::startIfNeeded()
{
    // Leaves the engine off while nothing is routed, so this call lists no devices and installs no
    // listeners before they are needed.
    if (!m_isEnabled || !hasRoutedTarget())
        return;
    startEngine();
}

void DorvOutputManager::startEngine()
{
    if (m_engineStarted)
        return;
    // Set first because updateWatching below tests it, and to keep a second call from starting
    // again.
    m_engineStarted = true;
    // The device list has to be filled before reconcile, which drops routes to devices it does not
    // find there.
    refreshOutputDevices();
    refreshRunningChromeProfiles();
    updateWatching();
    installCoreAudioListeners();
    reconcile();
}

void DorvOutputManager::viewAppeared()
{
    ++m_views;
    updateWatching();
}

void DorvOutputManager::viewDisappeared()
{
    // Stops at 0, so an unmatched disappearance cannot cancel out a later appearance.
    m_views = std::max(0, m_views - 1);
    updateWatching();
}

// Watches running applications while a view is shown or the feature is enabled with a route. With
// one route and no view the observer is installed; when that route goes, the next reconcile
// removes it. It can be called repeatedly, as it acts only when the wanted state differs from the
// present one.
void DorvOutputManager::updateWatching()
{
    const bool wanted = m_engineStarted && (m_views > 0 || (m_isEnabled && hasRoutedTarget()));
    if (wanted && m_observers.empty()) {
        observeWorkspace();
    } else if (!wanted && !m_observers.empty() && m_services.workspace) {
        for (const quint64 token : std::exchange(m_observers, {}))
            m_services.workspace->removeObserver(token);
        m_watchedApplications.clear();
    }
}

void DorvOutputManager::setEnabled(bool enabled)
{
    if (m_isEnabled == enabled)
        return;
    m_isEnabled = enabled;
    m_services.preferences->setBool(enabledKey, enabled);
    emit isEnabledChanged();
    if (enabled)
        startEngine();
    // startEngine does nothing once it has run, so this call restores the routes when the feature
    // is turned on again, and stops them when it is turned off.
    reconcile();
    consoleLog(QStringLiteral("[DorvOutput] ") + (enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled")));
}

void DorvOutputManager::setDevice(const std::optional<QString> &deviceUID, const QString &key)
{
    const auto found = m_settings.find(key);
    // A new device keeps the key's volume: an entry at 0.4 moved to another device stays at 0.4. A
    // key without an entry starts at 1.0.
    updateRoute(deviceUID, key, found != m_settings.end() ? found->second.volume : 1.0f);
}

void DorvOutputManager::updateRoute(const std::optional<QString> &deviceUID, const QString &key, float volume)
{
    // No device at full volume asks for nothing, so it is kept as no entry at all.
    if (!deviceUID && volume >= 1.0f)
        m_settings.erase(key);
    else
        m_settings[key] = {deviceUID, volume};
    emit settingsChanged();
    if (m_failures.erase(key))
        emit failuresChanged();
    saveSettings();
    reconcile();
}

// Takes the short way when a route merely changes its volume. From 0.5 to 0.3 the router gets just
// the new volume; from 1.0 to 0.5 without a device a route begins, and back at 1.0 it ends, so
// both go through reconcile.
void DorvOutputManager::setVolume(const QString &key, float volume)
{
    const float v = clampDorvOutputVolume(volume);
    const auto found = m_settings.find(key);
    const bool wasRouted = found != m_settings.end() && found->second.isRouted();
    std::optional<QString> device;
    if (found != m_settings.end() && found->second.deviceUID) {
        // With a device chosen the entry stays even at 1.0, because it still holds the device.
        device = found->second.deviceUID;
        m_settings[key] = {device, v};
    } else if (v == 1.0f) {
        m_settings.erase(key);
    } else {
        m_settings[key] = {std::nullopt, v};
    }
    emit settingsChanged();
    if (m_failures.erase(key))
        emit failuresChanged();
    saveSettings();
    const bool isRouted = device.has_value() || v < 1.0f;
    if (isRouted == wasRouted)
        m_services.router->setVolume(key, v);
    else
        reconcile();
}

void DorvOutputManager::refreshOutputDevices()
{
    std::vector<AudioDeviceInfo> list = m_services.listOutputDevices();
    if (list == m_outputDevices)
        return;
    m_outputDevices = std::move(list);
    emit outputDevicesChanged();
}

void DorvOutputManager::refreshApps()
{
    refreshApps(m_services.workspace ? m_services.workspace->observedApplications() : QList<RunningApplication>());
}

// Builds the rows from the running applications, then adds pinned ones that are not running. Rows
// are keyed by the alias of the bundle identifier, so several processes of one application share a
// row. Taking the list as an argument lets the watcher reuse the one it has already read.
void DorvOutputManager::refreshApps(const QList<RunningApplication> &running)
{
    std::map<QString, RoutableApp> rows;
    {
        for (const RunningApplication &app : running) {
            if (!app.ofThisSession || !app.bundleIdentifier || app.bundleIdentifier->isEmpty() ||
                *app.bundleIdentifier == m_services.ownBundleIdentifier)
                continue;
            const QString id = dorvOutputApplicationAlias(*app.bundleIdentifier);
            const std::optional<DorvOutputInstalledApp> installed = m_services.installedApplication(id);
            rows[id] = {id, app.localizedName.value_or(installed ? installed->name : id),
                        installed ? installed->iconPath : std::nullopt, true, m_pinnedBundleIDs.contains(id)};
        }
    }
    for (const QString &id : m_pinnedBundleIDs) {
        if (rows.count(id))
            continue;
        const std::optional<DorvOutputInstalledApp> installed = m_services.installedApplication(id);
        // A pinned application that is no longer installed gets no row here but stays pinned;
        // pruneUninstalledApps removes it.
        if (!installed)
            continue;
        rows[id] = {id, installed->name, installed->iconPath, false, true};
    }
    QList<RoutableApp> list;
    for (auto &[id, row] : rows)
        list.append(row);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The map gave the rows in identifier order, and the stable sort keeps that order for equal
    // names, so an unchanged set compares equal to m_apps and emits nothing.
    std::stable_sort(list.begin(), list.end(),
                     [&](const RoutableApp &a, const RoutableApp &b) { return collator.compare(a.name, b.name) < 0; });
    if (list == m_apps)
        return;
    m_apps = list;
    emit appsChanged();
}

QList<DorvOutputInstalledApp> DorvOutputManager::installedApps() const
{
    QList<DorvOutputInstalledApp> result;
    for (const DorvOutputInstalledApp &app : m_services.installedApplications()) {
        if (app.bundleIdentifier == m_services.ownBundleIdentifier)
            continue;
        if (std::any_of(m_apps.begin(), m_apps.end(),
                        [&](const RoutableApp &row) { return row.bundleIdentifier == app.bundleIdentifier; }))
            continue;
        result.append(app);
    }
    return result;
}

void DorvOutputManager::storePinned()
{
    m_services.preferences->setStringList(pinnedKey, m_pinnedBundleIDs);
}

void DorvOutputManager::addApp(const QString &bundleIdentifier)
{
    if (m_pinnedBundleIDs.contains(bundleIdentifier))
        return;
    m_pinnedBundleIDs.append(bundleIdentifier);
    storePinned();
    refreshApps();
}

// Changes memory only; callers have to save the settings afterwards, or the entry is back after a
// restart.
void DorvOutputManager::forgetTarget(const QString &key)
{
    if (m_settings.erase(key))
        emit settingsChanged();
    if (m_failures.erase(key))
        emit failuresChanged();
}

void DorvOutputManager::removeApp(const QString &bundleIdentifier)
{
    m_pinnedBundleIDs.removeAll(bundleIdentifier);
    forgetTarget(bundleIdentifier);
    storePinned();
    saveSettings();
    refreshApps();
    reconcile();
}

void DorvOutputManager::pruneUninstalledApps()
{
    QStringList gonePinned;
    for (const QString &id : m_pinnedBundleIDs) {
        if (!m_services.installedApplication(id))
            gonePinned << id;
    }
    // Keys are collected first, as erasing from the map inside the loop would invalidate its
    // iterator. Chrome instance keys name a profile and not an installed application, so they are
    // kept out of the lookup.
    QStringList goneSettings;
    for (const auto &[key, entry] : m_settings) {
        if (!key.startsWith(QLatin1String("chrome-instance:")) && !m_services.installedApplication(key))
            goneSettings << key;
    }
    if (gonePinned.isEmpty() && goneSettings.isEmpty())
        return;
    for (const QString &id : gonePinned)
        m_pinnedBundleIDs.removeAll(id);
    for (const QString &key : goneSettings)
        forgetTarget(key);
    storePinned();
    saveSettings();
    QStringList all = gonePinned + goneSettings;
    all.removeDuplicates();
    std::sort(all.begin(), all.end());
    QStringList quoted;
    for (const QString &id : all)
        quoted << QLatin1Char('"') + id + QLatin1Char('"');
    consoleLog(QStringLiteral("[DorvOutput] Pruned uninstalled apps: [") + quoted.join(QStringLiteral(", ")) +
               QLatin1Char(']'));
}

void DorvOutputManager::observeWorkspace()
{
    if (!m_services.workspace || !m_services.mainLoop)
        return;
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *mainLoop = m_services.mainLoop;
    // One refresh for each look that found launches or quits, however many.
    auto onChange = [this, alive, mainLoop](const std::optional<RunningApplication> &) {
        // The flag stays set until the posted job runs, so three changes in a row lead to one look
        // at the processes.
        if (std::exchange(m_appsRefreshPosted, true))
            return;
        mainLoop->post([this, alive] {
            if (!alive.lock())
                return;
            m_appsRefreshPosted = false;
            const QList<RunningApplication> running = m_services.workspace->observedApplications();
            // Processes that are no application (a compiler, a shell) change no row and no route:
            // their launches and quits refresh nothing.
            std::set<std::pair<qint64, QString>> applications;
            for (const RunningApplication &application : running) {
                if (application.bundleIdentifier)
                    applications.emplace(application.processIdentifier, *application.bundleIdentifier);
            }
            // Pairs of process and identifier are compared, so an application that quit and came
            // back under a new process still counts as a change.
            if (applications == m_watchedApplications)
                return;
            m_watchedApplications = std::move(applications);
            refreshApps(running);
            refreshRunningChromeProfiles(running);
            scheduleRefresh();
        });
    };
    m_observers.push_back(m_services.workspace->addObserver(Workspace::Event::DidChangeApplications, onChange));
}

void DorvOutputManager::installCoreAudioListeners()
{
    // The exchange comes last in the condition, so the flag is set only when the listeners are
    // really about to be installed.
    if (!m_services.installSystemListeners || !m_services.mainLoop || std::exchange(m_listenersInstalled, true))
        return;
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *mainLoop = m_services.mainLoop;
    m_services.installSystemListeners([this, alive, mainLoop] {
        mainLoop->post([this, alive] {
            if (alive.lock())
                scheduleRefresh();
        });
    });
}

void DorvOutputManager::scheduleRefresh()
{
    if (!m_services.mainLoop)
        return;
    // Each call replaces the pending task, so a burst of changes ends in one refresh, refreshDelay
    // after the last of them.
    m_reconcileTask.reset();
    std::weak_ptr<bool> alive = m_alive;
    m_reconcileTask = m_services.mainLoop->postAfter(refreshDelay, [this, alive] {
        if (alive.lock())
            refresh();
    });
}

void DorvOutputManager::refresh()
{
    refreshOutputDevices();
    refreshRunningChromeProfiles();
    reconcile();
}

void DorvOutputManager::refreshRunningChromeProfiles()
{
    refreshRunningChromeProfiles(m_chromeProfiles.isEmpty() || !m_services.workspace
                                     ? QList<RunningApplication>()
                                     : m_services.workspace->observedApplications());
}

void DorvOutputManager::refreshRunningChromeProfiles(const QList<RunningApplication> &running)
{
    std::set<QString> dirs;
    if (!m_chromeProfiles.isEmpty()) {
        for (const RunningApplication &app : running) {
            if (dorvOutputApplicationAlias(app.bundleIdentifier.value_or(QString())) !=
                QLatin1String("com.google.Chrome"))
                continue;
            if (const std::optional<QString> dir = m_services.chromeUserDataDir(app.processIdentifier))
                dirs.insert(*dir);
        }
    }
    if (dirs == m_runningChromeProfileDirs)
        return;
    m_runningChromeProfileDirs = std::move(dirs);
    emit runningChromeProfileDirsChanged();
}

void DorvOutputManager::saveChromeProfiles()
{
    m_services.preferences->setData(chromeProfilesKey, encodeDorvChromeProfiles(m_chromeProfiles));
}

bool DorvOutputManager::isChromeInstalled() const
{
    return m_services.chrome.findBrowser && m_services.chrome.findBrowser().has_value();
}

QList<DorvChromeSourceProfile> DorvOutputManager::chromeSourceProfiles() const
{
    const std::optional<DorvChromeBrowser> browser =
        m_services.chrome.findBrowser ? m_services.chrome.findBrowser() : std::nullopt;
    return browser ? listChromeSourceProfiles(browser->userDataDir) : QList<DorvChromeSourceProfile>();
}

// Checks the name, the browser, duplicates and the folder in that order; the first failure goes to
// the completion and ends the call. Without a source the profile is added before the method
// returns, with one it is added after the copy, so callers must allow for a completion that runs
// at either time.
void DorvOutputManager::createChromeProfile(const QString &name, const std::optional<DorvChromeSourceProfile> &source,
                                            CreateCompletion completion)
{
    using Kind = DorvChromeProfileError::Kind;
    auto fail = [&](Kind kind, const QString &detail = {}) {
        if (completion)
            completion(DorvChromeProfileError(kind, detail));
    };
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return fail(Kind::emptyName);
    const std::optional<DorvChromeBrowser> browser =
        m_services.chrome.findBrowser ? m_services.chrome.findBrowser() : std::nullopt;
    if (!browser)
        return fail(Kind::chromeMissing);
    // Compared with case ignored and outer spaces trimmed, so " work " is refused while "Work"
    // exists.
    if (std::any_of(m_chromeProfiles.begin(), m_chromeProfiles.end(), [&](const DorvChromeProfile &profile) {
            return profile.name.compare(trimmed, Qt::CaseInsensitive) == 0;
        }))
        return fail(Kind::duplicate, trimmed);
    const QString folderName = chromeProfileSafeName(trimmed);
    // "." and ".." would name the instances folder itself or its parent.
    if (folderName == QLatin1String(".") || folderName == QLatin1String(".."))
        return fail(Kind::couldNotCreate, QStringLiteral("\"%1\" can't be a folder name.").arg(folderName));
    const QString folder = QDir::cleanPath(chromeProfilesFolder() + QLatin1Char('/') + folderName);
    if (!PrivateFiles::makeFolder(folder))
        return fail(Kind::couldNotCreate, QStringLiteral("%1 could not be created.").arg(folder));

    // The last step, posted to the main loop after an import. It repeats the duplicate check by
    // folder: "A/B" and "A:B" differ as names but both give the folder A-B, and a second request
    // may have finished while the first was copying.
    auto finish = [this, alive = std::weak_ptr<bool>(m_alive), folder, trimmed, completion]() {
        if (!alive.lock())
            return;
        const QString id = QFileInfo(folder).absoluteFilePath();
        if (std::any_of(m_chromeProfiles.begin(), m_chromeProfiles.end(),
                        [&](const DorvChromeProfile &profile) { return profile.id == id; })) {
            if (completion)
                completion(DorvChromeProfileError(Kind::duplicate, trimmed));
            return;
        }
        m_chromeProfiles.append({id, trimmed});
        saveChromeProfiles();
        // The profile is already saved and can be launched without this file, so a failure here
        // does not fail the creation; ensureChromeLaunchers can write it later.
        try {
            createLauncher(id, trimmed);
        } catch (const DorvChromeProfileError &) {
        }
        // After the launcher, so the new row finds it.
        emit chromeProfilesChanged();
        if (completion)
            completion(std::nullopt);
    };
    if (!source)
        return finish();
    const QString sourceFolder = browser->userDataDir + QLatin1Char('/') + source->directoryName;
    const QString destination = folder + QStringLiteral("/Default");
    const QString label = source->accountName.isEmpty() ? source->displayName : source->accountName;
    MainLoop *mainLoop = m_services.mainLoop;
    // Copying a profile can take long, so it gets its own thread. The thread holds copies of the
    // values it needs and reaches the manager only through finish.
    std::thread([mainLoop, sourceFolder, destination, label, finish, completion] {
        std::optional<DorvChromeProfileError> error;
        // An exception leaving a thread would end the process, so the failure is carried out in a
        // variable.
        try {
            importChromeProfile(sourceFolder, destination, label);
        } catch (const DorvChromeProfileError &failure) {
            error = failure;
        }
        auto deliver = [error, finish, completion] {
            if (!error)
                return finish();
            if (completion)
                completion(error);
        };
        if (mainLoop)
            mainLoop->post(deliver);
        else
            deliver();
    }).detach();
}

QString DorvOutputManager::chromeLauncherPath(const QString &name) const
{
    // A profile "Work" gets "Chrome (Work).desktop". Creating, revealing and removing a launcher
    // rely on this one rule to mean the same file.
    return m_services.chrome.applicationsFolder + QStringLiteral("/Chrome (") + chromeProfileSafeName(name) +
           QStringLiteral(").desktop");
}

QString DorvOutputManager::createLauncher(const QString &id, const QString &name)
{
    using Kind = DorvChromeProfileError::Kind;
    const QString path = chromeLauncherPath(name);
    if (!QDir().mkpath(m_services.chrome.applicationsFolder))
        throw DorvChromeProfileError(
            Kind::couldNotCreate, QStringLiteral("%1 could not be created.").arg(m_services.chrome.applicationsFolder));
    const std::optional<DorvChromeBrowser> browser =
        m_services.chrome.findBrowser ? m_services.chrome.findBrowser() : std::nullopt;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing launcher as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw DorvChromeProfileError(Kind::couldNotCreate, file.errorString());
    }
    // Without a found browser the entry names plain chromium, to be looked up on the PATH when it
    // is started.
    file.write(chromeLauncherDesktopEntry(browser ? browser->program : QStringLiteral("chromium"), id, name,
                                          chromeProfileIcon(id, browser)));
    if (!file.commit())
        throw DorvChromeProfileError(Kind::couldNotCreate, file.errorString());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    consoleLog(QStringLiteral("[DorvOutput] Created launcher ") + path);
    return path;
}

void DorvOutputManager::ensureChromeLaunchers()
{
    for (const DorvChromeProfile &profile : m_chromeProfiles) {
        // Existing launchers are left alone, whatever they contain. A failure is logged and the
        // loop goes on to the next profile.
        if (QFileInfo::exists(chromeLauncherPath(profile.name)))
            continue;
        try {
            createLauncher(profile.id, profile.name);
        } catch (const DorvChromeProfileError &error) {
            consoleLog(
                QStringLiteral("[DorvOutput] Couldn't create launcher for %1: %2").arg(profile.name, error.text()));
        }
    }
}

void DorvOutputManager::refreshChromeProfileAccounts()
{
    std::map<QString, QStringList> accounts;
    for (const DorvChromeProfile &profile : m_chromeProfiles) {
        const QStringList labels = readChromeLocalStateProfiles(profile.id);
        if (labels.size() >= 2)
            accounts[profile.id] = labels;
    }
    if (accounts == m_chromeProfileAccounts)
        return;
    m_chromeProfileAccounts = std::move(accounts);
    emit chromeProfileAccountsChanged();
}

void DorvOutputManager::removeChromeProfile(const DorvChromeProfile &profile)
{
    // Takes away the list entry, the launcher and the route; the profile's folder stays on disk.
    m_chromeProfiles.removeIf([&](const DorvChromeProfile &p) { return p.id == profile.id; });
    emit chromeProfilesChanged();
    QFile::remove(chromeLauncherPath(profile.name));
    forgetTarget(dorvChromeInstanceKey(profile.id));
    saveChromeProfiles();
    saveSettings();
    reconcile();
}

void DorvOutputManager::launchChromeProfile(const QString &id, const QString &name)
{
    const std::optional<DorvChromeBrowser> browser =
        m_services.chrome.findBrowser ? m_services.chrome.findBrowser() : std::nullopt;
    if (!browser || !m_services.chrome.startDetached)
        return;
    QString error;
    // The folder goes as part of one list element, so it needs none of the quoting that the
    // desktop entry does.
    if (!m_services.chrome.startDetached(browser->program, {QStringLiteral("--user-data-dir=") + id}, &error))
        consoleLog(QStringLiteral("[DorvOutput] Couldn't launch Chrome profile %1: %2").arg(name, error));
}

void DorvOutputManager::revealChromeLauncher(const QString &name)
{
    if (m_services.chrome.reveal)
        m_services.chrome.reveal(chromeLauncherPath(name));
}
