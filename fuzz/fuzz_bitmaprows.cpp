// Reading a bitmap's rows where they lie, checked against the loader: whenever both take an
// input, the rows of the whole picture and of a part of it are exactly the loader's pixels, in
// its format; and rows are given from the top of the part, each once, until the sink says stop.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>

#include "Check.h"
#include "pictures/BitmapRows.h"
#include "files/NativePath.h"
#include "pictures/PictureFile.h"

namespace {

const QString &inputPath()
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("fuzz_bitmaprows-%1.bmp").arg(getpid()));
    return path;
}

void removeInput()
{
    QFile::remove(inputPath());
}

void writeInput(const uint8_t *data, size_t size)
{
    const QByteArray path = files::pathToNative(inputPath());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == ssize_t(size));
    ::close(fd);
}

// The loader's pixel at (x, y) as a 4-byte pixel of its format: an opaque one with its top byte
// set, as QImage itself gives it.
QRgb loaderPixel(const QImage &image, int x, int y)
{
    const QRgb p = reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
    return image.format() == QImage::Format_RGB32 ? p | 0xFF000000 : p;
}

// A part of the picture chosen by the input's last bytes.
QRect partOf(QSize size, const uint8_t *data, size_t n)
{
    quint32 h = 2166136261u;
    for (size_t i = n > 8 ? n - 8 : 0; i < n; ++i)
        h = (h ^ data[i]) * 16777619u;
    const int left = int(h % quint32(size.width()));
    const int top = int(h / 7 % quint32(size.height()));
    const int width = 1 + int(h / 131 % quint32(size.width() - left));
    const int height = 1 + int(h / 1009 % quint32(size.height() - top));
    return QRect(left, top, width, height);
}

void checkPart(QByteArrayView bytes, const pictures::BitmapRows &layout, const QImage &image,
    const QRect &area)
{
    int next = area.top();
    const bool read = pictures::readBitmapRows(bytes, layout, area, [&](int y, const QRgb *row) {
        FUZZ_CHECK(y == next);
        ++next;
        for (int x = 0; x < area.width(); ++x)
            FUZZ_CHECK(row[x] == loaderPixel(image, area.left() + x, y));
        return true;
    });
    FUZZ_CHECK(read);
    FUZZ_CHECK(next == area.bottom() + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_bitmaprows";
    static char *argv[] = {name, nullptr};
    // Made once and kept to the end: destroyed among the static objects, it would outlive Qt's.
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    Q_UNUSED(app);
    std::atexit(removeInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<pictures::BitmapRows> layout = pictures::bitmapRows(bytes);
    if (!layout)
        return 0;
    const QSize picture = layout->size;
    FUZZ_CHECK(!picture.isEmpty());
    FUZZ_CHECK(layout->format == QImage::Format_RGB32 || layout->format == QImage::Format_ARGB32);

    // Areas outside the picture are refused, and a sink that says stop is not called again.
    FUZZ_CHECK(!pictures::readBitmapRows(bytes, *layout, QRect(0, 0, picture.width() + 1, 1),
        [](int, const QRgb *) { return true; }));
    FUZZ_CHECK(!pictures::readBitmapRows(
        bytes, *layout, QRect(0, 0, 0, 0), [](int, const QRgb *) { return true; }));
    int calls = 0;
    FUZZ_CHECK(!pictures::readBitmapRows(
        bytes, *layout, QRect(QPoint(0, 0), picture), [&calls](int, const QRgb *) {
            ++calls;
            return false;
        }));
    FUZZ_CHECK(calls == 1);

    writeInput(data, size);
    const pictures::LoadedPicture loaded = pictures::loadPicture(inputPath());
    // The loader may refuse what is too large for it; the rows are still read the same way.
    if (loaded.error != pictures::LoadError::None)
        return 0;
    FUZZ_CHECK(loaded.image.size() == picture);
    FUZZ_CHECK(loaded.image.format() == layout->format);
    checkPart(bytes, *layout, loaded.image, QRect(QPoint(0, 0), picture));
    checkPart(bytes, *layout, loaded.image, partOf(picture, data, size));
    return 0;
}
