/*
 * Scores a voice recording from its level, peak, noise distance and share of loud windows. Each of
 * the four checks adds up to 0.25 to the score or a phrase to the message. The buffer overload
 * extracts the first channel and passes it to the span overload, which uses the measuring
 * functions here.
 */
#include "Audio/VoiceProfile/RecordingQuality.h"

#include "Audio/VoiceProfile/ChannelSamples.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// The floor turns zero into -200 dB instead of minus infinity.
float decibels(float rms)
{
    return 20.0f * std::log10(std::max(1e-10f, rms));
}

} // namespace

float rootMeanSquare(std::span<const float> samples)
{
    if (samples.empty())
        return 0.0f;
    float sum = 0.0f;
    for (float x : samples)
        sum += x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

float estimateSNR(std::span<const float> samples)
{
    // Without samples there is no noise to measure: read as a silent background.
    if (samples.empty())
        return 60.0f;
    std::vector<float> squares(samples.size());
    std::transform(samples.begin(), samples.end(), squares.begin(), [](float x) { return x * x; });
    std::sort(squares.begin(), squares.end());
    // A tenth of the samples, but at least one: 480 samples give 48, and 5 give 1. Sorting first
    // puts the quietest at the front and the loudest at the back.
    const size_t k = std::max<size_t>(1, squares.size() / 10);
    const float noise = std::accumulate(squares.begin(), squares.begin() + k, 0.0f) / static_cast<float>(k);
    const float signal = std::accumulate(squares.end() - k, squares.end(), 0.0f) / static_cast<float>(k);
    if (noise > 0.0f)
        return 10.0f * std::log10(signal / noise);
    return 60.0f;
}

float speechFrameRatio(std::span<const float> samples)
{
    // Samples after the last full window are not judged: 1000 samples make two windows and leave
    // 40 out. The -40 dB limit equals an RMS of 0.01.
    constexpr size_t window = 480;
    const size_t windows = samples.size() / window;
    if (windows == 0)
        return 0.0f;
    size_t speech = 0;
    for (size_t w = 0; w < windows; ++w)
        if (decibels(rootMeanSquare(samples.subspan(w * window, window))) > -40.0f)
            ++speech;
    return static_cast<float>(speech) / static_cast<float>(windows);
}

// Digital silence scores 0.5: it fails on level and speech, but passes the peak check and, at 60
// dB, the noise check.
RecordingQuality assessRecordingQuality(std::span<const float> samples)
{
    const float rms = rootMeanSquare(samples);
    float peak = 0.0f;
    for (float x : samples)
        peak = std::max(peak, std::abs(x));
    const float snr = estimateSNR(samples);
    const float ratio = speechFrameRatio(samples);
    const float level = decibels(rms);

    QStringList issues;
    float score = 0.0f;
    if (level < -40.0f)
        issues << QStringLiteral("Too quiet");
    else if (level > -3.0f)
        issues << QStringLiteral("Too loud");
    else
        score += 0.25f;
    if (peak > 0.99f)
        issues << QStringLiteral("Audio clipping detected");
    else
        score += 0.25f;
    // Between 10 and 20 dB the check passes with a smaller share, so a recording without issues
    // can score 0.9.
    if (snr < 10.0f)
        issues << QStringLiteral("Too much background noise");
    else
        score += snr < 20.0f ? 0.15f : 0.25f;
    if (ratio < 0.5f)
        issues << QStringLiteral("Not enough speech detected");
    else if (ratio > 0.95f)
        issues << QStringLiteral("No pauses detected");
    else
        score += 0.25f;

    if (issues.isEmpty())
        return {QStringLiteral("Good quality recording"), score};
    return {issues.join(QStringLiteral(", ")), score};
}

RecordingQuality assessRecordingQuality(const AudioPCMBuffer &buffer)
{
    const std::optional<std::vector<float>> samples = firstChannelSamples(buffer);
    if (!samples)
        return {QStringLiteral("Invalid audio data"), 0.0f};
    return assessRecordingQuality(*samples);
}
