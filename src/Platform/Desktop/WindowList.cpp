#include "Platform/Desktop/WindowList.h"

std::optional<QList<WindowListEntry>> SimulatedWindowList::onScreenWindows() const
{
    std::lock_guard lock(m_mutex);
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
    std::lock_guard lock(m_mutex);
    m_windows = std::move(windows);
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
