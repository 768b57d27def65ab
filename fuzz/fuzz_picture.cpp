// Opening a picture as Pelorin opens one: the input written to a file and loaded through the
// loader's regular-file and budget checks; decoded again as its kept bytes are, into memory that
// held other bytes, which must give the same verdict and pixels; the window fitted around the
// picture; the picture saved as a bitmap and loaded again, which must give back exactly what was
// saved. A JPEG is also checked as a picture kept as its bytes is, which must refuse what loading
// refuses and give the same pixels for the parts it decodes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <sanitizer/allocator_interface.h>

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include "Check.h"
#include "pictures/BitmapFile.h"
#include "pictures/Engine.h"
#include "pictures/JpegFile.h"
#include "files/NativePath.h"
#include "pictures/PictureFile.h"
#include "viewer/WindowFit.h"

namespace {

struct Files
{
    QString input;
    QString saved;
};

Files &fuzzFiles()
{
    static Files f {
        QDir::temp().filePath(QStringLiteral("fuzz_picture-%1.in").arg(getpid())),
        QDir::temp().filePath(QStringLiteral("fuzz_picture-%1.bmp").arg(getpid())),
    };
    return f;
}

void removeFiles()
{
    QFile::remove(fuzzFiles().input);
    QFile::remove(fuzzFiles().saved);
}

void writeInput(const uint8_t *data, size_t size)
{
    const QByteArray path = files::pathToNative(fuzzFiles().input);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == ssize_t(size));
    ::close(fd);
}

// While a decode runs, the blocks the allocator hands out hold this byte, so that pixels a decoder
// never writes make an input's two decodes differ: zeros in the first, ones in the second, two
// palette indices that show in two colours wherever the palette has both (past its end every
// index shows black). Only blocks of the allocator's own size classes: larger ones come straight
// from the system, and calloc counts on those being zero.
std::atomic<int> fillByte {-1};
constexpr size_t LargestFilled = 64 * 1024;

void filled(const volatile void *block, size_t size)
{
    const int byte = fillByte.load(std::memory_order_relaxed);
    if (byte >= 0 && size <= LargestFilled)
        std::memset(const_cast<void *>(block), byte, size);
}

void freed(const volatile void *) { }

template<typename Decode>
pictures::LoadedPicture decodedAmid(int byte, Decode decode)
{
    fillByte = byte;
    pictures::LoadedPicture decoded = decode();
    fillByte = -1;
    return decoded;
}

// The input decoded again as a picture's kept bytes are: a JPEG by libjpeg from the file, any
// other by Qt from memory.
pictures::LoadedPicture decodedAgain(const uint8_t *data, size_t size)
{
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        return pictures::loadPicture(fuzzFiles().input);
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return pictures::loadFromDevice(buffer);
}

// The window fitted around the picture on a 96-dpi screen (15 twips a pixel), from a window with
// a frame of 120 by 690 twips: a picture that fits is never refused, and the inner area becomes
// exactly its size.
void checkFit(QSize picture)
{
    constexpr double TwipsPerPixel = 15;
    const QRectF outer(1200, 900, 4000, 3000);
    const QSizeF inner(4000 - 120, 3000 - 690);
    const QSizeF box(picture.width() * TwipsPerPixel, picture.height() * TwipsPerPixel);
    const std::optional<QRectF> fitted = fittedWindow(outer, inner, box);
    constexpr double Largest = 1 << 24;
    const bool fits = box.width() + 120 <= Largest && box.height() + 690 <= Largest;
    FUZZ_CHECK(fitted.has_value() == fits);
    if (!fitted)
        return;
    FUZZ_CHECK(fitted->topLeft() == outer.topLeft());
    FUZZ_CHECK(fitted->width() - 120 == box.width());
    FUZZ_CHECK(fitted->height() - 690 == box.height());
}

// What the bitmap must hold: the picture over a white background, as a picture box shows it.
QImage opaque(const QImage &picture)
{
    if (picture.format() == QImage::Format_RGB32)
        return picture;
    QImage expected(picture.size(), QImage::Format_RGB32);
    expected.fill(qRgb(255, 255, 255));
    QPainter painter(&expected);
    painter.drawImage(0, 0, picture);
    return expected;
}

// What the pictures made from the decodes are kept by: one for the run, whose threads never start.
pictures::Engine &engine()
{
    static pictures::Engine one;
    return one;
}

void checkSavedAgain(const QImage &picture)
{
    // The round trip checks the writer's rows and pieces; larger pictures take the same path,
    // only slower.
    if (qint64(picture.width()) * picture.height() > 4 * 1024 * 1024)
        return;
    QString reason;
    const pictures::OpaqueImage image {
        pictures::pictureFromImage(engine(), picture), qRgb(255, 255, 255), picture.size()};
    FUZZ_CHECK(pictures::SavePicture(image, fuzzFiles().saved, &reason));
    const pictures::LoadedPicture again = pictures::loadPicture(fuzzFiles().saved);
    FUZZ_CHECK(again.error == pictures::LoadError::None);
    FUZZ_CHECK(again.image.size() == picture.size());
    FUZZ_CHECK(again.image.format() == QImage::Format_RGB32);
    FUZZ_CHECK(again.image == opaque(picture));
}

// Whether the rows a JPEG decode gave for area are those of the whole picture.
struct PartRows
{
    QRect area;
    const QImage &picture;
    int given = 0;
    bool same = true;

    pictures::JpegRowSink sink()
    {
        return [this](int y, const uchar *rgb) {
            same = same && !picture.isNull() && y == area.top() + given &&
                std::memcmp(
                    rgb, picture.constScanLine(y) + area.left() * 3, size_t(area.width()) * 3) == 0;
            ++given;
            return true;
        };
    }
    bool whole() const { return same && given == area.height(); }
};

// The check with a part wanted gives loading's verdict, that part's rows, and the file's bytes up
// to the end of the image, from which another part decodes as in the whole picture.
void checkKept(const uint8_t *data, size_t size, const pictures::LoadedPicture &loaded)
{
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return;
    const QByteArray path = files::pathToNative(fuzzFiles().input);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    QSize told;
    PartRows middle {QRect(), loaded.image};
    const pictures::JpegCheck check = pictures::checkJpeg(
        fd,
        [&told, &middle](QSize picture) {
            told = picture;
            middle.area = QRect(picture.width() / 3, picture.height() / 3,
                qMax(1, picture.width() / 3), qMax(1, picture.height() / 3));
            return middle.area;
        },
        middle.sink());
    ::close(fd);
    FUZZ_CHECK(check.error == loaded.error);
    if (check.error != pictures::LoadError::None) {
        FUZZ_CHECK(check.bytes.isEmpty());
        return;
    }
    FUZZ_CHECK(told == loaded.image.size() && check.size == told);
    FUZZ_CHECK(middle.whole());
    FUZZ_CHECK(qsizetype(size) >= check.bytes.size() &&
        std::memcmp(data, check.bytes.constData(), size_t(check.bytes.size())) == 0);
    const QSize picture = check.size;
    PartRows corner {
        QRect(picture.width() / 2, picture.height() / 2, picture.width() - picture.width() / 2,
            picture.height() - picture.height() / 2),
        loaded.image};
    FUZZ_CHECK(pictures::decodeJpeg(check.bytes, corner.area, corner.sink()));
    FUZZ_CHECK(corner.whole());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps argc by reference; libFuzzer's own arguments are no business of Qt's.
    static int argc = 1;
    static char name[] = "fuzz_picture";
    static char *argv[] = {name, nullptr};
    // Made once and kept to the end: destroyed among the static objects, it would outlive Qt's.
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    Q_UNUSED(app);
    std::atexit(removeFiles);
    FUZZ_CHECK(__sanitizer_install_malloc_and_free_hooks(filled, freed));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeInput(data, size);
    const pictures::LoadedPicture loaded =
        decodedAmid(0x00, [] { return pictures::loadPicture(fuzzFiles().input); });
    // Small pictures only, as for the round trip: the larger ones take the same path, slower.
    if (qint64(loaded.image.width()) * loaded.image.height() <= 4 * 1024 * 1024) {
        const pictures::LoadedPicture again =
            decodedAmid(0x01, [data, size] { return decodedAgain(data, size); });
        FUZZ_CHECK(again.error == loaded.error);
        FUZZ_CHECK(again.image == loaded.image);
        checkKept(data, size, loaded);
    }
    if (loaded.error != pictures::LoadError::None) {
        FUZZ_CHECK(loaded.image.isNull());
        return 0;
    }
    FUZZ_CHECK(!loaded.image.isNull());
    FUZZ_CHECK(qint64(loaded.image.sizeInBytes()) <= pictures::PictureMemoryBudget);
    checkFit(loaded.image.size());
    checkSavedAgain(loaded.image);
    return 0;
}
