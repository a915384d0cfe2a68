/*
 * Shares BGRA images by id, as a block of memory with a header followed by the rows. Creating
 * checks the properties and writes the header; looking up accepts a block only when its header
 * agrees with its size. A writer brackets its changes with lock() and unlock(), and a reader
 * compares the sequence number before and after reading. One back end uses POSIX shared memory,
 * the other heap blocks within the process; in both, a surface's release callback ends its hold on
 * the memory.
 */
#include "Platform/Media/SharedSurface.h"

#include "Platform/Media/PixelBuffer.h"

#include <QList>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Header offsets.
constexpr size_t kMagicAt = 0;
constexpr size_t kWidthAt = 4;
constexpr size_t kHeightAt = 8;
constexpr size_t kBytesPerRowAt = 12;
constexpr size_t kPixelFormatAt = 16;
// Bytes 20 to 23 stay unused, so that both 64-bit fields start at a multiple of 8, which atomic
// access to the sequence needs.
constexpr size_t kSizeAt = 24;
constexpr size_t kSequenceAt = 32;
// Keeps sizes small enough to multiply freely: at most 32,768 bytes a row and 268,435,456 bytes of
// rows.
constexpr qint64 kMaxSide = 8192;

template <typename T>
T readField(const uchar *mapping, size_t offset)
{
    // Copied rather than read through a cast pointer, which would break the aliasing rules.
    T value;
    std::memcpy(&value, mapping + offset, sizeof value);
    return value;
}

template <typename T>
void writeField(uchar *mapping, size_t offset, T value)
{
    std::memcpy(mapping + offset, &value, sizeof value);
}

} // namespace

// Takes over the mapping through `release`, which the destructor runs once; the mapping must stay
// valid until then.
SharedSurface::SharedSurface(quint32 id, uchar *mapping, bool writable, std::function<void()> release)
    : m_id(id), m_mapping(mapping), m_writable(writable), m_release(std::move(release))
{
}

SharedSurface::~SharedSurface()
{
    if (m_release)
        m_release();
}

qint64 SharedSurface::width() const { return readField<quint32>(m_mapping, kWidthAt); }
qint64 SharedSurface::height() const { return readField<quint32>(m_mapping, kHeightAt); }
qint64 SharedSurface::bytesPerRow() const { return readField<quint32>(m_mapping, kBytesPerRowAt); }
qint64 SharedSurface::allocSize() const { return qint64(readField<quint64>(m_mapping, kSizeAt)); }
quint32 SharedSurface::pixelFormat() const { return readField<quint32>(m_mapping, kPixelFormatAt); }

quint64 *SharedSurface::sequenceWord() const
{
    return reinterpret_cast<quint64 *>(m_mapping + kSequenceAt);
}

// A sequence lock across processes: the word is 8-byte aligned in a page-aligned mapping, and
// 8-byte atomics are lock-free on the machines the programs run on.
void SharedSurface::lock()
{
    std::atomic_ref<quint64> sequence(*sequenceWord());
    // Makes the number odd while a write is under way, such as 4 to 5. Load and store are separate
    // steps, so only one writer at a time may do this. The fence after it keeps the pixel writes
    // from becoming visible before the odd number.
    sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void SharedSurface::unlock()
{
    std::atomic_ref<quint64> sequence(*sequenceWord());
    // Back to even, 5 to 6 in the same example. The release order makes the pixels visible to a
    // reader that sees the new number.
    sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

quint64 SharedSurface::writeSequence() const
{
    // Acquire order keeps the pixel reads that follow from moving ahead of this load. An odd
    // result means a write is under way.
    return std::atomic_ref<quint64>(*sequenceWord()).load(std::memory_order_acquire);
}

quint64 SharedSurface::sequenceAfterRead() const
{
    // Keeps the pixel reads before the load below. The pixels read are whole when this number
    // equals the even one read first.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::atomic_ref<quint64>(*sequenceWord()).load(std::memory_order_relaxed);
}

void SharedSurface::writeHeader(uchar *mapping, const SharedSurfaceProperties &properties)
{
    // Also sets the sequence to 0, an even number: no write under way.
    std::memset(mapping, 0, size_t(kHeaderSize));
    writeField<quint32>(mapping, kMagicAt, kMagic);
    writeField<quint32>(mapping, kWidthAt, quint32(properties.width));
    writeField<quint32>(mapping, kHeightAt, quint32(properties.height));
    writeField<quint32>(mapping, kBytesPerRowAt, quint32(properties.bytesPerRow));
    writeField<quint32>(mapping, kPixelFormatAt, properties.pixelFormat);
    writeField<quint64>(mapping, kSizeAt, quint64(properties.allocSize));
}

// Checks fields that another process may have written. The row length may exceed 4 × width here,
// but the rows and header must fill the mapping exactly: 640×480 with rows of 2560 bytes needs
// 1,228,800 bytes plus the header. The limits on height and row length come before the product, so
// it cannot overflow.
bool SharedSurface::headerMatches(const uchar *mapping, qint64 mappingSize)
{
    if (mappingSize < kHeaderSize)
        return false;
    const qint64 width = readField<quint32>(mapping, kWidthAt);
    const qint64 height = readField<quint32>(mapping, kHeightAt);
    const qint64 bytesPerRow = readField<quint32>(mapping, kBytesPerRowAt);
    const quint64 size = readField<quint64>(mapping, kSizeAt);
    return readField<quint32>(mapping, kMagicAt) == kMagic
           && readField<quint32>(mapping, kPixelFormatAt) == kPixelFormatBGRA && width >= 1 && width <= kMaxSide
           && height >= 1 && height <= kMaxSide && bytesPerRow >= 4 * width && bytesPerRow <= 4 * kMaxSide
           && size == quint64(bytesPerRow * height) && qint64(size) + kHeaderSize == mappingSize;
}

bool SharedSurface::propertiesValid(const SharedSurfaceProperties &p)
{
    // Checked first, so the products below stay small. Unlike headerMatches(), this allows no
    // padding at the end of a row.
    if (p.width < 1 || p.width > kMaxSide || p.height < 1 || p.height > kMaxSide)
        return false;
    return p.pixelFormat == kPixelFormatBGRA && p.bytesPerElement == 4 && p.bytesPerRow == 4 * p.width
           && p.allocSize == p.bytesPerRow * p.height;
}

// ---- POSIX shared memory ----

QByteArray PosixSharedSurfaces::segmentName(quint32 id)
{
    // User 1000 and id 7 give "/dorv-1000-surface-7". Creator and reader both build the name here,
    // so the id alone is enough to find the segment.
    return "/dorv-" + QByteArray::number(::getuid()) + "-surface-" + QByteArray::number(id);
}

std::shared_ptr<SharedSurface> PosixSharedSurfaces::create(const SharedSurfaceProperties &properties)
{
    if (!SharedSurface::propertiesValid(properties))
        return nullptr;
    const qint64 mappingSize = SharedSurface::kHeaderSize + properties.allocSize;
    for (int attempt = 0; attempt < 16; ++attempt) {
        quint32 id = 0;
        // 0 stands for no surface: lookup() and removeOrphan() ignore it.
        while (id == 0)
            id = QRandomGenerator::system()->generate();
        const QByteArray name = segmentName(id);
        // O_EXCL makes a taken name fail with EEXIST instead of opening another surface's segment;
        // a new id is then drawn, up to 16 tries in all.
        const int fd = ::shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        void *mapping = MAP_FAILED;
        // A new segment is empty and must get its length before its pages can be used. The mapping
        // stays valid after the descriptor is closed.
        if (::ftruncate(fd, off_t(mappingSize)) == 0)
            mapping = ::mmap(nullptr, size_t(mappingSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mapping == MAP_FAILED) {
            ::shm_unlink(name.constData());
            return nullptr;
        }
        auto *bytes = static_cast<uchar *>(mapping);
        SharedSurface::writeHeader(bytes, properties);
        // Removing the name first stops new lookups; processes that have mapped the segment keep
        // their memory until they unmap it.
        return std::make_shared<SharedSurface>(id, bytes, true, [bytes, mappingSize, name] {
            ::shm_unlink(name.constData());
            ::munmap(bytes, size_t(mappingSize));
        });
    }
    return nullptr;
}

std::shared_ptr<SharedSurface> PosixSharedSurfaces::lookup(quint32 id)
{
    if (id == 0)
        return nullptr;
    const int fd = ::shm_open(segmentName(id).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // Takes only segments of the same user that are long enough to hold a header, so the header
    // can be read below.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || info.st_size < SharedSurface::kHeaderSize) {
        ::close(fd);
        return nullptr;
    }
    const qint64 mappingSize = info.st_size;
    void *mapping = ::mmap(nullptr, size_t(mappingSize), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return nullptr;
    auto *bytes = static_cast<uchar *>(mapping);
    if (!SharedSurface::headerMatches(bytes, mappingSize)) {
        ::munmap(mapping, size_t(mappingSize));
        return nullptr;
    }
    // Marked not writable to match PROT_READ: a write to this mapping would crash the process. The
    // release only unmaps, since the name belongs to the creator.
    return std::make_shared<SharedSurface>(id, bytes, false,
                                           [bytes, mappingSize] { ::munmap(bytes, size_t(mappingSize)); });
}

// For a segment whose creator ended without running its release, which would have removed the
// name.
void PosixSharedSurfaces::removeOrphan(quint32 id)
{
    if (id != 0)
        ::shm_unlink(segmentName(id).constData());
}

// ---- In-process surfaces ----

struct SimulatedSharedSurfaces::Block {
    std::unique_ptr<quint64[]> words; // 8-byte aligned
    qint64 size = 0;
    uchar *bytes() { return reinterpret_cast<uchar *>(words.get()); }
};

SimulatedSharedSurfaces::SimulatedSharedSurfaces() : m_state(std::make_shared<State>()) {}

std::shared_ptr<SharedSurface> SimulatedSharedSurfaces::create(const SharedSurfaceProperties &properties)
{
    quint32 id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->failsCreation)
            return nullptr;
        // Skips 0 when the counter wraps round, and ids still in the map.
        do
            id = ++m_state->nextID;
        while (id == 0 || m_state->live.count(id));
    }
    return createWithID(id, properties);
}

std::shared_ptr<SharedSurface> SimulatedSharedSurfaces::createWithID(quint32 id,
                                                                    const SharedSurfaceProperties &properties)
{
    if (!SharedSurface::propertiesValid(properties))
        return nullptr;
    auto block = std::make_shared<Block>();
    block->size = SharedSurface::kHeaderSize + properties.allocSize;
    // Rounds up to whole words: 4100 bytes take 513 words, or 4104 bytes.
    block->words = std::make_unique<quint64[]>(size_t((block->size + 7) / 8));
    SharedSurface::writeHeader(block->bytes(), properties);
    {
        std::lock_guard lock(m_state->mutex);
        // The map holds the block weakly; the surfaces' release callbacks keep it alive.
        m_state->live[id] = block;
    }
    std::weak_ptr<State> weakState = m_state;
    uchar *bytes = block->bytes();
    return std::make_shared<SharedSurface>(id, bytes, true, [weakState, id, block]() {
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            auto found = state->live.find(id);
            // The id may have been given to a newer block through createWithID(); only this
            // surface's own entry is erased.
            if (found != state->live.end() && found->second.lock() == block)
                state->live.erase(found);
        }
    });
}

std::shared_ptr<SharedSurface> SimulatedSharedSurfaces::lookup(quint32 id)
{
    std::shared_ptr<Block> block;
    {
        std::lock_guard lock(m_state->mutex);
        // Counts each call, including those that find nothing.
        ++m_state->lookups[id];
        auto found = m_state->live.find(id);
        if (found != m_state->live.end())
            block = found->second.lock();
    }
    if (!block || !SharedSurface::headerMatches(block->bytes(), block->size))
        return nullptr;
    // The release does nothing when called; its capture keeps the block alive after the creator's
    // surface is gone.
    return std::make_shared<SharedSurface>(id, block->bytes(), false, [block] {});
}

void SimulatedSharedSurfaces::removeOrphan(quint32 id)
{
    std::lock_guard lock(m_state->mutex);
    m_state->removedOrphans.append(id);
    // Like unlinking a segment: surfaces already handed out keep their block, but new lookups
    // fail.
    m_state->live.erase(id);
}

int SimulatedSharedSurfaces::lookupCount(quint32 id) const
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->lookups.find(id);
    return found == m_state->lookups.end() ? 0 : found->second;
}

int SimulatedSharedSurfaces::totalLookups() const
{
    std::lock_guard lock(m_state->mutex);
    int total = 0;
    for (const auto &[id, count] : m_state->lookups)
        total += count;
    return total;
}

int SimulatedSharedSurfaces::liveCount() const
{
    std::lock_guard lock(m_state->mutex);
    int count = 0;
    // An entry whose block has been freed does not count as live.
    for (const auto &[id, block] : m_state->live)
        count += block.expired() ? 0 : 1;
    return count;
}

QList<quint32> SimulatedSharedSurfaces::removedOrphans() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->removedOrphans;
}

void SimulatedSharedSurfaces::setFailsCreation(bool fails)
{
    std::lock_guard lock(m_state->mutex);
    m_state->failsCreation = fails;
}
