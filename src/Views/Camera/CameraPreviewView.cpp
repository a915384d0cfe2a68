/*
 * Paints one picture, fitted and centred, over a coloured and optionally rounded background. Each
 * setter ignores an unchanged value; otherwise it stores the value, signals and schedules a
 * repaint, and paint() later works from the stored fields alone.
 */
#include "Views/Camera/CameraPreviewView.h"

#include <QPainter>
#include <QPainterPath>

CameraPreviewView::CameraPreviewView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    // Lets what lies behind the item show through outside the rounded corners.
    setOpaquePainting(false);
}

void CameraPreviewView::setImage(const QImage &image)
{
    // Compares the identity of the image data, not its pixels, so the check stays cheap for every
    // frame.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    emit imageChanged();
    update();
}

void CameraPreviewView::setBackground(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    emit backgroundChanged();
    update();
}

void CameraPreviewView::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

QRectF CameraPreviewView::letterboxRect(const QSizeF &imageSize, const QRectF &bounds)
{
    if (imageSize.isEmpty() || bounds.isEmpty())
        return {};
    // A 1280x720 image in 400x400 bounds becomes 400x225, placed 87.5 from the top.
    const QSizeF fitted = imageSize.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - fitted.width()) / 2,
                  bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void CameraPreviewView::paint(QPainter *painter)
{
    const QRectF bounds(0, 0, width(), height());
    if (m_radius > 0) {
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath rounded;
        rounded.addRoundedRect(bounds, m_radius, m_radius);
        painter->setClipPath(rounded);
    }
    painter->fillRect(bounds, m_background);
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(letterboxRect(m_image.size(), bounds), m_image);
}
