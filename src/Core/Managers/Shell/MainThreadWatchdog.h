#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>

class MainLoop;
class SerialQueue;
class SystemInfo;
class SystemLog;
class Timer;

// Ends the program when its main thread stops answering for about half a minute, so that the
// system tears down its overlays instead of leaving them in front of a hung process. Pings the
// main loop from its own serial queue and timer; only logs while a debugger is attached.
class MainThreadWatchdog {
public:
    static constexpr std::chrono::milliseconds defaultPingInterval{5000};
    static constexpr qint64 defaultMaxMissedPings = 6;

    // `queue` is the watchdog's own: the timer fires there and the count lives there.
    MainThreadWatchdog(SerialQueue &queue, MainLoop &mainLoop, SystemInfo &system, SystemLog &log,
                       std::chrono::milliseconds pingInterval = defaultPingInterval,
                       qint64 maxMissedPings = defaultMaxMissedPings);
    // Only while no tick runs; the program's instance lives for the whole run.
    ~MainThreadWatchdog();
    MainThreadWatchdog(const MainThreadWatchdog &) = delete;
    MainThreadWatchdog &operator=(const MainThreadWatchdog &) = delete;

    static MainThreadWatchdog &shared();

    // Returns at once; the timer is installed on the queue, once.
    void start();
    // One timer firing; runs on the queue.
    void tick();
    bool isDebuggerAttached() const;
    // As last written on the queue.
    qint64 missedPings() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
