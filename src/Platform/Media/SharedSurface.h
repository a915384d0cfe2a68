#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The properties a surface is created with; the pixel rows follow a 64-byte header.
struct SharedSurfaceProperties {
    qint64 width = 0;
    qint64 height = 0;
    qint64 bytesPerElement = 0;
    qint64 bytesPerRow = 0;
    qint64 allocSize = 0;
    quint32 pixelFormat = 0;
};

// A pixel surface shared between processes and found by its global id. The creating process
// writes it; others map it read-only. Memory layout: a 64-byte header (magic, width, height,
// bytes per row, pixel format, size of the rows, a write sequence) and the rows.
//
// The write sequence is even between writes and odd while one runs (`lock` to `unlock`): a
// reader that copies the rows compares it before and after to tell a torn copy.
class SharedSurface {
public:
    SharedSurface(quint32 id, uchar *mapping, bool writable, std::function<void()> release);
    ~SharedSurface();
    SharedSurface(const SharedSurface &) = delete;
    SharedSurface &operator=(const SharedSurface &) = delete;

    quint32 id() const { return m_id; }
    qint64 width() const;
    qint64 height() const;
    qint64 bytesPerRow() const;
    qint64 allocSize() const;
    quint32 pixelFormat() const;

    // The rows; `baseAddress` is null for a surface this process only looked up.
    uchar *baseAddress() { return m_writable ? m_mapping + kHeaderSize : nullptr; }
    const uchar *constBaseAddress() const { return m_mapping + kHeaderSize; }

    // Writer: marks a write in progress until `unlock`. Not reentrant.
    void lock();
    void unlock();
    // Reader: the write sequence, read with acquire order; `sequenceAfterRead` after a copy.
    quint64 writeSequence() const;
    quint64 sequenceAfterRead() const;

    static constexpr qint64 kHeaderSize = 64;
    static constexpr quint32 kMagic = 0x44525653; // "DRVS"
    // Fills in a header for the properties; the caller has checked them.
    static void writeHeader(uchar *mapping, const SharedSurfaceProperties &properties);
    // True when the header describes a BGRA surface whose rows fill exactly `mappingSize`.
    static bool headerMatches(const uchar *mapping, qint64 mappingSize);
    // True for a BGRA surface of 1 to 8192 pixels each way with rows of exactly 4 × width.
    static bool propertiesValid(const SharedSurfaceProperties &properties);

private:
    quint64 *sequenceWord() const;

    quint32 m_id;
    uchar *m_mapping;
    bool m_writable;
    std::function<void()> m_release;
};

// Creates surfaces and finds other processes' surfaces by id.
class SharedSurfaces {
public:
    virtual ~SharedSurfaces() = default;
    // A new surface with a new non-zero id; none when the properties are invalid (see
    // `SharedSurface::propertiesValid`) or the system refuses. Dropping the last reference
    // removes the id: later look-ups fail, existing mappings stay valid.
    virtual std::shared_ptr<SharedSurface> create(const SharedSurfaceProperties &properties) = 0;
    // The surface with that id, mapped read-only; none when there is none or it is malformed.
    virtual std::shared_ptr<SharedSurface> lookup(quint32 id) = 0;
    // Removes the id of a surface left behind by a process that ended without dropping it.
    virtual void removeOrphan(quint32 id) = 0;
};

// POSIX shared memory, "/dorv-<uid>-surface-<id>", mode 0600.
class PosixSharedSurfaces final : public SharedSurfaces {
public:
    std::shared_ptr<SharedSurface> create(const SharedSurfaceProperties &properties) override;
    std::shared_ptr<SharedSurface> lookup(quint32 id) override;
    void removeOrphan(quint32 id) override;

    static QByteArray segmentName(quint32 id);
};

// Surfaces in this process's memory, by id; counts look-ups for tests. Thread-safe.
class SimulatedSharedSurfaces final : public SharedSurfaces {
public:
    SimulatedSharedSurfaces();

    std::shared_ptr<SharedSurface> create(const SharedSurfaceProperties &properties) override;
    std::shared_ptr<SharedSurface> lookup(quint32 id) override;
    void removeOrphan(quint32 id) override;

    int lookupCount(quint32 id) const;
    int totalLookups() const;
    // Ids whose writer still holds them.
    int liveCount() const;
    QList<quint32> removedOrphans() const;
    void setFailsCreation(bool fails);
    // Adds a surface under a chosen id, as another process would have made it.
    std::shared_ptr<SharedSurface> createWithID(quint32 id, const SharedSurfaceProperties &properties);

private:
    struct Block;
    struct State {
        mutable std::mutex mutex;
        std::map<quint32, std::weak_ptr<Block>> live;
        std::map<quint32, int> lookups;
        QList<quint32> removedOrphans;
        quint32 nextID = 0x1000;
        bool failsCreation = false;
    };
    std::shared_ptr<State> m_state;
};
