// Opening a picture file: telling its kind, checking it, keeping its bytes; and pictures pasted.
#include "PictureData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>

#include "JpegFile.h"
#include "files/NativeFile.h"

namespace pictures {

namespace {

// Read of a file that is not a JPEG to tell its kind: more than any bitmap's headers and palette.
constexpr qint64 BitmapHeadBytes = 4096;

// Reads up to size bytes of fd from its start.
QByteArray readStart(int fd, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    bytes.truncate(qsizetype(std::max<qint64>(0, files::readAllAt(fd, bytes.data(), size, 0))));
    return bytes;
}

} // namespace

OpenedPicture openWithScans(
    Engine &engine, const QString &path, const std::function<QRect(QSize, bool)> &inView)
{
    OpenedPicture result;
    usePictureMemoryBudget();
    const std::optional<int> fd = openPictureFile(path, result.error);
    if (!fd)
        return result;
    const auto closeFile = qScopeGuard([&fd] {
        // Its bytes are kept by now: the file's pages read into the page cache would only count
        // against the memory group, up to its limit.
        ::posix_fadvise(*fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(*fd);
    });
    struct stat info
    {
    };
    if (::fstat(*fd, &info) != 0) {
        result.error = LoadError::CannotOpen;
        return result;
    }
    if (info.st_size == 0) {
        result.error = LoadError::NotAPicture;
        return result;
    }
    unsigned char start[2] = {};
    if (files::readAllAt(*fd, reinterpret_cast<char *>(start), 2, 0) == 2 && start[0] == 0xFF &&
        start[1] == 0xD8) {
        std::shared_ptr<PictureData> data;
        std::optional<Reservation> working;
        std::optional<TileFiller> filler;
        std::vector<std::pair<int, QImage>> tiles;
        const auto wanted = [&](const JpegHeader &header) {
            const QSize size = header.size;
            data = std::make_shared<PictureData>(
                engine.state(), size, Kind::Jpeg, QImage::Format_RGB888);
            const QRect view = inView ? inView(size, header.severalScans) : QRect();
            const QRect pixels = data->pixelsOf(data->tilesOf(view));
            // What the check takes (libjpeg's strips, a file of several scans its coefficients
            // too, and the bytes it keeps), and the tiles in view.
            working.emplace(engine.state()->working,
                header.checkingBytes + qint64(pixels.width()) * pixels.height() * 3);
            if (!working->held())
                return QRect();
            filler.emplace(*data, pixels,
                [&tiles](int index, QImage tile) { tiles.emplace_back(index, std::move(tile)); });
            return pixels;
        };
        JpegCheck check = checkJpeg(*fd, wanted,
            [&filler](int y, const uchar *row) { return filler && filler->row(y, row); });
        if (check.error != LoadError::None) {
            result.error = check.error;
            return result;
        }
        if (!data || !working || !working->held()) {
            result.error = LoadError::OutOfMemory;
            return result;
        }
        data->workingBytes = check.workingBytes;
        data->source =
            PictureSource::keep(engine.sources(), std::move(check.bytes), &result.cacheFailure);
        if (!data->source) {
            result.error = LoadError::NotKept;
            return result;
        }
        insertTiles(*data, tiles);
        result.picture = Picture(std::move(data));
        return result;
    }

    // Other pictures are their pixels, or smaller.
    if (info.st_size > PictureMemoryBudget) {
        result.error = LoadError::TooLarge;
        return result;
    }
    std::shared_ptr<PictureData> data;
    QImage whole;
    // An uncompressed bitmap's rows are read where they lie when drawn: its header tells where,
    // and its bytes go to be kept a piece at a time, never whole in memory beyond the sources'
    // share.
    const QByteArray head = readStart(*fd, std::min<qint64>(info.st_size, BitmapHeadBytes));
    if (std::optional<BitmapRows> rows = bitmapRows(head, info.st_size)) {
        data = std::make_shared<PictureData>(engine.state(), rows->size, Kind::Rows, rows->format);
        data->rows = std::move(rows);
        data->source =
            PictureSource::keepFrom(engine.sources(), *fd, info.st_size, &result.cacheFailure);
        if (!data->source) {
            result.error =
                result.cacheFailure == CacheFailure::None ? LoadError::Damaged : LoadError::NotKept;
            return result;
        }
    } else {
        // GIFs, icons and compressed bitmaps are decoded whole from the file's bytes: the
        // picture the header declares and those bytes are reserved before either is read.
        QFile file;
        if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            result.error = LoadError::CannotOpen;
            return result;
        }
        const PictureNeeds needs = inspectPicture(file);
        file.close();
        if (needs.error != LoadError::None) {
            result.error = needs.error;
            return result;
        }
        const Reservation working(
            engine.state()->working, needs.decodingBytes + qint64(info.st_size));
        if (!working.held()) {
            result.error = LoadError::OutOfMemory;
            return result;
        }
        QByteArray bytes = readStart(*fd, info.st_size);
        // The file may have changed since its header was read: no more than was reserved.
        LoadedPicture loaded = decodeWithQt(
            bytes, [&needs](qint64 decoding) { return decoding <= needs.decodingBytes; });
        if (loaded.error != LoadError::None) {
            result.error = loaded.error;
            return result;
        }
        whole = std::move(loaded.image);
        data = std::make_shared<PictureData>(
            engine.state(), whole.size(), Kind::Whole, whole.format());
        data->source =
            PictureSource::keep(engine.sources(), std::move(bytes), &result.cacheFailure);
        if (!data->source) {
            result.error = LoadError::NotKept;
            return result;
        }
    }
    if (!whole.isNull()) {
        std::lock_guard lock(engine.state()->pixels.lock);
        engine.state()->pixels.insert(*data, 0, std::move(whole));
    } else if (inView) {
        data->decodeMissing(inView(data->size, false));
    }
    result.picture = Picture(std::move(data));
    return result;
}

OpenedPicture openPicture(
    Engine &engine, const QString &path, const std::function<QRect(QSize)> &inView)
{
    return openWithScans(
        engine, path, [&inView](QSize size, bool) { return inView ? inView(size) : QRect(); });
}

Picture pictureFromImage(Engine &engine, const QImage &image)
{
    if (image.isNull())
        return Picture();
    const QImage pixels = image.convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pixels.isNull())
        return Picture();
    auto data =
        std::make_shared<PictureData>(engine.state(), pixels.size(), Kind::Raw, pixels.format());
    data->rawBytesPerLine = pixels.bytesPerLine();
    // Past the budget the interface's thread, which pastes, writes nothing: the window shows from
    // the pixels in memory while a worker puts them in the cache file.
    data->source = PictureSource::keepWithoutWaiting(engine.sources(),
        QByteArray(
            reinterpret_cast<const char *>(pixels.constBits()), qsizetype(pixels.sizeInBytes())));
    // Its pixels are here already: in the cache as far as it takes them.
    data->decodeMissing(QRect(QPoint(0, 0), pixels.size()));
    return Picture(std::move(data));
}

} // namespace pictures
