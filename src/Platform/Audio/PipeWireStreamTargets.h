#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

class StreamTargetRecord;
struct AudioProcessStream;

// On PipeWire, the program sends other programs' playback streams to its outputs through the
// "default" metadata, where the session manager looks for a stream's target: "target.object"
// (an output's serial) wins over "target.node" and over the output the stream names itself.
//
// The session manager (WirePlumber 0.4) files every change of either key as the user's choice
// for the stream's group (its media role, else application, else media name) and keeps it in
// its state folder. Nothing marks a change as not to be kept, so each change the program makes
// is followed at once by a "target.node" that tells it what the stream's own keys tell (the
// program's "target.object" keeps the stream on its output): what it keeps stays what it was,
// also for a stream that ends while it is on one of the program's outputs.
//
// Putting a stream back restores its own keys exactly: a key it did not have goes, a key it had
// gets its value again. A key changed since by someone else (the user's move, the session
// manager's own choice) stays. Each stream's keys are written down (by serial, as the groups
// "pipewire-node:<serial>:target.node" and "…:target.object") before the first change, so that
// a later run puts back what a run that ended holding left.
//
// An app's new streams start on a chosen output from their first sample: the key is set as the
// node appears, before the stream is linked. Only streams without a media role are held.
// The server is the PipeWire beside the pulse server the program talks to. Any thread.
class PipeWireStreamTargets {
public:
    // `pulseSocket`: the pulse server's socket (empty: the session's own).
    PipeWireStreamTargets(QString pulseSocket, StreamTargetRecord &record);
    ~PipeWireStreamTargets();
    PipeWireStreamTargets(const PipeWireStreamTargets &) = delete;
    PipeWireStreamTargets &operator=(const PipeWireStreamTargets &) = delete;

    // Connects now, so that later calls need not wait for a connection; false when the server
    // cannot be found.
    bool connect();
    // Holds the new streams `isApps` takes (given their node id as the index) on the output of
    // that name; false when the server or the output cannot be found.
    bool hold(int id, const QString &sinkName, std::function<bool(const AudioProcessStream &)> isApps);
    void release(int id);
    // Sends the stream (its pulse index, the node's serial) to the output of that name; false
    // when the server, the stream or the output cannot be found.
    bool move(quint32 serial, const QString &sinkName);
    // Puts the stream's own keys back if they send it to one of the program's outputs; true
    // when the stream's keys are its own now, false when the server or the stream cannot be
    // found.
    bool putBack(quint32 serial);
    // Puts back the keys of the streams the record names, where they still send the stream to
    // one of the program's outputs. Returns the serials of the streams that are back.
    std::vector<quint32> restore();

    struct State;

private:
    std::unique_ptr<State> m_state;
};
