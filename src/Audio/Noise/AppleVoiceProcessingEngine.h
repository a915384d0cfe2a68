#pragma once

#include "Audio/Noise/DorvNoiseEngine.h"

#include <atomic>

// The system voice-processing choice: passes audio through unchanged; the manager tells the
// router when it is chosen.
class AppleVoiceProcessingEngine final : public DorvNoiseEngine {
public:
    ~AppleVoiceProcessingEngine() override;

    QString name() const override { return QStringLiteral("Apple Voice Processing"); }
    void start(double sampleRate) override;
    void stop() override;
    AudioPCMBufferPtr process(const AudioPCMBufferPtr &buffer) override { return buffer; }
    void setSuppressionStrength(float strength) override { m_suppressionEnabled = strength > 0.1f; }

    bool isProcessing() const { return m_isProcessing; }
    bool suppressionEnabled() const { return m_suppressionEnabled; }

private:
    std::atomic<bool> m_isProcessing = false;
    std::atomic<bool> m_suppressionEnabled = true;
};
