// Test pictures.
#include "Fixtures.h"

#include <cstdio>
#include <cstdlib>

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
            if (sinceClear == 100) {
                put(clear);
                sinceClear = 0;
            }
            put((x * 5 + y * 3) % 128);
            ++sinceClear;
        }
    }
    put(end);
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += '\0';
    out += ';';
    return out;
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

QByteArray jpeg(const QImage &image, JpegKind kind)
{
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const bool cmyk = kind != JpegKind::Baseline && kind != JpegKind::Progressive;
    const bool adobe = kind == JpegKind::AdobeCmyk || kind == JpegKind::AdobeYcck;
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = grey ? 1 : cmyk ? 4 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (kind == JpegKind::AdobeYcck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    info.write_Adobe_marker = adobe;
    if (kind == JpegKind::Progressive)
        jpeg_simple_progression(&info);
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
            const int most = qMax(rgb[0], qMax(rgb[1], rgb[2]));
            for (int c = 0; c < 3; ++c)
                at[c] = uchar(most == 0 ? 0 : (most - rgb[c]) * 255 / most);
            at[3] = uchar(255 - most);
            for (int c = 0; adobe && c < 4; ++c)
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

QByteArray jpegHeaderOnly(int width, int height, JpegKind kind)
{
    // A small real JPEG, with the frame header's size fields rewritten.
    QByteArray bytes = jpeg(pattern(QSize(16, 16)), kind);
    const qsizetype sof =
        bytes.indexOf(QByteArray(kind == JpegKind::Progressive ? "\xFF\xC2" : "\xFF\xC0", 2));
    if (sof < 0)
        return bytes;
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

} // namespace fixtures
