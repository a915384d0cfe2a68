/*
 * Puts SoundTouch's pitch shifting and STK's FreeVerb behind two abstract interfaces and offers
 * them through a single C function that returns a table. A caller takes the table, calls a factory
 * with its sample rate, and from then on works only through the interface. Each object holds its
 * own library instance; the one thing reverbs share is STK's global sample rate, which matters
 * while one is being built.
 */
#include "Audio/Voice/VoiceEffectsModule.h"

#include <soundtouch/SoundTouch.h>
#include <stk/FreeVerb.h>

#include <memory>
#include <mutex>

namespace {

class SoundTouchShifter final : public VoicePitchShifter {
public:
    explicit SoundTouchShifter(double sampleRate)
    {
        m_shifter.setSampleRate(unsigned(sampleRate));
        // Two interleaved channels: a frame is one left and one right sample, so putting or
        // receiving 256 frames needs a buffer of 512 floats.
        m_shifter.setChannels(2);
        m_shifter.setSetting(SETTING_SEQUENCE_MS, 40);
        m_shifter.setSetting(SETTING_SEEKWINDOW_MS, 10);
        m_shifter.setSetting(SETTING_OVERLAP_MS, 8);
    }

    void setSemitones(double semitones) override { m_shifter.setPitchSemiTones(semitones); }
    void put(const float *interleaved, unsigned frames) override { m_shifter.putSamples(interleaved, frames); }
    unsigned receive(float *interleaved, unsigned frames) override
    {
        // May return fewer frames than asked for, even 0, when not enough output is ready.
        return m_shifter.receiveSamples(interleaved, frames);
    }
    unsigned available() const override { return m_shifter.numSamples(); }
    void clear() override { m_shifter.clear(); }
    int initialLatency() const override { return shifter().getSetting(SETTING_INITIAL_LATENCY); }
    int nominalOutputSequence() const override { return shifter().getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE); }

private:
    // The library's getters are not const.
    soundtouch::SoundTouch &shifter() const { return m_shifter; }

    mutable soundtouch::SoundTouch m_shifter;
};

class FreeVerbReverb final : public VoiceReverb {
public:
    explicit FreeVerbReverb(double sampleRate)
    {
        // The delay lengths follow the library's global rate, read at construction.
        static std::mutex rateLock;
        // Setting the rate and building the reverb must be one step: without the lock, a 44100 Hz
        // reverb could be built just after another thread set 48000.
        std::lock_guard lock(rateLock);
        stk::Stk::setSampleRate(sampleRate);
        m_reverb = std::make_unique<stk::FreeVerb>();
    }

    void clear() override { m_reverb->clear(); }
    void setRoom(double roomSize, double damping, double width) override
    {
        m_reverb->setRoomSize(roomSize);
        m_reverb->setDamping(damping);
        m_reverb->setWidth(width);
    }
    void setEffectMix(double mix) override { m_reverb->setEffectMix(mix); }
    void process(float *left, float *right, int frames) override
    {
        for (int i = 0; i < frames; ++i) {
            // Works in place: both inputs go in before either is overwritten, and the two outputs
            // are then read from this same tick.
            m_reverb->tick(left[i], right[i]);
            left[i] = float(m_reverb->lastOut(0));
            right[i] = float(m_reverb->lastOut(1));
        }
    }

private:
    std::unique_ptr<stk::FreeVerb> m_reverb;
};

// The caller owns the returned object.
VoicePitchShifter *createPitchShifter(double sampleRate)
{
    return new SoundTouchShifter(sampleRate);
}

VoiceReverb *createReverb(double sampleRate)
{
    return new FreeVerbReverb(sampleRate);
}

constexpr VoiceEffectsFunctions functions{voiceEffectsFunctionsVersion, createPitchShifter, createReverb};

} // namespace

// C linkage keeps the symbol's name unmangled, and default visibility exports it even from a build
// that hides symbols. The table is static, so it must not be freed and is valid only while the
// module stays loaded.
extern "C" __attribute__((visibility("default"))) const VoiceEffectsFunctions *dorvVoiceEffectsFunctions()
{
    return &functions;
}
