// The preview's page box.
#include "PageBox.h"

#include <cmath>

#include <QPaintEvent>
#include <QPainter>

#include "platform/Twips.h"

namespace print {

// Keeps the drawn page in a bitmap that Move sizes, Cls and PaintPicture change and paintEvent
// copies to the screen, so drawings have no effect until Move has given the bitmap a size.
PageBox::PageBox(QWidget *parent)
    : QWidget(parent)
{
    // Qt then erases no background, so paintEvent has to cover the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PageBox::Move(double left, double top, double width, double height)
{
    m_twips = QRectF(left, top, width, height);
    setGeometry(platform::toLogical(m_twips));
    const QSize pixels(int(std::lround(width / platform::TwipsPerPixelX())),
        int(std::lround(height / platform::TwipsPerPixelY())));
    if (pixels == m_image.size())
        return;
    QImage image(pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Shrinking loses what lies beyond the new right and bottom edges.
    painter.drawImage(0, 0, m_image);
    painter.end();
    m_image = image;
    update();
}

void PageBox::Cls()
{
    m_image.fill(Qt::white);
    update();
}

void PageBox::PaintPicture(const QImage &picture, float x, float y, float width, float height,
    float sourceX, float sourceY, float sourceWidth, float sourceHeight)
{
    const double px = platform::TwipsPerPixelX();
    const double py = platform::TwipsPerPixelY();
    const QRectF target(x / px, y / py, width / px, height / py);
    // Rounds outwards to take in partly covered pixels: at 15 twips per pixel, sourceX 20 and
    // sourceWidth 90 span 1.33 to 7.33, giving pixels 1 to 7.
    const QRect source = QRectF(sourceX / px, sourceY / py, sourceWidth / px, sourceHeight / py)
                             .toAlignedRect()
                             .intersected(picture.rect());
    if (m_image.isNull() || target.isEmpty() || source.isEmpty())
        return;
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture, source);
    painter.end();
    update();
}

void PageBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // The widget's size is rounded up but the bitmap's to nearest, so an edge strip may lie
    // outside the bitmap.
    painter.fillRect(event->rect(), Qt::white);
    // In device pixels, so that the bitmap lands on whole device pixels whatever the scale.
    const qreal ratio = devicePixelRatioF();
    painter.scale(1 / ratio, 1 / ratio);
    painter.drawImage(0, 0, m_image);
}

} // namespace print
