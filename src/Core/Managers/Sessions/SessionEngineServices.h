#pragma once

#include "Core/Managers/Sessions/MacSessionStore.h"
#include "Core/Managers/Sessions/SessionBlockers.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Platform/Runtime/SerialQueue.h"

#include <memory>

class AppDorver;
class MacDorvingManager;
class MainLoop;
class WebsiteDorver;

// The program's app blocker behind the engine's interface.
class AppDorverBlocking final : public AppBlocking {
public:
    explicit AppDorverBlocking(std::unique_ptr<AppDorver> dorver);
    ~AppDorverBlocking() override;

    void start(const QStringList &bundleIds) override;
    void stop() override;
    AppDorver &dorver() const { return *m_dorver; }

private:
    std::unique_ptr<AppDorver> m_dorver;
};

// The program's website blocker behind the engine's interface. It is called on the main
// thread, runs its rule work on its own serial queue and completes on the main thread.
class WebsiteDorverBlocking final : public WebsiteBlocking {
public:
    explicit WebsiteDorverBlocking(std::shared_ptr<WebsiteDorver> dorver);

    bool isHelperCurrent() override;
    bool hasDorvingRules() override;
    void applyDorving(const QStringList &domains, Completion completion) override;
    void redirectOpenTabs(const QStringList &domains) override;
    void restoreRedirectedTabs() override;
    void removeViaHelper(Completion completion) override;
    void removeDirect(Completion completion) override;
    QString failureReason() const override;
    bool passwordPromptCanAppear() const override;
    void setOwnsRules(bool owns) override;
    bool rulesHaveAnOwner() override;

private:
    std::shared_ptr<WebsiteDorver> m_dorver;
};

// The session store as the engine sees it.
class DataManagerSessionStore final : public MacSessionStore {
public:
    explicit DataManagerSessionStore(DataManager &dataManager) : m_dataManager(dataManager) {}

    bool hasLoadedFromBackend() const override;
    QList<MacDorvingSession> loadMacSessions() override;
    void saveMacSession(const MacDorvingSession &session, const QString &name) override;
    void removeMacSessions(const QList<QUuid> &ids) override;
    void updateSessionDuration(const QUuid &sessionId, double duration) override;
    bool isStopTombstoned(const QUuid &id, const std::optional<QDateTime> &startTime) const override;
    QList<DorvedApp> dorvedApps() const override;
    QList<DorvedWebsite> dorvedWebsites() const override;
    QList<ScheduledSession> sessions() const override;
    QList<DorvingSession> activeSessions() const override;

private:
    DataManager &m_dataManager;
};

// Runs its tasks in order on later turns of the main loop: for work that must be called on
// the main thread and does its blocking part elsewhere.
class MainLoopSerialQueue final : public SerialQueue {
public:
    MainLoopSerialQueue(MainLoop &mainLoop, QString label) : m_mainLoop(mainLoop), m_label(std::move(label)) {}
    void async(std::function<void()> task) override;
    QString label() const override { return m_label; }

private:
    MainLoop &m_mainLoop;
    QString m_label;
};

// The engine's operations as the session store calls them. Manual stops go to the engine's
// recorder, which the schedule trigger sets.
DataManager::SessionEngineHooks sessionEngineHooks(MacDorvingManager &engine);
