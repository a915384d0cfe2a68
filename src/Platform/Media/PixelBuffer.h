#pragma once

#include <QtGlobal>
#include <memory>
#include <mutex>
#include <vector>

class SharedSurface;

// The 32-bit pixel format whose bytes lie in memory as blue, green, red, alpha.
inline constexpr quint32 kPixelFormatBGRA = 0x42475241;

// A BGRA image in memory: rows of `bytesPerRow` bytes, either its own memory or a view over a
// shared surface (read-only for a surface the process only looked up).
class PixelBuffer {
public:
    // Own memory, zero-filled, rows of 4 × width bytes. A size below 1 gives a buffer without
    // memory (no base address).
    PixelBuffer(int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    // A view over the surface's rows, keeping the surface alive; none when the surface is not
    // BGRA or its size does not fit an int.
    static std::shared_ptr<PixelBuffer> overSurface(std::shared_ptr<SharedSurface> surface);

    int width() const { return m_width; }
    int height() const { return m_height; }
    qsizetype bytesPerRow() const { return m_bytesPerRow; }
    quint32 pixelFormat() const { return kPixelFormatBGRA; }
    qsizetype dataSize() const { return m_bytesPerRow * m_height; }
    // Null for a read-only view or a buffer without memory.
    uchar *baseAddress() { return m_writable ? m_data : nullptr; }
    const uchar *constBaseAddress() const { return m_data; }

    // Every byte of every row, over its full length.
    void fill(uchar byte);

private:
    PixelBuffer() = default;

    int m_width = 0;
    int m_height = 0;
    qsizetype m_bytesPerRow = 0;
    uchar *m_data = nullptr;
    bool m_writable = false;
    std::unique_ptr<uchar[]> m_owned;
    std::shared_ptr<SharedSurface> m_surface;
};

struct PixelBufferAttributes {
    int width = 0;
    int height = 0;
    quint32 pixelFormat = 0;
};

// Reusable buffers of one size. A buffer goes back to the pool when its last reference is
// dropped; buffers may outlive the pool. Thread-safe.
class PixelBufferPool {
public:
    // None for a format other than BGRA or a size outside 1 to 8192.
    static std::shared_ptr<PixelBufferPool> create(const PixelBufferAttributes &attributes);
    explicit PixelBufferPool(const PixelBufferAttributes &attributes);

    // A buffer, or none when `allocationThreshold` buffers are already in use.
    std::shared_ptr<PixelBuffer> createPixelBuffer(int allocationThreshold);
    int buffersInUse() const;
    const PixelBufferAttributes &attributes() const { return m_attributes; }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::unique_ptr<PixelBuffer>> free;
        int inUse = 0;
    };

    PixelBufferAttributes m_attributes;
    std::shared_ptr<State> m_state;
};
