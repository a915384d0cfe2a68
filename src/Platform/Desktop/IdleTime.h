#pragma once

#include <atomic>
#include <optional>

// How long the user has not touched the keyboard or the mouse. Thread-safe.
class IdleTime {
public:
    virtual ~IdleTime() = default;
    // Seconds since the last key press or pointer movement; none when it cannot be read.
    virtual std::optional<double> secondsSinceLastInput() const = 0;
};

class SimulatedIdleTime final : public IdleTime {
public:
    std::optional<double> secondsSinceLastInput() const override
    {
        const double value = m_seconds.load();
        return value < 0 ? std::nullopt : std::optional<double>(value);
    }
    // A negative value reads as unknown.
    void setSeconds(double seconds) { m_seconds.store(seconds); }

private:
    std::atomic<double> m_seconds{0};
};
