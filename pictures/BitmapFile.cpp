// The bitmap writer: headers, then the rows converted a few at a time straight into the file.
#include "BitmapFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <QPainter>

#include "files/NativeFile.h"
#include "RoundUp.h"

namespace pictures {

namespace {

constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;
constexpr int HeadersSize = FileHeaderSize + InfoHeaderSize;
// Rows go to the file in pieces of about this size: few enough writes for the system, and
// nowhere near a second copy of a large picture.
constexpr qint64 PieceBytes = qint64(1) << 20;

// Each row of pixels is padded to a multiple of 4 bytes.
qint64 rowBytes(int width)
{
    return roundUp(qint64(width) * 3, 4);
}

template<std::size_t N>
void putLittleEndian(std::array<char, N> &bytes, int at, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[std::size_t(at + i)] = char(value >> (8 * i) & 0xFF);
}

std::array<char, HeadersSize> headers(QSize size)
{
    std::array<char, HeadersSize> h {};
    const quint32 imageBytes = quint32(rowBytes(size.width()) * size.height());
    // BITMAPFILEHEADER
    h[0] = 'B';
    h[1] = 'M';
    putLittleEndian(h, 2, quint32(bitmapFileSize(size)), 4);
    putLittleEndian(h, 10, HeadersSize, 4); // where the pixels start
    // BITMAPINFOHEADER: a positive height, so the bottom row comes first; no compression. The
    // resolution is left unstated: a pixel is a pixel here, and readers then take their own.
    putLittleEndian(h, 14, InfoHeaderSize, 4);
    putLittleEndian(h, 18, quint32(size.width()), 4);
    putLittleEndian(h, 22, quint32(size.height()), 4);
    putLittleEndian(h, 26, 1, 2); // planes
    putLittleEndian(h, 28, 24, 2); // bits a pixel
    putLittleEndian(h, 34, imageBytes, 4);
    return h;
}

// The strip's own rows are the bitmap's: opaque 32-bit or 24-bit pixels as wide as the area.
bool readsDirectly(const QImage &strip, int width)
{
    return (strip.format() == QImage::Format_RGB32 || strip.format() == QImage::Format_RGB888) &&
        strip.width() == width;
}

// The area's rows first .. first + count - 1 as 32-bit opaque pixels: the background, and the
// strip of the picture whose top row is top drawn over it as a picture box draws it.
QImage compositedRows(
    const OpaqueImage &image, const QImage &strip, int top, int first, int count)
{
    QImage rows(image.size.width(), count, QImage::Format_RGB32);
    if (rows.isNull())
        return rows;
    rows.fill(image.background);
    if (!strip.isNull()) {
        QPainter painter(&rows);
        painter.drawImage(QPoint(0, top - first), strip);
    }
    return rows;
}

// 32-bit pixels to the bitmap's blue, green and red bytes.
void toBgr(const QRgb *in, int width, char *out)
{
    for (int x = 0; x < width; ++x) {
        const QRgb c = in[x];
        out[0] = char(qBlue(c));
        out[1] = char(qGreen(c));
        out[2] = char(qRed(c));
        out += 3;
    }
}

// 24-bit red, green and blue pixels to the bitmap's blue, green and red bytes.
void rgbToBgr(const uchar *in, int width, char *out)
{
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = char(in[2]);
        out[1] = char(in[1]);
        out[2] = char(in[0]);
    }
}

int refusal(QSize size)
{
    return size.isEmpty() ? EINVAL : EFBIG;
}

} // namespace

qint64 bitmapFileSize(QSize size)
{
    if (size.isEmpty())
        return 0;
    const qint64 bytes = HeadersSize + rowBytes(size.width()) * size.height();
    return bytes > std::numeric_limits<quint32>::max() ? 0 : bytes;
}

bool writeBitmap(int fd, const OpaqueImage &image)
{
    if (bitmapFileSize(image.size) == 0) {
        errno = refusal(image.size);
        return false;
    }
    const std::array<char, HeadersSize> head = headers(image.size);
    if (!files::writeAllAt(fd, QByteArrayView(head.data(), qsizetype(head.size())), 0))
        return false;

    const int width = image.size.width();
    const int height = image.size.height();
    const qint64 row = rowBytes(width);
    // Zeros: the padding at the end of each row stays as it is.
    QByteArray piece;
    // Rows first .. end - 1 of the area, from the strip whose top row is top (none below the
    // picture), written where they lie: the bitmap's bottom row comes first.
    const auto writeRows = [&](const QImage &strip, int top, int first, int end) {
        if (piece.size() < row * (end - first))
            piece = QByteArray(qsizetype(row * (end - first)), '\0');
        const bool direct = !strip.isNull() && readsDirectly(strip, width);
        const bool twentyFourBit = direct && strip.format() == QImage::Format_RGB888;
        QImage rows;
        if (!direct) {
            rows = compositedRows(image, strip, top, first, end - first);
            if (rows.isNull()) {
                errno = ENOMEM;
                return false;
            }
        }
        char *out = piece.data();
        for (int y = end - 1; y >= first; --y) {
            const uchar *in = direct ? strip.constScanLine(y - top) : rows.constScanLine(y - first);
            if (twentyFourBit)
                rgbToBgr(in, width, out);
            else
                toBgr(reinterpret_cast<const QRgb *>(in), width, out);
            out += row;
        }
        return files::writeAllAt(fd, QByteArrayView(piece.constData(), qsizetype(row * (end - first))),
            HeadersSize + row * (height - end));
    };
    int done = 0; // the area's rows written from the top
    int failure = 0;
    const bool decoded = image.picture.isNull() ||
        image.picture.forEachStrip([&](int top, const QImage &strip) {
            const int end = std::min(height, top + strip.height());
            if (top >= end)
                return false;
            if (!writeRows(strip, top, top, end)) {
                failure = errno;
                return false;
            }
            done = end;
            return done < height;
        });
    if (failure != 0) {
        errno = failure;
        return false;
    }
    if (!decoded && done < std::min(height, image.picture.height())) {
        errno = ENOMEM;
        return false;
    }
    // Below the picture, the background.
    const int rowsPerPiece = int(std::clamp<qint64>(PieceBytes / row, 1, height));
    for (int first = done; first < height; first += rowsPerPiece) {
        if (!writeRows(QImage(), first, first, std::min(height, first + rowsPerPiece)))
            return false;
    }
    return true;
}

bool SavePicture(const OpaqueImage &image, const QString &path, QString *reason)
{
    // Refused before any file is made.
    if (bitmapFileSize(image.size) == 0) {
        if (reason)
            *reason = qt_error_string(refusal(image.size));
        return false;
    }
    return files::replaceFile(
        path, [&image](int fd) { return writeBitmap(fd, image); }, reason);
}

} // namespace pictures
