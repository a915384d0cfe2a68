/*
 * Passes stereo frames from a writer to a reader through a fixed ring, with one lock guarding
 * indices, count and priming state. Reads give silence until enough frames have gathered, then
 * whole blocks. A read that runs short starts the gathering again with a target that may be
 * higher, while a write that overflows drops the oldest frames.
 */
#include "Audio/Voice/StereoRingBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

StereoRingBuffer::StereoRingBuffer(int capacity, int primeFrames)
    : m_capacity(std::max(capacity, 1)), m_primeFrames(primeFrames), m_primeTarget(primeFrames),
      m_left(size_t(m_capacity), 0.0f), m_right(size_t(m_capacity), 0.0f)
{
}

// The old samples stay in memory but can't be read, as the count is 0. The target also loses what
// earlier short reads added.
void StereoRingBuffer::reset()
{
    std::lock_guard guard(m_lock);
    m_peak.store(0.0f, std::memory_order_relaxed);
    m_primed = false;
    m_readIndex = 0;
    m_writeIndex = 0;
    m_available = 0;
    m_primeTarget = m_primeFrames;
}

void StereoRingBuffer::write(const float *left, const float *right, int step, int frameCount)
{
    if (frameCount <= 0)
        return;
    float peak = 0.0f;
    std::lock_guard guard(m_lock);
    // Makes room by moving the reader past the oldest frames. With capacity 8, 6 held and 4
    // coming, excess is 2, so the oldest 2 go and 8 are held afterwards. A block larger than the
    // ring empties it, and its own last frames remain.
    if (m_available + frameCount > m_capacity) {
        const int excess = m_available + frameCount - m_capacity;
        m_readIndex = (m_readIndex + excess) % m_capacity;
        m_available -= std::min(excess, m_available);
    }
    for (int i = 0; i < frameCount; ++i) {
        // A step of 2 reads one channel of interleaved data, 1 reads separate channel arrays.
        const float l = left[size_t(i) * size_t(step)];
        const float r = right[size_t(i) * size_t(step)];
        m_left[size_t(m_writeIndex)] = l;
        m_right[size_t(m_writeIndex)] = r;
        m_writeIndex = (m_writeIndex + 1) % m_capacity;
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
    }
    m_available = std::min(m_available + frameCount, m_capacity);
    // The peak of this block alone, not a running maximum; an empty write leaves the previous
    // value.
    m_peak.store(peak, std::memory_order_relaxed);
}

void StereoRingBuffer::read(float *left, float *right, int frameCount)
{
    // A read of nothing still primes the ring once enough has gathered.
    if (frameCount < 0)
        return;
    bool silence = false;
    {
        std::lock_guard guard(m_lock);
        if (!m_primed && m_available < m_primeTarget) {
            silence = true;
        } else {
            m_primed = true;
            if (m_available < frameCount) {
                m_primed = false;
                // Asks for at least two reads' worth before playing again, up to half the ring.
                // With capacity 4096, target 512 and a 480-frame read, it becomes 960. The frames
                // too few for this read stay queued.
                m_primeTarget = std::min(std::max(m_primeTarget, 2 * frameCount), m_capacity / 2);
                silence = true;
            } else {
                for (int i = 0; i < frameCount; ++i) {
                    left[i] = m_left[size_t(m_readIndex)];
                    right[i] = m_right[size_t(m_readIndex)];
                    m_readIndex = (m_readIndex + 1) % m_capacity;
                }
                m_available -= frameCount;
            }
        }
    }
    // Runs after the lock is released, since it touches only the caller's buffers.
    if (silence && frameCount > 0) {
        std::memset(left, 0, size_t(frameCount) * sizeof(float));
        std::memset(right, 0, size_t(frameCount) * sizeof(float));
    }
}

int StereoRingBuffer::available() const
{
    std::lock_guard guard(m_lock);
    return m_available;
}

bool StereoRingBuffer::primed() const
{
    std::lock_guard guard(m_lock);
    return m_primed;
}

int StereoRingBuffer::primeTarget() const
{
    std::lock_guard guard(m_lock);
    return m_primeTarget;
}
