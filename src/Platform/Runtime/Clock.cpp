/*
 * Supplies wall time, monotonic time and the time zone, either from the operating system or from
 * values held in memory and moved by calls. The simulated values share one mutex, but each getter
 * locks separately, so a pair of reads can straddle an advance.
 */
#include "Platform/Runtime/Clock.h"

#include <QElapsedTimer>
#include <thread>

void Clock::sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

qint64 SystemClock::monotonicMs() const
{
    // Started once, at the first call, and shared by all instances, so readings count from that
    // call.
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

QTimeZone SystemClock::timeZone() const { return QTimeZone::systemTimeZone(); }

SimulatedClock::SimulatedClock(QDateTime start, QTimeZone zone)
    : m_now(start.toUTC()), m_zone(std::move(zone))
{
}

QDateTime SimulatedClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

qint64 SimulatedClock::monotonicMs() const
{
    std::lock_guard lock(m_mutex);
    return m_monotonic;
}

QTimeZone SimulatedClock::timeZone() const
{
    std::lock_guard lock(m_mutex);
    return m_zone;
}

void SimulatedClock::setNow(const QDateTime &moment)
{
    std::lock_guard lock(m_mutex);
    // Leaves m_monotonic alone: a wall-clock jump must not disturb measured durations.
    m_now = moment.toUTC();
}

void SimulatedClock::advanceMs(qint64 ms)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(ms);
    m_monotonic += ms;
}

void SimulatedClock::setTimeZone(const QTimeZone &zone)
{
    std::lock_guard lock(m_mutex);
    m_zone = zone;
}

void SimulatedClock::sleepFor(std::chrono::milliseconds duration) { advanceMs(duration.count()); }
