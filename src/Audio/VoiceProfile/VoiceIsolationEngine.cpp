/*
 * Gates captured audio so that it is heard only while the enrolled voice speaks. The control side
 * publishes settings through atomics, and the capture side picks them up at the next buffer.
 * There, detected speech collects until a window is full, the window's embedding gives a verdict,
 * and that verdict steers a gain applied sample by sample. Between verdicts the last one holds,
 * and the gain carries over from buffer to buffer.
 */
#include "Audio/VoiceProfile/VoiceIsolationEngine.h"

#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceIsolationError.h"
#include "Audio/VoiceProfile/VoiceProfile.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Runtime/Clock.h"

#include <algorithm>
#include <cmath>

namespace {

// The detector keeps a reference to its clock, so the default clock must outlive every engine; a
// function-local static does.
const Clock &isolationSystemClock()
{
    static const SystemClock clock;
    return clock;
}

} // namespace

// The profile is read once, here. A later enrolment reaches this engine only through
// setUserEmbedding. A given extractor and clock are held by reference and must outlive the engine.
VoiceIsolationEngine::VoiceIsolationEngine(VoiceProfileManager *profiles, SpeakerEmbeddingExtractor *extractor,
                                           const Clock *clock)
    : m_extractor(extractor ? *extractor : SpeakerEmbeddingExtractor::shared()),
      m_vad(VoiceActivityDetector::Config {}, 48000, clock ? *clock : isolationSystemClock())
{
    VoiceProfileManager &manager = profiles ? *profiles : VoiceProfileManager::shared();
    setUserEmbedding(manager.currentEmbedding());
}

VoiceIsolationEngine::~VoiceIsolationEngine() = default;

void VoiceIsolationEngine::start(double sampleRate)
{
    if (!m_userEmbedding.load())
        throw VoiceIsolationError::noVoiceProfile();
    m_sampleRate.store(sampleRate);
    m_currentGain.store(0.0f);
    m_isVoiceMatched.store(false);
    // The capture side resets its accumulation and detector when it sees the new generation.
    m_generation.fetch_add(1);
    // Set last, so a buffer that sees processing switched on also sees the new rate and
    // generation.
    m_isProcessing.store(true);
}

void VoiceIsolationEngine::stop()
{
    m_isProcessing.store(false);
    m_generation.fetch_add(1);
    m_currentGain.store(0.0f);
    m_isVoiceMatched.store(false);
}

float VoiceIsolationEngine::thresholdForStrength(float strength)
{
    // Read as the RNNoise engine reads it: clamped to 0...1, not-a-number as full strength.
    const float clamped = std::isnan(strength) ? 1.0f : std::clamp(strength, 0.0f, 1.0f);
    // A strength of 0.5 asks for a similarity of 0.7. Not-a-number needs its own test above
    // because clamp would pass it through.
    return 0.5f + 0.4f * clamped;
}

void VoiceIsolationEngine::setSuppressionStrength(float strength)
{
    m_similarityThreshold.store(thresholdForStrength(strength));
}

std::optional<std::vector<float>> VoiceIsolationEngine::userEmbedding() const
{
    const std::shared_ptr<const std::vector<float>> embedding = m_userEmbedding.load();
    if (!embedding)
        return std::nullopt;
    return *embedding;
}

// The vector is replaced whole and never edited, so a buffer in progress keeps the one it loaded.
void VoiceIsolationEngine::setUserEmbedding(std::optional<std::vector<float>> embedding)
{
    if (!embedding) {
        m_userEmbedding.store(nullptr);
        return;
    }
    m_userEmbedding.store(std::make_shared<const std::vector<float>>(std::move(*embedding)));
}

// Called from process, so the detector and the accumulated speech, which have no lock, stay with
// the capture side.
void VoiceIsolationEngine::resetStream(double rate)
{
    m_streamRate = rate;
    m_vad.setSampleRate(rate);
    m_vad.setTimedBySamples(m_timedBySamples.load());
    m_vad.reset();
    m_accumulationBuffer.clear();
    m_currentGain.store(0.0f);
    m_isVoiceMatched.store(false);
}

AudioPCMBufferPtr VoiceIsolationEngine::process(const AudioPCMBufferPtr &buffer)
{
    if (!buffer)
        return buffer;
    const std::shared_ptr<const std::vector<float>> userEmbedding = m_userEmbedding.load();
    if (!m_isProcessing.load() || !userEmbedding)
        return buffer;
    // Both counters begin at 0 and start adds 1, so the first buffer after the first start already
    // resets the stream.
    const quint64 generation = m_generation.load();
    if (generation != m_streamGeneration) {
        m_streamGeneration = generation;
        resetStream(m_sampleRate.load());
    }
    const float *input = buffer->floatChannelData(0);
    if (!input)
        return buffer;
    AudioPCMBufferPtr output = AudioPCMBuffer::make(buffer->format(), buffer->frameCapacity());
    if (!output || !output->floatChannelData(0))
        return buffer;
    output->setFrameLength(buffer->frameLength());

    const quint32 frames = buffer->frameLength();
    const quint32 stride = buffer->stride();
    std::vector<float> samples(frames);
    // The first channel alone decides the verdict. The stride steps over the other channels'
    // samples when they are interleaved.
    for (quint32 i = 0; i < frames; ++i)
        samples[i] = input[static_cast<size_t>(i) * stride];

    float target = 0.0f;
    if (m_vad.process(samples).isSpeech) {
        m_accumulationBuffer.insert(m_accumulationBuffer.end(), samples.begin(), samples.end());
        // At 48 kHz the window is 15360 samples. Until it fills, the last verdict stands; after
        // silence that is "no match", so the first 0.32 s of new speech stays muted.
        const auto window = static_cast<size_t>(m_streamRate * 0.32);
        if (m_accumulationBuffer.size() < window) {
            target = m_isVoiceMatched.load() ? 1.0f : 0.0f;
        } else {
            const std::span<const float> recent(m_accumulationBuffer.data() + m_accumulationBuffer.size() - window,
                                                window);
            // The enrolment's path: 16 kHz and at least 0.4 s, so live and enrolled bands agree.
            const std::optional<std::vector<float>> embedding = m_extractor.extractEmbedding(recent, m_streamRate);
            // Without an embedding the target stays 0 for this buffer, while the stored verdict is
            // left as it was.
            if (embedding) {
                const float similarity = cosineSimilarity(*embedding, *userEmbedding);
                // Placeholder embeddings tell no voices apart: a short window reaches the
                // threshold against a long enrolment about as rarely for the enrolled voice as
                // for another. Without a model, speech counts as the user's rather than muting
                // them at random.
                const bool placeholder = !(m_extractor.isReady() && m_extractor.hasModel());
                const bool matched = placeholder || similarity >= m_similarityThreshold.load();
                m_lastSimilarity.store(similarity);
                m_isVoiceMatched.store(matched);
                target = matched ? 1.0f : 0.0f;
            }
            // A quarter stays as overlap: 3840 of 15360 samples at 48 kHz, so the next verdict
            // needs 11520 new ones, or 0.24 s of speech.
            const size_t keep = window / 4;
            if (m_accumulationBuffer.size() > keep)
                m_accumulationBuffer.erase(m_accumulationBuffer.begin(), m_accumulationBuffer.end() - keep);
        }
    } else {
        // Forgetting the verdict makes whoever speaks next prove the match again.
        m_accumulationBuffer.clear();
        m_isVoiceMatched.store(false);
    }

    // At 48 kHz this is 5 x 48 = 240 samples, so each sample closes 1/240 of the remaining gap and
    // the gain reaches about 0.63 after 240 samples. Rates too low for one whole sample jump
    // straight to the target.
    const auto attack = static_cast<int>(static_cast<double>(attackTime * 1000.0f) * (m_streamRate / 1000.0));
    const float step = attack < 1 ? 1.0f : 1.0f / static_cast<float>(attack);
    const quint32 channels = buffer->format().channelCount;
    std::vector<const float *> inputs(channels);
    std::vector<float *> outputs(channels);
    for (quint32 c = 0; c < channels; ++c) {
        inputs[c] = buffer->floatChannelData(c);
        outputs[c] = output->floatChannelData(c);
    }
    float gain = m_currentGain.load();
    for (quint32 i = 0; i < frames; ++i) {
        if (target < gain)
            gain = target;
        else if (gain < target)
            gain += (target - gain) * step;
        gain = std::clamp(gain, 0.0f, 1.0f);
        const size_t at = static_cast<size_t>(i) * stride;
        // Every channel carries the gated signal.
        for (quint32 c = 0; c < channels; ++c)
            outputs[c][at] = gain * inputs[c][at];
    }
    // Saved so that the next buffer continues the rise from here, without a step at the boundary.
    m_currentGain.store(gain);
    return output;
}
