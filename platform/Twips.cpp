// Twips and the screen's conversion factors.
#include "Twips.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

namespace platform {

namespace {

const QScreen *screen()
{
    return QGuiApplication::primaryScreen();
}

double ratio()
{
    const QScreen *s = screen();
    return s ? s->devicePixelRatio() : 1.0;
}

// Twips per pixel at a given DPI: 1440 / 96 = 15. A DPI of zero or less counts as 96, which keeps
// the divisor positive.
double twipsPerLogical(double dpi)
{
    return 1440.0 / (dpi > 0 ? dpi : 96.0);
}

// Lengths that are whole pixels within rounding error must not grow by one.
int lengthToPixels(double twips, double perPixel)
{
    // At 15 twips per pixel, 300 twips stay 20 pixels even if the quotient comes out a hair above
    // 20, while 301 become 21.
    return static_cast<int>(std::ceil(twips / perPixel - 1e-6));
}

} // namespace

double twipsPerLogicalPixelX()
{
    const QScreen *s = screen();
    return twipsPerLogical(s ? s->logicalDotsPerInchX() : 96.0);
}

double twipsPerLogicalPixelY()
{
    const QScreen *s = screen();
    return twipsPerLogical(s ? s->logicalDotsPerInchY() : 96.0);
}

// At 96 DPI and a device pixel ratio of 2 this is 15 / 2 = 7.5.
double TwipsPerPixelX()
{
    return twipsPerLogicalPixelX() / ratio();
}

double TwipsPerPixelY()
{
    return twipsPerLogicalPixelY() / ratio();
}

// At 15 twips per pixel, a left of 22 rounds to 1 but a width of 22 becomes 2.
QRect toLogical(const QRectF &twips)
{
    const double px = twipsPerLogicalPixelX();
    const double py = twipsPerLogicalPixelY();
    return QRect(static_cast<int>(std::lround(twips.left() / px)),
        static_cast<int>(std::lround(twips.top() / py)), lengthToPixels(twips.width(), px),
        lengthToPixels(twips.height(), py));
}

QRect toLogical(double left, double top, double width, double height)
{
    return toLogical(QRectF(left, top, width, height));
}

// Nothing is rounded here, so converting the result back with toLogical() at the same DPI gives
// the same pixels.
QRectF toTwips(const QRect &logical)
{
    const double px = twipsPerLogicalPixelX();
    const double py = twipsPerLogicalPixelY();
    return QRectF(logical.x() * px, logical.y() * py, logical.width() * px, logical.height() * py);
}

} // namespace platform
