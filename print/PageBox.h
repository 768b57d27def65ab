// The preview's page: a box with a white background whose drawings persist in a bitmap of its
// own, one bitmap pixel on one device pixel, until it is cleared. Its geometry is kept in twips.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

namespace print {

class PageBox : public QWidget
{
public:
    explicit PageBox(QWidget *parent = nullptr);

    double Left() const { return m_twips.left(); }
    double Top() const { return m_twips.top(); }
    double Width() const { return m_twips.width(); }
    double Height() const { return m_twips.height(); }
    // The bitmap keeps what it holds; a part that is new is white.
    void Move(double left, double top, double width, double height);

    // Clears the bitmap to white.
    void Cls();

    // Draws the source rectangle of picture (twips of the screen) stretched onto the destination
    // rectangle (twips from the box's top-left corner), a plain copy; a picture much larger than
    // the rectangle is best reduced first (pictureOnPage), as a stretched drawing samples it.
    void PaintPicture(const QImage &picture, float x, float y, float width, float height,
        float sourceX, float sourceY, float sourceWidth, float sourceHeight);

    // What the box shows, in device pixels.
    const QImage &Image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF m_twips;
    QImage m_image;
};

} // namespace print
