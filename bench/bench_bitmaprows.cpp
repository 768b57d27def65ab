// Benchmark: reading an uncompressed bitmap's rows where they lie in its bytes, beside copying
// those bytes, decoding the whole bitmap with Qt's reader and loading its file as the loader does.
// Usage: bench_bitmaprows [runs]
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include "bench/Figures.h"
#include "pictures/BitmapRows.h"
#include "pictures/PictureFile.h"

namespace {

// Writes the lowest byte first, as bitmap headers need on any machine: 2835 in 4 bytes becomes 13
// 0B 00 00 in hexadecimal.
void append(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i) & 0xFF));
}

struct Kind
{
    const char *name;
    // Bits a pixel; up to 8 they are indices, and bitmap() writes a colour table for them.
    int bits;
    int headerSize; // 40, or 108 for the alpha of 32 bits a pixel
    // As in the bitmap header: 0 for plain pixels, 3 for pixels laid out by the masks.
    quint32 compression;
    // In the order red, green, blue and, with the longer header, alpha.
    QList<quint32> masks;
};

// A bitmap of noise, so that no pixel is like the next, bottom row first.
QByteArray bitmap(QSize size, const Kind &kind)
{
    // Rows are padded to a multiple of 4 bytes: 6000 pixels of 1 bit need 750 bytes and take 752,
    // while 6000 of 24 bits take exactly 18000.
    const qint64 rowBytes = (qint64(size.width()) * kind.bits + 31) / 32 * 4;
    const int entries = kind.bits <= 8 ? 1 << kind.bits : 0;
    const bool masksAfter = kind.headerSize == 40 && kind.compression == 3;
    // With the short header the three masks lie between it and the pixels, so 16-bit pixels start
    // at 14 + 40 + 12 = 66. The 108-byte header has its masks inside, which gives 122. For 8 bits
    // the table of 256 entries makes it 14 + 40 + 1024 = 1078.
    const qint64 offset = 14 + kind.headerSize + (masksAfter ? 12 : 0) + entries * 4;
    QByteArray b;
    b.reserve(offset + rowBytes * size.height());
    b += "BM";
    append(b, quint32(offset + rowBytes * size.height()), 4);
    append(b, 0, 4);
    append(b, quint32(offset), 4);
    QByteArray info;
    append(info, kind.headerSize, 4);
    append(info, size.width(), 4);
    append(info, size.height(), 4);
    append(info, 1, 2);
    append(info, kind.bits, 2);
    append(info, kind.compression, 4);
    append(info, quint32(rowBytes * size.height()), 4);
    append(info, 2835, 4);
    append(info, 2835, 4);
    // Zero colours used means the full table for the depth, which is what is written below.
    append(info, 0, 4);
    append(info, 0, 4);
    // The 40 bytes so far are followed by the masks in both layouts; for the longer header they
    // are its next fields, and the rest is filled with zeros.
    for (quint32 mask : kind.masks)
        append(info, mask, 4);
    if (kind.headerSize > 40)
        info.resize(kind.headerSize, '\0');
    b += info;
    for (int i = 0; i < entries; ++i)
        append(b, qRgb(i, 255 - i, i * 7 % 256), 4);
    // A fixed seed gives the same bytes in every run, so figures of different runs can be
    // compared.
    quint32 state = 12345;
    const qint64 data = b.size();
    b.resize(data + rowBytes * size.height());
    auto *p = reinterpret_cast<quint32 *>(b.data() + data);
    // Whole steps of 4 bytes cover the array, as each row is a multiple of 4. The array may start
    // at an offset such as 54, which is not, hence memcpy instead of an assignment.
    for (qint64 i = 0; i < rowBytes * size.height() / 4; ++i) {
        state = state * 1664525u + 1013904223u;
        std::memcpy(p + i, &state, 4);
    }
    return b;
}

struct Figure
{
    double median;
    double fastest;
};

// The first run counts like the others, with no warm-up; runs has to be at least 1 for the figures
// to mean anything.
Figure timed(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(bench::millisecondsSince(timer));
    }
    return {bench::median(times), bench::minimum(times)};
}

// The last column is the median divided by reference, so the row that is its own reference shows
// 1.00x.
void print(const char *what, const Figure &figure, double reference)
{
    std::printf("  %-40s %9.1f ms %9.1f ms %8.2fx\n", what, figure.median, figure.fastest,
        figure.median / reference);
    std::fflush(stdout);
}

void measure(const Kind &kind, QSize size, int runs, const QString &folder)
{
    const QByteArray bytes = bitmap(size, kind);
    const QString path = folder + QStringLiteral("/bitmap.bmp");
    {
        // The block closes the file, and so writes out what is buffered, before loadPicture()
        // reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::printf("%s: cannot write %s\n", kind.name, qPrintable(path));
            return;
        }
    }
    const std::optional<pictures::BitmapRows> layout = pictures::bitmapRows(bytes);
    if (!layout) {
        std::printf("%s: refused\n", kind.name);
        return;
    }
    std::printf("%s, %d x %d, %.1f MB\n", kind.name, size.width(), size.height(),
        double(bytes.size()) / 1e6);

    // The yardstick of the last column is the file's own pixel array: 72 MB for 24 bits, but only
    // about 3 MB for 1 bit, so ratios of different depths do not compare directly.
    const qint64 arrayBytes = layout->rowBytes * size.height();
    QByteArray copy(arrayBytes, Qt::Uninitialized);
    const Figure memcpyFigure = timed(runs, [&] {
        std::memcpy(copy.data(), bytes.constData() + layout->dataOffset, size_t(arrayBytes));
    });
    print("memcpy of the pixel array", memcpyFigure, memcpyFigure.median);
    // What any reader giving 32-bit pixels has to write at least: 96 MB for 6000 x 4000, whatever
    // the depth of the file.
    QImage target(size, QImage::Format_RGB32);
    QImage source(size, QImage::Format_RGB32);
    // Filling the source gives it real pages, so that the copy reads defined memory.
    source.fill(0);
    print("memcpy of as many 4-byte pixels",
        timed(runs,
            [&] { std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes())); }),
        memcpyFigure.median);

    print("bitmapRows (the header checked)",
        timed(runs, [&] { Q_UNUSED(pictures::bitmapRows(bytes)); }), memcpyFigure.median);

    // It has the layout's format because the comparison at the end finds images of different
    // formats unequal.
    QImage picture(size, layout->format);
    const QRect whole(QPoint(0, 0), size);
    print("readBitmapRows, rows into a picture",
        timed(runs,
            [&] {
                pictures::readBitmapRows(bytes, *layout, whole, [&](int y, const QRgb *row) {
                    std::memcpy(picture.scanLine(y), row, size_t(size.width()) * 4);
                    return true;
                });
            }),
        memcpyFigure.median);

    // Touching one pixel of a row uses the result without storing it; the difference from the
    // figure above is the cost of writing the picture.
    quint32 sum = 0;
    print("readBitmapRows, rows converted only",
        timed(runs,
            [&] {
                pictures::readBitmapRows(bytes, *layout, whole, [&](int, const QRgb *row) {
                    sum += row[0];
                    return true;
                });
            }),
        memcpyFigure.median);
    Q_UNUSED(sum);

    // Starts at 2000,1333 and ends well inside 6000 x 4000. A size below 2880 x 1620 would let the
    // part reach past the edge.
    const QRect part(size.width() / 3, size.height() / 3, 1920, 1080);
    QImage partPicture(part.size(), layout->format);
    print("readBitmapRows, a part of 1920 x 1080",
        timed(runs,
            [&] {
                pictures::readBitmapRows(bytes, *layout, part, [&](int y, const QRgb *row) {
                    std::memcpy(
                        partPicture.scanLine(y - part.top()), row, size_t(part.width()) * 4);
                    return true;
                });
            }),
        memcpyFigure.median);

    QImage decoded;
    print("Qt's reader, from the same bytes",
        timed(runs,
            [&] {
                // Buffer and reader are made anew for each run, since a reader that has read its
                // picture stands at the end.
                QBuffer buffer;
                buffer.setData(bytes);
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer, "bmp");
                decoded = reader.read();
                // Bitmaps with a colour table come back as indexed images. Turning them into
                // 32-bit pixels belongs to the time, as the other readers deliver such pixels too,
                // and the comparison needs it.
                if (!decoded.hasAlphaChannel() && decoded.format() != QImage::Format_RGB32)
                    decoded.convertTo(QImage::Format_RGB32);
            }),
        memcpyFigure.median);

    pictures::LoadedPicture loaded;
    print("loadPicture, from the file", timed(runs, [&] { loaded = pictures::loadPicture(path); }),
        memcpyFigure.median);
    // The figures are worth nothing if the pixels differ.
    if (loaded.image != picture || decoded != picture || partPicture != picture.copy(part))
        std::printf("  the pixels differ from the loader's\n");
    QFile::remove(path);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is no number gives 0 from atoi and so one run; without an argument there are five.
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    pictures::usePictureMemoryBudget();
    QTemporaryDir dir;
    const QSize size(6000, 4000); // 24 megapixels
    const std::vector<Kind> kinds {
        {"24-bit", 24, 40, 0, {}},
        {"32-bit", 32, 40, 0, {}},
        {"32-bit with alpha, V4 header", 32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
        {"16-bit 565", 16, 40, 3, {0xF800, 0x07E0, 0x1F}},
        {"8-bit", 8, 40, 0, {}},
        {"1-bit", 1, 40, 0, {}},
    };
    std::printf("  %-40s %12s %12s %9s\n", "", "median", "fastest", "/memcpy");
    for (const Kind &kind : kinds)
        measure(kind, size, runs, dir.path());
    return 0;
}
