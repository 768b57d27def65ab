// Reading an uncompressed bitmap's rows where they lie in its file, so that a part of a large
// bitmap is drawn, and a whole one saved, without decoding the rest.
#pragma once

#include <functional>
#include <optional>

#include <QByteArrayView>
#include <QImage>
#include <QRect>

namespace pictures {

// Where the rows of a bitmap lie and how its pixels are stored.
struct BitmapRows
{
    QSize size;
    // Format_RGB32, or Format_ARGB32 for a bitmap with an alpha channel: the format the loader
    // gives the same file in.
    QImage::Format format = QImage::Format_RGB32;
    qint64 dataOffset = 0;
    qint64 rowBytes = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    quint32 masks[4] = {}; // red, green, blue, alpha, for 16 and 32 bits a pixel
    QList<QRgb> palette; // for up to 8 bits a pixel
};

// The layout of the whole, checked bitmap file in bytes when its rows can be read where they are
// and give exactly the pixels the loader gives for it; nullopt for any other (Qt's reader then
// decodes it whole).
std::optional<BitmapRows> bitmapRows(QByteArrayView bytes);
// The same from the start of a file of fileSize bytes, which holds its headers and palette: what
// needs its rows read (a palette shorter than its indices may reach) gives nullopt unless bytes
// are the whole file.
std::optional<BitmapRows> bitmapRows(QByteArrayView bytes, qint64 fileSize);

// Gives the rows of area to sink from the top, each as its 4-byte pixels in layout.format. False
// when the sink says false or area is not inside the bitmap.
bool readBitmapRows(QByteArrayView bytes, const BitmapRows &layout, const QRect &area,
    const std::function<bool(int y, const QRgb *row)> &sink);

} // namespace pictures
