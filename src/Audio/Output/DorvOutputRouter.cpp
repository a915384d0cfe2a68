#include "Audio/Output/DorvOutputRouter.h"

#include "Audio/Output/DorvAudioDiscovery.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <cmath>
#include <optional>

struct DorvOutputRouter::FinishedFlag {
    std::mutex lock;
    bool flag = false;
};

struct DorvOutputRouter::State {
    mutable std::mutex lock;
    // Read and written on the start queue; the lock only serves the snapshot.
    std::map<QString, std::shared_ptr<DorvOutputRoute>> routes;
    // Main thread only.
    std::vector<std::unique_ptr<Timer>> watchdogs;
    // Set at quit, under the lock.
    bool closed = false;
    // The last wanted routes, started again when the sound server is back (start queue only).
    std::optional<DorvOutputSpecs> lastSpecs;
    // The keys whose routes the server's departure ended; after its return, until the resume
    // window closes, their routes start before their apps play again (start queue only).
    std::set<QString> resuming;
    // Bumped at each departure and return: a window's closing acts only on its own.
    quint64 resumeGeneration = 0;
    Completion lastCompletion;
    // Main thread only: null once the router is gone.
    DorvOutputRouter *owner = nullptr;
};

DorvOutputRouter::DorvOutputRouter(AudioSystem &audio, const DorvProcessFacts &facts, MainLoop &mainLoop,
                                   SerialQueue &queue, SerialQueue &watchdogQueue)
    : m_audio(audio), m_facts(facts), m_mainLoop(mainLoop), m_queue(queue), m_watchdogQueue(watchdogQueue),
      m_state(std::make_shared<State>())
{
    m_state->owner = this;
    std::weak_ptr<State> state = m_state;
    MainLoop *loop = &m_mainLoop;
    m_serverStateHandler = m_audio.addServerStateHandler([state, loop](bool available) {
        loop->post([state, available] {
            if (const std::shared_ptr<State> alive = state.lock(); alive && alive->owner)
                alive->owner->serverStateChanged(available);
        });
    });
}

DorvOutputRouter::~DorvOutputRouter()
{
    m_audio.removeServerStateHandler(m_serverStateHandler);
    m_state->owner = nullptr;
}

// The routes end with the sound server (their null outputs went with it) and the last wanted
// ones start again when it is back.
void DorvOutputRouter::serverStateChanged(bool available)
{
    enqueue([this, available] {
        const quint64 generation = ++m_state->resumeGeneration;
        if (!available) {
            std::set<QString> running;
            for (const auto &[key, route] : routesSnapshot()) {
                if (route->isRunning())
                    running.insert(key);
            }
            stopAllRoutes();
            m_state->resuming = std::move(running);
            return;
        }
        // What was held when the server went is put back before the routes hold it again.
        m_audio.restoreStreamTargets();
        if (!m_state->lastSpecs) {
            m_state->resuming.clear();
            return;
        }
        applySpecs(*m_state->lastSpecs, m_state->lastCompletion);
        if (m_state->resuming.empty())
            return;
        // Players reconnect within moments; a route still waiting when the window closes ends.
        std::weak_ptr<State> state = m_state;
        m_mainLoop.post([this, state, generation] {
            const std::shared_ptr<State> alive = state.lock();
            if (!alive || !alive->owner)
                return;
            alive->watchdogs.push_back(m_mainLoop.postAfter(resumeWindow, [this, state, generation] {
                const std::shared_ptr<State> alive = state.lock();
                if (!alive || !alive->owner)
                    return;
                enqueue([this, generation] {
                    if (m_state->resumeGeneration != generation)
                        return;
                    m_state->resuming.clear();
                    if (m_state->lastSpecs)
                        applySpecs(*m_state->lastSpecs, m_state->lastCompletion);
                });
            }));
        });
    });
}

void DorvOutputRouter::apply(DorvOutputSpecs specs, Completion completion)
{
    enqueue(
        [this, specs = std::move(specs), completion = std::move(completion)] { applySpecs(specs, completion); });
}

void DorvOutputRouter::setVolume(const QString &key, float volume)
{
    enqueue([this, key, volume] {
        const float clamped = clampDorvOutputVolume(volume);
        std::lock_guard guard(m_state->lock);
        const auto found = m_state->routes.find(key);
        if (found != m_state->routes.end() && found->second->volume() != clamped)
            found->second->setVolume(clamped);
    });
}

void DorvOutputRouter::stopAll()
{
    enqueue([this] {
        m_state->lastSpecs.reset();
        m_state->resuming.clear();
        stopAllRoutes();
    });
}

std::map<QString, std::shared_ptr<DorvOutputRoute>> DorvOutputRouter::routesSnapshot() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->routes;
}

void DorvOutputRouter::close()
{
    {
        std::lock_guard guard(m_state->lock);
        m_state->closed = true;
    }
    stopAllRoutes();
}

void DorvOutputRouter::stopAllRoutes()
{
    std::map<QString, std::shared_ptr<DorvOutputRoute>> routes;
    {
        std::lock_guard guard(m_state->lock);
        routes.swap(m_state->routes);
    }
    for (auto &[key, route] : routes)
        route->stop();
}

void DorvOutputRouter::applySpecs(const DorvOutputSpecs &specs, const Completion &completion)
{
    if (!m_state->lastSpecs || &specs != &*m_state->lastSpecs) {
        m_state->lastSpecs = specs;
        m_state->lastCompletion = completion;
    }
    std::map<QString, QString> failures;
    // One listing serves every route of the apply.
    const AudioRoutingState listed = m_audio.routingState();
    const std::vector<DorvAudioProcess> processes = describeAudioProcesses(listed.streams, m_facts);
    std::vector<DorvOutputTarget> instances;
    for (const auto &[key, spec] : specs) {
        const DorvOutputTarget target = DorvOutputTarget::fromKey(key);
        if (target.kind == DorvOutputTarget::Kind::chromeInstance)
            instances.push_back(target);
    }
    const auto processesOf = [&](const DorvOutputTarget &target) {
        const bool isBrowser = target == DorvOutputTarget::app(dorvChromeBundleID);
        return processesForTarget(target, processes, isBrowser ? instances : std::vector<DorvOutputTarget>{});
    };

    std::map<QString, std::shared_ptr<DorvOutputRoute>> routes;
    {
        std::lock_guard guard(m_state->lock);
        routes = m_state->routes;
    }
    for (auto it = routes.begin(); it != routes.end();) {
        const auto spec = specs.find(it->first);
        const bool sameDevice = spec != specs.end() && spec->second.deviceUID == it->second->destinationUID();
        // A route the watchdog tore down is dead whatever its start reported: it starts again.
        bool keep = sameDevice && it->second->isRunning();
        // The same app on the same device: the route stays, its new streams join it and the
        // streams already on it are not moved. One waiting for its app stays until the window
        // closes.
        if (keep)
            keep = !it->second->follow(processesOf(it->second->target()), &listed).empty() ||
                   m_state->resuming.count(it->first);
        if (keep) {
            ++it;
            continue;
        }
        it->second->stop();
        it = routes.erase(it);
    }
    for (const auto &[key, spec] : specs) {
        const auto found = routes.find(key);
        if (found == routes.end())
            continue;
        const float volume = clampDorvOutputVolume(spec.volume);
        if (volume != found->second->volume())
            found->second->setVolume(volume);
    }
    for (const auto &[key, spec] : specs) {
        if (routes.count(key))
            continue;
        const DorvOutputTarget target = DorvOutputTarget::fromKey(key);
        const std::vector<quint32> ids = processesOf(target);
        const bool waiting = ids.empty() && m_state->resuming.count(key) > 0;
        if (ids.empty() && !waiting)
            continue;
        auto route =
            std::make_shared<DorvOutputRoute>(m_audio, target, spec.deviceUID, clampDorvOutputVolume(spec.volume));
        // The app's new streams join the route as they appear.
        const bool isBrowser = target == DorvOutputTarget::app(dorvChromeBundleID);
        route->setStreamFilter(
            [facts = &m_facts, target, others = isBrowser ? instances : std::vector<DorvOutputTarget>{}](
                const std::vector<AudioProcessStream> &streams) {
                const std::vector<quint32> ids =
                    processesForTarget(target, describeAudioProcesses(streams, *facts), others);
                return std::set<quint32>(ids.begin(), ids.end());
            },
            &m_queue);
        // The browser's own streams share their groups with its profile instances'.
        route->setHoldsNewStreams(target.kind == DorvOutputTarget::Kind::app && !(isBrowser && !instances.empty()));
        auto flag = std::make_shared<FinishedFlag>();
        armWatchdog(flag, route);
        try {
            if (waiting)
                route->startWaiting(&listed);
            else
                route->start(ids, &listed);
            {
                std::lock_guard guard(flag->lock);
                flag->flag = true;
            }
            if (route->isRunning())
                routes[key] = route;
            else // the watchdog ended it as its start returned
                failures[key] = DorvOutputEngineError(DorvOutputEngineError::Kind::deviceStartFailed, 8).text();
        } catch (const DorvOutputEngineError &error) {
            {
                std::lock_guard guard(flag->lock);
                flag->flag = true;
            }
            // A route that waits for its app is no news until the app plays.
            if (!waiting)
                failures[key] = error.text();
        }
    }
    // A target without streams is not active, even while its route waits for them.
    std::set<QString> active;
    for (const auto &[key, route] : routes) {
        if (route->isRunning() && (!m_state->resuming.count(key) || !route->tappedProcesses().empty()))
            active.insert(key);
    }
    bool closed = false;
    {
        std::lock_guard guard(m_state->lock);
        closed = m_state->closed;
        if (!closed)
            m_state->routes = routes;
    }
    if (closed) {
        for (auto &[key, route] : routes)
            route->stop();
        return;
    }
    m_mainLoop.post([completion, active, failures] {
        if (completion)
            completion(active, failures);
    });
}

void DorvOutputRouter::armWatchdog(std::shared_ptr<FinishedFlag> flag, std::shared_ptr<DorvOutputRoute> route)
{
    // Timers are made on the main thread; the check itself runs on the watchdog queue, so it
    // acts while the start queue is blocked.
    std::weak_ptr<State> state = m_state;
    SerialQueue *watchdogQueue = &m_watchdogQueue;
    MainLoop *mainLoop = &m_mainLoop;
    m_mainLoop.post([state, watchdogQueue, mainLoop, flag, route] {
        const std::shared_ptr<State> alive = state.lock();
        if (!alive)
            return;
        std::erase_if(alive->watchdogs, [](const std::unique_ptr<Timer> &timer) { return !timer->isActive(); });
        alive->watchdogs.push_back(mainLoop->postAfter(watchdogDelay, [state, watchdogQueue, flag, route] {
            if (!state.lock())
                return;
            watchdogQueue->async([flag, route] { watchdogFired(*flag, *route); });
        }));
    });
}

void DorvOutputRouter::watchdogFired(const FinishedFlag &flag, DorvOutputRoute &route)
{
    bool finished = false;
    {
        std::lock_guard guard(const_cast<std::mutex &>(flag.lock));
        finished = flag.flag;
    }
    if (!finished)
        route.abortHungStart();
}

void DorvOutputRouter::enqueue(std::function<void()> task)
{
    {
        std::lock_guard guard(m_leftoverLock);
        if (m_leftoverRemoval == LeftoverRemoval::owed) {
            m_leftoverRemoval = LeftoverRemoval::queued;
            m_queue.async([this] { removeLeftoverTapsNow(); });
        }
    }
    m_queue.async(std::move(task));
}

void DorvOutputRouter::deferLeftoverTapRemoval()
{
    std::lock_guard guard(m_leftoverLock);
    if (m_leftoverRemoval == LeftoverRemoval::none)
        m_leftoverRemoval = LeftoverRemoval::owed;
}

void DorvOutputRouter::removeLeftoverTaps()
{
    std::lock_guard guard(m_leftoverLock);
    if (m_leftoverRemoval == LeftoverRemoval::queued)
        return;
    m_leftoverRemoval = LeftoverRemoval::queued;
    m_queue.async([this] { removeLeftoverTapsNow(); });
}

void DorvOutputRouter::removeLeftoverTapsNow()
{
    for (const AudioOutputSink &sink : m_audio.outputSinks()) {
        if (!sink.name.startsWith(QLatin1String("com.jqv.dorv.output.")) || !sink.ownerModule)
            continue;
        sendStreamsHome(m_audio, sink);
        m_audio.unloadModule(*sink.ownerModule, nullptr);
    }
    m_audio.restoreStreamTargets();
    forgetEndedStreams(m_audio);
}
