/*
 * Runs the SpeechBrain engine against a scripted service on a real socket, with processes and time
 * simulated. Starting the engine leaves the connecting to a background task, which launches the
 * service through the manager, sends the voice embedding and threshold, and marks the engine
 * ready. From then on process gathers incoming audio into chunks, sends them and plays the
 * replies. Tests therefore call waitForConnectTasks before they look at the connection. Sample
 * ramps are used as audio, so that a gap, repeat or shift in the output shows in the values.
 */
#include "Audio/SpeechBrain/SpeechBrainEngine.h"
#include "Audio/SpeechBrain/SpeechBrainSocketConnection.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "FakeSpeechBrainService.h"
#include "Platform/Runtime/Console.h"
#include "ServiceManagerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <condition_variable>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Returns the message of what was thrown, or an empty string when the work went through.
QString failureOf(const std::function<void()> &work)
{
    try {
        work();
        return {};
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    }
}

// A set-up service whose every launch brings up a scripted service on the real socket.
struct EngineFixture : ServiceManagerFixture {
    // The setup marker is not written here; a test that wants a connection calls markSetUp before
    // it starts the engine.
    explicit EngineFixture(FakeSpeechBrainService::Handler handler = FakeSpeechBrainService::echo,
                           bool withProfile = true)
        : handler(std::move(handler))
    {
        // Stored before the fixture's own profile manager is built, so it is already in the folder
        // by then.
        if (withProfile)
            writeProfile(std::vector<float>(192, 0.25f));
        profiles = std::make_unique<VoiceProfileManager>(paths);
        // Runs on the engine's connect task. A relaunch replaces the scripted service, so its
        // requests and connection count start again from nothing.
        children.setScript([this](const ChildProcessRequest &) {
            onLaunch();
            // this->handler is the member; the constructor's parameter of the same name has been
            // moved from.
            service = std::make_unique<FakeSpeechBrainService>(manager->socketPath(), this->handler);
            return announcing();
        });
        engine = std::make_unique<SpeechBrainEngine>(manager.get(), profiles.get(), &clock);
    }

    ~EngineFixture()
    {
        // The engine goes before the manager stops the service, because it holds a plain pointer
        // to that manager.
        engine.reset();
        manager->stopService();
    }

    void markSetUp()
    {
        QDir().mkpath(service_("venv/bin"));
        // Two empty files are enough to make the manager take the setup as done.
        for (const QString &name :
             {QString("venv/bin/python3"), QString(SpeechBrainServiceManager::setupCompleteMarker)}) {
            QFile file(service_(name));
            file.open(QIODevice::WriteOnly);
        }
    }

    // The member named service hides the base method of that name, hence the second name.
    QString service_(const QString &name) const { return ServiceManagerFixture::service(name); }

    void writeProfile(const std::vector<float> &embedding)
    {
        VoiceProfileManager(paths).createProfile({embedding}, {});
    }

    static AudioPCMBufferPtr buffer(const std::vector<float> &samples, double rate = 48000)
    {
        auto made = AudioPCMBuffer::make(AudioFormat::standard(rate, 1), quint32(samples.size()));
        made->setFrameLength(quint32(samples.size()));
        std::copy(samples.begin(), samples.end(), made->floatChannelData(0));
        return made;
    }

    static std::vector<float> channel(const AudioPCMBufferPtr &buffer)
    {
        const float *data = buffer->floatChannelData(0);
        return std::vector<float>(data, data + buffer->frameLength());
    }

    static std::vector<float> ramp(size_t count, float from)
    {
        std::vector<float> values(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = from + float(i);
        return values;
    }

    std::vector<FakeSpeechBrainService::Request> requestsOfType(uint32_t type) const
    {
        std::vector<FakeSpeechBrainService::Request> found;
        // Nothing has been launched yet when this is null, and the result is then empty.
        if (service) {
            for (const auto &request : service->requests())
                if (request.type == type)
                    found.push_back(request);
        }
        return found;
    }

    FakeSpeechBrainService::Handler handler;
    std::function<void()> onLaunch = [] {};
    std::unique_ptr<FakeSpeechBrainService> service;
    std::unique_ptr<VoiceProfileManager> profiles;
    std::unique_ptr<SpeechBrainEngine> engine;
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    // Values above 127 are narrowed to char, which keeps the byte pattern.
    for (int value : values)
        result.append(char(value));
    return result;
}

} // namespace

TEST(SpeechBrainEngine, PassesACopyThroughUntilConnected)
{
    EngineFixture f;
    ConsoleRecorder console;
    // Setup is missing, yet start does not throw: the failure appears in the connect task and is
    // only logged.
    f.engine->start(48000);
    EXPECT_TRUE(f.engine->isProcessing());
    f.engine->waitForConnectTasks();
    EXPECT_TRUE(console.contains("[SpeechBrainEngine] Failed to start service: "
                                 "SpeechBrain setup is required. Please run setup first."));
    const auto input = EngineFixture::buffer(EngineFixture::ramp(512, 1));
    const auto output = f.engine->process(input);
    // Compares pointers: the engine hands out a new buffer with equal samples, not the caller's
    // own.
    EXPECT_NE(output, input);
    EXPECT_EQ(EngineFixture::channel(output), EngineFixture::channel(input));

    f.engine->stop();
    EXPECT_EQ(f.engine->process(input), input) << "a stopped engine returns its input itself";
}

TEST(SpeechBrainEngine, StartWithoutAVoiceProfileChangesNothing)
{
    EngineFixture f(FakeSpeechBrainService::echo, /*withProfile=*/false);
    f.markSetUp();
    EXPECT_EQ(failureOf([&] { f.engine->start(44100); }),
              "No voice profile found. Please set up your voice profile first.");
    EXPECT_FALSE(f.engine->isProcessing());
    // The refused start asked for 44100, so the rate still being 48000 shows that nothing was
    // taken over.
    EXPECT_EQ(f.engine->sampleRate(), 48000);
    EXPECT_EQ(f.children.launchCount(), 0);
}

TEST(SpeechBrainEngine, SendsTenthOfASecondChunksAndPlaysTheRepliesOneChunkLate)
{
    EngineFixture f;
    f.markSetUp();
    ConsoleRecorder console;
    f.engine->start(44100);
    f.engine->waitForConnectTasks();
    ASSERT_TRUE(f.engine->isServiceReady());
    EXPECT_TRUE(console.contains("[SpeechBrainEngine] Connected to service"));
    // A tenth of 44100 samples.
    EXPECT_EQ(f.engine->chunkLength(), 4410);
    ASSERT_EQ(f.requestsOfType(1).size(), 1u);
    // 192 numbers in a list have 191 commas between them.
    EXPECT_EQ(f.requestsOfType(1)[0].payload.count(','), 191);
    ASSERT_EQ(f.requestsOfType(3).size(), 1u);
    // These bytes are 0.5 as a big-endian 32-bit float.
    EXPECT_EQ(f.requestsOfType(3)[0].payload, bytes({0x3F, 0x00, 0x00, 0x00}));

    std::vector<float> heard;
    // 20 buffers of 441 samples make 8820, exactly two chunks.
    for (int i = 0; i < 20; ++i) {
        const auto output = f.engine->process(EngineFixture::buffer(EngineFixture::ramp(441, float(i * 441)), 44100));
        const auto samples = EngineFixture::channel(output);
        heard.insert(heard.end(), samples.begin(), samples.end());
    }
    const auto chunks = f.requestsOfType(2);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].payload.size(), 4410 * 4);
    // Silence until the first reply, then the echoed stream from its start.
    EXPECT_EQ(std::vector<float>(heard.begin(), heard.begin() + 4410 - 441), std::vector<float>(4410 - 441, 0.0f));
    // The tenth buffer completes the first chunk and already plays the start of its reply. Nine
    // buffers, 3969 samples, are therefore silent, and the remaining 8820 - 3969 = 4851 are the
    // ramp from 0.
    EXPECT_EQ(std::vector<float>(heard.begin() + 4410 - 441, heard.end()), EngineFixture::ramp(4410 + 441, 0));
}

TEST(SpeechBrainEngine, AFailedChunkIsPlayedUnprocessedAndTheEngineReconnects)
{
    // Atomic because the handler reads it on a serving thread while the test changes it.
    std::atomic<bool> broken = false;
    EngineFixture f([&broken](const FakeSpeechBrainService::Request &request) -> std::optional<QByteArray> {
        if (request.type == 2 && broken)
            return std::nullopt;
        if (request.type == 2) {
            // Processed: halved.
            auto samples = SpeechBrainSocketConnection::samplesFromPayload(request.payload);
            for (float &s : samples)
                s *= 0.5f;
            return FakeSpeechBrainService::reply(2, SpeechBrainSocketConnection::samplePayload(samples));
        }
        return FakeSpeechBrainService::echo(request);
    });
    f.markSetUp();
    ConsoleRecorder console;
    f.engine->start(48000);
    f.engine->waitForConnectTasks();
    ASSERT_TRUE(f.engine->isServiceReady());
    // Ten buffers of 480 fill one chunk of 4800. The last of these calls already plays samples 0
    // to 479 of the reply.
    for (int i = 0; i < 10; ++i)
        f.engine->process(EngineFixture::buffer(EngineFixture::ramp(480, float(i * 480))));
    ASSERT_EQ(f.requestsOfType(2).size(), 1u);

    broken = true;
    std::vector<float> heard;
    for (int i = 10; i < 20; ++i) {
        const auto samples =
            EngineFixture::channel(f.engine->process(EngineFixture::buffer(EngineFixture::ramp(480, float(i * 480)))));
        heard.insert(heard.end(), samples.begin(), samples.end());
    }
    EXPECT_TRUE(console.contains("[SpeechBrainEngine] Processing error: Connection closed by service"));
    EXPECT_FALSE(f.engine->isServiceReady());
    // The rest of the processed first chunk, then the failed one as it came in: no gap, no repeat.
    std::vector<float> expected;
    // Samples 480 to 4799 fill the next nine buffers. The tenth completes the chunk that fails and
    // plays its first 480 samples unchanged.
    for (int k = 480; k < 4800; ++k)
        expected.push_back(float(k) * 0.5f);
    const auto unprocessed = EngineFixture::ramp(480, 4800);
    expected.insert(expected.end(), unprocessed.begin(), unprocessed.end());
    EXPECT_EQ(heard, expected);

    // Played on behind the failed chunk while the engine waits 2 s to reconnect.
    std::vector<float> later;
    for (int i = 20; i < 30; ++i) {
        const auto samples =
            EngineFixture::channel(f.engine->process(EngineFixture::buffer(EngineFixture::ramp(480, float(i * 480)))));
        later.insert(later.end(), samples.begin(), samples.end());
    }
    // Goes on at 5280 = 4800 + 480. The end of this stretch, from 9600, comes from audio that
    // arrived after the failure.
    EXPECT_EQ(later, EngineFixture::ramp(4800, 5280));
    EXPECT_EQ(f.children.launchCount(), 1);

    broken = false;
    // Passing the virtual time does nothing by itself; the process call that follows starts the
    // new connect task.
    f.clock.advanceMs(2000);
    f.engine->process(EngineFixture::buffer(EngineFixture::ramp(480, 0)));
    f.engine->waitForConnectTasks();
    EXPECT_TRUE(f.engine->isServiceReady());
    // Both connections were made to the same scripted service, as a relaunch would have started a
    // new count.
    EXPECT_EQ(f.service->connectionCount(), 2);
    EXPECT_EQ(f.children.launchCount(), 1) << "a service that still answers is not restarted";
}

TEST(SpeechBrainEngine, AServiceThatRefusesIsRestartedOnce)
{
    EngineFixture f;
    f.markSetUp();
    f.engine->start(48000);
    f.engine->waitForConnectTasks();
    ASSERT_TRUE(f.engine->isServiceReady());
    ASSERT_EQ(f.children.launchCount(), 1);

    // The service dies; the manager still believes in it.
    f.clock.advanceMs(2000);
    // Ends the open connection and the listener. With the socket file removed as well, a new
    // attempt has nothing to reach.
    f.service->stop();
    QFile::remove(f.manager->socketPath());
    // The tenth buffer fills a chunk, and sending it fails. The clock was moved on beforehand, so
    // the reconnect starts without a further wait.
    for (int i = 0; i < 10; ++i)
        f.engine->process(EngineFixture::buffer(EngineFixture::ramp(480, 0)));
    EXPECT_FALSE(f.engine->isServiceReady());
    f.engine->waitForConnectTasks();
    EXPECT_TRUE(f.engine->isServiceReady()) << "reconnected to a restarted service";
    EXPECT_EQ(f.children.launchCount(), 2);

    // Chunks flow again.
    for (int i = 0; i < 10; ++i)
        f.engine->process(EngineFixture::buffer(EngineFixture::ramp(480, 0)));
    // Counts on the relaunched service alone; what the dead one received is not included.
    EXPECT_EQ(f.requestsOfType(2).size(), 1u);
}

TEST(SpeechBrainEngine, StrengthSetsTheThresholdAndSendsIt)
{
    EngineFixture f;
    f.markSetUp();
    f.engine->setSuppressionStrength(0.5f);
    // The threshold is 0.3 + 0.5 * strength, so a strength of 0.5 gives 0.55 and the ends give 0.3
    // and 0.8.
    EXPECT_EQ(f.engine->similarityThreshold(), 0.55f);
    f.engine->setSuppressionStrength(0.0f);
    EXPECT_EQ(f.engine->similarityThreshold(), 0.3f);
    f.engine->setSuppressionStrength(1.0f);
    EXPECT_EQ(f.engine->similarityThreshold(), 0.8f);

    f.engine->start(48000);
    f.engine->waitForConnectTasks();
    ASSERT_TRUE(f.engine->isServiceReady());
    f.engine->setSuppressionStrength(0.5f);
    const auto thresholds = f.requestsOfType(3);
    // One was sent while connecting, with the value set before the start, and one by the change
    // made while connected.
    ASSERT_EQ(thresholds.size(), 2u);
    EXPECT_EQ(thresholds[0].payload, SpeechBrainSocketConnection::thresholdPayload(0.8f));
    // The bytes of 0.55 as a big-endian float.
    EXPECT_EQ(thresholds[1].payload, bytes({0x3F, 0x0C, 0xCC, 0xCD}));

    // It survives a stop and is sent on the next connection.
    f.engine->stop();
    f.engine->start(48000);
    f.engine->waitForConnectTasks();
    EXPECT_EQ(f.requestsOfType(3).back().payload, bytes({0x3F, 0x0C, 0xCC, 0xCD}));
}

TEST(SpeechBrainEngine, AConnectTaskOfAnEarlierStartDropsItsResult)
{
    EngineFixture f;
    f.markSetUp();
    std::mutex mutex;
    std::condition_variable changed;
    bool launched = false;
    bool release = false;
    // Holds the connect task inside the launch until the test releases it, so that stop is sure to
    // fall in the middle of connecting.
    f.onLaunch = [&] {
        std::unique_lock lock(mutex);
        launched = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    f.engine->start(48000);
    {
        std::unique_lock lock(mutex);
        // The flag is checked as well as the signal, so it does not matter whether the launch came
        // before this wait.
        changed.wait(lock, [&] { return launched; });
    }
    // Has to return while the task is still held; if stop waited for the task, neither could go
    // on.
    f.engine->stop();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The task must be finished before its result can be judged, and before the variables it
    // refers to go out of scope.
    f.engine->waitForConnectTasks();
    EXPECT_FALSE(f.engine->isServiceReady());
    const auto input = EngineFixture::buffer(EngineFixture::ramp(480, 0));
    // Getting the same pointer back shows that the engine counts as stopped even though the late
    // task found a service.
    EXPECT_EQ(f.engine->process(input), input);
}

TEST(SpeechBrainEngine, ProcessRecording)
{
    {
        // Without setup the error is thrown to the caller, unlike in start, where it is only
        // logged.
        EngineFixture f;
        EXPECT_EQ(failureOf([&] {
                      f.engine->processRecording({1, 2}, false);
                  }),
                  "SpeechBrain setup is required. Please run setup first.");
    }
    EngineFixture f;
    f.markSetUp();
    // The engine was never started, so the call launches the service and opens a connection of its
    // own.
    EXPECT_EQ(f.engine->processRecording(EngineFixture::ramp(1000, 0), true), EngineFixture::ramp(1000, 0));
    EXPECT_EQ(f.service->connectionCount(), 1);
    const auto requests = f.service->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Type 8 with a payload of one byte comes first, 1 for the true passed above; the samples
    // follow in a frame of type 7.
    EXPECT_EQ(requests[0].raw, bytes({0, 0, 0, 8, 0, 0, 0, 1, 1}));
    EXPECT_EQ(requests[1].type, 7u);
    EXPECT_FALSE(f.engine->isServiceReady()) << "the live engine's state is not touched";
}

TEST(SpeechBrainEngine, EverythingWaitingGoesInOneChunk)
{
    EngineFixture f;
    f.markSetUp();
    f.engine->start(48000);
    f.engine->waitForConnectTasks();
    ASSERT_TRUE(f.engine->isServiceReady());
    for (int i = 0; i < 10; ++i)
        f.engine->process(EngineFixture::buffer(EngineFixture::ramp(512, 0)));
    const auto chunks = f.requestsOfType(2);
    ASSERT_EQ(chunks.size(), 1u);
    // Nine buffers of 512 are 4608 samples, short of the 4800 needed. The tenth makes 5120, and
    // all of them are sent without holding back the 320 above the chunk length.
    EXPECT_EQ(chunks[0].payload.size(), 5120 * 4);
}
