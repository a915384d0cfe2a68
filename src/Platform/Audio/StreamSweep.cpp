#include "Platform/Audio/StreamSweep.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

struct StreamSweep::State {
    explicit State(AudioStreamRouting &routing) : routing(routing) {}
    AudioStreamRouting &routing;
    std::mutex passLock;
    std::mutex lock;
    std::map<int, std::shared_ptr<const Claim>> claims;
    int nextId = 1;
    SerialQueue *timerQueue = nullptr;
    std::unique_ptr<Timer> timer;
    // A nudged pass is queued and has not started yet.
    bool nudged = false;

    void pass();
};

StreamSweep::StreamSweep(AudioStreamRouting &routing) : m_state(std::make_shared<State>(routing)) {}

StreamSweep::~StreamSweep()
{
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard guard(m_state->lock);
        timer = std::move(m_state->timer);
        m_state->claims.clear();
    }
}

bool StreamSweep::isOwnSink(const QString &name, const QString &description)
{
    return name.startsWith(QLatin1String("com.jqv.dorv.")) || name == QLatin1String("dorv_virtual_microphone") ||
           description == QLatin1String("Dorv Virtual Microphone");
}

int StreamSweep::add(Claim claim)
{
    int id = 0;
    {
        std::lock_guard guard(m_state->lock);
        id = m_state->nextId++;
        m_state->claims[id] = std::make_shared<const Claim>(std::move(claim));
    }
    restartTimer();
    // Streams already playing are the new claim's at once, not at the next tick.
    nudge();
    return id;
}

void StreamSweep::remove(int id)
{
    {
        std::lock_guard guard(m_state->lock);
        m_state->claims.erase(id);
    }
    restartTimer();
}

// One timer, on the queue of the first claim that has one; none while no claim asks for it.
void StreamSweep::restartTimer()
{
    std::unique_ptr<Timer> old;
    std::lock_guard guard(m_state->lock);
    SerialQueue *wanted = nullptr;
    for (const auto &[id, claim] : m_state->claims) {
        if (claim->timerQueue) {
            if (claim->timerQueue == m_state->timerQueue)
                return;
            if (!wanted)
                wanted = claim->timerQueue;
        }
    }
    old = std::move(m_state->timer);
    m_state->timerQueue = wanted;
    if (wanted) {
        std::weak_ptr<State> weak = m_state;
        m_state->timer = wanted->repeating(interval, [weak] {
            if (const std::shared_ptr<State> state = weak.lock())
                state->pass();
        });
    }
}

void StreamSweep::finishPasses()
{
    std::lock_guard passing(m_state->passLock);
}

void StreamSweep::pass()
{
    m_state->pass();
}

void StreamSweep::nudge()
{
    std::lock_guard guard(m_state->lock);
    if (!m_state->timerQueue || std::exchange(m_state->nudged, true))
        return;
    std::weak_ptr<State> weak = m_state;
    m_state->timerQueue->async([weak] {
        if (const std::shared_ptr<State> state = weak.lock()) {
            {
                std::lock_guard guard(state->lock);
                state->nudged = false;
            }
            state->pass();
        }
    });
}

void StreamSweep::State::pass()
{
    std::vector<std::shared_ptr<const Claim>> held;
    {
        std::lock_guard guard(lock);
        for (const auto &[id, claim] : claims)
            held.push_back(claim);
    }
    if (held.empty())
        return;
    std::stable_sort(held.begin(), held.end(), [](const auto &a, const auto &b) { return a->rank < b->rank; });

    std::lock_guard passing(passLock);
    AudioRoutingState listed = routing.routingState();
    const std::vector<AudioOutputSink> &sinks = listed.sinks;
    std::vector<AudioProcessStream> &streams = listed.streams;
    std::map<quint32, const AudioOutputSink *> sinkByIndex;
    for (const AudioOutputSink &sink : sinks)
        sinkByIndex[sink.index] = &sink;
    // Only streams on someone else's output are free.
    std::erase_if(streams, [&](const AudioProcessStream &stream) {
        const auto found = sinkByIndex.find(stream.sink);
        return found == sinkByIndex.end() || isOwnSink(found->second->name, found->second->description);
    });
    if (streams.empty())
        return;
    std::set<quint32> taken;
    for (const std::shared_ptr<const Claim> &claim : held) {
        std::set<quint32> wanted;
        if (claim->wants)
            wanted = claim->wants(streams);
        for (const AudioProcessStream &stream : streams) {
            if (taken.count(stream.index) || (claim->wants && !wanted.count(stream.index)))
                continue;
            taken.insert(stream.index);
            const QString from = sinkByIndex[stream.sink]->name;
            // Written down before the move: a crash right after it still finds the way back.
            routing.moveRecord().add(stream.index, from);
            if (!routing.moveStream(stream.index, claim->sinkName, nullptr)) {
                // Gone before its move, or refused: it plays where it is.
                routing.moveRecord().remove(stream.index);
                continue;
            }
            if (!claim->moved || !claim->moved(stream.index, from)) {
                if (routing.moveStream(stream.index, from, nullptr))
                    routing.moveRecord().remove(stream.index);
            }
        }
    }
}
