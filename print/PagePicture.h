// The picture as the page carries it, which printing and the print preview share so that the
// preview draws the pixels that print.
#pragma once

#include <QImage>

namespace print {

// The picture over the background colour where it is transparent, as its picture box shows it,
// with pixelsOnPage's pixels for an area of areaWidth x areaHeight device pixels: averaged down
// (Qt's smooth scaling) when the area has fewer. The picture itself when it is opaque and fits.
// Null when the memory for a new one cannot be had.
QImage pictureOnPage(const QImage &picture, QRgb background, double areaWidth, double areaHeight);

} // namespace print
