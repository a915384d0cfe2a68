#pragma once

#include <QString>
#include <functional>
#include <memory>

class StreamTargetRecord;
struct AudioProcessStream;

// On PipeWire, an app's new playback streams start on a chosen output from their first sample:
// the session manager links a new stream where the "default" metadata's "target.object" for its
// node points, and the key is set as the node appears, before the stream is linked. It wins
// over the output the stream names itself. Only streams without a media role are held (the
// session manager files what it learns of a stream's target under its role, which many apps
// share). A key goes when its hold ends, and the stream returns to the output it named or to
// the default. Each node is written down in the record (by its serial, as a group
// "pipewire-node:<serial>" naming the tap) before its key is set, so that the next run removes
// what a run that ended holding left. The server is the PipeWire beside the pulse server the
// program talks to. Any thread.
class PipeWireStreamTargets {
public:
    // `pulseSocket`: the pulse server's socket (empty: the session's own).
    PipeWireStreamTargets(QString pulseSocket, StreamTargetRecord &record);
    ~PipeWireStreamTargets();
    PipeWireStreamTargets(const PipeWireStreamTargets &) = delete;
    PipeWireStreamTargets &operator=(const PipeWireStreamTargets &) = delete;

    // Holds the new streams `isApps` takes (given their node id as the index) on the output of
    // that name; false when the server or the output cannot be found.
    bool hold(int id, const QString &sinkName, std::function<bool(const AudioProcessStream &)> isApps);
    void release(int id);
    // Removes the keys of the nodes the record names, where they still hold what was set.
    void restore();

    struct State;

private:
    std::unique_ptr<State> m_state;
};
