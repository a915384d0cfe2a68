/*
 * Turns the state of the audio-routing manager into rows, labels and footnotes for a settings
 * screen, and passes the screen's edits back to it. Signals from the manager, the permissions
 * object and the sound server status all end in one changed signal, after which the screen reads
 * freshly built rows. Routes are looked up by key: an app's bundle identifier, or a key made from
 * a Chrome profile's id. appear() attaches the shared objects where none were given, refreshes the
 * manager's lists and then starts the engine.
 */
#include "DorvOutputSettingsViewModel.h"

#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Views/Kit/TrayPresence.h"

#include <QFileInfo>
#include <QUrl>
#include <cmath>

DorvOutputSettingsViewModel::DorvOutputSettingsViewModel(QObject *parent) : QObject(parent)
{
}

// Balances the viewAppeared call made in appear(). It goes to the manager remembered there,
// because setManager may have put another one in place since.
DorvOutputSettingsViewModel::~DorvOutputSettingsViewModel()
{
    if (m_appearedOn)
        m_appearedOn->viewDisappeared();
}

DorvOutputManager *DorvOutputSettingsViewModel::manager() const
{
    // Never null: with no manager set, calls go to the shared one. Its signals are not connected
    // by this fallback, though; updates arrive only after setManager, which appear() calls.
    return m_manager ? m_manager.data() : &DorvOutputManager::shared();
}

void DorvOutputSettingsViewModel::setManager(DorvOutputManager *manager)
{
    if (m_manager == manager)
        return;
    // The old links must go before the new ones are made, or the previous manager would keep
    // triggering changed on this screen.
    for (const auto &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_manager = manager;
    if (manager) {
        // The braced list needs a single element type, so each signal in it must have the same
        // signature. Manager state that the rows show needs its signal here, or the screen will
        // not follow it.
        for (const auto signal :
             {&DorvOutputManager::isEnabledChanged, &DorvOutputManager::showInMenuBarChanged,
              &DorvOutputManager::needsAudioCapturePermissionChanged, &DorvOutputManager::settingsChanged,
              &DorvOutputManager::activeKeysChanged, &DorvOutputManager::failuresChanged,
              &DorvOutputManager::appsChanged, &DorvOutputManager::outputDevicesChanged,
              &DorvOutputManager::chromeProfilesChanged, &DorvOutputManager::runningChromeProfileDirsChanged,
              &DorvOutputManager::chromeProfileAccountsChanged})
            m_connections << connect(manager, signal, this, &DorvOutputSettingsViewModel::changed);
    }
    emit changed();
}

MacPermissionsManager *DorvOutputSettingsViewModel::permissions() const
{
    return m_permissions.data();
}

QObject *DorvOutputSettingsViewModel::permissionsObject() const
{
    return m_permissions.data();
}

void DorvOutputSettingsViewModel::setPermissionsObject(QObject *permissions)
{
    // The cast gives null for an object of another type, so passing one clears the permissions.
    setPermissions(qobject_cast<MacPermissionsManager *>(permissions));
}

void DorvOutputSettingsViewModel::setPermissions(MacPermissionsManager *permissions)
{
    if (m_permissions == permissions)
        return;
    m_permissions = permissions;
    if (permissions)
        connect(permissions, &MacPermissionsManager::audioCaptureStatusChanged, this,
                &DorvOutputSettingsViewModel::changed);
    emit changed();
}

bool DorvOutputSettingsViewModel::isEnabled() const
{
    return manager()->isEnabled();
}

bool DorvOutputSettingsViewModel::showInMenuBar() const
{
    return manager()->showInMenuBar();
}

QString DorvOutputSettingsViewModel::menuBarLimitation() const
{
    return TrayPresence::limitation();
}

bool DorvOutputSettingsViewModel::bannerShown(MacPermissionsManager::AudioCaptureStatus status, bool needsPermission)
{
    using Status = MacPermissionsManager::AudioCaptureStatus;
    // A denied status shows the banner even when nothing needs the permission. Otherwise it takes
    // both a need and a missing grant: unknown with a need shows it, unknown without one or
    // granted with one does not.
    return status == Status::denied || (needsPermission && status != Status::granted);
}

bool DorvOutputSettingsViewModel::showsPermissionBanner() const
{
    // Without a permissions object the status counts as unknown, so the manager's need alone
    // decides.
    const auto status =
        m_permissions ? m_permissions->audioCaptureStatus() : MacPermissionsManager::AudioCaptureStatus::unknown;
    return bannerShown(status, manager()->needsAudioCapturePermission());
}

QString DorvOutputSettingsViewModel::bannerGrantTitle() const
{
    // Only a denied status empties the title; any other status, or no permissions object, gives
    // "Try Again".
    const bool denied =
        m_permissions && m_permissions->audioCaptureStatus() == MacPermissionsManager::AudioCaptureStatus::denied;
    return denied ? QString() : QStringLiteral("Try Again");
}

bool DorvOutputSettingsViewModel::isVoiceActive() const
{
    return manager()->isVoiceActive();
}

// The first matching case wins, so the order of the checks is the priority. Take a running app
// with a routed entry and an enabled manager: with the server down it reads "Waiting for the sound
// server", with the server up "Ready", and "Routing" once its key is among the active ones. A
// recorded failure hides all of these, even for an app that is not running.
DorvOutputSettingsViewModel::StatusLine DorvOutputSettingsViewModel::statusLine(const DorvOutputManager &manager,
                                                                                const QString &key, bool isRunning,
                                                                                const QString &notRunningText,
                                                                                bool soundServerAvailable)
{
    const auto failure = manager.failures().find(key);
    if (failure != manager.failures().end())
        return {failure->second, QStringLiteral("failure")};
    if (!isRunning)
        return {notRunningText, QStringLiteral("secondary")};
    const auto entry = manager.settings().find(key);
    // The test against end() has to come before the entry is read, as a key without settings is
    // normal.
    const bool wanted = manager.isEnabled() && entry != manager.settings().end() && entry->second.isRouted();
    // Tested before the plain active check, so a key still listed as active while the server is
    // away does not claim to be routing.
    if (!soundServerAvailable && (wanted || manager.activeKeys().count(key)))
        return {QStringLiteral("Waiting for the sound server"), QStringLiteral("secondary")};
    if (manager.activeKeys().count(key))
        return {QStringLiteral("Routing"), QStringLiteral("routing")};
    if (wanted)
        return {QStringLiteral("Ready - routes as soon as it plays"), QStringLiteral("secondary")};
    // Running, but with no route wanted or active: both text and tone stay empty.
    return {};
}

QString DorvOutputSettingsViewModel::percentText(float volume)
{
    // Rounds to the nearest percent, so 0.996 reads 100%. percentIsFull in routeFields tests the
    // raw volume and is still false there.
    return QString::number(std::lround(double(volume) * 100.0)) + QLatin1Char('%');
}

QString DorvOutputSettingsViewModel::volumeIcon(float volume)
{
    return volume <= 0.0f ? QStringLiteral("waveform.slash") : QStringLiteral("waveform");
}

std::pair<QString, bool> DorvOutputSettingsViewModel::deviceLabel(const DorvOutputManager &manager, const QString &key)
{
    const auto entry = manager.settings().find(key);
    // The second value tells whether a device was chosen, not whether it is present. A missing
    // entry or an entry without a device gives false.
    if (entry == manager.settings().end() || !entry->second.deviceUID)
        return {QStringLiteral("No Redirect"), false};
    for (const AudioDeviceInfo &device : manager.outputDevices()) {
        if (device.uid == *entry->second.deviceUID)
            return {device.name, true};
    }
    // The chosen device is not among the current outputs. It still counts as set, so the row shows
    // a choice that cannot be met now instead of "No Redirect".
    return {QStringLiteral("Unavailable"), true};
}

QString DorvOutputSettingsViewModel::revealTooltip(const QString &name)
{
    return QStringLiteral("Show \"Chrome (") + name + QStringLiteral(")\" in the file manager");
}

QVariantMap DorvOutputSettingsViewModel::routeFields(const QString &key) const
{
    const DorvOutputManager &m = *manager();
    const auto entry = m.settings().find(key);
    // A key without settings plays at full volume: it gets 1.0, "100%" and percentIsFull true.
    const float volume = entry == m.settings().end() ? 1.0f : entry->second.volume;
    const auto [label, isSet] = deviceLabel(m, key);
    return {{QStringLiteral("key"), key},
            {QStringLiteral("volume"), double(volume)},
            {QStringLiteral("volumeIcon"), volumeIcon(volume)},
            {QStringLiteral("percent"), percentText(volume)},
            {QStringLiteral("percentIsFull"), volume >= 1.0f},
            {QStringLiteral("deviceLabel"), label},
            {QStringLiteral("deviceIsSet"), isSet}};
}

QVariantList DorvOutputSettingsViewModel::appRows() const
{
    QVariantList rows;
    for (const DorvOutputManager::RoutableApp &app : manager()->apps()) {
        // An app's bundle identifier is its route key as it stands; the shared route fields come
        // first and the app's own are added to them.
        QVariantMap row = routeFields(app.bundleIdentifier);
        const StatusLine status = statusLine(*manager(), app.bundleIdentifier, app.isRunning,
                                             QStringLiteral("Not open"), soundServerAvailable());
        row.insert(QStringLiteral("name"), app.name);
        // Sent as a file URL, which escapes special characters in the path; an app without an icon
        // path gets an empty string.
        row.insert(QStringLiteral("icon"), app.iconPath ? QUrl::fromLocalFile(*app.iconPath).toString() : QString());
        row.insert(QStringLiteral("isRunning"), app.isRunning);
        row.insert(QStringLiteral("isPinned"), app.isPinned);
        row.insert(QStringLiteral("status"), status.text);
        row.insert(QStringLiteral("statusTone"), status.tone);
        rows.append(row);
    }
    return rows;
}

QVariantList DorvOutputSettingsViewModel::profileRows() const
{
    QVariantList rows;
    const DorvOutputManager &m = *manager();
    for (const DorvChromeProfile &profile : m.chromeProfiles()) {
        // Settings, failures and active routes are looked up by this derived key, but running
        // profiles and accounts by the plain profile id. Swapping the two would find nothing or
        // the wrong entry.
        const QString key = dorvChromeInstanceKey(profile.id);
        const bool running = m.runningChromeProfileDirs().count(profile.id) > 0;
        QVariantMap row = routeFields(key);
        const StatusLine status = statusLine(
            m, key, running, QStringLiteral("Not open - separate from your main Chrome"), soundServerAvailable());
        const auto accounts = m.chromeProfileAccounts().find(profile.id);
        row.insert(QStringLiteral("id"), profile.id);
        row.insert(QStringLiteral("name"), profile.name);
        row.insert(QStringLiteral("isRunning"), running);
        row.insert(QStringLiteral("status"), status.text);
        row.insert(QStringLiteral("statusTone"), status.tone);
        // Empty when no accounts are recorded for the profile; otherwise the names are joined, as
        // in "Shares this audio: a, b".
        row.insert(QStringLiteral("accounts"),
                   accounts == m.chromeProfileAccounts().end()
                       ? QString()
                       : QStringLiteral("Shares this audio: ") + accounts->second.join(QStringLiteral(", ")));
        // Asks the file system each time the rows are built. The launcher path comes from the
        // profile's name, not its id, which is why revealProfile takes a name.
        row.insert(QStringLiteral("hasLauncher"), QFileInfo::exists(m.chromeLauncherPath(profile.name)));
        row.insert(QStringLiteral("revealTooltip"), revealTooltip(profile.name));
        rows.append(row);
    }
    return rows;
}

QVariantList DorvOutputSettingsViewModel::deviceItems() const
{
    QVariantList items;
    for (const AudioDeviceInfo &device : manager()->outputDevices())
        items.append(QVariantMap{{QStringLiteral("uid"), device.uid}, {QStringLiteral("name"), device.name}});
    return items;
}

QStringList DorvOutputSettingsViewModel::appFootnotes() const
{
    // The first two notes are fixed and the third depends on state. The server is checked before
    // the devices are counted, so an outage is reported whatever the list holds.
    return {
        QStringLiteral(
            "Routed audio is muted at the source and replayed on the device you pick, so it only comes out once."),
        QStringLiteral(
            "Turning an app down below 100% routes it the same way, onto whatever this computer is playing through at "
            "the time."),
        !soundServerAvailable()
            ? QStringLiteral("Output devices show again once the sound server is back, and routes start again with it.")
        : manager()->outputDevices().size() > 1
            ? QStringLiteral(
                  "Network speakers appear in the list once the desktop's sound settings offer them. Expect a second "
                  "or two of delay on them.")
            : QStringLiteral(
                  "Only one output device is connected. Plug in headphones, speakers, or a display to move an app "
                  "to it.")};
}

bool DorvOutputSettingsViewModel::isChromeInstalled() const
{
    return manager()->isChromeInstalled();
}

void DorvOutputSettingsViewModel::setSoundServerObject(QObject *status)
{
    // A null or foreign object attaches as null. From then on the status reports through changed
    // by itself; the emit below covers the switch of source.
    m_soundServer.attach(qobject_cast<SoundServerStatus *>(status), this, &DorvOutputSettingsViewModel::changed);
    emit changed();
}

void DorvOutputSettingsViewModel::appear()
{
    // The program's screen watches the shared manager and permissions; a screen given its own
    // manager is given its permissions too.
    if (!m_manager) {
        // Each shared object is used only where nothing was set before. setManager then fills
        // m_manager, so later calls skip this block while that manager remains.
        if (!m_soundServer.status())
            setSoundServerObject(&SoundServerStatus::shared());
        setManager(&DorvOutputManager::shared());
        if (!m_permissions)
            setPermissions(&MacPermissionsManager::shared());
    }
    DorvOutputManager &m = *manager();
    // exchange sets the flag and returns its old value, so viewAppeared is sent once however often
    // the screen is shown. The steps below run at each showing.
    if (!std::exchange(m_appeared, true)) {
        m_appearedOn = &m;
        m.viewAppeared();
    }
    // The order counts: prompting is allowed before the engine starts, and the devices, apps and
    // profiles are refreshed before startEngine and reconcile, which come last.
    m.setMayPromptForPermission(true);
    m.pruneUninstalledApps();
    m.refreshOutputDevices();
    m.refreshApps();
    m.refreshRunningChromeProfiles();
    m.refreshChromeProfileAccounts();
    m.ensureChromeLaunchers();
    m.startEngine();
    m.reconcile();
    emit changed();
}

void DorvOutputSettingsViewModel::setEnabled(bool enabled)
{
    manager()->setEnabled(enabled);
}

void DorvOutputSettingsViewModel::setShowInMenuBar(bool show)
{
    manager()->setShowInMenuBar(show);
}

void DorvOutputSettingsViewModel::setDevice(const QString &key, const QString &deviceUID)
{
    // An empty UID from the screen means no redirect and becomes nullopt. This manager call takes
    // the key second, while setVolume takes it first.
    manager()->setDevice(deviceUID.isEmpty() ? std::nullopt : std::optional<QString>(deviceUID), key);
}

void DorvOutputSettingsViewModel::setVolume(const QString &key, double volume)
{
    manager()->setVolume(key, float(volume));
}

void DorvOutputSettingsViewModel::removeApp(const QString &bundleIdentifier)
{
    manager()->removeApp(bundleIdentifier);
}

void DorvOutputSettingsViewModel::removeProfile(const QString &id)
{
    for (const DorvChromeProfile &profile : manager()->chromeProfiles()) {
        if (profile.id == id) {
            manager()->removeChromeProfile(profile);
            // Needed right after the removal: it can change the list being walked, so the loop
            // must not go on. An id that matches no profile changes nothing.
            return;
        }
    }
}

void DorvOutputSettingsViewModel::openProfile(const QString &id)
{
    for (const DorvChromeProfile &profile : manager()->chromeProfiles()) {
        // The screen passes only the id; the name that the launch also needs is looked up here.
        if (profile.id == id)
            manager()->launchChromeProfile(profile.id, profile.name);
    }
}

void DorvOutputSettingsViewModel::revealProfile(const QString &name)
{
    manager()->revealChromeLauncher(name);
}

void DorvOutputSettingsViewModel::openPermissionSettings()
{
    if (Workspace *workspace = PlatformServices::defaults().workspace)
        workspace->openURL(
            QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture")));
    // Polling starts even if there is no workspace to open the settings with. A new status reaches
    // the screen through the signal connected in setPermissions.
    if (m_permissions)
        m_permissions->startPolling();
}

void DorvOutputSettingsViewModel::recheckPermission()
{
    // Asks for a refresh and returns nothing; a changed status arrives by the same signal, and the
    // banner is then worked out again.
    if (m_permissions)
        m_permissions->refreshAudioCaptureStatus();
}
