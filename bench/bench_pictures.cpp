// Benchmark: the time and peak memory of loading the costliest pictures that the loader's guards
// let through, and of refusing a JPEG of thousands of scans.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <jpeglib.h>

#include "pictures/PictureFile.h"
#include "tests/support/Fixtures.h"

namespace {

constexpr int Runs = 3;

// Photo-like content: a gradient under noise, so that a JPEG of it decodes like a photo.
struct Noise
{
    // The fixed start makes each new Noise give the same sequence, so a case's file has the same
    // content whenever it is written.
    quint32 state = 12345;
    // Returns a value from -amplitude to amplitude, taken from the top byte of the state because
    // the low bits of such a generator repeat after short periods. With amplitude 20 a top byte of
    // 100 gives 100 % 41 - 20 = -2. Above 127 the byte's 256 values no longer cover the range.
    int next(int amplitude)
    {
        state = state * 1664525u + 1013904223u;
        return int(state >> 24) % (2 * amplitude + 1) - amplitude;
    }
};

int clamp(int value)
{
    return std::clamp(value, 0, 255);
}

// The table of cases in main fills this by position, so the order of the fields matters. An entry
// of seven values leaves `arithmetic` false.
struct JpegCase
{
    int width;
    int height;
    int components; // 1 (grey), 3 (colour) or 4 (CMYK)
    bool progressive;
    // Read only for three components; grey and CMYK keep the sampling that jpeg_set_defaults gives
    // them.
    bool subsampled; // 4:2:0, else 4:4:4
    int quality;
    int noise; // amplitude of the noise over the gradient
    bool arithmetic = false;
};

// Writes the JPEG row by row, so that the picture never has to be in memory as a whole.
void writeJpeg(const QString &path, const JpegCase &kind)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(kind.width);
    info.image_height = JDIMENSION(kind.height);
    info.input_components = kind.components;
    info.in_color_space = kind.components == 1 ? JCS_GRAYSCALE
        : kind.components == 4                 ? JCS_CMYK
                                               : JCS_RGB;
    // Derives its settings from in_color_space, so that must be set before; quality, sampling,
    // progression and arithmetic coding come after it, or it would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kind.quality, TRUE);
    // The defaults sample the first component, the brightness, 2 x 2 against 1 x 1 for the two
    // colour ones. Lowering it to 1 x 1 makes all three equal, which is 4:4:4.
    if (kind.components == 3 && !kind.subsampled)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (kind.progressive)
        jpeg_simple_progression(&info);
    info.arith_code = kind.arithmetic;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(kind.width) * size_t(kind.components));
    Noise noise;
    // jpeg_write_scanlines advances next_scanline, so libjpeg's own counter drives the loop and
    // gives the row's number.
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < kind.width; ++x) {
            // Rises from 0 at the top left to about 254 at the bottom right; in the middle of 4000
            // x 3000 it is (127 + 127) / 2 = 127. The components are then shifted by -40, 0, 40
            // and 80, so the sum can leave 0 to 255 and needs the clamp.
            const int base = (x * 255 / kind.width + y * 255 / kind.height) / 2;
            for (int c = 0; c < kind.components; ++c)
                row[size_t(x) * size_t(kind.components) + size_t(c)] =
                    JSAMPLE(clamp(base + c * 40 - 40 + noise.next(kind.noise)));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out what libjpeg still buffers, so it must come before the file is closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Qt reads GIF but does not write it: a GIF whose codes are all literals, as large as its
// pixels.
void writeGif(const QString &path, int width, int height, bool interlaced)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray head("GIF89a");
    // Low byte first: 16380, which is 0x3FFC, becomes FC 3F. It holds values up to 65535.
    const auto word = [](QByteArray &out, int v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    word(head, width);
    word(head, height);
    head += char(0xF6);
    head += QByteArray(2, '\0');
    for (int i = 0; i < 128; ++i)
        head += QByteArray(3, char(i * 2));
    head += ',';
    word(head, 0);
    word(head, 0);
    word(head, width);
    word(head, height);
    // Only this flag differs between the two kinds; the codes below go out in the same order for
    // both.
    head += char(interlaced ? 0x40 : 0); // an interlaced GIF has its rows drawn several times
    head += char(7);
    file.write(head);
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    int sinceClear = 0;
    QByteArray block;
    // Adds a code of 8 bits to the bit buffer and moves full bytes into the block, so each call
    // yields one byte. A block goes out with its length in front once it has 255 bytes, the most a
    // length byte can state.
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 8;
        while (count >= 8) {
            block += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
            if (block.size() == 255) {
                file.putChar(char(255));
                file.write(block);
                block.clear();
            }
        }
    };
    put(128);
    Noise noise;
    for (qint64 p = 0; p < qint64(width) * height; ++p) {
        // A decoder adds a table entry for each literal after the first and widens its codes to 9
        // bits when the table reaches 256. Its entries start at 130, so 100 literals take it to
        // 229; clearing then keeps the codes at 8 bits.
        if (sinceClear == 100) {
            put(128);
            sinceClear = 0;
        }
        // Gives 4 to 124: within the 128 colours and never the clear code 128 or the end code 129.
        put(64 + noise.next(60));
        ++sinceClear;
    }
    put(129);
    // A block of length 0 would mean the end of the data, so an empty remainder is not written.
    if (!block.isEmpty()) {
        file.putChar(char(block.size()));
        file.write(block);
    }
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end.
    file.write(QByteArray("\0;", 2));
}

// Returns all that precedes the pixel data: 54 bytes of headers and a grey palette of 4 bytes a
// colour. With 256 colours the data starts at 54 + 1024 = 1078. `colours` is 0 for depths without
// a palette.
QByteArray bitmapHeader(
    int width, int height, int bits, int compression, int colours, qint64 dataBytes)
{
    QByteArray out("BM");
    // Writes the low 32 bits, low byte first. The largest data here, 16380 x 16380 at 4 bytes a
    // pixel, is 1073217600 bytes and fits.
    const auto dword = [&out](qint64 v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    const auto word = [&out](int v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    const int offset = 54 + colours * 4;
    dword(offset + dataBytes);
    dword(0);
    dword(offset);
    dword(40);
    dword(width);
    dword(height);
    word(1);
    word(bits);
    dword(compression);
    dword(dataBytes);
    dword(2835);
    dword(2835);
    dword(colours);
    dword(0);
    for (int i = 0; i < colours; ++i)
        dword(qint64(i) * 0x010101);
    return out;
}

// An uncompressed bitmap of 32, 24, 16, 8 or 1 bits a pixel.
void writeBitmap(const QString &path, int width, int height, int bits)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Rows are padded to a multiple of 4 bytes: 14650 pixels of 1 bit give (14650 + 31) / 32 = 458
    // units, or 1832 bytes.
    const qint64 rowBytes = (qint64(width) * bits + 31) / 32 * 4;
    file.write(bitmapHeader(width, height, bits, 0, bits <= 8 ? 1 << bits : 0, rowBytes * height));
    QByteArray row(rowBytes, '\0');
    Noise noise;
    for (int y = 0; y < height; ++y) {
        // Fills bytes rather than pixels, padding included, so one loop serves every depth.
        for (qint64 i = 0; i < rowBytes; ++i)
            row[i] = char(clamp(128 + noise.next(100)));
        file.write(row);
    }
}

// A run-length encoded 8-bit bitmap: runs of 255 pixels, two bytes for each.
void writeRleBitmap(const QString &path, int width, int height)
{
    // Collected in memory first, because the header in front of it states its size.
    QByteArray data;
    for (int y = 0; y < height; ++y) {
        // A row of 14650 pixels takes 57 runs of 255 and one of 115; with the two bytes that end
        // the row that makes 118 bytes.
        for (int x = 0; x < width; x += 255) {
            data += char(std::min(255, width - x));
            data += char((x / 255 + y) & 0xFF);
        }
        data += QByteArray("\0\0", 2);
    }
    // Marks the end of the bitmap, as the pair of zeros above marks the end of a row.
    data += QByteArray("\0\1", 2);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bitmapHeader(width, height, 8, 1, 256, data.size()));
    file.write(data);
}

// The child's side: loads the file once and prints the time, the peaks and the result.
int loadOnce(const QString &path)
{
    QFile status(QStringLiteral("/proc/self/status"));
    const auto peakKiB = [&status] {
        status.open(QIODevice::ReadOnly);
        const QByteArray text = status.readAll();
        status.close();
        const qsizetype at = text.indexOf("VmHWM:");
        // Skips the 6 characters of the label and takes the line's first word, leaving out the
        // unit.
        return text.mid(at + 6, text.indexOf('\n', at) - at - 6)
            .trimmed()
            .split(' ')[0]
            .toLongLong();
    };
    pictures::usePictureMemoryBudget();
    const qint64 before = peakKiB();
    QElapsedTimer timer;
    timer.start();
    const pictures::LoadedPicture loaded = pictures::loadPicture(path);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%.1f %lld %lld %d\n", ms, before, peakKiB(), int(loaded.error));
    return 0;
}

const char *errorName(int error)
{
    // Indexed by the number that loadOnce() prints for the error, so the order here must follow
    // those numbers.
    static const char *const names[] = {
        "shown", "cannot open", "not regular", "not a picture", "too large", "damaged"};
    return error >= 0 && error < 6 ? names[error] : "?";
}

// Starts this program again with --load for each run and prints one row. Time is the median and
// the slowest of the runs, while both memory figures and the result come from the last run.
void measure(const QString &self, const QString &what, const QString &path)
{
    std::vector<double> times;
    qint64 base = 0, peak = 0;
    int error = -1;
    for (int run = 0; run < Runs; ++run) {
        QProcess child;
        child.start(self, {QStringLiteral("--load"), path});
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        // A child that died before printing leaves fewer than four fields; the case is then
        // reported as failed and the next one still runs.
        if (fields.size() != 4) {
            std::printf("%-44s failed\n", qPrintable(what));
            return;
        }
        times.push_back(fields[0].toDouble());
        base = fields[1].toLongLong();
        peak = fields[2].toLongLong();
        error = fields[3].toInt();
    }
    std::sort(times.begin(), times.end());
    std::printf("%-44s %9.1f MB %9.0f ms %9.0f ms %7lld MiB %7lld MiB  %s\n", qPrintable(what),
        double(QFileInfo(path).size()) / 1e6, times[times.size() / 2], times.back(), base / 1024,
        peak / 1024, errorName(error));
    // Shows each row as soon as it is measured, even when the output goes to a file or pipe and
    // would be buffered.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child started by measure() ends here, before any case or folder is made.
    if (args.size() == 3 && args[1] == QLatin1String("--load"))
        return loadOnce(args[2]);

    // Each case: its name and how to write it.
    struct Case
    {
        const char *name;
        // Called only when the case is measured, so the big files are made one at a time and only
        // for the cases chosen.
        std::function<void(const QString &)> write;
    };
    const auto jpeg = [](JpegCase kind) {
        // Copies `kind`, since the parameter is gone by the time the writer is called.
        return [kind](const QString &path) { writeJpeg(path, kind); };
    };
    const auto blank = [](int side, int scans, bool refinements) {
        return [=](const QString &path) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(fixtures::blankProgressiveJpeg(QSize(side, side), scans, refinements));
        };
    };
    // First the largest of each kind that the memory budget admits, then about the largest that
    // the decoding budget admits, then the files of many scans.
    const std::vector<Case> cases {
        {"baseline 4:2:0 q90, 16368 x 16368", jpeg({16368, 16368, 3, false, true, 90, 20})},
        {"baseline 4:4:4 q100 noise, 16368 x 16368",
            jpeg({16368, 16368, 3, false, false, 100, 60})},
        {"progressive 4:2:0 q90, 12368 x 12368", jpeg({12368, 12368, 3, true, true, 90, 20})},
        {"progressive 4:4:4 q100 noise, 10352 x 10352",
            jpeg({10352, 10352, 3, true, false, 100, 60})},
        {"progressive grey q90, 13364 x 13364", jpeg({13364, 13364, 1, true, true, 90, 20})},
        {"gif, 16380 x 16380", [](const QString &p) { writeGif(p, 16380, 16380, false); }},
        {"bmp 24-bit, 16380 x 16380", [](const QString &p) { writeBitmap(p, 16380, 16380, 24); }},
        {"bmp 32-bit, 16380 x 16380", [](const QString &p) { writeBitmap(p, 16380, 16380, 32); }},
        {"bmp 16-bit, 16380 x 16380", [](const QString &p) { writeBitmap(p, 16380, 16380, 16); }},
        {"bmp 8-bit, 14650 x 14650", [](const QString &p) { writeBitmap(p, 14650, 14650, 8); }},
        {"bmp 1-bit, 14650 x 14650", [](const QString &p) { writeBitmap(p, 14650, 14650, 1); }},
        {"bmp 8-bit RLE, 14650 x 14650", [](const QString &p) { writeRleBitmap(p, 14650, 14650); }},

        {"baseline 4:2:0 q90, 16000 x 16000", jpeg({16000, 16000, 3, false, true, 90, 20})},
        {"baseline grey q90, 16000 x 16000", jpeg({16000, 16000, 1, false, true, 90, 20})},
        {"baseline 4:2:0 q90, 11648 x 8736 (100 MP)", jpeg({11648, 8736, 3, false, true, 90, 20})},
        {"baseline CMYK q90, 9000 x 9000", jpeg({9000, 9000, 4, false, false, 90, 20})},
        {"baseline arithmetic 4:2:0 q90, 5000 x 5000",
            jpeg({5000, 5000, 3, false, true, 90, 20, true})},
        {"progressive arithmetic 4:2:0 q90, 5000 x 5000",
            jpeg({5000, 5000, 3, true, true, 90, 20, true})},
        {"progressive 4:2:0 q90, 11000 x 8500", jpeg({11000, 8500, 3, true, true, 90, 20})},
        {"progressive 4:2:0 q90, 11648 x 8736 (100 MP)",
            jpeg({11648, 8736, 3, true, true, 90, 20})},
        {"progressive grey q90, 10000 x 9000", jpeg({10000, 9000, 1, true, true, 90, 20})},
        {"gif, 10500 x 10500", [](const QString &p) { writeGif(p, 10500, 10500, false); }},
        {"gif interlaced, 10500 x 10500",
            [](const QString &p) { writeGif(p, 10500, 10500, true); }},

        // A phone's motion photo: its video after the picture's end, here 5 GiB of zeros in a
        // sparse file.
        {"baseline 4:2:0 q90, 4000 x 3000, 5 GiB after",
            [](const QString &p) {
                writeJpeg(p, {4000, 3000, 3, false, true, 90, 20});
                // Starting the product with a qint64 matters: 5368709120 does not fit in 32 bits.
                // The next case is the same picture without the tail, so the two rows show what
                // the tail costs.
                QFile(p).resize(qint64(5) * 1024 * 1024 * 1024);
            }},
        {"baseline 4:2:0 q90, 4000 x 3000", jpeg({4000, 3000, 3, false, true, 90, 20})},

        {"progressive, 100 refinement scans, 4900 x 4900", blank(4900, 100, true)},
        {"progressive, 100 first-pass scans, 13364 x 13364", blank(13364, 100, false)},
        {"progressive, 3000 refinement scans, 4000 x 4000", blank(4000, 3000, true)},
    };
    // --keep DIR writes the files into DIR and leaves them there, to compare with other decoders.
    QStringList only = args.mid(1);
    QString keep;
    if (only.size() >= 2 && only[0] == QLatin1String("--keep")) {
        keep = only[1];
        only = only.mid(2);
    }
    QTemporaryDir dir;
    std::printf("%-44s %12s %12s %12s %11s %11s\n", "picture", "file", "median", "slowest",
        "before", "peak");
    for (const Case &c : cases) {
        // Without words every case runs; otherwise a case needs at least one of them in its name,
        // in the same letter case. "gif" picks three cases, "GIF" none.
        if (!only.isEmpty() && std::none_of(only.begin(), only.end(), [&c](const QString &word) {
                return QString::fromLatin1(c.name).contains(word);
            }))
            continue;
        // Each run of other characters becomes one dash: "bmp 1-bit, 14650 x 14650" is written as
        // bmp-1-bit-14650-x-14650, with no extension.
        const QString name =
            QString::fromLatin1(c.name).toLower().replace(QRegularExpression("[^a-z0-9]+"), "-");
        const QString path = keep.isEmpty() ? dir.filePath(name) : QDir(keep).filePath(name);
        // With --keep a file from an earlier run is used again, so after a change to a writer the
        // old files must be deleted first.
        if (!QFile::exists(path))
            c.write(path);
        measure(args[0], QString::fromLatin1(c.name), path);
        if (keep.isEmpty())
            QFile::remove(path);
    }
    return 0;
}
