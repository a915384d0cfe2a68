#pragma once

#include <QQuickImageProvider>

// "image://appicon/<percent-encoded path>": a bundle's icon, or an icon file; the generic
// application glyph when there is none to read.
class AppIconProvider : public QQuickImageProvider {
public:
    AppIconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
