#pragma once

#include "Core/Managers/Enforcement/WebsiteRuleQueue.h"
#include "Core/Managers/Sessions/SessionBlockers.h"
#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/SessionRecords.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QUuid>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct Alert;
class Alerts;
class Clock;
class MacSessionStore;
class SerialQueue;
class Workspace;

// The Mac's session engine: knows which focus sessions run on this Mac, enforces the union of
// their blocked apps and websites through the two blockers, ends each on time, and restores
// them after a restart. Main thread only.
class MacDorvingManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList activeSessions READ activeSessionsList NOTIFY currentSessionsChanged)
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY currentSessionsChanged)
    // "Websites are not blocked: <why>." after the running sessions' websites could not be
    // blocked; empty while they are, or while no session lists a website.
    Q_PROPERTY(QString websitesNotBlockedText READ websitesNotBlockedText NOTIFY websiteBlockingChanged)

public:
    // The schedule trigger's record of a manual stop: the session is not started again
    // before `until`.
    using ManualStopRecorder = std::function<void(const QUuid &sessionId, const QDateTime &until)>;

    struct Services {
        Clock *clock = nullptr;
        MainLoop *mainLoop = nullptr;
        MacSessionStore *store = nullptr;
        std::unique_ptr<AppBlocking> appDorver;
        WebsiteBlockingFactory makeWebsiteDorver;
        // Where website rules are applied and removed, one run at a time.
        SerialQueue *websiteRulesQueue = nullptr;
        Alerts *alerts = nullptr;
        Workspace *workspace = nullptr;
        NotificationCenter *notifications = nullptr;
        ManualStopRecorder recordManualStop;
    };

    struct ActiveSession {
        QUuid id;
        QString name;
        QDateTime endTime;
    };

    static const QString quickSessionName;

    // Creating the engine queues the launch restore and the expiry sweep on the main loop.
    explicit MacDorvingManager(Services services, QObject *parent = nullptr);
    ~MacDorvingManager() override;

    // The program's engine, on the default services and the shared session store; creating it
    // also hands the store the engine's operations.
    static MacDorvingManager &shared();

    // The schedule trigger registers itself here once it exists.
    void setManualStopRecorder(ManualStopRecorder recorder) { m_recordManualStop = std::move(recorder); }
    const ManualStopRecorder &manualStopRecorder() const { return m_recordManualStop; }

    const QMap<QUuid, MacDorvingSession> &currentSessions() const { return m_currentSessions; }
    const QMap<QUuid, QString> &sessionNames() const { return m_sessionNames; }
    // Running sessions that have a name and whose end lies after now, sorted by name.
    QList<ActiveSession> activeSessions() const;
    QVariantList activeSessionsList() const;
    int sessionCount() const { return int(m_currentSessions.size()); }

    void waitForBackendThenRestore(int counter, int maxPolls);
    void restoreSessions();
    Q_INVOKABLE void cleanUpOrphanedRules();
    void removeOrphanedRules();
    void removeExpiredSessionRules();
    // For the settings pages: whether rules are on the system now (a fresh blocker reads them),
    // and "Remove Now", queued behind other rule work: the helper (which falls back to the
    // direct way by itself) or, when it is not current, the direct way. `result` runs once, on
    // the main loop; the main thread never waits for the removal.
    bool hasDorvingRules() const;
    void removeRulesFromSettings(std::function<void(bool success)> result);
    Q_INVOKABLE void startQuickSession(double duration);
    void startSession(const MacDorvingSession &session, const QString &name);
    void applyDorving();
    void startTabWatch();
    void stopTabWatch();
    void scheduleEndTimer(const QUuid &sessionId, double seconds);
    void startExpirySweep();
    void runExpirySweep();
    Q_INVOKABLE void addContent(const QUuid &sessionId, const QStringList &bundleIds, const QStringList &domains);
    void attachMacContent(const DorvingSession &session, const QStringList &bundleIds, const QStringList &domains);
    Q_INVOKABLE void extendSession(const QUuid &sessionId, double seconds);
    Q_INVOKABLE void stopSession(const QUuid &sessionId, bool manual);
    Q_INVOKABLE void stopAllSessions(bool manual);

    // State the screens and tests look at.
    bool hasWebsiteDorver() const { return m_websiteDorver != nullptr; }
    bool isTabWatchRunning() const { return m_tabWatchTimer != nullptr; }
    bool hasEndTimer(const QUuid &sessionId) const;
    bool isExpirySweepRunning() const { return m_expirySweepTimer != nullptr; }
    bool areWebsiteRulesIdle() const { return m_websiteRules.isIdle(); }
    QString websitesNotBlockedText() const { return m_websitesNotBlocked; }
    static QString websitesNotBlockedText(const QString &reason);
    // The alert when websites cannot be blocked: "Try Again" only where a password prompt can appear;
    // elsewhere it says why not, with "OK".
    static Alert websiteFailureAlert(const QString &reason, bool promptCanAppear);

signals:
    void currentSessionsChanged();
    void sessionNamesChanged();
    void websiteBlockingChanged();

private:
    void insertSession(const MacDorvingSession &session, const QString &name);
    void announceChange();
    void handleWebsiteResult(bool success, quint64 apply);
    void showWebsiteFailureAlert(const QString &reason, bool promptCanAppear);
    void setWebsitesNotBlocked(const QString &text);
    void showQuickSessionAlert(const QString &title, const QString &message);
    void stopEverything();
    void removeSessionRules(std::shared_ptr<WebsiteBlocking> dorver);
    void tabWatchTick();
    // Says so when the rules are gone from the machine while this Dorv's sessions need them.
    void checkRulesStillInPlace();
    QStringList websiteUnion() const;
    void recordManualStop(const QUuid &sessionId, const QDateTime &until);
    // Ends a timer outside the callback that may be running it.
    void retire(TimerHandle &timer);

    Clock &m_clock;
    MainLoop &m_mainLoop;
    MacSessionStore &m_store;
    Alerts *m_alerts;
    Workspace *m_workspace;
    NotificationCenter *m_notifications;
    ManualStopRecorder m_recordManualStop;
    WebsiteBlockingFactory m_makeWebsiteDorver;

    QMap<QUuid, MacDorvingSession> m_currentSessions;
    QMap<QUuid, QString> m_sessionNames;
    std::unique_ptr<AppBlocking> m_appDorver;
    std::shared_ptr<WebsiteBlocking> m_websiteDorver;
    std::map<QUuid, TimerHandle> m_sessionTimers;
    TimerHandle m_tabWatchTimer;
    TimerHandle m_expirySweepTimer;
    TimerHandle m_restorePoll;
    std::optional<quint64> m_wakeObserver;
    NotificationObservation m_appActiveObserver;
    // Set while the website-failure alert shows or after "Not Now"; only "Try Again" clears it.
    bool m_websiteAlertShown = false;
    WebsiteRuleQueue m_websiteRules;
    // Counts the rule changes asked for; an apply's result counts only while it is the latest.
    quint64 m_websiteRuleChanges = 0;
    // This Dorv's rules were applied and nothing since asked for others: what the tab watch
    // checks are still in place.
    bool m_rulesInPlace = false;
    int m_ticksSinceRulesCheck = 0;
    bool m_rulesCheckQueued = false;
    QString m_websitesNotBlocked;
};
