#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class AudioPCMBuffer;
class ModelRunner;
class NeuralModel;

// Triangular weights over the fftSize / 2 + 1 DFT magnitudes, numBins filters on the mel scale
// between fmin and fmax; computed in float, edges not normalised by band width.
std::vector<std::vector<float>> makeMelFilterbank(int fftSize, int numBins, float sampleRate, float fmin, float fmax);
// Linear interpolation without an anti-aliasing filter.
std::vector<float> resampleLinear(std::span<const float> samples, double fromRate, double toRate);
// Neighbouring pairs of which one sample is 0 or more and the other below 0.
int countZeroCrossings(std::span<const float> samples);

// Turns mono speech into a 192-value speaker embedding: resampled to 16 kHz, padded to 0.4 s,
// log-mel frames (512-point DFT every 160 samples, 80 bands), then the model "SpeakerEmbedding"
// or, without one, a deterministic placeholder of three signal statistics. The back end is
// chosen once, at construction. Safe to use from several threads at once: the front end only
// reads shared state and the model runs under a lock.
class SpeakerEmbeddingExtractor {
public:
    static constexpr double modelSampleRate = 16000;
    static constexpr int frameLength = 6400;
    static constexpr int hopLength = 160;
    static constexpr int numMelBins = 80;
    static constexpr int fftSize = 512;
    static constexpr int modelFrames = 100;
    static constexpr int embeddingSize = 192;

    // The program's model is SpeakerEmbedding.onnx in the model folder.
    static SpeakerEmbeddingExtractor &shared();
    static constexpr const char *modelFileName = "SpeakerEmbedding.onnx";

    // No location, or no loadable model there: placeholder mode.
    SpeakerEmbeddingExtractor(std::optional<QString> modelLocation, ModelRunner &runner);
    ~SpeakerEmbeddingExtractor();
    SpeakerEmbeddingExtractor(const SpeakerEmbeddingExtractor &) = delete;
    SpeakerEmbeddingExtractor &operator=(const SpeakerEmbeddingExtractor &) = delete;

    bool isReady() const { return m_isReady; }
    bool hasModel() const { return m_model != nullptr; }

    // The first channel of the buffer at the buffer's rate. None when the buffer holds no float
    // samples or the model gives no embedding for this clip.
    std::optional<std::vector<float>> extractEmbedding(const AudioPCMBuffer &buffer) const;
    // Mono samples at their own rate.
    std::optional<std::vector<float>> extractEmbedding(std::span<const float> samples, double sampleRate) const;

    // Samples taken to be at 16 kHz, at least fftSize of them; frames in time order.
    std::vector<std::vector<float>> computeMelSpectrogram(std::span<const float> samples) const;
    // fftSize windowed samples in, fftSize / 2 + 1 magnitudes of the unscaled DFT out.
    std::vector<float> magnitudeSpectrum(std::span<const float> frame) const;
    std::optional<std::vector<float>> runModel(const std::vector<std::vector<float>> &spectrogram) const;
    std::vector<float> placeholderEmbedding(std::span<const float> samples) const;
    // The magnitude-weighted mean DFT bin of the first fftSize samples, unwindowed.
    float spectralCentroid(std::span<const float> samples) const;

    const std::vector<std::vector<float>> &melFilterbank() const { return m_melFilterbank; }
    const std::vector<float> &hannWindow() const { return m_hannWindow; }

private:
    struct Band {
        int first = 0;
        std::vector<float> weights;
    };

    void setupSignalProcessing();
    void loadModel(const std::optional<QString> &location, ModelRunner &runner);

    bool m_isReady = false;
    std::unique_ptr<NeuralModel> m_model;
    mutable std::mutex m_modelMutex;
    std::vector<std::vector<float>> m_melFilterbank;
    std::vector<Band> m_bands;
    std::vector<float> m_hannWindow;
};
