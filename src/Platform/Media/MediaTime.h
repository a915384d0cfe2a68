#pragma once

#include <QtGlobal>

// A rational time: value / timescale seconds. A timescale of 0 marks an invalid time.
struct MediaTime {
    qint64 value = 0;
    qint32 timescale = 0;

    static constexpr MediaTime make(qint64 value, qint32 timescale) { return {value, timescale}; }
    static constexpr MediaTime invalid() { return {}; }

    constexpr bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? double(value) / double(timescale) : 0.0; }
    // Whole nanoseconds, computed without rounding through a double; 0 for an invalid or
    // negative time.
    quint64 nanoseconds() const;

    bool operator==(const MediaTime &) const = default;
};
