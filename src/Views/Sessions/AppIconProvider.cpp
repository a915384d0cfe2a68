/*
 * Supplies app icons to QML by path, painting a tinted glyph where no icon can be read.
 */
#include "Views/Sessions/AppIconProvider.h"

#include "Platform/Desktop/Workspace.h"
#include "Views/Kit/DorvIcon.h"
#include "Views/Palette.h"

#include <QImageReader>
#include <QPainter>
#include <QUrl>

// With the Image type, QML calls requestImage, possibly off the main thread for asynchronous
// images.
AppIconProvider::AppIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AppIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString path = QUrl::fromPercentEncoding(id.toLatin1());
    QImage image = Workspace::iconForFile(path);
    if (image.isNull()) {
        QImageReader reader(DorvIcon::imageSource(DorvIcon::assetName(QStringLiteral("app.fill")).value_or(QString())));
        reader.setScaledSize(requestedSize.isValid() ? requestedSize : QSize(64, 64));
        // The glyph is a template: drawn in the text colour, as the views' own fallback is.
        image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        // SourceIn keeps the glyph's alpha, so filling the whole rectangle colours only its drawn
        // pixels.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), Palette::textPrimary());
    } else if (requestedSize.isValid()) {
        // Proportions are kept: a 128x64 icon requested at 64x64 becomes 64x32, and `size` reports
        // that.
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (size)
        *size = image.size();
    return image;
}
