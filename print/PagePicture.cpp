// The picture as the page carries it.
#include "PagePicture.h"

#include <QPainter>

#include "PageLayout.h"

namespace print {

// Flattens transparency onto the background at full size first and reduces the result only
// afterwards, so that the averaging works on colours that are already opaque.
QImage pictureOnPage(const QImage &picture, QRgb background, double areaWidth, double areaHeight)
{
    QImage page = picture;
    if (page.hasAlphaChannel()) {
        QImage opaque(page.size(), QImage::Format_RGB32);
        if (opaque.isNull())
            return opaque;
        opaque.fill(background);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, page);
        // Ended before the assignment, as copying an image that is still being painted on
        // duplicates its pixels.
        painter.end();
        page = opaque;
    }
    const QSize pixels = pixelsOnPage(page.size(), areaWidth, areaHeight);
    if (pixels == page.size())
        return page;
    return page.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace print
