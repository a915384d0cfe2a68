/*
 * Runs audio frames through the RNNoise library, with one library instance behind each
 * RNNoiseFrameDenoiser, and picks the denoiser library used by default. Create, process and
 * destroy calls take one process-wide lock in turn, so the instances may be used from different
 * threads. When the library is not compiled in, the same class reports itself unavailable and
 * makeDefaultFrameDenoiserLibrary returns the speexdsp one.
 */
#include "Audio/Noise/FrameDenoiser.h"

#include "Platform/Runtime/Console.h"

#if DORV_HAVE_RNNOISE
#include <rnnoise_wasm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace {
// Must stay equal to RNNoiseEngine::rnnoiseFrameSize, the frame length the engine works in.
static_assert(DORV_RNNOISE_FRAME_SIZE == 480);

// The translated module's runtime has process-wide state, so calls never overlap. Callers are
// served in turn: a live stream waits for at most one frame of another state (offline
// processing), however fast that one comes back for its next frame.
class TicketLock {
public:
    void lock()
    {
        // Taking a number fixes the place in line. Equality with m_serving is the only test, so
        // both counters may wrap past 2^32 together.
        const std::uint32_t ticket = m_next.fetch_add(1, std::memory_order_relaxed);
        for (std::uint32_t serving = m_serving.load(std::memory_order_acquire); serving != ticket;
             serving = m_serving.load(std::memory_order_acquire))
            m_serving.wait(serving, std::memory_order_acquire);
    }
    void unlock()
    {
        m_serving.fetch_add(1, std::memory_order_release);
        // Each waiter waits for its own number, so all must wake to find the one whose turn it is.
        m_serving.notify_all();
    }

private:
    std::atomic<std::uint32_t> m_next{0};
    std::atomic<std::uint32_t> m_serving{0};
};

TicketLock &libraryMutex()
{
    static TicketLock lock;
    return lock;
}

class RNNoiseFrameDenoiser final : public FrameDenoiser {
public:
    explicit RNNoiseFrameDenoiser(DorvRnnoise *instance) : m_instance(instance) {}
    ~RNNoiseFrameDenoiser() override
    {
        std::lock_guard lock(libraryMutex());
        dorv_rnnoise_destroy(m_instance);
    }

    float processFrame(float *out, const float *in) override
    {
        // The whole frame is copied before anything is written to `out`, so both may be the same
        // array. NaN and infinities become 0, and 40000 becomes 32767.
        for (size_t i = 0; i < m_input.size(); ++i)
            m_input[i] = std::isfinite(in[i]) ? std::clamp(in[i], -32768.0f, 32767.0f) : 0.0f;
        if (m_failed) {
            std::memcpy(out, m_input.data(), sizeof m_input);
            return 0.0f;
        }
        float voice = 0.0f;
        int trap = 0;
        {
            std::lock_guard lock(libraryMutex());
            trap = dorv_rnnoise_process(m_instance, out, m_input.data(), &voice);
        }
        if (trap != 0) {
            // A trapped instance is unusable: the audio goes through untouched from here on.
            m_failed = true;
            consoleLog(QStringLiteral("[DorvNoise] RNNoise library failed (%1); passing audio through")
                           .arg(QString::fromUtf8(dorv_rnnoise_error_text(trap))));
            std::memcpy(out, m_input.data(), sizeof m_input);
            return 0.0f;
        }
        return voice;
    }

private:
    DorvRnnoise *m_instance;
    std::array<float, DORV_RNNOISE_FRAME_SIZE> m_input{};
    bool m_failed = false;
};
}

bool RNNoiseFrameDenoiserLibrary::isAvailable()
{
    return true;
}

std::unique_ptr<FrameDenoiser> RNNoiseFrameDenoiserLibrary::createState()
{
    DorvRnnoise *instance = nullptr;
    {
        std::lock_guard lock(libraryMutex());
        instance = dorv_rnnoise_create();
    }
    // No wrapper is built around null, so the destructor has an instance to destroy.
    if (!instance)
        return nullptr;
    return std::make_unique<RNNoiseFrameDenoiser>(instance);
}

#else

bool RNNoiseFrameDenoiserLibrary::isAvailable()
{
    return false;
}

std::unique_ptr<FrameDenoiser> RNNoiseFrameDenoiserLibrary::createState()
{
    return nullptr;
}

#endif

std::shared_ptr<FrameDenoiserLibrary> makeDefaultFrameDenoiserLibrary()
{
    if (RNNoiseFrameDenoiserLibrary::isAvailable())
        return std::make_shared<RNNoiseFrameDenoiserLibrary>();
    consoleLog(QStringLiteral("[DorvNoise] RNNoise library not built in; using the speexdsp suppressor instead"));
    return std::make_shared<SpeexFrameDenoiserLibrary>();
}
