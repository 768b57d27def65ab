// Writes the fuzz targets' seeds, all made here: small pictures of every kind Pelorin opens, whole
// and cut short, and a few names, filters and file lists. Usage: make_seeds <folder>
#include <cstdio>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <jpeglib.h>

namespace {

// The folder put() writes into. It must be set before the first put(); main() moves it from target
// to target, and texts() changes it for the length of a call.
QDir g_out;

// Replaces a file of the same name. A short write counts as a failure, and any failure ends the
// program, so a run that succeeds has written every seed in full.
void put(const QString &name, const QByteArray &bytes)
{
    QFile file(g_out.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// A picture and a copy cut off half-way.
void putPicture(const QString &name, const QByteArray &bytes)
{
    // The cut copy's size rounds down: 7 bytes leave 3.
    put(name, bytes);
    put(QStringLiteral("cut-") + name, bytes.left(bytes.size() / 2));
}

// Appends the low size bytes of value, lowest first, as BMP and GIF store numbers: 0x1234 in 2
// bytes becomes 34 12. Higher bytes are dropped, and size must not exceed 4, the width of the
// value shifted.
void append(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i) & 0xFF));
}

// Colour of pixel (x, y) as an index into a palette of `colours` entries.
int index(int x, int y, int colours)
{
    return (x * 3 + y * 5) % colours;
}

// Entry 0 is black; the remainders keep each channel within a byte, as entry 3 gives 111, 17, 159.
QRgb paletteColour(int i)
{
    return qRgb(i * 37 % 256, i * 91 % 256, i * 53 % 256);
}

// An uncompressed bitmap, or with bit fields for 32 bits a pixel: rows bottom first unless
// topDown.
QByteArray bitmap(int width, int height, int bits, bool topDown = false)
{
    const int colours = bits <= 8 ? 1 << bits : 0;
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes of which 15 hold pixels.
    const int row = (width * bits + 31) / 32 * 4;
    // The three masks follow the header, so they move the pixel offset by 12 while the header's
    // own size field stays 40.
    const bool fields = bits == 32;
    const int info = 40 + (fields ? 12 : 0);
    const int offset = 14 + info + colours * 4;
    QByteArray b = "BM";
    append(b, offset + row * height, 4);
    append(b, 0, 4);
    append(b, offset, 4);
    append(b, 40, 4);
    append(b, width, 4);
    // A negative height marks rows stored top first; the cast keeps its two's complement bits for
    // append().
    append(b, quint32(topDown ? -height : height), 4);
    append(b, 1, 2);
    append(b, bits, 2);
    append(b, fields ? 3 : 0, 4);
    append(b, row * height, 4);
    append(b, 2835, 4);
    append(b, 2835, 4);
    append(b, colours, 4);
    append(b, 0, 4);
    if (fields) {
        append(b, 0x00FF0000, 4);
        append(b, 0x0000FF00, 4);
        append(b, 0x000000FF, 4);
    }
    // The low byte of a QRgb is blue, so each entry comes out as blue, green, red; the mask clears
    // alpha to leave the fourth byte zero.
    for (int i = 0; i < colours; ++i)
        append(b, paletteColour(i) & 0xFFFFFF, 4);
    for (int r = 0; r < height; ++r) {
        const int y = topDown ? r : height - 1 - r;
        QByteArray line(row, '\0');
        for (int x = 0; x < width; ++x) {
            if (bits <= 8) {
                const int perByte = 8 / bits;
                // The leftmost pixel takes the highest bits of its byte: at 4 bits, x = 0 is
                // shifted by 4 and x = 1 by 0. Pixels are joined by OR, which relies on the line
                // starting as zeros.
                const int shift = 8 - bits * (x % perByte + 1);
                line[x / perByte] = char(line[x / perByte] | index(x, y, colours) << shift);
            } else {
                const QRgb c = qRgb(x * 16, y * 16, (x + y) * 8);
                // At 32 bits the fourth byte stays zero, and the first three agree with the masks
                // written above.
                line[x * bits / 8] = char(qBlue(c));
                line[x * bits / 8 + 1] = char(qGreen(c));
                line[x * bits / 8 + 2] = char(qRed(c));
            }
        }
        b += line;
    }
    return b;
}

// An 8-bit bitmap in runs: a run, an absolute stretch, a skip, the ends of line and picture.
QByteArray runLengthBitmap()
{
    // 04 01 is a run of four pixels of index 1. 00 03 opens an absolute stretch of three, whose
    // odd length needs the 00 after it to stay on a 16-bit boundary. 00 02 01 01 moves one pixel
    // across and one row on.
    const QByteArray data = QByteArray::fromHex("0401"
                                                "0003010203"
                                                "00"
                                                "0002"
                                                "0101"
                                                "0000"
                                                "0802"
                                                "0000"
                                                "0803"
                                                "0001");
    QByteArray b = "BM";
    // The four palette entries counted here must match both the colour count in the header and the
    // loop that writes them.
    const int offset = 14 + 40 + 4 * 4;
    append(b, offset + data.size(), 4);
    append(b, 0, 4);
    append(b, offset, 4);
    append(b, 40, 4);
    append(b, 8, 4);
    append(b, 3, 4);
    append(b, 1, 2);
    append(b, 8, 2);
    append(b, 1, 4); // BI_RLE8
    // Runs have no size that follows from width and height, so the header has to give the data's
    // length.
    append(b, data.size(), 4);
    append(b, 0, 4);
    append(b, 0, 4);
    append(b, 4, 4);
    append(b, 0, 4);
    for (int i = 0; i < 4; ++i)
        append(b, paletteColour(i) & 0xFFFFFF, 4);
    return b + data;
}

// A bitmap with the old 12-byte header of OS/2.
QByteArray os2Bitmap()
{
    // Four pixels of 3 bytes fill 12 bytes, already a multiple of 4, so the rows need no padding.
    const int width = 4, height = 2, row = 12;
    QByteArray b = "BM";
    const int offset = 14 + 12;
    append(b, offset + row * height, 4);
    append(b, 0, 4);
    append(b, offset, 4);
    append(b, 12, 4);
    // This header holds width and height in 16 bits each, not 32.
    append(b, width, 2);
    append(b, height, 2);
    append(b, 1, 2);
    append(b, 24, 2);
    for (int i = 0; i < row * height; ++i)
        b.append(char(i * 19));
    return b;
}

// LZW codes of 9 bits, a clear code before every 254 pixels so that the code size never grows.
QByteArray gifData(const QList<int> &pixels)
{
    QByteArray out;
    quint32 bits = 0;
    int count = 0;
    const auto code = [&](int c) {
        // Codes are packed from the low bit up, with at most 7 bits left over between calls. Clear
        // code 256 gives the byte 00 and leaves one bit set; a following pixel 1 is shifted by 1
        // and joins it, giving the byte 03 with two bits left.
        bits |= quint32(c) << count;
        count += 9;
        while (count >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    for (qsizetype i = 0; i < pixels.size(); ++i) {
        // Also true at 0, so the stream opens with a clear. The first pixel after a clear adds no
        // table entry and the other 253 fill 258 to 510, short of the 512 at which codes would
        // need 10 bits.
        if (i % 254 == 0)
            code(256);
        code(pixels.at(i));
    }
    code(257);
    // The last bits go out in a byte filled up with zeros.
    if (count > 0)
        out.append(char(bits & 0xFF));
    QByteArray blocks;
    // The minimum code size: 8 makes 256 the clear code, 257 the end code and the first codes 9
    // bits wide, even though the palette has only four colours.
    blocks.append(char(8));
    // Each block starts with its length in one byte, hence at most 255 bytes; a length of zero
    // ends the data.
    for (qsizetype i = 0; i < out.size(); i += 255) {
        const QByteArray part = out.mid(i, 255);
        blocks.append(char(part.size()));
        blocks += part;
    }
    blocks.append(char(0));
    return blocks;
}

// A GIF of frames of width x height, each with the pattern shifted; a transparent colour 0
// when transparent.
QByteArray gif(int width, int height, int frames, bool transparent)
{
    QByteArray b = "GIF89a";
    append(b, width, 2);
    append(b, height, 2);
    b.append(char(0xF1)); // a global palette of 4 colours
    b.append(char(0));
    b.append(char(0));
    for (int i = 0; i < 4; ++i) {
        const QRgb c = paletteColour(i);
        b.append(char(qRed(c)));
        b.append(char(qGreen(c)));
        b.append(char(qBlue(c)));
    }
    if (frames > 1)
        b += QByteArray::fromHex("21FF0B") + "NETSCAPE2.0" + QByteArray::fromHex("030100000000");
    for (int f = 0; f < frames; ++f) {
        // The control block before a frame: flags 05 mark a transparent colour, 04 none, and 0A 00
        // is a delay of ten hundredths of a second. A single opaque frame goes without one.
        if (transparent || frames > 1)
            b += QByteArray::fromHex(transparent ? "21F904050A000000" : "21F904040A000000");
        b.append(char(0x2C));
        // Left and top together, two bytes each: every frame covers the whole picture.
        append(b, 0, 4);
        append(b, width, 2);
        append(b, height, 2);
        b.append(char(0));
        QList<int> pixels;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                pixels.append(index(x + f, y, 4));
        }
        b += gifData(pixels);
    }
    b.append(char(0x3B));
    return b;
}

// qRgb keeps only the low 8 bits of a channel, so the ramps wrap in larger pictures: red at x = 13
// is 260, stored as 4.
QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 20, y * 20, (x * y) % 256));
    }
    return image;
}

// Encodes through Qt's image plugins, so the application object must exist first; a format that
// cannot be written ends the program.
QByteArray written(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(75);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", format);
        std::exit(1);
    }
    return bytes;
}

void pictures()
{
    // From 1 to 24 bits, the rows bitmap() makes here all end in padding: 9 pixels of 1 bit use 9
    // bits of 32.
    putPicture("bits1.bmp", bitmap(9, 5, 1));
    putPicture("bits4.bmp", bitmap(7, 4, 4));
    putPicture("bits8.bmp", bitmap(6, 3, 8));
    putPicture("bits24.bmp", bitmap(5, 4, 24));
    putPicture("bits24-topdown.bmp", bitmap(3, 3, 24, true));
    putPicture("bits32-fields.bmp", bitmap(4, 3, 32));
    putPicture("rle8.bmp", runLengthBitmap());
    putPicture("os2.bmp", os2Bitmap());

    // Only the diagonal is opaque, so the icon holds both fully transparent and fully opaque
    // pixels.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int i = 0; i < 16; ++i)
        icon.setPixel(i, i, qRgba(200, 40, 10, 255));
    putPicture("icon.ico", written(icon, "ico"));

    putPicture("still.gif", gif(5, 4, 1, false));
    putPicture("transparent.gif", gif(4, 4, 1, true));
    putPicture("animated.gif", gif(3, 2, 2, false));

    // One pixel more than 16 by 8, so blocks at the right and bottom edges are only partly
    // covered.
    const QImage photo = pattern(QSize(17, 9));
    putPicture("baseline.jpg", written(photo, "jpeg"));
    putPicture("progressive.jpg", written(photo, "jpeg", true));
    putPicture("grey.jpg", written(photo.convertToFormat(QImage::Format_Grayscale8), "jpeg"));
}

// How libjpeg writes a JPEG for the JPEG-index target.
struct JpegSeed
{
    QList<QSize> sampling = {}; // each component's factors; libjpeg's 4:2:0 when empty
    // Takes precedence over cmyk when both are set.
    bool grey = false;
    bool cmyk = false;
    // The number of MCUs between restart markers; 0 writes none.
    int restartMcus = 0;
    bool optimized = false;
    bool progressive = false;
};

// Uses libjpeg directly, as QImageWriter offers no control of sampling factors or restart
// intervals. The image's channels go in as they are: for CMYK, red, green and blue serve as the
// first three inks and grey as the fourth.
QByteArray jpegSeed(const QImage &image, const JpegSeed &seed)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The standard handler exits the process on a fatal error, so the calls below return only when
    // they have not failed that way.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // With a null pointer libjpeg allocates the buffer itself and replaces it as the data grows;
    // the caller frees it.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = seed.grey ? 1 : seed.cmyk ? 4 : 3;
    info.in_color_space = seed.grey ? JCS_GRAYSCALE : seed.cmyk ? JCS_CMYK : JCS_RGB;
    // Needs the input colour space set above, and resets the settings changed below, so it has to
    // come before them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    info.write_Adobe_marker = seed.cmyk;
    // num_components is the count in the file, known only after the defaults; factors beyond it
    // are ignored, and components without an entry keep libjpeg's.
    for (int c = 0; c < seed.sampling.size() && c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = seed.sampling.at(c).width();
        info.comp_info[c].v_samp_factor = seed.sampling.at(c).height();
    }
    info.restart_interval = unsigned(seed.restartMcus);
    info.optimize_coding = seed.optimized;
    // Builds the scan script from the components, so it must follow their setup and come before
    // compression starts.
    if (seed.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    QByteArray row(image.width() * info.input_components, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(row.data());
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int channels[4] = {qRed(p), qGreen(p), qBlue(p), qGray(p)};
            for (int c = 0; c < info.input_components; ++c)
                bytes[x * info.input_components + c] = uchar(seed.grey ? qGray(p) : channels[c]);
        }
        JSAMPROW rows[1] = {bytes};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out what is still buffered and sets out and size to their final values, so they are
    // read only after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // A deep copy, so the buffer can be freed below.
    const QByteArray result(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return result;
}

// JPEGs of every sampling the index takes, with restart markers and tables of their own, and
// one it refuses; a few MCU rows high, their sizes no multiples of an MCU's.
void jpegsForIndex()
{
    // With 16 x 16 MCUs this is 3 across and 3 down, with 8 x 8 ones 5 across and 6 down, the last
    // in each direction partly filled.
    const QImage photo = pattern(QSize(37, 45));
    putPicture("420.jpg", jpegSeed(photo, {}));
    putPicture("444.jpg", jpegSeed(photo, {.sampling = {{1, 1}, {1, 1}, {1, 1}}}));
    put("422.jpg", jpegSeed(photo, {.sampling = {{2, 1}, {1, 1}, {1, 1}}}));
    put("440.jpg", jpegSeed(photo, {.sampling = {{1, 2}, {1, 1}, {1, 1}}}));
    put("grey.jpg", jpegSeed(photo, {.grey = true}));
    put("cmyk.jpg", jpegSeed(photo, {.cmyk = true}));
    // An MCU row is three MCUs wide here, so the restart interval ends with each row; in the grey
    // seed below it ends after every MCU.
    putPicture("420-restart-3.jpg", jpegSeed(photo, {.restartMcus = 3}));
    put("grey-restart-1.jpg", jpegSeed(photo, {.grey = true, .restartMcus = 1}));
    put("420-optimized.jpg", jpegSeed(photo, {.optimized = true}));
    put("progressive.jpg", jpegSeed(photo, {.progressive = true}));
}

// How a bitmap for the bitmap-rows target is stored.
struct BitmapKind
{
    int headerSize = 40; // 12, 40, 108 or 124
    int bits = 24;
    quint32 compression = 0; // 0 or 3 (bit fields)
    QList<quint32> masks = {}; // red, green, blue and, in a 108- or 124-byte header, alpha
    int colours = 0; // palette entries, 0 for all that the bits can index
    bool topDown = false;
};

// A bitmap of any of the uncompressed kinds: a palette indexed from the pattern; pixels of 16 or
// 32 bits whose every bit varies.
QByteArray bitmap(int width, int height, const BitmapKind &kind)
{
    const bool core = kind.headerSize == 12;
    // A short palette is really short in the file: 5 colours at 4 bits write 5 entries, not 16.
    const int entries = kind.bits <= 8 ? (kind.colours ? kind.colours : 1 << kind.bits) : 0;
    const int entryBytes = core ? 3 : 4;
    // Only the 40-byte header has its masks behind it; the longer ones hold them inside, where
    // they add nothing to the offset.
    const bool masksAfter = kind.headerSize == 40 && kind.compression == 3;
    const int row = (width * kind.bits + 31) / 32 * 4;
    // Must equal the bytes written before the first row: 14 + 12 + 256 * 3 = 794 for the 8-bit
    // bitmap with the 12-byte header, whose palette entries have 3 bytes.
    const int offset = 14 + kind.headerSize + (masksAfter ? 12 : 0) + entries * entryBytes;
    QByteArray b = "BM";
    append(b, offset + row * height, 4);
    append(b, 0, 4);
    append(b, offset, 4);
    QByteArray info;
    append(info, kind.headerSize, 4);
    if (core) {
        append(info, width, 2);
        append(info, height, 2);
        append(info, 1, 2);
        append(info, kind.bits, 2);
    } else {
        append(info, width, 4);
        append(info, quint32(kind.topDown ? -height : height), 4);
        append(info, 1, 2);
        append(info, kind.bits, 2);
        append(info, kind.compression, 4);
        append(info, row * height, 4);
        append(info, 2835, 4);
        append(info, 2835, 4);
        append(info, kind.colours, 4);
        append(info, 0, 4);
        if (kind.headerSize > 40) {
            // Four masks are always written, absent ones as 0, because the colour space has its
            // fixed place after them.
            for (int i = 0; i < 4; ++i)
                append(info, i < kind.masks.size() ? kind.masks.at(i) : 0, 4);
            append(info, 0x73524742, 4); // sRGB
        }
        // Fills the longer headers with zeros to their full size; 12 and 40 bytes are already
        // complete. It must come before the masks that follow the header, or it would cut them off
        // again.
        info.resize(kind.headerSize, '\0');
        if (masksAfter) {
            for (int i = 0; i < 3; ++i)
                append(info, kind.masks.at(i), 4);
        }
    }
    b += info;
    for (int i = 0; i < entries; ++i)
        append(b, paletteColour(i) & 0xFFFFFF, entryBytes);
    for (int r = 0; r < height; ++r) {
        const int y = kind.topDown ? r : height - 1 - r;
        QByteArray line(row, '\0');
        for (int x = 0; x < width; ++x) {
            if (kind.bits <= 8) {
                const int perByte = 8 / kind.bits;
                const int shift = 8 - kind.bits * (x % perByte + 1);
                // Indices are taken modulo the entries really written, so a short palette is never
                // exceeded.
                line[x / perByte] = char(line[x / perByte] | index(x, y, entries) << shift);
            } else {
                // Unsigned arithmetic, so the products wrap without harm; pixel (0, 0) is 0, and
                // smaller pixels keep the low bytes.
                const quint32 value = quint32(x * 0x9E3779B9u ^ y * 0x85EBCA6Bu);
                for (int i = 0; i < kind.bits / 8; ++i)
                    line[x * kind.bits / 8 + i] = char(value >> (8 * i));
            }
        }
        b += line;
    }
    return b;
}

void bitmapsForRows()
{
    const quint32 argb[] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    put("core8.bmp", bitmap(5, 3, {.headerSize = 12, .bits = 8}));
    put("core24.bmp", bitmap(5, 3, {.headerSize = 12}));
    // 19 pixels end three bits into the third byte of a row.
    put("bits1.bmp", bitmap(19, 3, {.bits = 1}));
    put("bits4-short-palette.bmp", bitmap(9, 3, {.bits = 4, .colours = 5}));
    put("bits8-short-palette.bmp", bitmap(6, 4, {.bits = 8, .colours = 7}));
    put("bits8-topdown.bmp", bitmap(6, 4, {.bits = 8, .topDown = true}));
    put("bits16.bmp", bitmap(5, 3, {.bits = 16}));
    put("bits16-565.bmp",
        bitmap(5, 3, {.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x1F}}));
    // Five bits a colour, with the top bit as alpha.
    put("bits16-1555-v4.bmp",
        bitmap(5, 3,
            {.headerSize = 108,
                .bits = 16,
                .compression = 3,
                .masks = {0x7C00, 0x03E0, 0x1F, 0x8000}}));
    put("bits24-v5.bmp", bitmap(7, 3, {.headerSize = 124}));
    put("bits24-topdown.bmp", bitmap(7, 3, {.topDown = true}));
    put("bits32.bmp", bitmap(4, 3, {.bits = 32}));
    put("bits32-argb-v4.bmp",
        bitmap(4, 3,
            {.headerSize = 108,
                .bits = 32,
                .compression = 3,
                .masks = {argb[0], argb[1], argb[2], argb[3]}}));
    put("bits32-argb-v5-topdown.bmp",
        bitmap(4, 3,
            {.headerSize = 124,
                .bits = 32,
                .compression = 3,
                .masks = {argb[0], argb[1], argb[2], argb[3]},
                .topDown = true}));
    // An alpha mask in the header while the compression is 0, so the file does not declare its
    // masks as in use.
    put("bits32-alpha-uncompressed-v5.bmp",
        bitmap(4, 3, {.headerSize = 124, .bits = 32, .masks = {0, 0, 0, argb[3]}}));
    // The masks exchange red and blue: the first byte of a pixel is red.
    put("bits32-bgr-fields.bmp",
        bitmap(4, 3, {.bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}}));
    put("rle8.bmp", runLengthBitmap());
}

// Writes each seed whole, named by its place in the list, into a folder under g_out. g_out points
// there meanwhile and is put back at the end, so calls can follow one another.
void texts(const char *folder, const QList<QByteArray> &seeds)
{
    g_out.mkpath(folder);
    const QString path = g_out.filePath(folder);
    const QDir parent = g_out;
    g_out = QDir(path);
    for (qsizetype i = 0; i < seeds.size(); ++i)
        put(QString::number(i), seeds.at(i));
    g_out = parent;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    // Lets the program run without a display; Qt reads it when the application is made, so it has
    // to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // for the image writers' plugins
    const QDir top(QString::fromLocal8Bit(argv[1]));
    // Also creates the top folder itself if it is missing.
    top.mkpath("picture");
    g_out = QDir(top.filePath("picture"));
    pictures();
    top.mkpath("jpegindex");
    g_out = QDir(top.filePath("jpegindex"));
    jpegsForIndex();
    top.mkpath("bitmaprows");
    g_out = QDir(top.filePath("bitmaprows"));
    bitmapsForRows();
    // texts() makes its folders under g_out, which still points at the last picture folder.
    g_out = top;

    // Valid UTF-8 beside bytes that are not: stray bytes, an encoded surrogate, an overlong form
    // and a value past U+10FFFF. The literal after the byte order mark is split because the b of
    // bom would otherwise be read as another hex digit.
    texts("names",
        {"photo.jpg", "caf\xc3\xa9.bmp", "bad\xff\xfe.gif", "\xf0\x9f\x93\xb7.jpg", "\xed\xa0\x80x",
            "\xef\xbb\xbf"
            "bom.bmp",
            "\xc0\xaf", "\xf4\x90\x80\x80"});
    // The first byte: even for a file name's bytes, odd for raw UTF-16.
    texts("extension",
        {QByteArray("\0a.jpg", 6), QByteArray("\0x.BMP", 6), QByteArray("\0ab", 3),
            QByteArray("\0\xf0\x9f\x93\xb7\xf0\x9f\x93\xb7", 9), QByteArray("\0bad\xff.gif", 9),
            QByteArray("\1a\0.\0j\0p\0g\0", 11),
            QByteArray("\1=\xd8\xf7\xdc"
                       "B\0M\0",
                9),
            QByteArray("\1\0\xd8\0\xdc\0\xdc", 7)});
    // A filter on the first line of each seed, then names to match, one a line.
    texts("filter",
        {"Pictures (*.bmp;*.gif;*.jpg;*.ico)|*.bmp;*.gif;*.jpg;*.ico|All files (*.*)|*.*\n"
         "photo.JPG\nreadme.txt\n.hidden.bmp\nbad\xff.bmp\n",
            "Bitmaps|*.bmp\na.bmp\nb.BMP\nc.bmpx", "|a?c; [ab]* ;*\nabc\nbcd\n",
            "x|(a)|y|\\a+\n(a)\n\\a+\naa"});
    // Lists of URIs with escapes, a comment line, local and foreign hosts, line ends with and
    // without a carriage return, and a last line with no end.
    texts("drop",
        {"file:///tmp/a.bmp\r\nfile:///tmp/b%20c.jpg\r\n",
            "# a comment\r\nfile://localhost/x.gif\r\nhttp://host/y.jpg\r\nfile://other/z.bmp\r\n",
            "file:///tmp/caf%C3%A9%FF.bmp\r\n", "file:///tmp/%F0%9F%93%B7\nfile:/tmp/one"});
    return 0;
}
