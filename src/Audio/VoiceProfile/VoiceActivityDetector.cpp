/*
 * Decides block by block whether someone is speaking. Each block's level is smoothed, compared
 * with a threshold and fed to a small state machine, where a pending start or end must last before
 * the state flips. Results depend on earlier blocks, so blocks must come in order, with a reset
 * between unrelated streams.
 */
#include "Audio/VoiceProfile/VoiceActivityDetector.h"

#include "Platform/Runtime/Clock.h"

#include <algorithm>
#include <cmath>

VoiceActivityDetector::VoiceActivityDetector(Config config, double sampleRate, const Clock &clock)
    : m_config(config), m_clock(clock), m_sampleRate(sampleRate)
{
}

// The sample rate and the choice of time source survive a reset.
void VoiceActivityDetector::reset()
{
    m_smoothedEnergy = 0.0f;
    m_noiseFloor = -60.0f;
    m_isSpeaking = false;
    m_speechStartMs.reset();
    m_silenceStartMs.reset();
    m_samplesSeen = 0;
}

VoiceActivityResult VoiceActivityDetector::process(std::span<const float> samples)
{
    float sumSquares = 0.0f;
    for (float x : samples)
        sumSquares += x * x;
    const float rms = samples.empty() ? 0.0f : std::sqrt(sumSquares / static_cast<float>(samples.size()));
    const float level = 20.0f * std::log10(std::max(1e-10f, rms));
    // With a factor of 0.95, a block at -20 dB moves a smoothed -40 dB only to -39 dB. Empty or
    // silent blocks count as -200 dB.
    const float smoothed = (1.0f - m_config.smoothingFactor) * level + m_config.smoothingFactor * m_smoothedEnergy;
    m_smoothedEnergy = smoothed;

    float threshold = m_config.energyThreshold;
    if (m_config.adaptiveThreshold) {
        // The floor follows the background only while nobody speaks.
        if (!m_isSpeaking)
            m_noiseFloor = std::max(-70.0f, m_noiseFloor + (smoothed - m_noiseFloor) * m_config.adaptationRate);
        threshold = m_noiseFloor + 15.0f;
    }

    // Sample time: the end of this block.
    m_samplesSeen += qint64(samples.size());
    const qint64 now = m_timedBySamples && m_sampleRate > 0 ? qint64(double(m_samplesSeen) * 1000.0 / m_sampleRate)
                                                            : m_clock.monotonicMs();
    auto heldFor = [now](qint64 since) { return static_cast<double>(now - since) / 1000.0; };
    bool isSpeech = false;
    // The first loud block only notes the time, so speech is reported from a later one. A single
    // block at or below the threshold cancels a pending start.
    if (smoothed > threshold) {
        m_silenceStartMs.reset();
        if (m_isSpeaking) {
            isSpeech = true;
        } else if (!m_speechStartMs) {
            m_speechStartMs = now;
        } else if (heldFor(*m_speechStartMs) >= m_config.minSpeechDuration) {
            m_isSpeaking = true;
            isSpeech = true;
        }
    } else {
        m_speechStartMs.reset();
        if (m_isSpeaking) {
            // Short pauses still count as speech; the block that completes the hold time is the
            // first reported as silent.
            if (!m_silenceStartMs) {
                m_silenceStartMs = now;
                isSpeech = true;
            } else if (heldFor(*m_silenceStartMs) >= m_config.minSilenceDuration) {
                m_isSpeaking = false;
            } else {
                isSpeech = true;
            }
        }
    }

    const float snr = smoothed - m_noiseFloor;
    float levelFactor = 0.7f;
    if (smoothed < -50.0f)
        levelFactor = 0.2f;
    else if (smoothed < -35.0f)
        levelFactor = 0.5f;
    else if (smoothed < -10.0f)
        levelFactor = 1.0f;
    // The ratio adds nothing below 5 dB and its full 0.6 from 30 dB. At 17.5 dB and a level of -30
    // dB the result is 0.6 x 0.5 + 0.4 x 1 = 0.7.
    const float confidence = 0.6f * std::min(std::max((snr - 5.0f) / 25.0f, 0.0f), 1.0f) + 0.4f * levelFactor;
    return {isSpeech, smoothed, m_noiseFloor, snr, confidence};
}
