// Decoding JPEG files through libjpeg, which reports what Qt's decoder hides: whether the file
// ended inside its image data, and how many scans it asks the decoder to make.
#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QSize>

#include "PictureFile.h"

namespace pictures {

// Takes row y of a decode: the pixels of the columns asked for, 3 bytes (red, green, blue) a
// pixel. False stops the decode, which then fails.
using JpegRowSink = std::function<bool(int y, const uchar *rgb)>;

struct JpegCheck
{
    LoadError error = LoadError::None;
    QSize size;
    // The file from its start to the end of its image (what follows it is never read), for
    // decoding again later without the file.
    QByteArray bytes;
    // The memory a decode needs beyond the pixels it gives: libjpeg's strips and, for a file of
    // several scans, its buffer of every component's coefficients.
    qint64 workingBytes = 0;
};

// Reads the JPEG in the open regular file fd from its start to the end of its image and checks
// all of its data, as the decoder's entropy pass does, without the pixel work except for the part
// wanted(size) gives once the header has told the size (it may be empty): that part's rows go to
// sink on the way. Refuses as TooLarge what would exceed the memory or the decoding budget when
// decoded whole, as Damaged what is broken or cut off inside its image data, exactly as loadJpeg.
JpegCheck checkJpeg(int fd, const std::function<QRect(QSize)> &wanted, const JpegRowSink &sink);
// What a JPEG's header tells before its data is decoded.
struct JpegHeader
{
    QSize size;
    // Progressive, or its colours in scans of their own: the check reads every scan before the
    // part's first row, into libjpeg's buffer of every coefficient.
    bool severalScans = false;
    // What the check takes at once beyond the part it decodes, as libjpeg will allocate it: its
    // strips, for a file of several scans every component's coefficients, and the file's bytes
    // as far as it reads them.
    qint64 checkingBytes = 0;
};

// The same, wanted told what the header says.
JpegCheck checkJpeg(int fd, const std::function<QRect(const JpegHeader &header)> &wanted,
    const JpegRowSink &sink);

struct JpegStart
{
    QSize size;
    bool severalScans = false;
    bool decoded = false;
    // What was read of the file, from its start: for comparing with the bytes a check kept.
    QByteArray bytes;
};

// Decodes the part wanted(size) of the JPEG in the open regular file fd, its rows to sink, reading
// the file from its start no further than the part's last row needs. A file of several scans is
// not decoded and wanted not asked: libjpeg would first read all of its data, into a buffer of
// every coefficient.
JpegStart decodeJpegStart(int fd, const std::function<QRect(QSize)> &wanted, const JpegRowSink &sink);

// Decodes the part area of a JPEG that checkJpeg has passed, held in bytes, giving its rows to
// sink from the top; stops after its last row, reading no more of the data than that needs.
// False when it fails (memory, or the sink's false).
bool decodeJpeg(QByteArrayView bytes, const QRect &area, const JpegRowSink &sink);

// Decodes the JPEG in the open regular file fd, from its start to the end of its image, into a
// Format_RGB888 picture; what follows the image is never read. Refuses as TooLarge what would
// exceed the memory or the decoding budget, as Damaged what is broken or cut off inside its image
// data.
LoadedPicture loadJpeg(int fd);

} // namespace pictures
