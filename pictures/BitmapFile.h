// Writing pictures as Windows bitmap files: 24 bits a pixel, uncompressed, the bottom row first.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include "Picture.h"

namespace pictures {

// A picture as an opaque bitmap shows it: an area of the given size, filled with the background
// colour, the picture at its top-left corner over it, so that the picture's transparent parts
// show the background. Rows are decoded and composited only as they are written, a strip at a
// time.
struct OpaqueImage
{
    Picture picture;
    QRgb background = qRgb(255, 255, 255);
    QSize size;
};

// The size of the bitmap file for a picture of this size; 0 when the format cannot hold it (a
// file of 4 GiB or more) or the size is empty.
qint64 bitmapFileSize(QSize size);

// Writes image as a bitmap file into fd (which it fills from its start, at offsets of its own),
// strip by strip as the picture's rows are decoded from the top, each strip in its place. False with errno saying why: EFBIG when the format cannot hold the picture, EINVAL for
// an empty one, the write's own error otherwise.
bool writeBitmap(int fd, const OpaqueImage &image);

// Writes image as a bitmap file at path. An existing file is replaced atomically (replaceFile):
// until the new file is complete it stays as it was, and on failure it is kept byte for byte.
bool SavePicture(const OpaqueImage &image, const QString &path, QString *reason = nullptr);

} // namespace pictures
