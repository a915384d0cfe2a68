#pragma once

#include "Core/Models/DorvVoice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class VoicePitchShifter;
class VoiceReverb;

// The five effect units of a voice, in order: high-pass and low-pass biquads, pitch, distortion,
// echo, reverb. Pitch and reverb come from the voice effects module; without it they stay off. `prepare` allocates everything on the calling thread; `process` runs on the
// render thread and never waits, allocates or logs. New parameters are handed over through a
// lock-free slot and take effect at the next block.
class VoiceEffectChain {
public:
    // Which units a set of parameters switches on.
    struct Plan {
        bool highPass = false;
        bool lowPass = false;
        bool pitch = false;
        bool distortion = false;
        bool delay = false;
        bool reverb = false;

        bool operator==(const Plan &) const = default;
    };

    static constexpr int maxBlockFrames = 4096;
    static constexpr double maxDelaySeconds = 2.0;

    VoiceEffectChain();
    ~VoiceEffectChain();
    VoiceEffectChain(const VoiceEffectChain &) = delete;
    VoiceEffectChain &operator=(const VoiceEffectChain &) = delete;

    // Builds the units for this rate with the given parameters; not while `process` runs.
    void prepare(double sampleRate, const DorvVoiceParameters &parameters);
    double sampleRate() const { return m_sampleRate; }
    // Any thread but the render thread; clamps first.
    void setParameters(const DorvVoiceParameters &parameters);
    // In place, two planes of `frames` samples.
    void process(float *left, float *right, int frames);

    // Non-finite values switch their effect off; the rest is held to what the units can do.
    static DorvVoiceParameters clamped(const DorvVoiceParameters &parameters, double sampleRate);
    static Plan plan(const DorvVoiceParameters &parameters);
    static bool hasDistortionRecipe(int raw);
    static bool hasReverbRecipe(int raw);
    // The pitch unit's added delay, in frames, while it is on.
    int pitchLatencyFrames() const;

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<double, 2> z1{}, z2{};
        void design(bool highPass, double frequency, double sampleRate);
        void reset() { z1 = {}, z2 = {}; }
        float tick(int channel, float x);
    };
    struct Slot {
        DorvVoiceParameters parameters;
        Plan plan;
    };

    void adopt(const Slot &slot);
    void runPitch(float *left, float *right, int frames);
    void runDistortion(float *left, float *right, int frames);
    void runDelay(float *left, float *right, int frames);

    double m_sampleRate = 48000;
    // Triple buffer: the writer fills its slot and swaps it into the middle with the fresh bit;
    // the reader swaps the middle out when the bit is set.
    std::array<Slot, 3> m_slots;
    std::atomic<int> m_middle{1};
    int m_writerSlot = 0;
    int m_readerSlot = 2;
    std::mutex m_writerLock;
    std::set<int> m_reportedRaw;

    Slot m_current;
    Biquad m_highPass;
    Biquad m_lowPass;
    std::unique_ptr<VoicePitchShifter> m_pitch;
    bool m_pitchPrimed = false;
    float m_pitchSemitones = 0;
    std::vector<float> m_interleaved;
    std::uint64_t m_sampleClock = 0;
    std::array<float, 2> m_held{};
    std::vector<float> m_delayLeft;
    std::vector<float> m_delayRight;
    int m_delayWrite = 0;
    std::unique_ptr<VoiceReverb> m_reverb;
    int m_reverbRaw = -1;
};
