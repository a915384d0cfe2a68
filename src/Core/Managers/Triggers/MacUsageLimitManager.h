#pragma once

#include "Core/Managers/Triggers/TriggerEnvironment.h"
#include "Core/Models/ScheduledSession.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>
#include <memory>
#include <optional>

class Clock;
class Preferences;
class SerialQueue;

// The daily usage-limit trigger: every 10 s it adds the time spent in the frontmost app (or on
// the site the frontmost browser shows) to each enabled limit schedule that lists it, and when
// a schedule's total for the day reaches its allowance it starts that schedule's session until
// the next local midnight, at most once per day. Main thread only, except the browser query.
class MacUsageLimitManager : public QObject {
    Q_OBJECT
    // Schedule identifier text to today's counted seconds.
    Q_PROPERTY(QVariantMap usageSecondsByScheduleId READ usageSecondsMap NOTIFY usageSecondsByScheduleIdChanged)

public:
    struct Services {
        Clock *clock = nullptr;
        MainLoop *mainLoop = nullptr;
        Preferences *standardPreferences = nullptr;
        // Where the browser query runs, off the main thread.
        SerialQueue *browserQueue = nullptr;
        TriggerEnvironment environment;
    };

    // The last answer of the browser query.
    struct CachedBrowserURL {
        QString bundleIdentifier;
        std::optional<QString> url;
        QDateTime answeredAt;
    };

    static const QString usageSecondsKey;
    static const QString firedDaysKey;
    static const QStringList browserBundleIds;
    static constexpr double pollInterval = 10;

    explicit MacUsageLimitManager(Services services, QObject *parent = nullptr);
    ~MacUsageLimitManager() override;

    static MacUsageLimitManager &shared();

    const QHash<QUuid, double> &usageSecondsByScheduleId() const { return m_usageSecondsByScheduleId; }
    QVariantMap usageSecondsMap() const;

    // Starts the poll; the first one comes one interval later. Calling it again does nothing.
    Q_INVOKABLE void startMonitoring();

    void tick();
    void fireLimit(const ScheduledSession &schedule, const QString &dayKey);
    QMap<QString, double> loadUsage() const;
    void saveUsage(const QMap<QString, double> &table);
    double addUsage(const ScheduledSession &schedule, const QString &dayKey, double seconds);
    void refreshPublishedUsage(const QString &dayKey);
    QMap<QString, QString> loadFiredDays() const;
    void markFired(const ScheduledSession &schedule, const QString &dayKey);
    void fetchBrowserURLAsync(const QString &bundleIdentifier);
    static std::optional<QString> browserURLScript(const QString &bundleIdentifier);
    // Trimmed output of the script, none on any failure. Runs on the calling thread.
    static std::optional<QString> runOsascript(const TriggerEnvironment &environment, const QString &script,
                                               double timeLimit);
    // "yyyyMMdd" in the user's current time zone.
    QString dayKey(const QDateTime &date) const;

    // State the tests look at.
    bool isPolling() const { return m_pollTimer != nullptr; }
    std::optional<QDateTime> lastTickAt() const { return m_lastTickAt; }
    const std::optional<CachedBrowserURL> &cachedBrowserURL() const { return m_cachedBrowserURL; }
    bool urlFetchInFlight() const { return m_urlFetchInFlight; }

signals:
    void usageSecondsByScheduleIdChanged();

private:
    QList<ScheduledSession> limitSchedules() const;
    std::optional<QString> currentHost(const QList<ScheduledSession> &schedules, const QString &frontmost,
                                       const QDateTime &now);

    Clock &m_clock;
    MainLoop &m_mainLoop;
    Preferences &m_preferences;
    SerialQueue &m_browserQueue;
    TriggerEnvironment m_environment;

    QHash<QUuid, double> m_usageSecondsByScheduleId;
    TimerHandle m_pollTimer;
    std::optional<QDateTime> m_lastTickAt;
    std::optional<CachedBrowserURL> m_cachedBrowserURL;
    bool m_urlFetchInFlight = false;
    // Lets answers that arrive after the manager is gone be dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
