/*
 * Exercises the sound system against a real PulseAudio server: listing devices, playing,
 * capturing, noticing other recorders, and behaving without a server. Tests that need the server
 * are skipped when PULSE_SERVER is empty, and the devices they look for by name must exist on it.
 * Results that arrive through callbacks or from the server are polled with eventually() instead of
 * being expected at once. The tests that change environment variables put the earlier values back,
 * since later tests in the same process read them.
 */
#include "Platform/Audio/PulseAudioSystem.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

// These run against the private sound server that scripts/test.sh starts (PULSE_SERVER).
namespace {
struct PulseFixture : ::testing::Test {
    // A skip here keeps the test body from running, so the bodies can use the connection without
    // checking it. Each test gets a new one.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "No test sound server (PULSE_SERVER)";
        system = std::make_unique<PulseAudioSystem>();
        ASSERT_TRUE(system->isConnected());
    }

    // Returns a copy of the first match, so the result does not depend on the list it was found
    // in.
    std::optional<AudioDevice> find(AudioDirection direction, const QString &description)
    {
        for (const auto &device : system->devices(direction)) {
            if (device.description == description)
                return device;
        }
        return std::nullopt;
    }

    std::unique_ptr<PulseAudioSystem> system;
};

QStringList descriptions(const std::vector<AudioDevice> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out << d.description;
    return out;
}
}

TEST_F(PulseFixture, ListsDevicesWithoutMonitorsAndTheDefaultInput)
{
    const QStringList inputs = descriptions(system->devices(AudioDirection::input));
    EXPECT_TRUE(inputs.contains(QStringLiteral("Test Microphone")));
    // PulseAudio offers every sink's monitor as a source described as "Monitor of ...", which
    // would otherwise show up among the microphones.
    EXPECT_FALSE(std::any_of(inputs.begin(), inputs.end(), [](const QString &d) { return d.startsWith(QStringLiteral("Monitor of")); }));
    const QStringList outputs = descriptions(system->devices(AudioDirection::output));
    EXPECT_TRUE(outputs.contains(QStringLiteral("Dorv Virtual Microphone")));
    EXPECT_TRUE(outputs.contains(QStringLiteral("Test Speakers")));
    EXPECT_EQ(system->defaultDevice(AudioDirection::input)->name, QStringLiteral("test_microphone"));
}

TEST_F(PulseFixture, PlaysIntoASinkAndCapturesItsMonitorAsFloat)
{
    // Play a 1 kHz tone into the speakers' sink and capture that sink's monitor: the sound
    // server delivers 48 kHz one-channel float as asked.
    const auto speakers = find(AudioDirection::output, QStringLiteral("Test Speakers"));
    ASSERT_TRUE(speakers.has_value());
    // Counts frames, not samples, so both channels get the same value. At 48000 frames a second,
    // one cycle of the tone takes 48 frames.
    std::atomic<quint64> phase{0};
    QString error;
    auto playback = system->startPlayback(
        speakers, 48000, 2,
        [&phase](float *const *channels, int count, quint32 frames) {
            for (quint32 i = 0; i < frames; ++i) {
                const float v = 0.5f * float(std::sin(2 * M_PI * 1000 * double(phase++) / 48000));
                for (int c = 0; c < count; ++c)
                    channels[c][i] = v;
            }
        },
        &error);
    ASSERT_NE(playback, nullptr) << error.toStdString();

    // PulseAudio names a sink's monitor source after the sink, with ".monitor" added. Device lists
    // leave monitors out, so this one is put together by hand.
    AudioDevice monitor{0, speakers->name + QStringLiteral(".monitor"), QString()};
    std::mutex mutex;
    double peak = 0;
    qint64 frames = 0;
    AudioStreamDescription seen;
    auto capture = system->startCapture(
        monitor, 48000, 1,
        [&](const CapturedAudio &audio) {
            // The capture callback and the polling below share these variables, so both take the
            // lock.
            std::lock_guard lock(mutex);
            seen = audio.description;
            const auto *samples = reinterpret_cast<const float *>(audio.data.constData());
            // With one channel, a frame is one sample and the frame count can serve as the index.
            for (qint64 i = 0; i < audio.frameCount; ++i)
                peak = std::max(peak, double(std::fabs(samples[i])));
            frames += audio.frameCount;
        },
        &error);
    ASSERT_NE(capture, nullptr) << error.toStdString();
    // More than 48000 frames means over a second of capture. The tone's amplitude is 0.5, so a
    // peak above 0.4 shows that the tone came through and not just silence.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return frames > 48000 && peak > 0.4;
    }));
    // Declared after the streams, the lock is released before they are destroyed, so a callback
    // waiting for it can still finish.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.sampleRate, 48000);
    EXPECT_EQ(seen.channelsPerFrame, 1u);
    EXPECT_TRUE(seen.isFloat);
}

TEST_F(PulseFixture, ReportsAnotherProcessRecordingButNotOurOwn)
{
    // A microphone of its own, so that other tests' use of the test microphone does not count.
    const auto microphone = find(AudioDirection::input, QStringLiteral("Spare Microphone"));
    ASSERT_TRUE(microphone.has_value());
    const QString name = QStringLiteral("Spare Microphone");
    QString error;
    // The stream is kept in a variable so that this process is still recording when the list is
    // read.
    auto own = system->startCapture(*microphone, 48000, 1, [](const CapturedAudio &) {}, &error);
    ASSERT_NE(own, nullptr);
    const auto before = system->inputsInUseByOtherProcesses();
    EXPECT_EQ(std::find(before.begin(), before.end(), name), before.end());

    QProcess recorder;
    // A separate program records here, so the server sees another client. It takes the source's
    // name, while the list is searched for the description.
    recorder.start(QStringLiteral("parecord"), {QStringLiteral("--device=spare_microphone"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(recorder.waitForStarted());
    auto inUse = [&] {
        const auto list = system->inputsInUseByOtherProcesses();
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    EXPECT_TRUE(eventually(inUse));
    recorder.terminate();
    recorder.waitForFinished();
    // The server may report the end of the recording a little after the process has gone, hence
    // the polling.
    EXPECT_TRUE(eventually([&] { return !inUse(); }));
}

TEST_F(PulseFixture, CaptureOfAMissingDeviceFails)
{
    QString error;
    auto capture = system->startCapture({0, QStringLiteral("no_such_source"), QString()}, 48000, 1,
                                        [](const CapturedAudio &) {}, &error);
    EXPECT_EQ(capture, nullptr);
    EXPECT_FALSE(error.isEmpty());
}

TEST(PulseAudioSystem, WithoutAServerListsNothingAndStartsNothing)
{
    // A socket in a fresh folder of this test's, where no server can run.
    const TestFolder folder;
    // The real address is parked in a second variable and put back as soon as the object is made,
    // so only this object is pointed at the empty folder.
    qputenv("PULSE_SERVER_SAVED", qgetenv("PULSE_SERVER"));
    qputenv("PULSE_SERVER", "unix:" + folder.file(QStringLiteral("native")).toLocal8Bit());
    PulseAudioSystem system;
    qputenv("PULSE_SERVER", qgetenv("PULSE_SERVER_SAVED"));
    // Writing back an unset variable leaves it set but empty, so it is removed again.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        qunsetenv("PULSE_SERVER");
    qunsetenv("PULSE_SERVER_SAVED");
    EXPECT_FALSE(system.isConnected());
    EXPECT_TRUE(system.devices(AudioDirection::input).empty());
    QString error;
    EXPECT_EQ(system.startCapture({}, 48000, 1, [](const CapturedAudio &) {}, &error), nullptr);
    EXPECT_EQ(system.startPlayback(std::nullopt, 48000, 2, [](float *const *, int, quint32) {}, &error), nullptr);
}

// The program connects once its first frame is drawn: handlers set before are not told of that
// first connection, and a call made meanwhile waits for it.
TEST(PulseAudioSystem, ConnectsInBackgroundWithoutNewsOfTheFirstConnection)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "No test sound server (PULSE_SERVER)";
    PulseAudioSystem system;
    std::atomic<int> news{0};
    const int handler = system.addServerStateHandler([&news](bool) { ++news; });
    system.connectInBackground();
    // The repeated call must neither disturb the connection under way nor cause news of its own.
    system.connectInBackground();
    EXPECT_TRUE(system.isConnected());
    EXPECT_FALSE(system.devices(AudioDirection::output).empty());
    // Read only after the calls above have waited for the connection, when any news of it would
    // have been counted.
    EXPECT_EQ(news.load(), 0);
    // The handler refers to the counter, which is destroyed before the system, so it must be
    // removed while both still exist.
    system.removeServerStateHandler(handler);
}

// The socket watched while the server is away: a local socket's path, or none for an address
// that is not one local socket (those are left to the back-off).
TEST(PulseAudioSystem, WatchesTheSocketOfALocalServerOnly)
{
    // An empty result stands for no single local socket: a TCP address, a bare host name, a list
    // of two servers, or an address with a prefix in braces.
    const struct {
        QByteArray server;
        QString socket;
    } cases[] = {
        {"unix:/run/user/7/pulse/native", QStringLiteral("/run/user/7/pulse/native")},
        {"/tmp/sound/native", QStringLiteral("/tmp/sound/native")},
        {"tcp:localhost:4713", {}},
        {"localhost", {}},
        {"unix:/a/native unix:/b/native", {}},
        {"{0123456789abcdef}unix:/a/native", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PulseAudioSystem::socketPath(c.server), c.socket) << c.server.toStdString();

    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray pulseRuntime = qgetenv("PULSE_RUNTIME_PATH");
    qputenv("XDG_RUNTIME_DIR", "/run/user/7");
    qunsetenv("PULSE_RUNTIME_PATH");
    // With no address given, the path comes from the environment: "pulse/native" below
    // XDG_RUNTIME_DIR.
    EXPECT_EQ(PulseAudioSystem::socketPath({}), QStringLiteral("/run/user/7/pulse/native"));
    // XDG_RUNTIME_DIR is still set here, so the result shows that PULSE_RUNTIME_PATH wins; only
    // "native" is added to it.
    qputenv("PULSE_RUNTIME_PATH", "/srv/pulse");
    EXPECT_EQ(PulseAudioSystem::socketPath({}), QStringLiteral("/srv/pulse/native"));
    for (const auto &[name, value] :
         {std::pair("XDG_RUNTIME_DIR", runtime), std::pair("PULSE_RUNTIME_PATH", pulseRuntime)}) {
        // A null value means that the variable was not set at all, unlike one set to empty text,
        // and each case is restored as it was.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}
