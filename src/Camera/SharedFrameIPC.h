#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <optional>

class AppPaths;
class MappedStampFile;
class Clock;
class PixelBuffer;
class SharedSurface;
class SharedSurfaces;

// The writer side of the frame exchange with the camera extension program. It creates one
// shared BGRA surface per started output and publishes, in the app group's container, the
// surface's id ("dorvcamera_surface_id": 4 bytes, little-endian) and the time of the latest
// frame copied into it ("dorvcamera_frame_meta": an 8-byte little-endian double, seconds since
// 1 January 2001 GMT). Both files are replaced atomically. The reader only reads.
//
// Construction, `createSurface` and `stop` run on the main thread; frames are copied on the
// processing queue (`copyFrameToSharedSurface`). Once stopped, a writer writes nothing more.
class SharedFrameIPC {
public:
    // On the program's default services.
    SharedFrameIPC();
    SharedFrameIPC(SharedSurfaces &surfaces, const AppPaths &paths, const Clock &clock);
    ~SharedFrameIPC();

    // Creates the surface, W × H BGRA, and writes its id. Sizes outside 1 to 8192, or a
    // surface the system refuses, leave no surface and write nothing.
    void createSurface(qint64 width, qint64 height);
    void writeSurfaceID(quint32 id);
    // Stamps the current time; does nothing once stopped.
    void writeFrameTimestamp();
    void removeFiles();
    // Drops the surface and removes both files.
    void stop();

    std::shared_ptr<SharedSurface> ioSurface() const;
    qint64 width() const { return m_width; }
    qint64 height() const { return m_height; }

    static const QString &appGroupIdentifier();
    static const QString surfaceIDFileName;
    static const QString frameMetadataFileName;

private:
    void writeFile(const QString &name, const QByteArray &content, bool syncToDisk);
    std::optional<QString> container() const;

    SharedSurfaces &m_surfaces;
    const AppPaths &m_paths;
    const Clock &m_clock;
    qint64 m_width = 0;
    qint64 m_height = 0;
    // Guards the surface reference, `m_stopped` and the files against a frame copy on the
    // processing queue.
    mutable std::mutex m_mutex;
    std::shared_ptr<SharedSurface> m_ioSurface;
    bool m_stopped = false;
    std::unique_ptr<MappedStampFile> m_stampFile;
};

// The camera manager's current writer: replaced on the main thread, read for every frame.
class SharedFrameWriterSlot {
public:
    std::shared_ptr<SharedFrameIPC> writer() const;
    void setWriter(std::shared_ptr<SharedFrameIPC> writer);
    // Stops the current writer, if there is one, and empties the slot; without a writer no file
    // is touched.
    void stopWriter();

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<SharedFrameIPC> m_writer;
};

// The per-frame write: copies a BGRA frame row by row into the writer's locked surface (as
// many rows as both have, each cut to the shorter row; nothing converted), unlocks it and
// stamps its time. Rows the frame does not reach keep their old pixels. Holds its own
// references to the writer and the surface, so a stop meanwhile never frees them under it.
void copyFrameToSharedSurface(const SharedFrameWriterSlot &slot, const PixelBuffer &frame);
void copyFrameToSharedSurface(const std::shared_ptr<SharedFrameIPC> &writer, const PixelBuffer &frame);
