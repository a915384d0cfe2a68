#pragma once

#include "Audio/Noise/DorvNoiseEngine.h"
#include "Audio/Noise/FrameDenoiser.h"

#include <memory>
#include <mutex>
#include <vector>

struct SRC_STATE_tag;

// The "RNNoise (ML)" engine: frames channel 0 into the library's 480-sample frames, mixes the
// denoised frame with the untouched signal by the suppression strength and returns at most as
// many samples as it was given (fewer while the first frame fills). The untouched signal is
// delayed by the library's own delay before the mix, so the two line up instead of combing. At rates other than 48 kHz the
// samples go through 48 kHz and back. One lock guards the state for each call, so `process` on
// the capture queue and `start`/`stop` on the main thread never overlap.
class RNNoiseEngine final : public DorvNoiseEngine {
public:
    explicit RNNoiseEngine(std::shared_ptr<FrameDenoiserLibrary> library = makeDefaultFrameDenoiserLibrary());
    ~RNNoiseEngine() override;

    QString name() const override { return QStringLiteral("RNNoise (ML)"); }
    // Throws DorvNoiseEngineError::engineNotInitialized when the denoiser state cannot be made.
    void start(double sampleRate) override;
    void stop() override;
    AudioPCMBufferPtr process(const AudioPCMBufferPtr &buffer) override;
    void setSuppressionStrength(float strength) override;
    // The library's delay, at the started rate.
    qint64 delayFrames() const override;

    static constexpr int rnnoiseFrameSize = 480;
    static constexpr double rnnoiseSampleRate = 48000;

    bool isProcessing() const;
    float suppressionStrength() const;
    double currentSampleRate() const;
    bool needsResampling() const;
    size_t queuedInputSamples() const;
    size_t queuedOutputSamples() const;

private:
    void stopLocked();
    void denoiseQueuedFrames();
    void resample(SRC_STATE_tag *state, double ratio, const float *in, size_t count, std::vector<float> &out);

    std::shared_ptr<FrameDenoiserLibrary> m_library;
    mutable std::mutex m_mutex;
    bool m_isProcessing = false;
    double m_currentSampleRate = rnnoiseSampleRate;
    float m_suppressionStrength = 0.8f;
    bool m_needsResampling = false;
    std::vector<float> m_inputBuffer;
    std::vector<float> m_outputBuffer;
    std::unique_ptr<FrameDenoiser> m_denoiseState;
    // Only at rates other than 48 kHz: the two converters and their scratch lists.
    SRC_STATE_tag *m_toLibraryRate = nullptr;
    SRC_STATE_tag *m_fromLibraryRate = nullptr;
    std::vector<float> m_scratch;
    std::vector<float> m_processed;
    // The untouched samples waiting to meet the library's delayed output: its delay, then the frame.
    std::vector<float> m_dry;
    size_t m_delay = 0;
    std::vector<float> m_frame;
    std::vector<float> m_scaled;
    std::vector<float> m_denoised;
};
