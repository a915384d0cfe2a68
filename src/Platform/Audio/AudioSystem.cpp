/*
 * Counts reported output changes under one mutex, which also guards the handler map, and announces
 * each change to blocked waiters and then to the registered handlers.
 */
#include "Platform/Audio/AudioSystem.h"

quint64 AudioStreamRouting::outputChanges() const
{
    std::lock_guard guard(m_outputChangeLock);
    return m_outputChanges;
}

quint64 AudioStreamRouting::waitForOutputChange(quint64 seen, std::chrono::milliseconds limit) const
{
    std::unique_lock guard(m_outputChangeLock);
    // The condition is tested before sleeping too: with `seen` 4 and the count already 5, this
    // returns at once.
    m_outputChanged.wait_for(guard, limit, [&] { return m_outputChanges != seen; });
    return m_outputChanges;
}

int AudioStreamRouting::addOutputOrDefaultChangeHandler(std::function<void()> handler)
{
    std::lock_guard guard(m_outputChangeLock);
    const int id = m_nextOutputChangeHandler++;
    m_outputChangeHandlers.emplace(id, std::move(handler));
    return id;
}

void AudioStreamRouting::removeOutputOrDefaultChangeHandler(int id)
{
    std::lock_guard guard(m_outputChangeLock);
    m_outputChangeHandlers.erase(id);
}

void AudioStreamRouting::noteOutputChange()
{
    // Copied under the lock but called after its release: a handler that reads the count or
    // removes itself would otherwise deadlock on the mutex.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard guard(m_outputChangeLock);
        ++m_outputChanges;
        for (const auto &[id, handler] : m_outputChangeHandlers)
            handlers.push_back(handler);
    }
    m_outputChanged.notify_all();
    for (const auto &handler : handlers)
        handler();
}
