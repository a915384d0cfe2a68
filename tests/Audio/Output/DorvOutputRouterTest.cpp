/*
 * Drives the output router against a simulated sound system, from a requested set of routes to the
 * moved streams, the capture and the playback. A route loads a null output (the tap), moves the
 * app's streams onto it, records its monitor and plays that on the chosen device; stopping sends
 * the streams back and unloads the tap. Work passes through a serial queue and results return on
 * the main loop, so the tests drain the one and run the other before they look. Further cases
 * cover refused and hung calls, taps left by a crashed run, streams that come and go, and a sound
 * server that leaves and returns.
 */
#include "Audio/Output/DorvOutputRouter.h"
#include "Audio/Output/DorvAudioDiscovery.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <atomic>

namespace {
using RoutingCall = SimulatedAudioSystem::RoutingCall;
const QString playerKey = QStringLiteral("org.example.Player");

// A small world for one router: speakers (sink 1, the default) and a headset (sink 2), with one
// app stream, number 3, playing on the speakers. The router is given the other members to work
// with and is declared after them, so they exist before it is built.
struct RouterBench {
    SimulatedAudioSystem audio;
    SimulatedProcessFacts facts;
    SimulatedMainLoop mainLoop;
    ThreadSerialQueue queue{QStringLiteral("com.jqv.dorv.output.engineStart")};
    // The watchdog has a queue of its own so that it can still act while a start hangs in a sound
    // system call.
    ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
    std::shared_ptr<DorvOutputRouter> router;

    RouterBench()
    {
        audio.setSinks({{1, QStringLiteral("speakers"), QStringLiteral("Speakers"), 48000, std::nullopt, false},
                        {2, QStringLiteral("headset"), QStringLiteral("Headset"), 48000, std::nullopt, false}});
        audio.setDefaultSinkName(QStringLiteral("speakers"));
        // Both processes have the same identity, so streams from either belong to playerKey
        // although their binary is called paplay. Only 30 plays at first; 31 is there for tests
        // that add a second stream.
        facts.setProcesses({{30, {}, playerKey, std::nullopt}, {31, {}, playerKey, std::nullopt}});
        audio.setStreams({{3, 30, QStringLiteral("paplay"), 1}});
        router = std::make_shared<DorvOutputRouter>(audio, facts, mainLoop, queue, watchdogQueue);
    }
    ~RouterBench()
    {
        // Work already queued is finished before the router is let go and while the simulated
        // system it uses still exists. A test that blocks a routing call must release it before
        // this point, or the drain would wait for it.
        queue.drain();
        watchdogQueue.drain();
        router.reset();
    }

    struct Result {
        std::set<QString> active;
        std::map<QString, QString> failures;
    };
    // Turns the asynchronous apply into a call that returns its result, running the main loop
    // until the callback arrives. The callback writes to a local variable, so this helper suits
    // only tests where it fires once. The router keeps the callback and calls it again when the
    // sound server returns; tests of that pass their own.
    Result apply(const DorvOutputSpecs &specs)
    {
        std::optional<Result> result;
        router->apply(specs, [&](std::set<QString> active, std::map<QString, QString> failures) {
            result = Result{std::move(active), std::move(failures)};
        });
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // After a timeout the caller gets an empty result.
        EXPECT_TRUE(mainLoop.waitUntil([&] { return result.has_value(); }, std::chrono::minutes(2)));
        return result.value_or(Result{});
    }
    // Gives the sink number a stream is on now, or 0 when the stream is not listed. Bench sinks
    // are numbered from 1, so 0 cannot be mistaken for one of them.
    quint32 sinkOfStream(quint32 stream)
    {
        for (const AudioProcessStream &s : audio.processStreams()) {
            if (s.index == stream)
                return s.sink;
        }
        return 0;
    }
    // Nothing of ours left: no null output, no record, no playback.
    bool nothingLeft()
    {
        for (const AudioOutputSink &sink : audio.outputSinks()) {
            if (sink.name.startsWith(QLatin1String("com.jqv.dorv.output.")))
                return false;
        }
        return audio.monitorCaptures().empty() && audio.playbackCount() == 0;
    }
    // Returns the first output with the router's name prefix, or an empty string if there is none.
    // It can't tell a leftover tap from a live one, so tests with both compare the name as well.
    QString tapName()
    {
        for (const AudioOutputSink &sink : audio.outputSinks()) {
            if (sink.name.startsWith(QLatin1String("com.jqv.dorv.output.")))
                return sink.name;
        }
        return {};
    }
};

DorvOutputSpecs routerSpecs(std::initializer_list<std::pair<QString, DorvOutputRouteSpec>> entries)
{
    return DorvOutputSpecs(entries.begin(), entries.end());
}
} // namespace

TEST(DorvOutputRouter, StartsMovesTheStreamsAndPlaysTheCaptureAtTheVolume)
{
    ConsoleRecorder console;
    RouterBench bench;
    // The first value of a spec is the name of the destination output and the second is the
    // volume.
    const auto result = bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 0.5f}}}));
    EXPECT_EQ(result.active, std::set<QString>{playerKey});
    EXPECT_TRUE(result.failures.empty());

    const QString tap = bench.tapName();
    EXPECT_TRUE(tap.startsWith(QStringLiteral("com.jqv.dorv.output.org.example.Player.")));
    // The name ends in a 36-character suffix after the app's id. Later tests rely on it differing
    // from one tap to the next to see whether a route was rebuilt.
    EXPECT_EQ(tap.size(), QStringLiteral("com.jqv.dorv.output.org.example.Player.").size() + 36);
    EXPECT_NE(bench.sinkOfStream(3), 1u);
    ASSERT_EQ(bench.audio.monitorCaptures().size(), 1u);
    EXPECT_EQ(bench.audio.monitorCaptures()[0].fragmentFrames, 512u);
    EXPECT_EQ(bench.audio.playbackDevices().at(0)->name, QStringLiteral("headset"));
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("[DorvOutput] Routing org.example.Player → headset (tap ")));

    // 2 * 4096 interleaved samples make 4096 stereo frames at 0.8. Rendering at volume 0.5 must
    // give 0.8 * 0.5 = 0.4; the first left and the last right sample are looked at, so both
    // channels and the whole block of 256 are covered.
    bench.audio.pushMonitor(tap, std::vector<float>(2 * 4096, 0.8f));
    const auto planes = bench.audio.pullRender(0, 256);
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_FLOAT_EQ(planes[0][0], 0.4f);
    EXPECT_FLOAT_EQ(planes[1][255], 0.4f);

    // The same specs again change nothing.
    const int calls = bench.audio.routingCalls().size();
    EXPECT_EQ(bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 0.5f}}})).active, result.active);
    EXPECT_EQ(bench.audio.routingCalls().size(), calls);

    // Volumes are clamped, and a changed volume rebuilds nothing.
    const struct {
        // Values above 1 and below 0 are pulled to the nearest end, and a NaN counts as full
        // volume, so 1.5 reads back as 1, -0.2 as 0 and NaN as 1.
        float volume;
        float expected;
    } volumes[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {0.25f, 0.25f}};
    for (const auto &v : volumes) {
        bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), v.volume}}}));
        EXPECT_FLOAT_EQ(bench.router->routesSnapshot().at(playerKey)->volume(), v.expected);
    }
    bench.router->setVolume(playerKey, 0.75f);
    // A key with no route is ignored: nothing is created for it, and the player's volume stays at
    // 0.75.
    bench.router->setVolume(QStringLiteral("nobody"), 0.1f);
    bench.queue.drain();
    EXPECT_FLOAT_EQ(bench.router->routesSnapshot().at(playerKey)->volume(), 0.75f);
    // Still the count taken after the first start, so none of the volume changes loaded, moved or
    // unloaded anything.
    EXPECT_EQ(bench.audio.routingCalls().size(), calls);

    // Stopping moves the stream back where it was, then unloads.
    bench.router->stopAll();
    bench.queue.drain();
    EXPECT_EQ(bench.sinkOfStream(3), 1u);
    EXPECT_TRUE(bench.nothingLeft());
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvOutput] Stopped routing org.example.Player")));
}

TEST(DorvOutputRouter, RebuildsOnADeviceOrProcessChangeAndStopsWhatIsGoneOrUnwanted)
{
    ConsoleRecorder console;
    RouterBench bench;
    bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}));

    // A new destination replaces the running route within one apply: the old one is stopped, which
    // writes the line checked below, and the key is active again in the same result.
    auto result = bench.apply(routerSpecs({{playerKey, {QStringLiteral("speakers"), 1.0f}}}));
    EXPECT_EQ(result.active, std::set<QString>{playerKey});
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvOutput] Stopped routing org.example.Player")));
    EXPECT_EQ(bench.audio.playbackDevices().at(0)->name, QStringLiteral("speakers"));

    // A second stream of the app: the route is rebuilt over both.
    auto streams = bench.audio.processStreams();
    streams.push_back({4, 31, QStringLiteral("paplay"), 1});
    bench.audio.setStreams(streams);
    result = bench.apply(routerSpecs({{playerKey, {QStringLiteral("speakers"), 1.0f}}}));
    // Only the set of streams is checked here. The test with short sounds further down shows a new
    // stream joining an existing tap without a second load.
    EXPECT_EQ(bench.router->routesSnapshot().at(playerKey)->tappedProcesses(), (std::set<quint32>{3, 4}));

    // All its streams gone: stopped, neither active nor failed.
    bench.audio.setStreams({});
    result = bench.apply(routerSpecs({{playerKey, {QStringLiteral("speakers"), 1.0f}}}));
    EXPECT_TRUE(result.active.empty());
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(bench.router->routesSnapshot().empty());

    bench.audio.setStreams({{3, 30, QStringLiteral("paplay"), 1}});
    bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}));
    // Empty specs mean that no route is wanted, so a running route is stopped even though its app
    // is still playing.
    result = bench.apply({});
    EXPECT_TRUE(result.active.empty());
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(bench.nothingLeft());
    EXPECT_EQ(bench.sinkOfStream(3), 1u);
}

TEST(DorvOutputRouter, TheBrowserRouteLeavesAnInstanceWithItsOwnRouteAlone)
{
    RouterBench bench;
    // The lengths cover the embedded NULs and the closing one: 8 + 1 = 9 bytes, and 9 + 23 + 1 =
    // 33 bytes for the line with the directory. Neither process names a responsible one, so each
    // stands for itself.
    bench.facts.setProcesses(
        {{10, QByteArray("chromium\0", 9), QStringLiteral("chromium"), std::nullopt},
         {20, QByteArray("chromium\0--user-data-dir=/p/Work\0", 33), QStringLiteral("chromium"), std::nullopt}});
    bench.audio.setStreams({{5, 10, QStringLiteral("chromium"), 1}, {6, 20, QStringLiteral("chromium"), 1}});
    const QString instance = QStringLiteral("chrome-instance:/p/Work");
    // Both processes belong to the browser, yet the instance has a key of its own in the same
    // specs. Stream 6 must therefore go to the instance alone and stream 5 to the browser; without
    // that exclusion both routes would claim stream 6.
    const auto result =
        bench.apply(routerSpecs({{QStringLiteral("com.google.Chrome"), {QStringLiteral("headset"), 1.0f}},
                                 {instance, {QStringLiteral("speakers"), 0.5f}}}));
    EXPECT_EQ(result.active, (std::set<QString>{QStringLiteral("com.google.Chrome"), instance}));
    const auto routes = bench.router->routesSnapshot();
    EXPECT_EQ(routes.at(QStringLiteral("com.google.Chrome"))->tappedProcesses(), std::set<quint32>{5});
    EXPECT_EQ(routes.at(instance)->tappedProcesses(), std::set<quint32>{6});
    EXPECT_TRUE(routes.at(instance)->tapSinkName().startsWith(QStringLiteral("com.jqv.dorv.output.chrome.Work.")));
}

TEST(DorvOutputRouter, EachFailurePointLeavesNothingAndReportsItsText)
{
    // One case for each step at which a start can fail, from finding the device to playing the
    // capture. Whatever had been done before that step must be undone, which the shared checks at
    // the end of the loop confirm. The optional numbers after an error code say how many calls
    // pass first and how many then fail.
    const struct {
        const char *name;
        std::function<void(RouterBench &)> script;
        QString text;
    } cases[] = {
        {"destination gone", [](RouterBench &) {}, QStringLiteral("That output device isn't connected anymore.")},
        {"playback refused", [](RouterBench &b) { b.audio.setPlaybackError(QStringLiteral("Access denied")); },
         QStringLiteral("Access denied")},
        {"null output refused", [](RouterBench &b) { b.audio.setRoutingFailure(RoutingCall::loadNullSink, 7); },
         QStringLiteral("Couldn't tap the app's audio (7).")},
        {"second stream refuses to move",
         [](RouterBench &b) {
             // The first move is let through and the second refused with 9. Stream 3 is then
             // already on the tap, so the check that it is back on sink 1 proves that a
             // half-finished move is undone.
             b.audio.setStreams({{3, 30, QStringLiteral("paplay"), 1}, {4, 31, QStringLiteral("paplay"), 2}});
             b.audio.setRoutingFailure(RoutingCall::moveStream, 9, 1);
         },
         QStringLiteral("Couldn't tap the app's audio (9).")},
        {"record refused on every clock",
         [](RouterBench &b) { b.audio.setRoutingFailure(RoutingCall::startMonitorCapture, 13); },
         QStringLiteral("Couldn't build the capture device (13).")},
        {"rebuilt playback refused",
         [](RouterBench &b) {
             // Three settings together lead to the second playback start. The headset refuses the
             // record once, so the route falls back to the speakers' clock; at 44100 against 48000
             // the rates differ by more than 1 Hz, so playback is rebuilt; and the playback
             // failure lets one start pass and refuses the next.
             b.audio.setRoutingFailure(RoutingCall::startMonitorCapture, 13, 0, 1);
             b.audio.setSinks({{1, QStringLiteral("speakers"), QStringLiteral("Speakers"), 44100, std::nullopt, false},
                               {2, QStringLiteral("headset"), QStringLiteral("Headset"), 48000, std::nullopt, false}});
             b.audio.setRoutingFailure(RoutingCall::startPlayback, 3, 1);
             b.audio.setPlaybackError(std::nullopt);
         },
         QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, so that a failure set up by one script can't reach the next.
        RouterBench bench;
        c.script(bench);
        const QString device =
            QString(c.name) == QLatin1String("destination gone") ? QStringLiteral("gone") : QStringLiteral("headset");
        const auto result = bench.apply(routerSpecs({{playerKey, {device, 1.0f}}}));
        EXPECT_TRUE(result.active.empty());
        // ASSERT, because the lookup by key below would throw if no failure had been reported.
        ASSERT_EQ(result.failures.count(playerKey), 1u);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(result.failures.at(playerKey), c.text);
        }
        EXPECT_TRUE(bench.nothingLeft());
        EXPECT_EQ(bench.sinkOfStream(3), 1u);
        EXPECT_TRUE(bench.router->routesSnapshot().empty());
    }
}

TEST(DorvOutputRouter, FallsBackToTheDefaultOutputsClockAndRebuildsPlaybackOnlyBeyondOneHertz)
{
    // Playback is first made at the headset's 48000. A clock of 48001.0 is exactly 1 Hz away and
    // keeps it, while 48001.1 is beyond the limit and has playback rebuilt at that rate.
    const struct {
        double defaultRate;
        double playbackRate;
    } cases[] = {{48001.0, 48000.0}, {48001.1, 48001.1}};
    for (const auto &c : cases) {
        ConsoleRecorder console;
        RouterBench bench;
        bench.audio.setSinks(
            {{1, QStringLiteral("speakers"), QStringLiteral("Speakers"), c.defaultRate, std::nullopt, false},
             {2, QStringLiteral("headset"), QStringLiteral("Headset"), 48000, std::nullopt, false}});
        // Only the first record attempt is refused, the one on the headset's clock, so the attempt
        // on the default output's clock succeeds.
        bench.audio.setRoutingFailure(RoutingCall::startMonitorCapture, 22, 0, 1);
        const auto result = bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}));
        EXPECT_EQ(result.active, std::set<QString>{playerKey});
        EXPECT_TRUE(console.contains(
            QStringLiteral("[DorvOutput] headset can't clock the capture aggregate (22) — falling back")));
        // One rate means one playback is left: a rebuild replaces the first rather than adding to
        // it.
        ASSERT_EQ(bench.audio.playbackRates().size(), 1u);
        EXPECT_DOUBLE_EQ(bench.audio.playbackRates()[0], c.playbackRate);
    }
    // The destination is the default output: one candidate, no fallback line.
    ConsoleRecorder console;
    RouterBench bench;
    // With no counts given, each attempt is refused, so a second candidate would have been tried
    // and the fallback line written.
    bench.audio.setRoutingFailure(RoutingCall::startMonitorCapture, 22);
    bench.apply(routerSpecs({{playerKey, {QStringLiteral("speakers"), 1.0f}}}));
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("falling back")));
}

TEST(DorvOutputRouter, AStartHungPastTheWatchdogIsTornDownWhetherItsCallLaterSucceedsOrFails)
{
    for (const bool lateCallFails : {false, true}) {
        SCOPED_TRACE(lateCallFails);
        ConsoleRecorder console;
        RouterBench bench;
        bench.audio.blockRoutingCall(RoutingCall::moveStream);
        if (lateCallFails)
            bench.audio.setRoutingFailure(RoutingCall::moveStream, 4, 0, 1);
        std::optional<std::pair<std::set<QString>, std::map<QString, QString>>> result;
        // The router is called directly because the bench's own apply waits for a result, and none
        // can come while the move is blocked.
        bench.router->apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}),
                            [&](std::set<QString> active, std::map<QString, QString> failures) {
                                result.emplace(std::move(active), std::move(failures));
                            });
        // Time is moved on only once the start is known to hang in the move. Advancing earlier
        // could pass before the watchdog had been set.
        ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return bench.audio.blockedCallCount(RoutingCall::moveStream) == 1; },
                                             std::chrono::minutes(2)));
        // Nothing may happen after 7 seconds, and the abort must have come after 7 + 2 = 9, so the
        // limit lies between the two. Only the watchdog queue is drained, since the start itself
        // is still stuck.
        bench.mainLoop.advance(std::chrono::seconds(7));
        bench.watchdogQueue.drain();
        EXPECT_FALSE(console.containsSubstring(QStringLiteral("Aborting hung start")));
        bench.mainLoop.advance(std::chrono::seconds(2));
        bench.watchdogQueue.drain();
        EXPECT_TRUE(console.contains(
            QStringLiteral("[DorvOutput] Aborting hung start for org.example.Player — unmuting the app")));
        // The null output is gone while the call still hangs.
        EXPECT_TRUE(bench.tapName().isEmpty());

        // The late return must not bring the route back to life. Whether the released move
        // succeeds or fails with 4, the start reports a failure and the stream ends on the
        // speakers.
        bench.audio.releaseRoutingCall(RoutingCall::moveStream);
        ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return result.has_value(); }, std::chrono::minutes(2)));
        EXPECT_TRUE(result->first.empty());
        EXPECT_EQ(result->second.count(playerKey), 1u);
        EXPECT_TRUE(bench.nothingLeft());
        EXPECT_EQ(bench.sinkOfStream(3), 1u);
    }
}

TEST(DorvOutputRoute, CaptureTakesInterleavedPlanarAndMonoBuffers)
{
    const std::vector<float> interleaved(1024, 0.5f);
    const std::vector<float> planarLeft(512, 0.25f), planarRight(512, -0.25f);
    const std::vector<float> mono(512, 0.75f);
    // A buffer is given as data, channel count and byte count, and a frame takes 4 bytes per
    // channel: 4096 / (2 * 4) = 512 frames interleaved, 2048 / 4 = 512 planar or mono. Mono goes
    // to both sides. 7 bytes hold no whole stereo frame of 8, so nothing is written, and a null
    // pointer is skipped whatever its size says.
    const struct {
        const char *name;
        std::vector<DorvAudioBuffer> buffers;
        int frames;
        float left;
        float right;
    } cases[] = {
        {"interleaved stereo, 4096 bytes", {{interleaved.data(), 2, 4096}}, 512, 0.5f, 0.5f},
        {"planar", {{planarLeft.data(), 1, 2048}, {planarRight.data(), 1, 2048}}, 512, 0.25f, -0.25f},
        {"mono, 2048 bytes", {{mono.data(), 1, 2048}}, 512, 0.75f, 0.75f},
        {"too short", {{mono.data(), 2, 7}}, 0, 0, 0},
        {"no data", {{nullptr, 2, 4096}}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StereoRingBuffer ring(16384, 1);
        DorvOutputRoute::captureIntoRing(ring, c.buffers.data(), int(c.buffers.size()));
        EXPECT_EQ(ring.available(), c.frames);
        if (c.frames == 0)
            continue;
        std::vector<float> l(4), r(4);
        float *planes[] = {l.data(), r.data()};
        // Four frames at full volume are enough to tell the sides apart; the last of them is
        // compared.
        DorvOutputRoute::renderFromRing(ring, 1.0f, planes, 2, 4);
        EXPECT_FLOAT_EQ(l[3], c.left);
        EXPECT_FLOAT_EQ(r[3], c.right);
    }
}

// At quit every route stops at once: the app's stream is back on the output it came from, no
// output of ours is left, and an apply that comes later starts nothing.
TEST(DorvOutputRouter, CloseStopsEveryRouteAndLaterAppliesStartNothing)
{
    RouterBench bench;
    auto streams = bench.audio.processStreams();
    // The second stream starts on the headset, which is also the destination. It is moved to the
    // tap all the same and must return to sink 2, not to the default output.
    streams.push_back({4, 31, QStringLiteral("paplay"), 2});
    bench.audio.setStreams(streams);
    ASSERT_EQ(bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}})).active,
              std::set<QString>{playerKey});
    // Origins are kept by output name, not by number, and are recorded while the route runs, which
    // is what lets a later run send the streams home after a crash.
    EXPECT_EQ(bench.audio.moveRecord().entries(),
              (std::map<quint32, QString>{{3, QStringLiteral("speakers")}, {4, QStringLiteral("headset")}}));

    bench.router->close();
    // No drain comes before these checks: close must have finished its work when it returns, since
    // at quit nothing would run afterwards.
    EXPECT_TRUE(bench.nothingLeft());
    EXPECT_EQ(bench.sinkOfStream(3), 1u);
    EXPECT_EQ(bench.sinkOfStream(4), 2u);
    EXPECT_TRUE(bench.audio.moveRecord().entries().empty());

    std::atomic<bool> applied = false;
    bench.router->apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}),
                        [&](std::set<QString>, std::map<QString, QString>) { applied = true; });
    // The queue and then the main loop are run, so a start or a callback that had been queued in
    // spite of the close would show up here.
    bench.queue.drain();
    bench.mainLoop.runPending();
    EXPECT_FALSE(applied.load());
    EXPECT_TRUE(bench.nothingLeft());
    EXPECT_EQ(bench.sinkOfStream(3), 1u);
}

// A crashed run's tap with the app's streams on it: each goes back to the output it came from.
TEST(DorvOutputRouter, LeftoverTapsSendTheirStreamsHome)
{
    RouterBench bench;
    auto sinks = bench.audio.outputSinks();
    // 90 is the module that owns the leftover output. Removing the tap means unloading that
    // module, hence the "unload 90" looked for at the end.
    sinks.push_back({9, QStringLiteral("com.jqv.dorv.output.Player.1"), QStringLiteral("dorv Output Player"), 48000, 90,
                     false});
    bench.audio.setSinks(sinks);
    bench.audio.setStreams({{3, 30, QStringLiteral("paplay"), 9}, {4, 31, QStringLiteral("paplay"), 9}});
    // Only stream 3 has a recorded origin, so it goes to the headset. Stream 4 has none and goes
    // to the default output, the speakers.
    bench.audio.moveRecord().add(3, QStringLiteral("headset"));
    bench.router->removeLeftoverTaps();
    bench.queue.drain();
    EXPECT_EQ(bench.sinkOfStream(3), 2u);
    EXPECT_EQ(bench.sinkOfStream(4), 1u);
    EXPECT_TRUE(bench.nothingLeft());
    EXPECT_TRUE(bench.audio.routingCalls().contains(QStringLiteral("unload 90")));
}

// The program owes the leftover removal until its first frame is shown. A route asked for
// before the removal ran (owed, or blocked half-way) starts only after it, and the removal asked
// for afterwards (the first frame's) takes nothing of it.
TEST(DorvOutputRouter, ARouteAskedForBeforeTheLeftoverRemovalStartsAfterItAndStays)
{
    const struct {
        const char *name;
        bool removalBlockedHalfWay;
    } cases[] = {{"the removal still owed", false}, {"the removal under way", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RouterBench bench;
        auto sinks = bench.audio.outputSinks();
        sinks.push_back({9, QStringLiteral("com.jqv.dorv.output.org.example.Player.1"),
                         QStringLiteral("dorv Output org.example.Player"), 48000, 90, false});
        bench.audio.setSinks(sinks);
        bench.audio.setStreams({{3, 30, QStringLiteral("paplay"), 9}});
        bench.audio.moveRecord().add(3, QStringLiteral("speakers"));
        // Deferring only notes that the removal is owed. No routing call may be made yet, not even
        // after the queue has been drained.
        bench.router->deferLeftoverTapRemoval();
        bench.queue.drain();
        EXPECT_TRUE(bench.audio.routingCalls().isEmpty());

        std::optional<RouterBench::Result> result;
        if (c.removalBlockedHalfWay) {
            // Blocking the unload holds the removal at its last visible step, so the apply below
            // arrives while the removal is under way.
            bench.audio.blockRoutingCall(RoutingCall::unloadModule);
            bench.router->removeLeftoverTaps();
            ASSERT_TRUE(bench.mainLoop.waitUntil(
                [&] { return bench.audio.blockedCallCount(RoutingCall::unloadModule) == 1; }, std::chrono::minutes(2)));
            bench.router->apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}),
                                [&](std::set<QString> active, std::map<QString, QString> failures) {
                                    result = RouterBench::Result{std::move(active), std::move(failures)};
                                });
            bench.mainLoop.runPending();
            EXPECT_FALSE(result.has_value());
            // The filter matches any part of an entry, so "unload 90" would be caught too. The
            // list must hold neither: the blocked unload isn't entered yet, and the route hasn't
            // begun to load.
            EXPECT_TRUE(bench.audio.routingCalls().filter(QStringLiteral("load ")).isEmpty());
            bench.audio.releaseRoutingCall(RoutingCall::unloadModule);
            ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return result.has_value(); }, std::chrono::minutes(2)));
        } else {
            // Nobody asks for the removal here. The apply itself has to carry out the owed one
            // before it starts the route.
            result = bench.apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}));
        }
        EXPECT_EQ(result->active, std::set<QString>{playerKey});

        const QStringList calls = bench.audio.routingCalls();
        const qsizetype unload = calls.indexOf(QStringLiteral("unload 90"));
        // Searching a string list with a regular expression needs the whole entry to match, so
        // "load .*" doesn't find "unload 90".
        const qsizetype load = calls.indexOf(QRegularExpression(QStringLiteral("load .*")));
        ASSERT_NE(unload, -1) << calls.join(u'|').toStdString();
        ASSERT_NE(load, -1) << calls.join(u'|').toStdString();
        EXPECT_LT(unload, load) << calls.join(u'|').toStdString();

        const QString tap = bench.tapName();
        EXPECT_FALSE(tap.isEmpty());
        EXPECT_NE(tap, QStringLiteral("com.jqv.dorv.output.org.example.Player.1"));
        // The live tap has the same prefix as a leftover one, so a removal that went by name alone
        // would take it. The count of one unload shows that this second removal does nothing.
        bench.router->removeLeftoverTaps();
        bench.queue.drain();
        EXPECT_EQ(bench.tapName(), tap);
        EXPECT_EQ(bench.audio.routingCalls().filter(QStringLiteral("unload ")).size(), 1);
        EXPECT_TRUE(bench.router->routesSnapshot().at(playerKey)->isRunning());
        // The origin has to outlast the second removal as well, or stopping the route would no
        // longer know where the stream belongs.
        EXPECT_EQ(bench.audio.moveRecord().origin(3), QStringLiteral("speakers"));
    }
}

// The app plays short sounds beside a long one: each short sound joins the route as it
// appears and the long stream stays on the route throughout, never moved again.
TEST(DorvOutputRouter, ARouteKeepsItsStreamsWhileTheAppsShortSoundsComeAndGo)
{
    RouterBench bench;
    const auto specs = routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}});
    ASSERT_EQ(bench.apply(specs).active, std::set<QString>{playerKey});
    const QString tap = bench.tapName();
    for (quint32 sound = 100; sound < 150; ++sound) {
        // The list is read again before each change because setting it replaces all streams.
        // Stream 3 must be written back with the sink it is on now, the tap, or the test itself
        // would take it off the route.
        auto streams = bench.audio.processStreams();
        streams.push_back({sound, 31, QStringLiteral("paplay"), 1});
        bench.audio.setStreams(streams);
        EXPECT_EQ(bench.apply(specs).active, std::set<QString>{playerKey});
        // The sound starts on sink 1 and must be on the same output as the long stream after a
        // single apply.
        EXPECT_EQ(bench.sinkOfStream(sound), bench.sinkOfStream(3)) << "sound " << sound;
        streams = bench.audio.processStreams();
        std::erase_if(streams, [&](const AudioProcessStream &s) { return s.index == sound; });
        bench.audio.setStreams(streams);
        EXPECT_EQ(bench.apply(specs).active, std::set<QString>{playerKey});
    }
    EXPECT_EQ(bench.tapName(), tap);
    // The space after the number keeps other streams whose number begins with 3 from being
    // counted. One move in 100 further applies means stream 3 was never touched again.
    EXPECT_EQ(bench.audio.routingCalls().filter(QStringLiteral("move 3 ")).size(), 1);
    // This filter also catches "unload " entries, so a count of one means one load and no unload
    // during the whole run.
    EXPECT_EQ(bench.audio.routingCalls().filter(QStringLiteral("load ")).size(), 1);
    EXPECT_EQ(bench.router->routesSnapshot().at(playerKey)->tappedProcesses(), std::set<quint32>{3});
}

// A stream that ends between the listing and its move is left out; the route starts with the
// app's other stream.
TEST(DorvOutputRouter, AStreamThatEndsBeforeItsMoveIsSkipped)
{
    RouterBench bench;
    bench.audio.setStreams({{3, 30, QStringLiteral("paplay"), 1}, {4, 31, QStringLiteral("paplay"), 1}});
    bench.audio.blockRoutingCall(RoutingCall::moveStream);
    std::optional<RouterBench::Result> result;
    bench.router->apply(routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}),
                        [&](std::set<QString> active, std::map<QString, QString> failures) {
                            result = RouterBench::Result{std::move(active), std::move(failures)};
                        });
    ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return bench.audio.blockedCallCount(RoutingCall::moveStream) == 1; },
                                         std::chrono::minutes(2)));
    // Stream 3 vanishes while a move hangs, after the router had listed both. Moving a stream that
    // no longer exists is skipped, unlike the refused move in the failure table, which ends the
    // whole start.
    bench.audio.setStreams({{4, 31, QStringLiteral("paplay"), 1}});
    bench.audio.releaseRoutingCall(RoutingCall::moveStream);
    ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return result.has_value(); }, std::chrono::minutes(2)));
    EXPECT_EQ(result->active, std::set<QString>{playerKey});
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(bench.router->routesSnapshot().at(playerKey)->tappedProcesses(), std::set<quint32>{4});
}

// The watchdog tore a route down just after its start returned: the next pass sees it dead and
// starts it again instead of keeping it as running.
TEST(DorvOutputRouter, ARouteTheWatchdogToreDownStartsAgain)
{
    RouterBench bench;
    const auto specs = routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}});
    ASSERT_EQ(bench.apply(specs).active, std::set<QString>{playerKey});
    // Calls the watchdog's abort directly on a running route, which gives the state of a late
    // abort without needing the timing. The router still holds the route, but its stream is
    // already back on the speakers.
    bench.router->routesSnapshot().at(playerKey)->abortHungStart();
    EXPECT_EQ(bench.sinkOfStream(3), 1u);

    // The specs haven't changed, so comparing them alone would keep the dead route. The router has
    // to look at whether it still runs.
    EXPECT_EQ(bench.apply(specs).active, std::set<QString>{playerKey});
    EXPECT_TRUE(bench.router->routesSnapshot().at(playerKey)->isRunning());
    EXPECT_NE(bench.sinkOfStream(3), 1u);
}

TEST(DorvOutputRouter, RoutesEndWithTheSoundServerAndTheWantedOnesStartAgainWhenItIsBack)
{
    ConsoleRecorder console;
    RouterBench bench;
    // Shared and captured by value, because the router keeps the callback and calls it again when
    // the server returns, with no new apply from the test.
    auto reports = std::make_shared<std::vector<std::set<QString>>>();
    bench.router->apply(
        routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}}),
        [reports](std::set<QString> active, std::map<QString, QString>) { reports->push_back(active); });
    ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return reports->size() == 1; }, std::chrono::minutes(2)));
    ASSERT_EQ(reports->back(), std::set<QString>{playerKey});
    const QString firstTap = bench.tapName();

    bench.audio.setServerAvailable(false);
    // The router learns of the departure through the main loop, so the test waits for the routes
    // to go instead of looking at once.
    ASSERT_TRUE(
        bench.mainLoop.waitUntil([&] { return bench.router->routesSnapshot().empty(); }, std::chrono::minutes(2)));
    EXPECT_TRUE(bench.nothingLeft());
    EXPECT_EQ(bench.sinkOfStream(3), 1u);

    // Back: the route is made anew and the app is heard on the headset again.
    bench.audio.setServerAvailable(true);
    ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return reports->size() == 2; }, std::chrono::minutes(2)));
    EXPECT_EQ(reports->back(), std::set<QString>{playerKey});
    const QString tap = bench.tapName();
    EXPECT_FALSE(tap.isEmpty());
    // A tap ends with its server, so a different name shows that the route was built again and not
    // just kept in the list.
    EXPECT_NE(tap, firstTap);
    EXPECT_NE(bench.sinkOfStream(3), 1u);
    EXPECT_EQ(bench.audio.playbackDevices().at(0)->name, QStringLiteral("headset"));

    // Routing turned off: a later return starts nothing.
    bench.router->stopAll();
    bench.queue.drain();
    bench.audio.setServerAvailable(false);
    bench.audio.setServerAvailable(true);
    // The queue and the main loop are each run twice, because work on one can post work to the
    // other; one round could end before an unwanted start had shown itself.
    bench.mainLoop.runPending();
    bench.queue.drain();
    bench.mainLoop.runPending();
    EXPECT_TRUE(bench.router->routesSnapshot().empty());
    EXPECT_EQ(reports->size(), 2u);
}

// A route the server's departure ended waits for its app after the return, ready before the
// app plays again: not reported active until the app's new stream is on it, and gone when the
// app does not come back within the window.
TEST(DorvOutputRouter, AfterTheServerReturnsARouteWaitsForItsAppForAWhile)
{
    RouterBench bench;
    auto active = std::make_shared<std::vector<std::set<QString>>>();
    const DorvOutputSpecs specs = routerSpecs({{playerKey, {QStringLiteral("headset"), 1.0f}}});
    // Waits for the number of reports to grow rather than for a first one, since reports also come
    // from server returns. The counts waited for below follow from this: 1 apply, 2 return, 3
    // apply, 4 second return, 5 end of the window.
    const auto apply = [&] {
        const size_t before = active->size();
        bench.router->apply(specs, [active](std::set<QString> keys, std::map<QString, QString> failures) {
            // Waiting for the app is not a failure, so none may be given in any of the five
            // reports.
            EXPECT_TRUE(failures.empty());
            active->push_back(std::move(keys));
        });
        return bench.mainLoop.waitUntil([&] { return active->size() > before; }, std::chrono::minutes(2));
    };
    ASSERT_TRUE(apply());
    ASSERT_EQ(active->back(), std::set<QString>{playerKey});

    // A real server's streams end with it.
    bench.audio.setServerAvailable(false);
    // The simulated server keeps its streams when it goes away, so the test removes them itself.
    bench.audio.setStreams({});
    ASSERT_TRUE(
        bench.mainLoop.waitUntil([&] { return bench.router->routesSnapshot().empty(); }, std::chrono::minutes(2)));
    bench.audio.setServerAvailable(true);
    ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return active->size() == 2; }, std::chrono::minutes(2)));
    // Ready, not active: nothing of the app plays yet.
    EXPECT_TRUE(active->back().empty());
    const QString tap = bench.tapName();
    ASSERT_FALSE(tap.isEmpty());
    EXPECT_EQ(bench.audio.playbackDevices().at(0)->name, QStringLiteral("headset"));

    // The app plays again: its stream goes onto the waiting route, which is not built anew.
    bench.audio.setStreams({{8, 30, QStringLiteral("paplay"), 1}});
    ASSERT_TRUE(apply());
    EXPECT_EQ(active->back(), std::set<QString>{playerKey});
    EXPECT_EQ(bench.tapName(), tap);
    quint32 tapIndex = 0;
    for (const AudioOutputSink &sink : bench.audio.outputSinks()) {
        if (sink.name == tap)
            tapIndex = sink.index;
    }
    EXPECT_EQ(bench.sinkOfStream(8), tapIndex);

    // Gone again, and this time the app stays away: the waiting route ends with the window.
    bench.audio.setServerAvailable(false);
    bench.audio.setStreams({});
    ASSERT_TRUE(
        bench.mainLoop.waitUntil([&] { return bench.router->routesSnapshot().empty(); }, std::chrono::minutes(2)));
    bench.audio.setServerAvailable(true);
    ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return active->size() == 4; }, std::chrono::minutes(2)));
    EXPECT_FALSE(bench.tapName().isEmpty());
    // The window must have been started before time is moved on, so work still pending from the
    // return is finished first. Otherwise the advance could pass before there was anything to end.
    bench.queue.drain();
    bench.mainLoop.runPending();
    bench.mainLoop.advance(DorvOutputRouter::resumeWindow);
    ASSERT_TRUE(bench.mainLoop.waitUntil([&] { return active->size() == 5; }, std::chrono::minutes(2)));
    // The router sends this last report by itself when the window ends: nothing is active, and the
    // waiting tap and its playback are removed.
    EXPECT_TRUE(active->back().empty());
    bench.queue.drain();
    EXPECT_TRUE(bench.router->routesSnapshot().empty());
    EXPECT_TRUE(bench.nothingLeft());
}
