#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/UserNotifications.h"

class AutomationConsent;
class BrowserService;
class MainLoop;
class Preferences;
class PrivacyDatabase;
class ScreenCaptureAccess;
class SerialQueue;
class Timer;
class Workspace;

// The browsers whose Apple-event automation is granted, as of the last recorded check, for
// readers on any thread. Take the lock for every read and write; hold it only for the copy.
std::mutex &automationGrantedLock();
QSet<QString> &automationGrantedBrowserIds();
QSet<QString> automationGrantedBrowserIdsSnapshot();

// The system's consents the features need: Screen Recording, audio capture, notifications
// and, per known browser, Apple-event automation (at most one prompting request per browser
// and run). Refreshed at creation, at every activation and by a 300-tick poll after the user
// was sent to System Settings. Main thread only; checks that may block run on the utility
// queue and publish back on the main loop.
class MacPermissionsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool screenRecordingGranted READ screenRecordingGranted WRITE setScreenRecordingGranted NOTIFY
                   screenRecordingGrantedChanged)
    Q_PROPERTY(AudioCaptureStatus audioCaptureStatus READ audioCaptureStatus NOTIFY audioCaptureStatusChanged)
    Q_PROPERTY(int notificationsStatus READ notificationsStatusCode WRITE setNotificationsStatusCode NOTIFY
                   notificationsStatusChanged)
    Q_PROPERTY(
        QVariantMap automationStatusByBrowser READ automationStatusByBrowserMap NOTIFY automationStatusByBrowserChanged)
    Q_PROPERTY(bool anyBrowserAutomationDenied READ anyBrowserAutomationDenied NOTIFY automationStatusByBrowserChanged)
    Q_PROPERTY(QStringList deniedBrowserNames READ deniedBrowserNames NOTIFY automationStatusByBrowserChanged)

public:
    enum class AutomationStatus { granted, denied, notDetermined };
    Q_ENUM(AutomationStatus)
    // `unknown`: the privacy database was unavailable or gave another answer.
    enum class AudioCaptureStatus { granted, denied, notDetermined, unknown };
    Q_ENUM(AudioCaptureStatus)

    // The known browsers, in the order results list them.
    static const QStringList &knownBrowsers();

    // Browser automation only, for callers that need nothing else: checks run on
    // `utilityQueue`; results are applied on the main loop. Nothing is read at creation.
    MacPermissionsManager(Workspace &workspace, AutomationConsent &consent, MainLoop &mainLoop,
                          SerialQueue &utilityQueue, QObject *parent = nullptr);
    // What a new manager reads at once: every consent, or only the screen-recording access (read
    // in place) when the rest waits for the first refresh.
    enum class FirstRead { all, screenRecordingOnly };
    // Every consent: refreshes all once, then again whenever the application becomes active.
    MacPermissionsManager(Workspace &workspace, AutomationConsent &consent, MainLoop &mainLoop,
                          SerialQueue &utilityQueue, ScreenCaptureAccess &screenCapture,
                          PrivacyDatabase &privacyDatabase, UserNotifications &notifications,
                          Preferences &preferences, NotificationCenter &appNotifications, QObject *parent = nullptr,
                          FirstRead firstRead = FirstRead::all);
    ~MacPermissionsManager() override;
    // Made before the launch's refresh (by the managers the first window's menu needs), it reads
    // only the screen-recording access: the scans of the running browsers, the sound-capture and
    // notification consents wait for `refreshShared`, after the first frame.
    static MacPermissionsManager &shared();
    // Reads every permission of the shared manager again; a manager it makes reads them once.
    static void refreshShared();

    bool screenRecordingGranted() const { return m_screenRecordingGranted; }
    // A screen may store a freshly read value; subscribers hear only of a change.
    void setScreenRecordingGranted(bool granted);
    AudioCaptureStatus audioCaptureStatus() const { return m_audioCaptureStatus; }
    // A screen may store a freshly read value; subscribers hear only of a change.
    void setAudioCaptureStatus(AudioCaptureStatus status);
    UserNotificationAuthorizationStatus notificationsStatus() const { return m_notificationsStatus; }
    void setNotificationsStatus(UserNotificationAuthorizationStatus status);
    int notificationsStatusCode() const { return int(m_notificationsStatus); }
    void setNotificationsStatusCode(int status);
    qint64 pollTicks() const { return m_pollTicks; }
    bool isPolling() const;

    // Silent: never prompts. Screen Recording now; audio capture, notifications and the running
    // browsers' automation publish later.
    Q_INVOKABLE void refreshAll();
    Q_INVOKABLE void refreshAudioCaptureStatus();
    // The privacy database's audio-capture answer; callable from any thread. The database is
    // looked up once per run: after "not available" the answer stays `unknown`.
    static AudioCaptureStatus audioCapturePreflight();
    static AudioCaptureStatus audioCaptureStatusFromPreflight(std::optional<qint32> answer);
    // Asks the system; from the second request on (as stored under
    // "MacPermissions.didRequestScreenRecording") opens the Screen Recording pane when not
    // granted. Polls in every case.
    Q_INVOKABLE void requestScreenRecording();
    // A 1 s poll for 300 ticks; a call during a poll restarts the count on the same timer.
    Q_INVOKABLE void startPolling();
    void pollTick();

    const QHash<QString, AutomationStatus> &automationStatusByBrowser() const { return m_automationStatusByBrowser; }
    QVariantMap automationStatusByBrowserMap() const;
    QSet<QString> askedBrowsersThisLaunch() const { return m_askedBrowsersThisLaunch; }

    // The known browsers that run now, in the known order.
    QStringList runningAppBundleIdentifiers() const;
    Q_INVOKABLE void checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded);
    // checkAutomation, without asking, for the known browsers running now.
    void checkRunningBrowsersAutomation();
    // Checks the running browsers and those granted so far again whenever a browser's extension
    // connects or goes, so a browser that quit with its extension loses "granted" too.
    void followBrowsers(BrowserService &browsers);
    Q_INVOKABLE void requestAutomationIfNeeded(const QStringList &bundleIdentifiers);
    void applyAutomationResults(const QHash<QString, AutomationStatus> &results);

    bool anyBrowserAutomationDenied() const;
    QStringList deniedBrowserNames() const;
    Q_INVOKABLE static QString browserDisplayName(const QString &bundleIdentifier);

    static const QString didRequestScreenRecordingKey;
    static const QString screenCapturePaneAddress;

signals:
    void automationStatusByBrowserChanged();
    void screenRecordingGrantedChanged(bool granted);
    void audioCaptureStatusChanged(MacPermissionsManager::AudioCaptureStatus status);
    void notificationsStatusChanged();

private:
    // The privacy database as the manager sees it: once "not available", for the rest of the run.
    struct PrivacyDatabaseLink {
        PrivacyDatabase *database = nullptr;
        std::atomic<bool> unavailable{false};
        AudioCaptureStatus preflight();
    };

    void readScreenRecording();
    void refreshNotificationsStatus();

    Workspace &m_workspace;
    AutomationConsent &m_consent;
    MainLoop &m_mainLoop;
    SerialQueue &m_utilityQueue;
    ScreenCaptureAccess *m_screenCapture = nullptr;
    std::shared_ptr<PrivacyDatabaseLink> m_privacyDatabase;
    UserNotifications *m_notifications = nullptr;
    Preferences *m_preferences = nullptr;
    QHash<QString, AutomationStatus> m_automationStatusByBrowser;
    QSet<QString> m_askedBrowsersThisLaunch;
    bool m_screenRecordingGranted = false;
    AudioCaptureStatus m_audioCaptureStatus = AudioCaptureStatus::unknown;
    UserNotificationAuthorizationStatus m_notificationsStatus = UserNotificationAuthorizationStatus::notDetermined;
    std::unique_ptr<Timer> m_pollTimer;
    qint64 m_pollTicks = 0;
    NotificationObservation m_appActive;
    BrowserService *m_browsers = nullptr;
    int m_browsersListener = 0;
};
