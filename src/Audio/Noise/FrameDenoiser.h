#pragma once

#include <memory>

// One denoiser state of a frame-based noise suppression library: frames of `frameSize()` mono
// samples at 48 kHz in 16-bit sample scale (±32767). A state keeps the history of the frames it
// has seen.
class FrameDenoiser {
public:
    virtual ~FrameDenoiser() = default;
    // Denoises one frame from `in` into `out`; returns the voice probability (unused by callers).
    virtual float processFrame(float *out, const float *in) = 0;
};

class FrameDenoiserLibrary {
public:
    virtual ~FrameDenoiserLibrary() = default;
    virtual int frameSize() const = 0;
    // How many samples a state's output lags its input.
    virtual int delaySamples() const { return 0; }
    // A fresh state with the library's built-in tuning; null when it cannot be made.
    virtual std::unique_ptr<FrameDenoiser> createState() = 0;
};

// The RNNoise library (the recurrent-network noise suppressor) built from the npm package
// @jitsi/rnnoise-wasm, 480-sample frames at 48 kHz. Each state is an instance of its own; one
// process-wide lock keeps calls into the library one at a time.
class RNNoiseFrameDenoiserLibrary final : public FrameDenoiserLibrary {
public:
    // Whether this program was built with the library; without it no state can be made.
    static bool isAvailable();
    int frameSize() const override { return 480; }
    int delaySamples() const override { return 480; }
    std::unique_ptr<FrameDenoiser> createState() override;
};

// The speexdsp preprocessor's spectral noise suppressor, 480-sample frames at 48 kHz, with
// stronger attenuation than its default so that steady background noise drops well below speech.
class SpeexFrameDenoiserLibrary final : public FrameDenoiserLibrary {
public:
    int frameSize() const override { return 480; }
    std::unique_ptr<FrameDenoiser> createState() override;
};

// The library the "RNNoise (ML)" engine uses: RNNoise where this program was built with it,
// otherwise the speexdsp suppressor standing in.
std::shared_ptr<FrameDenoiserLibrary> makeDefaultFrameDenoiserLibrary();
