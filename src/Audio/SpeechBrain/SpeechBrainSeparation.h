#pragma once

#include "Audio/Noise/NoiseSeparation.h"

#include <memory>
#include <mutex>

class Clock;
class MainLoop;
class SerialQueue;
class SpeechBrainEngine;
class SpeechBrainServiceManager;
class VoiceProfileManager;

// The separation service as the noise-suppression manager sees it: its set-up, its one engine
// and whole recordings, which run on a queue of their own and report on the main loop.
class SpeechBrainSeparation final : public NoiseSeparation {
public:
    SpeechBrainSeparation(SpeechBrainServiceManager &service, VoiceProfileManager &profiles, MainLoop &mainLoop,
                          SerialQueue &recordingQueue, Clock *clock = nullptr);
    ~SpeechBrainSeparation() override;

    bool isSetUp() const override;
    std::shared_ptr<DorvNoiseEngine> engine() override;
    std::exception_ptr serviceNotAvailableError() const override;
    void processRecording(std::vector<float> samples, bool doublePass, Completion done) override;

private:
    std::shared_ptr<SpeechBrainEngine> separationEngine();

    SpeechBrainServiceManager &m_service;
    VoiceProfileManager &m_profiles;
    MainLoop &m_mainLoop;
    SerialQueue &m_recordingQueue;
    Clock *m_clock;
    std::mutex m_engineMutex;
    std::shared_ptr<SpeechBrainEngine> m_engine;
};
