#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// An image as a "data:image/png;base64,..." address an Image item can show, scaled down to fit
// `bound` (keeping its shape) when it is larger. A null image gives an empty text.
QString imageDataSource(const QImage &image, const QSize &bound);
