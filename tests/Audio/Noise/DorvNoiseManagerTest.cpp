/*
 * Drives DorvNoiseManager against simulated devices, permission, preferences and time, and checks
 * when suppression starts, stops, changes engine or comes back, and how recordings are processed
 * offline. In the fixture nothing runs in the background: pushed samples wait in the manual
 * capture queue until runAll(), and posted work waits in the main loop until runPending() or
 * advance(). A test therefore acts, lets the queue and then the loop run, and looks at the result.
 * One test at the end swaps in a threaded capture queue to run processing and engine switches side
 * by side.
 */
#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/NoiseSeparation.h"
#include "Audio/Noise/NoiseTestSupport.h"
#include "Audio/Noise/RNNoiseEngine.h"
#include "Audio/Noise/TestRecordingError.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/Noise/VirtualAudioRouterError.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <span>
#include <thread>

using EngineType = DorvNoiseSettings::EngineType;

namespace {
// A separation service the test answers: set up or not, and each request's result.
class ScriptedSeparation final : public NoiseSeparation {
public:
    bool isSetUp() const override { return setUp; }
    std::shared_ptr<DorvNoiseEngine> engine() override { return nullptr; }
    std::exception_ptr serviceNotAvailableError() const override
    {
        return std::make_exception_ptr(std::runtime_error("serviceNotAvailable"));
    }
    // Answers at once, on the caller's thread, with the samples unchanged. The size is noted
    // before the samples are moved away, and the hook runs before done, so a cancel set in it is
    // in place when the manager goes on to the next chunk.
    void processRecording(std::vector<float> samples, bool, Completion done) override
    {
        requests.push_back(samples.size());
        if (onRequest)
            onRequest();
        done(std::move(samples), nullptr);
    }
    // While this is false, a live start with SpeechBrain is refused, yet offline processing still
    // sends its chunks here.
    bool setUp = false;
    std::vector<size_t> requests;
    std::function<void()> onRequest;
};

AudioDevice device(quint32 index, const char *name, const char *description)
{
    return {index, QString::fromLatin1(name), QString::fromUtf8(description)};
}

// There is no manager until make() is called, and useEngine() and startNow() use it without a
// check, so a test calls make() first.
struct ManagerFixture : ::testing::Test {
    ManagerFixture()
    {
        audio.setDevices(AudioDirection::input, {device(1, "mic", "Built-in Microphone")});
        // Start accepts the second output as the virtual device; with the speakers alone it fails.
        audio.setDevices(AudioDirection::output, {device(2, "spk", "Speakers"), device(3, "dorv_virtual", "Dorv Virtual Microphone")});
        audio.setDefaultDevice(AudioDirection::input, device(1, "mic", "Built-in Microphone"));
    }

    // Builds a manager on the fixture's services and returns a reference that the next make()
    // invalidates. Without an argument it uses the fixture's own denoiser library, whose creation
    // a test can make fail.
    DorvNoiseManager &make(std::shared_ptr<FrameDenoiserLibrary> denoiser = nullptr)
    {
        // The old manager goes first. Assigning the new one directly would keep both alive for a
        // moment, on the same notifications and audio system.
        manager.reset();
        DorvNoiseServices services;
        services.preferences = &preferences;
        services.mainLoop = &mainLoop;
        services.notifications = &notifications;
        services.audio = &audio;
        services.microphone = &permission;
        services.captureQueue = &captureQueue;
        services.voiceProfiles = &profiles;
        services.testRecordings = &recordings;
        services.separation = &separation;
        services.denoiser = denoiser ? denoiser : library;
        manager = std::make_unique<DorvNoiseManager>(std::move(services));
        return *manager;
    }

    void useEngine(EngineType type)
    {
        DorvNoiseSettings s = manager->settings();
        s.selectedEngine = type;
        manager->setSettings(s);
    }

    // Returns null on success. The callback writes to locals of this method, so it has to run
    // before start() returns, which the finished flag checks.
    std::exception_ptr startNow()
    {
        std::exception_ptr result;
        bool finished = false;
        manager->start([&](std::exception_ptr error) {
            result = error;
            finished = true;
        });
        EXPECT_TRUE(finished);
        return result;
    }

    // Stores a profile of one embedding and no phrases, then loads it, so that engines which ask
    // for a profile can start. What the embedding holds does not matter to the tests that use it.
    void writeProfile()
    {
        profiles.createProfile({std::vector<float>(192, 0.1f)}, {});
        profiles.loadProfile();
    }

    TestFolder folder;
    SimulatedAppPaths paths{folder.path()};
    SimulatedClock clock;
    MemoryPreferences preferences;
    SimulatedMainLoop mainLoop{&clock};
    NotificationCenter notifications;
    SimulatedAudioSystem audio;
    SimulatedMicrophonePermission permission;
    ManualSerialQueue captureQueue{QStringLiteral("com.dorv.audioCapture")};
    VoiceProfileManager profiles{paths};
    TestRecordingManager recordings{paths, clock};
    ScriptedSeparation separation;
    std::shared_ptr<HalvingDenoiserLibrary> library = std::make_shared<HalvingDenoiserLibrary>();
    // Declared last and so destroyed first, while the services it was given pointers to still
    // exist.
    std::unique_ptr<DorvNoiseManager> manager;
};
}

TEST_F(ManagerFixture, SettingsLoadStoreAndApply)
{
    DorvNoiseSettings stored;
    stored.selectedEngine = EngineType::rnnoise;
    stored.outputDeviceUID = QStringLiteral("dorv_virtual");
    // Stored before make(), because the settings are expected to be in force, down to the router's
    // selected output, as soon as the manager exists.
    preferences.setData(DorvNoiseManager::settingsKey, Json::serialize(stored.toJson()));
    auto &m = make();
    EXPECT_EQ(m.settings().selectedEngine, EngineType::rnnoise);
    EXPECT_EQ(m.router().selectedOutputDevice->uid, QStringLiteral("dorv_virtual"));

    // These data name no engine, and the new manager falls back to speechBrain instead of keeping
    // the rnnoise of the one before.
    preferences.setData(DorvNoiseManager::settingsKey, QByteArray(R"({"isEnabled":true})"));
    auto &fresh = make();
    EXPECT_EQ(fresh.settings().selectedEngine, EngineType::speechBrain);
}

TEST_F(ManagerFixture, StartFailuresSetTheirMessagesAndKeepThePreviousStatus)
{
    auto &m = make();
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString message;
    };
    // The rows build on each other and must stay in this order: each one clears the obstacle of
    // the row before and sets up the next. An early row still has the later obstacles in place, so
    // the messages also show which check comes first; the missing device, for example, is reported
    // while there is no profile either.
    const Case cases[] = {
        {"no virtual device",
         [&] { audio.setDevices(AudioDirection::output, {device(2, "spk", "Speakers")}); m.refreshDevices(); },
         QStringLiteral("No virtual audio device found. Please create the Dorv Virtual Microphone.")},
        {"microphone denied",
         [&] {
             audio.setDevices(AudioDirection::output, {device(3, "dorv_virtual", "Dorv Virtual Microphone")});
             m.refreshDevices();
             // An undetermined status makes the manager ask, and the prepared answer refuses.
             permission.setStatus(MicrophoneAuthorization::notDetermined);
             permission.setAnswer(false);
         },
         QStringLiteral("Microphone access denied. Allow dorv under Microphone in your desktop's privacy settings.")},
        {"no voice profile",
         [&] { permission.setStatus(MicrophoneAuthorization::authorized); useEngine(EngineType::voiceIsolation); },
         QStringLiteral("Voice profile not set up. Please set up your voice profile first.")},
        {"separation not set up", [&] { writeProfile(); useEngine(EngineType::speechBrain); },
         QStringLiteral("SpeechBrain not set up. Please run setup first.")},
        {"engine start", [&] { useEngine(EngineType::rnnoise); library->failCreation = true; },
         QStringLiteral("Failed to start engine: Dorv Noise engine not initialized")},
        {"routing", [&] { library->failCreation = false; audio.setCaptureError(QStringLiteral("busy")); },
         QStringLiteral("Failed to start routing: Failed to configure audio device: Failed to create audio input: busy")},
    };
    for (const Case &c : cases) {
        c.arrange();
        EXPECT_NE(startNow(), nullptr) << c.name;
        EXPECT_EQ(m.errorMessage(), c.message) << c.name;
        // A failed start puts back the status from before the attempt, here "Ready", and leaves
        // its reason in errorMessage().
        EXPECT_EQ(m.statusMessage(), QStringLiteral("Ready")) << c.name;
        EXPECT_FALSE(m.isActive()) << c.name;
    }
    // Of the six rows, just the one with the undetermined status led to a question; the rows after
    // it run with access already granted.
    EXPECT_EQ(permission.requestCount(), 1);

    // With the last obstacle gone the start succeeds and wipes the error message of the failed
    // attempts.
    audio.setCaptureError(std::nullopt);
    EXPECT_EQ(startNow(), nullptr);
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active - RNNoise (ML)"));
    EXPECT_FALSE(m.errorMessage().has_value());
    // Starting while active reports success, and the second stop further down has nothing left to
    // do; neither is an error.
    EXPECT_EQ(startNow(), nullptr);
    m.stop();
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Stopped"));
    m.stop();
}

TEST_F(ManagerFixture, OutputDeviceRules)
{
    auto &m = make();
    useEngine(EngineType::rnnoise);
    // With nothing selected, start picks the virtual device itself and writes it to the settings,
    // so the choice is kept.
    m.router().selectedOutputDevice.reset();
    EXPECT_EQ(startNow(), nullptr);
    EXPECT_EQ(m.settings().outputDeviceUID, QStringLiteral("dorv_virtual"));
    EXPECT_EQ(audio.playbackDevices().at(0)->name, QStringLiteral("dorv_virtual"));
    m.stop();

    DorvNoiseSettings s = m.settings();
    // An output named in the settings wins even though it is not a virtual device.
    s.outputDeviceUID = QStringLiteral("spk");
    m.setSettings(s);
    EXPECT_EQ(startNow(), nullptr);
    EXPECT_EQ(audio.playbackDevices().at(0)->name, QStringLiteral("spk"));
    m.stop();

    // A saved input no longer listed: refreshing clears the selection, a settings change does not.
    s = m.settings();
    s.inputDeviceUID = QStringLiteral("usb");
    m.setSettings(s);
    EXPECT_TRUE(m.router().selectedInputDevice.has_value());
    m.refreshDevices();
    EXPECT_FALSE(m.router().selectedInputDevice.has_value());
}

TEST_F(ManagerFixture, StrengthReachesTheRunningEngineAndLevelsArrive)
{
    auto &m = make();
    useEngine(EngineType::rnnoise);
    ASSERT_EQ(startNow(), nullptr);
    auto engine = std::dynamic_pointer_cast<RNNoiseEngine>(m.currentEngine());
    ASSERT_NE(engine, nullptr);
    EXPECT_FLOAT_EQ(engine->suppressionStrength(), 0.8f);
    // The strength is changed on a copy and set as a whole; the running engine must take it over
    // without a restart, which is why the pointer fetched before the change is asked again.
    DorvNoiseSettings s = m.settings();
    s.suppressionStrength = 0.3f;
    m.setSettings(s);
    EXPECT_FLOAT_EQ(engine->suppressionStrength(), 0.3f);

    audio.pushCaptureSamples(std::vector<float>(480, 1.0f));
    // Queue first, then loop: the engine handles the samples on the capture queue, and the levels
    // reach the manager through the main loop. The other way round, the loop would have nothing to
    // deliver yet.
    captureQueue.runAll();
    mainLoop.runPending();
    EXPECT_FLOAT_EQ(m.inputLevel(), 1.0f);
    EXPECT_GT(m.outputLevel(), 0.0f);
    m.stop();
    // Stopping sets the level back to zero and lets go of the engine; the local pointer still
    // keeps the old one alive here.
    EXPECT_EQ(m.inputLevel(), 0.0f);
    EXPECT_EQ(m.currentEngine(), nullptr);
}

TEST_F(ManagerFixture, SwitchEngineAndToggle)
{
    ConsoleRecorder log;
    auto &m = make();
    // On an idle manager this changes the selection and starts nothing.
    m.switchEngine(EngineType::rnnoise);
    EXPECT_FALSE(m.isActive());
    m.toggle();
    EXPECT_TRUE(m.isActive());
    EXPECT_TRUE(m.wasManuallyEnabled());
    // While suppression runs, the switch restarts it, and the status names the new engine.
    m.switchEngine(EngineType::appleVoiceProcessing);
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Active - Apple Voice Processing"));
    EXPECT_TRUE(m.router().enableVoiceProcessing);
    // There is no profile, so the restart fails. Suppression is then off, but the user's choice
    // stays; compare the switch made for a meeting, which is undone.
    m.switchEngine(EngineType::voiceIsolation);
    EXPECT_FALSE(m.isActive());
    EXPECT_EQ(m.settings().selectedEngine, EngineType::voiceIsolation);
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Failed to restart with new engine: noVoiceProfile")));
    m.toggle();
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Failed to start: noVoiceProfile")));
    // The mark is still set after a failed start by the user.
    EXPECT_TRUE(m.wasManuallyEnabled());
}

TEST_F(ManagerFixture, MeetingTable)
{
    struct Case {
        const char *name;
        bool autoSwitch, active, autoEnable;
        bool activeAfterStart;
        // The engine expected in the settings once the start of the meeting has been handled.
        std::optional<EngineType> engineDuring;
    };
    const Case cases[] = {
        {"switch while running", true, true, false, true, EngineType::voiceIsolation},
        {"switch and enable", true, false, true, true, EngineType::voiceIsolation},
        {"switch without enable", true, false, false, false, EngineType::rnnoise},
        {"enable only", false, false, true, true, EngineType::rnnoise},
        {"running, no switch", false, true, true, true, EngineType::rnnoise},
        {"nothing", false, false, false, false, EngineType::rnnoise},
    };
    // Voice isolation refuses to start without a profile, so the rows that switch to it need one.
    writeProfile();
    for (const Case &c : cases) {
        // A new manager for each row, so no mark from an earlier meeting carries over. The row
        // sets its three fields itself and does not depend on the settings of the row before.
        auto &m = make();
        DorvNoiseSettings s = m.settings();
        s.selectedEngine = EngineType::rnnoise;
        s.autoSwitchToVoiceIsolationDuringMeetings = c.autoSwitch;
        s.autoEnableDuringMeetings = c.autoEnable;
        m.setSettings(s);
        if (c.active) {
            ASSERT_EQ(startNow(), nullptr);
        }
        notifications.post(DorvNoiseManager::meetingDetectedNotification);
        // The manager reacts through the main loop, so posting alone would change nothing yet.
        mainLoop.runPending();
        EXPECT_EQ(m.isActive(), c.activeAfterStart) << c.name;
        EXPECT_EQ(m.settings().selectedEngine, c.engineDuring) << c.name;
        notifications.post(DorvNoiseManager::meetingEndedNotification);
        mainLoop.runPending();
        EXPECT_EQ(m.settings().selectedEngine, EngineType::rnnoise) << c.name;
        // True for the two rows that switched and the two that enable without switching, where the
        // end of the meeting turns suppression off. "running, no switch" is among them because
        // startNow() does not mark the start as the user's, as toggle() does. In the other two
        // rows suppression was never on.
        if ((c.autoSwitch && c.activeAfterStart) || (c.autoEnable && !c.autoSwitch)) {
            EXPECT_FALSE(m.isActive()) << c.name;
        }
    }
}

TEST_F(ManagerFixture, FailedSwitchedAutoStartRestoresTheUsersEngine)
{
    ConsoleRecorder log;
    auto &m = make();
    DorvNoiseSettings s = m.settings();
    s.selectedEngine = EngineType::rnnoise;
    // No profile is written here. The engine is switched before the start is tried, so when the
    // start fails, both the selection and the meeting mark have to be undone.
    s.autoSwitchToVoiceIsolationDuringMeetings = true;
    m.setSettings(s);
    notifications.post(DorvNoiseManager::meetingDetectedNotification);
    mainLoop.runPending();
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Failed to auto-start: noVoiceProfile")));
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Voice profile not set up. Please set up your voice profile first."));
    EXPECT_EQ(m.settings().selectedEngine, EngineType::rnnoise);
    EXPECT_FALSE(m.switchedToVoiceIsolationForMeeting());
}

TEST_F(ManagerFixture, ManualStartSurvivesTheMeetingEnd)
{
    auto &m = make();
    useEngine(EngineType::rnnoise);
    // Started by toggle(), which marks it as the user's own, so the end of a meeting leaves it
    // running.
    m.toggle();
    notifications.post(DorvNoiseManager::meetingEndedNotification);
    mainLoop.runPending();
    EXPECT_TRUE(m.isActive());
}

// Told: the server reports recordings as they start and end; polled: it cannot, and the
// manager asks once a second. Either way suppression follows within the second.
namespace {
// The parameter is true for a server that tells of changes and false for one that has to be asked.
struct MicrophoneUseFixture : ManagerFixture, ::testing::WithParamInterface<bool> {};
} // namespace

TEST_P(MicrophoneUseFixture, OtherProcessesStartAndStopSuppression)
{
    audio.setTellsRecordingChanges(GetParam());
    ConsoleRecorder log;
    auto &m = make();
    DorvNoiseSettings s = m.settings();
    s.selectedEngine = EngineType::rnnoise;
    s.autoEnableDuringMicrophoneUse = true;
    m.setSettings(s);
    audio.setInputInUse(QStringLiteral("Built-in Microphone"));
    // One second is the polling interval, so both kinds of server must have led to a start by now.
    mainLoop.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(m.isActive());
    EXPECT_TRUE(m.enabledForMicrophoneUse());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Input device in use: Built-in Microphone")));
    mainLoop.advance(std::chrono::milliseconds(3000));
    // Three more seconds with the device still in use add no second line: the manager logs a
    // change of state, not the outcome of each poll.
    EXPECT_EQ(log.lines().count(QStringLiteral("[DorvNoise] Microphone usage state changed: true")), 1);
    // Our own capture is running, but only the other process's use counts.
    audio.setInputInUse(std::nullopt);
    // The same second of time is allowed for noticing that the other process has stopped.
    mainLoop.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(m.isActive());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Microphone no longer in use - auto-disabling...")));
}

INSTANTIATE_TEST_SUITE_P(RecordingChanges, MicrophoneUseFixture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Told" : "Polled"; });

TEST_F(ManagerFixture, FailedMicrophoneAutoStartClearsItsMark)
{
    ConsoleRecorder log;
    auto &m = make();
    DorvNoiseSettings s = m.settings();
    // The engine stays at its default and there is no profile, so the start is bound to fail. A
    // mark left behind would claim that suppression is on for the microphone while nothing runs.
    s.autoEnableDuringMicrophoneUse = true;
    m.setSettings(s);
    audio.setInputInUse(QStringLiteral("Built-in Microphone"));
    mainLoop.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(m.isActive());
    EXPECT_FALSE(m.enabledForMicrophoneUse());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Failed to auto-start for microphone: noVoiceProfile")));
}

TEST_F(ManagerFixture, TestRecordingSavesTheRawCaptureWithTheEngineName)
{
    auto &m = make();
    // With nothing recorded yet, saving must throw. FAIL() is reached if it does not, and an error
    // of another type ends the test as well.
    try {
        m.saveTestRecording();
        FAIL();
    } catch (const TestRecordingError &e) {
        EXPECT_EQ(e.kind(), TestRecordingError::Kind::noAudioData);
    }
    useEngine(EngineType::rnnoise);
    ASSERT_EQ(startNow(), nullptr);
    m.toggleTestRecording();
    EXPECT_TRUE(m.isRecording());
    // Three blocks of 480 samples make 1440, which is 0.03 seconds at 48 kHz.
    for (int i = 0; i < 3; ++i)
        audio.pushCaptureSamples(std::vector<float>(480, 0.25f));
    // Has to run before recording is switched off, as the pushed blocks are still waiting in the
    // queue.
    captureQueue.runAll();
    m.toggleTestRecording();
    EXPECT_FALSE(m.isRecording());
    const TestRecording saved = m.saveTestRecording();
    EXPECT_EQ(saved.engineUsed, QStringLiteral("RNNoise (ML)"));
    EXPECT_DOUBLE_EQ(saved.duration, 1440.0 / 48000.0);
    const auto [buffers, format] = recordings.loadAudio(saved);
    // Still the value that was pushed in, so what is stored is the capture from before the engine
    // changed it.
    EXPECT_EQ(buffers[0]->floatChannelData(0)[100], 0.25f);
}

TEST_F(ManagerFixture, OfflineEnginePathUsesItsOwnEngineAndLoadsPlayback)
{
    ConsoleRecorder log;
    auto &m = make();
    useEngine(EngineType::rnnoise);
    // Live suppression is started so that the offline run can be shown to leave it alone.
    ASSERT_EQ(startNow(), nullptr);
    const TestRecording saved = recordings.saveRecording({monoBuffer(std::vector<float>(4800, 0.2f))},
                                                         AudioFormat::standard(48000, 1), QStringLiteral("Unknown"));
    DorvNoiseSettings s = m.settings();
    s.useDoublePassFilter = false;
    m.setSettings(s);
    // The optional tells two cases apart: empty means the callback has not been called, while a
    // null pointer inside it means success.
    std::optional<std::exception_ptr> result;
    m.processTestRecording(saved, [&](std::exception_ptr error) {
        result = error;
        EXPECT_FALSE(m.isProcessing());
    });
    // The call itself returns before the work is done; the processing takes place when the main
    // loop runs.
    EXPECT_TRUE(m.isProcessing());
    mainLoop.runPending();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoiseManager] Pass 1: Processed buffer 1/1")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoiseManager] Single-pass processing complete, ready for playback")));
    // 4800 samples at 48 kHz last 0.1 seconds.
    EXPECT_DOUBLE_EQ(m.recordedDuration(), 0.1);
    // The live engine still runs.
    EXPECT_TRUE(std::dynamic_pointer_cast<RNNoiseEngine>(m.currentEngine())->isProcessing());

    s.useDoublePassFilter = true;
    m.setSettings(s);
    // The callback may be left out, so the log has to show here that both passes ran.
    m.processTestRecording(saved);
    mainLoop.runPending();
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoiseManager] Double-pass processing complete, ready for playback")));
    const auto played = m.router().recordedBuffers();
    // The second pass must neither split the recording nor change its length.
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0]->frameLength(), 4800u);
}

namespace {
// Channel 0 of the router's loaded playback, joined.
std::vector<float> playedSamples(VirtualAudioRouter &router)
{
    std::vector<float> out;
    for (const auto &buffer : router.recordedBuffers()) {
        // Sample i of a channel lies at i times the stride: with a stride of 2, channel 0 is read
        // from places 0, 2 and 4.
        for (quint32 i = 0; i < buffer->frameLength(); ++i)
            out.push_back(buffer->floatChannelData(0)[i * buffer->stride()]);
    }
    return out;
}

// A recording cut into buffers of these lengths, holding one rising ramp.
std::vector<AudioPCMBufferPtr> rampRecording(const std::vector<size_t> &lengths, std::vector<float> &joined)
{
    // The value depends on how many samples joined already holds, so the ramp carries on from one
    // buffer into the next and a swapped or lost buffer shows. It climbs from 0 to just under 0.5
    // and starts again after 4000 samples. Pass joined in empty to start at 0.
    std::vector<AudioPCMBufferPtr> buffers;
    for (size_t length : lengths) {
        std::vector<float> piece;
        for (size_t i = 0; i < length; ++i) {
            joined.push_back(0.5f * float(joined.size() % 4000) / 4000.0f);
            piece.push_back(joined.back());
        }
        buffers.push_back(monoBuffer(piece));
    }
    return buffers;
}
} // namespace

// An engine whose output lags by its denoiser's frame: each pass starts from a reset engine and
// drains its tail, so with a denoiser that changes nothing the result is the recording itself,
// in time order and of its length, in one pass and in two.
TEST_F(ManagerFixture, OfflinePassesKeepTheRecordingsTimeline)
{
    struct Case {
        std::vector<size_t> lengths;
        bool doublePass;
    };
    // RNNoise works in frames of 480 samples. 4800 fills ten of them, 4801 leaves one sample over,
    // and 1000, 2000 and 1801 add up to the same 4801 with cuts inside frames. The last row is two
    // seconds long.
    const Case cases[] = {
        {{4800}, false}, {{4800}, true}, {{4801}, false}, {{1000, 2000, 1801}, true}, {{48000 * 2}, true}};
    auto &m = make(std::make_shared<DelayingDenoiserLibrary>());
    useEngine(EngineType::rnnoise);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lengths.size() << " buffers, double pass " << c.doublePass);
        std::vector<float> recorded;
        const TestRecording saved = recordings.saveRecording(
            rampRecording(c.lengths, recorded), AudioFormat::standard(48000, 1), QStringLiteral("Unknown"));
        DorvNoiseSettings s = m.settings();
        s.useDoublePassFilter = c.doublePass;
        m.setSettings(s);
        std::optional<std::exception_ptr> result;
        m.processTestRecording(saved, [&](std::exception_ptr error) { result = error; });
        mainLoop.runPending();
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(*result, nullptr);
        const std::vector<float> played = playedSamples(m.router());
        // Asserted, not just expected, because the loop below reads both vectors by the same
        // index.
        ASSERT_EQ(played.size(), recorded.size());
        size_t mismatches = 0;
        // Neighbours on the ramp differ by 0.5 / 4000 = 0.000125, just above the tolerance, so
        // even a shift by one sample would count as a mismatch almost everywhere.
        for (size_t i = 0; i < played.size(); ++i)
            mismatches += std::abs(played[i] - recorded[i]) > 1e-4f;
        EXPECT_EQ(mismatches, 0u) << "first sample " << played.front() << ", last " << played.back();
    }
}

// Offline voice isolation hears the recording as the live capture would: in blocks of the
// capture's length, with the detector timed by the samples, so the enrolled voice passes once
// the gate opens, in one pass and in two.
TEST_F(ManagerFixture, OfflineVoiceIsolationLetsTheEnrolledVoiceThrough)
{
    const double rate = 48000;
    // Two seconds of a steady tone at 140 Hz with its 2nd and 8th harmonics. The amplitudes add up
    // to 0.35 at most, far from clipping.
    std::vector<float> voice(size_t(rate * 2));
    for (size_t i = 0; i < voice.size(); ++i) {
        const double t = double(i) / rate;
        voice[i] = float(0.2 * std::sin(2 * M_PI * 140 * t) + 0.1 * std::sin(2 * M_PI * 280 * t) +
                         0.05 * std::sin(2 * M_PI * 1120 * t));
    }
    // Enrolled from a window as long as the engine's.
    const auto enrolled = SpeakerEmbeddingExtractor::shared().extractEmbedding(
        std::span<const float>(voice.data(), size_t(rate * 0.32)), rate);
    ASSERT_TRUE(enrolled.has_value());
    profiles.createProfile({*enrolled}, {});
    profiles.loadProfile();
    auto &m = make();
    useEngine(EngineType::voiceIsolation);
    const TestRecording saved =
        recordings.saveRecording({monoBuffer(voice)}, AudioFormat::standard(rate, 1), QStringLiteral("Unknown"));
    for (bool doublePass : {false, true}) {
        SCOPED_TRACE(doublePass ? "double pass" : "single pass");
        DorvNoiseSettings s = m.settings();
        s.useDoublePassFilter = doublePass;
        m.setSettings(s);
        std::optional<std::exception_ptr> result;
        m.processTestRecording(saved, [&](std::exception_ptr error) { result = error; });
        mainLoop.runPending();
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(*result, nullptr);
        const std::vector<float> played = playedSamples(m.router());
        ASSERT_EQ(played.size(), voice.size());
        // Muted at first; the last half second is the voice itself.
        EXPECT_EQ(played.front(), 0.0f);
        // Looks at samples 72000 to 95999 and wants all 24000 to match the input. Counting them
        // gives one message on failure instead of thousands.
        size_t passed = 0;
        for (size_t i = size_t(rate * 1.5); i < played.size(); ++i)
            passed += std::abs(played[i] - voice[i]) < 1e-4f;
        EXPECT_EQ(passed, played.size() - size_t(rate * 1.5));
    }
}

TEST_F(ManagerFixture, SeparationPathCutsChunksAndHonoursCancel)
{
    ConsoleRecorder log;
    auto &m = make();
    // Seven seconds are 336000 samples. In chunks of two seconds that makes three of 96000 and a
    // last one of 48000, which is sent short and not padded.
    const TestRecording saved = recordings.saveRecording({monoBuffer(std::vector<float>(7 * 48000, 0.1f))},
                                                         AudioFormat::standard(48000, 1), QStringLiteral("Unknown"));
    m.processTestRecording(saved);
    mainLoop.runPending();
    EXPECT_EQ(separation.requests, (std::vector<size_t>{96000, 96000, 96000, 48000}));
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoiseManager] Processing 4 chunks of 2.0s each...")));
    // In chunks, the results are streamed to playback one buffer per chunk, and playback starts by
    // itself.
    EXPECT_TRUE(m.router().isPlaying());
    EXPECT_EQ(m.router().streamingBufferCount(), 4);
    // Otherwise playback from this run could still be going when the cancelled run is checked.
    m.router().stopPlayback();

    separation.requests.clear();
    // Sets the cancel while the first chunk is being answered. The manager looks at it before the
    // second chunk, so one request is all that goes out.
    separation.onRequest = [&] { m.processingCancelled = true; };
    m.processTestRecording(saved);
    mainLoop.runPending();
    EXPECT_EQ(separation.requests.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoiseManager] Processing cancelled at chunk 2/4")));
    EXPECT_FALSE(m.router().isPlaying());

    // A cancel set before the run is cleared by the run itself.
    separation.onRequest = nullptr;
    // The hook has been removed and the count emptied, or this run would be cancelled as well and
    // its requests mixed with the old ones.
    separation.requests.clear();
    DorvNoiseSettings s = m.settings();
    // The full file goes out as a single request. Its result is loaded with its duration but does
    // not start to play.
    s.testChunkSize = DorvNoiseSettings::TestChunkSize::fullFile;
    m.setSettings(s);
    m.processingCancelled = true;
    m.processTestRecording(saved);
    mainLoop.runPending();
    EXPECT_EQ(separation.requests, (std::vector<size_t>{7 * 48000}));
    EXPECT_FALSE(m.router().isPlaying());
    EXPECT_DOUBLE_EQ(m.recordedDuration(), 7.0);
}

// The capture queue keeps processing while the main thread switches engines: each buffer goes
// through whichever engine it picked up, and none is used after its stop.
TEST(DorvNoiseManagerThreads, EngineSwitchesWhileTheCaptureQueueRuns)
{
    TestFolder folder;
    SimulatedAppPaths paths(folder.path());
    SimulatedClock clock;
    MemoryPreferences preferences;
    SimulatedMainLoop mainLoop(&clock);
    NotificationCenter notifications;
    SimulatedAudioSystem audio;
    audio.setDevices(AudioDirection::input, {AudioDevice{1, QStringLiteral("mic"), QStringLiteral("Microphone")}});
    audio.setDevices(AudioDirection::output, {AudioDevice{2, QStringLiteral("v"), QStringLiteral("Virtual Out")}});
    SimulatedMicrophonePermission permission;
    ThreadSerialQueue captureQueue(QStringLiteral("com.dorv.audioCapture"));
    VoiceProfileManager profiles(paths);
    TestRecordingManager recordings(paths, clock);
    DorvNoiseServices services;
    services.preferences = &preferences;
    services.mainLoop = &mainLoop;
    services.notifications = &notifications;
    services.audio = &audio;
    services.microphone = &permission;
    services.captureQueue = &captureQueue;
    services.voiceProfiles = &profiles;
    services.testRecordings = &recordings;
    // No separation service is set, as neither of the two engines used here is the separation one.
    services.denoiser = std::make_shared<HalvingDenoiserLibrary>();
    DorvNoiseManager manager(std::move(services));
    // Selects the engine while idle; toggle() then starts it.
    manager.switchEngine(EngineType::rnnoise);
    manager.toggle();
    ASSERT_TRUE(manager.isActive());

    // Atomic because the main thread sets it while the producer reads it.
    std::atomic<bool> done = false;
    std::thread producer([&] {
        while (!done)
            audio.pushCaptureSamples(std::vector<float>(480, 0.3f));
    });
    for (int i = 0; i < 40; ++i) {
        // Even rounds take appleVoiceProcessing and odd ones rnnoise. As the run begins with
        // rnnoise, each of the 40 rounds is a real change, and the last one ends on rnnoise again.
        manager.switchEngine(i % 2 ? EngineType::rnnoise : EngineType::appleVoiceProcessing);
        mainLoop.runPending();
    }
    // The order matters: stop the producer, then empty the capture queue, then run what it posted
    // to the main loop. Draining while samples still come in would not reach a quiet state.
    done = true;
    producer.join();
    captureQueue.drain();
    mainLoop.runPending();
    EXPECT_TRUE(manager.isActive());
    manager.stop();
}

TEST_F(ManagerFixture, SuppressionEndsWithTheSoundServerAndStartsAgainWhenItIsBack)
{
    ConsoleRecorder log;
    auto &m = make();
    useEngine(EngineType::rnnoise);
    ASSERT_EQ(startNow(), nullptr);
    ASSERT_TRUE(audio.isCapturing());

    // The loss of the server reaches the manager through the main loop, which then ends both
    // suppression and capture.
    audio.setServerAvailable(false);
    mainLoop.runPending();
    EXPECT_FALSE(m.isActive());
    EXPECT_FALSE(audio.isCapturing());
    EXPECT_TRUE(log.contains(QStringLiteral("[DorvNoise] Sound server unavailable")));

    // No call to start() is needed: suppression was running when the server went away, so its
    // return brings back capture and an engine.
    audio.setServerAvailable(true);
    mainLoop.runPending();
    EXPECT_TRUE(m.isActive());
    EXPECT_TRUE(audio.isCapturing());
    EXPECT_NE(m.currentEngine(), nullptr);

    // Suppression the user turned off stays off.
    m.stop();
    // The server goes and returns before the loop runs, so the manager handles both changes
    // together and must still not start.
    audio.setServerAvailable(false);
    audio.setServerAvailable(true);
    mainLoop.runPending();
    EXPECT_FALSE(m.isActive());
}
