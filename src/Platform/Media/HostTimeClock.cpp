/*
 * Converts rational times to whole nanoseconds and reads monotonic clocks as times counted in
 * nanoseconds.
 */
#include "Platform/Media/HostTimeClock.h"

#include "Platform/Runtime/Clock.h"

#include <time.h>

quint64 MediaTime::nanoseconds() const
{
    if (!isValid() || value <= 0)
        return 0;
    // Splitting off whole seconds keeps the products within 64 bits: 100/30 gives 3 s and rest 10,
    // so 3333333333 ns.
    const auto whole = quint64(value) / quint64(timescale);
    const auto rest = quint64(value) % quint64(timescale);
    return whole * 1000000000ULL + rest * 1000000000ULL / quint64(timescale);
}

MediaTime MonotonicHostTimeClock::now() const
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return MediaTime::make(qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec, 1000000000);
}

MediaTime ClockHostTimeClock::now() const
{
    return MediaTime::make(m_clock.monotonicMs() * 1000000LL, 1000000000);
}
