// Pictures and files for the tests, made in a temporary folder.
#pragma once

#include <optional>

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "Photo.h"

namespace fixtures {

// A picture whose every pixel differs from its neighbours, so that a shifted, scaled or cropped
// copy never matches it.
QImage pattern(QSize size);

// Writes pattern(size) to path in the given format ("bmp", "gif", "jpeg", "ico", "png").
// Returns path.
QString writePicture(const QString &path, QSize size, const char *format);

// Where the whole picture stands at 1:1 in a screenshot: every position whose row matches the
// picture's first row exactly is checked in full. Positions in skip are passed over.
std::optional<QPoint> findPicture(
    const QImage &shot, const QImage &picture, const QList<QPoint> &skip = {});

// Writes bytes to path. Returns path.
QString writeFile(const QString &path, const QByteArray &bytes);

// How jpeg() encodes a picture. Greyscale pictures (Format_Grayscale8) keep one component.
enum class JpegKind {
    Baseline, // 4:2:0, as cameras write
    Progressive, // 4:2:0, in libjpeg's usual ten scans
    Cmyk, // CMYK as it is, without Adobe's marker
    AdobeCmyk, // CMYK inverted, as Adobe's programs store it, with their marker
    AdobeYcck, // the same, transformed to YCCK
};

// The picture as a JPEG of quality 95. The CMYK kinds hold the simplest CMYK of each colour, so
// that converting them back gives the picture again.
QByteArray jpeg(const QImage &image, JpegKind kind);

// How jpegWritten() has libjpeg write a picture: its sampling and restart markers, its coding.
struct JpegWriting
{
    int quality = 90;
    // Each component's horizontal and vertical sampling factors; libjpeg's own (4:2:0) if empty.
    QList<QSize> sampling = {};
    int restartMcus = 0; // a restart marker every that many MCUs
    int restartRows = 0; // or every that many MCU rows
    bool optimized = false; // Huffman tables made for the picture's data
    bool arithmetic = false;
    bool progressive = false;
    bool scanPerComponent = false; // sequential, each component in a scan of its own
    bool cmyk = false; // the picture's colours as CMYK, as jpeg() writes them, with Adobe's marker
    bool longEndOfBlock = false; // the end of a block coded in 16 bits, the longest a code has
};

// The picture (RGB, or one component when Format_Grayscale8) as libjpeg writes it so.
QByteArray jpegWritten(const QImage &image, const JpegWriting &writing);

// A JPEG whose header declares width x height but that holds the data of a 16 x 16 picture only:
// enough for the loader to see the declared size.
QByteArray jpegHeaderOnly(int width, int height, JpegKind kind = JpegKind::Baseline);

// The progressive JPEG with its first scan, the first pass over the DC coefficients, repeated at
// its end until it has that many scans. Each copy decodes as cleanly as the first.
QByteArray withScans(const QByteArray &progressive, int scans);

// A greyscale progressive JPEG of blank blocks in that many scans, each covering every block: a
// first DC scan of one bit a block, then scans of all 63 AC coefficients made of end-of-band runs,
// a few hundred bytes however large the picture. In a first pass over the coefficients the
// decoder does little a block; in a refinement it looks at every coefficient of every block.
QByteArray blankProgressiveJpeg(QSize size, int scans, bool refinements);

// A run-length encoded bitmap (RLE8 at 8 bits a pixel, RLE4 at 4) written step by step, beside
// the picture it stands for, in which every pixel its data skips is palette colour 0. The data
// goes from the bottom row up, as the file's rows do; the palette has all the colours the bits
// can index, none of them black.
class RunLengthBitmap
{
public:
    RunLengthBitmap(QSize size, int bits);
    // count pixels of colour index, from where the data is, in runs of up to 254.
    void run(int count, int index);
    void delta(int right, int up);
    void endOfLine();
    void endOfBitmap();
    // Count pixels in absolute mode of which only the bytes of the first given pixels follow,
    // the data cut short there.
    void absoluteCut(int count, int index, int given);
    // Bytes that end the data in the middle of a command, which leave the pixels as they are.
    void cut(QByteArrayView bytes) { m_data += bytes; }

    QByteArray file() const;
    QImage picture() const; // Format_RGB32
    QSize size() const { return m_pixels.size(); }

private:
    int m_bits;
    QByteArray m_data;
    QImage m_pixels; // indexed, rows from the top
    int m_x = 0;
    int m_row = 0; // from the bottom
};

// A GIF of one frame on its logical screen, each pixel of its data a code of its own, and the
// picture it stands for: the frame's colour where its data reaches inside the screen, elsewhere
// transparent black with a transparent colour, else the global table's background colour (white
// past the table's end), else black. The tables' colours are none of them black or white.
struct FrameGif
{
    QSize screen;
    QRect frame;
    bool globalTable = true;
    bool localTable = true;
    int background = 1; // its index in the global table
    bool transparent = false; // with a transparent colour, one the frame does not use
    int pixels = -1; // how many the data gives, from the top left; all of the frame's if -1

    QByteArray file() const;
    QImage picture() const; // Format_ARGB32 with a transparent colour, else Format_RGB32
};

// Large pictures, for the tests and benchmarks that open many at once: two kinds that a check
// decodes whole from a small file, and one kept a piece at a time.
// A GIF of side x side from a frame whose data gives only its first pixels: a few kilobytes.
QByteArray largeGif(int side, int pixels);
// An RLE8 bitmap of side x side in runs of up to 250 pixels, about 34 bytes a row at 4000; each
// index gives other colours.
QByteArray largeRunLengthBitmap(int side, int index);
// A plain 24-bit bitmap of side x side at path, written a row at a time. Whether it was written.
bool writePlainBitmap(const QString &path, int side);

} // namespace fixtures
