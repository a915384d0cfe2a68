/*
 * Offers the separation engine to its callers and runs whole recordings through it. The engine is
 * made on first use and shared from then on by live audio and recordings. A recording is processed
 * on the recording queue and its completion is posted to the main loop, with either the samples
 * and a null error or an empty vector and the error.
 */
#include "Audio/SpeechBrain/SpeechBrainSeparation.h"

#include "Audio/SpeechBrain/SpeechBrainEngine.h"
#include "Audio/SpeechBrain/SpeechBrainErrors.h"
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

SpeechBrainSeparation::SpeechBrainSeparation(SpeechBrainServiceManager &service, VoiceProfileManager &profiles,
                                             MainLoop &mainLoop, SerialQueue &recordingQueue, Clock *clock)
    : m_service(service), m_profiles(profiles), m_mainLoop(mainLoop), m_recordingQueue(recordingQueue), m_clock(clock)
{
}

SpeechBrainSeparation::~SpeechBrainSeparation() = default;

bool SpeechBrainSeparation::isSetUp() const
{
    return m_service.isSetUp();
}

std::shared_ptr<SpeechBrainEngine> SpeechBrainSeparation::separationEngine()
{
    // Locked so that two first callers cannot create two engines.
    std::lock_guard lock(m_engineMutex);
    if (!m_engine)
        m_engine = std::make_shared<SpeechBrainEngine>(&m_service, &m_profiles, m_clock);
    return m_engine;
}

std::shared_ptr<DorvNoiseEngine> SpeechBrainSeparation::engine()
{
    return separationEngine();
}

std::exception_ptr SpeechBrainSeparation::serviceNotAvailableError() const
{
    return std::make_exception_ptr(SpeechBrainEngineError::serviceNotAvailable());
}

void SpeechBrainSeparation::processRecording(std::vector<float> samples, bool doublePass, Completion done)
{
    if (!isSetUp()) {
        // Posted and not called directly, so `done` runs after this function's own work on this
        // path too.
        m_mainLoop.post([done = std::move(done), error = serviceNotAvailableError()] { done({}, error); });
        return;
    }
    std::shared_ptr<SpeechBrainEngine> engine = separationEngine();
    // The job holds its own reference to the engine, but reaches the main loop through `this`,
    // which must outlive it.
    m_recordingQueue.async([this, engine, samples = std::move(samples), doublePass, done = std::move(done)]() mutable {
        std::vector<float> result;
        std::exception_ptr error;
        try {
            // Anything thrown is carried to the completion, so no exception escapes into the
            // queue.
            result = engine->processRecording(samples, doublePass);
        } catch (...) {
            error = std::current_exception();
        }
        m_mainLoop.post([done = std::move(done), result = std::move(result), error]() mutable {
            done(std::move(result), error);
        });
    });
}
