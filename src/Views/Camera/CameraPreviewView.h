#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// The camera's latest picture, fitted inside the item with its proportions on the background
// colour (black unless set). A new image or size shows at once, without animation.
class CameraPreviewView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged)
    // The corner radius of the rounded rectangle everything is clipped to.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)

public:
    explicit CameraPreviewView(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QColor background() const { return m_background; }
    void setBackground(const QColor &color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QSize imageSize() const { return m_image.size(); }

    // Where an image of this size is drawn inside the bounds: as large as fits, centred.
    static QRectF letterboxRect(const QSizeF &imageSize, const QRectF &bounds);

    void paint(QPainter *painter) override;

signals:
    void imageChanged();
    void backgroundChanged();
    void radiusChanged();

private:
    QImage m_image;
    QColor m_background = Qt::black;
    qreal m_radius = 0;
};
