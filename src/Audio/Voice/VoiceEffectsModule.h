#pragma once

// What the voice effects module ("libdorv_voice_effects.so", beside the program) offers: the
// pitch shifter and the reverb, so that their libraries (SoundTouch; STK with its sound and MIDI
// back-ends) are not loaded at start. Both sides are built from this header; the loader refuses a
// module whose version differs. Once made, neither unit allocates, waits, throws or logs.

// Two interleaved channels in, the same out, later.
class VoicePitchShifter {
public:
    virtual ~VoicePitchShifter() = default;
    virtual void setSemitones(double semitones) = 0;
    virtual void put(const float *interleaved, unsigned frames) = 0;
    // Up to `frames` frames; how many it wrote.
    virtual unsigned receive(float *interleaved, unsigned frames) = 0;
    // Frames ready to receive.
    virtual unsigned available() const = 0;
    virtual void clear() = 0;
    // The delay it adds, and the frames it makes at a time, at the current pitch.
    virtual int initialLatency() const = 0;
    virtual int nominalOutputSequence() const = 0;
};

class VoiceReverb {
public:
    virtual ~VoiceReverb() = default;
    virtual void clear() = 0;
    virtual void setRoom(double roomSize, double damping, double width) = 0;
    virtual void setEffectMix(double mix) = 0;
    // In place, two planes of `frames` samples.
    virtual void process(float *left, float *right, int frames) = 0;
};

struct VoiceEffectsFunctions {
    int version;
    // Two channels at the rate, with the chain's sequence, seek window and overlap.
    VoicePitchShifter *(*createPitchShifter)(double sampleRate);
    VoiceReverb *(*createReverb)(double sampleRate);
};

inline constexpr int voiceEffectsFunctionsVersion = 1;

// The module's one exported entry.
using VoiceEffectsModuleEntry = const VoiceEffectsFunctions *(*)();
inline constexpr char voiceEffectsModuleEntryName[] = "dorvVoiceEffectsFunctions";
