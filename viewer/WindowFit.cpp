// The window-fit rule.
#include "WindowFit.h"

#include <cmath>

#include "Form1.h"
#include "platform/PictureBox.h"
#include "platform/WindowGeometry.h"

std::optional<QRectF> fittedWindow(const QRectF &outer, const QSizeF &inner, const QSizeF &box)
{
    const float width = (float(outer.width()) - float(inner.width())) + float(box.width());
    const float height = (float(outer.height()) - float(inner.height())) + float(box.height());
    // 2^24 twips, some 18 metres of screen, is far beyond any window; beyond it pixel sizes
    // would no longer be exact.
    constexpr float Largest = float(1 << 24);
    if (!std::isfinite(width) || !std::isfinite(height) || width > Largest || height > Largest ||
        width < 0 || height < 0)
        return std::nullopt;
    return QRectF(outer.left(), outer.top(), width, height);
}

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
