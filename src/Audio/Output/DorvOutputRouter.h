#pragma once

#include "Audio/Output/DorvOutputRoute.h"
#include "Core/Managers/DorvOutput/DorvOutputServices.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <vector>

class AudioSystem;
class DorvProcessFacts;
class MainLoop;
class SerialQueue;
class Timer;

// Turns the wanted routes into live ones on its start queue, one change at a time. Each start
// runs under an 8 s watchdog (kept on the main loop's clock, run on the watchdog queue) that
// tears a hung start down so the app is heard again.
class DorvOutputRouter final : public DorvOutputRouting, public std::enable_shared_from_this<DorvOutputRouter> {
public:
    static constexpr std::chrono::milliseconds watchdogDelay{8000};
    // How long after the sound server's return the routes it ended wait for their apps to play
    // again, ready for their first new stream.
    static constexpr std::chrono::milliseconds resumeWindow{10000};

    // The queues are "com.jqv.dorv.output.engineStart" and "com.jqv.dorv.output.watchdog".
    DorvOutputRouter(AudioSystem &audio, const DorvProcessFacts &facts, MainLoop &mainLoop, SerialQueue &queue,
                     SerialQueue &watchdogQueue);
    ~DorvOutputRouter() override;

    void apply(DorvOutputSpecs specs, Completion completion) override;
    void setVolume(const QString &key, float volume) override;
    void stopAll() override;

    // Queues the removal of null outputs a crashed run left: their streams go back to the
    // outputs they came from first (to the default output when that one is gone). Once per
    // router: a later call would take this run's own routes for leftovers.
    void removeLeftoverTaps();
    // Owes that removal without queueing it yet: removeLeftoverTaps() queues it, and so does
    // the first apply, volume change or stop, ahead of itself, so no route starts before it.
    void deferLeftoverTapRemoval();
    // At quit, on the calling thread: stops every route now, and any route a start under way
    // makes after it. Later applies change nothing.
    void close();
    // For tests that look at the table.
    std::map<QString, std::shared_ptr<DorvOutputRoute>> routesSnapshot() const;

private:
    struct FinishedFlag;
    struct State;
    void applySpecs(const DorvOutputSpecs &specs, const Completion &completion);
    void armWatchdog(std::shared_ptr<FinishedFlag> flag, std::shared_ptr<DorvOutputRoute> route);
    static void watchdogFired(const FinishedFlag &flag, DorvOutputRoute &route);
    void stopAllRoutes();
    void serverStateChanged(bool available);
    // Every change goes through here: the owed removal first.
    void enqueue(std::function<void()> task);
    void removeLeftoverTapsNow();

    AudioSystem &m_audio;
    const DorvProcessFacts &m_facts;
    MainLoop &m_mainLoop;
    SerialQueue &m_queue;
    SerialQueue &m_watchdogQueue;
    // Shared with the work queued on the other threads, which outlives nothing it needs.
    std::shared_ptr<State> m_state;
    int m_serverStateHandler = 0;
    enum class LeftoverRemoval { none, owed, queued };
    std::mutex m_leftoverLock;
    LeftoverRemoval m_leftoverRemoval = LeftoverRemoval::none;
};
