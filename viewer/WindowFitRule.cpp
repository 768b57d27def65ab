// The window-fit rule's arithmetic, apart from the windows so that it builds and is checked on
// its own.
#include "WindowFit.h"

#include <cmath>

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
