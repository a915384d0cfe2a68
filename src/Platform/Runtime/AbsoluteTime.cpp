/*
 * Subtracts in whole milliseconds, then scales: Unix time 978307201500 ms gives 1.5.
 */
#include "Platform/Runtime/AbsoluteTime.h"

#include "Platform/Runtime/Clock.h"

double absoluteTime(const Clock &clock)
{
    constexpr qint64 referenceDateUnixMs = 978307200LL * 1000;
    return double(clock.now().toMSecsSinceEpoch() - referenceDateUnixMs) / 1000.0;
}
