// The page layout arithmetic.
#include "PageLayout.h"

#include <cmath>
#include <limits>

namespace print {

namespace {

// A product with a constant as written (0.1, 1.4142), rounded to single precision; operations
// between two single-precision values round by themselves.
float single(double value)
{
    return float(value);
}

} // namespace

std::optional<Placement> placeOnPage(
    float pageWidth, float pageHeight, float pictureWidth, float pictureHeight)
{
    const float marginX = single(pageWidth * 0.1);
    const float marginY = single(pageHeight * 0.1);
    const float areaWidth = marginX * 8.0f;
    const float areaHeight = marginY * 8.0f;
    const float ratioX = areaWidth / pictureWidth;
    const float ratioY = areaHeight / pictureHeight;
    const float scale = ratioX < ratioY ? ratioX : ratioY;
    const Placement placed {marginX, marginY, scale * pictureWidth, pictureHeight * scale};
    for (const float value : {ratioX, ratioY, placed.width, placed.height}) {
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return placed;
}

Extent previewPage(
    float dialogWidth, float dialogHeight, float boxLeft, float boxTop, qint16 orientation)
{
    const float width0 = dialogWidth - 2.0f * boxLeft;
    const float height0 = dialogHeight - 2.0f * boxTop;
    if (orientation == 1)
        return {single(height0 / 1.4142), height0};
    return {width0, single(width0 / 1.4142)};
}

QSize pixelsOnPage(QSize picture, double areaWidth, double areaHeight)
{
    // A device pixel that the area covers by half or more counts, so that a picture that fills
    // its area but for a rounding goes on as it is; an area of less still gets one, and one
    // beyond measure limits nothing.
    const auto pixels = [](double length) {
        constexpr int Most = std::numeric_limits<int>::max();
        if (!(length < Most))
            return Most;
        return length < 1 ? 1 : int(std::round(length));
    };
    return picture.boundedTo(QSize(pixels(areaWidth), pixels(areaHeight)));
}

} // namespace print
