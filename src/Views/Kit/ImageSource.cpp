/*
 * Makes an image into a self-contained text address by shrinking it if needed, writing it as PNG
 * into memory and encoding those bytes as Base64.
 */
#include "Views/Kit/ImageSource.h"

#include <QBuffer>

QString imageDataSource(const QImage &image, const QSize &bound)
{
    if (image.isNull())
        return QString();
    QImage scaled = image;
    // One side over the bound is enough: 200 × 100 within 50 × 50 becomes 50 × 25. Smaller images
    // are never enlarged.
    if (image.width() > bound.width() || image.height() > bound.height())
        scaled = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}
