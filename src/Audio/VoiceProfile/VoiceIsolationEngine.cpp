#include "Audio/VoiceProfile/VoiceIsolationEngine.h"

#include "Audio/VoiceProfile/VoiceIsolationError.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"

VoiceIsolationEngine::VoiceIsolationEngine(VoiceProfileManager *profiles)
{
    VoiceProfileManager &manager = profiles ? *profiles : VoiceProfileManager::shared();
    m_userEmbedding = manager.currentEmbedding();
}

void VoiceIsolationEngine::start(double sampleRate)
{
    std::lock_guard lock(m_mutex);
    if (!m_userEmbedding)
        throw VoiceIsolationError::noVoiceProfile();
    m_sampleRate = sampleRate;
    m_gain = 1;
    m_isProcessing = true;
}

void VoiceIsolationEngine::stop()
{
    std::lock_guard lock(m_mutex);
    m_isProcessing = false;
    m_gain = 1;
}

AudioPCMBufferPtr VoiceIsolationEngine::process(const AudioPCMBufferPtr &buffer)
{
    std::lock_guard lock(m_mutex);
    if (!m_isProcessing || !m_userEmbedding || !buffer)
        return buffer;
    const float *input = buffer->floatChannelData(0);
    if (!input)
        return buffer;
    auto output = AudioPCMBuffer::make(buffer->format(), buffer->frameCapacity());
    if (!output)
        return buffer;
    output->setFrameLength(buffer->frameLength());
    float *samples = output->floatChannelData(0);
    const quint32 stride = buffer->stride();
    for (quint32 i = 0; i < buffer->frameLength(); ++i)
        samples[i * stride] = input[i * stride] * m_gain;
    return output;
}

void VoiceIsolationEngine::setSuppressionStrength(float strength)
{
    std::lock_guard lock(m_mutex);
    m_similarityThreshold = 0.5f + 0.4f * strength;
}

std::optional<std::vector<float>> VoiceIsolationEngine::userEmbedding() const
{
    std::lock_guard lock(m_mutex);
    return m_userEmbedding;
}

void VoiceIsolationEngine::setUserEmbedding(std::optional<std::vector<float>> embedding)
{
    std::lock_guard lock(m_mutex);
    m_userEmbedding = std::move(embedding);
}

bool VoiceIsolationEngine::isProcessing() const
{
    std::lock_guard lock(m_mutex);
    return m_isProcessing;
}

float VoiceIsolationEngine::similarityThreshold() const
{
    std::lock_guard lock(m_mutex);
    return m_similarityThreshold;
}

double VoiceIsolationEngine::sampleRate() const
{
    std::lock_guard lock(m_mutex);
    return m_sampleRate;
}
