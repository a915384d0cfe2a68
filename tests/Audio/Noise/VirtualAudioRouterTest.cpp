/*
 * Drives the router without audio hardware: a simulated audio system delivers samples, while a
 * manual queue and a simulated main loop hold work until the test runs them. A captured block goes
 * to the capture queue, through conversion and the buffer callback into the output queue, and a
 * render pull takes it from there. Device refreshes and playback completions wait on the main
 * loop. Tests therefore push, run the capture queue, run the main loop and then look, and can
 * place a stop or a restart before work that is still waiting.
 */
#include "Audio/Noise/NoiseTestSupport.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/Noise/VirtualAudioRouterError.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {
AudioDevice routerDevice(quint32 index, const char *name, const char *description)
{
    return {index, QString::fromLatin1(name), QString::fromUtf8(description)};
}

// The audio system is filled before the router is made, because the router chooses its devices on
// construction. The router is declared last and so destroyed first, while the audio system, the
// loop and the queue it was given still exist.
struct RouterFixture : ::testing::Test {
    RouterFixture()
    {
        audio.setDevices(AudioDirection::input, {routerDevice(1, "mic", "MacBook Pro Microphone"),
                                                 routerDevice(2, "bh.monitor.remap", "BlackHole 2ch")});
        audio.setDevices(AudioDirection::output,
                         {routerDevice(3, "speakers", "MacBook Pro Speakers"),
                          routerDevice(4, "loop", "Loopback Audio"), routerDevice(5, "bh", "BlackHole 2ch")});
        audio.setDefaultDevice(AudioDirection::input, routerDevice(1, "mic", "MacBook Pro Microphone"));
        router = std::make_unique<VirtualAudioRouter>(audio, mainLoop, captureQueue);
    }

    SimulatedAudioSystem audio;
    SimulatedMainLoop mainLoop;
    ManualSerialQueue captureQueue{QStringLiteral("com.dorv.audioCapture")};
    std::unique_ptr<VirtualAudioRouter> router;
};

// The frame count is given apart from the data, so a test can announce more frames than the bytes
// hold.
CapturedAudio captured(quint32 bits, bool isFloat, quint32 channels, qint64 frames, QByteArray data)
{
    return {{48000, channels, bits, isFloat, true}, frames, std::move(data)};
}

// Packs the values without gaps, in the machine's own byte order.
template <typename T> QByteArray bytesOf(std::initializer_list<T> values)
{
    QByteArray out;
    for (T v : values)
        out.append(reinterpret_cast<const char *>(&v), sizeof v);
    return out;
}
}

TEST_F(RouterFixture, DefaultsPickTheFirstRealMicrophoneAndTheFirstVirtualOutput)
{
    EXPECT_EQ(router->selectedInputDevice->name, QStringLiteral("MacBook Pro Microphone"));
    // The selected output is the first virtual one in list order, Loopback, while
    // findVirtualOutputDevice names BlackHole although it stands behind it. The two answers need
    // not agree.
    EXPECT_EQ(router->selectedOutputDevice->name, QStringLiteral("Loopback Audio"));
    EXPECT_EQ(router->findVirtualOutputDevice()->name, QStringLiteral("BlackHole 2ch"));
    EXPECT_TRUE(router->hasVirtualOutputDevice());
    EXPECT_TRUE(router->inputDevices[0].isInput);
    EXPECT_FALSE(router->inputDevices[0].isOutput);
}

TEST_F(RouterFixture, OnlyVirtualInputsLeaveNoInputAndStartFails)
{
    audio.setDevices(AudioDirection::input, {routerDevice(2, "bh", "BlackHole 2ch")});
    // A new router is needed, since the fixture's router chose its microphone before the list
    // changed. A virtual input is not taken as a microphone even when nothing else is there, so
    // the start has no device to open.
    VirtualAudioRouter fresh(audio, mainLoop, captureQueue);
    EXPECT_FALSE(fresh.selectedInputDevice.has_value());
    try {
        fresh.startRouting();
        FAIL();
    } catch (const VirtualAudioRouterError &error) {
        EXPECT_EQ(error.kind(), VirtualAudioRouterError::Kind::noInputDevice);
    }
}

TEST_F(RouterFixture, CaptureConversions)
{
    struct Case {
        const char *name;
        CapturedAudio audio;
        std::vector<float> expected;
    };
    // Integer samples are divided by half their range: 16384 / 32768 = 0.5 and 1073741824 /
    // 2147483648 = 0.5. Packed 24-bit samples have no native type, so the sign has to be extended
    // from the top byte; without that the second one would come out as 1.5 instead of -0.5. The
    // length 6 is spelled out because the bytes contain zeros, at which a plain C string would
    // end.
    const Case cases[] = {
        {"16-bit", captured(16, false, 1, 2, bytesOf<qint16>({16384, -32768})), {0.5f, -1.0f}},
        {"32-bit", captured(32, false, 1, 1, bytesOf<qint32>({1073741824})), {0.5f}},
        {"float", captured(32, true, 1, 2, bytesOf<float>({0.25f, -0.75f})), {0.25f, -0.75f}},
        {"24-bit", captured(24, false, 1, 2, QByteArray("\x00\x00\x40\x00\x00\xc0", 6)), {0.5f, -0.5f}},
        {"interleaved stereo takes channel 0",
         captured(16, false, 2, 2, bytesOf<qint16>({16384, 1, -16384, 1})), {0.5f, -0.5f}},
        {"short block reads only what is there", captured(16, false, 1, 4, bytesOf<qint16>({16384})), {0.5f}},
    };
    for (const Case &c : cases) {
        const auto buffer = VirtualAudioRouter::convertToFloatBuffer(c.audio);
        ASSERT_NE(buffer, nullptr) << c.name;
        // The comparison covers the length too: the short block announces 4 frames but holds one
        // 16-bit sample, so one value has to come back.
        EXPECT_EQ(channelZero(buffer), c.expected) << c.name;
    }
    // Zero announced frames or an empty block give null, not a buffer of length 0, so callers have
    // to test the pointer.
    EXPECT_EQ(VirtualAudioRouter::convertToFloatBuffer(captured(16, false, 1, 0, bytesOf<qint16>({1}))), nullptr);
    EXPECT_EQ(VirtualAudioRouter::convertToFloatBuffer(captured(16, false, 1, 2, {})), nullptr);
}

TEST(VirtualAudioRouterLevels, RmsOverSixtyDecibels)
{
    // The level maps -60..0 dB to 0..1. An amplitude of 0.1 is 20 * log10(0.1) = -20 dB, and (60 -
    // 20) / 60 = 0.6667; 0.001 lies at -60 dB and gives 0.
    const std::pair<float, float> cases[] = {{1.0f, 1.0f}, {0.001f, 0.0f}, {0.1f, 0.6667f}};
    for (const auto &[amplitude, level] : cases) {
        // A square wave has an RMS equal to its amplitude, so the expected level follows directly.
        std::vector<float> square(480);
        for (size_t i = 0; i < square.size(); ++i)
            square[i] = i % 2 ? amplitude : -amplitude;
        EXPECT_NEAR(VirtualAudioRouter::audioLevel(monoBuffer(square).get()), level, 1e-3) << amplitude;
    }
    // Silence has no finite decibel value, so this has to come out as exactly 0.
    EXPECT_EQ(VirtualAudioRouter::audioLevel(AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 4).get()), 0.0f);
}

TEST_F(RouterFixture, RoutingCarriesCaptureThroughTheEngineToTheOutput)
{
    ConsoleRecorder log;
    std::vector<std::pair<float, float>> levels;
    router->setOnLevelUpdate([&](float in, float out) { levels.emplace_back(in, out); });
    // The callback halves a copy and leaves the captured buffer alone. A 0.5 at the output then
    // shows that the returned buffer is played, not the input.
    router->setOnAudioBuffer([](const AudioPCMBufferPtr &buffer) {
        auto out = buffer->copy();
        for (quint32 i = 0; i < out->frameLength(); ++i)
            out->floatChannelData(0)[i] *= 0.5f;
        return out;
    });
    router->startRouting();
    // A second start must not open a second capture: one pushed block leads to one queued task and
    // one level update below.
    router->startRouting();
    EXPECT_TRUE(router->isRouting());
    EXPECT_EQ(audio.captureDevice()->name, QStringLiteral("mic"));
    EXPECT_EQ(audio.playbackDevices().at(0)->name, QStringLiteral("loop"));
    EXPECT_TRUE(log.contains(QStringLiteral("[VirtualAudioRouter] Input format: 1 ch, 48000 Hz, Float32")));

    ASSERT_TRUE(audio.pushCaptureSamples(std::vector<float>(480, 1.0f)));
    EXPECT_EQ(captureQueue.runAll(), 1);
    mainLoop.runPending();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_FLOAT_EQ(levels[0].first, 1.0f);
    const auto block = audio.pullRender(0, 480);
    // The one captured channel appears on both output channels, at 1.0 * 0.5.
    EXPECT_EQ(block[0][0], 0.5f);
    EXPECT_EQ(block[1][479], 0.5f);
    // The queue is empty again: silence, never a stale block.
    EXPECT_EQ(audio.pullRender(0, 480)[0][0], 0.0f);

    router->stopRouting();
    // The second stop finds nothing to stop and writes no second line.
    router->stopRouting();
    EXPECT_FALSE(audio.isCapturing());
    EXPECT_EQ(log.lines().count(QStringLiteral("[VirtualAudioRouter] Routing stopped")), 1);
}

// Blocks captured before a stop but handled after it belong to no routing: they reach neither
// the engine, nor the queue, nor the recording, nor the meters, also once routing starts again.
TEST_F(RouterFixture, BlocksQueuedAtStopAreDropped)
{
    int levelUpdates = 0;
    int processed = 0;
    router->setOnLevelUpdate([&](float, float) { ++levelUpdates; });
    router->setOnAudioBuffer([&](const AudioPCMBufferPtr &buffer) {
        ++processed;
        return buffer;
    });
    // In the second round routing is active again by the time the old blocks run, so merely asking
    // whether the router is routing would let them through. A block has to be matched to the
    // routing that captured it.
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "started again before they run" : "stopped");
        levelUpdates = processed = 0;
        router->startRouting();
        // Recording needs a running routing, so it comes second. It is on so that a late block
        // would show up in the recording too.
        router->startRecording();
        ASSERT_TRUE(audio.pushCaptureSamples(std::vector<float>(480, 0.5f)));
        ASSERT_TRUE(audio.pushCaptureSamples(std::vector<float>(480, 0.5f)));
        router->stopRouting();
        if (restart)
            router->startRouting();
        // Both tasks still run, hence the count of 2, but they must leave no trace.
        EXPECT_EQ(captureQueue.runAll(), 2);
        mainLoop.runPending();
        EXPECT_EQ(processed, 0);
        EXPECT_EQ(levelUpdates, 0);
        EXPECT_EQ(router->processedBufferQueue().availableSamples(), 0);
        EXPECT_TRUE(router->recordedBuffers().empty());
        // Leaves the router idle and empty for the next round; in the first round routing has
        // already stopped and this call does nothing.
        router->stopRouting();
        router->clearRecording();
    }
}

TEST_F(RouterFixture, StartFailuresNameTheirCause)
{
    audio.setCaptureError(QStringLiteral("Access denied"));
    try {
        router->startRouting();
        FAIL();
    } catch (const VirtualAudioRouterError &error) {
        // The system's own text stands at the end, behind the step that failed.
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("Failed to configure audio device: Failed to create audio input: Access denied"));
    }
    audio.setCaptureError(std::nullopt);
    // Now the output alone fails. A start that throws has to undo whatever it had opened, so
    // neither capture nor routing may be left on.
    audio.setPlaybackError(QStringLiteral("No such entity"));
    try {
        router->startRouting();
        FAIL();
    } catch (const VirtualAudioRouterError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Failed to start output engine: No such entity"));
    }
    EXPECT_FALSE(audio.isCapturing());
    EXPECT_FALSE(router->isRouting());
}

TEST_F(RouterFixture, MissingMicrophoneFallsBackToTheDefaultWithALogLine)
{
    ConsoleRecorder log;
    // The selection is set directly to a device the system does not list, as if the microphone had
    // been unplugged. The default input is a real microphone here, so it is taken instead of
    // failing.
    router->selectedInputDevice = AudioDeviceInfo{9, QStringLiteral("gone"), QStringLiteral("USB Mic"), true, false};
    router->startRouting();
    EXPECT_EQ(audio.captureDevice()->name, QStringLiteral("mic"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[VirtualAudioRouter] Microphone USB Mic not found, using the default input MacBook Pro Microphone")));
    EXPECT_TRUE(log.contains(QStringLiteral("[VirtualAudioRouter] Using capture device: MacBook Pro Microphone")));
}

// The fallback for a chosen microphone that is gone never captures a loopback: not the program's
// own virtual microphone, not another virtual device, not a monitor of an output.
TEST_F(RouterFixture, MissingMicrophoneNeverFallsBackToALoopback)
{
    const AudioDevice ownMicrophone = routerDevice(6, "dorv_virtual_microphone_input", "Dorv Virtual Microphone Input");
    const AudioDevice monitor = routerDevice(7, "speakers.monitor", "Monitor of Speakers");
    const AudioDevice blackHole = routerDevice(2, "bh", "BlackHole 2ch");
    const AudioDevice headset = routerDevice(8, "headset", "USB Headset");
    struct Case {
        const char *name;
        std::vector<AudioDevice> inputs;
        std::optional<AudioDevice> defaultInput;
        const char *captured; // none: the start fails
    };
    // In the second case the monitor is the default but refused, BlackHole is refused as virtual,
    // and the headset remains. Being the system default does not excuse a loopback, since
    // capturing one would bring played sound back in as microphone input.
    const Case cases[] = {
        {"default is the own virtual microphone", {ownMicrophone, headset}, ownMicrophone, "headset"},
        {"default is a monitor", {monitor, blackHole, headset}, monitor, "headset"},
        {"default is another virtual device", {blackHole, headset}, blackHole, "headset"},
        {"a real default", {ownMicrophone, headset}, headset, "headset"},
        {"only loopbacks left", {ownMicrophone, monitor, blackHole}, ownMicrophone, nullptr},
        {"nothing left", {}, std::nullopt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        audio.setDevices(AudioDirection::input, c.inputs);
        audio.setDefaultDevice(AudioDirection::input, c.defaultInput);
        // The main loop is not run after the lists change, so no refresh clears this selection
        // beforehand: startRouting itself has to notice that the device is gone.
        router->selectedInputDevice =
            AudioDeviceInfo{9, QStringLiteral("gone"), QStringLiteral("USB Mic"), true, false};
        if (c.captured) {
            ASSERT_NO_THROW(router->startRouting());
            EXPECT_EQ(audio.captureDevice()->name, QLatin1String(c.captured));
            ASSERT_TRUE(router->selectedInputDevice.has_value());
            // The uid of a listed device is its system name, not its description.
            EXPECT_EQ(router->selectedInputDevice->uid, QLatin1String(c.captured)) << "the selection follows";
            // A start while routing does nothing, so a case that succeeded has to stop before the
            // next one.
            router->stopRouting();
            continue;
        }
        try {
            router->startRouting();
            // Records the failure without leaving the test, so that routing can be stopped and the
            // remaining cases still run.
            ADD_FAILURE() << "started on " << audio.captureDevice()->name.toStdString();
            router->stopRouting();
        } catch (const VirtualAudioRouterError &error) {
            EXPECT_EQ(error.localizedDescription(),
                      QStringLiteral("Failed to configure audio device: Could not find capture device for: USB Mic"));
        }
        EXPECT_FALSE(audio.isCapturing());
        EXPECT_FALSE(router->selectedInputDevice.has_value()) << "the stale selection is cleared";
    }
}

// A refresh drops a chosen microphone that is no longer listed and picks a real one instead.
TEST_F(RouterFixture, RefreshClearsAMicrophoneThatIsGone)
{
    ConsoleRecorder log;
    audio.setDevices(AudioDirection::input,
                     {routerDevice(6, "dorv_virtual_microphone_input", "Dorv Virtual Microphone Input"),
                      routerDevice(7, "speakers.monitor", "Monitor of Speakers"), routerDevice(8, "headset", "USB Headset")});
    // setDevices leaves the router's lists as they are; they and the selection change when the
    // main loop runs. The old microphone is no longer listed and two of the three inputs are
    // loopbacks, so the headset is chosen.
    mainLoop.runPending();
    ASSERT_TRUE(router->selectedInputDevice.has_value());
    EXPECT_EQ(router->selectedInputDevice->uid, QStringLiteral("headset"));
    EXPECT_TRUE(log.contains(QStringLiteral("[VirtualAudioRouter] Microphone MacBook Pro Microphone is gone")));

    audio.setDevices(AudioDirection::input,
                     {routerDevice(6, "dorv_virtual_microphone_input", "Dorv Virtual Microphone Input"),
                      routerDevice(7, "speakers.monitor", "Monitor of Speakers")});
    mainLoop.runPending();
    // With loopbacks alone the selection is cleared instead of still naming the lost headset, and
    // a start then throws.
    EXPECT_FALSE(router->selectedInputDevice.has_value());
    EXPECT_THROW(router->startRouting(), VirtualAudioRouterError);
    EXPECT_FALSE(audio.isCapturing());
}

TEST_F(RouterFixture, DeviceChangesRefreshTheListsOnTheMainThreadOnly)
{
    router->startRouting();
    audio.setDevices(AudioDirection::output, {routerDevice(3, "speakers", "MacBook Pro Speakers")});
    // The three old entries are still listed right after the change; the list is replaced when the
    // main loop runs, so code on that thread does not see it change midway.
    EXPECT_EQ(router->outputDevices.size(), 3u);
    mainLoop.runPending();
    EXPECT_EQ(router->outputDevices.size(), 1u);
    // The chosen output is kept although it is no longer listed, and the running routing is not
    // interrupted. A microphone that has gone is dropped by a refresh instead.
    EXPECT_EQ(router->selectedOutputDevice->name, QStringLiteral("Loopback Audio"));
    EXPECT_TRUE(router->isRouting());
}

TEST_F(RouterFixture, RecordingKeepsBothSidesAndStopsAtThirtySeconds)
{
    ConsoleRecorder log;
    // Without an active routing the call writes a line and starts nothing.
    router->startRecording();
    EXPECT_TRUE(log.contains(
        QStringLiteral("[VirtualAudioRouter] Cannot start recording - routing not active or already recording")));
    router->setOnAudioBuffer([](const AudioPCMBufferPtr &buffer) { return buffer; });
    router->startRouting();
    router->startRecording();
    ASSERT_TRUE(router->isRecording());
    // 100 blocks of 480 are 48000 samples, 1.0 s at 48 kHz. They wait in the capture queue, so the
    // duration can be read only after runAll.
    for (int i = 0; i < 100; ++i)
        audio.pushCaptureSamples(std::vector<float>(480, 0.1f));
    captureQueue.runAll();
    EXPECT_DOUBLE_EQ(router->recordedDuration(), 1.0);
    // The unprocessed side is kept as well, one buffer for each captured block.
    EXPECT_EQ(router->originalBuffers().size(), 100u);
    // Up to 30 s in 0.5 s blocks; the next block stops it.
    for (int i = 0; i < 58; ++i)
        audio.pushCaptureSamples(std::vector<float>(24000, 0.1f));
    captureQueue.runAll();
    // 58 * 24000 / 48000 = 29 s on top of the first second makes exactly 30 s, which is still
    // allowed. Reaching the limit does not end the recording; the block after it does.
    EXPECT_TRUE(router->isRecording());
    audio.pushCaptureSamples(std::vector<float>(480, 0.1f));
    captureQueue.runAll();
    EXPECT_FALSE(router->isRecording());
    EXPECT_TRUE(log.contains(QStringLiteral("[VirtualAudioRouter] Recording auto-stopped (max duration reached)")));

    // A new recording can follow in the same routing. Clearing it while it runs has to end it
    // first, as the stop line shows; its 0 buffers also show that nothing was carried over from
    // the 30 s before.
    router->startRecording();
    router->clearRecording();
    EXPECT_TRUE(router->recordedBuffers().empty());
    EXPECT_TRUE(log.containsSubstring(QStringLiteral("[VirtualAudioRouter] Recording stopped - captured 0 buffers, 0 total frames")));
}

TEST(VirtualAudioRouterPlayback, GainNormalisesToPointEight)
{
    // The gain is 0.8 / peak, at most 20: 0.8 / 0.4 = 2, while 0.8 / 0.01 = 80 is cut to 20. A
    // peak of 0.0005 is too small to raise and keeps gain 1, so near-silence is not blown up. A
    // peak of 1.0 is lowered to 0.8.
    const std::tuple<float, float, const char *> cases[] = {
        {0.4f, 2.0f, "[VirtualAudioRouter] Playback gain: 2.0x (peak was 0.4000)"},
        {0.01f, 20.0f, "[VirtualAudioRouter] Playback gain: 20.0x (peak was 0.0100)"},
        {0.0005f, 1.0f, "[VirtualAudioRouter] Playback gain: 1.0x (peak was 0.0005)"},
        {1.0f, 0.8f, "[VirtualAudioRouter] Playback gain: 0.8x (peak was 1.0000)"},
    };
    for (const auto &[peak, gain, line] : cases) {
        ConsoleRecorder log;
        float used = 0;
        // The second sample is negative and half as large, so it does not set the peak; it has to
        // be scaled alike on both channels.
        const auto stereo = VirtualAudioRouter::makeStereoWithGain(*monoBuffer({peak, -peak / 2}),
                                                                   AudioFormat::standard(48000, 2), &used);
        ASSERT_NE(stereo, nullptr);
        EXPECT_FLOAT_EQ(used, gain);
        EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;
        EXPECT_EQ(stereo->floatChannelData(0)[1], stereo->floatChannelData(1)[1]);
    }
    // A one-channel playback format (where no two-channel one can be made) gets only its channel.
    const auto mono = VirtualAudioRouter::makeStereoWithGain(*monoBuffer({0.4f, 0.2f}), AudioFormat::standard(48000, 1));
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(channelZero(mono), (std::vector<float>{0.8f, 0.4f}));
    // Joining a one-channel buffer into two channels copies only the channel it has.
    const auto joined = VirtualAudioRouter::concatenateBuffers({monoBuffer({0.1f}), monoBuffer({0.2f})},
                                                               AudioFormat::standard(48000, 2));
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(channelZero(joined), (std::vector<float>{0.1f, 0.2f}));
}

TEST_F(RouterFixture, PlaybackGoesToARealSpeakerAndEndsOnItsOwnCompletion)
{
    ConsoleRecorder log;
    // The virtual output is listed first, so simply taking the first entry would send the playback
    // there instead of to a real speaker.
    audio.setDevices(AudioDirection::output,
                     {routerDevice(4, "vs", "Virtual Speaker"), routerDevice(3, "hdmi", "HDMI Output")});
    router->loadBuffersForPlayback({monoBuffer(std::vector<float>(100, 0.4f))}, AudioFormat::standard(48000, 1));
    router->startPlayback();
    ASSERT_TRUE(router->isPlaying());
    EXPECT_EQ(audio.playbackDevices().at(0)->name, QStringLiteral("hdmi"));
    // The gain of 0.8 / 0.4 = 2 turns 0.4 into 0.8, on the second channel too. Half of the 100
    // samples stay unplayed, so the first playback is cut short by the next one.
    EXPECT_NEAR(audio.pullRender(0, 50)[1][0], 0.8f, 1e-6);

    // A stop and a new playback in one turn: the first playback's late completion is ignored.
    router->loadBuffersForPlayback({monoBuffer(std::vector<float>(100, 0.4f))}, AudioFormat::standard(48000, 1));
    router->startPlayback();
    // 200 is more than the 100 samples loaded, so the second playback reaches its end. Its
    // completion waits on the main loop, and the replaced playback must not add a finished line of
    // its own.
    audio.pullRender(0, 200);
    mainLoop.runPending();
    EXPECT_FALSE(router->isPlaying());
    EXPECT_EQ(log.lines().count(QStringLiteral("[VirtualAudioRouter] Playback finished")), 1);
}

TEST_F(RouterFixture, LateCompletionOfAReplacedPlaybackIsIgnored)
{
    const AudioFormat format = AudioFormat::standard(48000, 1);
    router->loadBuffersForPlayback({monoBuffer(std::vector<float>(10, 0.4f))}, format);
    router->startPlayback();
    audio.pullRender(0, 10); // completes; its completion waits on the main loop
    router->loadBuffersForPlayback({monoBuffer(std::vector<float>(100, 0.4f))}, format);
    // The new playback starts while the old completion is still waiting. A completion has to be
    // matched to its own playback, or this one would end before a single sample was pulled.
    router->startPlayback();
    mainLoop.runPending();
    EXPECT_TRUE(router->isPlaying());
}

TEST_F(RouterFixture, StreamingEndsWithTheLastChunkAfterFinish)
{
    ConsoleRecorder log;
    const AudioFormat format = AudioFormat::standard(48000, 1);
    // No stream is open yet, so the chunk is refused with a log line and not kept for later.
    router->scheduleStreamingBuffer({0.1f});
    EXPECT_TRUE(log.contains(
        QStringLiteral("[VirtualAudioRouter] Cannot schedule buffer - not playing or missing player/format")));
    ASSERT_TRUE(router->startStreamingPlayback(format));
    for (int i = 0; i < 3; ++i)
        router->scheduleStreamingBuffer(std::vector<float>(10, 0.2f));
    // finishStreaming announces that no further chunk will come, but does not cut off those
    // already scheduled. They hold 3 * 10 = 30 samples: after 20 one is outstanding and playback
    // goes on, after 30 the last completion ends it.
    router->finishStreaming();
    audio.pullRender(0, 20);
    mainLoop.runPending();
    EXPECT_TRUE(router->isPlaying());
    audio.pullRender(0, 10);
    mainLoop.runPending();
    EXPECT_FALSE(router->isPlaying());
    EXPECT_EQ(router->streamingBufferCount(), 0);

    // A stream can be opened again after one has ended. Stopping it drops the unplayed chunk and
    // closes the output at once, without a turn of the main loop.
    ASSERT_TRUE(router->startStreamingPlayback(format));
    router->scheduleStreamingBuffer(std::vector<float>(10, 0.2f));
    router->stopPlayback();
    EXPECT_EQ(router->streamingBufferCount(), 0);
    EXPECT_EQ(audio.playbackCount(), 0);
}
