#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/FrameDenoiser.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <gtest/gtest.h>

// End to end on the private sound server of scripts/test.sh: noisy speech is played into the
// test microphone, suppression runs with the RNNoise choice, and what reaches the virtual
// device is taken from its monitor and measured.
namespace {
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Levels in dB of 10 ms frames, leaving out exact silence (before and after the playback).
std::vector<double> frameLevels(const AudioPCMBuffer &buffer)
{
    std::vector<double> levels;
    const float *s = buffer.floatChannelData(0);
    for (quint32 start = 0; start + 480 <= buffer.frameLength(); start += 480) {
        double sum = 0;
        for (quint32 i = start; i < start + 480; ++i)
            sum += double(s[i]) * s[i];
        if (sum > 0)
            levels.push_back(10 * std::log10(sum / 480));
    }
    std::sort(levels.begin(), levels.end());
    return levels;
}

// The samples with every stretch of 16 or more below -120 dBFS taken out: the silence around
// the playback (the denoiser's residue of it included), and the gaps a loaded machine leaves
// where the capture came too late for the output. Noisy speech is never that quiet that long.
AudioPCMBufferPtr withoutGaps(const std::vector<float> &samples)
{
    std::vector<float> kept;
    kept.reserve(samples.size());
    for (size_t i = 0; i < samples.size();) {
        size_t end = i;
        while (end < samples.size() && std::abs(samples[end]) < 1e-6f)
            ++end;
        if (end - i < 16)
            kept.insert(kept.end(), samples.begin() + qsizetype(i), samples.begin() + qsizetype(end));
        if (end < samples.size())
            kept.push_back(samples[end]);
        i = end + 1;
    }
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), quint32(std::max<size_t>(kept.size(), 1)));
    std::copy(kept.begin(), kept.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(quint32(kept.size()));
    return buffer;
}

double percentile(const std::vector<double> &sorted, double p)
{
    return sorted.empty() ? -200 : sorted[size_t(p * double(sorted.size() - 1))];
}
}

TEST(NoiseSoundServer, SuppressionLowersNoiseAndKeepsSpeechOnTheVirtualDevice)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "No test sound server (PULSE_SERVER)";
    for (const char *tool : {"espeak-ng", "sox", "paplay", "soxi"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    TestFolder folder;
    const QString speech = folder.file(QStringLiteral("speech.wav"));
    const QString clean = folder.file(QStringLiteral("clean.wav"));
    const QString noise = folder.file(QStringLiteral("noise.wav"));
    const QString noisy = folder.file(QStringLiteral("noisy.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speech,
                                                  QStringLiteral("The quick brown fox jumps over the lazy dog. "
                                                                 "Noise suppression keeps the voice and removes the hiss.")}));
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {speech, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                            QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("32"),
                                            QStringLiteral("-e"), QStringLiteral("floating-point"), clean,
                                            QStringLiteral("vol"), QStringLiteral("0.9"), QStringLiteral("pad"),
                                            QStringLiteral("1.5"), QStringLiteral("1.5")}));
    const auto cleanInfo = AudioFile::inspect(clean, nullptr);
    ASSERT_TRUE(cleanInfo.has_value());
    // Pink noise near -39 dBFS.
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                            QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                            QStringLiteral("32"), QStringLiteral("-e"), QStringLiteral("floating-point"),
                                            noise, QStringLiteral("synth"),
                                            QString::number(double(cleanInfo->frames) / 48000.0, 'f', 3),
                                            QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.05")}));
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {QStringLiteral("-m"), clean, noise, noisy}));

    SimulatedClock clock;
    SimulatedMainLoop mainLoop(&clock);
    MemoryPreferences preferences;
    NotificationCenter notifications;
    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    LinuxMicrophonePermission permission;
    ThreadSerialQueue captureQueue(QStringLiteral("com.dorv.audioCapture"));
    SimulatedAppPaths paths(folder.path());
    VoiceProfileManager profiles(paths);
    TestRecordingManager recordings(paths, clock);
    DorvNoiseSettings settings;
    settings.selectedEngine = DorvNoiseSettings::EngineType::rnnoise;
    settings.inputDeviceUID = QStringLiteral("test_microphone");
    preferences.setData(DorvNoiseManager::settingsKey, QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact));
    DorvNoiseServices services;
    services.preferences = &preferences;
    services.mainLoop = &mainLoop;
    services.notifications = &notifications;
    services.audio = &audio;
    services.microphone = &permission;
    services.captureQueue = &captureQueue;
    services.voiceProfiles = &profiles;
    services.testRecordings = &recordings;
    ConsoleRecorder log;
    DorvNoiseManager manager(std::move(services));
    std::exception_ptr startError;
    manager.start([&](std::exception_ptr error) { startError = error; });
    ASSERT_EQ(startError, nullptr) << manager.errorMessageText().toStdString();
    ASSERT_TRUE(manager.isActive());
    EXPECT_EQ(manager.settings().outputDeviceUID, QStringLiteral("dorv_virtual_microphone"));

    // What leaves the virtual device, taken from its monitor as a meeting app would take it.
    std::mutex receivedMutex;
    std::vector<float> received;
    received.reserve(60 * 48000);
    std::atomic<size_t> receivedCount = 0;
    QString monitorError;
    auto monitor = audio.startCapture(
        {0, QStringLiteral("dorv_virtual_microphone.monitor"), QString()}, 48000, 1,
        [&](const CapturedAudio &captured) {
            const auto buffer = VirtualAudioRouter::convertToFloatBuffer(captured);
            if (!buffer)
                return;
            const float *samples = buffer->floatChannelData(0);
            std::lock_guard lock(receivedMutex);
            received.insert(received.end(), samples, samples + buffer->frameLength());
            receivedCount = received.size();
        },
        &monitorError);
    ASSERT_NE(monitor, nullptr) << monitorError.toStdString();
    manager.toggleTestRecording();
    ASSERT_TRUE(manager.isRecording());
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=mic_feed"), noisy});
    ASSERT_TRUE(player.waitForStarted());
    ASSERT_TRUE(player.waitForFinished(120000));
    // A loaded machine hands the capture over late, so the output is waited for by its samples,
    // never for a time: first until the test recording of the microphone holds half a second of
    // silence after the playback (the engine has had every buffer), then until the monitor has
    // delivered two seconds more, beyond the second that the processed queue holds.
    EXPECT_TRUE(eventually([&] {
        const auto raw = manager.router().originalBuffers();
        size_t silence = 0;
        for (auto it = raw.rbegin(); it != raw.rend(); ++it) {
            const float *s = (*it)->floatChannelData(0);
            for (quint32 i = (*it)->frameLength(); i-- > 0;) {
                if (s[i] != 0.0f)
                    return silence >= 24000;
                ++silence;
            }
        }
        return false;
    }));
    const size_t heardBefore = receivedCount;
    EXPECT_TRUE(eventually([&] { return receivedCount >= heardBefore + 2 * 48000; }));
    monitor.reset();
    manager.toggleTestRecording();
    captureQueue.drain();
    mainLoop.runPending();

    QString error;
    const auto input = AudioFile::readWhole(noisy, &error);
    ASSERT_NE(input, nullptr) << error.toStdString();
    const auto output = withoutGaps(received);
    const auto in = frameLevels(*input);
    const auto processed = frameLevels(*output);
    ASSERT_GT(processed.size(), in.size() / 2) << "of " << in.size() << " frames played, only these came through";
    const double noiseDrop = percentile(processed, 0.1) - percentile(in, 0.1);
    const double speechChange = percentile(processed, 0.95) - percentile(in, 0.95);
    RecordProperty("noise_drop_db", QString::number(noiseDrop, 'f', 1).toStdString());
    RecordProperty("speech_change_db", QString::number(speechChange, 'f', 1).toStdString());
    std::cout << "noise " << noiseDrop << " dB, speech " << speechChange << " dB (" << processed.size() << " of "
              << in.size() << " frames came through)\n";
    EXPECT_LE(noiseDrop, -10.0);
    // The speexdsp stand-in, used where RNNoise is not built, takes about 2 dB off speech peaks.
    EXPECT_NEAR(speechChange, 0.0, RNNoiseFrameDenoiserLibrary::isAvailable() ? 1.0 : 2.5);

    // The raw test recording is saved as 48 kHz one-channel float.
    const TestRecording saved = manager.saveTestRecording();
    QProcess soxi;
    soxi.start(QStringLiteral("soxi"), {*recordings.audioFileURL(saved.id)});
    ASSERT_TRUE(soxi.waitForFinished());
    const QString info = QString::fromUtf8(soxi.readAllStandardOutput());
    EXPECT_TRUE(info.contains(QStringLiteral("Sample Rate    : 48000")));
    EXPECT_TRUE(info.contains(QStringLiteral("Channels       : 1")));
    EXPECT_TRUE(info.contains(QStringLiteral("32-bit Floating Point PCM")));

    // Playback goes to the speakers, never into the meeting, and ends by itself.
    manager.router().loadBuffersForPlayback({AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 4800)},
                                            AudioFormat::standard(48000, 1));
    manager.router().recordedBuffers().front()->setFrameLength(4800);
    manager.toggleTestPlayback();
    EXPECT_TRUE(manager.router().isPlaying());
    EXPECT_TRUE(log.containsSubstring(QStringLiteral("[VirtualAudioRouter] Found speaker device: Test Speakers")));
    EXPECT_TRUE(mainLoop.waitUntil([&] { return !manager.router().isPlaying(); }, std::chrono::seconds(30)));
    manager.stop();
}
