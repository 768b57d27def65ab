// Picture loading: QImageReader decides the format and decodes bitmaps, icons and GIFs; JPEGs go
// to libjpeg. The checks around both keep hostile files harmless.
#include "PictureFile.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QThread>
#include <QtNumeric>

#include "JpegFile.h"
#include "MemoryBudget.h"
#include "files/NativePath.h"

namespace pictures {

namespace {

quint32 littleEndian(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

struct BitmapLayout
{
    bool complete = false; // holds all the pixel rows its header declares
    bool indexed = false; // of up to 8 bits a pixel
    bool runLength = false; // RLE8 or RLE4, whose data may skip pixels
};

// Qt's decoder leaves the rows of a cut-off bitmap as the memory held them, and a tiny file that
// declares a huge bitmap would take that much memory for nothing. The header is read as Qt reads
// it, and the rows where Qt reads them; its fields are anything a file says, so the arithmetic on
// them is checked.
BitmapLayout inspectBitmap(QIODevice &file)
{
    BitmapLayout layout;
    const QByteArray head = file.peek(50);
    if (head.size() < 26)
        return layout;
    const qint64 dataOffset = littleEndian(head, 10, 4);
    const quint32 headerSize = littleEndian(head, 14, 4);
    qint64 width, height, bitsPerPixel, colours = 0;
    quint32 compression = 0;
    // Qt takes a header of any other size for the OS/2 one, uncompressed.
    if (headerSize == 40 || headerSize == 64 || headerSize == 108 || headerSize == 124) {
        if (head.size() < 50)
            return layout;
        width = qint32(littleEndian(head, 18, 4));
        height = qint32(littleEndian(head, 22, 4));
        bitsPerPixel = littleEndian(head, 28, 2);
        compression = littleEndian(head, 30, 4);
        colours = littleEndian(head, 46, 4);
    } else {
        width = littleEndian(head, 18, 2);
        height = littleEndian(head, 20, 2);
        bitsPerPixel = littleEndian(head, 24, 2);
    }
    layout.indexed = bitsPerPixel <= 8;
    layout.runLength = compression == 1 || compression == 2;

    // Qt seeks past the header as its size says, reads the masks that follow a header without
    // them and the palette, and then the rows from the file's offset when that lies further on. A
    // file lets it seek past its end where memory does not, so that past there the kept bytes
    // would decode otherwise than the file: such a bitmap is cut off.
    qint64 rowsAt = 14 + qint64(headerSize);
    if (rowsAt > file.size())
        return layout;
    if (compression == 3 && headerSize < 108)
        rowsAt += 12;
    if (layout.indexed)
        rowsAt += (colours ? colours : 1 << bitsPerPixel) * (headerSize == 12 ? 3 : 4);
    rowsAt = std::max(rowsAt, dataOffset);
    // Run-length encoded rows have no fixed size; the decoder stops where their data ends.
    if (compression != 0 && compression != 3) {
        layout.complete = rowsAt < file.size();
        return layout;
    }
    qint64 rowBits, dataBytes, end;
    if (qMulOverflow(qAbs(width), bitsPerPixel, &rowBits) ||
        qMulOverflow((rowBits + 31) / 32 * 4, qAbs(height), &dataBytes) ||
        qAddOverflow(rowsAt, dataBytes, &end))
        return layout;
    layout.complete = file.size() >= end;
    return layout;
}

// The device it wraps, followed by TailBytes zero bytes. Qt's decoder of run-length data takes a
// byte it could not read in the middle of a command (a run's colour, a move's distances, an
// absolute run's pixels) as whatever its stack held. With zeros after the data, a bitmap whose
// data ends anywhere reads the same every time: what is missing is palette colour 0, like the
// pixels the data skips; the zeros beyond a command end lines, and the decoder stops where they
// end.
class ZeroTail : public QIODevice
{
public:
    // More than the longest command: a byte, an escape and 255 pixels' bytes with its pad.
    static constexpr qint64 TailBytes = 512;

    explicit ZeroTail(QIODevice &inner)
        : m_inner(inner)
    {
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_inner.size() + TailBytes; }
    bool seek(qint64 at) override
    {
        if (!QIODevice::seek(at))
            return false;
        m_at = at;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 most) override
    {
        const qint64 innerSize = m_inner.size();
        qint64 done = 0;
        if (m_at < innerSize) {
            if (!m_inner.seek(m_at))
                return -1;
            done = m_inner.read(data, std::min(most, innerSize - m_at));
            if (done < 0)
                return -1;
        }
        if (done < most && m_at + done >= innerSize) {
            const qint64 zeros = std::min(most - done, size() - (m_at + done));
            std::fill_n(data + done, zeros, '\0');
            done += zeros;
        }
        m_at += done;
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_inner;
    qint64 m_at = 0;
};

// What Qt's GIF decoder makes of a GIF's start, up to its first frame, which is all it decodes.
struct GifLayout
{
    QSize size; // the logical screen, or where the first frame ends for a side it gives as 0
    // Qt fills the screen around a first frame that does not cover it, from the transparent or
    // the background colour; for a frame with a colour table of its own it looks that colour up
    // in the frame's table before it has read it, and fills with whatever the memory held.
    bool filledFromUnreadTable = false;
    qint64 globalTableBytes = 0;
    // The global table's background colour; white for an index past the table, which Qt takes
    // for transparent and a picture without transparency shows as white.
    QRgb background = qRgb(255, 255, 255);
};

constexpr qint64 GifHeadBytes = 13; // the signature and the logical screen

// The GIF's blocks are walked as Qt's decoder walks them to its first frame: the global table,
// then extensions, each a label and blocks that end at one of size 0.
std::optional<GifLayout> inspectGif(QIODevice &file)
{
    const qint64 start = file.pos();
    const auto restore = qScopeGuard([&file, start] { file.seek(start); });
    const QByteArray head = file.read(GifHeadBytes);
    if (head.size() < GifHeadBytes)
        return std::nullopt;
    const quint8 screenFlags = quint8(head.at(10));
    const int colours = 2 << (screenFlags & 7);
    GifLayout gif;
    if (screenFlags & 0x80) {
        gif.globalTableBytes = 3 * colours;
        const QByteArray table = file.read(gif.globalTableBytes);
        if (table.size() < gif.globalTableBytes)
            return std::nullopt;
        const int index = quint8(head.at(11));
        if (index < colours) {
            gif.background = qRgb(quint8(table.at(3 * index)), quint8(table.at(3 * index + 1)),
                quint8(table.at(3 * index + 2)));
        }
    }
    char introducer = 0;
    while (file.getChar(&introducer) && introducer != ',') {
        char label, blockSize;
        if (introducer != '!' || !file.getChar(&label))
            return std::nullopt;
        do {
            if (!file.getChar(&blockSize) || file.pos() + quint8(blockSize) > file.size())
                return std::nullopt;
        } while (blockSize && file.seek(file.pos() + quint8(blockSize)));
    }
    const QByteArray frame = file.read(9);
    if (introducer != ',' || frame.size() < 9)
        return std::nullopt;
    const int left = int(littleEndian(frame, 0, 2));
    const int top = int(littleEndian(frame, 2, 2));
    const int width = int(littleEndian(frame, 4, 2));
    const int height = int(littleEndian(frame, 6, 2));
    // Qt reports the size its scan of the file finds, which for a screen much larger than its
    // frames is the frames' size; it decodes the screen.
    const int screenWidth = int(littleEndian(head, 6, 2));
    const int screenHeight = int(littleEndian(head, 8, 2));
    gif.size = QSize(screenWidth > 0 ? screenWidth : left + width,
        screenHeight > 0 ? screenHeight : top + height);
    const bool covers =
        !left && !top && width >= gif.size.width() && height >= gif.size.height();
    gif.filledFromUnreadTable = !covers && (quint8(frame.at(8)) & 0x80);
    return gif;
}

// A GIF's bytes without the global colour table, for a first frame that brings its own: Qt then
// knows no background colour to fill around the frame with and leaves those pixels as it zeroed
// them, where the background colour goes in afterwards. The frame's colours are its own table's
// either way, and Qt decodes no further frame.
class WithoutGlobalTable : public QIODevice
{
public:
    WithoutGlobalTable(QIODevice &gif, qint64 tableBytes)
        : m_gif(gif)
        , m_tableBytes(tableBytes)
    {
        m_gif.seek(0);
        m_head = m_gif.read(GifHeadBytes);
        m_head[10] = char(quint8(m_head.at(10)) & 0x7F);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_gif.size() - m_tableBytes; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 at = pos();
        qint64 given = 0;
        if (at < m_head.size()) {
            given = std::min(maxSize, m_head.size() - at);
            std::memcpy(data, m_head.constData() + at, size_t(given));
            at += given;
        }
        if (given == maxSize)
            return given;
        if (!m_gif.seek(at + m_tableBytes))
            return given ? given : -1;
        const qint64 rest = m_gif.read(data + given, maxSize - given);
        return rest < 0 ? (given ? given : -1) : given + rest;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_gif;
    qint64 m_tableBytes;
    QByteArray m_head;
};

// The pixels around the first frame that Qt would have filled from the frame's unread table, and
// those of the frame its data never reached: transparent where the GIF has a transparent colour,
// as Qt fills them then, else the background colour, as Qt fills them for a frame that uses the
// global table. Without either Qt fills nothing, and they are black, as for any GIF. The pixels a
// frame gives are opaque, or transparent where Qt takes them for transparent, so that Qt's own
// passes over the picture, in place, do it: transparent pixels become transparent black, or show
// the background colour as they would show it through.
void defineAroundFrame(QImage &image, const GifLayout &gif, bool withoutGlobalTable)
{
    if (image.format() == QImage::Format_ARGB32) {
        // The pixels are opaque or transparent, so premultiplied they differ only where
        // transparent.
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
        image.reinterpretAsFormat(QImage::Format_ARGB32);
    } else if (withoutGlobalTable) {
        image.reinterpretAsFormat(QImage::Format_ARGB32);
        {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
            painter.fillRect(image.rect(), QColor(gif.background));
        }
        image.reinterpretAsFormat(QImage::Format_RGB32);
    }
}

// Qt's GIF decoder takes up to about 18 ns a pixel (bench/bench_pictures). Its bitmap decoder
// takes at most about 6 ns a pixel, so that the memory budget keeps every bitmap within the
// decoding budget.
constexpr double GifPixelNs = 18;

// Allocations from this size on are mappings of their own.
constexpr int MappedFrom = 1024 * 1024;

bool acceptedFormat(const QByteArray &format)
{
    return format == "bmp" || format == "dib" || format == "ico" || format == "cur" ||
        format == "gif" || format == "jpeg";
}

} // namespace

std::optional<int> openPictureFile(const QString &path, LoadError &error)
{
    const QByteArray native = files::pathToNative(path);
    // The system would take a name up to its first zero byte, which names another file.
    const int fd = native.contains('\0')
        ? -1
        : ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = LoadError::CannotOpen;
        return std::nullopt;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = LoadError::NotRegularFile;
        return std::nullopt;
    }
    return fd;
}

void usePictureMemoryBudget()
{
    // Qt 6.4 lets QT_IMAGEIO_MAXALLOC win over a limit set in code, and reads it once, when it
    // decodes its first image: both are set, and before that.
    static const bool done = [] {
        // Memory of a picture's size that Qt's decoders take is mapped on its own and goes back to
        // the system when freed. By default glibc serves blocks up to 32 MiB from the arena of the
        // thread that asks once one such block was freed, and the arenas of many decoding threads
        // would keep them all: more than the budgets bound (bench/README.md, bench_day).
        mallopt(M_MMAP_THRESHOLD, MappedFrom);
        boundAllocatorArenas();
        const int megabytes = int(PictureMemoryBudget / (1024 * 1024));
        qputenv("QT_IMAGEIO_MAXALLOC", QByteArray::number(megabytes));
        QImageReader::setAllocationLimit(megabytes);
        return true;
    }();
    Q_UNUSED(done);
}

LoadedPicture loadPicture(const QString &path)
{
    usePictureMemoryBudget();
    LoadedPicture result;
    const std::optional<int> fd = openPictureFile(path, result.error);
    if (!fd)
        return result;
    QFile file;
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        result.error = LoadError::CannotOpen;
        return result;
    }
    if (file.size() == 0) {
        result.error = LoadError::NotAPicture;
        return result;
    }

    // Qt's JPEG reader claims exactly the files that begin so; taking them here spares looking
    // through the image plugins.
    if (file.peek(2) == QByteArrayView("\xFF\xD8"))
        return loadJpeg(*fd);
    return loadFromDevice(file);
}

namespace {

// What the loader makes of a file before it decodes it: the readers set up to decode it, and what
// the decode will take. The devices wrap file, and the reader reads from them.
struct Inspection
{
    LoadError error = LoadError::None;
    QByteArray format;
    QSize size;
    qint64 decodingBytes = 0;
    bool runLength = false;
    qint64 start = 0;
    std::optional<BitmapLayout> bitmap;
    std::optional<GifLayout> gif;
    std::optional<ZeroTail> padded;
    std::optional<WithoutGlobalTable> withoutTable;
    std::optional<QImageReader> reader;
};

void inspect(QIODevice &file, Inspection &found)
{
    found.start = file.pos();
    found.padded.emplace(file); // before the reader, which may read from it to its end

    // Peeked before the reader moves through the file.
    if (file.peek(2) == QByteArrayView("BM"))
        found.bitmap = inspectBitmap(file);

    const QByteArray signature = file.peek(6);
    if (signature == QByteArrayView("GIF87a") || signature == QByteArrayView("GIF89a"))
        found.gif = inspectGif(file);
    if (found.gif && found.gif->filledFromUnreadTable && found.gif->globalTableBytes) {
        found.withoutTable.emplace(file, found.gif->globalTableBytes);
        found.withoutTable->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    QImageReader &reader = found.reader.emplace(
        found.withoutTable ? static_cast<QIODevice *>(&*found.withoutTable) : &file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    // Qt reads bitmaps itself; asking its own reader first spares loading every image plugin to
    // ask each one.
    if (found.bitmap) {
        QImageReader own(&file, "bmp");
        own.setAutoDetectImageFormat(false);
        if (own.canRead()) {
            reader.setFormat("bmp");
            reader.setDecideFormatFromContent(false);
            reader.setAutoDetectImageFormat(false);
        }
    }
    const QByteArray format = found.format = reader.format();
    if (!acceptedFormat(format)) {
        found.error = LoadError::NotAPicture;
        return;
    }
    // Qt's JPEG reader takes only files that begin as the JPEGs above do.
    if (format == "jpeg") {
        found.error = LoadError::Damaged;
        return;
    }

    if (format != "bmp")
        found.bitmap.reset();
    const std::optional<BitmapLayout> &bitmap = found.bitmap;
    found.runLength = bitmap && bitmap->runLength;
    // A top-down bitmap declares a negative height.
    const QSize size = found.size = format == "gif" && found.gif
        ? found.gif->size
        : QSize(qAbs(reader.size().width()), qAbs(reader.size().height()));
    if (!size.isValid() || size.isEmpty() || (bitmap && !bitmap->complete)) {
        found.error = LoadError::Damaged;
        return;
    }
    // Qt makes no 32-bit picture whose rows' bits would not fit in an int: the widest is some
    // 67 million pixels, where an indexed one may be four times as wide.
    if (size.width() > (std::numeric_limits<int>::max() - 31) / 32) {
        found.error = LoadError::TooLarge;
        return;
    }
    const qint64 pixels = qint64(size.width()) * size.height();
    // Qt decodes a bitmap of up to 8 bits a pixel as an indexed picture, which is alive beside its
    // 32-bit conversion.
    if (qMulOverflow(pixels, qint64(bitmap && bitmap->indexed ? 5 : 4), &found.decodingBytes) ||
        found.decodingBytes > PictureMemoryBudget ||
        (format == "gif" && GifPixelNs * double(pixels) > PictureDecodingBudgetNs)) {
        found.error = LoadError::TooLarge;
        return;
    }
}

} // namespace

PictureNeeds inspectPicture(QIODevice &device)
{
    Inspection found;
    inspect(device, found);
    return PictureNeeds {found.error, found.size, found.decodingBytes};
}

LoadedPicture loadFromDevice(QIODevice &file, const std::function<bool(qint64)> &affordable)
{
    LoadedPicture result;
    Inspection found;
    inspect(file, found);
    if (found.error != LoadError::None) {
        result.error = found.error;
        return result;
    }
    if (affordable && !affordable(found.decodingBytes)) {
        result.error = LoadError::OutOfMemory;
        return result;
    }
    QImageReader &reader = *found.reader;
    const bool runLength = found.runLength;

    QImage image;
    // Qt's reader never writes the pixels that run-length data skips (a delta, an end of line or
    // of the bitmap before the rows are full), which would show whatever the memory held. It
    // decodes into a picture it is given of the size and format it would make, so they are
    // palette colour 0, as other decoders give them.
    if (runLength) {
        image = QImage(found.size, QImage::Format_Indexed8);
        if (image.isNull()) {
            result.error = LoadError::OutOfMemory;
            return result;
        }
        image.fill(0);
    }
    if (runLength) {
        if (!found.padded->open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
            !found.padded->seek(found.start)) {
            result.error = LoadError::Damaged;
            return result;
        }
        reader.setDevice(&*found.padded);
        reader.setFormat("bmp");
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
    }
    if (!reader.read(&image) || image.isNull()) {
        result.error = LoadError::Damaged;
        return result;
    }
    if (found.format == "gif" && found.gif && found.gif->filledFromUnreadTable) {
        // Qt's handler keeps the picture it gave; let go of it first, so that the pixels are
        // changed in place and not in a copy.
        reader.setDevice(nullptr);
        defineAroundFrame(image, *found.gif, found.withoutTable.has_value());
    }
    // Indexed pictures are drawn far faster as 32-bit ones; the conversion is exact. It fails
    // where there is no memory for the 32-bit picture.
    if (!image.hasAlphaChannel() && image.format() != QImage::Format_RGB32) {
        image.convertTo(QImage::Format_RGB32);
        if (image.isNull()) {
            result.error = LoadError::OutOfMemory;
            return result;
        }
    }
    result.image = std::move(image);
    return result;
}

} // namespace pictures
