/*
 * Runs the voice engine against a simulated sound server and checks how it builds, keeps and
 * undoes its audio path. A start finds the default output, opens playback on it, loads a capture
 * output, moves other programs' streams there and records its monitor; captured sound then passes
 * through a ring buffer to the playback side. The tests make single steps fail, wait or hang and
 * expect the server to be left as it was found. The last two call the static capture handler
 * directly, without an engine.
 */
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using VoiceRoutingCall = SimulatedAudioSystem::RoutingCall;
using VoiceErrorKind = DorvVoiceEngineError::Kind;

const QString voiceSpeakers = QStringLiteral("speakers");
// The bench finds the capture output by this name, so it has to match the one the engine loads.
const QString voiceCaptureSink = QStringLiteral("com.jqv.dorv.voice.aggregate");

// A sound server with one output, a player on it and a stream on an output route of ours.
struct VoiceEngineBench {
    // The engine is built on the audio system and the watch queue, so both are declared before it
    // and outlive it.
    SimulatedAudioSystem audio;
    // Nothing runs on this queue until a test advances it, which puts the moment of each sweep
    // over the streams in the test's hands.
    ManualSerialQueue watch{QStringLiteral("voice watch")};
    DorvVoiceEngine engine{audio, &watch};

    VoiceEngineBench()
    {
        audio.setSinks({{1, voiceSpeakers, QStringLiteral("Test Speakers"), 48000, std::nullopt, false},
                        {2, QStringLiteral("com.jqv.dorv.output.player.1"), QStringLiteral("dorv Output Player"), 48000,
                         40, false}});
        audio.setDefaultSinkName(voiceSpeakers);
        audio.setDevices(AudioDirection::output, {{1, voiceSpeakers, QStringLiteral("Test Speakers")}});
        // Stream 10 plays on the speakers and is the one to be moved. Stream 11 sits on sink 2, an
        // output of the program itself, and has to stay there.
        audio.setStreams({{10, 4242, QStringLiteral("player"), 1}, {11, 4243, QStringLiteral("routed"), 2}});
    }

    bool captureSinkPresent()
    {
        for (const AudioOutputSink &sink : audio.outputSinks()) {
            if (sink.name == voiceCaptureSink)
                return true;
        }
        return false;
    }

    // The bench numbers its sinks from 1, so 0 can stand for a stream that does not exist.
    quint32 sinkOfStream(quint32 index)
    {
        for (const AudioProcessStream &stream : audio.processStreams()) {
            if (stream.index == index)
                return stream.sink;
        }
        return 0;
    }

    // The index is looked up by name because the server assigns it when the output is loaded.
    // Without the output the result is 0, which no listed stream has as its sink, so a comparison
    // with a stream's sink fails.
    quint32 captureSinkIndex()
    {
        for (const AudioOutputSink &sink : audio.outputSinks()) {
            if (sink.name == voiceCaptureSink)
                return sink.index;
        }
        return 0;
    }

    // Describes the state before a start: both streams on their first sinks, no capture output and
    // no engine object left. It serves equally after a stop, a failed start and an abort.
    void expectIdle()
    {
        EXPECT_FALSE(captureSinkPresent());
        EXPECT_EQ(sinkOfStream(10), 1u);
        EXPECT_EQ(sinkOfStream(11), 2u);
        EXPECT_EQ(engine.tapID(), 0u);
        EXPECT_EQ(engine.aggregateID(), 0u);
        EXPECT_FALSE(engine.hasIOProc());
        EXPECT_FALSE(engine.hasPlayback());
        EXPECT_FALSE(engine.isRunning());
    }
};

// Frame i takes the places 2i and 2i + 1, left before right, so the result holds twice as many
// floats as frames.
std::vector<float> voiceInterleaved(int frames, float left, float right)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        samples[size_t(2 * i)] = left;
        samples[size_t(2 * i + 1)] = right;
    }
    return samples;
}

} // namespace

TEST(DorvVoiceEngine, StartMovesOtherStreamsOntoTheCaptureOutputAndStopPutsThemBack)
{
    ConsoleRecorder log;
    VoiceEngineBench bench;
    // start() returns an optional error, so an empty result is success. The second argument is the
    // attempt number that runningAttempt() reports afterwards.
    ASSERT_FALSE(bench.engine.start(DorvVoicePresets::parameters(DorvVoicePreset::normal), 3));
    EXPECT_TRUE(bench.engine.isRunning());
    EXPECT_EQ(bench.engine.runningAttempt(), 3);
    EXPECT_EQ(bench.sinkOfStream(10), bench.captureSinkIndex());
    EXPECT_EQ(bench.sinkOfStream(11), 2u); // our own route stays
    EXPECT_NE(bench.engine.tapID(), 0u);
    // The aggregate id is the server's index of the capture output, so it can be compared
    // directly.
    EXPECT_EQ(bench.engine.aggregateID(), bench.captureSinkIndex());
    EXPECT_TRUE(bench.engine.hasIOProc());
    ASSERT_EQ(bench.audio.playbackDevices().size(), 1u);
    // Playback has to go to the real speakers: on the capture output the engine would record its
    // own sound again.
    EXPECT_EQ(bench.audio.playbackDevices()[0]->name, voiceSpeakers);
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Aggregate rate 48000.0")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Engine started (tap %1, aggregate %2)")
                                 .arg(bench.engine.tapID())
                                 .arg(bench.engine.aggregateID())));

    // The monitor's audio reaches the speakers through the ring once it is primed.
    ASSERT_EQ(bench.audio.pushMonitor(voiceCaptureSink, voiceInterleaved(2048, 0.25f, -0.5f)), 1);
    EXPECT_TRUE(bench.engine.captureActivity().read());
    // The peak is a magnitude: the right channel's -0.5 outweighs the left channel's 0.25.
    EXPECT_FLOAT_EQ(bench.engine.ring().peak(), 0.5f);
    // 512 of the 2048 pushed frames are pulled. The normal preset leaves samples unchanged, so
    // they can be compared exactly.
    const auto planes = bench.audio.pullRender(0, 512);
    EXPECT_EQ(planes[0], std::vector<float>(512, 0.25f));
    EXPECT_EQ(planes[1], std::vector<float>(512, -0.5f));

    // A stream that appears later is moved by the next sweep.
    auto streams = bench.audio.processStreams();
    streams.push_back({12, 4250, QStringLiteral("late"), 1});
    bench.audio.setStreams(streams);
    // Advancing the watch queue by 150 ms is enough for the next sweep to come due.
    bench.watch.advance(std::chrono::milliseconds(150));
    EXPECT_EQ(bench.sinkOfStream(12), bench.captureSinkIndex());

    // A second start of a running engine takes the attempt over and builds nothing.
    const int loads = int(bench.audio.routingCalls().filter(QStringLiteral("load ")).size());
    // Other parameters and a new attempt number are passed on purpose: the number has to change
    // while the count of load calls stays the same.
    ASSERT_FALSE(bench.engine.start(DorvVoiceParameters{}, 4));
    EXPECT_EQ(bench.audio.routingCalls().filter(QStringLiteral("load ")).size(), loads);
    EXPECT_EQ(bench.engine.runningAttempt(), 4);

    // These three calls together make a full stop: the capture side, the playback side and the
    // running mark.
    bench.engine.destroyCaptureObjects();
    bench.engine.teardownEngine();
    bench.engine.setRunning(false);
    bench.expectIdle();
    // Stream 12 was moved by a sweep and not by the start itself, yet it has to return as well;
    // expectIdle() does not look at it.
    EXPECT_EQ(bench.sinkOfStream(12), 1u);
    // Destroying twice calls nothing more.
    const int calls = int(bench.audio.routingCalls().size());
    bench.engine.destroyCaptureObjects();
    // An equal count of calls shows that the second destroy did not reach the server.
    EXPECT_EQ(bench.audio.routingCalls().size(), calls);
}

TEST(DorvVoiceEngine, EveryFailingStepLeavesNothingBehind)
{
    struct Case {
        const char *name;
        // Runs on the finished bench just before the start, so each case changes one thing in a
        // server that otherwise works.
        std::function<void(SimulatedAudioSystem &)> script;
        VoiceErrorKind kind;
        // The number given to a refused server call must come back unchanged in the error, here 7
        // or 9; a refused playback carries 0.
        int status;
    };
    const Case cases[] = {
        {"no default output", [](SimulatedAudioSystem &a) { a.setDefaultSinkName(std::nullopt); },
         VoiceErrorKind::outputDeviceNotFound, 5},
        {"a default output the server does not list",
         [](SimulatedAudioSystem &a) { a.setDefaultSinkName(QStringLiteral("headphones")); },
         VoiceErrorKind::outputDeviceNotFound, 5},
        // Both are listed as the default for a while: the server's placeholder until its outputs
        // come, and an output of ours when it is the only one.
        {"the placeholder of a server without outputs",
         [](SimulatedAudioSystem &a) {
             a.setDevices(AudioDirection::output, {{3, QStringLiteral("auto_null"), QStringLiteral("Dummy Output")}});
             a.setDefaultSinkName(QStringLiteral("auto_null"));
         },
         VoiceErrorKind::outputDeviceNotFound, 5},
        {"an output of ours",
         [](SimulatedAudioSystem &a) {
             a.setDevices(AudioDirection::output,
                          {{4, QStringLiteral("dorv_virtual_microphone"), QStringLiteral("Dorv Virtual Microphone")}});
             a.setDefaultSinkName(QStringLiteral("dorv_virtual_microphone"));
         },
         VoiceErrorKind::outputDeviceNotFound, 5},
        {"playback refused", [](SimulatedAudioSystem &a) { a.setPlaybackError(QStringLiteral("No playback")); },
         VoiceErrorKind::audioEngineFailed, 0},
        {"null output refused", [](SimulatedAudioSystem &a) { a.setRoutingFailure(VoiceRoutingCall::loadNullSink, 7); },
         VoiceErrorKind::tapCreationFailed, 7},
        {"monitor record refused",
         [](SimulatedAudioSystem &a) { a.setRoutingFailure(VoiceRoutingCall::startMonitorCapture, 9); },
         VoiceErrorKind::ioProcCreationFailed, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VoiceEngineBench bench;
        // The first four cases find no usable default output and use up this wait in real time, so
        // it is cut to 100 ms.
        bench.engine.setDefaultOutputWait(std::chrono::milliseconds(100));
        c.script(bench.audio);
        const std::optional<DorvVoiceEngineError> error =
            bench.engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->status, c.status);
        // The later a step fails, the more there is to undo: when the monitor record is refused,
        // the capture output has already been loaded and has to go again.
        bench.expectIdle();
    }
}

// A server that has just come back takes connections before its outputs exist: the start
// waits for the default output instead of failing, and an abort ends the wait.
TEST(DorvVoiceEngine, AStartWaitsForTheDefaultOutputToAppear)
{
    {
        VoiceEngineBench bench;
        bench.audio.setDefaultSinkName(std::nullopt);
        bench.audio.setDevices(AudioDirection::output, {});
        // The name comes after 300 ms and the list of outputs 200 ms later. In between the default
        // is named but not listed, and the start has to go on waiting.
        std::thread server([&bench] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            bench.audio.setDefaultSinkName(voiceSpeakers);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            bench.audio.setDevices(AudioDirection::output, {{1, voiceSpeakers, QStringLiteral("Test Speakers")}});
        });
        const std::optional<DorvVoiceEngineError> error = bench.engine.start(DorvVoiceParameters{});
        // Joining before the checks makes sure that the other thread no longer touches the bench.
        server.join();
        // The streamed text is evaluated only when the expectation fails, so the empty optional is
        // not read on success.
        EXPECT_FALSE(error) << qPrintable(error->debugText());
        EXPECT_TRUE(bench.engine.isRunning());
        EXPECT_EQ(bench.sinkOfStream(10), bench.captureSinkIndex());
    }
    {
        VoiceEngineBench bench;
        bench.audio.setDefaultSinkName(std::nullopt);
        auto start = std::async(std::launch::async, [&bench] { return bench.engine.start(DorvVoiceParameters{}); });
        // Gives the start time to enter its wait, so that the abort meets a waiting start.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bench.engine.abortHungStart();
        // The limit turns a wait that ignores the abort into a failed check here.
        ASSERT_EQ(start.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        const std::optional<DorvVoiceEngineError> error = start.get();
        ASSERT_TRUE(error);
        // The kind has to be aborted and not outputDeviceNotFound, so that a caller can tell a
        // cancelled start from a missing output.
        EXPECT_EQ(error->kind, VoiceErrorKind::aborted);
        bench.expectIdle();
    }
}

TEST(DorvVoiceEngine, ErrorTextsNameTheirStatus)
{
    // description() gives a sentence for the user and debugText() the kind's name for the log;
    // both carry the status, with its sign.
    EXPECT_EQ((DorvVoiceEngineError{VoiceErrorKind::tapCreationFailed, -7, {}}).description(),
              QStringLiteral("Couldn't create the system audio tap (-7). Check Screen & System Audio "
                             "Recording in your desktop's privacy settings and allow dorv."));
    EXPECT_EQ((DorvVoiceEngineError{VoiceErrorKind::ioProcCreationFailed, 9, {}}).description(),
              QStringLiteral("Couldn't create the capture IO callback (9)."));
    EXPECT_EQ((DorvVoiceEngineError{VoiceErrorKind::ioProcCreationFailed, 9, {}}).debugText(),
              QStringLiteral("DorvVoiceEngineError.ioProcCreationFailed(9)"));
}

TEST(DorvVoiceEngine, StartAfterAFailedBuildWorks)
{
    VoiceEngineBench bench;
    // With these arguments the first monitor capture is refused and the next one succeeds.
    bench.audio.setRoutingFailure(VoiceRoutingCall::startMonitorCapture, 9, 0, 1);
    ASSERT_TRUE(bench.engine.start(DorvVoiceParameters{}));
    ASSERT_FALSE(bench.engine.start(DorvVoiceParameters{}));
    EXPECT_TRUE(bench.engine.isRunning());
    // A count of 1 shows that the failed build gave its own playback back before the second start
    // opened another.
    EXPECT_EQ(bench.audio.playbackCount(), 1);
    EXPECT_EQ(bench.sinkOfStream(10), bench.captureSinkIndex());
}

TEST(DorvVoiceEngine, RebuildsTheChainAtTheCaptureOutputsRate)
{
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        ConsoleRecorder log;
        VoiceEngineBench bench;
        // The speakers of the bench run at 48000, so the 44100 round shows that the chain follows
        // the capture output and not the speakers.
        bench.audio.setNullSinkRate(rate);
        ASSERT_FALSE(bench.engine.start(DorvVoiceParameters{}));
        EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Aggregate rate ") +
                                 (rate == 44100.0 ? QStringLiteral("44100.0") : QStringLiteral("48000.0"))));
        EXPECT_EQ(bench.engine.chainSampleRate(), rate);
        // The list holds a single entry: playback is opened once, at the capture output's rate,
        // and not first at another one.
        EXPECT_EQ(bench.audio.playbackRates(), std::vector<double>{rate});
        ASSERT_EQ(bench.audio.monitorCaptures().size(), 1u);
        EXPECT_EQ(bench.audio.monitorCaptures()[0].sampleRate, rate);
        EXPECT_EQ(bench.audio.monitorCaptures()[0].fragmentFrames, 512u);
        // The capture record comes after the rebuild, so no audio is taken at the wrong rate.
        const QStringList calls = bench.audio.routingCalls();
        EXPECT_LT(calls.indexOf(QStringLiteral("load ") + voiceCaptureSink),
                  calls.indexOf(QStringLiteral("capture ") + voiceCaptureSink));
    }
}

TEST(DorvVoiceEngine, AbortWhileAStartHangsUndoesWhatTheStartMakesLater)
{
    VoiceEngineBench bench;
    bench.audio.blockRoutingCall(VoiceRoutingCall::loadNullSink);
    auto result = std::async(std::launch::async, [&] { return bench.engine.start(DorvVoiceParameters{}); });
    // The deadline keeps the loop from spinning forever if the start does not reach the blocked
    // call; the assertion after it then reports the case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bench.audio.blockedCallCount(VoiceRoutingCall::loadNullSink) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(bench.audio.blockedCallCount(VoiceRoutingCall::loadNullSink), 1);
    // The abort comes while the server still holds the call, so there is no capture output to
    // remove yet, but the playback has to go at once.
    bench.engine.abortHungStart();
    EXPECT_EQ(bench.audio.playbackCount(), 0);
    // Now the load completes after the abort. The start itself has to notice this and unload what
    // it has just been given.
    bench.audio.releaseRoutingCall(VoiceRoutingCall::loadNullSink);
    const std::optional<DorvVoiceEngineError> error = result.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, VoiceErrorKind::aborted);
    bench.expectIdle();
    // The engine starts normally afterwards.
    ASSERT_FALSE(bench.engine.start(DorvVoiceParameters{}));
    // An abort ends the attempt that hung and must not stick to the engine, or this later start
    // would fail too.
    EXPECT_TRUE(bench.captureSinkPresent());
}

TEST(DorvVoiceEngine, LeftoversOfADeadRunAreUndone)
{
    ConsoleRecorder log;
    VoiceEngineBench bench;
    auto sinks = bench.audio.outputSinks();
    // The 77 is the number by which this output is unloaded, as the expected call "unload 77"
    // shows; it differs from the sink's index 7.
    sinks.push_back({7, voiceCaptureSink, QStringLiteral("dorv Voice capture"), 48000, 77, false});
    bench.audio.setSinks(sinks);
    bench.audio.setStreams({{10, 4242, QStringLiteral("player"), 7}});
    bench.engine.undoLeftovers();
    // The engine has not been started in this run, and the stream goes to the speakers, the
    // default output.
    EXPECT_EQ(bench.sinkOfStream(10), 1u);
    EXPECT_FALSE(bench.captureSinkPresent());
    EXPECT_TRUE(bench.audio.routingCalls().contains(QStringLiteral("unload 77")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvVoice] Removed the capture output of an earlier run")));
}

TEST(DorvVoiceEngine, CapturedBuffersOfEveryLayoutReachTheRing)
{
    // One buffer with several channels is interleaved; several buffers with one channel each are
    // separate planes.
    struct Case {
        const char *name;
        std::vector<std::vector<float>> buffers;
        std::vector<quint32> channels;
        std::vector<quint32> bytes; // 0: the whole buffer
        int expectFrames;
        float expectLeft;
        float expectRight;
    };
    std::vector<float> interleaved2(1024);
    for (size_t i = 0; i < interleaved2.size(); ++i)
        interleaved2[i] = i % 2 ? -0.5f : 0.25f;
    std::vector<float> interleaved6(6 * 512);
    for (size_t i = 0; i < interleaved6.size(); ++i)
        interleaved6[i] = float(i % 6) * 0.1f + 0.1f;
    // The frame count is the byte count divided by four times the channels: 4096 / 8 = 512, and 7
    // / 8 = 0. Of six channels the first two are kept, a mono buffer fills both sides, and of two
    // planes the shorter one sets the length, 300 here.
    const Case cases[] = {
        {"interleaved stereo", {interleaved2}, {2}, {4096}, 512, 0.25f, -0.5f},
        {"interleaved six channels", {interleaved6}, {6}, {0}, 512, 0.1f, 0.2f},
        {"separate channels",
         {std::vector<float>(512, 0.3f), std::vector<float>(512, -0.3f)},
         {1, 1},
         {0, 0},
         512,
         0.3f,
         -0.3f},
        {"separate, right shorter",
         {std::vector<float>(512, 0.3f), std::vector<float>(300, -0.3f)},
         {1, 1},
         {0, 0},
         300,
         0.3f,
         -0.3f},
        {"mono", {std::vector<float>(512, 0.7f)}, {1}, {0}, 512, 0.7f, 0.7f},
        {"shorter than one frame", {interleaved2}, {2}, {7}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StereoRingBuffer ring(16384, 1);
        CaptureActivityFlag flag;
        std::vector<VoiceCaptureBuffer> list;
        for (size_t b = 0; b < c.buffers.size(); ++b) {
            const quint32 bytes = c.bytes[b] ? c.bytes[b] : quint32(c.buffers[b].size() * sizeof(float));
            list.push_back({c.buffers[b].data(), bytes, c.channels[b]});
        }
        // The handler is static and gets its ring and flag passed in, so each layout is tested on
        // a fresh pair.
        DorvVoiceEngine::handleCapturedAudio(list.data(), int(list.size()), ring, flag);
        EXPECT_EQ(ring.available(), c.expectFrames);
        if (c.expectFrames > 0) {
            std::vector<float> l(size_t(c.expectFrames)), r(size_t(c.expectFrames));
            ring.read(l.data(), r.data(), c.expectFrames);
            EXPECT_EQ(l, std::vector<float>(size_t(c.expectFrames), c.expectLeft));
            // Exact comparison works for the six-channel case too: its right value is 0.1f + 0.1f,
            // a doubling without rounding, which equals 0.2f.
            EXPECT_EQ(r, std::vector<float>(size_t(c.expectFrames), c.expectRight));
        }
    }
}

TEST(DorvVoiceEngine, ActivityCheckLooksAtEverySixtyFirstSample)
{
    struct Case {
        int loudIndex;
        bool raised;
    };
    // The samples looked at are 0, 61, 122 and so on. A loud one at 122 = 2 * 61 is seen, while 60
    // and 123 fall between two looks; -1 places none.
    for (const Case c : {Case{60, false}, Case{0, true}, Case{122, true}, Case{123, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.loudIndex);
        // The background of 0.00005 is too quiet to count as activity, so the flag depends on the
        // single loud sample alone.
        std::vector<float> samples(1024, 0.00005f);
        if (c.loudIndex >= 0)
            samples[size_t(c.loudIndex)] = 0.2f;
        StereoRingBuffer ring(16384, 1);
        CaptureActivityFlag flag;
        // Positions count interleaved samples, not frames: sample 122 is the left value of frame
        // 61.
        const VoiceCaptureBuffer buffer{samples.data(), quint32(samples.size() * sizeof(float)), 2};
        DorvVoiceEngine::handleCapturedAudio(&buffer, 1, ring, flag);
        EXPECT_EQ(flag.read(), c.raised);
    }
}
