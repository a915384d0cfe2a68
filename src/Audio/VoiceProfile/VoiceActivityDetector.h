#pragma once

#include <QtGlobal>
#include <optional>
#include <span>

class Clock;

struct VoiceActivityResult {
    bool isSpeech = false;
    float energy = 0;      // dB, the smoothed level after this block
    float noiseFloor = 0;  // dB
    float snr = 0;         // dB, smoothed level minus floor
    float confidence = 0;  // 0 to 1; does not enter the decision
};

// An energy detector: the smoothed block level against a threshold 15 dB above an adaptive
// noise floor (or a fixed one), with hold times before the speaking state changes. Hold times
// are measured on the clock's monotonic time between calls, or, for audio that does not arrive
// in real time (a saved recording), on the samples given since `reset`. One owner, one thread;
// no lock.
class VoiceActivityDetector {
public:
    struct Config {
        float energyThreshold = -35.0f;
        double minSpeechDuration = 0.1;
        double minSilenceDuration = 0.3;
        float smoothingFactor = 0.95f;
        bool adaptiveThreshold = true;
        float adaptationRate = 0.01f;
    };

    VoiceActivityDetector(Config config, double sampleRate, const Clock &clock);

    void reset();
    VoiceActivityResult process(std::span<const float> samples);

    const Config &config() const { return m_config; }
    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    // Measure hold times by the samples given instead of the clock.
    void setTimedBySamples(bool value) { m_timedBySamples = value; }
    bool isTimedBySamples() const { return m_timedBySamples; }
    float smoothedEnergy() const { return m_smoothedEnergy; }
    float noiseFloor() const { return m_noiseFloor; }
    bool isSpeaking() const { return m_isSpeaking; }

private:
    Config m_config;
    const Clock &m_clock;
    float m_smoothedEnergy = 0.0f;
    float m_noiseFloor = -60.0f;
    bool m_isSpeaking = false;
    std::optional<qint64> m_speechStartMs;
    std::optional<qint64> m_silenceStartMs;
    double m_sampleRate = 48000;
    bool m_timedBySamples = false;
    qint64 m_samplesSeen = 0;
};
