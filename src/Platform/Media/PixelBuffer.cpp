/*
 * Holds BGRA images and recycles them. A buffer either allocates its rows or points into a shared
 * surface that it keeps alive, and a flag tells whether callers get a mutable pointer. The pool
 * hands out shared pointers whose deleter puts the buffer back on a free list; pool and deleters
 * share one state object, whose mutex guards the list and the count.
 */
#include "Platform/Media/PixelBuffer.h"

#include "Platform/Media/SharedSurface.h"

#include <cstring>
#include <limits>

PixelBuffer::PixelBuffer(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    m_width = width;
    m_height = height;
    m_bytesPerRow = qsizetype(width) * 4;
    m_owned = std::make_unique<uchar[]>(size_t(m_bytesPerRow) * size_t(height));
    m_data = m_owned.get();
    m_writable = true;
}

PixelBuffer::~PixelBuffer() = default;

std::shared_ptr<PixelBuffer> PixelBuffer::overSurface(std::shared_ptr<SharedSurface> surface)
{
    if (!surface || surface->pixelFormat() != kPixelFormatBGRA)
        return nullptr;
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    if (surface->width() < 1 || surface->width() > intMax || surface->height() < 1 || surface->height() > intMax)
        return nullptr;
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer);
    buffer->m_width = int(surface->width());
    buffer->m_height = int(surface->height());
    buffer->m_bytesPerRow = qsizetype(surface->bytesPerRow());
    buffer->m_writable = surface->baseAddress() != nullptr;
    // The cast lets one field serve both kinds of surface; for a read-only one `m_writable` is
    // false, so baseAddress() gives null and fill() does nothing.
    buffer->m_data = const_cast<uchar *>(surface->constBaseAddress());
    buffer->m_surface = std::move(surface);
    return buffer;
}

void PixelBuffer::fill(uchar byte)
{
    if (!m_writable || !m_data)
        return;
    for (int row = 0; row < m_height; ++row)
        std::memset(m_data + row * m_bytesPerRow, byte, size_t(m_bytesPerRow));
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const PixelBufferAttributes &attributes)
{
    if (attributes.pixelFormat != kPixelFormatBGRA || attributes.width < 1 || attributes.width > 8192
        || attributes.height < 1 || attributes.height > 8192)
        return nullptr;
    return std::make_shared<PixelBufferPool>(attributes);
}

PixelBufferPool::PixelBufferPool(const PixelBufferAttributes &attributes)
    : m_attributes(attributes), m_state(std::make_shared<State>())
{
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer(int allocationThreshold)
{
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->inUse >= allocationThreshold)
            return nullptr;
        // Counted under the same lock as the check, so two threads cannot both take the last
        // place.
        ++m_state->inUse;
        // A reused buffer keeps its earlier pixels; only a new one starts zeroed.
        if (!m_state->free.empty()) {
            buffer = std::move(m_state->free.back());
            m_state->free.pop_back();
        }
    }
    if (!buffer)
        buffer = std::make_unique<PixelBuffer>(m_attributes.width, m_attributes.height);
    // Held weakly: when the pool is gone, `owned` simply frees the buffer.
    std::weak_ptr<State> weakState = m_state;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [weakState](PixelBuffer *returned) {
        std::unique_ptr<PixelBuffer> owned(returned);
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            --state->inUse;
            state->free.push_back(std::move(owned));
        }
    });
}

int PixelBufferPool::buffersInUse() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->inUse;
}
