#pragma once

#include "Audio/Noise/DorvNoiseEngine.h"
#include "Audio/VoiceProfile/VoiceActivityDetector.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class SpeakerEmbeddingExtractor;
class VoiceProfileManager;

// Lets through only the enrolled speaker. Each buffer goes through a voice activity detector;
// while there is speech, the last 0.32 s of it are embedded (resampled to 16 kHz, as the
// enrolment's phrases are) and compared with the profile's embedding. The output is the input
// times a gain that drops to 0 at once when speech stops or does not match and rises toward 1
// with a 5 ms time constant when it matches. Without an embedding model (placeholder mode) no
// voice can be told apart, so every window of speech counts as a match.
//
// `process` runs on the capture queue and never waits: `start`, `stop`, the strength and the
// embedding reach it through atomics (the embedding immutable behind an atomic pointer), and a
// start or stop bumps a generation that `process` checks per buffer to reset its own state.
class VoiceIsolationEngine final : public DorvNoiseEngine {
public:
    static constexpr float gainSmoothingFactor = 0.9f;  // not read by the processing
    static constexpr float minimumGain = 0.0f;          // not read by the processing
    static constexpr float attackTime = 0.005f;         // seconds
    static constexpr float releaseTime = 0.03f;         // not read: the gain falls at once

    // Takes the profile's embedding from the profile manager; the shared manager, extractor and
    // system clock stand in for those not given.
    explicit VoiceIsolationEngine(VoiceProfileManager *profiles = nullptr,
                                  SpeakerEmbeddingExtractor *extractor = nullptr, const Clock *clock = nullptr);
    ~VoiceIsolationEngine() override;

    QString name() const override { return QStringLiteral("Voice Isolation"); }
    // Throws VoiceIsolationError::noVoiceProfile without a user embedding; nothing changes then.
    void start(double sampleRate) override;
    void stop() override;
    AudioPCMBufferPtr process(const AudioPCMBufferPtr &buffer) override;
    // The similarity threshold becomes thresholdForStrength(strength).
    void setSuppressionStrength(float strength) override;

    std::optional<std::vector<float>> userEmbedding() const;
    void setUserEmbedding(std::optional<std::vector<float>> embedding);
    // For audio that does not arrive in real time (a saved recording): the detector's hold times
    // count the samples given, not the clock. Takes effect at the next start.
    void setTimedBySamples(bool value) { m_timedBySamples.store(value); }
    bool isProcessing() const { return m_isProcessing.load(); }
    float similarityThreshold() const { return m_similarityThreshold.load(); }
    // The similarity a strength asks for, 0.5 + 0.4 x the strength clamped to 0...1 (not a number
    // counts as 1), as the noise tab shows it.
    static float thresholdForStrength(float strength);
    double sampleRate() const { return m_sampleRate.load(); }
    // What the capture side last computed.
    float currentGain() const { return m_currentGain.load(); }
    float lastSimilarity() const { return m_lastSimilarity.load(); }
    bool isVoiceMatched() const { return m_isVoiceMatched.load(); }

private:
    void resetStream(double rate);

    SpeakerEmbeddingExtractor &m_extractor;
    std::atomic<std::shared_ptr<const std::vector<float>>> m_userEmbedding;
    std::atomic<bool> m_isProcessing {false};
    std::atomic<float> m_similarityThreshold {0.55f};
    std::atomic<double> m_sampleRate {48000};
    std::atomic<quint64> m_generation {0};
    std::atomic<float> m_currentGain {1.0f};
    std::atomic<float> m_lastSimilarity {0.0f};
    std::atomic<bool> m_isVoiceMatched {false};
    std::atomic<bool> m_timedBySamples{false};

    // Touched by `process` only.
    quint64 m_streamGeneration = 0;
    double m_streamRate = 48000;
    VoiceActivityDetector m_vad;
    std::vector<float> m_accumulationBuffer;
};
