/*
 * Turns a clip of speech into a fixed-length vector that can be compared between recordings. A
 * clip is brought to the model's rate and padded, then takes one of two routes: log-mel frames
 * into the network, or three plain signal statistics spread over the vector. The route follows
 * from whether the constructor managed to load a model. The window, filters and bands are built
 * there too and only read afterwards, so the network run is the one step that needs a lock.
 */
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"

#include "Audio/VoiceProfile/ChannelSamples.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Media/Vision.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numbers>

// Spaces numBins + 2 points evenly in mels and turns each into a DFT bin; filter m rises from
// point m to m + 1 and falls to m + 2, so neighbours overlap. With 512 points at 16 kHz, an fmax
// of 8000 Hz gives floor(8000 x 513 / 16000) = 256, the last of the 257 magnitudes.
std::vector<std::vector<float>> makeMelFilterbank(int fftSize, int numBins, float sampleRate, float fmin, float fmax)
{
    auto mel = [](float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); };
    auto hz = [](float m) { return 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f); };
    const float melMin = mel(fmin);
    const float melMax = mel(fmax);
    std::vector<int> bins(static_cast<size_t>(numBins + 2));
    for (int j = 0; j < numBins + 2; ++j) {
        const float point = melMin + static_cast<float>(j) * (melMax - melMin) / static_cast<float>(numBins + 1);
        bins[j] = static_cast<int>(std::floor(hz(point) * static_cast<float>(fftSize + 1) / sampleRate));
    }
    const int magnitudes = fftSize / 2 + 1;
    std::vector<std::vector<float>> filters(static_cast<size_t>(numBins), std::vector<float>(magnitudes, 0.0f));
    // Edges 10, 12 and 15 give bins 10 to 14 the weights 0, 1/2, 1, 2/3 and 1/3. The centre gets
    // its 1 from the falling side. Low filters can have two equal edges; the loop between them
    // then runs zero times, which also avoids dividing by a zero width.
    for (int m = 0; m < numBins; ++m) {
        const int left = bins[m], centre = bins[m + 1], right = bins[m + 2];
        for (int k = left; k < centre; ++k)
            if (k >= 0 && k < magnitudes)
                filters[m][k] = static_cast<float>(k - left) / static_cast<float>(centre - left);
        for (int k = centre; k < right; ++k)
            if (k >= 0 && k < magnitudes)
                filters[m][k] = static_cast<float>(right - k) / static_cast<float>(right - centre);
    }
    return filters;
}

// Each output sample is read at its own time in the input, between the two nearest samples.
// Doubling the rate of {0, 1} reads positions 0, 0.5, 1 and 1.5 and gives {0, 0.5, 1, 1}: past the
// last sample both neighbours are that sample, so its value is held.
std::vector<float> resampleLinear(std::span<const float> samples, double fromRate, double toRate)
{
    const double ratio = toRate / fromRate;
    const double wanted = static_cast<double>(samples.size()) * ratio;
    // The negated comparison also catches a not-a-number length, which a plain "less than 1" would
    // let through to the cast.
    if (samples.empty() || !(wanted >= 1.0))
        return {};
    const auto length = static_cast<size_t>(wanted);
    const size_t last = samples.size() - 1;
    std::vector<float> out(length);
    for (size_t i = 0; i < length; ++i) {
        const double position = static_cast<double>(i) / ratio;
        const size_t k = std::min(static_cast<size_t>(position), last);
        const auto frac = static_cast<float>(position - static_cast<double>(k));
        const size_t next = std::min(k + 1, last);
        out[i] = samples[k] * (1.0f - frac) + samples[next] * frac;
    }
    return out;
}

// Zero counts as positive, so {0.5, -0.5, 0, 0.2} has two crossings. Starting at index 1 makes an
// empty or one-sample span give 0 without a special case.
int countZeroCrossings(std::span<const float> samples)
{
    int count = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] >= 0.0f) != (samples[i] >= 0.0f))
            ++count;
    return count;
}

// The first call builds the instance, and the language makes other threads wait for it. The
// instance is never deleted, so references to it stay valid until the process ends.
SpeakerEmbeddingExtractor &SpeakerEmbeddingExtractor::shared()
{
    static SpeakerEmbeddingExtractor *instance = [] {
        static OpenCvModelRunner runner;
        // The model folder needs none of the program's other services, so an engine made in a
        // test on simulated services does not start them.
        std::optional<QString> location;
        if (const auto folder = StandardAppPaths().modelDirectory())
            location = QDir(*folder).filePath(QString::fromLatin1(modelFileName));
        return new SpeakerEmbeddingExtractor(location, runner);
    }();
    return *instance;
}

// The window and filters are built whether or not a model loads, so the spectrogram methods work
// in both modes.
SpeakerEmbeddingExtractor::SpeakerEmbeddingExtractor(std::optional<QString> modelLocation, ModelRunner &runner)
{
    setupSignalProcessing();
    loadModel(modelLocation, runner);
}

// Defined here because destroying the model pointer needs the complete NeuralModel type, which the
// header only declares.
SpeakerEmbeddingExtractor::~SpeakerEmbeddingExtractor() = default;

void SpeakerEmbeddingExtractor::setupSignalProcessing()
{
    // The normalised Hann window: mean square 1.
    const float scale = std::sqrt(8.0f / 3.0f);
    m_hannWindow.resize(fftSize);
    // This is the periodic window: it divides by fftSize, not fftSize - 1. It starts at 0 and
    // peaks at n = 256 with about 1.633, the scale itself.
    for (int n = 0; n < fftSize; ++n)
        m_hannWindow[n] = scale * 0.5f
            * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / static_cast<float>(fftSize)));
    m_melFilterbank = makeMelFilterbank(fftSize, numMelBins, static_cast<float>(modelSampleRate), 0.0f, 8000.0f);
    // Each filter is non-zero over a short run of bins; the bands are dot products over that run.
    for (const std::vector<float> &filter : m_melFilterbank) {
        Band band;
        const auto first = std::find_if(filter.begin(), filter.end(), [](float w) { return w != 0.0f; });
        if (first != filter.end()) {
            // The base of the reverse iterator points one past the last non-zero weight, which is
            // the end that assign needs. A filter of zeros only would keep an empty band, and its
            // sum would be 0.
            const auto last = std::find_if(filter.rbegin(), filter.rend(), [](float w) { return w != 0.0f; }).base();
            band.first = static_cast<int>(first - filter.begin());
            band.weights.assign(first, last);
        }
        m_bands.push_back(std::move(band));
    }
}

// Both failures return with m_isReady still false and no model, which is what sends
// extractEmbedding to the placeholder.
void SpeakerEmbeddingExtractor::loadModel(const std::optional<QString> &location, ModelRunner &runner)
{
    if (!location || !QFileInfo::exists(*location)) {
        consoleLog(QStringLiteral("[SpeakerEmbeddingExtractor] Model not found in bundle - using placeholder mode"));
        return;
    }
    QString error;
    m_model = runner.load(*location, &error);
    if (!m_model) {
        consoleLog(QStringLiteral("[SpeakerEmbeddingExtractor] Failed to load model: ") + error);
        return;
    }
    m_isReady = true;
    consoleLog(QStringLiteral("[SpeakerEmbeddingExtractor] Model loaded successfully"));
}

std::optional<std::vector<float>> SpeakerEmbeddingExtractor::extractEmbedding(const AudioPCMBuffer &buffer) const
{
    const std::optional<std::vector<float>> samples = firstChannelSamples(buffer);
    if (!samples)
        return std::nullopt;
    return extractEmbedding(*samples, buffer.format().sampleRate);
}

// A window of 15360 samples at 48 kHz becomes 5120 at 16 kHz and is filled with zeros to 6400. A
// clip too short to resample comes back empty and ends up as 6400 zeros. Longer clips are not cut
// here; runModel drops the surplus frames, while the placeholder measures the whole clip.
std::optional<std::vector<float>> SpeakerEmbeddingExtractor::extractEmbedding(std::span<const float> samples,
                                                                              double sampleRate) const
{
    std::vector<float> clip = sampleRate == modelSampleRate ? std::vector<float>(samples.begin(), samples.end())
                                                            : resampleLinear(samples, sampleRate, modelSampleRate);
    if (clip.size() < static_cast<size_t>(frameLength))
        clip.resize(frameLength, 0.0f);
    if (m_isReady && m_model)
        return runModel(computeMelSpectrogram(clip));
    return placeholderEmbedding(clip);
}

// Frames start every hopLength samples and must fit whole, so a tail shorter than a hop is left
// out. The padded minimum of 6400 samples gives (6400 - 512) / 160 + 1 = 37 frames.
std::vector<std::vector<float>> SpeakerEmbeddingExtractor::computeMelSpectrogram(std::span<const float> samples) const
{
    std::vector<std::vector<float>> frames;
    // The sizes are unsigned, so without this check the subtraction below would wrap to a huge
    // frame count.
    if (samples.size() < static_cast<size_t>(fftSize))
        return frames;
    const size_t count = (samples.size() - fftSize) / hopLength + 1;
    frames.reserve(count);
    std::vector<float> windowed(fftSize);
    for (size_t t = 0; t < count; ++t) {
        const float *start = samples.data() + t * hopLength;
        for (int n = 0; n < fftSize; ++n)
            windowed[n] = start[n] * m_hannWindow[n];
        const std::vector<float> magnitudes = magnitudeSpectrum(windowed);
        std::vector<float> bands(numMelBins);
        for (int m = 0; m < numMelBins; ++m) {
            const Band &band = m_bands[m];
            float sum = 0.0f;
            for (size_t k = 0; k < band.weights.size(); ++k)
                sum += magnitudes[band.first + k] * band.weights[k];
            // The lower limit keeps the logarithm finite: a silent band becomes about -23.03
            // instead of minus infinity.
            bands[m] = std::log(std::max(1e-10f, sum));
        }
        frames.push_back(std::move(bands));
    }
    return frames;
}

// Returns fftSize / 2 + 1 values whatever happens. A longer frame is cut to fftSize, and a failed
// transform clears whatever was written, so callers see silence and not half a result.
std::vector<float> SpeakerEmbeddingExtractor::magnitudeSpectrum(std::span<const float> frame) const
{
    const int bins = fftSize / 2 + 1;
    std::vector<float> magnitudes(bins, 0.0f);
    // A shorter frame is taken as padded with zeros to the DFT length.
    std::vector<float> input(fftSize, 0.0f);
    std::copy_n(frame.begin(), std::min<size_t>(frame.size(), fftSize), input.begin());
    // Without the vision module (logged once) the spectrum stays silent.
    if (const VisionFunctions *vision = visionFunctions();
        !vision || !vision->dftMagnitudes(input.data(), fftSize, magnitudes.data()))
        std::fill(magnitudes.begin(), magnitudes.end(), 0.0f);
    return magnitudes;
}

std::optional<std::vector<float>> SpeakerEmbeddingExtractor::runModel(
    const std::vector<std::vector<float>> &spectrogram) const
{
    if (!m_model)
        return std::nullopt;
    // Band-major: element m x 100 + t holds band m of frame t; frames past the 100th are dropped.
    std::vector<float> input(static_cast<size_t>(numMelBins) * modelFrames, 0.0f);
    // 100 frames cover 512 + 99 x 160 = 16352 samples, so only about the first 1.02 s of a clip
    // reaches the model. A 37-frame clip leaves columns 37 to 99 of each band at 0.
    const size_t frames = std::min<size_t>(spectrogram.size(), modelFrames);
    for (size_t t = 0; t < frames; ++t) {
        const size_t bands = std::min<size_t>(numMelBins, spectrogram[t].size());
        for (size_t m = 0; m < bands; ++m)
            input[m * modelFrames + t] = spectrogram[t][m];
    }
    std::optional<std::vector<float>> output;
    // The lock covers just the network run; the input is local to this call. A run error is logged
    // and becomes an empty result, so callers need no handler for ModelRunError.
    try {
        // One network is not safe for concurrent use; the extractor is shared by two threads.
        std::lock_guard lock(m_modelMutex);
        output = m_model->run("input", {1, numMelBins, modelFrames}, input, "embedding");
    } catch (const ModelRunError &e) {
        consoleLog(QStringLiteral("[SpeakerEmbeddingExtractor] Inference failed: ") + e.description());
        return std::nullopt;
    }
    if (!output)
        return std::nullopt;
    // The result has embeddingSize values even if the network gives fewer (zeros follow) or more
    // (the rest is dropped). It is not scaled to unit length here, unlike the placeholder.
    std::vector<float> embedding(embeddingSize, 0.0f);
    std::copy_n(output->begin(), std::min<size_t>(output->size(), embeddingSize), embedding.begin());
    return embedding;
}

// Loudness, zero crossings and spectral centroid set the frequencies of three waves sampled across
// the vector. The same samples thus give the same vector, but it describes the signal and not the
// speaker.
std::vector<float> SpeakerEmbeddingExtractor::placeholderEmbedding(std::span<const float> samples) const
{
    float sumSquares = 0.0f;
    for (float x : samples)
        sumSquares += x * x;
    const float rms = samples.empty() ? 0.0f : std::sqrt(sumSquares / static_cast<float>(samples.size()));
    // The count covers the whole clip and is not divided by its length, so a longer clip of the
    // same voice gives a higher value and a different vector.
    const auto zc = static_cast<float>(countZeroCrossings(samples));
    const float c = spectralCentroid(samples);
    std::vector<float> e(embeddingSize);
    float norm = 0.0f;
    // The angle t runs from 0 to just under a full turn. At i = 0 both sines are 0 and the cosine
    // is 1, so the first element is 0.3 before scaling. Silence makes all elements 0.3, and each
    // becomes 1 / sqrt(192), about 0.072.
    for (int i = 0; i < embeddingSize; ++i) {
        const float t = (static_cast<float>(i) / static_cast<float>(embeddingSize)) * std::numbers::pi_v<float> * 2.0f;
        e[i] = 0.3f * std::cos(t * zc / 1000.0f) + 0.5f * std::sin(rms * t * 10.0f) + 0.2f * std::sin(t * c / 1000.0f);
        norm += e[i] * e[i];
    }
    norm = std::sqrt(norm);
    if (norm > 0.0f)
        for (float &value : e)
            value /= norm;
    return e;
}

// The result is in bins, not hertz; at 16 kHz one bin is 31.25 Hz, so a centroid of 32 means 1000
// Hz.
float SpeakerEmbeddingExtractor::spectralCentroid(std::span<const float> samples) const
{
    if (samples.empty())
        return 0.0f;
    const std::vector<float> magnitudes = magnitudeSpectrum(samples.first(std::min<size_t>(samples.size(), fftSize)));
    float total = 0.0f, weighted = 0.0f;
    for (size_t k = 0; k < magnitudes.size(); ++k) {
        total += magnitudes[k];
        weighted += static_cast<float>(k) * magnitudes[k];
    }
    // Silence and a missing spectrum both give a total of 0, which must not become the divisor.
    return total == 0.0f ? 0.0f : weighted / total;
}
