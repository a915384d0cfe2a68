/*
 * Takes frames out of a surface that another program writes, using two small files to learn which
 * surface to open and whether its content is new. A request first refreshes the surface, then
 * compares the stamp, then copies and checks that no write overlapped the copy. The surface, its
 * id and the last stamp persist between calls without a lock, so calls must not overlap.
 */
#include "CameraExtension/SharedFrameReader.h"

#include "Core/Models/AppGroupIdentifier.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

SharedFrameReader::SharedFrameReader(SharedSurfaces &surfaces, const AppPaths &paths)
    : m_surfaces(surfaces), m_paths(paths), m_appGroupID(resolveAppGroupIdentifier(paths.infoList()))
{
}

SharedFrameReader::~SharedFrameReader() = default;

std::optional<QByteArray> SharedFrameReader::readFile(const QString &name) const
{
    const auto container = m_paths.appGroupContainer(m_appGroupID);
    if (!container)
        return std::nullopt;
    QFile file(QDir(*container).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Anything longer than 9 bytes is the wrong length whatever it holds.
    return file.read(16);
}

void SharedFrameReader::refreshSurface()
{
    const auto content = readFile(surfaceIDFileName);
    // A missing or malformed id file keeps the surface already held.
    if (!content || content->size() != 4)
        return;
    const auto id = qFromLittleEndian<quint32>(content->constData());
    // The starting value 0 counts as taken, so an id of 0 is never looked up.
    if (id == m_lastSurfaceID)
        return;
    m_lastSurfaceID = id;
    m_currentSurface = m_surfaces.lookup(id);
    // Stamps belong to a surface's writer: a new one starts afresh.
    m_lastTimestamp = 0;
}

std::shared_ptr<PixelBuffer> SharedFrameReader::nextPixelBuffer(PixelBufferPool &pool, int allocationThreshold)
{
    refreshSurface();
    if (!m_currentSurface)
        return nullptr;
    const auto content = readFile(frameMetadataFileName);
    if (!content || content->size() != 8)
        return nullptr;
    const quint64 bits = qFromLittleEndian<quint64>(content->constData());
    double time;
    std::memcpy(&time, &bits, sizeof time);
    // NaN compares unequal to everything, itself included, so without its own test it would pass
    // as a new stamp on every tick. Any other different value counts as new, even an earlier time.
    if (std::isnan(time) || time == m_lastTimestamp)
        return nullptr;
    auto buffer = pool.createPixelBuffer(allocationThreshold);
    if (!buffer || !copyFrame(*m_currentSurface, *buffer))
        return nullptr;
    m_lastTimestamp = time;
    return buffer;
}

bool SharedFrameReader::copyFrame(const SharedSurface &surface, PixelBuffer &target)
{
    // The sequence brackets the copy: 6 before and 6 after means whole rows, while 6 before and 8
    // after means a write came in between and the copy may mix two frames.
    const quint64 before = surface.writeSequence();
    // Odd: a write is under way. Zero: nothing was ever written.
    if (before == 0 || (before & 1))
        return false;
    const int width = int(surface.width());
    const int height = int(surface.height());
    const qsizetype sourceBytesPerRow = qsizetype(surface.bytesPerRow());
    const unsigned char *source = surface.constBaseAddress();
    uchar *destination = target.baseAddress();
    if (!destination)
        return false;
    const bool sameSize = width == target.width() && height == target.height();
    if (sameSize) {
        // The two row lengths may differ through padding, so each row is placed by its own side's
        // stride and cut to the shorter one.
        const auto rowLength = size_t(std::min(sourceBytesPerRow, target.bytesPerRow()));
        for (int row = 0; row < height; ++row)
            std::memcpy(destination + row * target.bytesPerRow(), source + row * sourceBytesPerRow, rowLength);
    } else {
        // Scaling is slow, so the raw bytes are first copied aside and scaled after the sequence
        // check. That keeps the time in which a write can spoil the copy short.
        m_scratch.resize(size_t(sourceBytesPerRow) * size_t(height));
        std::memcpy(m_scratch.data(), source, m_scratch.size());
    }
    if (surface.sequenceAfterRead() != before)
        return false;
    if (!sameSize)
        fitFrame(m_scratch.data(), width, height, sourceBytesPerRow, target);
    return true;
}

void fitFrame(const unsigned char *source, int width, int height, qsizetype bytesPerRow, PixelBuffer &target)
{
    target.fill(SharedFrameReader::kGrey);
    uchar *destination = target.baseAddress();
    if (!destination || width < 1 || height < 1)
        return;
    // The smaller ratio makes both sides fit. For 640 × 480 into 1280 × 720 the ratios are 2 and
    // 1.5, so the image becomes 960 × 720 with left = 160 and top = 0.
    const double scale = std::min(double(target.width()) / width, double(target.height()) / height);
    // The lower bound matters for very thin images: a height of 1 scaled by 0.32 rounds to 0 and
    // is raised to 1.
    const int fittedWidth = std::clamp(int(std::lround(width * scale)), 1, target.width());
    const int fittedHeight = std::clamp(int(std::lround(height * scale)), 1, target.height());
    const int left = (target.width() - fittedWidth) / 2;
    const int top = (target.height() - fittedHeight) / 2;
    // Format_RGB32 lies in memory as blue, green, red and an unused byte, so no channel is
    // premultiplied on the way; the fitted pixels are made opaque.
    const QImage image(source, width, height, bytesPerRow, QImage::Format_RGB32);
    const QImage fitted = image.scaled(fittedWidth, fittedHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < fittedHeight; ++row) {
        uchar *out = destination + (top + row) * target.bytesPerRow() + left * 4;
        std::memcpy(out, fitted.constScanLine(row), size_t(fittedWidth) * 4);
        for (int x = 0; x < fittedWidth; ++x)
            out[x * 4 + 3] = 0xFF;
    }
}
