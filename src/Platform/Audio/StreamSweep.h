#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class AudioStreamRouting;
class SerialQueue;
struct AudioProcessStream;

// Moves the streams other programs start onto the outputs the program's features want, as
// they appear. Each feature holds a claim: its output and which streams it wants. One pass
// lists outputs and streams once; a stream already on one of the program's own outputs stays
// there, and a free stream goes to the first claim (lowest rank) that wants it, so two claims
// never take a stream from each other. A stream that the server started on a claim's output and
// that the claim does not want is free too, and goes to the default output when no other claim
// wants it: a claim has exactly the streams it wants. Each move is written to the move record
// first; a stream
// that vanishes between the listing and its move is skipped. Passes run on a timer and, as soon
// as a claim comes or the server reports a new stream, at once. Any thread; passes run one at a
// time.
class StreamSweep {
public:
    static constexpr std::chrono::milliseconds interval{100};

    struct Claim {
        QString sinkName;
        int rank = 0;
        // The streams of the listing it wants; none: all of them.
        std::function<std::set<quint32>(const std::vector<AudioProcessStream> &)> wants;
        // After a move, with the output it came from. False: the claim is ending, and the stream
        // goes back there.
        std::function<bool(quint32 stream, const QString &fromSink)> moved;
        // Runs the timed passes while the claim is held (null: passes only when asked).
        SerialQueue *timerQueue = nullptr;
    };

    explicit StreamSweep(AudioStreamRouting &routing);
    ~StreamSweep();
    StreamSweep(const StreamSweep &) = delete;
    StreamSweep &operator=(const StreamSweep &) = delete;

    int add(Claim claim);
    // A pass under way may still offer the claim a stream; it answers false once it ends.
    void remove(int id);
    // Returns once a pass under way has ended: after `remove`, before what the claim calls goes.
    // Never from inside a claim's own call.
    void finishPasses();
    void pass();
    // A stream came or changed (the server's report): a pass runs at once on the timer's queue,
    // one for any number of reports that come before it starts. Only hands work on.
    void nudge();

    // The program's own outputs, which no pass takes a stream from.
    static bool isOwnSink(const QString &name, const QString &description);

private:
    struct State;
    void restartTimer();
    std::shared_ptr<State> m_state;
};
