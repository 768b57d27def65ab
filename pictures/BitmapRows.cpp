// Reading an uncompressed bitmap's rows where they lie. The layouts taken are those that Qt's
// bitmap reader, as the loader uses it, decodes to the same pixels every time; what it reads
// otherwise, or refuses, is left to it.
#include "BitmapRows.h"

#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include <QSysInfo>
#include <QtEndian>
#include <QtNumeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pictures {

namespace {

constexpr qint64 FileHeaderBytes = 14;

// The info headers Qt reads: the old 12-byte one of OS/2, Windows' 40-byte one and its
// 108-byte (V4) and 124-byte (V5) successors. Qt 6.4 refuses the 52- and 56-byte ones; the
// 64-byte one of OS/2 2 gives other meanings to the compression field.
constexpr quint32 CoreHeader = 12;
constexpr quint32 InfoHeader = 40;
constexpr quint32 V4Header = 108;
constexpr quint32 V5Header = 124;

constexpr quint32 Uncompressed = 0; // BI_RGB
constexpr quint32 BitFields = 3; // BI_BITFIELDS

// Where a V4 or V5 header keeps its masks, from the start of the file.
constexpr qint64 HeaderMasksAt = FileHeaderBytes + 40;

constexpr quint32 Red555 = 0x7C00, Green555 = 0x03E0, Blue555 = 0x001F;
constexpr quint32 Red888 = 0xFF0000, Green888 = 0xFF00, Blue888 = 0xFF, Alpha8888 = 0xFF000000;

// A little-endian field at a place the caller has checked is inside bytes.
quint32 field(QByteArrayView bytes, qint64 at, int size)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data()) + at;
    return size == 2 ? qFromLittleEndian<quint16>(p) : qFromLittleEndian<quint32>(p);
}

// Qt takes a mask of up to 8 contiguous bits and widens the value under it by shifting it left
// to 8 bits, without repeating its high bits in the low ones (5 bits of 0x1F give 0xF8). Wider
// masks, and masks with gaps, it reads in ways that are no use to follow.
bool plainMask(quint32 mask, int pixelBits)
{
    if (mask == 0 || (pixelBits < 32 && mask >> pixelBits != 0))
        return false;
    const quint32 run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0 && std::popcount(mask) <= 8;
}

// One channel of a pixel under a mask, widened as Qt widens it.
struct Channel
{
    quint32 mask = 0;
    int shift = 0; // down to the mask's lowest bit
    int widen = 0; // up to 8 bits

    explicit Channel(quint32 m)
        : mask(m)
    {
        if (m == 0)
            return;
        shift = std::countr_zero(m);
        widen = qMax(0, 8 - std::popcount(m));
    }
    quint32 operator()(quint32 pixel) const { return ((pixel & mask) >> shift << widen) & 0xFF; }
};

// The highest palette index that a row of packed indices uses in its first width pixels.
int highestIndex(const uchar *row, int width, int bits)
{
    int highest = 0;
    if (bits == 8) {
        for (int x = 0; x < width; ++x)
            highest = qMax(highest, int(row[x]));
    } else if (bits == 4) {
        for (int x = 0; x < width; ++x)
            highest = qMax(highest, int(x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4));
    } else {
        for (int x = 0; x < width && highest == 0; x += 8) {
            const int used = qMin(8, width - x);
            highest = row[x / 8] & (0xFF << (8 - used)) & 0xFF ? 1 : 0;
        }
    }
    return highest;
}

// The layout's pixel array lies inside a file of fileSize bytes, and its rows hold its width.
bool fitsIn(qint64 fileSize, const BitmapRows &layout)
{
    const int bits = layout.bitsPerPixel;
    if (layout.size.isEmpty() || layout.dataOffset < 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return false;
    qint64 rowBits, dataBytes, end;
    return !qMulOverflow(qint64(layout.size.width()), qint64(bits), &rowBits) &&
        layout.rowBytes >= (rowBits + 7) / 8 &&
        !qMulOverflow(layout.rowBytes, qint64(layout.size.height()), &dataBytes) &&
        !qAddOverflow(layout.dataOffset, dataBytes, &end) && end <= fileSize;
}

// 24-bit pixels, blue, green and red bytes, four at a time from three words.
void convert24(const uchar *src, int width, QRgb *out)
{
    int x = 0;
    for (; x + 4 <= width; x += 4, src += 12, out += 4) {
        const quint32 w0 = qFromLittleEndian<quint32>(src);
        const quint32 w1 = qFromLittleEndian<quint32>(src + 4);
        const quint32 w2 = qFromLittleEndian<quint32>(src + 8);
        out[0] = 0xFF000000 | w0;
        out[1] = 0xFF000000 | w0 >> 24 | w1 << 8;
        out[2] = 0xFF000000 | w1 >> 16 | w2 << 16;
        out[3] = 0xFF000000 | w2 >> 8;
    }
    for (; x < width; ++x, src += 3)
        *out++ = qRgb(src[2], src[1], src[0]);
}

// 32-bit pixels of the usual layout: the bytes are a QRgb's, the alpha set when there is none.
void convert32(const uchar *src, int width, QRgb *out, bool opaque)
{
    const quint32 set = opaque ? 0xFF000000 : 0;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        std::memcpy(out, src, size_t(width) * 4);
        if (!opaque)
            return;
        int x = 0;
#ifdef __SSE2__
        const __m128i alpha = _mm_set1_epi32(int(set));
        for (; x + 4 <= width; x += 4) {
            auto *p = reinterpret_cast<__m128i *>(out + x);
            _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), alpha));
        }
#endif
        for (; x < width; ++x)
            out[x] |= set;
    } else {
        for (int x = 0; x < width; ++x)
            out[x] = qFromLittleEndian<quint32>(src + 4 * x) | set;
    }
}

// 16-bit pixels without alpha, with the shifts known: three times as fast as under any masks.
template<int GreenBits>
void convert16(const uchar *src, int width, QRgb *out)
{
    constexpr int RedShift = 5 + GreenBits;
    constexpr quint32 GreenMask = (1u << GreenBits) - 1;
    for (int x = 0; x < width; ++x) {
        const quint32 p = qFromLittleEndian<quint16>(src + 2 * x);
        out[x] = 0xFF000000 | (p >> RedShift & 0x1F) << 19 |
            (p >> 5 & GreenMask) << (16 - GreenBits) | (p & 0x1F) << 3;
    }
}

// Palette indices of 1 or 4 bits from the column left on, whole bytes at a time.
template<int Bits>
void convertPacked(const uchar *src, int left, int width, QRgb *out, const QRgb *table)
{
    constexpr int PerByte = 8 / Bits;
    constexpr int Mask = (1 << Bits) - 1;
    int x = left;
    const int end = left + width;
    for (; x < end && x % PerByte; ++x)
        *out++ = table[src[x / PerByte] >> (8 - Bits * (x % PerByte + 1)) & Mask];
    for (; x + PerByte <= end; x += PerByte) {
        const int byte = src[x / PerByte];
        for (int i = 0; i < PerByte; ++i)
            *out++ = table[byte >> (8 - Bits * (i + 1)) & Mask];
    }
    for (; x < end; ++x)
        *out++ = table[src[x / PerByte] >> (8 - Bits * (x % PerByte + 1)) & Mask];
}

} // namespace

std::optional<BitmapRows> bitmapRows(QByteArrayView bytes)
{
    return bitmapRows(bytes, bytes.size());
}

std::optional<BitmapRows> bitmapRows(QByteArrayView bytes, qint64 fileSize)
{
    if (bytes.size() < FileHeaderBytes + CoreHeader || bytes.at(0) != 'B' || bytes.at(1) != 'M')
        return std::nullopt;
    const quint32 headerSize = field(bytes, 14, 4);
    if (headerSize != CoreHeader && headerSize != InfoHeader && headerSize != V4Header &&
        headerSize != V5Header)
        return std::nullopt;
    qint64 headersEnd = FileHeaderBytes + headerSize;
    if (bytes.size() < headersEnd)
        return std::nullopt;

    BitmapRows layout;
    layout.dataOffset = field(bytes, 10, 4);
    qint64 width, height;
    quint32 planes, compression = Uncompressed, colours = 0;
    int paletteEntry = 4;
    if (headerSize == CoreHeader) {
        // Qt reads these sizes as signed, so that a height of 0x8000 or more would turn the
        // picture upside down where other readers take it as a tall one.
        width = field(bytes, 18, 2);
        height = field(bytes, 20, 2);
        if (width >= 0x8000 || height >= 0x8000)
            return std::nullopt;
        planes = field(bytes, 22, 2);
        layout.bitsPerPixel = int(field(bytes, 24, 2));
        paletteEntry = 3;
    } else {
        width = qint32(field(bytes, 18, 4));
        height = qint32(field(bytes, 22, 4));
        planes = field(bytes, 26, 2);
        layout.bitsPerPixel = int(field(bytes, 28, 2));
        compression = field(bytes, 30, 4);
        colours = field(bytes, 46, 4);
    }
    // A negative height stores the rows from the top.
    layout.topDown = height < 0;
    height = qAbs(height);
    // No row of 4-byte pixels wider than a QImage can hold.
    if (planes != 1 || width <= 0 || width > INT_MAX / 4 || height <= 0 || height > INT_MAX)
        return std::nullopt;
    layout.size = QSize(int(width), int(height));

    const int bits = layout.bitsPerPixel;
    const bool v4 = headerSize >= V4Header;
    int paletteSize = 0;
    switch (bits) {
    case 1:
    case 4:
    case 8:
        if (compression != Uncompressed || colours > (1u << bits))
            return std::nullopt;
        paletteSize = colours ? int(colours) : 1 << bits;
        break;
    case 16:
    case 32:
        if (compression == Uncompressed) {
            // The masks of a V4 or V5 header are not used then, but for the alpha of 32 bits a
            // pixel when it is the top byte: other alpha masks Qt leaves alone, and so do we.
            const quint32 alpha = v4 && bits == 32 ? field(bytes, HeaderMasksAt + 12, 4) : 0;
            if (alpha != 0 && alpha != Alpha8888)
                return std::nullopt;
            if (bits == 16)
                layout.masks[0] = Red555, layout.masks[1] = Green555, layout.masks[2] = Blue555;
            else
                layout.masks[0] = Red888, layout.masks[1] = Green888, layout.masks[2] = Blue888;
            layout.masks[3] = alpha;
        } else if (compression == BitFields) {
            // A 40-byte header has three masks after it; Qt reads no alpha mask there.
            qint64 at = HeaderMasksAt;
            if (!v4) {
                at = headersEnd;
                headersEnd += 12;
                if (bytes.size() < headersEnd)
                    return std::nullopt;
            }
            for (int i = 0; i < (v4 ? 4 : 3); ++i)
                layout.masks[i] = field(bytes, at + 4 * i, 4);
            for (int i = 0; i < 3; ++i) {
                if (!plainMask(layout.masks[i], bits))
                    return std::nullopt;
            }
            if (layout.masks[3] != 0 && !plainMask(layout.masks[3], bits))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (layout.masks[3] != 0)
            layout.format = QImage::Format_ARGB32;
        break;
    case 24:
        if (compression != Uncompressed)
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }

    // Qt reads the palette where it follows the header, then the rows where the file says; a
    // file that puts them inside the header or the palette it reads otherwise.
    const qint64 paletteAt = headersEnd;
    headersEnd += qint64(paletteSize) * paletteEntry;
    if (layout.dataOffset < headersEnd)
        return std::nullopt;
    // Rows of whole 4-byte words; the width is small enough that this cannot overflow.
    layout.rowBytes = (width * bits + 31) / 32 * 4;
    if (!fitsIn(fileSize, layout) || bytes.size() < headersEnd)
        return std::nullopt;
    // The palette lies before the rows, inside bytes.
    for (int i = 0; i < paletteSize; ++i) {
        const qint64 at = paletteAt + qint64(i) * paletteEntry;
        layout.palette.append(
            qRgb(quint8(bytes.at(at + 2)), quint8(bytes.at(at + 1)), quint8(bytes.at(at))));
    }

    // What Qt shows for an index beyond a short palette is no colour of the file's.
    if (paletteSize < (bits <= 8 ? 1 << bits : 0)) {
        if (bytes.size() < fileSize)
            return std::nullopt;
        const auto *data = reinterpret_cast<const uchar *>(bytes.data()) + layout.dataOffset;
        for (qint64 y = 0; y < height; ++y) {
            if (highestIndex(data + y * layout.rowBytes, int(width), bits) >= paletteSize)
                return std::nullopt;
        }
    }
    return layout;
}

bool readBitmapRows(QByteArrayView bytes, const BitmapRows &layout, const QRect &area,
    const std::function<bool(int y, const QRgb *row)> &sink)
{
    if (area.isEmpty() || !QRect(QPoint(0, 0), layout.size).contains(area) ||
        !fitsIn(bytes.size(), layout))
        return false;
    const int bits = layout.bitsPerPixel;
    const int left = area.left();
    const int width = area.width();
    std::vector<QRgb> row(size_t(width), 0);

    // A full table for the indices, so that no index reads beyond the palette.
    QRgb table[256];
    std::fill(std::begin(table), std::end(table), qRgb(0, 0, 0));
    if (bits <= 8)
        std::copy_n(layout.palette.cbegin(), qMin(layout.palette.size(), qsizetype(256)), table);

    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]),
        alpha(layout.masks[3]);
    const bool opaque = layout.format != QImage::Format_ARGB32 || layout.masks[3] == 0;
    const auto masksAre = [&layout](quint32 r, quint32 g, quint32 b) {
        return layout.masks[0] == r && layout.masks[1] == g && layout.masks[2] == b;
    };
    const bool plain32 = bits == 32 && masksAre(Red888, Green888, Blue888) &&
        (opaque || layout.masks[3] == Alpha8888);
    const bool plain555 = bits == 16 && opaque && masksAre(Red555, Green555, Blue555);
    const bool plain565 = bits == 16 && opaque && masksAre(0xF800, 0x07E0, 0x001F);

    const auto *data = reinterpret_cast<const uchar *>(bytes.data()) + layout.dataOffset;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int fileRow = layout.topDown ? y : layout.size.height() - 1 - y;
        const uchar *src = data + qint64(fileRow) * layout.rowBytes;
        QRgb *out = row.data();
        switch (bits) {
        case 1:
            convertPacked<1>(src, left, width, out, table);
            break;
        case 4:
            convertPacked<4>(src, left, width, out, table);
            break;
        case 8:
            src += left;
            for (int x = 0; x < width; ++x)
                out[x] = table[src[x]];
            break;
        case 16:
            src += qint64(left) * 2;
            if (plain555) {
                convert16<5>(src, width, out);
            } else if (plain565) {
                convert16<6>(src, width, out);
            } else {
                for (int x = 0; x < width; ++x) {
                    const quint32 p = qFromLittleEndian<quint16>(src + 2 * x);
                    out[x] = qRgba(red(p), green(p), blue(p), opaque ? 0xFF : alpha(p));
                }
            }
            break;
        case 24:
            convert24(src + qint64(left) * 3, width, out);
            break;
        default:
            src += qint64(left) * 4;
            if (plain32) {
                convert32(src, width, out, opaque);
            } else {
                for (int x = 0; x < width; ++x) {
                    const quint32 p = qFromLittleEndian<quint32>(src + 4 * x);
                    out[x] = qRgba(red(p), green(p), blue(p), opaque ? 0xFF : alpha(p));
                }
            }
            break;
        }
        if (!sink(y, row.data()))
            return false;
    }
    return true;
}

} // namespace pictures
