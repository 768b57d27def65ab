// The index of a JPEG's data, checked against the whole decode: whenever the input indexes and
// the check passes it, every band decoded through the index, and a part of several bands, are
// exactly the whole picture's rows; the index's positions lie in the input, in order.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QImage>

#include "Check.h"
#include "files/NativePath.h"
#include "pictures/JpegFile.h"
#include "pictures/JpegIndex.h"
#include "pictures/PictureFile.h"

namespace {

// The process id in the name gives each running fuzzer a file of its own, so several at once do
// not overwrite one another's input.
const QString &inputPath()
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("fuzz_jpegindex-%1.jpg").arg(getpid()));
    return path;
}

void removeInput()
{
    QFile::remove(inputPath());
}

// The descriptor is returned open, its offset just past the bytes written, and the caller must
// close it. O_TRUNC drops the previous input, whose tail would otherwise remain behind a shorter
// one.
int writeInput(const uint8_t *data, size_t size)
{
    const QByteArray path = files::pathToNative(inputPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == ssize_t(size));
    return fd;
}

// A hash of the input's last bytes, to choose the band height and a part.
quint32 hashOf(const uint8_t *data, size_t n)
{
    quint32 h = 2166136261u;
    // Up to 8 bytes are hashed from the start, since n - 8 would wrap round in size_t; an empty
    // input gives the starting value.
    for (size_t i = n > 8 ? n - 8 : 0; i < n; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

bool positionsInOrder(const pictures::JpegIndex &index, qsizetype size)
{
    const auto key = [](const pictures::JpegDataPosition &p) {
        // A position as a count of bits: offset 10, bit 3 gives 83. The order holds only with bits
        // of 0 to 7, which is why the bit is tested before the key.
        return qint64(p.offset) * 8 + p.bit;
    };
    qint64 last = 0;
    for (const pictures::JpegDataPosition &p : index.bands) {
        // Equal neighbours pass; a band must start on a byte of the input, while the end below may
        // lie just past the last one.
        if (p.bit > 7 || p.offset >= size || key(p) < last)
            return false;
        last = key(p);
    }
    return index.end.bit <= 7 && index.end.offset <= size && key(index.end) >= last;
}

// Needs area to lie within whole, which must be RGB888: three bytes a pixel, so the comparison
// starts at left * 3.
void checkPart(
    QByteArrayView bytes, const pictures::JpegIndex &index, const QImage &whole, const QRect &area)
{
    int next = area.top();
    const bool decoded =
        pictures::decodeJpegBands(bytes, index, area, [&](int y, const uchar *rgb) {
            FUZZ_CHECK(y == next);
            ++next;
            FUZZ_CHECK(std::memcmp(rgb, whole.constScanLine(y) + qsizetype(area.left()) * 3,
                           size_t(area.width()) * 3) == 0);
            return true;
        });
    FUZZ_CHECK(decoded);
    // Catches a decode that reports success but stops giving rows early.
    FUZZ_CHECK(next == area.bottom() + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit(removeInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const quint32 hash = hashOf(data, size);
    const int bandMcuRows = 1 + int(hash % 4);
    const std::optional<pictures::JpegIndex> index = pictures::indexJpeg(bytes, bandMcuRows);
    if (!index)
        return 0;
    FUZZ_CHECK(!index->size.isEmpty());
    // Division rounded up: 6 MCU rows in bands of 4 give (6 + 3) / 4 = 2 bands.
    FUZZ_CHECK(index->bandCount() == (index->mcuRows + bandMcuRows - 1) / bandMcuRows);
    FUZZ_CHECK(positionsInOrder(*index, bytes.size()));

    // The whole picture as the check decodes it, within the engine's budgets.
    const int fd = writeInput(data, size);
    QImage whole;
    const pictures::JpegCheck check = pictures::checkJpeg(
        fd,
        [&whole](QSize picture) {
            whole = QImage(picture, QImage::Format_RGB888);
            return whole.isNull() ? QRect() : QRect(QPoint(0, 0), picture);
        },
        [&whole](int y, const uchar *rgb) {
            std::memcpy(whole.scanLine(y), rgb, size_t(whole.width()) * 3);
            return true;
        });
    ::close(fd);
    // Input that indexes but fails the check is no error here: there is no whole picture to
    // compare with.
    if (check.error != pictures::LoadError::None || whole.isNull())
        return 0;
    FUZZ_CHECK(check.size == index->size);

    for (int band = 0; band < index->bandCount(); ++band)
        checkPart(bytes, *index, whole, index->rowsOf(band, band));
    const QSize picture = index->size;
    // left and top stay inside the picture, so at least one column and one row remain: with width
    // 10 and left 7, the part is 1 to 3 wide.
    const int left = int(hash / 5 % quint32(picture.width()));
    const int top = int(hash / 37 % quint32(picture.height()));
    checkPart(bytes, *index, whole,
        QRect(left, top, 1 + int(hash / 131 % quint32(picture.width() - left)),
            1 + int(hash / 1009 % quint32(picture.height() - top))));
    return 0;
}
