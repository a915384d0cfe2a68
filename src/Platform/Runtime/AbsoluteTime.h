#pragma once

class Clock;

// Seconds since 1 January 2001 00:00:00 GMT, with fraction, on the given clock: the time base
// the frame exchange stamps its frames with.
double absoluteTime(const Clock &clock);
