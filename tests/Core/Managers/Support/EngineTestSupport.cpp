/*
 * Plays the machine's website rules, the two blockers and the Mac session store for engine tests,
 * keeping state and call logs that a test can read. Website blockers share one SimulatedFirewall:
 * each call changes its state under the mutex, then reports through complete() once the mutex is
 * free. A test steers outcomes beforehand with the setters, and can hold completions back or stall
 * an apply. The app blocker's state and the store have no lock, so they belong on one thread.
 */
#include "EngineTestSupport.h"

#include <algorithm>

namespace enginetest {

QStringList SimulatedFirewall::appliedDomains() const
{
    std::lock_guard lock(m_mutex);
    return m_domains;
}

bool SimulatedFirewall::hasRules() const
{
    std::lock_guard lock(m_mutex);
    return !m_domains.isEmpty();
}

void SimulatedFirewall::setRulesPresent(const QStringList &domains)
{
    std::lock_guard lock(m_mutex);
    m_domains = domains;
}

void SimulatedFirewall::setHelperCurrent(bool current)
{
    std::lock_guard lock(m_mutex);
    m_helperCurrent = current;
}

void SimulatedFirewall::setApplySucceeds(bool succeeds)
{
    std::lock_guard lock(m_mutex);
    m_applySucceeds = succeeds;
}

void SimulatedFirewall::setRemoveSucceeds(bool succeeds)
{
    std::lock_guard lock(m_mutex);
    m_removeSucceeds = succeeds;
}

void SimulatedFirewall::setHoldCompletions(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_hold = hold;
}

// The held completions are swapped out under the lock and run without it, so they may call back
// into the firewall. Holding stays switched on: a completion that arrives during the run waits for
// the next call. Returns how many ran.
int SimulatedFirewall::releaseHeld()
{
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held);
    }
    for (auto &completion : held)
        completion();
    return int(held.size());
}

int SimulatedFirewall::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_held.size());
}

void SimulatedFirewall::setBlockApplies(bool block)
{
    std::lock_guard lock(m_mutex);
    m_blockApplies = block;
}

// Clearing the flag is not enough for a thread already waiting in applyDorving(); the notification
// is what wakes it to look at the flag again.
void SimulatedFirewall::releaseBlockedApplies()
{
    {
        std::lock_guard lock(m_mutex);
        m_blockApplies = false;
    }
    m_unblock.notify_all();
}

int SimulatedFirewall::applyCount() const
{
    std::lock_guard lock(m_mutex);
    return m_applyCount;
}

int SimulatedFirewall::removeViaHelperCount() const
{
    std::lock_guard lock(m_mutex);
    return m_removeViaHelperCount;
}

int SimulatedFirewall::removeDirectCount() const
{
    std::lock_guard lock(m_mutex);
    return m_removeDirectCount;
}

int SimulatedFirewall::restoreCount() const
{
    std::lock_guard lock(m_mutex);
    return m_restoreCount;
}

QList<QStringList> SimulatedFirewall::redirects() const
{
    std::lock_guard lock(m_mutex);
    return m_redirects;
}

std::vector<std::thread::id> SimulatedFirewall::workThreads() const
{
    std::lock_guard lock(m_mutex);
    return m_workThreads;
}

int SimulatedFirewall::blockersCreated() const
{
    std::lock_guard lock(m_mutex);
    return m_created;
}

// The result was fixed when the work ran, so changing setApplySucceeds() or setRemoveSucceeds()
// afterwards does not alter a held completion. The direct call stays outside the lock because the
// mutex is not recursive, and a completion that asks the firewall anything would deadlock.
void SimulatedFirewall::complete(WebsiteBlocking::Completion completion, bool result)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_hold) {
            m_held.push_back([completion, result] { completion(result); });
            return;
        }
    }
    completion(result);
}

SimulatedWebsiteBlocker::SimulatedWebsiteBlocker(std::shared_ptr<SimulatedFirewall> firewall,
                                                 std::shared_ptr<AccountLock> owner)
    : m_firewall(std::move(firewall)), m_owner(std::move(owner))
{
    std::lock_guard lock(m_firewall->m_mutex);
    ++m_firewall->m_created;
}

// The probes log their thread as well, so a test can check where the engine runs its rule work,
// not only where it applies rules.
bool SimulatedWebsiteBlocker::isHelperCurrent()
{
    std::lock_guard lock(m_firewall->m_mutex);
    m_firewall->m_workThreads.push_back(std::this_thread::get_id());
    return m_firewall->m_helperCurrent;
}

bool SimulatedWebsiteBlocker::hasDorvingRules()
{
    std::lock_guard lock(m_firewall->m_mutex);
    m_firewall->m_workThreads.push_back(std::this_thread::get_id());
    return !m_firewall->m_domains.isEmpty();
}

// A failed apply still counts but leaves the earlier rules alone. With a.com in place, a failing
// apply of b.com raises the count by one, keeps a.com and completes with false.
void SimulatedWebsiteBlocker::applyDorving(const QStringList &domains, Completion completion)
{
    bool result = false;
    {
        std::unique_lock lock(m_firewall->m_mutex);
        m_firewall->m_workThreads.push_back(std::this_thread::get_id());
        // Waiting gives up the mutex, so other threads can still query the firewall and release
        // this one. The thread id is logged before the wait and the count raised after it, so a
        // stalled apply shows in workThreads() but not yet in applyCount().
        m_firewall->m_unblock.wait(lock, [this] { return !m_firewall->m_blockApplies; });
        ++m_firewall->m_applyCount;
        result = m_firewall->m_applySucceeds;
        if (result)
            m_firewall->m_domains = domains;
    }
    m_firewall->complete(std::move(completion), result);
}

void SimulatedWebsiteBlocker::redirectOpenTabs(const QStringList &domains)
{
    std::lock_guard lock(m_firewall->m_mutex);
    m_firewall->m_redirects.append(domains);
}

void SimulatedWebsiteBlocker::restoreRedirectedTabs()
{
    std::lock_guard lock(m_firewall->m_mutex);
    ++m_firewall->m_restoreCount;
}

void SimulatedWebsiteBlocker::removeViaHelper(Completion completion)
{
    remove(&SimulatedFirewall::m_removeViaHelperCount, std::move(completion));
}

void SimulatedWebsiteBlocker::removeDirect(Completion completion)
{
    remove(&SimulatedFirewall::m_removeDirectCount, std::move(completion));
}

void SimulatedWebsiteBlocker::setOwnsRules(bool owns)
{
    // Without an owner lock, ownership is not tracked: this call does nothing and
    // rulesHaveAnOwner() answers false.
    if (!m_owner)
        return;
    if (owns)
        m_owner->hold();
    else
        m_owner->release();
}

bool SimulatedWebsiteBlocker::rulesHaveAnOwner()
{
    return m_owner && m_owner->isHeldByAnyone();
}

// Both ways of removing rules share this body; the member pointer picks which counter goes up. A
// failed removal is counted too, but the rules stay.
void SimulatedWebsiteBlocker::remove(int SimulatedFirewall::*count, Completion completion)
{
    bool result = false;
    {
        std::lock_guard lock(m_firewall->m_mutex);
        m_firewall->m_workThreads.push_back(std::this_thread::get_id());
        ++((*m_firewall).*count);
        result = m_firewall->m_removeSucceeds;
        if (result)
            m_firewall->m_domains.clear();
    }
    m_firewall->complete(std::move(completion), result);
}

// Given "dorved.x" and "com.example.game", only the second is blocked. Given "dorved.x" alone, the
// request is logged in starts, while blocked and active keep their earlier values.
void SimulatedAppBlocker::start(const QStringList &bundleIds)
{
    QStringList valid;
    for (const QString &id : bundleIds) {
        if (!id.startsWith(QStringLiteral("dorved.")))
            valid.append(id);
    }
    m_state->starts.append(bundleIds);
    if (valid.isEmpty())
        return;
    m_state->blocked = valid;
    m_state->active = true;
}

void SimulatedAppBlocker::stop()
{
    ++m_state->stopCount;
    m_state->active = false;
    m_state->blocked.clear();
}

// Saving an id again replaces its Mac session and moves it to the end, but leaves an existing
// active record as it is. A session saved with 600 and then with 900 has 900 in macSessions and
// still 600 in active, until updateSessionDuration() changes the record.
void MemorySessionStore::saveMacSession(const MacDorvingSession &session, const QString &name)
{
    saves.append({session.id, name});
    macSessions.erase(std::remove_if(macSessions.begin(), macSessions.end(),
                                     [&](const MacDorvingSession &s) { return s.id == session.id; }),
                      macSessions.end());
    macSessions.append(session);
    if (activeRecord(session.id))
        return;
    DorvingSession record;
    record.id = session.id;
    record.name = name;
    record.startTime = session.startTime;
    record.duration = session.duration;
    active.append(record);
}

void MemorySessionStore::removeMacSessions(const QList<QUuid> &ids)
{
    // An empty request is not logged, so each entry in removals names at least one id.
    if (ids.isEmpty())
        return;
    removals.append(ids);
    macSessions.erase(std::remove_if(macSessions.begin(), macSessions.end(),
                                     [&](const MacDorvingSession &s) { return ids.contains(s.id); }),
                      macSessions.end());
    active.erase(
        std::remove_if(active.begin(), active.end(), [&](const DorvingSession &s) { return ids.contains(s.id); }),
        active.end());
}

// The call is logged even when no record matches. Only the active record changes; the entry in
// macSessions keeps its duration.
void MemorySessionStore::updateSessionDuration(const QUuid &sessionId, double duration)
{
    durationUpdates.append({sessionId, duration});
    for (DorvingSession &record : active) {
        if (record.id == sessionId) {
            record.duration = duration;
            return;
        }
    }
}

// The pointer leads into the active list, so use it before that list is changed again.
const DorvingSession *MemorySessionStore::activeRecord(const QUuid &id) const
{
    for (const DorvingSession &record : active) {
        if (record.id == id)
            return &record;
    }
    return nullptr;
}

MacDorvingSession makeSession(const QDateTime &start, double duration, const QStringList &apps,
                              const QStringList &websites, QUuid id)
{
    MacDorvingSession session;
    session.id = id;
    session.startTime = start;
    session.duration = duration;
    session.dorvedApps = apps;
    session.dorvedWebsites = websites;
    return session;
}

DorvedApp makeApp(const QString &bundleId, bool isDorved)
{
    DorvedApp app;
    app.id = QUuid::createUuid();
    app.name = bundleId;
    app.bundleIdentifier = bundleId;
    app.isDorved = isDorved;
    return app;
}

DorvedWebsite makeWebsite(const QString &url, bool isDorved)
{
    DorvedWebsite website;
    website.id = QUuid::createUuid();
    website.url = url;
    website.isDorved = isDorved;
    return website;
}

} // namespace enginetest
