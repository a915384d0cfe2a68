/*
 * Detects a stuck main thread by counting the pings it leaves unanswered. A repeating timer on a
 * serial queue raises the count and posts a ping to the main loop; the answer hops back to that
 * queue and clears the count. Once the count passes the limit, the tick logs and ends the process,
 * unless a debugger is attached. Callbacks reach the shared State through weak pointers, so a late
 * one does nothing after the watchdog is gone.
 */
#include "Core/Managers/Shell/MainThreadWatchdog.h"

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLog.h"
#include "Platform/System/SystemInfo.h"

namespace {
const QString kSubsystem = QStringLiteral("com.jqv.dorv");
const QString kCategory = QStringLiteral("watchdog");
} // namespace

struct MainThreadWatchdog::State : std::enable_shared_from_this<State> {
    SerialQueue &queue;
    MainLoop &mainLoop;
    SystemInfo &system;
    SystemLog &log;
    std::chrono::milliseconds pingInterval;
    qint64 maxMissedPings;
    // Touched only on the queue.
    TimerHandle timer;
    // Atomic because missedPings() reads it on the caller's thread, while ticks and resets write
    // it on the queue.
    std::atomic<qint64> missedPings{0};

    State(SerialQueue &q, MainLoop &m, SystemInfo &s, SystemLog &l, std::chrono::milliseconds interval, qint64 max)
        : queue(q), mainLoop(m), system(s), log(l), pingInterval(interval), maxMissedPings(max)
    {
    }

    qint64 pingSeconds() const { return pingInterval.count() / 1000; }

    void tick()
    {
        // With the defaults, ticks 1 to 6 only send a ping; a seventh without any answer in
        // between goes on to the checks below.
        const qint64 missed = missedPings.fetch_add(1) + 1;
        if (missed <= maxMissedPings) {
            std::weak_ptr<State> weak = weak_from_this();
            // The reset goes back through the queue, so it cannot land in the middle of a tick.
            // One answer clears the whole count, however many pings were missed.
            mainLoop.post([weak] {
                if (auto state = weak.lock())
                    state->queue.async([weak] {
                        if (auto state = weak.lock())
                            state->missedPings.store(0);
                    });
            });
            return;
        }
        if (system.isDebuggerAttached()) {
            log.write(kSubsystem, kCategory, SystemLog::Type::Error,
                      QStringLiteral("Main thread unresponsive but debugger attached — watchdog holding fire"));
            // Counting starts over and pings resume, so a long stop in the debugger logs once per
            // exceeded limit, not at every tick.
            missedPings.store(0);
            return;
        }
        // Multiplies before dividing to keep fractions of a second: 7 missed at 5000 ms give 35.
        const qint64 hangSeconds = missed * pingInterval.count() / 1000;
        log.write(kSubsystem, kCategory, SystemLog::Type::Fault,
                  QStringLiteral("Main thread unresponsive for ~%1s — exiting so macOS tears down overlays/kiosk "
                                 "state; sessions reconcile on next launch")
                      .arg(hangSeconds));
        // One write and _exit: the hung main thread may hold the locks of the standard streams.
        system.writeErrorAndExit(
            QStringLiteral("🛑 [Watchdog] Main thread unresponsive for ~%1s — exiting\n").arg(hangSeconds).toUtf8(), 2);
    }
};

MainThreadWatchdog::MainThreadWatchdog(SerialQueue &queue, MainLoop &mainLoop, SystemInfo &system, SystemLog &log,
                                       std::chrono::milliseconds pingInterval, qint64 maxMissedPings)
    : m_state(std::make_shared<State>(queue, mainLoop, system, log, pingInterval, maxMissedPings))
{
}

MainThreadWatchdog::~MainThreadWatchdog()
{
    m_state->timer.reset();
}

MainThreadWatchdog &MainThreadWatchdog::shared()
{
    static MainThreadWatchdog *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        static ThreadSerialQueue queue(QStringLiteral("com.jqv.dorv.mainThreadWatchdog"));
        return new MainThreadWatchdog(queue, *services.mainLoop, *services.systemInfo, SystemLog::shared());
    }();
    return *instance;
}

void MainThreadWatchdog::start()
{
    std::shared_ptr<State> state = m_state;
    // The strong reference keeps State alive until the timer is installed. Since the queue is
    // serial, a second start() finds the timer set and returns.
    state->queue.async([state] {
        if (state->timer)
            return;
        // State owns the timer, so a strong capture here would form a cycle and keep both alive.
        std::weak_ptr<State> weak = state;
        state->timer = state->queue.repeating(state->pingInterval, [weak] {
            if (auto alive = weak.lock())
                alive->tick();
        });
        state->log.write(kSubsystem, kCategory, SystemLog::Type::Info,
                         QStringLiteral("Main-thread watchdog started (ping %1s, limit %2 missed)")
                             .arg(state->pingSeconds())
                             .arg(state->maxMissedPings));
    });
}

void MainThreadWatchdog::tick()
{
    m_state->tick();
}

bool MainThreadWatchdog::isDebuggerAttached() const
{
    return m_state->system.isDebuggerAttached();
}

qint64 MainThreadWatchdog::missedPings() const
{
    return m_state->missedPings.load();
}
