// Offline processing of saved test recordings.
#include "Audio/Noise/AppleVoiceProcessingEngine.h"
#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/NoiseSeparation.h"
#include "Audio/Noise/RNNoiseEngine.h"
#include "Audio/Noise/TestRecordingError.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/VoiceProfile/VoiceIsolationEngine.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {
void log(const QString &line)
{
    consoleLog(QStringLiteral("[DorvNoiseManager] ") + line);
}
}

// Offline work has engine objects of its own, so that it never stops or feeds the live ones.
std::shared_ptr<DorvNoiseEngine> DorvNoiseManager::offlineEngineFor(EngineType type)
{
    // Each call makes a new engine, which its caller starts and stops.
    std::shared_ptr<DorvNoiseEngine> engine;
    switch (type) {
    case EngineType::voiceIsolation: {
        auto isolation = std::make_shared<VoiceIsolationEngine>(&m_voiceProfiles);
        isolation->setUserEmbedding(m_voiceProfiles.currentEmbedding());
        // A recording arrives faster than real time: its detector keeps sample time.
        isolation->setTimedBySamples(true);
        engine = isolation;
        break;
    }
    case EngineType::appleVoiceProcessing:
        engine = std::make_shared<AppleVoiceProcessingEngine>();
        break;
    case EngineType::rnnoise:
        engine = std::make_shared<RNNoiseEngine>(m_services.denoiser);
        break;
    // No local engine exists for this type. processTestRecording sends it to runSeparationPath, so
    // runEnginePath never gets this null, which it would dereference at once.
    case EngineType::speechBrain:
        return nullptr;
    }
    // Set before any start. RNNoiseEngine keeps the strength across stop and start, so both passes
    // of a double-pass run use the same value.
    engine->setSuppressionStrength(m_settings.suppressionStrength);
    return engine;
}

// The engine path runs to its end inside this call, while the separation path may return with
// requests still pending and end through `finish` later. Cancelling counts as a normal ending, so
// `done` then gets a null error.
void DorvNoiseManager::processTestRecording(const TestRecording &recording, Completion done)
{
    // Cleared first, or a cancel left over from an earlier run would end this one at its first
    // check.
    processingCancelled = false;
    setIsProcessing(true);
    // The posted task holds a raw `this` and can run after the manager is gone. It therefore
    // touches the manager only while this token can be locked, but calls `done` in either case.
    std::weak_ptr<int> alive = m_lifetime;
    // Every ending publishes the end of processing in a task of its own, before the caller hears.
    auto finish = [this, alive, done](std::exception_ptr error) {
        m_mainLoop.post([this, alive, done, error] {
            if (alive.lock())
                setIsProcessing(false);
            if (done)
                done(error);
        });
    };
    std::vector<AudioPCMBufferPtr> buffers;
    AudioFormat format;
    try {
        std::tie(buffers, format) = m_testRecordings.loadAudio(recording);
        if (buffers.empty())
            throw TestRecordingError::noAudioData();
    } catch (...) {
        // Loading failures, an empty recording included, reach the caller through `done` and are
        // not thrown out of this method.
        finish(std::current_exception());
        return;
    }
    if (processingCancelled) {
        log(QStringLiteral("Processing cancelled before start"));
        finish(nullptr);
        return;
    }
    const EngineType type = m_settings.selectedEngine;
    log(QStringLiteral("Processing with engine: ") + rawValue(type));
    if (type == EngineType::speechBrain) {
        // The separation path takes over `finish` and calls it itself, so calling it here as well
        // would report the end twice.
        runSeparationPath(buffers, format, finish);
        return;
    }
    try {
        runEnginePath(type, buffers, format);
    } catch (...) {
        finish(std::current_exception());
        return;
    }
    finish(nullptr);
}

namespace {

// Channel 0 of the buffer as a list (silence where it holds no float samples).
std::vector<float> channelZero(const AudioPCMBuffer &buffer)
{
    std::vector<float> out(buffer.frameLength(), 0.0f);
    if (const float *data = buffer.floatChannelData(0)) {
        // Consecutive samples of one channel lie `stride` apart. Widening the index first keeps
        // the product from wrapping at 32 bits.
        for (quint32 i = 0; i < buffer.frameLength(); ++i)
            out[i] = data[size_t(i) * buffer.stride()];
    }
    return out;
}

// One pass of a freshly started engine over the recording, fed as the live capture feeds it: in
// blocks of the capture's length, then silence until the engine's delayed tail is out. Returns
// channel 0 of what it delivered, aligned with the input and of the input's length; none when
// `beforeBuffer` stops the pass. `afterBuffer` hears each input buffer's end.
std::optional<std::vector<float>> runOfflinePass(DorvNoiseEngine &engine, const std::vector<std::vector<float>> &input,
                                                 const AudioFormat &format,
                                                 const std::function<bool(int)> &beforeBuffer,
                                                 const std::function<void(int)> &afterBuffer)
{
    const AudioFormat mono = AudioFormat::standard(format.sampleRate, 1);
    // At least one frame, because both feeding loops advance by `block` and would never end with a
    // step of zero.
    const quint32 block = quint32(std::max(1L, std::lround(format.sampleRate * audioCaptureBlockSeconds)));
    std::vector<float> delivered;
    auto feed = [&](const float *samples, quint32 count) {
        auto piece = AudioPCMBuffer::make(mono, count);
        if (!piece || !piece->floatChannelData(0))
            return;
        piece->setFrameLength(count);
        std::copy(samples, samples + count, piece->floatChannelData(0));
        // The engine may return fewer frames than it was given, or none, so the output is
        // collected as one continuous list and not matched to the input block by block.
        if (const AudioPCMBufferPtr out = engine.process(piece)) {
            const std::vector<float> samplesOut = channelZero(*out);
            delivered.insert(delivered.end(), samplesOut.begin(), samplesOut.end());
        }
    };
    size_t inputFrames = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        // The engine is left running when the pass stops here; stopping it is the caller's job.
        if (!beforeBuffer(int(i)))
            return std::nullopt;
        const std::vector<float> &samples = input[i];
        // Blocks don't span input buffers. With a block of 1000 frames, a buffer of 2500 is fed as
        // 1000, 1000 and 500, and the next buffer starts a new block.
        for (size_t from = 0; from < samples.size(); from += block)
            feed(samples.data() + from, quint32(std::min<size_t>(block, samples.size() - from)));
        inputFrames += samples.size();
        afterBuffer(int(i));
    }
    const size_t delay = size_t(std::max<qint64>(0, engine.delayFrames()));
    const std::vector<float> silence(block, 0.0f);
    // Bounded, for an engine that delivers less than it is fed.
    const size_t limit = inputFrames + delay + size_t(format.sampleRate);
    // Silence pushes out both the delay and any partial frame the engine still holds. For 48000
    // input frames at 48 kHz and a delay of 480, it runs until 48480 frames are delivered, or
    // stops once 96480 frames of silence have been fed.
    for (size_t fed = 0; delivered.size() < inputFrames + delay && fed < limit; fed += block)
        feed(silence.data(), block);
    std::vector<float> aligned(inputFrames, 0.0f);
    // Skipping the first `delay` frames removes the lag: with a delay of 480, output frame 0 comes
    // from delivered frame 480. Frames the engine never delivered stay zero, so the length always
    // equals the input's.
    for (size_t k = 0; k < inputFrames && delay + k < delivered.size(); ++k)
        aligned[k] = delivered[delay + k];
    return aligned;
}

} // namespace

// Runs on the calling thread until the result is loaded for playback. A cancelled run returns
// normally and leaves the router untouched. Exceptions pass to processTestRecording, which reports
// them.
void DorvNoiseManager::runEnginePath(EngineType type, const std::vector<AudioPCMBufferPtr> &buffers,
                                     const AudioFormat &format)
{
    auto engine = offlineEngineFor(type);
    engine->start(format.sampleRate);
    const bool doublePass = m_settings.useDoublePassFilter;
    const int n = int(buffers.size());
    log(QStringLiteral("Processing %1 buffers with %2 (%3)...")
            .arg(n)
            .arg(rawValue(type), doublePass ? QStringLiteral("double-pass") : QStringLiteral("single-pass")));
    auto ending = [&] { engine->stop(); };
    std::vector<std::vector<float>> input;
    // A null buffer becomes an empty piece, so piece numbers still match the recording's buffer
    // numbers in the log and in the result.
    for (const auto &buffer : buffers)
        input.push_back(buffer ? channelZero(*buffer) : std::vector<float>());
    auto pass1 = runOfflinePass(
        *engine, input, format,
        [&](int i) {
            if (!processingCancelled)
                return true;
            log(QStringLiteral("Processing cancelled at buffer %1/%2").arg(i + 1).arg(n));
            return false;
        },
        [&](int i) {
            // Logs every tenth buffer and the last one: for 25 buffers, after 10, 20 and 25.
            if ((i + 1) % 10 == 0 || i == n - 1)
                log(QStringLiteral("Pass 1: Processed buffer %1/%2").arg(i + 1).arg(n));
        });
    if (!pass1)
        return ending();
    // The result in the recording's buffers' lengths, channel 0 written.
    auto toBuffers = [&](const std::vector<float> &samples) {
        std::vector<AudioPCMBufferPtr> out;
        size_t at = 0;
        for (const auto &piece : input) {
            auto buffer = AudioPCMBuffer::make(format, quint32(piece.size()));
            if (!buffer || !buffer->floatChannelData(0))
                throw TestRecordingError::bufferCreationFailed();
            buffer->setFrameLength(quint32(piece.size()));
            // The index stays in range because a pass returns exactly as many samples as the
            // pieces of `input` hold together. Clamping keeps engine overshoot within full scale.
            for (size_t i = 0; i < piece.size(); ++i)
                buffer->floatChannelData(0)[i * buffer->stride()] = std::clamp(samples[at + i], -1.0f, 1.0f);
            at += piece.size();
            out.push_back(buffer);
        }
        return out;
    };
    if (!doublePass) {
        // The pass asks about cancelling only before each buffer, so a cancel during the last
        // buffer or the silent tail is caught here.
        if (processingCancelled) {
            log(QStringLiteral("Processing cancelled before playback"));
            return ending();
        }
        m_router->loadBuffersForPlayback(toBuffers(*pass1), format);
        // Read after loading, so that the published duration is the one the router reports with
        // the processed buffers in place.
        setRecordedDuration(m_router->recordedDuration());
        log(QStringLiteral("Single-pass processing complete, ready for playback"));
        return ending();
    }
    // The second pass starts from a reset engine, so nothing of the first pass's end leaks into
    // its start; it cleans the first pass's aligned result.
    engine->stop();
    // The stop just before is required: RNNoiseEngine::start returns at once on a running engine
    // and would keep the first pass's history and queues.
    engine->start(format.sampleRate);
    std::vector<std::vector<float>> pass1Pieces;
    size_t at = 0;
    for (const auto &piece : input) {
        // Cuts the first result at the original buffer borders: pieces of 1000 and 500 frames take
        // samples 0 to 999 and 1000 to 1499. `toBuffers` can then use the lengths in `input` for
        // the second result too.
        pass1Pieces.emplace_back(pass1->begin() + qsizetype(at), pass1->begin() + qsizetype(at + piece.size()));
        at += piece.size();
    }
    const int m = int(pass1Pieces.size());
    auto pass2 = runOfflinePass(
        *engine, pass1Pieces, format,
        [&](int j) {
            if (!processingCancelled)
                return true;
            log(QStringLiteral("Processing cancelled at pass 2 buffer %1/%2").arg(j + 1).arg(m));
            return false;
        },
        [&](int j) {
            if ((j + 1) % 10 == 0 || j == m - 1)
                log(QStringLiteral("Pass 2: Processed buffer %1/%2").arg(j + 1).arg(m));
        });
    if (!pass2)
        return ending();
    if (processingCancelled) {
        log(QStringLiteral("Processing cancelled before playback"));
        return ending();
    }
    m_router->loadBuffersForPlayback(toBuffers(*pass2), format);
    setRecordedDuration(m_router->recordedDuration());
    log(QStringLiteral("Double-pass processing complete, ready for playback"));
    ending();
}

// Joins channel 0 of all buffers into one list, then sends it to the separation service either
// whole or as consecutive chunks. The results arrive in callbacks, so `finish` may be called long
// after this method has returned.
void DorvNoiseManager::runSeparationPath(const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format,
                                         std::function<void(std::exception_ptr)> finish)
{
    // Shared because the chunk steps still read these samples after this call has returned.
    auto samples = std::make_shared<std::vector<float>>();
    for (const auto &buffer : buffers) {
        // Such a buffer adds nothing here and so shortens the joined recording, whereas
        // `channelZero` would fill its length with silence.
        if (!buffer || !buffer->floatChannelData(0))
            continue;
        for (quint32 i = 0; i < buffer->frameLength(); ++i)
            samples->push_back(buffer->floatChannelData(0)[i * buffer->stride()]);
    }
    if (samples->empty()) {
        finish(std::make_exception_ptr(TestRecordingError::noAudioData()));
        return;
    }
    const auto chunkSize = m_settings.testChunkSize;
    const bool doublePass = m_settings.useDoublePassFilter;
    std::weak_ptr<int> alive = m_lifetime;
    const auto seconds = DorvNoiseSettings::chunkSeconds(chunkSize);
    // No chunk length means that the whole recording goes out as a single request.
    if (!seconds) {
        m_separation.processRecording(*samples, doublePass, [this, alive, format, finish](std::vector<float> result,
                                                                                          std::exception_ptr error) {
            // Everything below reaches members through a raw `this`, so the callback gives up once
            // the manager is gone.
            if (!alive.lock())
                return;
            if (error)
                return finish(error);
            // A cancel does not interrupt the pending request; its result is dropped here when it
            // arrives.
            if (processingCancelled) {
                log(QStringLiteral("Processing cancelled after full file processing"));
                return finish(nullptr);
            }
            // Sized by the result, whose length need not equal the number of samples sent.
            auto buffer = AudioPCMBuffer::make(format, quint32(result.size()));
            if (!buffer || !buffer->floatChannelData(0))
                return finish(std::make_exception_ptr(TestRecordingError::bufferCreationFailed()));
            buffer->setFrameLength(quint32(result.size()));
            for (size_t i = 0; i < result.size(); ++i)
                buffer->floatChannelData(0)[i * buffer->stride()] = result[i];
            m_router->loadBuffersForPlayback({buffer}, format);
            setRecordedDuration(m_router->recordedDuration());
            finish(nullptr);
        });
        return;
    }
    // Truncated to whole frames. A length of zero has to be refused before it becomes the divisor
    // below.
    const qint64 length = qint64(format.sampleRate * *seconds);
    if (length <= 0)
        return finish(std::make_exception_ptr(TestRecordingError::noAudioData()));
    const qint64 total = qint64(samples->size());
    // Rounds up so that a short remainder gets a chunk of its own: 100000 samples in chunks of
    // 48000 give 147999 / 48000 = 3 chunks, the last of 4000 samples.
    const qint64 count = (total + length - 1) / length;
    log(QStringLiteral("Processing %1 chunks of %2s each...").arg(count).arg(QString::number(*seconds, 'f', 1)));
    auto processed = std::make_shared<std::vector<std::vector<float>>>();
    // Each pending request holds the next step; the step itself holds only a weak reference.
    auto step = std::make_shared<std::function<void(qint64)>>();
    // A strong pointer inside the function would make it own itself, and neither it nor the
    // samples it captures would ever be freed.
    std::weak_ptr<std::function<void(qint64)>> weakStep = step;
    *step = [this, alive, samples, processed, weakStep, length, total, count, doublePass, format, finish](qint64 i) {
        if (!alive.lock())
            return;
        // Reached only after every chunk has succeeded, so playback never starts on a partly
        // processed recording.
        if (i == count) {
            if (processingCancelled) {
                log(QStringLiteral("Processing cancelled before playback"));
                return finish(nullptr);
            }
            if (!m_router->startStreamingPlayback(format))
                return finish(std::make_exception_ptr(TestRecordingError::bufferCreationFailed()));
            // Chunks were requested one after another, so `processed` is already in recording
            // order. Streaming must be started before the first buffer is scheduled and finished
            // after the last.
            for (size_t c = 0; c < processed->size(); ++c) {
                m_router->scheduleStreamingBuffer((*processed)[c]);
                log(QStringLiteral("Scheduled chunk %1/%2").arg(c + 1).arg(count));
            }
            m_router->finishStreaming();
            return finish(nullptr);
        }
        if (processingCancelled) {
            log(QStringLiteral("Processing cancelled at chunk %1/%2").arg(i + 1).arg(count));
            return finish(nullptr);
        }
        const qint64 begin = i * length;
        const qint64 end = std::min(begin + length, total);
        std::vector<float> chunk(samples->begin() + begin, samples->begin() + end);
        log(QStringLiteral("Processing chunk %1/%2 (%3 samples)").arg(i + 1).arg(count).arg(chunk.size()));
        // The callback owns `next`, which keeps the step alive once runSeparationPath has returned
        // and dropped its own pointer. The following request is made only from this callback, so
        // no two chunks are in progress at once.
        m_separation.processRecording(std::move(chunk), doublePass,
                                      [this, processed, next = weakStep.lock(), i, finish](std::vector<float> result,
                                                                                           std::exception_ptr error) {
                                          // One failed chunk ends the run: later chunks are not
                                          // requested and the finished ones are not played.
                                          if (error)
                                              return finish(error);
                                          log(QStringLiteral("Chunk %1 processed (%2 samples)").arg(i + 1).arg(result.size()));
                                          processed->push_back(std::move(result));
                                          if (next)
                                              (*next)(i + 1);
                                      });
    };
    (*step)(0);
}
