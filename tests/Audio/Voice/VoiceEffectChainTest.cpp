/*
 * Feeds generated signals through the voice effect chain at 48 kHz and measures what comes out, as
 * exact samples, level or power at one frequency. runChain prepares a fresh chain and processes a
 * copy of the signal in blocks; tests that change parameters on a live chain drive one themselves.
 * plan() tells which units a set of parameters switches on and clamped() what becomes of values
 * out of range, so both are checked without sound. A unit that is off must leave the samples
 * untouched, which the bypass and next-block tests rely on.
 */
#include "Audio/Voice/VoiceEffectChain.h"
#include "Audio/Voice/VoiceEffects.h"
#include "Support/TestSupport.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double chainTestRate = 48000;

std::vector<float> chainSine(double hz, int frames, float amplitude = 0.5f)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[size_t(i)] = amplitude * float(std::sin(2 * std::numbers::pi * hz * i / chainTestRate));
    return out;
}

// Runs a mono signal through both channels in 512-frame blocks; the left output.
std::vector<float> runChain(const DorvVoiceParameters &parameters, const std::vector<float> &input)
{
    // Built anew for each call, so no echo, filter or pitch state passes from one signal to the
    // next.
    VoiceEffectChain chain;
    chain.prepare(chainTestRate, parameters);
    std::vector<float> left = input, right = input;
    for (size_t offset = 0; offset < input.size(); offset += 512) {
        const int n = int(std::min<size_t>(512, input.size() - offset));
        chain.process(left.data() + offset, right.data() + offset, n);
    }
    return left;
}

// Root mean square over [from, to), which must not be empty; a later start leaves out the direct
// sound or a filter's settling.
double chainRms(const std::vector<float> &signal, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(signal[i]) * signal[i];
    return std::sqrt(sum / double(to - from));
}

// Correlates the window with a cosine and a sine at hz and adds the squares, so the phase does not
// matter. The sum is not divided by the length, so compare results for windows of equal length.
double goertzelPower(const std::vector<float> &signal, size_t from, size_t to, double hz)
{
    const double w = 2 * std::numbers::pi * hz / chainTestRate;
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        re += signal[i] * std::cos(w * double(i));
        im += signal[i] * std::sin(w * double(i));
    }
    return re * re + im * im;
}

} // namespace

TEST(VoiceEffectChain, PlanSwitchesOnlyTheUnitsAVoiceUses)
{
    using Plan = VoiceEffectChain::Plan;
    struct Case {
        const char *name;
        DorvVoiceParameters parameters;
        Plan expected;
    };
    DorvVoiceParameters lowPassOnly;
    lowPassOnly.lowPassHz = 450;
    // Raw value 21 has a recipe; the missing mix alone keeps distortion off.
    DorvVoiceParameters distortionWithoutMix;
    distortionWithoutMix.distortionPreset = 21;
    DorvVoiceParameters reverbMixWithoutPreset;
    reverbMixWithoutPreset.reverbMix = 40;
    // Both mixes are set, but 5 and 7 have no recipe, so the units stay off.
    DorvVoiceParameters noRecipes;
    noRecipes.distortionPreset = 5;
    noRecipes.distortionMix = 50;
    noRecipes.reverbPreset = 7;
    noRecipes.reverbMix = 50;
    const Case cases[] = {
        {"normal", DorvVoicePresets::parameters(DorvVoicePreset::normal), Plan{}},
        {"low-pass only", lowPassOnly, Plan{false, true, false, false, false, false}},
        {"distortion preset at mix 0", distortionWithoutMix, Plan{}},
        {"reverb mix without a preset", reverbMixWithoutPreset, Plan{}},
        {"raw values without a recipe", noRecipes, Plan{}},
        {"radio", DorvVoicePresets::parameters(DorvVoicePreset::radio), Plan{true, true, false, true, false, false}},
        {"cave", DorvVoicePresets::parameters(DorvVoicePreset::cave), Plan{false, false, false, false, true, true}},
        {"demon", DorvVoicePresets::parameters(DorvVoicePreset::demon), Plan{false, false, true, true, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoiceEffectChain::plan(c.parameters), c.expected);
    }
}

TEST(VoiceEffectChain, BypassedChainLeavesEverySampleAlone)
{
    // A fixed seed gives the same noise on each run. The comparison below is exact: a unit that is
    // off may not even round a sample.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> input(48000);
    for (float &sample : input)
        sample = noise(random);
    DorvVoiceParameters off;
    off.distortionPreset = 3; // no mix: stays off
    off.reverbMix = 80;       // no preset: stays off
    for (const DorvVoiceParameters &parameters : {DorvVoicePresets::parameters(DorvVoicePreset::normal), off}) {
        const std::vector<float> output = runChain(parameters, input);
        EXPECT_EQ(output, input);
    }
}

TEST(VoiceEffectChain, OctaveUpTurns440Into880)
{
    DorvVoiceParameters parameters;
    parameters.pitchCents = 1200;
    const std::vector<float> output = runChain(parameters, chainSine(440, 96000));
    // The last second, past the shifter's start-up.
    const size_t from = 48000, to = 96000;
    double bestHz = 0, bestPower = 0;
    // Steps of 1 Hz suit a window of one second. The search begins above 440, so remains of the
    // input tone cannot win; they are checked apart and must lie 20 dB under the peak.
    for (double hz = 600; hz <= 1200; hz += 1) {
        const double power = goertzelPower(output, from, to, hz);
        if (power > bestPower) {
            bestPower = power;
            bestHz = hz;
        }
    }
    EXPECT_NEAR(bestHz, 880, 8.8);
    EXPECT_LT(goertzelPower(output, from, to, 440), bestPower / 100);
}

// Without the voice effects module a voice keeps its other units; pitch and reverb stay off and
// the log says why, once.
TEST(VoiceEffectChain, WithoutItsModulePitchAndReverbStayOffAndTheOtherUnitsRun)
{
    // Set up before the override, so the normal module lookup returns even when an assertion
    // leaves the test early.
    const auto restore = qScopeGuard([] { setVoiceEffectsModuleFolderForTesting(std::nullopt); });
    TestFolder folder;
    ConsoleRecorder console;
    setVoiceEffectsModuleFolderForTesting(folder.file(QStringLiteral("absent")));

    DorvVoiceParameters parameters;
    parameters.pitchCents = 1200;
    parameters.reverbPreset = 8;
    parameters.reverbMix = 50;
    parameters.delayMix = 50;
    // 0.1 s is 4800 frames at 48 kHz; with no feedback there is a single echo, and mix 50 gives
    // the click and the echo half each.
    parameters.delayTime = 0.1;
    parameters.delayFeedback = 0;
    std::vector<float> impulse(48000, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> output = runChain(parameters, impulse);
    // Neither shifted nor delayed by the pitch unit, no reverb tail: the click and its one echo.
    EXPECT_NEAR(output[0], 0.5f, 1e-6);
    EXPECT_NEAR(output[4800], 0.5f, 1e-6);
    EXPECT_LT(chainRms(output, 4801, 48000), 1e-9);
    // A second chain without the module: its pitch unit adds no latency, and the console must
    // still hold one line after both.
    VoiceEffectChain chain;
    chain.prepare(chainTestRate, parameters);
    EXPECT_EQ(chain.pitchLatencyFrames(), 0);

    ASSERT_EQ(console.lines().size(), 1) << qPrintable(console.lines().join(u'\n'));
    EXPECT_EQ(console.lines().front(),
              QStringLiteral("⚠️ [DorvVoice] Pitch and reverb unavailable: libdorv_voice_effects.so not found"));
    // With the override gone the lookup has to succeed, so the earlier failure may not be
    // remembered.
    setVoiceEffectsModuleFolderForTesting(std::nullopt);
    EXPECT_NE(voiceEffectsFunctions(), nullptr);
}

TEST(VoiceEffectChain, FiltersCutTwoOctavesOutByTwentyDecibels)
{
    struct Case {
        const char *name;
        std::optional<float> highPass;
        std::optional<float> lowPass;
        double passHz;
        double stopHz;
    };
    // The stop frequencies follow from the cutoffs: 280 / 4 = 70 and 450 times 4 = 1800.
    const Case cases[] = {
        {"high-pass 280", 280.0f, {}, 2000, 70},
        {"low-pass 450", {}, 450.0f, 100, 1800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DorvVoiceParameters parameters;
        parameters.highPassHz = c.highPass;
        parameters.lowPassHz = c.lowPass;
        const std::vector<float> pass = runChain(parameters, chainSine(c.passHz, 48000));
        const std::vector<float> stop = runChain(parameters, chainSine(c.stopHz, 48000));
        // Compares with the input over the second half, once the filter has settled. A level of
        // -20 dB is a tenth of the amplitude, -1 dB about 0.89.
        const double passDb =
            20 * std::log10(chainRms(pass, 24000, 48000) / chainRms(chainSine(c.passHz, 48000), 24000, 48000));
        const double stopDb =
            20 * std::log10(chainRms(stop, 24000, 48000) / chainRms(chainSine(c.stopHz, 48000), 24000, 48000));
        EXPECT_GT(passDb, -1.0);
        EXPECT_LT(stopDb, -20.0);
    }
}

TEST(VoiceEffectChain, EchoArrivesAfterItsDelayAndReverbLeavesATail)
{
    std::vector<float> impulse(48000, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> echo = runChain(DorvVoicePresets::parameters(DorvVoicePreset::cave), impulse);
    // The strongest sound after the direct one sits at 0.16 s (7680 frames), give or take the reverb.
    size_t loudest = 1;
    DorvVoiceParameters delayOnly = DorvVoicePresets::parameters(DorvVoicePreset::cave);
    // Clearing the preset is enough to switch reverb off, though its mix stays set; what remains
    // is the bare echo.
    delayOnly.reverbPreset.reset();
    const std::vector<float> plainEcho = runChain(delayOnly, impulse);
    for (size_t i = 1; i < plainEcho.size(); ++i) {
        if (std::fabs(plainEcho[i]) > std::fabs(plainEcho[loudest]))
            loudest = i;
    }
    EXPECT_EQ(loudest, 7680u);
    EXPECT_NEAR(plainEcho[7680], 0.28f, 1e-5);
    // The second repeat comes after twice the delay, 0.28 scaled by the 0.38 feedback: about
    // 0.106.
    EXPECT_NEAR(plainEcho[15360], 0.28f * 0.38f, 1e-5);

    DorvVoiceParameters hall;
    hall.reverbPreset = 8;
    hall.reverbMix = 50;
    const std::vector<float> tail = runChain(hall, impulse);
    EXPECT_GT(chainRms(tail, 9600, 24000), 1e-4); // 0.2 s to 0.5 s after the click
    EXPECT_GT(chainRms(echo, 9600, 24000), 1e-4);
}

TEST(VoiceEffectChain, EveryDistortionRecipeSoundsDifferent)
{
    const std::vector<float> input = chainSine(440, 9600);
    std::vector<std::vector<float>> outputs;
    // These raw values have recipes; one without would return the input unchanged and fail the
    // first check.
    for (int raw : {0, 2, 3, 4, 6, 9, 16, 17, 18, 19, 20, 21}) {
        SCOPED_TRACE(raw);
        DorvVoiceParameters parameters;
        parameters.distortionPreset = raw;
        parameters.distortionMix = 100;
        outputs.push_back(runChain(parameters, input));
        double difference = 0;
        for (size_t i = 0; i < input.size(); ++i)
            difference = std::max(difference, double(std::fabs(outputs.back()[i] - input[i])));
        EXPECT_GT(difference, 0.01);
    }
    for (size_t a = 0; a < outputs.size(); ++a) {
        for (size_t b = a + 1; b < outputs.size(); ++b) {
            double difference = 0;
            for (size_t i = 0; i < input.size(); ++i)
                difference = std::max(difference, double(std::fabs(outputs[a][i] - outputs[b][i])));
            // The message prints positions in the list above, not raw values: position 1 is raw
            // value 2.
            EXPECT_GT(difference, 0.01) << a << " and " << b;
        }
    }
}

TEST(VoiceEffectChain, InputIsClampedAndLoudInputStaysFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        DorvVoiceParameters parameters;
    };
    DorvVoiceParameters high;
    high.pitchCents = 1e9f;
    high.highPassHz = 1e9f;
    high.lowPassHz = 1e9f;
    high.distortionPreset = 16;
    high.distortionMix = 1e4f;
    high.delayTime = 1e6;
    high.delayFeedback = 1e4f;
    high.delayMix = 500;
    high.reverbPreset = 8;
    high.reverbMix = 1e4f;
    DorvVoiceParameters low = high;
    low.pitchCents = -1e9f;
    low.highPassHz = -5;
    low.lowPassHz = 0;
    low.delayTime = 0.0001;
    // Values that are not finite, set beside valid ones such as preset 9 or delay mix 50, which
    // alone must not switch a unit on.
    DorvVoiceParameters broken;
    broken.pitchCents = nan;
    broken.highPassHz = inf;
    broken.lowPassHz = nan;
    broken.distortionPreset = 9;
    broken.distortionMix = nan;
    broken.delayTime = nan;
    broken.delayMix = 50;
    broken.reverbPreset = 1;
    broken.reverbMix = -inf;

    const DorvVoiceParameters clampedHigh = VoiceEffectChain::clamped(high, chainTestRate);
    EXPECT_EQ(clampedHigh.pitchCents, 2400.0f);
    // 0.45 times 48000 is 21600 Hz, below the 24000 Hz that this sample rate can carry.
    EXPECT_EQ(clampedHigh.highPassHz, float(0.45 * chainTestRate));
    EXPECT_EQ(clampedHigh.delayTime, 2.0);
    // Under 100 percent each repeat is weaker than the one before, so the echo dies away.
    EXPECT_EQ(clampedHigh.delayFeedback, 99.0f);
    EXPECT_EQ(clampedHigh.delayMix, 100.0f);
    EXPECT_EQ(clampedHigh.reverbMix, 100.0f);
    const DorvVoiceParameters clampedLow = VoiceEffectChain::clamped(low, chainTestRate);
    EXPECT_EQ(clampedLow.pitchCents, -2400.0f);
    EXPECT_EQ(clampedLow.highPassHz, 20.0f);
    EXPECT_EQ(clampedLow.lowPassHz, 20.0f);
    // An infinite high-pass is dropped, not limited to 21600 Hz as the finite 1e9 is, and NaN or
    // infinite mixes switch their units off.
    EXPECT_EQ(VoiceEffectChain::plan(VoiceEffectChain::clamped(broken, chainTestRate)), VoiceEffectChain::Plan{});

    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> loud(512 * 94);
    for (float &sample : loud)
        sample = noise(random);
    for (const Case &c : {Case{"high", high}, Case{"low", low}, Case{"broken", broken}}) {
        SCOPED_TRACE(c.name);
        VoiceEffectChain chain;
        chain.prepare(chainTestRate, DorvVoiceParameters{});
        // Handed over unclamped, so the chain has to cope with the raw extremes itself.
        chain.setParameters(c.parameters);
        std::vector<float> left = loud, right = loud;
        for (size_t offset = 0; offset < loud.size(); offset += 512)
            chain.process(left.data() + offset, right.data() + offset, 512);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    }
}

TEST(VoiceEffectChain, NewParametersTakeEffectAtTheNextBlock)
{
    VoiceEffectChain chain;
    chain.prepare(chainTestRate, DorvVoiceParameters{});
    std::vector<float> left(512, 0.5f), right(512, 0.5f);
    chain.process(left.data(), right.data(), 512);
    EXPECT_EQ(left[0], 0.5f);
    DorvVoiceParameters crushed;
    crushed.distortionPreset = 3;
    crushed.distortionMix = 100;
    chain.setParameters(crushed);
    std::fill(left.begin(), left.end(), 0.5f);
    chain.process(left.data(), right.data(), 512);
    // 0.35 at the very first sample shows that the change applies at the block boundary, without a
    // fade and without a new prepare().
    EXPECT_FLOAT_EQ(left[0], 0.35f);
    chain.setParameters(DorvVoiceParameters{});
    std::fill(left.begin(), left.end(), 0.5f);
    chain.process(left.data(), right.data(), 512);
    // Back to exactly 0.5: nothing of the distortion remains in the path once it is off.
    EXPECT_EQ(left[0], 0.5f);
}
