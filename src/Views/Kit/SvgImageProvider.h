#pragma once

#include <QQuickImageProvider>

// "image://dorvsvg/<picture under the module's folder>[?fit|?crop]": the program's own SVG
// pictures, read with the SVG reader alone. Qt Quick's own file loading makes every image format
// plugin of the system load at the first picture read; this loads only the one the program needs.
// "?fit" and "?crop" say how the picture fills the size asked for, as the Image's fillMode
// PreserveAspectFit and PreserveAspectCrop do with a file; without either it is stretched to it.
class SvgImageProvider : public QQuickImageProvider {
public:
    static inline const QString name = QStringLiteral("dorvsvg");

    enum class Fill { stretch, fit, crop };

    SvgImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The size a picture of `original` size is drawn at for `requested` (either side may be
    // unset): the picture's own size when neither side is asked for.
    static QSize loadSize(const QSize &original, const QSize &requested, Fill fill);
    // The provider's address for a picture's resource path (":/qt/qml/Dorv/…"); empty for a path
    // outside the module.
    static QString source(const QString &resourcePath);
    // The resource path an id names, or empty when it names none of the module's pictures.
    static QString resourcePath(const QString &id, Fill *fill = nullptr);
};
