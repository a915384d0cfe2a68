#include "Audio/SpeechBrain/SpeechBrainEngine.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfile.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/ChildProcesses.h"
#include "Platform/System/ProcessRunner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <random>
#include <string>

namespace {

// The engine's exchange of one 0.1 s chunk at 48 kHz with the real service: each call hands
// over a 4,800-frame buffer, so each one sends a chunk and waits for its reply.
void BM_SpeechBrainChunkExchange(benchmark::State &state)
{
    ConsoleSilence silence;
    // Child processes are launched from a Qt thread, which needs the application object.
    static int argc = 1;
    static char name[] = "dorv_speechbrain_benchmarks";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    SimulatedAppPaths paths(dir.path());
    SystemClock clock;
    SimulatedMainLoop loop;
    QtProcessRunner commands;
    QtChildProcesses children;
    SpeechBrainServiceManager manager(&paths, &commands, &children, &clock, &loop,
                                      QStringLiteral(DORV_SPEECHBRAIN_RESOURCES));
    // The system interpreter stands in for the environment: it has numpy.
    QDir().mkpath(manager.serviceDirectory() + "/venv/bin");
    QFile::link("/usr/bin/python3", manager.serviceDirectory() + "/venv/bin/python3");
    try {
        manager.startService();
    } catch (const SpeechBrainFailure &failure) {
        static std::string reason;
        reason = failure.what();
        state.SkipWithError(reason.c_str());
        return;
    }
    const QString profileFolder = *paths.applicationSupportDirectory() + "/dorv/VoiceProfile";
    QDir().mkpath(profileFolder);
    // A whole stored profile: the manager refuses one that lacks any of its keys.
    VoiceProfile stored;
    stored.id = QUuid::createUuid();
    stored.createdAt = stored.updatedAt = QDateTime::currentDateTimeUtc();
    stored.embedding.assign(SpeakerEmbeddingExtractor::embeddingSize, 0.1f);
    stored.sampleCount = 6;
    stored.totalDuration = 45;
    stored.qualityScore = 0.9f;
    QFile profile(profileFolder + "/voice_profile.json");
    profile.open(QIODevice::WriteOnly);
    profile.write(QJsonDocument(stored.toJson()).toJson());
    profile.close();
    VoiceProfileManager profiles(paths);

    SpeechBrainEngine engine(&manager, &profiles, &clock);
    try {
        engine.start(48000);
    } catch (const std::exception &failure) {
        static std::string reason;
        reason = failure.what();
        state.SkipWithError(reason.c_str());
        manager.stopService();
        return;
    }
    engine.waitForConnectTasks();
    if (!engine.isServiceReady()) {
        state.SkipWithError("the service did not connect");
        return;
    }
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 4800);
    buffer->setFrameLength(4800);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (quint32 i = 0; i < 4800; ++i)
        buffer->floatChannelData(0)[i] = noise(random);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.process(buffer));
    if (!engine.isServiceReady())
        state.SkipWithError("an exchange failed");
    engine.stop();
    manager.stopService();
}
BENCHMARK(BM_SpeechBrainChunkExchange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
