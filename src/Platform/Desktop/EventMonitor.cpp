/*
 * Keeps scroll handlers in one map, each marked as local or global, and hands them events only
 * when `scroll` is called. The gesture and wheel helpers build phase sequences and send each step
 * through `scroll`, which runs the matching handlers on the caller's thread. The mutex guards the
 * map and the handle counter.
 */
#include "Platform/Desktop/EventMonitor.h"

EventMonitor::Handle SimulatedEventMonitor::addLocalScrollMonitor(ScrollHandler handler)
{
    std::lock_guard lock(m_mutex);
    const Handle handle = m_next++;
    m_monitors.emplace(handle, Registration{false, std::move(handler)});
    return handle;
}

EventMonitor::Handle SimulatedEventMonitor::addGlobalScrollMonitor(ScrollHandler handler)
{
    std::lock_guard lock(m_mutex);
    const Handle handle = m_next++;
    m_monitors.emplace(handle, Registration{true, std::move(handler)});
    return handle;
}

void SimulatedEventMonitor::removeMonitor(Handle handle)
{
    std::lock_guard lock(m_mutex);
    m_monitors.erase(handle);
}

void SimulatedEventMonitor::scroll(const ScrollWheelEvent &event, Target target)
{
    const bool global = target == Target::OtherApplication;
    // Holds copies, so a handler that removes a monitor cannot destroy a function still to run
    // here. A monitor removed during delivery still gets this event.
    QList<ScrollHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[handle, registration] : m_monitors) {
            if (registration.global == global)
                handlers.append(registration.handler);
        }
    }
    // Outside the lock: a handler may add or remove monitors.
    for (const ScrollHandler &handler : handlers)
        handler(event);
}

void SimulatedEventMonitor::trackpadGesture(int changes, int momentumEvents, Target target)
{
    using Phase = ScrollWheelEvent::Phase;
    scroll({Phase::Began, Phase::None}, target);
    for (int i = 0; i < changes; ++i)
        scroll({Phase::Changed, Phase::None}, target);
    scroll({Phase::Ended, Phase::None}, target);
    if (momentumEvents <= 0)
        return;
    scroll({Phase::None, Phase::Began}, target);
    // Began and Ended are sent apart, so the loop covers the middle: 4 momentum events give Began,
    // Changed twice (i = 1, 2) and Ended; 1 gives Began alone.
    for (int i = 1; i < momentumEvents - 1; ++i)
        scroll({Phase::None, Phase::Changed}, target);
    if (momentumEvents > 1)
        scroll({Phase::None, Phase::Ended}, target);
}

void SimulatedEventMonitor::wheelClick(Target target)
{
    scroll({}, target);
}

int SimulatedEventMonitor::localMonitorCount() const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto &[handle, registration] : m_monitors)
        count += registration.global ? 0 : 1;
    return count;
}

int SimulatedEventMonitor::globalMonitorCount() const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto &[handle, registration] : m_monitors)
        count += registration.global ? 1 : 0;
    return count;
}
