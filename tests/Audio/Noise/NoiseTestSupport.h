/*
 * Test doubles and sample helpers for the noise tests: two denoiser libraries with exactly
 * predictable output, and functions that move float vectors into and out of PCM buffers. Each
 * createState call yields a separate State, which then handles 480 samples per processFrame call.
 * Halving states share a frame counter with their library, while delaying states keep their
 * history to themselves.
 */
#pragma once

#include "Audio/Noise/FrameDenoiser.h"
#include "Platform/Audio/AudioPCMBuffer.h"

#include <atomic>
#include <memory>
#include <vector>

// A frame denoiser that halves every sample and counts its frames; creation can be made to fail.
class HalvingDenoiserLibrary final : public FrameDenoiserLibrary {
public:
    int frameSize() const override { return reportedFrameSize; }
    std::unique_ptr<FrameDenoiser> createState() override
    {
        if (failCreation)
            return nullptr;
        return std::make_unique<State>(frames);
    }

    // Changes only what frameSize() reports; processFrame handles 480 samples regardless.
    int reportedFrameSize = 480;
    bool failCreation = false;
    // Totals the frames of all states from this library, and shared ownership keeps it valid for a
    // state that outlives the library.
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);

private:
    class State final : public FrameDenoiser {
    public:
        explicit State(std::shared_ptr<std::atomic<int>> frames) : m_frames(std::move(frames)) {}
        float processFrame(float *out, const float *in) override
        {
            ++*m_frames;
            for (int i = 0; i < 480; ++i)
                out[i] = in[i] * 0.5f;
            return 0;
        }

    private:
        std::shared_ptr<std::atomic<int>> m_frames;
    };
};

// A frame denoiser that returns each frame one frame late, unchanged, as RNNoise's delay does.
class DelayingDenoiserLibrary final : public FrameDenoiserLibrary {
public:
    int frameSize() const override { return 480; }
    int delaySamples() const override { return 480; }
    std::unique_ptr<FrameDenoiser> createState() override { return std::make_unique<State>(); }

private:
    class State final : public FrameDenoiser {
    public:
        float processFrame(float *out, const float *in) override
        {
            for (int i = 0; i < 480; ++i) {
                // The output is written before the input is read, so out and in must not be the
                // same buffer.
                out[i] = m_previous[i];
                m_previous[i] = in[i];
            }
            return 0;
        }

    private:
        // Starts zeroed, so the first frame out is silence, matching the 480 samples of reported
        // delay.
        float m_previous[480] = {};
    };
};

// A mono (or wider) 32-bit float buffer holding these samples in channel 0.
inline AudioPCMBufferPtr monoBuffer(const std::vector<float> &samples, double rate = 48000, quint32 channels = 1)
{
    auto buffer = AudioPCMBuffer::make(AudioFormat::standard(rate, channels), quint32(samples.size()));
    buffer->setFrameLength(quint32(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i)
        buffer->floatChannelData(0)[i] = samples[i];
    return buffer;
}

// The index wraps every 500 samples: by default values climb from 0 to 0.499, then restart at 0.
inline std::vector<float> ramp(size_t count, float start = 0.0f, float step = 0.001f)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = start + step * float(i % 500);
    return out;
}

inline std::vector<float> channelZero(const AudioPCMBufferPtr &buffer)
{
    std::vector<float> out;
    // Stepping by the stride skips other channels in interleaved data: stride 2 reads samples 0,
    // 2, 4.
    for (quint32 i = 0; i < buffer->frameLength(); ++i)
        out.push_back(buffer->floatChannelData(0)[i * buffer->stride()]);
    return out;
}
