// The window-fit rule.
#include "WindowFit.h"

#include "Form1.h"
#include "platform/PictureBox.h"
#include "platform/WindowGeometry.h"

bool fitWindowToPicture(Form1 &form)
{
    // Read in this order: the window's place, the box's width, the window's sizes, the box's
    // height.
    const QRectF outer = platform::outerTwips(&form);
    const double boxWidth = form.Picture1->Width();
    const QSizeF inner = platform::innerTwips(&form);
    const QSizeF box(boxWidth, form.Picture1->Height());
    const std::optional<QRectF> fitted = fittedWindow(outer, inner, box);
    if (!fitted)
        return false;
    platform::moveTwips(&form, *fitted);
    return true;
}
