/*
 * Records delivered samples in a folder, as text lines and occasional PNG pictures. The digest and
 * line are made before the mutex is taken; the mutex guards the file and the running index, and
 * encoding is left to a serial queue. Without an open file, samples are dropped.
 */
#include "Platform/Media/RecordingCameraExtensionHost.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>

RecordingCameraExtensionHost::RecordingCameraExtensionHost(QString folder) : m_folder(std::move(folder))
{
    if (QDir().mkpath(m_folder)) {
        m_lines.setFileName(QDir(m_folder).filePath(QStringLiteral("samples.txt")));
        m_lines.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered);
    }
}

RecordingCameraExtensionHost::~RecordingCameraExtensionHost()
{
    // Stopped here, while the members deliver() uses still exist: the base class's destructor runs
    // only after they are gone.
    stopService();
    m_pictures.drain();
}

QString RecordingCameraExtensionHost::digest(const PixelBuffer &buffer)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const uchar *base = buffer.constBaseAddress();
    // A buffer without memory gives the digest of empty input, not an empty string.
    if (base) {
        for (int row = 0; row < buffer.height(); ++row)
            hash.addData(QByteArrayView(base + row * buffer.bytesPerRow(), qsizetype(buffer.width()) * 4));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString RecordingCameraExtensionHost::pictureName(qint64 index)
{
    // Index 30 gives "frame-000030.png"; the zero padding keeps the names in order when sorted as
    // text.
    return QStringLiteral("frame-%1.png").arg(index, 6, 10, QLatin1Char('0'));
}

void RecordingCameraExtensionHost::deliver(const SampleBuffer &sample, quint64 hostTimeInNanoseconds)
{
    const PixelBuffer &buffer = *sample.imageBuffer;
    const QString line = QStringLiteral("%1 %2x%3 %4\n")
                             .arg(hostTimeInNanoseconds)
                             .arg(buffer.width())
                             .arg(buffer.height())
                             .arg(digest(buffer));
    std::lock_guard lock(m_mutex);
    if (!m_lines.isOpen())
        return;
    const qint64 index = m_index++;
    if (index % 30 == 0 && buffer.constBaseAddress()) {
        // Encoding takes longer than a tick: it runs on a queue of its own, on a copy.
        QImage picture = QImage(buffer.constBaseAddress(), buffer.width(), buffer.height(),
                                buffer.bytesPerRow(), QImage::Format_ARGB32)
                             .copy();
        const QString path = QDir(m_folder).filePath(pictureName(index));
        m_pictures.async([picture, path] { picture.save(path, "PNG"); });
    }
    m_lines.write(line.toLatin1());
}
