// Test pictures.
#include "Fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <jpeglib.h>

namespace fixtures {

QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + y * 3) & 0xFF, (x * 13 + 40) & 0xFF, (y * 11 + x) & 0xFF);
    }
    return image;
}

// Both images need 32 bits a pixel, since their rows are read as QRgb, and the picture needs at
// least one pixel. Positions are tried row by row from the top left, so the topmost match wins.
std::optional<QPoint> findPicture(
    const QImage &shot, const QImage &picture, const QList<QPoint> &skip)
{
    const QRgb first = picture.pixel(0, 0);
    const int w = picture.width();
    for (int y = 0; y + picture.height() <= shot.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x + w <= shot.width(); ++x) {
            // The first pixel is compared before the whole picture is. The mask drops the top
            // byte, the place of alpha, so only the colours have to agree.
            if ((row[x] & 0xFFFFFF) != (first & 0xFFFFFF) || skip.contains(QPoint(x, y)))
                continue;
            bool whole = true;
            for (int py = 0; whole && py < picture.height(); ++py) {
                const auto *screen = reinterpret_cast<const QRgb *>(shot.constScanLine(y + py));
                const auto *source = reinterpret_cast<const QRgb *>(picture.constScanLine(py));
                for (int px = 0; whole && px < w; ++px)
                    whole = (screen[x + px] & 0xFFFFFF) == (source[px] & 0xFFFFFF);
            }
            if (whole)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

namespace {

// Qt reads GIF but does not write it. This writes a GIF of 128 colours whose pixel codes are all
// literals: a clear code every 100 pixels keeps the code width at 8 bits.
QByteArray gif(QSize size)
{
    QByteArray out("GIF89a");
    const auto word = [&out](int v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    word(size.width());
    word(size.height());
    out += char(0xF6); // global colour table of 128 entries
    out += '\0';
    out += '\0';
    for (int i = 0; i < 128; ++i) {
        out += char(i * 2);
        out += char(255 - i * 2);
        out += char((i * 37) & 0xFF);
    }
    out += ',';
    word(0);
    word(0);
    word(size.width());
    word(size.height());
    out += '\0';
    out += char(7); // minimum code size

    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    // GIF packs codes from the low bit up. As each code here has 8 bits, count is back at 0 after
    // each call and no bits are left over at the end.
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 8;
        while (count >= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    const int clear = 128;
    const int end = 129;
    int sinceClear = 0;
    put(clear);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // After a clear the decoder adds a table entry for each code but the first, from 130
            // on. 100 codes take it to 228; once it had filled 255 it would read 9 bits a code.
            if (sinceClear == 100) {
                put(clear);
                sinceClear = 0;
            }
            put((x * 5 + y * 3) % 128);
            ++sinceClear;
        }
    }
    put(end);
    // A data block's length is one byte: 600 bytes go out as blocks of 255, 255 and 90. The block
    // of length 0 after them ends the data.
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += '\0';
    out += ';';
    return out;
}

// Packs bits into JPEG scan data, the highest bit of a value first. Bits gather in m_byte until
// there are eight; finish() must come last, as a part-filled byte is not yet in m_bytes.
class BitWriter
{
public:
    void put(quint32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_byte = m_byte << 1 | ((value >> i) & 1);
            if (++m_count == 8) {
                m_bytes += char(m_byte);
                if (m_byte == 0xFF)
                    m_bytes += '\0'; // stuffed, as in all entropy-coded data
                m_byte = 0;
                m_count = 0;
            }
        }
    }
    QByteArray finish()
    {
        // JPEG fills the last byte with 1 bits: a lone 0 becomes 0x7F. Going through put() also
        // stuffs a last byte of 0xFF. With no bits held, nothing is added.
        while (m_count != 0)
            put(1, 1);
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_byte = 0;
    int m_count = 0;
};

void addSegment(QByteArray &out, quint8 marker, const QByteArray &body)
{
    out += char(0xFF);
    out += char(marker);
    // The length counts its own two bytes but not the marker, high byte first: a body of 65 bytes
    // gives 0x00 0x43. It has 16 bits, so a body can have 65533 bytes at most.
    out += char((body.size() + 2) >> 8);
    out += char((body.size() + 2) & 0xFF);
    out += body;
}

} // namespace

QString writePicture(const QString &path, QSize size, const char *format)
{
    if (qstrcmp(format, "gif") == 0)
        return writeFile(path, gif(size));
    QImageWriter writer(path, format);
    if (qstrcmp(format, "jpeg") == 0)
        writer.setQuality(95);
    writer.write(pattern(size));
    return path;
}

namespace {

// How a picture's colours go into the file's components.
enum class Colours {
    Rgb, // or one component for a Format_Grayscale8 picture
    Cmyk, // the simplest CMYK of each colour
    AdobeCmyk, // the same inverted, as Adobe's programs store it
};

// The picture as libjpeg writes it, with setUp choosing the rest after libjpeg's defaults.
QByteArray writeJpeg(
    const QImage &image, Colours colours, const std::function<void(jpeg_compress_struct &)> &setUp)
{
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const bool cmyk = colours != Colours::Rgb;
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // With no buffer given, libjpeg allocates one and enlarges it as needed. It sets out and size,
    // and the buffer is then the caller's to free.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = grey ? 1 : cmyk ? 4 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so it is set before them; setUp() comes after, or
    // they would undo its choices.
    jpeg_set_defaults(&info);
    setUp(info);
    jpeg_start_compress(&info, TRUE);
    QByteArray row(image.width() * info.input_components, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(row.data());
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < image.width(); ++x) {
            if (grey) {
                bytes[x] = image.constScanLine(y)[x];
                continue;
            }
            const QRgb pixel = image.pixel(x, y);
            const int rgb[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
            unsigned char *at = bytes + x * info.input_components;
            if (!cmyk) {
                for (int c = 0; c < 3; ++c)
                    at[c] = uchar(rgb[c]);
                continue;
            }
            // The strongest channel sets the black, and the inks are scaled to it. RGB 200, 100,
            // 50 gives C, M, Y 0, 127, 191 and K 55; inverted for Adobe, 255, 128, 64 and 200.
            // Black has most 0, so its inks are set to 0 without the division.
            const int most = qMax(rgb[0], qMax(rgb[1], rgb[2]));
            for (int c = 0; c < 3; ++c)
                at[c] = uchar(most == 0 ? 0 : (most - rgb[c]) * 255 / most);
            at[3] = uchar(255 - most);
            for (int c = 0; colours == Colours::AdobeCmyk && c < 4; ++c)
                at[c] = uchar(255 - at[c]);
        }
        JSAMPROW rows[1] = {bytes};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray result(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return result;
}

} // namespace

QByteArray jpeg(const QImage &image, JpegKind kind)
{
    const bool adobe = kind == JpegKind::AdobeCmyk || kind == JpegKind::AdobeYcck;
    const Colours colours = adobe ? Colours::AdobeCmyk
        : kind == JpegKind::Cmyk  ? Colours::Cmyk
                                  : Colours::Rgb;
    return writeJpeg(image, colours, [kind, adobe](jpeg_compress_struct &info) {
        jpeg_set_quality(&info, 95, TRUE);
        if (kind == JpegKind::AdobeYcck)
            jpeg_set_colorspace(&info, JCS_YCCK);
        // Choosing a CMYK or YCCK colour space, as the defaults do for CMYK input, turns the Adobe
        // marker on. Setting it after that turns it off again for plain CMYK.
        info.write_Adobe_marker = adobe;
        if (kind == JpegKind::Progressive)
            jpeg_simple_progression(&info);
    });
}

QByteArray jpegWritten(const QImage &image, const JpegWriting &writing)
{
    // Kept here until libjpeg has started: it reads them then.
    jpeg_scan_info scans[MAX_COMPONENTS] {};
    return writeJpeg(image, writing.cmyk ? Colours::AdobeCmyk : Colours::Rgb,
        [&writing, &scans](jpeg_compress_struct &info) {
            jpeg_set_quality(&info, writing.quality, TRUE);
            info.write_Adobe_marker = writing.cmyk;
            for (int c = 0; c < writing.sampling.size() && c < info.num_components; ++c) {
                info.comp_info[c].h_samp_factor = writing.sampling.at(c).width();
                info.comp_info[c].v_samp_factor = writing.sampling.at(c).height();
            }
            info.restart_interval = unsigned(writing.restartMcus);
            // If this is above 0, libjpeg works out the interval from it and the restart_interval
            // set above no longer counts.
            info.restart_in_rows = writing.restartRows;
            info.optimize_coding = writing.optimized;
            info.arith_code = writing.arithmetic;
            if (writing.progressive)
                jpeg_simple_progression(&info);
            if (writing.scanPerComponent) {
                for (int c = 0; c < info.num_components; ++c) {
                    scans[c].comps_in_scan = 1;
                    scans[c].component_index[0] = c;
                    // Ss, Ah and Al stay 0 from the initialiser, so with Se at 63 a scan holds all
                    // 64 coefficients at full precision, which makes it sequential.
                    scans[c].Se = DCTSIZE2 - 1;
                }
                info.scan_info = scans;
                info.num_scans = info.num_components;
            }
            // In the defaults table 0 is for luminance and table 1 for chrominance. With
            // optimize_coding libjpeg makes tables of its own instead, and the swap is lost.
            for (int t = 0; writing.longEndOfBlock && t < 2; ++t) {
                // The usual tables with the end of block and the last symbol, of 16 bits, swapped.
                JHUFF_TBL *table = info.ac_huff_tbl_ptrs[t];
                int count = 0;
                for (int length = 1; length <= 16; ++length)
                    count += table->bits[length];
                // Symbol 0 is the end of block. huffval is in order of code length, so its last
                // symbol has one of the longest codes. Exchanging two symbols leaves the lengths
                // alone, and the table stays valid.
                UINT8 *end = std::find(table->huffval, table->huffval + count, 0);
                std::swap(*end, table->huffval[count - 1]);
            }
        });
}

QByteArray jpegHeaderOnly(int width, int height, JpegKind kind)
{
    // A small real JPEG, with the frame header's size fields rewritten.
    QByteArray bytes = jpeg(pattern(QSize(16, 16)), kind);
    const qsizetype sof =
        bytes.indexOf(QByteArray(kind == JpegKind::Progressive ? "\xFF\xC2" : "\xFF\xC0", 2));
    if (sof < 0)
        return bytes;
    // After the marker come two bytes of length and one of precision, so the height is at 5 and
    // the width at 7, high byte first: a height of 4000 is 0x0F 0xA0. Either side can be 65535 at
    // most.
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

QByteArray blankProgressiveJpeg(QSize size, int scans, bool refinements)
{
    const qint64 blocks = qint64((size.width() + 7) / 8) * ((size.height() + 7) / 8);
    QByteArray out("\xFF\xD8", 2);
    addSegment(out, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame(1, char(8));
    frame += char(size.height() >> 8);
    frame += char(size.height() & 0xFF);
    frame += char(size.width() >> 8);
    frame += char(size.width() & 0xFF);
    frame += QByteArray("\x01\x01\x11\x00", 4); // one component, 1 x 1, table 0
    addSegment(out, 0xC2, frame);
    // DC: a single code of one bit, for a difference of 0.
    addSegment(out, 0xC4, QByteArray("\x00\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\0'));
    // AC: the end-of-band runs EOB0 to EOB14, with codes of four bits.
    QByteArray ac("\x10\x00\x00\x00\x0F", 5);
    // The counts for codes of 5 to 16 bits, none. The 15 symbols take the 4-bit codes 0000 to 1110
    // in order, so the code for run class r is r itself, which the runs below rely on.
    ac += QByteArray(12, '\0');
    for (int r = 0; r <= 14; ++r)
        ac += char(r << 4);
    addSegment(out, 0xC4, ac);

    addSegment(out, 0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6));
    BitWriter dc;
    for (qint64 b = 0; b < blocks; ++b)
        dc.put(0, 1);
    out += dc.finish();

    BitWriter runs;
    for (qint64 left = blocks; left > 0;) {
        // EOB14 takes 14 further bits, so a run covers 16384 + 16383 = 32767 blocks at most;
        // larger pictures need several.
        const int run = int(qMin<qint64>(left, 32767));
        int r = 0;
        // Finds the r with 2^r <= run < 2^(r+1); what is over goes into r bits. A run of 5 gives r
        // = 2 and 1 over, written as 0010 01.
        while ((2 << r) <= run)
            ++r;
        runs.put(quint32(r), 4);
        runs.put(quint32(run - (1 << r)), r);
        left -= run;
    }
    const QByteArray acData = runs.finish();
    // The last byte holds the earlier and the new precision: 0x10 refines from bit 1 to bit 0. The
    // same run data serves both kinds, as a refinement adds correction bits only for coefficients
    // that are not zero.
    const QByteArray acScan = refinements ? QByteArray("\x01\x01\x00\x01\x3F\x10", 6)
                                          : QByteArray("\x01\x01\x00\x01\x3F\x00", 6);
    for (int scan = 1; scan < scans; ++scan) {
        addSegment(out, 0xDA, acScan);
        out += acData;
    }
    return out + QByteArray("\xFF\xD9", 2);
}

QByteArray withScans(const QByteArray &progressive, int scans)
{
    const QByteArray sos("\xFF\xDA", 2);
    const qsizetype first = progressive.indexOf(sos);
    const qsizetype end = progressive.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (first < 0 || end < first)
        return progressive;
    // The scan's data runs to the first marker that is neither a stuffed 0xFF nor a restart.
    qsizetype next =
        first + 2 + (quint8(progressive.at(first + 2)) << 8 | quint8(progressive.at(first + 3)));
    for (; next + 1 < end; ++next) {
        const quint8 after = quint8(progressive.at(next + 1));
        if (quint8(progressive.at(next)) == 0xFF && after != 0 && (after < 0xD0 || after > 0xD7))
            break;
    }
    const QByteArray scan = progressive.mid(first, next - first);
    QByteArray result = progressive.left(end);
    // Counts the scans there are already; a file that has enough gets no copies. The copies go in
    // before the end marker.
    for (qsizetype count = progressive.count(sos); count < scans; ++count)
        result += scan;
    return result + progressive.mid(end);
}

RunLengthBitmap::RunLengthBitmap(QSize size, int bits)
    : m_bits(bits)
    , m_pixels(size, QImage::Format_Indexed8)
{
    QList<QRgb> palette;
    for (int i = 0; i < 1 << bits; ++i)
        palette.append(qRgb((i * 37 + 20) & 0xFF, (i * 91 + 40) & 0xFF, (i * 53 + 60) & 0xFF));
    m_pixels.setColorTable(palette);
    m_pixels.fill(0);
}

void RunLengthBitmap::run(int count, int index)
{
    // At 4 bits the byte holds two pixels, here both of the one colour.
    const char colour = char(m_bits == 4 ? index << 4 | index : index);
    for (int left = count; left > 0; left -= 254) {
        m_data += char(std::min(left, 254));
        m_data += colour;
    }
    // m_row counts from the bottom and scan lines from the top, hence the turn. The fill is not
    // clipped: the caller keeps m_x + count within the width and m_row within the height.
    uchar *row = m_pixels.scanLine(m_pixels.height() - 1 - m_row);
    std::fill(row + m_x, row + m_x + count, uchar(index));
    m_x += count;
}

void RunLengthBitmap::delta(int right, int up)
{
    m_data += QByteArray("\0\2", 2) + char(right) + char(up);
    m_x += right;
    m_row += up;
}

void RunLengthBitmap::endOfLine()
{
    m_data += QByteArray("\0\0", 2);
    m_x = 0;
    ++m_row;
}

void RunLengthBitmap::endOfBitmap()
{
    m_data += QByteArray("\0\1", 2);
}

void RunLengthBitmap::absoluteCut(int count, int index, int given)
{
    // After a 0 the values 0, 1 and 2 are commands, so count must be 3 or more, up to 255, to be
    // read as absolute mode.
    m_data += '\0';
    m_data += char(count);
    const int bytes = m_bits == 4 ? given / 2 : given;
    m_data += QByteArray(bytes, char(m_bits == 4 ? index << 4 | index : index));
    uchar *row = m_pixels.scanLine(m_pixels.height() - 1 - m_row);
    std::fill(row + m_x, row + m_x + (m_bits == 4 ? bytes * 2 : bytes), uchar(index));
}

QByteArray RunLengthBitmap::file() const
{
    const auto field = [](QByteArray &bytes, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += char(value >> (8 * i) & 0xFF);
    };
    const int colours = 1 << m_bits;
    // File header, info header and 4 bytes a palette entry: 1078 at 8 bits, 118 at 4.
    const int offset = 14 + 40 + colours * 4;
    QByteArray b = "BM";
    field(b, offset + m_data.size(), 4);
    field(b, 0, 4);
    field(b, offset, 4);
    field(b, 40, 4);
    field(b, m_pixels.width(), 4);
    field(b, m_pixels.height(), 4);
    field(b, 1, 2);
    field(b, m_bits, 2);
    field(b, m_bits == 8 ? 1 : 2, 4); // BI_RLE8 or BI_RLE4
    field(b, m_data.size(), 4);
    field(b, 2835, 4);
    field(b, 2835, 4);
    field(b, colours, 4);
    field(b, 0, 4);
    // Low byte first turns 0xRRGGBB into blue, green, red and a zero, as a BMP palette has them.
    for (const QRgb colour : m_pixels.colorTable())
        field(b, colour & 0xFFFFFF, 4);
    return b + m_data;
}

QImage RunLengthBitmap::picture() const
{
    return m_pixels.convertToFormat(QImage::Format_RGB32);
}

namespace {

constexpr QRgb GlobalColours[] = {0xff4080c0, 0xff20a040, 0xffc03020, 0xff8040a0};
constexpr QRgb LocalColours[] = {0xff606010, 0xff10a0a0, 0xffe0c000, 0xff3030f0};
// Index 2 has another colour in each table, so a picture shows which table was used. It differs
// from TransparentIndex, which keeps the frame's pixels opaque.
constexpr int FrameIndex = 2;
constexpr int TransparentIndex = 3;

void putColours(QByteArray &bytes, const QRgb (&colours)[4])
{
    for (const QRgb colour : colours) {
        bytes += char(qRed(colour));
        bytes += char(qGreen(colour));
        bytes += char(qBlue(colour));
    }
}

void putShort(QByteArray &bytes, int value)
{
    bytes += char(value & 0xFF);
    bytes += char(value >> 8);
}

} // namespace

QByteArray FrameGif::file() const
{
    QByteArray bytes("GIF89a");
    putShort(bytes, screen.width());
    putShort(bytes, screen.height());
    bytes += char(globalTable ? 0x81 : 0x01); // tables of 4 colours
    bytes += char(background);
    bytes += char(0);
    if (globalTable)
        putColours(bytes, GlobalColours);
    // The graphic control extension applies to the image that follows, so it goes before the
    // frame. Its flag byte 1 says that the transparent index counts.
    if (transparent)
        bytes += QByteArray("\x21\xF9\x04\x01\x00\x00", 6) + char(TransparentIndex) + '\0';
    bytes += ',';
    putShort(bytes, frame.left());
    putShort(bytes, frame.top());
    putShort(bytes, frame.width());
    putShort(bytes, frame.height());
    bytes += char(localTable ? 0x81 : 0x00);
    if (localTable)
        putColours(bytes, LocalColours);

    // Codes of 3 bits, a clear code before the table of codes would need a fourth.
    constexpr int Clear = 4, End = 5;
    QByteArray data;
    quint32 bits = 0;
    int held = 0;
    const auto code = [&](int value) {
        bits |= quint32(value) << held;
        for (held += 3; held >= 8; held -= 8, bits >>= 8)
            data += char(bits & 0xFF);
    };
    const int count = pixels < 0 ? frame.width() * frame.height() : pixels;
    for (int i = 0; i < count; ++i) {
        // After a clear the first code adds no table entry, the second adds 6, and a third would
        // add 7 and so widen the codes. Three pixels go out as 4 2 2 4 2 5.
        if (i % 2 == 0)
            code(Clear);
        code(FrameIndex);
    }
    code(End);
    // Those six codes make 18 bits: two bytes, and the last 2 bits in a third.
    if (held)
        data += char(bits & 0xFF);
    bytes += char(2); // the codes' least size
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        bytes += char(block.size()) + block;
    }
    bytes += '\0';
    bytes += ';';
    return bytes;
}

QImage FrameGif::picture() const
{
    // Without a screen size, the picture reaches to the frame's far edges. QRect::right() is left
    // + width - 1, hence the + 1: a frame 20 wide at 10 gives 30.
    QImage image(screen.isEmpty() ? QSize(frame.right() + 1, frame.bottom() + 1) : screen,
        transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (transparent)
        image.fill(Qt::transparent);
    else if (globalTable)
        image.fill(background < 4 ? GlobalColours[background] : qRgb(255, 255, 255));
    else
        image.fill(Qt::black);
    const QRgb colour = (localTable ? LocalColours : GlobalColours)[FrameIndex];
    const int count = pixels < 0 ? frame.width() * frame.height() : pixels;
    for (int i = 0; i < count; ++i) {
        // The data fills the frame row by row: in a frame 5 wide, pixel 7 is at column 2 of row 1.
        const QPoint at = frame.topLeft() + QPoint(i % frame.width(), i / frame.width());
        if (image.rect().contains(at))
            image.setPixel(at, colour);
    }
    return image;
}

QByteArray largeGif(int side, int pixels)
{
    FrameGif gif;
    gif.screen = QSize(side, side);
    gif.frame = QRect(QPoint(0, 0), gif.screen);
    gif.localTable = false;
    gif.pixels = pixels;
    return gif.file();
}

QByteArray largeRunLengthBitmap(int side, int index)
{
    RunLengthBitmap bitmap(QSize(side, side), 8);
    for (int y = 0; y < side; ++y) {
        // A run of 250 stays under 254, so each is one command: a row of 4000 has 16 runs, 32
        // bytes, and 2 for its end. The index lies between 1 and 200, clear of 0, the colour of
        // skipped pixels.
        for (int x = 0; x < side; x += 250)
            bitmap.run(std::min(250, side - x), (x / 250 + y + index) % 200 + 1);
        bitmap.endOfLine();
    }
    bitmap.endOfBitmap();
    return bitmap.file();
}

bool writePlainBitmap(const QString &path, int side)
{
    // A BMP row fills up to a multiple of 4 bytes: 5 pixels are 15 bytes, stored as 16. The
    // arithmetic is in 64 bits so that a large side does not overflow.
    const qint64 rowBytes = (qint64(side) * 3 + 3) / 4 * 4;
    const qint64 data = rowBytes * side;
    QByteArray head(54, '\0');
    const auto put = [&head](int at, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            head[at + i] = char(value >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    put(2, quint32(54 + data), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, quint32(side), 4);
    put(22, quint32(side), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, quint32(data), 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size())
        return false;
    QByteArray row(qsizetype(rowBytes), '\0');
    for (int y = 0; y < side; ++y) {
        for (qsizetype x = 0; x < row.size(); ++x)
            row[x] = char(x + y);
        if (file.write(row) != row.size())
            return false;
    }
    return true;
}

} // namespace fixtures
