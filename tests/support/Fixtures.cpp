// Test pictures.
#include "Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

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

QByteArray jpegHeaderOnly(int width, int height)
{
    // A small real JPEG, with the frame header's size fields rewritten.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pattern(QSize(16, 16)).save(&buffer, "jpeg");
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return bytes;
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

} // namespace fixtures
