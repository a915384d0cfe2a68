/*
 * Runs posted tasks and timers either on Qt's event loop or on virtual time that a caller moves by
 * hand. The Qt loop picks a plain timer, or a stepped one when the delay exceeds what one timer
 * may hold. The simulated loop keeps its queue and timers under one mutex and takes work out
 * before running it unlocked, so tasks can post, schedule and cancel freely. Its advance()
 * alternates between firing the next due timer and draining the posted tasks.
 */
#include "Platform/Runtime/MainLoop.h"

#include "Platform/Runtime/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <thread>

void QtMainLoop::post(std::function<void()> task)
{
    // Without an application object there is no event loop to run on, and the task is dropped.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Qt keeps a second hold on the functor until invokeMethod returns, so it may be destroyed on
    // this thread after it ran; the task is taken out and ends on the main thread, captures and all.
    QMetaObject::invokeMethod(
        app,
        [task = std::move(task)]() mutable {
            std::function<void()> run;
            run.swap(task);
            run();
        },
        Qt::QueuedConnection);
}

namespace {

// Repeating work on whole seconds (countdowns, heartbeats, probes) fires on the clock's whole
// seconds, so that it all shares one wake-up a second instead of each waking the program apart.
Qt::TimerType timerType(std::chrono::milliseconds interval, bool repeats)
{
    using namespace std::chrono_literals;
    // A repeating 5000 ms qualifies, 1500 ms does not; a one-shot timer stays precise whatever its
    // length.
    const bool wholeSeconds = interval >= 1s && interval % 1s == 0ms;
    return repeats && wholeSeconds ? Qt::VeryCoarseTimer : Qt::PreciseTimer;
}

class QtTimer final : public Timer {
public:
    QtTimer(std::chrono::milliseconds delay, std::function<void()> task, bool repeats)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!repeats);
        m_timer->setTimerType(timerType(delay, repeats));
        // With the timer as context, deleting it also ends the connection and drops the task.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(task));
        m_timer->start(delay);
    }
    ~QtTimer() override { delete m_timer; }
    void cancel() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    QTimer *m_timer;
};

// A delay longer than one timer can hold: single steps up to the deadline, re-armed until the
// whole delay has passed.
class SteppedTimer final : public Timer {
public:
    SteppedTimer(std::chrono::milliseconds delay, std::function<void()> task, bool repeats,
                 std::chrono::milliseconds longestStep)
        : m_timer(new QTimer), m_delay(delay), m_task(std::move(task)), m_repeats(repeats), m_longestStep(longestStep)
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { step(); });
        arm();
    }
    ~SteppedTimer() override { delete m_timer; }
    void cancel() override
    {
        m_active = false;
        m_timer->stop();
    }
    bool isActive() const override { return m_active; }

private:
    using Clock = std::chrono::steady_clock;

    void arm()
    {
        m_active = true;
        // A repeat counts its delay from the moment the previous one fired, so lateness carries
        // over instead of being caught up.
        m_deadline = Clock::now() + m_delay;
        startStep();
    }

    void startStep()
    {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of waking before the deadline. With a
        // longest step of 1000 ms, a delay of 2500 ms runs as roughly 1000, 1000 and 500.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        m_timer->start(std::clamp(left, std::chrono::milliseconds(0), m_longestStep));
    }

    void step()
    {
        if (Clock::now() < m_deadline) {
            startStep();
            return;
        }
        // State is settled before the task runs, so a cancel() from inside the task holds and a
        // one-shot timer already reads as inactive.
        if (m_repeats)
            arm();
        else
            m_active = false;
        // The task may destroy this timer.
        auto task = m_task;
        task();
    }

    QTimer *m_timer;
    std::chrono::milliseconds m_delay;
    std::function<void()> m_task;
    bool m_repeats;
    std::chrono::milliseconds m_longestStep;
    Clock::time_point m_deadline;
    bool m_active = false;
};

} // namespace

// At least 1 ms: a zero step would fire over and over without waiting, and a negative one would
// give the clamp in startStep() an upper bound below its lower one.
QtMainLoop::QtMainLoop(std::chrono::milliseconds longestStep)
    : m_longestStep(std::max(longestStep, std::chrono::milliseconds(1)))
{
}

TimerHandle QtMainLoop::schedule(std::chrono::milliseconds delay, std::function<void()> task, bool repeats)
{
    if (delay > m_longestStep)
        return std::make_unique<SteppedTimer>(delay, std::move(task), repeats, m_longestStep);
    return std::make_unique<QtTimer>(delay, std::move(task), repeats);
}

qint64 QtMainLoop::elapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Times are virtual milliseconds on the loop's m_now; sequence settles the order of timers due at
// the same moment.
struct SimulatedMainLoop::Entry {
    qint64 due = 0;
    qint64 interval = 0;
    bool repeats = false;
    quint64 sequence = 0;
    std::function<void()> task;
};

// The handle refers to its entry by id and holds a weak reference to the loop's m_alive, so it may
// outlive the loop: cancel() then does nothing and isActive() is false.
class SimulatedMainLoop::SimTimer final : public Timer {
public:
    SimTimer(SimulatedMainLoop *loop, quint64 id, std::weak_ptr<bool> alive)
        : m_loop(loop), m_id(id), m_alive(std::move(alive))
    {
    }
    ~SimTimer() override { cancel(); }
    void cancel() override
    {
        if (!m_alive.expired())
            m_loop->cancelTimer(m_id);
    }
    bool isActive() const override { return !m_alive.expired() && m_loop->timerActive(m_id); }

private:
    SimulatedMainLoop *m_loop;
    quint64 m_id;
    std::weak_ptr<bool> m_alive;
};

SimulatedMainLoop::SimulatedMainLoop(SimulatedClock *clock)
    : m_clock(clock), m_alive(std::make_shared<bool>(true))
{
}

SimulatedMainLoop::~SimulatedMainLoop() = default;

void SimulatedMainLoop::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(task));
}

TimerHandle SimulatedMainLoop::schedule(std::chrono::milliseconds delay, std::function<void()> task, bool repeats)
{
    std::lock_guard lock(m_mutex);
    auto entry = std::make_shared<Entry>();
    // A repeating interval is at least 1 ms; with 0 the timer would stay due at the same moment
    // and advance() would not end.
    entry->interval = std::max<qint64>(delay.count(), repeats ? 1 : 0);
    entry->due = m_now + std::max<qint64>(delay.count(), 0);
    entry->repeats = repeats;
    entry->sequence = m_sequence++;
    entry->task = std::move(task);
    const quint64 id = m_nextId++;
    m_timers.emplace(id, entry);
    return std::make_unique<SimTimer>(this, id, m_alive);
}

void SimulatedMainLoop::cancelTimer(quint64 id)
{
    // Erasing can destroy a task that owns another handle, whose destructor comes back here on the
    // same thread; the recursive mutex lets it lock again.
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

bool SimulatedMainLoop::timerActive(quint64 id) const
{
    std::lock_guard lock(m_mutex);
    return m_timers.count(id) > 0;
}

// Takes the whole queue in one swap and runs it unlocked; what those tasks post forms the next
// batch. A task that keeps posting itself therefore keeps this from returning.
int SimulatedMainLoop::runPending()
{
    int ran = 0;
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_posted);
        }
        if (batch.empty())
            return ran;
        for (auto &task : batch) {
            task();
            ++ran;
        }
    }
}

void SimulatedMainLoop::advance(std::chrono::milliseconds by)
{
    const qint64 target = m_now + by.count();
    // Posted tasks go first, as they may schedule timers that fall due before the target.
    runPending();
    for (;;) {
        quint64 id = 0;
        std::shared_ptr<Entry> next;
        {
            std::lock_guard lock(m_mutex);
            for (const auto &[candidateId, entry] : m_timers) {
                if (entry->due > target)
                    continue;
                // Earliest due time wins, and among equals the one scheduled or re-armed longest
                // ago.
                if (!next || entry->due < next->due || (entry->due == next->due && entry->sequence < next->sequence)) {
                    next = entry;
                    id = candidateId;
                }
            }
            if (!next)
                break;
            // The clock moves before the task runs, so the task sees its own due time. An entry
            // already overdue leaves time where it is, as time does not run backwards.
            if (next->due > m_now) {
                if (m_clock)
                    m_clock->advanceMs(next->due - m_now);
                m_now = next->due;
            }
            // Re-armed or removed before the task runs, so the task can cancel its own timer. A
            // repeating 100 ms timer under advance(250) from 0 fires at 100 and 200 and stays due
            // at 300.
            if (next->repeats) {
                next->due += next->interval;
                next->sequence = m_sequence++;
            } else {
                m_timers.erase(id);
            }
        }
        // The task may cancel or add timers; a copy keeps it alive while it runs.
        auto task = next->task;
        task();
        runPending();
    }
    // Covers the stretch after the last timer, 200 to 250 in that case. A task that advanced the
    // loop itself may already have passed the target.
    if (target > m_now) {
        if (m_clock)
            m_clock->advanceMs(target - m_now);
        m_now = target;
    }
    runPending();
}

qint64 SimulatedMainLoop::elapsedMs() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

int SimulatedMainLoop::activeTimerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_timers.size());
}

// Waits in real time and does not itself advance virtual time, so timers don't fire from here. The
// predicate is tested at least once, even with a zero limit, and runs on the calling thread
// without the lock.
bool SimulatedMainLoop::waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds realLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        runPending();
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
