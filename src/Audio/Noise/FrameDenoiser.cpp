/*
 * Adapts the speexdsp preprocessor to the frame denoiser interface. `createState` makes and tunes
 * a preprocessor state, then hands it to an object that owns it and destroys it. Each frame is
 * converted to 16-bit integers, denoised in place and converted back to float. The state learns
 * from each frame, so the frames of one stream must go through one object in order.
 */
#include "Audio/Noise/FrameDenoiser.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {
constexpr int kFrameSize = 480;
constexpr int kSampleRate = 48000;
// Largest attenuation of noise in dB; the library's default (-15) leaves steady noise too loud.
constexpr int kNoiseSuppressDb = -45;

class SpeexFrameDenoiser final : public FrameDenoiser {
public:
    explicit SpeexFrameDenoiser(SpeexPreprocessState *state) : m_state(state) {}
    ~SpeexFrameDenoiser() override { speex_preprocess_state_destroy(m_state); }

    float processFrame(float *out, const float *in) override
    {
        for (int i = 0; i < kFrameSize; ++i) {
            // NaN and infinities become silence, since rounding them to an integer has no defined
            // result.
            const float value = std::isfinite(in[i]) ? in[i] : 0.0f;
            // Clamped before rounding because the narrowing to 16 bits would otherwise wrap loud
            // samples to the opposite sign.
            m_samples[i] = spx_int16_t(std::lround(std::clamp(value, -32768.0f, 32767.0f)));
        }
        const int speech = speex_preprocess_run(m_state, m_samples.data());
        for (int i = 0; i < kFrameSize; ++i)
            out[i] = float(m_samples[i]);
        return speech ? 1.0f : 0.0f;
    }

private:
    SpeexPreprocessState *m_state;
    std::array<spx_int16_t, kFrameSize> m_samples{};
};
}

std::unique_ptr<FrameDenoiser> SpeexFrameDenoiserLibrary::createState()
{
    SpeexPreprocessState *state = speex_preprocess_state_init(kFrameSize, kSampleRate);
    if (!state)
        return nullptr;
    int on = 1;
    int off = 0;
    int suppress = kNoiseSuppressDb;
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    return std::make_unique<SpeexFrameDenoiser>(state);
}
