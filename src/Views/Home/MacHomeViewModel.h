#pragma once

#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"
#include "Platform/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class ApplicationActivity;
class Clock;
class DataManager;
class HomeSources;
class MainLoop;
class Timer;
class Workspace;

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
    Q_PROPERTY(QObject *accessibilityManager READ accessibilityManagerObject NOTIFY stateChanged)
    // Where a screen made in QML takes its services; none means the program's shared ones.
    Q_PROPERTY(QObject *environment READ environment WRITE setEnvironment NOTIFY stateChanged)
    Q_PROPERTY(bool showingAddScheduleSheet READ showingAddScheduleSheet WRITE setShowingAddScheduleSheet NOTIFY
                   stateChanged)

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
    };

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
    // The empty state's "Create Session".
    Q_INVOKABLE void addSchedule() { setShowingAddScheduleSheet(true); }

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

    mutable std::optional<Services> m_services;
    QPointer<QObject> m_environment;
    bool m_building = false;
    QList<ScheduledSession> m_sessions;
    QList<DorvingSession> m_activeSessions;
    bool m_isLoading = true;
    bool m_showingAddScheduleSheet = false;
    std::optional<QUuid> m_activeDetailId;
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
