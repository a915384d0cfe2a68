/*
 * Speaks synthetic speech through a real sound server, records it and runs the recording through
 * the voice gate in placeholder mode. One capture fills a single growing sample buffer for the
 * whole test, guarded by a mutex, and callers cut their stretch out of it by sample position. Six
 * spoken phrases become embeddings and then the stored profile, which has to exist before the
 * engines are built. Each test voice then goes block by block through an engine of its own, and
 * the similarities seen on the way are collected and printed.
 */
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceIsolationEngine.h"
#include "Audio/VoiceProfile/VoiceProfile.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Audio/AudioPCMBuffer.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Blocks until the program ends. A failure is recorded with the program's error output but does
// not end the test, so callers have to look at the result.
bool runIsolationTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The exit code means something only once the process has finished, so the wait is tested
    // first. It is also false when the program could not be started or takes longer than 120 s.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Everything the test microphone hears, as 48 kHz mono.
class IsolationCapture {
public:
    explicit IsolationCapture(PulseAudioSystem &audio, const AudioDevice &input)
    {
        QString error;
        m_stream = audio.startCapture(
            input, rate, 1,
            [this](const CapturedAudio &audio) {
                // The smaller of the announced frame count and what the bytes can hold, so the
                // copy below never reads past the data: 1920 bytes are 480 mono floats.
                const qint64 frames = std::min<qint64>(audio.frameCount, audio.data.size() / qint64(sizeof(float)));
                std::lock_guard lock(m_mutex);
                const size_t at = m_samples.size();
                m_samples.resize(at + size_t(frames));
                std::memcpy(m_samples.data() + at, audio.data.constData(), size_t(frames) * sizeof(float));
            },
            &error);
        // A constructor cannot use the ASSERT macros, so a failed start is only recorded here.
        EXPECT_TRUE(m_stream) << error.toStdString();
    }

    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_samples.size();
    }
    // Returns a copy made under the lock, so the caller can work on it while the capture goes on.
    // A start beyond the end is clamped and gives an empty vector.
    std::vector<float> since(size_t from) const
    {
        std::lock_guard lock(m_mutex);
        return {m_samples.begin() + qsizetype(std::min(from, m_samples.size())), m_samples.end()};
    }

    static constexpr double rate = 48000;

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    // Declared last and therefore destroyed first, while the mutex and the samples its callback
    // uses still exist.
    std::unique_ptr<AudioCaptureStream> m_stream;
};

// Speaks the text with espeak-ng into the sink behind the test microphone and returns what the
// microphone heard, up to half a second after the playback ended.
std::vector<float> speakIntoTheMicrophone(IsolationCapture &capture, const QString &file, const QString &text,
                                          const QStringList &voice)
{
    // The speech is written to a file before the position is taken, so the time espeak-ng needs
    // does not end up in the returned samples.
    if (!runIsolationTool(QStringLiteral("espeak-ng"), voice + QStringList{QStringLiteral("-w"), file, text}))
        return {};
    const size_t before = capture.size();
    if (!runIsolationTool(QStringLiteral("paplay"), {QStringLiteral("--device=mic_feed"), file}))
        return {};
    // Sound may still be on its way to the microphone when paplay returns, so the wait is for
    // 24000 more samples (half of 48000) counted from here.
    const size_t played = capture.size();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (capture.size() < played + size_t(IsolationCapture::rate / 2)) {
        // This is real time, not the simulated clock. Without the limit, a capture that delivers
        // nothing would keep the loop running forever.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the capture stalled";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return capture.since(before);
}

} // namespace

// A profile enrolled in placeholder mode (no embedding model) from the six phrases, spoken by
// espeak-ng through the test sound server, and then the same voice speaking live. The 0.32 s
// windows' placeholder similarities to the enrolment mostly lie below the default threshold,
// for the enrolled voice as for another (the figures are printed), so placeholder embeddings
// cannot tell them apart; every window of the enrolled voice must still open the gate.
TEST(VoiceIsolationSoundServer, PlaceholderModeLetsTheEnrolledVoiceThrough)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "No test sound server (PULSE_SERVER)";
    for (const char *tool : {"espeak-ng", "paplay"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    const std::optional<AudioDevice> input = audio.defaultDevice(AudioDirection::input);
    ASSERT_TRUE(input.has_value());
    IsolationCapture capture(audio, *input);

    TestFolder folder;
    SimulatedAppPaths paths{folder.path()};
    SimulatedClock clock;
    OpenCvModelRunner runner;
    SpeakerEmbeddingExtractor extractor(std::nullopt, runner);
    ASSERT_FALSE(extractor.hasModel());
    VoiceProfileManager profiles{paths, clock};

    std::vector<std::vector<float>> embeddings;
    for (int i = 0; i < trainingPhrases().size(); ++i) {
        const std::vector<float> heard = speakIntoTheMicrophone(
            capture, folder.file(QStringLiteral("phrase%1.wav").arg(i)), trainingPhrases()[i].text, {});
        // More than one second must have been heard; this also stops the test when a tool failed
        // and the result is empty.
        ASSERT_GT(heard.size(), size_t(IsolationCapture::rate));
        const auto embedding = extractor.extractEmbedding(heard, IsolationCapture::rate);
        ASSERT_TRUE(embedding.has_value());
        embeddings.push_back(*embedding);
    }
    // Stored before the engines below are created, because an engine takes its profile from the
    // manager on construction.
    profiles.createProfile(embeddings, {});
    ASSERT_TRUE(profiles.currentEmbedding().has_value());

    struct Voice {
        const char *name;
        QStringList arguments;
        std::vector<float> similarities;
        // Comparisons after which the engine did not report a match.
        int unmatched = 0;
    };
    // No arguments means the same espeak-ng default voice that spoke the phrases; the second entry
    // picks another variant and pitch.
    Voice voices[] = {{"enrolled voice", {}, {}},
                      {"another voice",
                       {QStringLiteral("-v"), QStringLiteral("en+f3"), QStringLiteral("-p"), QStringLiteral("80")},
                       {}}};
    const QString sentence = QStringLiteral("Let us meet tomorrow morning to go over the quarterly numbers "
                                            "together, and bring the latest figures from the sales team.");
    for (Voice &voice : voices) {
        const std::vector<float> heard =
            speakIntoTheMicrophone(capture, folder.file(QStringLiteral("live.wav")), sentence, voice.arguments);
        ASSERT_GT(heard.size(), size_t(IsolationCapture::rate));
        VoiceIsolationEngine engine(&profiles, &extractor, &clock);
        engine.setSuppressionStrength(0.8f);
        // Nothing in this test advances the simulated clock and the blocks are fed as fast as the
        // loop runs, so time has to come from the samples.
        engine.setTimedBySamples(true);
        engine.start(IsolationCapture::rate);
        // The live capture's blocks; a comparison shows as a new similarity.
        const size_t block = size_t(IsolationCapture::rate * audioCaptureBlockSeconds);
        float last = engine.lastSimilarity();
        // A remainder shorter than one block at the end of the recording is not fed.
        for (size_t at = 0; at + block <= heard.size(); at += block) {
            auto buffer = AudioPCMBuffer::make(AudioFormat::standard(IsolationCapture::rate, 1), quint32(block));
            buffer->setFrameLength(quint32(block));
            std::copy_n(heard.begin() + qsizetype(at), block, buffer->floatChannelData(0));
            engine.process(buffer);
            // Read straight after the block that may have caused it, so the match state below
            // belongs to this comparison.
            if (engine.lastSimilarity() != last) {
                last = engine.lastSimilarity();
                voice.similarities.push_back(last);
                voice.unmatched += !engine.isVoiceMatched();
            }
        }
        engine.stop();
        std::vector<float> sorted = voice.similarities;
        std::sort(sorted.begin(), sorted.end());
        // Without a comparison the unmatched count would be 0 and prove nothing, and front() and
        // back() need at least one value.
        ASSERT_FALSE(sorted.empty()) << voice.name << ": no window was compared";
        // Equality counts as reaching the threshold, as it does in the engine. This number may be
        // far below the matched windows, since placeholder mode does not mute for similarity.
        const auto matched =
            std::count_if(sorted.begin(), sorted.end(), [&](float s) { return s >= engine.similarityThreshold(); });
        std::printf("[ measured ] %s: %zu windows, similarity min %.3f median %.3f max %.3f, %td at or above %.2f\n",
                    voice.name, sorted.size(), double(sorted.front()), double(sorted[sorted.size() / 2]),
                    double(sorted.back()), matched, double(engine.similarityThreshold()));
    }
    // Only the enrolled voice is judged; the figures of the other are printed for comparison.
    EXPECT_EQ(voices[0].unmatched, 0) << "windows of the enrolled voice were muted";
}
