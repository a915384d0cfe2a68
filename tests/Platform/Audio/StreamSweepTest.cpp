#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Audio/StreamSweep.h"
#include "Platform/Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Speakers, a headset, one output of ours; three players on the speakers.
struct SweepBench {
    SimulatedAudioSystem audio;
    ManualSerialQueue timer{QStringLiteral("sweep timer")};
    std::vector<std::pair<QString, quint32>> moves;

    SweepBench()
    {
        audio.setSinks({{1, QStringLiteral("speakers"), QStringLiteral("Speakers"), 48000, std::nullopt, false},
                        {2, QStringLiteral("com.jqv.dorv.voice.aggregate"), QStringLiteral("capture"), 48000, 7, false},
                        {3, QStringLiteral("com.jqv.dorv.output.music.1"), QStringLiteral("route"), 48000, 8, false}});
        audio.setStreams({{10, 100, QStringLiteral("music"), 1},
                          {11, 101, QStringLiteral("game"), 1},
                          {12, 102, QStringLiteral("chat"), 1}});
    }
    StreamSweep::Claim claim(const QString &sink, int rank, std::optional<QString> binary)
    {
        StreamSweep::Claim claim;
        claim.sinkName = sink;
        claim.rank = rank;
        if (binary) {
            claim.wants = [binary](const std::vector<AudioProcessStream> &streams) {
                std::set<quint32> wanted;
                for (const AudioProcessStream &stream : streams) {
                    if (stream.processBinary == *binary)
                        wanted.insert(stream.index);
                }
                return wanted;
            };
        }
        claim.moved = [this, sink](quint32 stream, const QString &) {
            moves.emplace_back(sink, stream);
            return true;
        };
        claim.timerQueue = &timer;
        return claim;
    }
    quint32 sinkOf(quint32 index)
    {
        for (const AudioProcessStream &stream : audio.processStreams()) {
            if (stream.index == index)
                return stream.sink;
        }
        return 0;
    }
    qsizetype moveCalls() const { return audio.routingCalls().filter(QStringLiteral("move ")).size(); }
};

} // namespace

// The voice effect (wants everything) and a route (wants the music) hold claims together, in
// either order of adding: the music goes to the route, the rest to the effect, and later passes
// move nothing again.
TEST(StreamSweep, TwoClaimsNeverTakeAStreamFromEachOther)
{
    for (const bool routeFirst : {true, false}) {
        SCOPED_TRACE(routeFirst ? "route added first" : "effect added first");
        SweepBench bench;
        StreamSweep &sweep = bench.audio.streamSweep();
        const auto voice = bench.claim(QStringLiteral("com.jqv.dorv.voice.aggregate"), 1, std::nullopt);
        const auto route = bench.claim(QStringLiteral("com.jqv.dorv.output.music.1"), 0, QStringLiteral("music"));
        const int first = sweep.add(routeFirst ? route : voice);
        const int second = sweep.add(routeFirst ? voice : route);
        bench.timer.advance(StreamSweep::interval);
        EXPECT_EQ(bench.sinkOf(10), 3u);
        EXPECT_EQ(bench.sinkOf(11), 2u);
        EXPECT_EQ(bench.sinkOf(12), 2u);
        EXPECT_EQ(bench.audio.moveRecord().origin(10), QStringLiteral("speakers"));
        const qsizetype moves = bench.moveCalls();
        EXPECT_EQ(moves, 3);

        // Many passes later, and a new stream of each kind: only the new ones move, once.
        bench.timer.advance(std::chrono::seconds(2));
        auto streams = bench.audio.processStreams();
        streams.push_back({13, 103, QStringLiteral("music"), 1});
        streams.push_back({14, 104, QStringLiteral("mail"), 1});
        bench.audio.setStreams(streams);
        bench.timer.advance(std::chrono::seconds(2));
        EXPECT_EQ(bench.sinkOf(13), 3u);
        EXPECT_EQ(bench.sinkOf(14), 2u);
        EXPECT_EQ(bench.moveCalls(), moves + 2);
        EXPECT_EQ(bench.moves.size(), 5u);

        // Without claims the timer stops.
        sweep.remove(first);
        sweep.remove(second);
        EXPECT_EQ(bench.timer.activeTimerCount(), 0);
    }
}

// A stream that ends between the listing and its move is skipped (and not recorded); the
// others still move. A claim that is ending answers no, and its stream goes back.
TEST(StreamSweep, SkipsAVanishedStreamAndReturnsOnesAnEndingClaimRefuses)
{
    SweepBench bench;
    StreamSweep &sweep = bench.audio.streamSweep();
    bench.audio.setRoutingFailure(SimulatedAudioSystem::RoutingCall::moveStream, 2, 0, 1);
    sweep.add(bench.claim(QStringLiteral("com.jqv.dorv.voice.aggregate"), 1, std::nullopt));
    sweep.pass();
    EXPECT_EQ(bench.sinkOf(10), 1u);
    EXPECT_FALSE(bench.audio.moveRecord().origin(10).has_value());
    EXPECT_EQ(bench.sinkOf(11), 2u);
    EXPECT_EQ(bench.sinkOf(12), 2u);

    SweepBench ending;
    auto refusing = ending.claim(QStringLiteral("com.jqv.dorv.voice.aggregate"), 1, std::nullopt);
    refusing.moved = [](quint32, const QString &) { return false; };
    ending.audio.streamSweep().add(refusing);
    ending.audio.streamSweep().pass();
    for (const quint32 stream : {10u, 11u, 12u})
        EXPECT_EQ(ending.sinkOf(stream), 1u) << stream;
    EXPECT_TRUE(ending.audio.moveRecord().entries().empty());
}

// A claim's streams move when it comes, and a new stream as soon as the server reports it: no
// tick of the timer passes. Reports that come before the pass starts make one pass.
TEST(StreamSweep, MovesAtOnceWhenAClaimComesOrAStreamIsReported)
{
    SweepBench bench;
    StreamSweep &sweep = bench.audio.streamSweep();
    sweep.add(bench.claim(QStringLiteral("com.jqv.dorv.output.music.1"), 0, QStringLiteral("music")));
    EXPECT_EQ(bench.timer.runAll(), 1);
    EXPECT_EQ(bench.sinkOf(10), 3u);

    auto streams = bench.audio.processStreams();
    streams.push_back({13, 103, QStringLiteral("music"), 1});
    bench.audio.setStreams(streams);
    streams.push_back({14, 104, QStringLiteral("music"), 1});
    bench.audio.setStreams(streams);
    EXPECT_EQ(bench.timer.pendingCount(), 1);
    EXPECT_EQ(bench.timer.runAll(), 1);
    EXPECT_EQ(bench.sinkOf(13), 3u);
    EXPECT_EQ(bench.sinkOf(14), 3u);
    EXPECT_EQ(bench.sinkOf(11), 1u);
    EXPECT_EQ(bench.moves.size(), 3u);
}

// Another app's stream that the server started on a route's output (as a session manager does
// once it learned that output from one of our moves) goes to the default output, or to the
// voice effect when it holds a claim, with the default output as where it came from. The
// route's own stream stays.
TEST(StreamSweep, AStreamOnAClaimsOutputThatItDoesNotWantGoesElsewhere)
{
    for (const bool voice : {false, true}) {
        SCOPED_TRACE(voice ? "with the voice effect" : "route alone");
        SweepBench bench;
        bench.audio.setDefaultSinkName(QStringLiteral("speakers"));
        StreamSweep &sweep = bench.audio.streamSweep();
        sweep.add(bench.claim(QStringLiteral("com.jqv.dorv.output.music.1"), 0, QStringLiteral("music")));
        if (voice)
            sweep.add(bench.claim(QStringLiteral("com.jqv.dorv.voice.aggregate"), 1, std::nullopt));
        bench.timer.runAll();
        auto streams = bench.audio.processStreams();
        streams.push_back({13, 103, QStringLiteral("game"), 3});
        bench.audio.setStreams(streams);
        bench.timer.runAll();
        EXPECT_EQ(bench.sinkOf(10), 3u);
        EXPECT_EQ(bench.sinkOf(13), voice ? 2u : 1u);
        if (voice)
            EXPECT_EQ(bench.audio.moveRecord().origin(13), QStringLiteral("speakers"));
        else
            EXPECT_FALSE(bench.audio.moveRecord().origin(13).has_value());
    }
}
