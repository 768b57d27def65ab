// Picture loading: QImageReader decides the format and decodes bitmaps, icons and GIFs; JPEGs go
// to libjpeg. The checks around both keep hostile files harmless.
#include "PictureFile.h"

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QtNumeric>

#include "JpegFile.h"
#include "NativePath.h"

namespace platform {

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

// Qt's GIF decoder takes up to about 18 ns a pixel (bench/bench_pictures). Its bitmap decoder
// takes at most about 6 ns a pixel, so that the memory budget keeps every bitmap within the
// decoding budget.
constexpr double GifPixelNs = 18;

bool acceptedFormat(const QByteArray &format)
{
    return format == "bmp" || format == "dib" || format == "ico" || format == "cur" ||
        format == "gif" || format == "jpeg";
}

} // namespace

std::optional<int> openPictureFile(const QString &path, LoadError &error)
{
    const QByteArray native = pathToNative(path);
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

LoadedPicture loadFromDevice(QIODevice &file)
{
    LoadedPicture result;
    const qint64 start = file.pos();
    ZeroTail padded(file); // before the reader, which may read from it to its end

    // Peeked before the reader moves through the file.
    std::optional<BitmapLayout> bitmap;
    if (file.peek(2) == QByteArrayView("BM"))
        bitmap = inspectBitmap(file);

    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    // Qt reads bitmaps itself; asking its own reader first spares loading every image plugin to
    // ask each one.
    if (bitmap) {
        QImageReader own(&file, "bmp");
        own.setAutoDetectImageFormat(false);
        if (own.canRead()) {
            reader.setFormat("bmp");
            reader.setDecideFormatFromContent(false);
            reader.setAutoDetectImageFormat(false);
        }
    }
    const QByteArray format = reader.format();
    if (!acceptedFormat(format)) {
        result.error = LoadError::NotAPicture;
        return result;
    }
    // Qt's JPEG reader takes only files that begin as the JPEGs above do.
    if (format == "jpeg") {
        result.error = LoadError::Damaged;
        return result;
    }

    if (format != "bmp")
        bitmap.reset();
    const bool runLength = bitmap && bitmap->runLength;
    // A top-down bitmap declares a negative height.
    const QSize size(qAbs(reader.size().width()), qAbs(reader.size().height()));
    if (!size.isValid() || size.isEmpty() || (bitmap && !bitmap->complete)) {
        result.error = LoadError::Damaged;
        return result;
    }
    const qint64 pixels = qint64(size.width()) * size.height();
    qint64 bytes;
    // Qt decodes a bitmap of up to 8 bits a pixel as an indexed picture, which is alive beside its
    // 32-bit conversion.
    if (qMulOverflow(pixels, qint64(bitmap && bitmap->indexed ? 5 : 4), &bytes) ||
        bytes > PictureMemoryBudget ||
        (format == "gif" && GifPixelNs * double(pixels) > PictureDecodingBudgetNs)) {
        result.error = LoadError::TooLarge;
        return result;
    }

    QImage image;
    // Qt's reader never writes the pixels that run-length data skips (a delta, an end of line or
    // of the bitmap before the rows are full), which would show whatever the memory held. It
    // decodes into a picture it is given of the size and format it would make, so they are
    // palette colour 0, as other decoders give them.
    if (runLength) {
        image = QImage(size, QImage::Format_Indexed8);
        if (image.isNull()) {
            result.error = LoadError::OutOfMemory;
            return result;
        }
        image.fill(0);
    }
    if (runLength) {
        if (!padded.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !padded.seek(start)) {
            result.error = LoadError::Damaged;
            return result;
        }
        reader.setDevice(&padded);
        reader.setFormat("bmp");
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
    }
    if (!reader.read(&image) || image.isNull()) {
        result.error = LoadError::Damaged;
        return result;
    }
    // Indexed pictures are drawn far faster as 32-bit ones; the conversion is exact.
    if (!image.hasAlphaChannel() && image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_RGB32);
    result.image = std::move(image);
    return result;
}

} // namespace platform
