#pragma once

#include <atomic>
#include <mutex>
#include <vector>

// Two channels of float samples between a capture thread and a render thread. Reads give
// silence until `primeTarget` frames are buffered, and again after an underrun, whose
// threshold then grows to twice the asked count (at most half the ring). One short lock makes
// each write and each read atomic; silence is written outside it.
class StereoRingBuffer {
public:
    StereoRingBuffer(int capacity, int primeFrames);

    void reset();
    // Frame i of each channel is taken from its source at index i * step.
    void write(const float *left, const float *right, int step, int frameCount);
    void read(float *left, float *right, int frameCount);

    int capacity() const { return m_capacity; }
    int available() const;
    bool primed() const;
    int primeTarget() const;
    // The largest absolute sample of the latest written chunk.
    float peak() const { return m_peak.load(std::memory_order_relaxed); }

private:
    const int m_capacity;
    const int m_primeFrames;
    int m_primeTarget;
    bool m_primed = false;
    std::vector<float> m_left;
    std::vector<float> m_right;
    int m_readIndex = 0;
    int m_writeIndex = 0;
    int m_available = 0;
    mutable std::mutex m_lock;
    std::atomic<float> m_peak{0.0f};
};

// Raised by a capture callback when tapped audio is not near silence; read by the owner.
class CaptureActivityFlag {
public:
    void raise()
    {
        std::lock_guard guard(m_lock);
        m_value = true;
    }
    void clear()
    {
        std::lock_guard guard(m_lock);
        m_value = false;
    }
    bool read() const
    {
        std::lock_guard guard(m_lock);
        return m_value;
    }

private:
    mutable std::mutex m_lock;
    bool m_value = false;
};
