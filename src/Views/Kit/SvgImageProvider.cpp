/*
 * Maps picture addresses to SVG resources and draws them at the size asked for. source builds an
 * address from a resource path; resourcePath turns the id, the part after the provider's name,
 * back into a path and a fill. requestImage then lets loadSize choose the size before reading, so
 * the SVG is rendered at that size and not scaled afterwards.
 */
#include "Views/Kit/SvgImageProvider.h"

#include <QImageReader>
#include <cmath>

namespace {

const QString moduleFolder = QStringLiteral(":/qt/qml/Dorv/");

} // namespace

SvgImageProvider::SvgImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QSize SvgImageProvider::loadSize(const QSize &original, const QSize &requested, Fill fill)
{
    const bool asksWidth = requested.width() > 0;
    const bool asksHeight = requested.height() > 0;
    if (original.isEmpty() || (!asksWidth && !asksHeight))
        return original;
    if (fill == Fill::stretch && asksWidth && asksHeight)
        return requested;
    // A ratio of 0 marks a side not asked for. A 200×100 picture asked for at 100×100 has ratios
    // 0.5 and 1: fit takes the smaller and gives 100×50, crop the larger and gives 200×100.
    const double widthRatio = asksWidth ? double(requested.width()) / original.width() : 0.0;
    const double heightRatio = asksHeight ? double(requested.height()) / original.height() : 0.0;
    double ratio = widthRatio > 0 ? widthRatio : heightRatio;
    if (widthRatio > 0 && heightRatio > 0)
        ratio = fill == Fill::crop ? std::max(widthRatio, heightRatio) : std::min(widthRatio, heightRatio);
    // At least 1 each way, so a very flat picture scaled far down does not round to an empty size.
    return QSize(std::max(1, int(std::lround(original.width() * ratio))),
                 std::max(1, int(std::lround(original.height() * ratio))));
}

QString SvgImageProvider::source(const QString &resourcePath)
{
    if (!resourcePath.startsWith(moduleFolder))
        return {};
    return QStringLiteral("image://") + name + QLatin1Char('/') + resourcePath.mid(moduleFolder.size());
}

QString SvgImageProvider::resourcePath(const QString &id, Fill *fill)
{
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    const QString path = mark < 0 ? id : id.left(mark);
    const QString option = mark < 0 ? QString() : id.mid(mark + 1);
    Fill chosen = Fill::stretch;
    if (option == QLatin1String("fit"))
        chosen = Fill::fit;
    else if (option == QLatin1String("crop"))
        chosen = Fill::crop;
    else if (!option.isEmpty())
        return {};
    // The rest must be a relative path to an .svg with no ".." part, so that the module folder put
    // before it names something inside that folder.
    if (path.isEmpty() || !path.endsWith(QLatin1String(".svg")) || path.startsWith(QLatin1Char('/'))
        || path.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return {};
    // Written only once the id is accepted; a refused id leaves the caller's value as it was.
    if (fill)
        *fill = chosen;
    return moduleFolder + path;
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    Fill fill = Fill::stretch;
    const QString path = resourcePath(id, &fill);
    if (path.isEmpty())
        return {};
    // Found by the file's suffix: a format named instead is offered to each plugin in turn.
    QImageReader reader(path);
    const QSize original = reader.size();
    const QSize scaled = loadSize(original, requestedSize, fill);
    if (scaled.isValid() && scaled != original)
        reader.setScaledSize(scaled);
    const QImage image = reader.read();
    // Reports the picture's own size, not the scaled one, and falls back on the image read when
    // the reader could not tell the size beforehand.
    if (size)
        *size = original.isValid() ? original : image.size();
    return image;
}
