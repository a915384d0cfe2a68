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
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"

#include <algorithm>
#include <cmath>

namespace {
void log(const QString &line)
{
    consoleLog(QStringLiteral("[DorvNoiseManager] ") + line);
}
}

// Offline work has engine objects of its own, so that it never stops or feeds the live ones.
std::shared_ptr<DorvNoiseEngine> DorvNoiseManager::offlineEngineFor(EngineType type)
{
    std::shared_ptr<DorvNoiseEngine> engine;
    switch (type) {
    case EngineType::voiceIsolation: {
        auto isolation = std::make_shared<VoiceIsolationEngine>(&m_voiceProfiles);
        isolation->setUserEmbedding(m_voiceProfiles.currentEmbedding());
        engine = isolation;
        break;
    }
    case EngineType::appleVoiceProcessing:
        engine = std::make_shared<AppleVoiceProcessingEngine>();
        break;
    case EngineType::rnnoise:
        engine = std::make_shared<RNNoiseEngine>(m_services.denoiser);
        break;
    case EngineType::speechBrain:
        return nullptr;
    }
    engine->setSuppressionStrength(m_settings.suppressionStrength);
    return engine;
}

void DorvNoiseManager::processTestRecording(const TestRecording &recording, Completion done)
{
    processingCancelled = false;
    setIsProcessing(true);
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
    std::vector<AudioPCMBufferPtr> pass1;
    for (int i = 0; i < n; ++i) {
        if (processingCancelled) {
            log(QStringLiteral("Processing cancelled at buffer %1/%2").arg(i + 1).arg(n));
            return ending();
        }
        pass1.push_back(engine->process(buffers[size_t(i)]));
        if ((i + 1) % 10 == 0 || i == n - 1)
            log(QStringLiteral("Pass 1: Processed buffer %1/%2").arg(i + 1).arg(n));
    }
    if (!doublePass) {
        if (processingCancelled) {
            log(QStringLiteral("Processing cancelled before playback"));
            return ending();
        }
        m_router->loadBuffersForPlayback(pass1, format);
        setRecordedDuration(m_router->recordedDuration());
        log(QStringLiteral("Single-pass processing complete, ready for playback"));
        return ending();
    }
    const int m = int(pass1.size());
    std::vector<AudioPCMBufferPtr> pass2;
    for (int j = 0; j < m; ++j) {
        if (processingCancelled) {
            log(QStringLiteral("Processing cancelled at pass 2 buffer %1/%2").arg(j + 1).arg(m));
            return ending();
        }
        pass2.push_back(engine->process(pass1[size_t(j)]));
        if ((j + 1) % 10 == 0 || j == m - 1)
            log(QStringLiteral("Pass 2: Processed buffer %1/%2").arg(j + 1).arg(m));
    }
    std::vector<AudioPCMBufferPtr> combined;
    for (size_t k = 0; k < std::min(pass1.size(), pass2.size()); ++k) {
        const AudioPCMBufferPtr &a = pass1[k];
        const AudioPCMBufferPtr &b = pass2[k];
        AudioPCMBufferPtr out = (a && b && a->floatChannelData(0) && b->floatChannelData(0))
                                    ? AudioPCMBuffer::make(format, a->frameCapacity())
                                    : nullptr;
        if (!out || !out->floatChannelData(0)) {
            combined.push_back(a);
            continue;
        }
        out->setFrameLength(a->frameLength());
        // The second pass where it has a sample, else the first.
        for (quint32 i = 0; i < a->frameLength(); ++i) {
            const float value = i < b->frameLength() ? b->floatChannelData(0)[i * b->stride()]
                                                     : a->floatChannelData(0)[i * a->stride()];
            out->floatChannelData(0)[i * out->stride()] = std::clamp(value, -1.0f, 1.0f);
        }
        combined.push_back(out);
    }
    if (processingCancelled) {
        log(QStringLiteral("Processing cancelled before playback"));
        return ending();
    }
    m_router->loadBuffersForPlayback(combined, format);
    setRecordedDuration(m_router->recordedDuration());
    log(QStringLiteral("Double-pass processing complete, ready for playback"));
    ending();
}

void DorvNoiseManager::runSeparationPath(const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format,
                                         std::function<void(std::exception_ptr)> finish)
{
    auto samples = std::make_shared<std::vector<float>>();
    for (const auto &buffer : buffers) {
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
    if (!seconds) {
        m_separation.processRecording(*samples, doublePass, [this, alive, format, finish](std::vector<float> result,
                                                                                          std::exception_ptr error) {
            if (!alive.lock())
                return;
            if (error)
                return finish(error);
            if (processingCancelled) {
                log(QStringLiteral("Processing cancelled after full file processing"));
                return finish(nullptr);
            }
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
    const qint64 length = qint64(format.sampleRate * *seconds);
    if (length <= 0)
        return finish(std::make_exception_ptr(TestRecordingError::noAudioData()));
    const qint64 total = qint64(samples->size());
    const qint64 count = (total + length - 1) / length;
    log(QStringLiteral("Processing %1 chunks of %2s each...").arg(count).arg(QString::number(*seconds, 'f', 1)));
    auto processed = std::make_shared<std::vector<std::vector<float>>>();
    // Each pending request holds the next step; the step itself holds only a weak reference.
    auto step = std::make_shared<std::function<void(qint64)>>();
    std::weak_ptr<std::function<void(qint64)>> weakStep = step;
    *step = [this, alive, samples, processed, weakStep, length, total, count, doublePass, format, finish](qint64 i) {
        if (!alive.lock())
            return;
        if (i == count) {
            if (processingCancelled) {
                log(QStringLiteral("Processing cancelled before playback"));
                return finish(nullptr);
            }
            if (!m_router->startStreamingPlayback(format))
                return finish(std::make_exception_ptr(TestRecordingError::bufferCreationFailed()));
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
        m_separation.processRecording(std::move(chunk), doublePass,
                                      [this, processed, next = weakStep.lock(), i, finish](std::vector<float> result,
                                                                                           std::exception_ptr error) {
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
