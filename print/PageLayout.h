// The page layout rule, which printing and the print preview share so that the preview shows what
// prints: the picture keeps its proportions, is scaled by the smaller of the two ratios between
// 80 % of the page and the picture, and is placed 10 % of the page's width and height in from
// its left and top edges. All lengths are twips in single precision, each intermediate result
// rounded to single precision.
#pragma once

#include <optional>

#include <QSize>
#include <QtGlobal>

namespace print {

struct Placement
{
    float left;
    float top;
    float width;
    float height;
};

// Where the picture goes on a page (the printer's printable area, or the preview's page box).
// None when the arithmetic overflows or divides by zero.
std::optional<Placement> placeOnPage(
    float pageWidth, float pageHeight, float pictureWidth, float pictureHeight);

struct Extent
{
    float width;
    float height;
};

// The preview's page in the dialog's inner area, with the page box's own margin on the far side
// too: a portrait page (orientation 1) takes the height, a landscape one the width, in the
// proportions of A-series paper.
Extent previewPage(
    float dialogWidth, float dialogHeight, float boxLeft, float boxTop, qint16 orientation);

// How many pixels the picture goes onto the page with, the area it is drawn on being width x
// height device pixels (of the printer, or of the screen for the preview): its own, but no more
// along a side than the area has there, each pixel then the average of the picture's under it.
// A page carries no more than its device can show, and the preview reduces as the print does.
QSize pixelsOnPage(QSize picture, double areaWidth, double areaHeight);

} // namespace print
