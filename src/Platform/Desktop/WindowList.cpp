/*
 * Keeps a window list that a test sets, and hands out change watches as handles. The setters and
 * readers of the simulated list share one mutex, and setWindows() releases it before telling the
 * watchers, so a watcher may read the list it is told about. The watchers live in a block shared
 * with the list's owner: a handle takes its own watcher out when it goes, and does nothing if the
 * block went first.
 */
#include "Platform/Desktop/WindowList.h"

#include <vector>

std::optional<QList<WindowListEntry>> SimulatedWindowList::onScreenWindows() const
{
    std::lock_guard lock(m_mutex);
    // Counted even when the list is unreadable.
    ++m_reads;
    return m_windows;
}

std::optional<QRect> SimulatedWindowList::mainScreenFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_mainScreen;
}

void SimulatedWindowList::setWindows(std::optional<QList<WindowListEntry>> windows)
{
    {
        std::lock_guard lock(m_mutex);
        m_windows = std::move(windows);
    }
    m_watchers.notify();
}

std::shared_ptr<void> SimulatedWindowList::watchChanges(std::function<void()> changed) const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_tellsChanges)
            return nullptr;
    }
    return m_watchers.add(std::move(changed));
}

void SimulatedWindowList::setTellsChanges(bool tells)
{
    std::lock_guard lock(m_mutex);
    m_tellsChanges = tells;
}

void SimulatedWindowList::setMainScreenFrame(std::optional<QRect> frame)
{
    std::lock_guard lock(m_mutex);
    m_mainScreen = frame;
}

int SimulatedWindowList::readCount() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

std::shared_ptr<void> WindowList::watchChanges(std::function<void()>) const
{
    return nullptr;
}

std::shared_ptr<void> WindowListWatchers::add(std::function<void()> changed)
{
    std::lock_guard lock(m_shared->mutex);
    // The numbers only go up, so a handle erases its own entry and not one added later.
    const quint64 id = m_shared->next++;
    m_shared->watchers.emplace(id, std::make_shared<const std::function<void()>>(std::move(changed)));
    struct Registration {
        Registration(std::weak_ptr<Shared> shared, quint64 id) : shared(std::move(shared)), id(id) {}
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        std::weak_ptr<Shared> shared;
        quint64 id;
        ~Registration()
        {
            if (const auto alive = shared.lock()) {
                std::lock_guard lock(alive->mutex);
                alive->watchers.erase(id);
            }
        }
    };
    return std::make_shared<Registration>(m_shared, id);
}

void WindowListWatchers::notify() const
{
    // These copies keep a watcher's function alive through the round; one whose handle goes
    // meanwhile may still be called once.
    std::vector<std::shared_ptr<const std::function<void()>>> watchers;
    {
        std::lock_guard lock(m_shared->mutex);
        for (const auto &[id, watcher] : m_shared->watchers)
            watchers.push_back(watcher);
    }
    // Outside the lock: a watcher may stop watching.
    for (const auto &watcher : watchers)
        (*watcher)();
}
