#pragma once

#include "Platform/Audio/AudioSystem.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

// The latest half second of an output's monitor (left channel), or of an input (first
// channel), at 48 kHz: its level and which tone carries it.
class SinkMonitor {
public:
    static constexpr size_t window = 24000;

    // An output's monitor.
    SinkMonitor(AudioStreamRouting &routing, const QString &sink)
    {
        AudioMonitorCapture request{sink, 48000, 512};
        m_capture = routing.startMonitorCapture(
            request, [this](const CapturedAudio &audio) { take(audio, 2); }, nullptr);
    }
    // An input device, recorded as one channel.
    SinkMonitor(AudioSystem &audio, const AudioDevice &input)
    {
        QString error;
        m_capture = audio.startCapture(
            input, 48000, 1, [this](const CapturedAudio &captured) { take(captured, 1); }, &error);
    }
    bool isRecording() const { return m_capture != nullptr; }
    // -1 until the window is full.
    double rms() const
    {
        std::lock_guard guard(m_lock);
        if (m_samples.size() < window)
            return -1;
        double sum = 0;
        for (const float s : m_samples)
            sum += double(s) * s;
        return std::sqrt(sum / double(m_samples.size()));
    }
    // Power at a frequency over the window; -1 until the window is full.
    double power(double hz) const
    {
        std::lock_guard guard(m_lock);
        if (m_samples.size() < window)
            return -1;
        const double w = 2 * std::numbers::pi * hz / 48000;
        double re = 0, im = 0;
        for (size_t i = 0; i < m_samples.size(); ++i) {
            re += m_samples[i] * std::cos(w * double(i));
            im += m_samples[i] * std::sin(w * double(i));
        }
        return (re * re + im * im) / double(m_samples.size() * m_samples.size());
    }
    // The frequency with the most power between 300 and 1500 Hz, in 5 Hz steps.
    double dominant() const
    {
        double best = 0, bestPower = 0;
        for (double hz = 300; hz <= 1500; hz += 5) {
            const double p = power(hz);
            if (p > bestPower) {
                bestPower = p;
                best = hz;
            }
        }
        return best;
    }
    // `hz` carries the sound and `other` is gone.
    bool dominates(double hz, double other) const
    {
        const double wanted = power(hz);
        return wanted > 1e-4 && wanted > 100 * power(other) && std::fabs(dominant() - hz) <= 10;
    }

private:
    void take(const CapturedAudio &audio, int channels)
    {
        const auto *samples = reinterpret_cast<const float *>(audio.data.constData());
        const int step = audio.description.channelsPerFrame > 0 ? int(audio.description.channelsPerFrame) : channels;
        std::lock_guard guard(m_lock);
        for (qsizetype i = 0; i + step - 1 < audio.data.size() / qsizetype(sizeof(float)); i += step)
            m_samples.push_back(samples[i]);
        while (m_samples.size() > window)
            m_samples.pop_front();
    }

    mutable std::mutex m_lock;
    std::deque<float> m_samples;
    std::unique_ptr<AudioCaptureStream> m_capture;
};

// Everything an output's monitor carries (left channel, 48 kHz) from construction on, and how
// long a tone lasts in it.
class MonitorRecording {
public:
    static constexpr int windowFrames = 480;

    MonitorRecording(AudioStreamRouting &routing, const QString &sink)
    {
        AudioMonitorCapture request{sink, 48000, 256};
        m_capture = routing.startMonitorCapture(
            request,
            [this](const CapturedAudio &audio) {
                const auto *samples = reinterpret_cast<const float *>(audio.data.constData());
                const int step = int(std::max(audio.description.channelsPerFrame, 1u));
                std::lock_guard guard(m_lock);
                for (qsizetype i = 0; i + step - 1 < audio.data.size() / qsizetype(sizeof(float)); i += step)
                    m_samples.push_back(samples[i]);
            },
            nullptr);
    }
    bool isRecording() const { return m_capture != nullptr; }
    // The milliseconds (in 10 ms windows) in which the tone's level, through a Hann window, is
    // above `level`.
    int toneMilliseconds(double hz, double level = 0.02) const
    {
        std::lock_guard guard(m_lock);
        int windows = 0;
        const double w = 2 * std::numbers::pi * hz / 48000;
        for (size_t start = 0; start + windowFrames <= m_samples.size(); start += windowFrames) {
            double re = 0, im = 0;
            for (int k = 0; k < windowFrames; ++k) {
                const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / (windowFrames - 1));
                re += hann * m_samples[start + k] * std::cos(w * k);
                im += hann * m_samples[start + k] * std::sin(w * k);
            }
            windows += 4 * std::sqrt(re * re + im * im) / windowFrames > level ? 1 : 0;
        }
        return windows * 10;
    }

private:
    mutable std::mutex m_lock;
    std::vector<float> m_samples;
    std::unique_ptr<AudioCaptureStream> m_capture;
};
