// The picture box: a control that shows one picture at its natural size, one picture pixel on one
// device pixel, inside a fixed single 3-D border. Its geometry is kept in twips.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

#include "pictures/BitmapFile.h"
#include "pictures/Picture.h"

namespace platform {

class PictureBox : public QWidget
{
public:
    // The border is a sunken panel of 2 device pixels on each side.
    static constexpr int BorderPixels = 2;

    explicit PictureBox(QWidget *parent = nullptr);

    // The picture that was assigned. With AutoSize the box then takes its size plus the border.
    // A part of it whose pixels the cache does not hold is drawn in the background colour while
    // it is decoded.
    void setPicture(const pictures::Picture &picture);
    const pictures::Picture &picture() const { return m_picture; }

    // The box's persistent bitmap (its Image): the inner area as the box shows it, the picture
    // with any transparent parts over the background colour. It shares the picture's pixels.
    pictures::OpaqueImage Image() const;
    // The colour the box shows where no picture covers it.
    QColor BackColor() const;

    void setAutoSize(bool on);

    // Whether the last paint drew every part of the picture it covered, none of it missing.
    bool drewWhole() const { return m_drewWhole; }

    double Left() const { return m_twips.left(); }
    double Top() const { return m_twips.top(); }
    double Width() const { return m_twips.width(); }
    double Height() const { return m_twips.height(); }
    // The inner area, inside the border.
    double ScaleWidth() const;
    double ScaleHeight() const;
    void Move(double left, double top, double width, double height);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Hidden, or closed: what it has on screen may leave the cache, and its decodes do nothing.
    void hideEvent(QHideEvent *event) override;

private:
    void fitToPicture();
    void pixelsMade(bool made);
    void letGoOfView();

    pictures::Picture m_picture;
    pictures::TilesInView m_inView;
    bool m_asked = false; // a decode of missing pixels is under way
    bool m_failed = false; // the last one could not be made; not asked again until shown anew
    bool m_drewWhole = false;
    QRectF m_twips;
    bool m_autoSize = false;
};

} // namespace platform
