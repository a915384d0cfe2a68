#pragma once

#include "Platform/Media/MediaTime.h"

class Clock;

// The host time clock that stamps media samples: a monotonic clock shared by every process on
// the machine.
class HostTimeClock {
public:
    virtual ~HostTimeClock() = default;
    virtual MediaTime now() const = 0;
};

// CLOCK_MONOTONIC, in nanoseconds.
class MonotonicHostTimeClock final : public HostTimeClock {
public:
    MediaTime now() const override;
};

// The monotonic milliseconds of a (simulated) clock, as nanoseconds.
class ClockHostTimeClock final : public HostTimeClock {
public:
    explicit ClockHostTimeClock(const Clock &clock) : m_clock(clock) {}
    MediaTime now() const override;

private:
    const Clock &m_clock;
};
