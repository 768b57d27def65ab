// The picture box: twips geometry, AutoSize, the border, and painting the exposed part only.
#include "PictureBox.h"

#include <algorithm>

#include <QPaintEvent>
#include <QPainter>

#include "Twips.h"

namespace platform {

// Keeps the box's geometry in twips in m_twips and derives the inner size, the border and the
// widget's own geometry from it. A paint draws the pixels at hand and requests the missing ones;
// the answer comes to pixelsMade(), whose update() starts the next paint. m_asked holds this to
// one request at a time, and m_failed stops requests after a failure until a new picture or a new
// showing clears it.
PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent)
{
    // Qt then leaves the background unerased, so paintEvent() has to fill the whole exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_twips = toTwips(geometry());
}

void PictureBox::setPicture(const pictures::Picture &picture)
{
    letGoOfView();
    m_picture = picture;
    m_failed = false;
    if (m_autoSize)
        fitToPicture();
    // With an unchanged size, setGeometry() alone would cause no repaint.
    update();
}

void PictureBox::setAutoSize(bool on)
{
    m_autoSize = on;
    if (m_autoSize)
        fitToPicture();
}

void PictureBox::fitToPicture()
{
    if (m_picture.isNull())
        return;
    // At 15 twips a pixel, a picture 100 pixels wide gives (100 + 4) * 15 = 1560 twips.
    Move(Left(), Top(), (m_picture.width() + 2 * BorderPixels) * TwipsPerPixelX(),
        (m_picture.height() + 2 * BorderPixels) * TwipsPerPixelY());
}

pictures::OpaqueImage PictureBox::Image() const
{
    const QSize inner(
        qRound(ScaleWidth() / TwipsPerPixelX()), qRound(ScaleHeight() / TwipsPerPixelY()));
    return pictures::OpaqueImage {m_picture, BackColor().rgb(), inner};
}

QColor PictureBox::BackColor() const
{
    return palette().color(QPalette::Button);
}

double PictureBox::ScaleWidth() const
{
    return std::max(0.0, Width() - 2 * BorderPixels * TwipsPerPixelX());
}

double PictureBox::ScaleHeight() const
{
    return std::max(0.0, Height() - 2 * BorderPixels * TwipsPerPixelY());
}

void PictureBox::Move(double left, double top, double width, double height)
{
    m_twips = QRectF(left, top, width, height);
    setGeometry(toLogical(m_twips));
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Work in device pixels, so that the border and the picture land on whole device pixels
    // whatever the screen's scale.
    const qreal ratio = devicePixelRatioF();
    painter.scale(1 / ratio, 1 / ratio);
    // Rounds outwards: at ratio 1.5, logical 1 to 2 is device 1.5 to 3 and becomes 1 to 3.
    const QRect exposed =
        QRectF(event->rect().topLeft() * ratio, event->rect().size() * ratio).toAlignedRect();
    const int w = qRound(Width() / TwipsPerPixelX());
    const int h = qRound(Height() / TwipsPerPixelY());
    const int b = BorderPixels;

    const QPalette &pal = palette();
    painter.fillRect(exposed, BackColor());

    const QPoint origin(b, b);
    if (!m_picture.isNull()) {
        // In picture coordinates: exposed columns 0 to 9 become -2 to 7, clipped to 0 to 7.
        const QRect source = exposed.translated(-origin).intersected(m_picture.rect());
        const QRegion missing =
            source.isEmpty() ? QRegion() : m_picture.draw(painter, origin, source, m_inView);
        m_drewWhole = missing.isEmpty();
        if (!missing.isEmpty() && !m_asked && !m_failed) {
            // Set before the call, so that an answer arriving during request() is not overwritten.
            m_asked = true;
            m_picture.request(
                missing.boundingRect(), m_inView, this, [this](bool made) { pixelsMade(made); });
        }
    }

    // A sunken panel: shadow above and left, light below and right, two lines deep.
    painter.fillRect(0, 0, w, 1, pal.color(QPalette::Dark));
    painter.fillRect(0, 0, 1, h, pal.color(QPalette::Dark));
    painter.fillRect(1, 1, w - 2, 1, pal.color(QPalette::Shadow));
    painter.fillRect(1, 1, 1, h - 2, pal.color(QPalette::Shadow));
    // Drawn after the dark lines, so the light ones take the top right and bottom left corners.
    painter.fillRect(0, h - 1, w, 1, pal.color(QPalette::Light));
    painter.fillRect(w - 1, 0, 1, h, pal.color(QPalette::Light));
    painter.fillRect(1, h - 2, w - 2, 1, pal.color(QPalette::Midlight));
    painter.fillRect(w - 2, 1, 1, h - 2, pal.color(QPalette::Midlight));
}

void PictureBox::pixelsMade(bool made)
{
    m_asked = false;
    m_failed = !made;
    // This paint also requests whatever is still missing.
    if (made)
        update();
}

void PictureBox::showEvent(QShowEvent *event)
{
    m_failed = false;
    QWidget::showEvent(event);
}

void PictureBox::hideEvent(QHideEvent *event)
{
    letGoOfView();
    QWidget::hideEvent(event);
}

void PictureBox::letGoOfView()
{
    // Its decodes give no answer now: the next paint asks anew.
    m_inView.letGo();
    m_asked = false;
}

} // namespace platform
