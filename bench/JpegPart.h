// A part of a JPEG as the JPEG benchmarks decode it: its rows copied into a picture of the part's
// size, as the tiles take them.
#pragma once

#include <cstring>

#include <QImage>
#include <QRect>

#include "pictures/JpegFile.h"

namespace bench {

struct JpegPart
{
    explicit JpegPart(const QRect &part)
        : area(part)
        , image(part.size(), QImage::Format_RGB888)
    {
    }
    pictures::JpegRowSink sink()
    {
        return [this](int y, const uchar *rgb) {
            std::memcpy(image.scanLine(y - area.top()), rgb, size_t(area.width()) * 3);
            return true;
        };
    }
    QRect area;
    QImage image;
};

} // namespace bench
