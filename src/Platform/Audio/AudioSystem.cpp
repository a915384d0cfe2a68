#include "Platform/Audio/AudioSystem.h"

quint64 AudioStreamRouting::outputChanges() const
{
    std::lock_guard guard(m_outputChangeLock);
    return m_outputChanges;
}

quint64 AudioStreamRouting::waitForOutputChange(quint64 seen, std::chrono::milliseconds limit) const
{
    std::unique_lock guard(m_outputChangeLock);
    m_outputChanged.wait_for(guard, limit, [&] { return m_outputChanges != seen; });
    return m_outputChanges;
}

void AudioStreamRouting::noteOutputChange()
{
    {
        std::lock_guard guard(m_outputChangeLock);
        ++m_outputChanges;
    }
    m_outputChanged.notify_all();
}
