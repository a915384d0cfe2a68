#pragma once

#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Managers/Sessions/MacSessionStore.h"
#include "Core/Managers/Sessions/SessionBlockers.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/AccountLock.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace enginetest {

// The machine's website rules (hosts section and packet-filter anchor) as every simulated
// website blocker sees them, plus what the blockers were asked to do.
class SimulatedFirewall {
public:
    QStringList appliedDomains() const;
    bool hasRules() const;
    void setRulesPresent(const QStringList &domains);
    void setHelperCurrent(bool current);
    void setApplySucceeds(bool succeeds);
    void setRemoveSucceeds(bool succeeds);
    // Completions wait until releaseHeld(); the work itself has run by then.
    void setHoldCompletions(bool hold);
    int releaseHeld();
    int heldCount() const;
    // Apply work waits on the calling thread until released (to show the main thread goes on).
    void setBlockApplies(bool block);
    void releaseBlockedApplies();

    int applyCount() const;
    int removeViaHelperCount() const;
    int removeDirectCount() const;
    int restoreCount() const;
    QList<QStringList> redirects() const;
    std::vector<std::thread::id> workThreads() const;
    int blockersCreated() const;

private:
    friend class SimulatedWebsiteBlocker;
    void complete(WebsiteBlocking::Completion completion, bool result);

    mutable std::mutex m_mutex;
    std::condition_variable m_unblock;
    QStringList m_domains;
    bool m_helperCurrent = true;
    bool m_applySucceeds = true;
    bool m_removeSucceeds = true;
    bool m_hold = false;
    bool m_blockApplies = false;
    std::vector<std::function<void()>> m_held;
    int m_applyCount = 0;
    int m_removeViaHelperCount = 0;
    int m_removeDirectCount = 0;
    int m_restoreCount = 0;
    int m_created = 0;
    QList<QStringList> m_redirects;
    std::vector<std::thread::id> m_workThreads;
};

// With an owner lock, it records this Dorv as the rules' owner there as the program does; two
// locks of one path are two Dorvs of one account.
class SimulatedWebsiteBlocker final : public WebsiteBlocking {
public:
    explicit SimulatedWebsiteBlocker(std::shared_ptr<SimulatedFirewall> firewall,
                                     std::shared_ptr<AccountLock> owner = nullptr);

    bool isHelperCurrent() override;
    bool hasDorvingRules() override;
    void applyDorving(const QStringList &domains, Completion completion) override;
    void redirectOpenTabs(const QStringList &domains) override;
    void restoreRedirectedTabs() override;
    void removeViaHelper(Completion completion) override;
    void removeDirect(Completion completion) override;
    void setOwnsRules(bool owns) override;
    bool rulesHaveAnOwner() override;

private:
    void remove(int SimulatedFirewall::*count, Completion completion);

    std::shared_ptr<SimulatedFirewall> m_firewall;
    std::shared_ptr<AccountLock> m_owner;
};

struct AppBlockerState {
    bool active = false;
    QStringList blocked;
    QList<QStringList> starts;
    int stopCount = 0;
};

// Follows the app blocker's contract: phone tokens ("dorved.") are dropped, and an input
// without any Mac id leaves the blocker as it was.
class SimulatedAppBlocker final : public AppBlocking {
public:
    explicit SimulatedAppBlocker(std::shared_ptr<AppBlockerState> state) : m_state(std::move(state)) {}
    void start(const QStringList &bundleIds) override;
    void stop() override;

private:
    std::shared_ptr<AppBlockerState> m_state;
};

// The session store's Mac-session half in memory, matching records by id.
class MemorySessionStore final : public MacSessionStore {
public:
    bool hasLoadedFromBackend() const override { return loaded; }
    QList<MacDorvingSession> loadMacSessions() override { return macSessions; }
    void saveMacSession(const MacDorvingSession &session, const QString &name) override;
    void removeMacSessions(const QList<QUuid> &ids) override;
    void updateSessionDuration(const QUuid &sessionId, double duration) override;
    bool isStopTombstoned(const QUuid &id, const std::optional<QDateTime> &) const override
    {
        return stopTombstoned.contains(id);
    }
    QList<DorvedApp> dorvedApps() const override { return apps; }
    QList<DorvedWebsite> dorvedWebsites() const override { return websites; }
    QList<ScheduledSession> sessions() const override { return schedules; }
    QList<DorvingSession> activeSessions() const override { return active; }

    const DorvingSession *activeRecord(const QUuid &id) const;

    bool loaded = true;
    QList<MacDorvingSession> macSessions;
    QList<DorvingSession> active;
    QList<ScheduledSession> schedules;
    QList<DorvedApp> apps;
    QList<DorvedWebsite> websites;
    QSet<QUuid> stopTombstoned;

    QList<QPair<QUuid, QString>> saves;
    QList<QList<QUuid>> removals;
    QList<QPair<QUuid, double>> durationUpdates;
};

MacDorvingSession makeSession(const QDateTime &start, double duration, const QStringList &apps,
                              const QStringList &websites, QUuid id = QUuid::createUuid());
DorvedApp makeApp(const QString &bundleId, bool isDorved = true);
DorvedWebsite makeWebsite(const QString &url, bool isDorved = true);

} // namespace enginetest
