#pragma once

#include "Audio/Noise/DorvNoiseEngine.h"

#include <mutex>
#include <optional>
#include <vector>

class VoiceProfileManager;

// Lets through only the enrolled speaker. This form passes channel 0 at a gain of 1 while
// started with a voice profile.
class VoiceIsolationEngine final : public DorvNoiseEngine {
public:
    // Takes the profile's embedding from the profile manager (the shared one when none is given).
    explicit VoiceIsolationEngine(VoiceProfileManager *profiles = nullptr);

    QString name() const override { return QStringLiteral("Voice Isolation"); }
    // Throws VoiceIsolationError::noVoiceProfile without a user embedding.
    void start(double sampleRate) override;
    void stop() override;
    AudioPCMBufferPtr process(const AudioPCMBufferPtr &buffer) override;
    void setSuppressionStrength(float strength) override;

    std::optional<std::vector<float>> userEmbedding() const;
    void setUserEmbedding(std::optional<std::vector<float>> embedding);
    bool isProcessing() const;
    float similarityThreshold() const;
    double sampleRate() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<float>> m_userEmbedding;
    bool m_isProcessing = false;
    double m_sampleRate = 48000;
    float m_similarityThreshold = 0.82f;
    float m_gain = 1;
};
