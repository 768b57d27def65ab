// Picture loading through QImageReader, with the checks that keep hostile files harmless.
#include "PictureFile.h"

#include <array>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QFile>
#include <QImageReader>
#include <QtNumeric>

#include "NativePath.h"

namespace platform {

namespace {

struct JpegLayout
{
    bool progressive = false;
    int components = 3;
    bool complete = false; // the entropy-coded data ends in an end-of-image marker
};

bool readExactly(QFile &file, char *into, qint64 size)
{
    return file.read(into, size) == size;
}

// Walks the marker segments up to the first scan, then looks for the end-of-image marker.
JpegLayout inspectJpeg(QFile &file)
{
    JpegLayout layout;
    file.seek(2); // after the start-of-image marker
    std::array<unsigned char, 10> head {};
    for (;;) {
        if (!readExactly(file, reinterpret_cast<char *>(head.data()), 2) || head[0] != 0xFF)
            return layout;
        const unsigned char marker = head[1];
        if (marker == 0xFF) { // fill byte
            file.seek(file.pos() - 1);
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        if (!readExactly(file, reinterpret_cast<char *>(head.data()), 2))
            return layout;
        const int length = head[0] << 8 | head[1];
        if (length < 2)
            return layout;
        const qint64 next = file.pos() + length - 2;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!readExactly(file, reinterpret_cast<char *>(head.data()), 6))
                return layout;
            layout.progressive =
                marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            layout.components = head[5];
        }
        if (marker == 0xDA)
            break;
        if (!file.seek(next))
            return layout;
    }
    // In entropy-coded data 0xFF is always followed by 0x00, a restart marker or a real marker,
    // so the first 0xFF 0xD9 after the first scan header is the end of the image.
    std::array<char, 65536> buffer {};
    bool afterFF = false;
    for (;;) {
        const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
        if (got <= 0)
            return layout;
        const QByteArrayView chunk(buffer.data(), got);
        if (afterFF && chunk.front() == char(0xD9)) {
            layout.complete = true;
            return layout;
        }
        if (chunk.indexOf(QByteArrayView("\xFF\xD9", 2)) >= 0) {
            layout.complete = true;
            return layout;
        }
        afterFF = chunk.back() == char(0xFF);
    }
}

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
};

// Qt's decoder shows a cut-off bitmap with its missing rows black, and a tiny file that declares
// a huge bitmap would take that much memory for nothing. The header's fields are anything a file
// says, so the arithmetic on them is checked.
BitmapLayout inspectBitmap(QFile &file)
{
    BitmapLayout layout;
    const QByteArray head = file.peek(34);
    if (head.size() < 26)
        return layout;
    const qint64 dataOffset = littleEndian(head, 10, 4);
    const quint32 headerSize = littleEndian(head, 14, 4);
    qint64 width, height, bitsPerPixel;
    quint32 compression = 0;
    if (headerSize == 12) { // the OS/2 header
        width = littleEndian(head, 18, 2);
        height = littleEndian(head, 20, 2);
        bitsPerPixel = littleEndian(head, 24, 2);
    } else {
        if (headerSize < 16 || head.size() < 30)
            return layout;
        width = qint32(littleEndian(head, 18, 4));
        height = qint32(littleEndian(head, 22, 4));
        bitsPerPixel = littleEndian(head, 28, 2);
        if (headerSize >= 20) {
            if (head.size() < 34)
                return layout;
            compression = littleEndian(head, 30, 4);
        }
    }
    layout.indexed = bitsPerPixel <= 8;
    // Run-length encoded rows have no fixed size; the decoder stops where their data ends.
    if (compression != 0 && compression != 3) {
        layout.complete = true;
        return layout;
    }
    qint64 rowBits, dataBytes, end;
    if (qMulOverflow(qAbs(width), bitsPerPixel, &rowBits) ||
        qMulOverflow((rowBits + 31) / 32 * 4, qAbs(height), &dataBytes) ||
        qAddOverflow(dataOffset, dataBytes, &end))
        return layout;
    layout.complete = file.size() >= end;
    return layout;
}

bool acceptedFormat(const QByteArray &format)
{
    return format == "bmp" || format == "dib" || format == "ico" || format == "cur" ||
        format == "gif" || format == "jpeg";
}

// Opens without blocking (a FIFO with no writer would wait forever) and without following the
// path twice, so the file that is checked is the file that is read.
std::optional<int> openRegularFile(const QString &path, LoadError &error)
{
    const QByteArray native = pathToNative(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

} // namespace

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
    const std::optional<int> fd = openRegularFile(path, result.error);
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

    // Qt's decoders fill a cut-off JPEG with grey and a cut-off bitmap with black and report
    // success, so their layout is read first; the reader then starts from the beginning.
    std::optional<JpegLayout> jpeg;
    if (file.peek(2) == QByteArrayView("\xFF\xD8", 2)) {
        jpeg = inspectJpeg(file);
        file.seek(0);
    }
    std::optional<BitmapLayout> bitmap;
    if (file.peek(2) == QByteArrayView("BM"))
        bitmap = inspectBitmap(file);

    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    if (!acceptedFormat(format)) {
        result.error = LoadError::NotAPicture;
        return result;
    }
    if (format != "bmp")
        bitmap.reset();
    // A top-down bitmap declares a negative height.
    const QSize size(qAbs(reader.size().width()), qAbs(reader.size().height()));
    const bool cutShort =
        (format == "jpeg" && !(jpeg && jpeg->complete)) || (bitmap && !bitmap->complete);
    if (!size.isValid() || size.isEmpty() || cutShort) {
        result.error = LoadError::Damaged;
        return result;
    }
    const qint64 pixels = qint64(size.width()) * size.height();
    qint64 bytes;
    // Qt decodes a bitmap of up to 8 bits a pixel as an indexed picture, which is alive beside its
    // 32-bit conversion.
    if (qMulOverflow(pixels, qint64(bitmap && bitmap->indexed ? 5 : 4), &bytes)) {
        result.error = LoadError::TooLarge;
        return result;
    }
    // A progressive JPEG is decoded through a buffer of all its coefficients: two bytes for each
    // of the 64 coefficients of every 8 x 8 block of every component.
    if (jpeg && jpeg->progressive)
        bytes += pixels * 2 * jpeg->components;
    if (bytes > PictureMemoryBudget) {
        result.error = LoadError::TooLarge;
        return result;
    }

    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        result.error = LoadError::Damaged;
        return result;
    }
    // Indexed and 24-bit pictures are drawn far faster as 32-bit ones; the conversion is exact.
    if (!image.hasAlphaChannel() && image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_RGB32);
    result.image = std::move(image);
    return result;
}

} // namespace platform
