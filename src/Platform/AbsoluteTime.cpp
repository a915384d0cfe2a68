/*
 * Counts the clock's time in seconds from a fixed reference moment, negative before it.
 */
#include "Platform/AbsoluteTime.h"

#include "Platform/Clock.h"

double absoluteTime(const Clock &clock)
{
    constexpr qint64 referenceDateUnixMs = 978307200LL * 1000;
    return double(clock.now().toMSecsSinceEpoch() - referenceDateUnixMs) / 1000.0;
}
