/*
 * Tracks four kinds of system permission (screen recording, audio capture, notifications and
 * per-browser automation) and emits signals as their stored states are updated. Screen recording
 * is read on the calling thread, while the audio and background automation checks run on the
 * utility queue and post their results to the main loop, where a QPointer tells whether the
 * manager still exists. Refreshes come from construction, the application becoming active, a
 * polling run after a screen recording request, and changes in a followed browser service's
 * connections. Automation results are merged into one map, from which a mutex-guarded set of
 * granted identifiers is rebuilt for readers outside the manager.
 */
#include "Core/Managers/Shell/MacPermissionsManager.h"

#include "Platform/Browser/BrowserService.h"
#include "Platform/Browser/LinuxBrowsers.h"

#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/PrivacyDatabase.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <atomic>

// Guards the set returned by automationGrantedBrowserIds: hold it for as long as that reference is
// in use. As a function-local static it is built on first use, so it does not depend on the order
// in which other statics are initialised.
std::mutex &automationGrantedLock()
{
    static std::mutex lock;
    return lock;
}

QSet<QString> &automationGrantedBrowserIds()
{
    static QSet<QString> identifiers;
    return identifiers;
}

// Hands out a copy, made before the lock is released, so the caller can iterate over it while
// applyAutomationResults replaces the shared set.
QSet<QString> automationGrantedBrowserIdsSnapshot()
{
    std::lock_guard lock(automationGrantedLock());
    return automationGrantedBrowserIds();
}

// Built once, on first call. The order matters to callers: runningBrowsers keeps it, so it is also
// the order in which browsers are checked.
const QStringList &MacPermissionsManager::knownBrowsers()
{
    static const QStringList browsers = [] {
        QStringList ids{QStringLiteral("com.apple.Safari"),           QStringLiteral("com.google.Chrome"),
                        QStringLiteral("com.microsoft.edgemac"),      QStringLiteral("com.vivaldi.Vivaldi"),
                        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.brave.Browser")};
        // Linux's browsers, by their desktop entries.
        for (const LinuxBrowser &browser : linuxBrowsers())
            ids << QString::fromLatin1(browser.id);
        return ids;
    }();
    return browsers;
}

const QString MacPermissionsManager::didRequestScreenRecordingKey =
    QStringLiteral("MacPermissions.didRequestScreenRecording");
const QString MacPermissionsManager::screenCapturePaneAddress =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");

// Leaves the screen capture, privacy database, notification and preference services unset; the
// methods that use them test for that and skip their part, so such a manager works on browser
// automation.
MacPermissionsManager::MacPermissionsManager(Workspace &workspace, AutomationConsent &consent, MainLoop &mainLoop,
                                             SerialQueue &utilityQueue, QObject *parent)
    : QObject(parent), m_workspace(workspace), m_consent(consent), m_mainLoop(mainLoop), m_utilityQueue(utilityQueue)
{
}

MacPermissionsManager::MacPermissionsManager(Workspace &workspace, AutomationConsent &consent, MainLoop &mainLoop,
                                             SerialQueue &utilityQueue, ScreenCaptureAccess &screenCapture,
                                             PrivacyDatabase &privacyDatabase, UserNotifications &notifications,
                                             Preferences &preferences, NotificationCenter &appNotifications,
                                             QObject *parent, FirstRead firstRead)
    : QObject(parent), m_workspace(workspace), m_consent(consent), m_mainLoop(mainLoop), m_utilityQueue(utilityQueue),
      m_screenCapture(&screenCapture), m_privacyDatabase(std::make_shared<PrivacyDatabaseLink>()),
      m_notifications(&notifications), m_preferences(&preferences)
{
    m_privacyDatabase->database = &privacyDatabase;
    // Both branches read screen recording before the constructor returns. The rest of refreshAll
    // answers later through the main loop, so those states keep their initial values until then.
    if (firstRead == FirstRead::all)
        refreshAll();
    else
        readScreenRecording();
    QPointer<MacPermissionsManager> self(this);
    MainLoop *loop = &m_mainLoop;
    // The refresh is posted instead of run inside the notification, and self is tested only once
    // the posted task runs, as the manager may be destroyed in between.
    m_appActive = NotificationObservation(appNotifications, applicationDidBecomeActiveNotification,
                                          [self, loop](const QString &, const QVariantMap &) {
                                              loop->post([self] {
                                                  if (self)
                                                      self->refreshAll();
                                              });
                                          });
}

MacPermissionsManager::~MacPermissionsManager()
{
    if (m_browsers)
        m_browsers->removeConnectionsListener(m_browsersListener);
}

namespace {

// Set while the shared instance is being built; refreshShared reads it to tell a new instance from
// an existing one.
std::atomic<bool> sharedPermissionsMade{false};
// Set by refreshShared. A shared instance built before that reads only screen recording, leaving
// the queued audio and browser checks and the notification query for a later refresh.
std::atomic<bool> sharedPermissionsRefreshed{false};

} // namespace

// The instance is created on first call and never deleted, so references to it stay valid until
// the process ends.
MacPermissionsManager &MacPermissionsManager::shared()
{
    static MacPermissionsManager *instance = [] {
        sharedPermissionsMade = true;
        PlatformServices &services = PlatformServices::defaults();
        static ThreadSerialQueue utilityQueue(QStringLiteral("com.jqv.dorv.permissions"));
        return new MacPermissionsManager(*services.workspace, *services.automationConsent, *services.mainLoop,
                                         utilityQueue, *services.screenCapture, *services.privacyDatabase,
                                         *services.userNotifications, *services.standardPreferences,
                                         *services.notifications, nullptr,
                                         sharedPermissionsRefreshed ? FirstRead::all : FirstRead::screenRecordingOnly);
    }();
    // Runs once, after the instance exists. The browser service has to be in place by the first
    // call to shared() in order to be followed, because the initialiser is not run again.
    static const bool followsBrowsers = [] {
        PlatformServices &services = PlatformServices::defaults();
        if (services.browsers)
            instance->followBrowsers(*services.browsers);
        return true;
    }();
    Q_UNUSED(followsBrowsers);
    return *instance;
}

void MacPermissionsManager::refreshShared()
{
    // Read before shared() is called, since that call sets the flag. If the instance is new, its
    // constructor sees sharedPermissionsRefreshed and runs refreshAll itself; if it already
    // existed, the refresh is done here. Either way there is one refresh, not two.
    const bool made = sharedPermissionsMade.load();
    sharedPermissionsRefreshed = true;
    MacPermissionsManager &manager = shared();
    if (made)
        manager.refreshAll();
}

void MacPermissionsManager::setScreenRecordingGranted(bool granted)
{
    if (granted == m_screenRecordingGranted)
        return;
    m_screenRecordingGranted = granted;
    emit screenRecordingGrantedChanged(granted);
}

void MacPermissionsManager::setNotificationsStatus(UserNotificationAuthorizationStatus status)
{
    if (status == m_notificationsStatus)
        return;
    m_notificationsStatus = status;
    emit notificationsStatusChanged();
}

void MacPermissionsManager::setNotificationsStatusCode(int status)
{
    // The cast below is valid only for values of the enum, so a code outside notDetermined to
    // ephemeral is dropped and the previous status stays.
    if (status < int(UserNotificationAuthorizationStatus::notDetermined)
        || status > int(UserNotificationAuthorizationStatus::ephemeral))
        return;
    setNotificationsStatus(UserNotificationAuthorizationStatus(status));
}

bool MacPermissionsManager::isPolling() const
{
    return m_pollTimer != nullptr;
}

MacPermissionsManager::AudioCaptureStatus MacPermissionsManager::audioCaptureStatusFromPreflight(
    std::optional<qint32> answer)
{
    if (!answer)
        return AudioCaptureStatus::unknown;
    // The unsigned cast sends negative answers to the default case: -1 becomes 4294967295 and is
    // reported as unknown.
    switch (quint32(*answer)) {
    case 0:
        return AudioCaptureStatus::granted;
    case 1:
        return AudioCaptureStatus::denied;
    case 2:
        return AudioCaptureStatus::notDetermined;
    default:
        return AudioCaptureStatus::unknown;
    }
}

// Asks the database once per call until it gives no answer. That first empty answer sets
// unavailable, and from then on this link returns unknown without asking again. The flag is atomic
// because a link can be used from more than one thread.
MacPermissionsManager::AudioCaptureStatus MacPermissionsManager::PrivacyDatabaseLink::preflight()
{
    if (!database || unavailable.load())
        return AudioCaptureStatus::unknown;
    const std::optional<qint32> answer = database->accessPreflight(QStringLiteral("kTCCServiceAudioCapture"));
    if (!answer)
        unavailable.store(true);
    return audioCaptureStatusFromPreflight(answer);
}

MacPermissionsManager::AudioCaptureStatus MacPermissionsManager::audioCapturePreflight()
{
    // This link is separate from the one a manager owns, so an unavailable database is noticed by
    // each of them on its own.
    static PrivacyDatabaseLink link{PlatformServices::defaults().privacyDatabase};
    return link.preflight();
}

void MacPermissionsManager::readScreenRecording()
{
    if (m_screenCapture)
        setScreenRecordingGranted(m_screenCapture->preflight());
}

void MacPermissionsManager::refreshAudioCaptureStatus()
{
    if (!m_privacyDatabase)
        return;
    QPointer<MacPermissionsManager> self(this);
    MainLoop *loop = &m_mainLoop;
    // The queued task shares ownership of the link, so the link and its flag survive even if the
    // manager is destroyed before the task runs.
    std::shared_ptr<PrivacyDatabaseLink> link = m_privacyDatabase;
    m_utilityQueue.async([self, loop, link] {
        const AudioCaptureStatus status = link->preflight();
        loop->post([self, status] {
            // Compared on the main loop, where the field is written, so repeated polls with the
            // same answer emit nothing.
            if (self && self->m_audioCaptureStatus != status) {
                self->m_audioCaptureStatus = status;
                emit self->audioCaptureStatusChanged(status);
            }
        });
    });
}

void MacPermissionsManager::refreshNotificationsStatus()
{
    if (!m_notifications)
        return;
    QPointer<MacPermissionsManager> self(this);
    MainLoop *loop = &m_mainLoop;
    m_notifications->getNotificationSettings([self, loop](UserNotificationAuthorizationStatus status) {
        loop->post([self, status] {
            if (self)
                self->setNotificationsStatus(status);
        });
    });
}

// Only the first read is finished on return; the others deliver their results later, each with its
// own signal, so there is no single moment when all four are known to be fresh.
void MacPermissionsManager::refreshAll()
{
    readScreenRecording();
    refreshAudioCaptureStatus();
    refreshNotificationsStatus();
    checkRunningBrowsersAutomation();
}

void MacPermissionsManager::requestScreenRecording()
{
    // Read before the key is written, so it tells whether an earlier request was made, in this run
    // or a previous one. The first refusal only starts polling; from the second request on, a
    // refusal also opens the settings pane. Without preferences it stays false and the pane is not
    // opened.
    const bool askedBefore = m_preferences && m_preferences->boolForKey(didRequestScreenRecordingKey);
    if (m_preferences)
        m_preferences->setBool(didRequestScreenRecordingKey, true);
    const bool granted = m_screenCapture && m_screenCapture->request();
    if (!granted && askedBefore) {
        const QUrl pane(screenCapturePaneAddress);
        if (pane.isValid())
            m_workspace.openURL(pane);
    }
    // The request's answer is not stored here. The next poll reads the state again and emits the
    // signal if it changed, which also picks up a grant made later in the settings.
    startPolling();
}

void MacPermissionsManager::startPolling()
{
    // Reset before the check for a running timer, so a new request during polling extends the run
    // to a further 300 ticks instead of starting a second timer.
    m_pollTicks = 0;
    if (m_pollTimer)
        return;
    QPointer<MacPermissionsManager> self(this);
    MainLoop *loop = &m_mainLoop;
    m_pollTimer = m_mainLoop.repeating(std::chrono::milliseconds(1000), [self, loop] {
        loop->post([self] {
            if (self)
                self->pollTick();
        });
    });
}

void MacPermissionsManager::pollTick()
{
    // A tick posted before the timer was dropped can still arrive afterwards; it must not count or
    // refresh.
    if (!m_pollTimer)
        return;
    ++m_pollTicks;
    readScreenRecording();
    refreshAudioCaptureStatus();
    refreshNotificationsStatus();
    // Browsers are checked less often because that means scanning the running processes: at ticks
    // 3, 6, 9 and so on, 100 times in a full run of 300.
    if (m_pollTicks % 3 == 0)
        checkRunningBrowsersAutomation();
    // At one tick a second the run ends after about five minutes. A grant does not end it earlier,
    // as the other permissions are polled too.
    if (m_pollTicks >= 300)
        m_pollTimer.reset();
}

QVariantMap MacPermissionsManager::automationStatusByBrowserMap() const
{
    QVariantMap map;
    for (auto it = m_automationStatusByBrowser.cbegin(); it != m_automationStatusByBrowser.cend(); ++it)
        map.insert(it.key(), QVariant::fromValue(it.value()));
    return map;
}

namespace {

QStringList runningBrowsers(const Workspace &workspace, const QStringList &browsers)
{
    const QSet<QString> running = workspace.runningBundleIdentifiers();
    QStringList result;
    for (const QString &browser : browsers) {
        if (running.contains(browser))
            result << browser;
    }
    return result;
}

// Runs on the utility queue and touches no manager state. Any other answer from the consent check
// leaves the browser out of the result, so the merge keeps its earlier status instead of
// overwriting it.
QHash<QString, MacPermissionsManager::AutomationStatus>
automationResults(AutomationConsent &consent, const QStringList &bundleIdentifiers, bool askUserIfNeeded)
{
    using AutomationStatus = MacPermissionsManager::AutomationStatus;
    QHash<QString, AutomationStatus> results;
    for (const QString &identifier : bundleIdentifiers) {
        switch (consent.determinePermission(identifier, askUserIfNeeded)) {
        case AutomationConsent::kGranted:
            results.insert(identifier, AutomationStatus::granted);
            break;
        case AutomationConsent::kNotPermitted:
            results.insert(identifier, AutomationStatus::denied);
            break;
        case AutomationConsent::kConsentRequired:
            results.insert(identifier, AutomationStatus::notDetermined);
            break;
        default:
            break;
        }
    }
    return results;
}

} // namespace

QStringList MacPermissionsManager::runningAppBundleIdentifiers() const
{
    return runningBrowsers(m_workspace, knownBrowsers());
}

// The queued task uses consent through a raw pointer, so that object must outlive work still in
// the queue. The QPointer is only carried through the queue and is tested on the main loop.
void MacPermissionsManager::checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded)
{
    if (bundleIdentifiers.isEmpty())
        return;
    QPointer<MacPermissionsManager> self(this);
    AutomationConsent *consent = &m_consent;
    MainLoop *mainLoop = &m_mainLoop;
    m_utilityQueue.async([self, consent, mainLoop, bundleIdentifiers, askUserIfNeeded] {
        const QHash<QString, AutomationStatus> results = automationResults(*consent, bundleIdentifiers, askUserIfNeeded);
        mainLoop->post([self, results] {
            if (self)
                self->applyAutomationResults(results);
        });
    });
}

void MacPermissionsManager::checkRunningBrowsersAutomation()
{
    // The scan of the running processes goes onto the queue with the check: on the main thread
    // it held up the first window at launch.
    QPointer<MacPermissionsManager> self(this);
    const Workspace *workspace = &m_workspace;
    AutomationConsent *consent = &m_consent;
    MainLoop *mainLoop = &m_mainLoop;
    // The queue's copy of the list: a scan still running at exit outlives the program's statics.
    m_utilityQueue.async([self, workspace, consent, mainLoop, browsers = knownBrowsers()] {
        const QStringList running = runningBrowsers(*workspace, browsers);
        // With no known browser running nothing is posted: the stored statuses stay and no signal
        // is sent.
        if (running.isEmpty())
            return;
        const QHash<QString, AutomationStatus> results = automationResults(*consent, running, false);
        mainLoop->post([self, results] {
            if (self)
                self->applyAutomationResults(results);
        });
    });
}

// Follows one service at a time: the previous listener is removed first. Each connection change
// then rechecks the browsers without prompting the user.
void MacPermissionsManager::followBrowsers(BrowserService &browsers)
{
    if (m_browsers)
        m_browsers->removeConnectionsListener(m_browsersListener);
    m_browsers = &browsers;
    QPointer<MacPermissionsManager> self(this);
    MainLoop *loop = &m_mainLoop;
    m_browsersListener = browsers.addConnectionsListener([self, loop] {
        loop->post([self] {
            if (!self)
                return;
            // Collected on the main loop because the status map belongs to it; the queue gets its
            // own copy of the list.
            QStringList granted;
            for (auto it = self->m_automationStatusByBrowser.cbegin(); it != self->m_automationStatusByBrowser.cend();
                 ++it)
                if (it.value() == AutomationStatus::granted)
                    granted << it.key();
            const Workspace *workspace = &self->m_workspace;
            AutomationConsent *consent = &self->m_consent;
            MainLoop *mainLoop = &self->m_mainLoop;
            self->m_utilityQueue.async([self, workspace, consent, mainLoop, granted, browsers = knownBrowsers()] {
                QStringList ids = runningBrowsers(*workspace, browsers);
                // Browsers last seen as granted are rechecked even when not running, so a lost
                // grant can be noticed. With Chrome running and Safari and Chrome granted, the
                // list becomes Chrome, Safari, with no duplicate.
                for (const QString &id : granted)
                    if (!ids.contains(id))
                        ids << id;
                if (ids.isEmpty())
                    return;
                const QHash<QString, AutomationStatus> results = automationResults(*consent, ids, false);
                mainLoop->post([self, results] {
                    if (self)
                        self->applyAutomationResults(results);
                });
            });
        });
    });
}

// Prompts at most once per browser for the life of this manager. An identifier that is unknown or
// not running is skipped without being marked, so a later call can still ask once that browser
// runs.
void MacPermissionsManager::requestAutomationIfNeeded(const QStringList &bundleIdentifiers)
{
    const QStringList running = runningAppBundleIdentifiers();
    QStringList toAsk;
    for (const QString &identifier : bundleIdentifiers) {
        if (running.contains(identifier) && !m_askedBrowsersThisLaunch.contains(identifier) &&
            !toAsk.contains(identifier))
            toAsk << identifier;
    }
    if (toAsk.isEmpty())
        return;
    // Marked before the check is queued, so a second call made while the prompt is still open does
    // not ask again.
    for (const QString &identifier : toAsk)
        m_askedBrowsersThisLaunch.insert(identifier);
    checkAutomation(toAsk, true);
}

void MacPermissionsManager::applyAutomationResults(const QHash<QString, AutomationStatus> &results)
{
    if (results.isEmpty())
        return;
    // Results cover only the browsers just checked; the others keep their last status. If Safari
    // and Chrome are granted and the results hold only Chrome as denied, the map keeps Safari
    // granted and the shared set becomes just Safari.
    QHash<QString, AutomationStatus> merged = m_automationStatusByBrowser;
    for (auto it = results.cbegin(); it != results.cend(); ++it)
        merged.insert(it.key(), it.value());
    m_automationStatusByBrowser = merged;
    emit automationStatusByBrowserChanged();

    // Rebuilt from the whole map, so a browser that lost its grant drops out. It is filled before
    // the lock is taken, which keeps the locked part to one assignment.
    QSet<QString> granted;
    for (auto it = merged.cbegin(); it != merged.cend(); ++it) {
        if (it.value() == AutomationStatus::granted)
            granted.insert(it.key());
    }
    std::lock_guard lock(automationGrantedLock());
    automationGrantedBrowserIds() = granted;
}

bool MacPermissionsManager::anyBrowserAutomationDenied() const
{
    return std::any_of(m_automationStatusByBrowser.cbegin(), m_automationStatusByBrowser.cend(),
                       [](AutomationStatus status) { return status == AutomationStatus::denied; });
}

QStringList MacPermissionsManager::deniedBrowserNames() const
{
    QStringList names;
    for (auto it = m_automationStatusByBrowser.cbegin(); it != m_automationStatusByBrowser.cend(); ++it) {
        if (it.value() == AutomationStatus::denied)
            names << browserDisplayName(it.key());
    }
    // A QHash has no fixed iteration order; sorting keeps the list the same between calls.
    std::sort(names.begin(), names.end());
    return names;
}

QString MacPermissionsManager::browserDisplayName(const QString &bundleIdentifier)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")},
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Edge")},
        {QStringLiteral("com.vivaldi.Vivaldi"), QStringLiteral("Vivaldi")},
        {QStringLiteral("company.thebrowser.Browser"), QStringLiteral("Arc")},
        {QStringLiteral("com.brave.Browser"), QStringLiteral("Brave")},
    };
    // Linux entries are matched first, then the table above; an identifier found in neither is
    // returned unchanged, so the result is empty only for an empty identifier or name.
    for (const LinuxBrowser &browser : linuxBrowsers())
        if (bundleIdentifier == QLatin1String(browser.id))
            return QString::fromLatin1(browser.name);
    return names.value(bundleIdentifier, bundleIdentifier);
}

// Sets the status directly, without asking the privacy database; a later refresh overwrites it if
// the database's answer differs.
void MacPermissionsManager::setAudioCaptureStatus(AudioCaptureStatus status)
{
    if (m_audioCaptureStatus == status)
        return;
    m_audioCaptureStatus = status;
    emit audioCaptureStatusChanged(status);
}
