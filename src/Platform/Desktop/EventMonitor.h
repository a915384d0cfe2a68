#pragma once

#include <QFlags>
#include <QList>
#include <functional>
#include <map>
#include <mutex>

// One scroll-wheel event with the phases a trackpad reports. A plain mouse wheel reports no
// phase at all; momentum events after a flick carry a momentum phase and no gesture phase.
struct ScrollWheelEvent {
    enum class Phase {
        None = 0,
        Began = 0x1,
        Stationary = 0x2,
        Changed = 0x4,
        Ended = 0x8,
        Cancelled = 0x10,
        MayBegin = 0x20,
    };
    Q_DECLARE_FLAGS(Phases, Phase)

    Phases phase = Phase::None;
    Phases momentumPhase = Phase::None;
    // The precise deltas in points; positive x scrolls right, positive y down.
    double deltaX = 0;
    double deltaY = 0;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(ScrollWheelEvent::Phases)

// The platform's event monitors for scroll-wheel events: a local monitor sees the events sent
// to this application, a global one those sent to every other application (which needs
// Accessibility trust). Monitors only observe: events are never consumed or changed.
// Handlers run on the main thread.
class EventMonitor {
public:
    using Handle = quint64;
    using ScrollHandler = std::function<void(const ScrollWheelEvent &event)>;

    virtual ~EventMonitor() = default;

    virtual Handle addLocalScrollMonitor(ScrollHandler handler) = 0;
    virtual Handle addGlobalScrollMonitor(ScrollHandler handler) = 0;
    // Unknown or already removed handles are ignored.
    virtual void removeMonitor(Handle handle) = 0;
};

// Monitors whose events the test scripts: nothing arrives unless the test sends it.
class SimulatedEventMonitor final : public EventMonitor {
public:
    enum class Target { ThisApplication, OtherApplication };

    Handle addLocalScrollMonitor(ScrollHandler handler) override;
    Handle addGlobalScrollMonitor(ScrollHandler handler) override;
    void removeMonitor(Handle handle) override;

    // Delivers one event to the monitors that see it: local ones for this application,
    // global ones for any other.
    void scroll(const ScrollWheelEvent &event, Target target = Target::OtherApplication);
    // One trackpad gesture: began, `changes` changed events and ended, then the momentum
    // events of a flick when `momentumEvents` is above zero.
    void trackpadGesture(int changes = 1, int momentumEvents = 0, Target target = Target::OtherApplication);
    // A wheel that reports no phases.
    void wheelClick(Target target = Target::OtherApplication);

    int localMonitorCount() const;
    int globalMonitorCount() const;

private:
    struct Registration {
        bool global = false;
        ScrollHandler handler;
    };

    mutable std::mutex m_mutex;
    std::map<Handle, Registration> m_monitors;
    Handle m_next = 1;
};
