#include "Camera/SharedFrameIPC.h"

#include "Core/Models/AppGroupIdentifier.h"
#include "Platform/Media/MappedStampFile.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AbsoluteTime.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstring>

const QString SharedFrameIPC::surfaceIDFileName = QStringLiteral("dorvcamera_surface_id");
const QString SharedFrameIPC::frameMetadataFileName = QStringLiteral("dorvcamera_frame_meta");

SharedFrameIPC::SharedFrameIPC()
    : SharedFrameIPC(*PlatformServices::defaults().sharedSurfaces, *PlatformServices::defaults().paths,
                     *PlatformServices::defaults().clock)
{
}

SharedFrameIPC::SharedFrameIPC(SharedSurfaces &surfaces, const AppPaths &paths, const Clock &clock)
    : m_surfaces(surfaces), m_paths(paths), m_clock(clock)
{
}

SharedFrameIPC::~SharedFrameIPC() = default;

const QString &SharedFrameIPC::appGroupIdentifier()
{
    static const QString identifier = ::appGroupIdentifier();
    return identifier;
}

std::optional<QString> SharedFrameIPC::container() const { return m_paths.appGroupContainer(appGroupIdentifier()); }

void SharedFrameIPC::createSurface(qint64 width, qint64 height)
{
    m_width = width;
    m_height = height;
    std::shared_ptr<SharedSurface> surface;
    // The range check comes first so that the sizes below cannot overflow.
    if (width >= 1 && width <= 8192 && height >= 1 && height <= 8192) {
        // A surface named by an id file that an ended run left behind is nobody's any more.
        if (const auto dir = container()) {
            QFile previous(QDir(*dir).filePath(surfaceIDFileName));
            if (previous.open(QIODevice::ReadOnly)) {
                const QByteArray content = previous.readAll();
                if (content.size() == 4)
                    m_surfaces.removeOrphan(qFromLittleEndian<quint32>(content.constData()));
            }
        }
        SharedSurfaceProperties properties;
        properties.width = width;
        properties.height = height;
        properties.bytesPerElement = 4;
        properties.bytesPerRow = 4 * width;
        properties.allocSize = 4 * width * height;
        properties.pixelFormat = kPixelFormatBGRA;
        surface = m_surfaces.create(properties);
    }
    {
        std::lock_guard lock(m_mutex);
        m_ioSurface = surface;
    }
    if (surface)
        writeSurfaceID(surface->id());
}

void SharedFrameIPC::writeFile(const QString &name, const QByteArray &content, bool syncToDisk)
{
    const auto dir = container();
    if (!dir)
        return;
    const QString path = QDir(*dir).filePath(name);
    if (syncToDisk) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        if (file.write(content) != content.size()) {
            file.cancelWriting();
            return;
        }
        file.commit();
        return;
    }
    // The same replacement in one step as above, without waiting for the disk: the stamp is
    // rewritten 30 times a second, and a stamp lost in a crash only means no new frame.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        return;
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    if (!written || ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(file.fileName());
}

void SharedFrameIPC::writeSurfaceID(quint32 id)
{
    QByteArray content(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(id, content.data());
    std::lock_guard lock(m_mutex);
    if (!m_stopped)
        writeFile(surfaceIDFileName, content, true);
}

void SharedFrameIPC::writeFrameTimestamp()
{
    const double time = absoluteTime(m_clock);
    quint64 bits;
    std::memcpy(&bits, &time, sizeof bits);
    char content[8];
    qToLittleEndian<quint64>(bits, content);
    // Under the lock, so that a stop cannot remove the files between this check and the write.
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    // The file is rewritten in place through a mapping kept from the first frame on: 30 new
    // files a second cost far more than the frames' copies. A reader sees one stamp or the other.
    if (!m_stampFile || !m_stampFile->isOpen()) {
        const auto dir = container();
        if (!dir)
            return;
        m_stampFile = std::make_unique<MappedStampFile>(QDir(*dir).filePath(frameMetadataFileName));
    }
    if (m_stampFile->isOpen())
        m_stampFile->store(content);
    else
        writeFile(frameMetadataFileName, QByteArray(content, 8), false);
}

void SharedFrameIPC::removeFiles()
{
    const auto dir = container();
    if (!dir)
        return;
    QFile::remove(QDir(*dir).filePath(surfaceIDFileName));
    QFile::remove(QDir(*dir).filePath(frameMetadataFileName));
}

void SharedFrameIPC::stop()
{
    std::shared_ptr<SharedSurface> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        dropped = std::exchange(m_ioSurface, nullptr);
        m_stampFile.reset();
        removeFiles();
    }
}

std::shared_ptr<SharedSurface> SharedFrameIPC::ioSurface() const
{
    std::lock_guard lock(m_mutex);
    return m_ioSurface;
}

std::shared_ptr<SharedFrameIPC> SharedFrameWriterSlot::writer() const
{
    std::lock_guard lock(m_mutex);
    return m_writer;
}

void SharedFrameWriterSlot::setWriter(std::shared_ptr<SharedFrameIPC> writer)
{
    std::shared_ptr<SharedFrameIPC> previous;
    std::lock_guard lock(m_mutex);
    previous = std::exchange(m_writer, std::move(writer));
}

void SharedFrameWriterSlot::stopWriter()
{
    std::shared_ptr<SharedFrameIPC> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_writer, nullptr);
    }
    if (previous)
        previous->stop();
}

void copyFrameToSharedSurface(const SharedFrameWriterSlot &slot, const PixelBuffer &frame)
{
    copyFrameToSharedSurface(slot.writer(), frame);
}

void copyFrameToSharedSurface(const std::shared_ptr<SharedFrameIPC> &writer, const PixelBuffer &frame)
{
    if (!writer)
        return;
    const std::shared_ptr<SharedSurface> surface = writer->ioSurface();
    if (!surface)
        return;
    const uchar *source = frame.constBaseAddress();
    if (!source)
        return;
    surface->lock();
    uchar *target = surface->baseAddress();
    const qint64 targetBytesPerRow = surface->bytesPerRow();
    const qint64 sourceBytesPerRow = frame.bytesPerRow();
    const qint64 rows = std::min<qint64>({writer->height(), qint64(frame.height()), surface->height()});
    const auto rowLength = size_t(std::min(sourceBytesPerRow, targetBytesPerRow));
    for (qint64 row = 0; row < rows; ++row)
        std::memcpy(target + row * targetBytesPerRow, source + row * sourceBytesPerRow, rowLength);
    // The stamp follows the unlock: the reader drops a frame while the surface is locked, and
    // the file write takes far longer than the copy. A reader that sees this stamp then finds
    // this frame's rows or a newer frame's, never older ones.
    surface->unlock();
    writer->writeFrameTimestamp();
}
