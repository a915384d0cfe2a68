/*
 * Turns audio blocks of any length and rate into the fixed 480-sample frames at 48 kHz that the
 * denoiser library takes, and back. `process` queues channel 0, resampled if needed, denoises
 * every complete frame and returns what is ready, at most as many frames as came in. Remainders
 * wait in the input and output queues for the next call. One mutex guards all of this state, so
 * `start`, `stop` and the getters may be called from other threads while audio is processed.
 */
#include "Audio/Noise/RNNoiseEngine.h"

#include "Platform/Runtime/Console.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

RNNoiseEngine::RNNoiseEngine(std::shared_ptr<FrameDenoiserLibrary> library)
    : m_library(std::move(library)), m_delay(size_t(std::clamp(m_library->delaySamples(), 0, 48000))),
      m_frame(rnnoiseFrameSize), m_scaled(rnnoiseFrameSize), m_denoised(rnnoiseFrameSize)
{
    m_dry.reserve(m_delay + rnnoiseFrameSize);
    const int reported = m_library->frameSize();
    if (reported != rnnoiseFrameSize)
        consoleLog(QStringLiteral("[DorvNoise] Warning: RNNoise frame size mismatch. Expected %1, got %2")
                       .arg(rnnoiseFrameSize)
                       .arg(reported));
}

RNNoiseEngine::~RNNoiseEngine()
{
    stop();
}

void RNNoiseEngine::start(double sampleRate)
{
    std::lock_guard lock(m_mutex);
    if (m_isProcessing)
        return;
    // The rate stays set after `stop`, so `delayFrames` keeps answering for the last rate started
    // with.
    m_currentSampleRate = sampleRate;
    m_needsResampling = sampleRate != rnnoiseSampleRate;
    if (m_needsResampling) {
        consoleLog(QStringLiteral("[DorvNoise] RNNoise: Will resample from %1 Hz to %2 Hz")
                       .arg(QString::number(sampleRate, 'f', 1), QString::number(rnnoiseSampleRate, 'f', 1)));
    }
    // Held in a local until the converters exist too, so a throw below frees it and leaves the
    // engine stopped.
    auto state = m_library->createState();
    if (!state)
        throw DorvNoiseEngineError::engineNotInitialized();
    if (m_needsResampling) {
        if (!(std::isfinite(sampleRate) && sampleRate > 0))
            throw DorvNoiseEngineError::invalidSampleRate();
        int error = 0;
        m_toLibraryRate = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        m_fromLibraryRate = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        if (!m_toLibraryRate || !m_fromLibraryRate) {
            if (m_toLibraryRate)
                src_delete(m_toLibraryRate);
            if (m_fromLibraryRate)
                src_delete(m_fromLibraryRate);
            m_toLibraryRate = m_fromLibraryRate = nullptr;
            throw DorvNoiseEngineError::engineNotInitialized();
        }
    }
    m_denoiseState = std::move(state);
    // Silence as long as the library's delay, so that each dry frame blended later is the one its
    // denoised frame was made from.
    m_dry.assign(m_delay, 0.0f);
    m_inputBuffer.reserve(4 * rnnoiseFrameSize);
    m_outputBuffer.reserve(4 * rnnoiseFrameSize);
    m_isProcessing = true;
    consoleLog(QStringLiteral("[DorvNoise] RNNoise engine started"));
}

void RNNoiseEngine::stop()
{
    std::lock_guard lock(m_mutex);
    stopLocked();
}

void RNNoiseEngine::stopLocked()
{
    if (!m_isProcessing)
        return;
    m_denoiseState.reset();
    if (m_toLibraryRate)
        src_delete(m_toLibraryRate);
    if (m_fromLibraryRate)
        src_delete(m_fromLibraryRate);
    m_toLibraryRate = m_fromLibraryRate = nullptr;
    m_inputBuffer.clear();
    m_outputBuffer.clear();
    m_dry.clear();
    m_isProcessing = false;
    consoleLog(QStringLiteral("[DorvNoise] RNNoise engine stopped"));
}

void RNNoiseEngine::setSuppressionStrength(float strength)
{
    std::lock_guard lock(m_mutex);
    m_suppressionStrength = std::isnan(strength) ? 1.0f : std::clamp(strength, 0.0f, 1.0f);
}

// Appends the converted samples to `out`. The converter keeps its filter history between calls, so
// each direction needs its own state and a call may yield fewer samples than the ratio suggests.
void RNNoiseEngine::resample(SRC_STATE_tag *state, double ratio, const float *in, size_t count, std::vector<float> &out)
{
    // Room for the converted samples plus what the converter held back from earlier calls.
    const size_t room = size_t(std::ceil(double(count) * ratio)) + 64;
    const size_t start = out.size();
    out.resize(start + room);
    // For 480 samples at a ratio of 0.5 the room is 240 + 64 = 304; the unused part is cut off
    // again below.
    SRC_DATA data{};
    data.data_in = in;
    data.input_frames = long(count);
    data.data_out = out.data() + start;
    data.output_frames = long(room);
    data.src_ratio = ratio;
    data.end_of_input = 0;
    long produced = 0;
    // On failure nothing counts as produced, and `out` shrinks back to its former length.
    if (src_process(state, &data) == 0)
        produced = data.output_frames_gen;
    out.resize(start + size_t(produced));
}

void RNNoiseEngine::denoiseQueuedFrames()
{
    size_t consumed = 0;
    // Takes whole frames only: of 1000 queued samples two frames are denoised and 40 stay for the
    // next call.
    while (m_inputBuffer.size() - consumed >= size_t(rnnoiseFrameSize)) {
        std::memcpy(m_frame.data(), m_inputBuffer.data() + consumed, rnnoiseFrameSize * sizeof(float));
        consumed += rnnoiseFrameSize;
        for (int i = 0; i < rnnoiseFrameSize; ++i)
            m_scaled[i] = m_frame[i] * 32767.0f;
        std::fill(m_denoised.begin(), m_denoised.end(), 0.0f);
        m_denoiseState->processFrame(m_denoised.data(), m_scaled.data());
        m_dry.insert(m_dry.end(), m_frame.begin(), m_frame.end());
        const float s = m_suppressionStrength;
        for (int i = 0; i < rnnoiseFrameSize; ++i) {
            const float result = m_denoised[i] / 32767.0f;
            // A strength of 0.25 gives 75% dry and 25% denoised signal. With a delay of 480, the
            // front of `m_dry` is the previous frame, which matches what the library has just put
            // out.
            m_denoised[i] = s < 1.0f ? m_dry[size_t(i)] * (1.0f - s) + result * s : result;
        }
        m_dry.erase(m_dry.begin(), m_dry.begin() + rnnoiseFrameSize);
        if (m_needsResampling)
            resample(m_fromLibraryRate, m_currentSampleRate / rnnoiseSampleRate, m_denoised.data(), rnnoiseFrameSize,
                     m_outputBuffer);
        else
            m_outputBuffer.insert(m_outputBuffer.end(), m_denoised.begin(), m_denoised.end());
    }
    m_inputBuffer.erase(m_inputBuffer.begin(), m_inputBuffer.begin() + qsizetype(consumed));
}

// Returns the input itself when the engine is stopped or the buffer has no float samples.
// Otherwise the output can be shorter than the input: at 48 kHz, blocks of 300 frames first return
// 0 frames, then 300 with 180 left queued, then those 180.
AudioPCMBufferPtr RNNoiseEngine::process(const AudioPCMBufferPtr &buffer)
{
    std::lock_guard lock(m_mutex);
    if (!m_isProcessing || !m_denoiseState || !buffer)
        return buffer;
    const float *input = buffer->floatChannelData(0);
    if (!input)
        return buffer;
    const quint32 n = buffer->frameLength();
    const quint32 stride = buffer->stride();
    if (m_needsResampling) {
        m_scratch.resize(n);
        for (quint32 i = 0; i < n; ++i)
            m_scratch[i] = input[i * stride];
        resample(m_toLibraryRate, rnnoiseSampleRate / m_currentSampleRate, m_scratch.data(), n, m_inputBuffer);
    } else {
        for (quint32 i = 0; i < n; ++i)
            m_inputBuffer.push_back(input[i * stride]);
    }
    denoiseQueuedFrames();

    const quint32 m = quint32(std::min<size_t>(m_outputBuffer.size(), n));
    auto output = AudioPCMBuffer::make(buffer->format(), m);
    if (!output)
        return buffer;
    float *samples = output->floatChannelData(0);
    if (m == 0 || !samples)
        return output;
    for (quint32 i = 0; i < m; ++i)
        samples[i * stride] = m_outputBuffer[i];
    m_outputBuffer.erase(m_outputBuffer.begin(), m_outputBuffer.begin() + m);
    output->setFrameLength(m);
    return output;
}

qint64 RNNoiseEngine::delayFrames() const
{
    std::lock_guard lock(m_mutex);
    // Converts the library's delay to the caller's rate: 480 samples at 48 kHz are 240 frames at
    // 24 kHz. Waiting for a frame to fill is not included.
    return qint64(std::llround(double(m_delay) * m_currentSampleRate / rnnoiseSampleRate));
}

bool RNNoiseEngine::isProcessing() const
{
    std::lock_guard lock(m_mutex);
    return m_isProcessing;
}

float RNNoiseEngine::suppressionStrength() const
{
    std::lock_guard lock(m_mutex);
    return m_suppressionStrength;
}

double RNNoiseEngine::currentSampleRate() const
{
    std::lock_guard lock(m_mutex);
    return m_currentSampleRate;
}

bool RNNoiseEngine::needsResampling() const
{
    std::lock_guard lock(m_mutex);
    return m_needsResampling;
}

size_t RNNoiseEngine::queuedInputSamples() const
{
    std::lock_guard lock(m_mutex);
    return m_inputBuffer.size();
}

size_t RNNoiseEngine::queuedOutputSamples() const
{
    std::lock_guard lock(m_mutex);
    return m_outputBuffer.size();
}
