#pragma once

#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"
#include "Platform/Desktop/NotificationCenter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <vector>

class ApplicationActivity;
class Clock;
class DataManager;
class HomeSources;
class InstalledApplications;
class DesktopSession;
class MacActiveSessionViewModel;
class MacAddScheduleViewModel;
struct MacActiveSessionDetail;
class MainLoop;
class Preferences;
class Timer;
class Workspace;

// A running-session card: what `MacActiveSessionHeroCard` shows, and which session its
// extend chip and click act on.
struct SessionCard {
    QUuid id;
    bool isPhone = false;
    QString name;
    QDateTime startTime;
    QDateTime endTime;
    QString badgeIcon;
    QString badgeHelp;
    bool showExtend = false;
    bool showStop = false;
    QString stopIdentifier;
    bool isStrict = false;
    // "Websites are not blocked: …" on a session of this computer that lists websites.
    QString websitesNotBlocked;

    QVariantMap toMap() const;
};

// The home screen's state: its copies of the schedules and of the cross-device active
// sessions, refreshed on appearing, every 10 s while the program is active and on every
// "sessionStateDidChange"; the cloud load run at each appearance; which sections and banners
// show. One lives as long as its screen: its timer, observer, load completion and delayed
// work end with it. Main thread only.
class MacHomeViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool showsSpinner READ showsSpinner NOTIFY stateChanged)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY stateChanged)
    Q_PROPERTY(bool showsRunningSessions READ showsRunningSessions NOTIFY stateChanged)
    Q_PROPERTY(QVariantList scheduleRows READ scheduleRows NOTIFY stateChanged)
    Q_PROPERTY(bool showsAccessibilityBanner READ showsAccessibilityBanner NOTIFY stateChanged)
    Q_PROPERTY(bool showsAutomationBanner READ showsAutomationBanner NOTIFY stateChanged)
    Q_PROPERTY(QString automationBannerMessage READ automationBannerMessage NOTIFY stateChanged)
    // Sessions block websites: the browsers' extension matters here.
    Q_PROPERTY(bool usesBrowsers READ usesBrowsers NOTIFY stateChanged)
    Q_PROPERTY(QObject *accessibilityManager READ accessibilityManagerObject NOTIFY stateChanged)
    // Where a screen made in QML takes its services; none means the program's shared ones.
    Q_PROPERTY(QObject *environment READ environment WRITE setEnvironment NOTIFY stateChanged)
    Q_PROPERTY(bool showingAddScheduleSheet READ showingAddScheduleSheet WRITE setShowingAddScheduleSheet NOTIFY
                   stateChanged)
    Q_PROPERTY(QString greetingText READ greetingText NOTIFY stateChanged)
    // The clock's present moment when the state last changed.
    Q_PROPERTY(QDateTime clockNow READ clockNow NOTIFY stateChanged)
    // The quick-session tile, then one per manual schedule: {kind, id, title, subtitle,
    // systemImage, isActive, isIOSOnly, rowIdentifier, identifier, menu}.
    Q_PROPERTY(QVariantList presetTiles READ presetTiles NOTIFY stateChanged)
    // The Mac sessions' cards by name, then the phone sessions' (SessionCard::toMap).
    Q_PROPERTY(QVariantList runningCards READ runningCards NOTIFY stateChanged)
    Q_PROPERTY(bool showingAddAppsSheet READ showingAddAppsSheet NOTIFY stateChanged)
    Q_PROPERTY(bool showingDurationPicker READ showingDurationPicker NOTIFY stateChanged)
    Q_PROPERTY(bool showingExtendPicker READ showingExtendPicker NOTIFY stateChanged)
    Q_PROPERTY(bool showingDeleteAlert READ showingDeleteAlert WRITE setShowingDeleteAlert NOTIFY stateChanged)
    Q_PROPERTY(QString deleteAlertMessage READ deleteAlertMessage NOTIFY stateChanged)
    // The form of a new schedule while it shows, and of the edited one.
    Q_PROPERTY(QObject *newScheduleForm READ newScheduleForm NOTIFY stateChanged)
    Q_PROPERTY(QObject *editScheduleForm READ editScheduleForm NOTIFY stateChanged)
    // The running-session detail sheet's model while it shows.
    Q_PROPERTY(QObject *activeDetail READ activeDetailObject NOTIFY stateChanged)

public:
    static constexpr int refreshIntervalMs = 10000;
    static const QString automationSettingsAddress;
    static const QString accessibilityBannerMessage;
    static const QString emptyStateMessage;

    struct Services {
        DataManager &dataManager;
        HomeSources &sources;
        NotificationCenter &notifications;
        MainLoop &mainLoop;
        const Clock &clock;
        ApplicationActivity &activity;
        Workspace &workspace;
        // Holds "MacQuickDorvDefaultDurationSeconds"; without it no duration is remembered.
        Preferences *preferences = nullptr;
        // Where the detail sheet names apps that are no bundles (the desktop entries on Linux).
        const InstalledApplications *installedApplications = nullptr;
        // The session the schedule form's triggers depend on; none is an X11 one.
        const DesktopSession *desktopSession = nullptr;
    };

    static const QString quickDurationKey;
    static const QString quickTileId;
    static constexpr int extendDelayMs = 400;

    // On the program's shared managers and services.
    explicit MacHomeViewModel(QObject *parent = nullptr);
    MacHomeViewModel(const Services &services, QObject *parent = nullptr);
    ~MacHomeViewModel() override;

    QObject *environment() const;
    void setEnvironment(QObject *environment);

    const QList<ScheduledSession> &sessions() const { return m_sessions; }
    const QList<DorvingSession> &activeSessions() const { return m_activeSessions; }
    bool isLoading() const { return m_isLoading; }
    bool hasRefreshTimer() const;
    bool isObserving() const;

    // The presented detail sheet's session, if any.
    const std::optional<QUuid> &activeDetailId() const { return m_activeDetailId; }
    void setActiveDetailId(const std::optional<QUuid> &id) { m_activeDetailId = id; }
    bool showingAddScheduleSheet() const { return m_showingAddScheduleSheet; }
    void setShowingAddScheduleSheet(bool showing);

    // The screen's lifecycle: appearing refreshes, starts the timer and the observer and loads;
    // disappearing stops the timer and the observer.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    // Safe against re-entry: a call made while one runs (a stop posts "sessionStateDidChange")
    // runs once after it.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void load();
    void startRefreshTimer();
    void stopRefreshTimer();
    Q_INVOKABLE void openAutomationSettings();
    Q_INVOKABLE void recheckAutomation();
    // The empty state's "Create Session" and the "New" chip.
    Q_INVOKABLE void addSchedule() { setShowingAddScheduleSheet(true); }

    // Header, presets and schedule actions.
    QString greetingText() const;
    QList<ScheduledSession> presetSchedules() const;
    bool isQuickSessionRunning() const;
    QVariantList presetTiles() const;
    Q_INVOKABLE void refreshFromBackend() { load(); }
    Q_INVOKABLE void quickDorvTap();
    Q_INVOKABLE void quickDorvHold();
    Q_INVOKABLE void startQuickDorv(double seconds);
    Q_INVOKABLE void cancelDurationPicker();
    Q_INVOKABLE void closeAddAppsSheet();
    void editSchedule(const ScheduledSession &session);
    void saveSchedule(const ScheduledSession &session);
    void deleteEditedSchedule(const ScheduledSession &session);
    void requestDelete(const ScheduledSession &session);
    Q_INVOKABLE void confirmDelete();
    void playSchedule(const ScheduledSession &session);
    // The enable switch with the value the user chose.
    void toggleSchedule(const ScheduledSession &session, bool isEnabled);
    // A tile's click, hold or menu item, and a row's menu item ("play", "edit", "delete") or
    // switch, by the schedule's id (or `quickTileId`).
    Q_INVOKABLE void tileTapped(const QString &id);
    Q_INVOKABLE void tileHeld(const QString &id);
    Q_INVOKABLE void scheduleAction(const QString &id, const QString &action);
    Q_INVOKABLE void scheduleToggled(const QString &id, bool isEnabled);
    bool showingAddAppsSheet() const { return m_showingAddAppsSheet; }
    bool showingDurationPicker() const { return m_showingDurationPicker; }
    bool showingDeleteAlert() const { return m_showingDeleteAlert; }
    void setShowingDeleteAlert(bool showing);
    const std::optional<ScheduledSession> &sessionToDelete() const { return m_sessionToDelete; }
    QString deleteAlertMessage() const;
    const std::optional<ScheduledSession> &editingSession() const { return m_editingSession; }
    MacAddScheduleViewModel *newScheduleFormModel() const { return m_newForm; }
    MacAddScheduleViewModel *editScheduleFormModel() const { return m_editForm; }
    QObject *newScheduleForm() const;
    QObject *editScheduleForm() const;

    // Running sessions.
    std::optional<ScheduledSession> cardScheduleMatch(const MacDorvingManager::ActiveSession &entry) const;
    SessionCard macSessionCard(const MacDorvingManager::ActiveSession &entry) const;
    SessionCard phoneSessionCard(const DorvingSession &session) const;
    static bool isPhoneOnly(const DorvingSession &session, const std::optional<ScheduledSession> &match);
    QList<SessionCard> sessionCards() const;
    QVariantList runningCards() const;
    Q_INVOKABLE void requestExtension(const QString &id) { requestExtension(QUuid(id)); }
    void requestExtension(const QUuid &id);
    Q_INVOKABLE void applyExtension(double seconds);
    // A card's click: the detail sheet of that Mac or phone session.
    Q_INVOKABLE void openSessionDetail(const QString &id);
    void openMacSessionDetail(const MacDorvingManager::ActiveSession &entry, bool isStrict, bool canExtend);
    void openPhoneSessionDetail(const DorvingSession &session, const std::optional<ScheduledSession> &schedule,
                                bool isStrict, bool canExtend);
    // The presented detail record, if any.
    const MacActiveSessionDetail *activeDetailRecord() const;
    MacActiveSessionViewModel *activeDetailModel() const { return m_detailModel; }
    QObject *activeDetailObject() const;
    Q_INVOKABLE void closeSessionDetail();
    QDateTime clockNow() const;
    Q_INVOKABLE void cancelExtension();
    bool showingExtendPicker() const { return m_showingExtendPicker; }
    const std::optional<QUuid> &sessionToExtend() const { return m_sessionToExtend; }
    static int tokenCount(const std::optional<QString> &tokensBase64);

    bool isScheduleActive(const ScheduledSession &session) const;
    static int scheduleSortKey(const ScheduledSession &session);
    static bool scheduleOrder(const ScheduledSession &a, const ScheduledSession &b);
    bool isListedSchedule(const ScheduledSession &session) const;
    QList<DorvingSession> otherDeviceSessions() const;
    QList<ScheduledSession> scheduleListSessions() const;
    bool needsBrowserAutomation() const;

    bool showsSpinner() const { return m_isLoading && m_sessions.isEmpty(); }
    bool showsEmptyState() const;
    bool showsRunningSessions() const;
    QVariantList scheduleRows() const;
    bool showsAccessibilityBanner() const;
    bool showsAutomationBanner() const;
    bool usesBrowsers() const;
    QString automationBannerMessage() const;
    QObject *accessibilityManagerObject() const;

    // Made in QML: the shared services are taken only once its environment had its chance.
    void classBegin() override { m_building = true; }
    void componentComplete() override;

signals:
    void stateChanged();

private:
    bool ready() const { return m_services || !m_building; }
    void adopt(const Services &services) const;
    const Services &services() const;
    void refreshOnce();
    // With `joinRunning`, a load of the data manager under way serves it.
    void startLoad(bool joinRunning);
    std::optional<ScheduledSession> scheduleById(const QString &id) const;
    MacAddScheduleViewModel *makeForm(std::optional<ScheduledSession> session);
    void closeNewForm();
    void closeEditForm();
    void presentDetail(MacActiveSessionDetail detail);
    void dropDetailModel();
    // Runs `task` after `delay` on the main loop unless the screen is gone by then.
    void later(std::chrono::milliseconds delay, std::function<void()> task);

    mutable std::optional<Services> m_services;
    QPointer<QObject> m_environment;
    bool m_building = false;
    QList<ScheduledSession> m_sessions;
    QList<DorvingSession> m_activeSessions;
    bool m_isLoading = true;
    bool m_showingAddScheduleSheet = false;
    std::optional<QUuid> m_activeDetailId;
    MacActiveSessionViewModel *m_detailModel = nullptr;
    bool m_showingAddAppsSheet = false;
    bool m_showingDurationPicker = false;
    bool m_showingDeleteAlert = false;
    std::optional<ScheduledSession> m_sessionToDelete;
    std::optional<ScheduledSession> m_editingSession;
    MacAddScheduleViewModel *m_newForm = nullptr;
    MacAddScheduleViewModel *m_editForm = nullptr;
    bool m_showingExtendPicker = false;
    std::optional<QUuid> m_sessionToExtend;
    std::vector<std::unique_ptr<Timer>> m_delayed;
    std::unique_ptr<Timer> m_refreshTimer;
    NotificationObservation m_observation;
    bool m_observing = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    int m_loadsRunning = 0;
    // Shared with the load's completion, which does nothing once the screen is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The services of the home screens a main view makes; lives as long as they do.
class MacHomeEnvironment : public QObject {
    Q_OBJECT
public:
    explicit MacHomeEnvironment(const MacHomeViewModel::Services &services, QObject *parent = nullptr)
        : QObject(parent), m_services(services)
    {
    }
    const MacHomeViewModel::Services &services() const { return m_services; }

private:
    MacHomeViewModel::Services m_services;
};
