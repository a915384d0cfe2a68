#include "Platform/Audio/StreamSweep.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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
    std::map<quint32, const AudioOutputSink *> sinkByIndex;
    for (const AudioOutputSink &sink : listed.sinks)
        sinkByIndex[sink.index] = &sink;
    // Free are the streams on someone else's output, and those on a claim's output that the claim
    // does not want: a session manager that learned the output from one of our moves starts other
    // apps' streams there (WirePlumber files a move under the stream's media role). Those go on to
    // another claim that wants them, else to the default output.
    struct Free {
        AudioProcessStream stream;
        QString from;
        // The claim whose output it is on, for a stray.
        const Claim *strayOf = nullptr;
    };
    std::vector<Free> free;
    std::vector<std::set<quint32>> wanted(held.size());
    std::vector<AudioProcessStream> onSomeoneElses;
    for (const AudioProcessStream &stream : listed.streams) {
        const auto found = sinkByIndex.find(stream.sink);
        if (found != sinkByIndex.end() && !isOwnSink(found->second->name, found->second->description)) {
            onSomeoneElses.push_back(stream);
            free.push_back({stream, found->second->name, nullptr});
        }
    }
    std::optional<QString> defaultOutput;
    for (size_t i = 0; i < held.size(); ++i) {
        if (!held[i]->wants)
            continue;
        std::vector<AudioProcessStream> candidates = onSomeoneElses;
        const size_t ownFrom = candidates.size();
        for (const AudioProcessStream &stream : listed.streams) {
            const auto found = sinkByIndex.find(stream.sink);
            if (found != sinkByIndex.end() && found->second->name == held[i]->sinkName)
                candidates.push_back(stream);
        }
        wanted[i] = held[i]->wants(candidates);
        for (size_t c = ownFrom; c < candidates.size(); ++c) {
            if (wanted[i].count(candidates[c].index))
                continue;
            if (!defaultOutput) {
                // Where it would play without us; none when that is an output of ours.
                defaultOutput = routing.defaultSinkName().value_or(QString());
                for (const AudioOutputSink &sink : listed.sinks) {
                    if (sink.name == *defaultOutput && isOwnSink(sink.name, sink.description))
                        defaultOutput->clear();
                }
            }
            free.push_back({candidates[c], *defaultOutput, held[i].get()});
        }
    }
    if (free.empty())
        return;
    std::set<quint32> taken;
    for (size_t i = 0; i < held.size(); ++i) {
        const Claim &claim = *held[i];
        for (const Free &candidate : free) {
            const quint32 stream = candidate.stream.index;
            if (taken.count(stream) || candidate.strayOf == &claim || candidate.from.isEmpty() ||
                (claim.wants && !wanted[i].count(stream)))
                continue;
            taken.insert(stream);
            // Written down before the move: a crash right after it still finds the way back.
            routing.moveRecord().add(stream, candidate.from);
            if (!routing.moveStream(stream, claim.sinkName, nullptr)) {
                // Gone before its move, or refused: it plays where it is.
                routing.moveRecord().remove(stream);
                continue;
            }
            if (!claim.moved || !claim.moved(stream, candidate.from)) {
                if (routing.moveStream(stream, candidate.from, nullptr))
                    routing.moveRecord().remove(stream);
            }
        }
    }
    for (const Free &candidate : free) {
        if (candidate.strayOf && !taken.count(candidate.stream.index) && !candidate.from.isEmpty())
            routing.moveStream(candidate.stream.index, candidate.from, nullptr);
    }
}
