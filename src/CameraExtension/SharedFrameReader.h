#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

class AppPaths;
class PixelBuffer;
class PixelBufferPool;
class SharedSurface;
class SharedSurfaces;

// The extension's side of the frame exchange: on each tick it reads the surface-id file and,
// when the frame-time file holds a stamp other than the last one taken, copies the shared
// surface into a buffer from the pool. It only reads: no file or surface is ever changed.
//
// A frame counts only when its copy is whole: the surface's write sequence stays even and
// unchanged across the copy, and at least one frame was ever written to it; otherwise the
// stamp is left for the next tick. A surface that is not the pool's size is scaled to fit
// inside it, keeping its proportions, with the rest grey. Called only on the frame clock's
// serial queue.
class SharedFrameReader {
public:
    SharedFrameReader(SharedSurfaces &surfaces, const AppPaths &paths);
    ~SharedFrameReader();

    // A buffer holding the newest shared frame, or none when there is no new whole frame or
    // the pool gives no buffer.
    std::shared_ptr<PixelBuffer> nextPixelBuffer(PixelBufferPool &pool, int allocationThreshold);
    // Takes a new surface id from the id file; an id already taken is not looked up again.
    void refreshSurface();

    QString appGroupID() const { return m_appGroupID; }
    std::shared_ptr<SharedSurface> currentSurface() const { return m_currentSurface; }
    quint32 lastSurfaceID() const { return m_lastSurfaceID; }
    double lastTimestamp() const { return m_lastTimestamp; }

    const QString surfaceIDFileName = QStringLiteral("dorvcamera_surface_id");
    const QString frameMetadataFileName = QStringLiteral("dorvcamera_frame_meta");

    // The grey of the frame's margins and of the fallback frame.
    static constexpr unsigned char kGrey = 0x40;

private:
    std::optional<QByteArray> readFile(const QString &name) const;
    bool copyFrame(const SharedSurface &surface, PixelBuffer &target);

    SharedSurfaces &m_surfaces;
    const AppPaths &m_paths;
    QString m_appGroupID;
    std::shared_ptr<SharedSurface> m_currentSurface;
    quint32 m_lastSurfaceID = 0;
    double m_lastTimestamp = 0;
    std::vector<unsigned char> m_scratch;
};

// Scales a BGRA image to fit inside the target, centred and keeping its proportions; the
// target's other pixels become grey.
void fitFrame(const unsigned char *source, int width, int height, qsizetype bytesPerRow, PixelBuffer &target);
