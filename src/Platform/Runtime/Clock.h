#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <chrono>
#include <mutex>

// Wall time, monotonic time and the user's current time zone.
class Clock {
public:
    virtual ~Clock() = default;
    // The current moment, in UTC.
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that never jumps; only differences are meaningful.
    virtual qint64 monotonicMs() const = 0;
    // The user's time zone, taken afresh at each call.
    virtual QTimeZone timeZone() const = 0;
    // Blocks the calling thread for that long; waits that poll go through here so that tests
    // can run them on virtual time.
    virtual void sleepFor(std::chrono::milliseconds duration);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 monotonicMs() const override;
    QTimeZone timeZone() const override;
};

// A clock that moves only when told; thread-safe.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc()),
                            QTimeZone zone = QTimeZone::utc());

    QDateTime now() const override;
    qint64 monotonicMs() const override;
    QTimeZone timeZone() const override;
    // Returns at once, the clock moved forward by the duration.
    void sleepFor(std::chrono::milliseconds duration) override;

    void setNow(const QDateTime &moment);
    void advanceMs(qint64 ms);
    void setTimeZone(const QTimeZone &zone);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
    qint64 m_monotonic = 0;
    QTimeZone m_zone;
};
