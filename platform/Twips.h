// Twips (1/1440 inch), the unit of all window geometry, and their conversion to pixels.
#pragma once

#include <QRect>
#include <QRectF>

namespace platform {

// Twips per device pixel of the screen: 1440 / (logical DPI x device pixel ratio).
double TwipsPerPixelX();
double TwipsPerPixelY();

// Twips per device-independent pixel, the unit of widget geometry.
double twipsPerLogicalPixelX();
double twipsPerLogicalPixelY();

// A rectangle in twips as widget pixels. Positions are rounded; lengths are rounded up so that
// nothing sized in twips loses a fraction of a device pixel.
QRect toLogical(const QRectF &twips);
// The same for a control placed by its left, top, width and height in twips.
QRect toLogical(double left, double top, double width, double height);
QRectF toTwips(const QRect &logical);

} // namespace platform
