/*
 * Draws an SVG in one colour. setSource() loads the renderer, setColor() stores the tint, and both
 * ask for a repaint; paint() then renders the shape to an off-screen image, recolours it there and
 * copies it to the item.
 */
#include "Views/Kit/IconImage.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QUrl>
#include <cmath>

IconImage::IconImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void IconImage::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    QString path = source;
    // Dropping three letters keeps the colon: "qrc:/a.svg" becomes ":/a.svg", a path QSvgRenderer
    // can open.
    if (path.startsWith(QLatin1String("qrc:")))
        path = path.mid(3);
    m_renderer = path.isEmpty() ? nullptr : std::make_unique<QSvgRenderer>(path);
    // An unreadable file leaves no renderer, so paint() draws nothing.
    if (m_renderer && !m_renderer->isValid())
        m_renderer.reset();
    emit sourceChanged();
    update();
}

void IconImage::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void IconImage::paint(QPainter *painter)
{
    if (!m_renderer || width() <= 0 || height() <= 0)
        return;
    const QSizeF natural = m_renderer->viewBoxF().size();
    if (natural.isEmpty())
        return;
    // The smaller ratio fits both sides: a 24 × 24 drawing in a 48 × 32 item becomes 32 × 32, 8
    // from the left.
    const double scale = std::min(width() / natural.width(), height() / natural.height());
    const QSizeF drawn = natural * scale;
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());

    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Sized in device pixels for sharp edges, rounded up so no part is cut: width 21 at ratio 1.25
    // needs 27.
    QImage mask(QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio))),
                QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        m_renderer->render(&maskPainter, target);
        // SourceIn keeps the shape's alpha and replaces its colours. On the item's own painter it
        // would also affect what is already drawn there.
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maskPainter.fillRect(QRectF(0, 0, width(), height()), m_color);
    }
    painter->drawImage(QPointF(0, 0), mask);
}
