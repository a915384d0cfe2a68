/*
 * Runs stereo audio in place through filters, pitch, distortion, echo and reverb while another
 * thread may change the settings. New settings are clamped and turned into a plan of active units
 * on the caller's thread, then passed through a three-slot exchange that the render thread checks
 * once at the start of a process call. Adopting a slot compares it with the current one, so a unit
 * that stays on keeps its running state and one that has just come on starts empty. The
 * preparation step must come first, since it sizes the delay lines and scratch buffer and creates
 * the pitch and reverb units.
 */
#include "Audio/Voice/VoiceEffectChain.h"

#include "Audio/Voice/VoiceEffects.h"
#include "Platform/Runtime/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

struct ReverbRecipe {
    // Looked up by value, not by position: 7 has no recipe, so 8 sits at index 7.
    int raw;
    double roomSize;
    double damping;
    double width;
};

// Room size, damping and width per reverb choice of the editor.
constexpr std::array<ReverbRecipe, 8> reverbRecipes{{
    {0, 0.30, 0.50, 0.8}, // Small Room
    {1, 0.50, 0.40, 1.0}, // Medium Room
    {2, 0.70, 0.35, 1.0}, // Large Room
    {3, 0.78, 0.30, 1.0}, // Medium Hall
    {4, 0.86, 0.25, 1.0}, // Large Hall
    {5, 0.62, 0.10, 1.0}, // Plate
    {6, 0.60, 0.45, 0.9}, // Medium Chamber
    {8, 0.95, 0.20, 1.0}, // Cathedral
}};

// Must list the same numbers as the switch in runDistortion. A number here without a case there
// would count as active but pass the sound through unchanged.
constexpr std::array<int, 12> distortionRaws{0, 2, 3, 4, 6, 9, 16, 17, 18, 19, 20, 21};

const ReverbRecipe *reverbRecipe(int raw)
{
    for (const ReverbRecipe &recipe : reverbRecipes) {
        if (recipe.raw == raw)
            return &recipe;
    }
    return nullptr;
}

// Rounds to the nearest multiple of 1 / levels: at 24 levels, 0.3 becomes 7.2, then 7, and comes
// out as about 0.292.
float crush(float x, float levels)
{
    return std::round(x * levels) / levels;
}

float hardClip(float x, float limit)
{
    return std::clamp(x, -limit, limit);
}

// Holds a percentage to 0..100. NaN and infinity become 0, which plan reads as off; std::clamp
// alone would let NaN through.
float clampMix(float mix)
{
    return std::isfinite(mix) ? std::clamp(mix, 0.0f, 100.0f) : 0.0f;
}

} // namespace

// Divides all coefficients by a0 here, so tick needs no division. The delay state is left alone,
// which lets adopt move the cutoff of a running filter. The frequency must stay below half the
// sample rate, which clamped ensures with its 0.45 limit.
void VoiceEffectChain::Biquad::design(bool highPass, double frequency, double sampleRate)
{
    // The cookbook's second-order filters at Q 0.707.
    const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w0) / (2 * 0.707);
    const double cosw = std::cos(w0);
    const double a0 = 1 + alpha;
    if (highPass) {
        b0 = (1 + cosw) / 2 / a0;
        b1 = -(1 + cosw) / a0;
    } else {
        b0 = (1 - cosw) / 2 / a0;
        b1 = (1 - cosw) / a0;
    }
    b2 = b0;
    a1 = -2 * cosw / a0;
    a2 = (1 - alpha) / a0;
}

float VoiceEffectChain::Biquad::tick(int channel, float x)
{
    // Transposed direct form II.
    const double y = b0 * x + z1[size_t(channel)];
    // Needs z2 from the previous sample, so it has to run before the next line replaces z2.
    z1[size_t(channel)] = b1 * x - a1 * y + z2[size_t(channel)];
    z2[size_t(channel)] = b2 * x - a2 * y;
    return float(y);
}

VoiceEffectChain::VoiceEffectChain() = default;
VoiceEffectChain::~VoiceEffectChain() = default;

bool VoiceEffectChain::hasDistortionRecipe(int raw)
{
    return std::find(distortionRaws.begin(), distortionRaws.end(), raw) != distortionRaws.end();
}

bool VoiceEffectChain::hasReverbRecipe(int raw)
{
    return reverbRecipe(raw) != nullptr;
}

DorvVoiceParameters VoiceEffectChain::clamped(const DorvVoiceParameters &in, double sampleRate)
{
    DorvVoiceParameters p = in;
    p.pitchCents = std::isfinite(p.pitchCents) ? std::clamp(p.pitchCents, -2400.0f, 2400.0f) : 0.0f;
    p.distortionMix = clampMix(p.distortionMix);
    // Keeps cutoffs below half the rate: at 48000 the top is 21600 Hz.
    const float topCutoff = float(0.45 * (sampleRate > 0 ? sampleRate : 48000.0));
    auto cutoff = [topCutoff](std::optional<float> hz) -> std::optional<float> {
        if (!hz || !std::isfinite(*hz))
            return std::nullopt;
        return std::clamp(*hz, 20.0f, topCutoff);
    };
    p.highPassHz = cutoff(p.highPassHz);
    p.lowPassHz = cutoff(p.lowPassHz);
    p.delayMix = clampMix(p.delayMix);
    // The upper limit is the length that prepare allocates for the delay lines.
    p.delayTime = std::isfinite(p.delayTime) ? std::clamp(p.delayTime, 0.0, maxDelaySeconds) : 0.0;
    // Staying under 100 percent makes each repeat quieter than the one before, so the echo dies
    // away.
    p.delayFeedback = std::isfinite(p.delayFeedback) ? std::clamp(p.delayFeedback, 0.0f, 99.0f) : 0.0f;
    // Tests the original input, because p already holds finite replacements at this point. A bad
    // time or feedback turns the whole echo off through its mix.
    if (!std::isfinite(in.delayTime) || !std::isfinite(in.delayFeedback))
        p.delayMix = 0;
    p.reverbMix = clampMix(p.reverbMix);
    return p;
}

// Expects parameters that went through clamped; a NaN pitch, for one, would count as on here. The
// preset tests ask whether a value is present, so preset 0 is a real choice and not "none".
VoiceEffectChain::Plan VoiceEffectChain::plan(const DorvVoiceParameters &p)
{
    Plan plan;
    plan.highPass = p.highPassHz.has_value();
    plan.lowPass = p.lowPassHz.has_value();
    plan.pitch = p.pitchCents != 0;
    plan.distortion = p.distortionPreset && p.distortionMix > 0 && hasDistortionRecipe(*p.distortionPreset);
    plan.delay = p.delayMix > 0 && p.delayTime > 0;
    plan.reverb = p.reverbPreset && p.reverbMix > 0 && hasReverbRecipe(*p.reverbPreset);
    return plan;
}

void VoiceEffectChain::prepare(double sampleRate, const DorvVoiceParameters &parameters)
{
    // Keeps setParameters out while the rate and the units change. It does not hold back process,
    // which takes no lock.
    std::lock_guard guard(m_writerLock);
    m_sampleRate = sampleRate > 0 ? sampleRate : 48000;
    const VoiceEffectsFunctions *effects = voiceEffectsFunctions();
    m_pitch.reset(effects ? effects->createPitchShifter(m_sampleRate) : nullptr);
    m_interleaved.assign(size_t(maxBlockFrames) * 2, 0.0f);
    // Grow the shifter's buffers to their working size now, at both ends of the range.
    for (double semitones : {24.0, -24.0}) {
        if (!m_pitch)
            break;
        m_pitch->setSemitones(semitones);
        // Pushes 24 * 4096 = 98304 frames of input through at each extreme, taking output along
        // the way.
        for (int i = 0; i < 24; ++i) {
            m_pitch->put(m_interleaved.data(), unsigned(maxBlockFrames));
            m_pitch->receive(m_interleaved.data(), unsigned(maxBlockFrames));
        }
        m_pitch->clear();
    }
    std::fill(m_interleaved.begin(), m_interleaved.end(), 0.0f);
    m_pitchSemitones = 0;
    m_pitchPrimed = false;

    // At 48000 this gives 96001 frames. The extra frame lets the longest delay, 96000, stay within
    // the size - 1 limit of runDelay.
    const size_t delayFrames = size_t(std::ceil(maxDelaySeconds * m_sampleRate)) + 1;
    m_delayLeft.assign(delayFrames, 0.0f);
    m_delayRight.assign(delayFrames, 0.0f);
    m_delayWrite = 0;

    m_reverb.reset(effects ? effects->createReverb(m_sampleRate) : nullptr);
    // Matches no recipe, so the first reverb that is adopted sets its room.
    m_reverbRaw = -1;
    m_highPass.reset();
    m_lowPass.reset();
    m_sampleClock = 0;
    m_held = {};

    Slot slot;
    slot.parameters = clamped(parameters, m_sampleRate);
    slot.plan = plan(slot.parameters);
    // With an empty current plan, adopt treats each active unit as newly switched on. It therefore
    // sets the pitch again even when it equals the cached value, although the shifter was last
    // left at -24 semitones.
    m_current = Slot{};
    adopt(slot);
    // Nothing fresh in the middle: what was set before this build is replaced by it.
    m_middle.store(m_middle.load() & 3);
}

void VoiceEffectChain::setParameters(const DorvVoiceParameters &parameters)
{
    std::lock_guard guard(m_writerLock);
    // The writer's slot belongs to the writer until the exchange below, so it can be filled
    // without the render thread seeing half of it.
    Slot &slot = m_slots[size_t(m_writerSlot)];
    slot.parameters = clamped(parameters, m_sampleRate);
    slot.plan = plan(slot.parameters);
    // The insert succeeds once per number, so moving a slider with an unknown preset does not
    // repeat the message.
    if (slot.parameters.distortionPreset && !hasDistortionRecipe(*slot.parameters.distortionPreset) &&
        m_reportedRaw.insert(*slot.parameters.distortionPreset).second)
        consoleLog(QStringLiteral("[DorvVoice] No distortion recipe for preset %1; the unit stays off")
                       .arg(*slot.parameters.distortionPreset));
    // The offset keeps reverb numbers apart from distortion numbers in the shared set: reverb
    // preset 7 is stored as 1007.
    if (slot.parameters.reverbPreset && !hasReverbRecipe(*slot.parameters.reverbPreset) &&
        m_reportedRaw.insert(1000 + *slot.parameters.reverbPreset).second)
        consoleLog(QStringLiteral("[DorvVoice] No reverb recipe for preset %1; the unit stays off")
                       .arg(*slot.parameters.reverbPreset));
    // Publishes the slot index with bit 4 marking it as fresh, and takes the old middle slot for
    // the next write. From the initial state, writer 0 stores 4 and gets slot 1 back. If the
    // render thread has not picked up the earlier settings, they are simply replaced by the newer
    // ones.
    const int previous = m_middle.exchange(m_writerSlot | 4);
    m_writerSlot = previous & 3;
}

// Brings the units from m_current to the new slot, called by prepare and by process. Each test
// reads the old plan and parameters, so m_current must be replaced last.
void VoiceEffectChain::adopt(const Slot &slot)
{
    const Plan was = m_current.plan;
    const DorvVoiceParameters &p = slot.parameters;
    if (slot.plan.highPass && (!was.highPass || m_current.parameters.highPassHz != p.highPassHz)) {
        // A cutoff change keeps the filter's memory so the signal continues smoothly; coming back
        // on clears it so that old samples do not leak in.
        if (!was.highPass)
            m_highPass.reset();
        m_highPass.design(true, *p.highPassHz, m_sampleRate);
    }
    if (slot.plan.lowPass && (!was.lowPass || m_current.parameters.lowPassHz != p.lowPassHz)) {
        if (!was.lowPass)
            m_lowPass.reset();
        m_lowPass.design(false, *p.lowPassHz, m_sampleRate);
    }
    if (slot.plan.pitch && m_pitch) {
        if (!was.pitch) {
            // Drops sound left from the last time pitch was on and makes runPitch build its
            // cushion again.
            m_pitch->clear();
            m_pitchPrimed = false;
        }
        // 100 cents make a semitone, so -250 becomes -2.5.
        const float semitones = p.pitchCents / 100.0f;
        if (semitones != m_pitchSemitones || !was.pitch) {
            m_pitch->setSemitones(double(semitones));
            m_pitchSemitones = semitones;
        }
    }
    // Clears old echoes on switching on. The write position can stay where it is because the whole
    // line is now zero. A new delay time on a running echo keeps the stored sound and just moves
    // the read point.
    if (slot.plan.delay && !was.delay) {
        std::fill(m_delayLeft.begin(), m_delayLeft.end(), 0.0f);
        std::fill(m_delayRight.begin(), m_delayRight.end(), 0.0f);
    }
    if (slot.plan.reverb && m_reverb) {
        // Not null here: plan sets reverb only for a preset that has a recipe.
        const ReverbRecipe *recipe = reverbRecipe(*p.reverbPreset);
        if (!was.reverb)
            m_reverb->clear();
        if (recipe->raw != m_reverbRaw || !was.reverb) {
            m_reverb->setRoom(recipe->roomSize, recipe->damping, recipe->width);
            m_reverbRaw = recipe->raw;
        }
        m_reverb->setEffectMix(p.reverbMix / 100.0);
    }
    m_current = slot;
}

// Asks the shifter whether or not the current plan uses pitch; 0 when there is no shifter.
int VoiceEffectChain::pitchLatencyFrames() const
{
    return m_pitch ? m_pitch->initialLatency() : 0;
}

void VoiceEffectChain::process(float *left, float *right, int frames)
{
    // The check comes first because swapping without the fresh bit would bring back an older slot.
    if (m_middle.load(std::memory_order_acquire) & 4) {
        // Hands back the reader's old slot without the fresh bit. Acquire makes the writer's
        // finished slot visible, and release lets the writer reuse the old one only after the
        // reader is done with it.
        const int previous = m_middle.exchange(m_readerSlot, std::memory_order_acq_rel);
        m_readerSlot = previous & 3;
        adopt(m_slots[size_t(m_readerSlot)]);
    }
    const Plan &plan = m_current.plan;
    if (plan == Plan{})
        return;
    // The scratch buffer holds maxBlockFrames frames, so longer calls are split: 10000 frames run
    // as 4096, 4096 and 1808.
    for (int offset = 0; offset < frames; offset += maxBlockFrames) {
        const int n = std::min(maxBlockFrames, frames - offset);
        float *l = left + offset;
        float *r = right + offset;
        if (plan.highPass || plan.lowPass) {
            for (int i = 0; i < n; ++i) {
                if (plan.highPass) {
                    l[i] = m_highPass.tick(0, l[i]);
                    r[i] = m_highPass.tick(1, r[i]);
                }
                if (plan.lowPass) {
                    l[i] = m_lowPass.tick(0, l[i]);
                    r[i] = m_lowPass.tick(1, r[i]);
                }
            }
        }
        if (plan.pitch && m_pitch)
            runPitch(l, r, n);
        if (plan.distortion)
            runDistortion(l, r, n);
        if (plan.delay)
            runDelay(l, r, n);
        if (plan.reverb && m_reverb)
            m_reverb->process(l, r, n);
    }
}

void VoiceEffectChain::runPitch(float *left, float *right, int frames)
{
    float *buffer = m_interleaved.data();
    for (int i = 0; i < frames; ++i) {
        buffer[2 * i] = left[i];
        buffer[2 * i + 1] = right[i];
    }
    // Input goes in even while the output is still muted; otherwise the cushion would not fill.
    m_pitch->put(buffer, unsigned(frames));
    // Wait for a cushion once, so the shifter's uneven output does not gap every block.
    const unsigned cushion = unsigned(frames) + unsigned(m_pitch->nominalOutputSequence());
    // With 512 frames and a sequence of 1000, output stays silent until 1512 frames are ready.
    if (!m_pitchPrimed && m_pitch->available() < cushion) {
        std::memset(left, 0, size_t(frames) * sizeof(float));
        std::memset(right, 0, size_t(frames) * sizeof(float));
        return;
    }
    m_pitchPrimed = true;
    const int got = int(m_pitch->receive(buffer, unsigned(frames)));
    for (int i = 0; i < got; ++i) {
        left[i] = buffer[2 * i];
        right[i] = buffer[2 * i + 1];
    }
    // The shifter ran short: the rest of the block is silent, and the cushion must build up again
    // before sound returns.
    if (got < frames) {
        std::memset(left + got, 0, size_t(frames - got) * sizeof(float));
        std::memset(right + got, 0, size_t(frames - got) * sizeof(float));
        m_pitchPrimed = false;
    }
}

void VoiceEffectChain::runDistortion(float *left, float *right, int frames)
{
    const int raw = *m_current.parameters.distortionPreset;
    const float mix = m_current.parameters.distortionMix / 100.0f;
    const double rate = m_sampleRate;
    // A sine driven by the sample clock, so its phase carries on across blocks. The clock wraps
    // every ten seconds' worth of samples to keep the argument bounded; at 48000, tones of 23, 30
    // and 180 Hz complete whole cycles in that span and wrap without a jump.
    auto ring = [&](double hz) {
        return float(std::sin(2 * std::numbers::pi * hz * double(m_sampleClock % std::uint64_t(rate * 10)) / rate));
    };
    // The clock moves once per frame, not per channel, so left and right share the ring phase and
    // the hold points.
    for (int i = 0; i < frames; ++i, ++m_sampleClock) {
        for (int c = 0; c < 2; ++c) {
            float *channel = c == 0 ? left : right;
            const float x = channel[i];
            float wet = x;
            switch (raw) {
            case 0: // Bit Brush: coarse bit reduction
                wet = crush(x, 24);
                break;
            case 2: // LoFi: a quarter of the rate and 8 bits
                // Takes a new sample at clock 0, 4, 8 and repeats it in between. The held value is
                // kept per channel and outlives the block, so a block may end in the middle of a
                // hold.
                if (m_sampleClock % 4 == 0)
                    m_held[size_t(c)] = crush(x, 128);
                wet = m_held[size_t(c)];
                break;
            case 3: // Broken Speaker: driven hard clipping
                // Clipping starts at an input of about 0.058, which is 0.35 / 6.
                wet = hardClip(x * 6, 0.35f);
                break;
            case 4: // Cellphone Concert: clipped and crushed
                wet = crush(hardClip(x * 3, 0.6f), 48);
                break;
            case 6: // Decimated: a sixth of the rate and 5 bits
                if (m_sampleClock % 6 == 0)
                    m_held[size_t(c)] = crush(x, 16);
                wet = m_held[size_t(c)];
                break;
            case 9: // Distorted Funk: soft saturation
                wet = std::tanh(x * 8) * 0.7f;
                break;
            case 16: // Everything Is Broken: slow ring modulation into a clipper
                wet = hardClip(x * ring(23) * 5, 0.5f);
                break;
            case 17: // Alien Chatter
                wet = x * ring(180);
                break;
            case 18: // Cosmic Interference
                wet = std::tanh(x * ring(30) * 4);
                break;
            case 19: // Golden Pi
                wet = x * ring(314.159);
                break;
            case 20: // Radio Tower: saturated and crushed
                wet = crush(std::tanh(x * 3), 64);
                break;
            case 21: // Waves: wave folding
                // Rises to 0.8 near an input of 0.52 and then folds back, down to about 0.11 at
                // 1.0.
                wet = std::sin(x * 3.0f) * 0.8f;
                break;
            default:
                break;
            }
            channel[i] = x * (1 - mix) + wet * mix;
        }
    }
}

void VoiceEffectChain::runDelay(float *left, float *right, int frames)
{
    const DorvVoiceParameters &p = m_current.parameters;
    const int size = int(m_delayLeft.size());
    // A quarter second at 48000 is 12000 frames. A delay of 0 would read the cell about to be
    // overwritten, which holds the oldest sound, so the minimum is 1.
    const int delay = std::clamp(int(std::lround(p.delayTime * m_sampleRate)), 1, size - 1);
    const float feedback = p.delayFeedback / 100.0f;
    const float mix = p.delayMix / 100.0f;
    for (int i = 0; i < frames; ++i) {
        int readAt = m_delayWrite - delay;
        if (readAt < 0)
            readAt += size;
        const float echoL = m_delayLeft[size_t(readAt)];
        const float echoR = m_delayRight[size_t(readAt)];
        // Stores the dry input plus the fed-back echo, so it must run before the output mix
        // overwrites left[i]. At 50 percent feedback, successive repeats come at 1, 1/2 and 1/4 of
        // the first.
        m_delayLeft[size_t(m_delayWrite)] = left[i] + echoL * feedback;
        m_delayRight[size_t(m_delayWrite)] = right[i] + echoR * feedback;
        m_delayWrite = (m_delayWrite + 1) % size;
        left[i] = left[i] * (1 - mix) + echoL * mix;
        right[i] = right[i] * (1 - mix) + echoR * mix;
    }
}
