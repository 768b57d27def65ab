// The decodes of a picture's parts from its kept bytes, into tiles of the cache.
#include "PictureData.h"

#include <algorithm>
#include <cstring>

#include <QBuffer>

#include "JpegFile.h"

namespace pictures {

namespace {

// A JPEG's parts from this row down are decoded through the index of its data: above it, the
// decode from the file's start is about as quick as making the index.
constexpr int IndexedFrom = 2 * TileHeight;

} // namespace

void insertTiles(
    PictureData &picture, std::vector<std::pair<int, QImage>> &tiles, TilesInView::State *view)
{
    PixelCache &cache = picture.engine->pixels;
    std::lock_guard lock(cache.lock);
    for (auto &[index, image] : tiles) {
        if (view && view->gone)
            break;
        if (view)
            cache.hold(*view, picture, index);
        cache.insert(picture, index, std::move(image), view);
    }
    tiles.clear();
}

// Decodes a picture Qt reads, from its bytes, with the loader's checks.
LoadedPicture decodeWithQt(QByteArrayView bytes, const std::function<bool(qint64)> &affordable)
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return loadFromDevice(buffer, affordable);
}

PictureData::PictureData(std::shared_ptr<Engine::State> owner, QSize pictureSize, Kind pictureKind,
    QImage::Format pictureFormat)
    : engine(std::move(owner))
    , size(pictureSize)
    , kind(pictureKind)
    , format(pictureFormat)
{
    tileSize = kind == Kind::Whole ? size : QSize(TileWidth, TileHeight);
    columns = (size.width() + tileSize.width() - 1) / tileSize.width();
    tileRows = (size.height() + tileSize.height() - 1) / tileSize.height();
    tiles.resize(size_t(columns) * size_t(tileRows));
}

PictureData::~PictureData()
{
    if (!engine)
        return;
    std::lock_guard lock(engine->pixels.lock);
    engine->pixels.forget(*this);
}

QRect PictureData::tilesOf(const QRect &area) const
{
    const QRect a = area.intersected(QRect(QPoint(0, 0), size));
    if (a.isEmpty())
        return QRect();
    return QRect(QPoint(a.left() / tileSize.width(), a.top() / tileSize.height()),
        QPoint(a.right() / tileSize.width(), a.bottom() / tileSize.height()));
}

QRect PictureData::pixelsOf(const QRect &tileSpan) const
{
    return QRect(QPoint(tileSpan.left() * tileSize.width(), tileSpan.top() * tileSize.height()),
        QPoint((tileSpan.right() + 1) * tileSize.width() - 1,
            (tileSpan.bottom() + 1) * tileSize.height() - 1))
        .intersected(QRect(QPoint(0, 0), size));
}

qint64 PictureData::bytesRead(const QRect &area) const
{
    if (source->inMemory())
        return 0;
    const qint64 band = std::min(area.height(), TileHeight);
    switch (kind) {
    case Kind::Rows:
        return band * rows->rowBytes;
    case Kind::Raw:
        return band * rawBytesPerLine;
    case Kind::Jpeg:
    case Kind::Whole:
        break;
    }
    return source->size();
}

bool PictureData::decodeBand(
    const QRect &band, const std::function<bool(int, const uchar *)> &sink) const
{
    if (kind == Kind::Raw) {
        const PictureSource::View view =
            source->view(band.top() * rawBytesPerLine, band.height() * rawBytesPerLine);
        const QByteArrayView bytes = view.bytes();
        for (int y = band.top(); y <= band.bottom(); ++y) {
            const qint64 at = (y - band.top()) * rawBytesPerLine + qint64(band.left()) * 4;
            if (at + qint64(band.width()) * 4 > bytes.size())
                return false;
            if (!sink(y, reinterpret_cast<const uchar *>(bytes.data() + at)))
                return false;
        }
        return true;
    }
    if (!QRect(QPoint(0, 0), size).contains(band))
        return false;
    // The band's rows as a bitmap of their own: the file's rows run from the bottom up unless
    // topDown says otherwise.
    BitmapRows part = *rows;
    part.size.setHeight(band.height());
    part.dataOffset = 0;
    const int first = rows->topDown ? band.top() : size.height() - 1 - band.bottom();
    const PictureSource::View view =
        source->view(rows->dataOffset + first * rows->rowBytes, band.height() * rows->rowBytes);
    return readBitmapRows(view.bytes(), part, band.translated(0, -band.top()),
        [&sink, &band](int y, const QRgb *row) {
            return sink(y + band.top(), reinterpret_cast<const uchar *>(row));
        });
}

bool PictureData::decodeRows(
    const QRect &area, const std::function<bool(int, const uchar *)> &sink) const
{
    if (kind == Kind::Rows || kind == Kind::Raw) {
        // Read a band at a time, so that a whole picture going by (Save) never takes more.
        for (int top = area.top(); top <= area.bottom(); top += TileHeight) {
            const QRect band(
                area.left(), top, area.width(), std::min(TileHeight, area.bottom() + 1 - top));
            if (!decodeBand(band, sink))
                return false;
        }
        return true;
    }
    const PictureSource::View view = source->view();
    const QByteArrayView bytes = view.bytes();
    if (bytes.isEmpty())
        return false;
    if (kind == Kind::Jpeg) {
        // Through the index where it is made, from the file's start when the index fails.
        if (const JpegIndex *index = jpegIndexFor(area);
            index && decodeJpegBands(bytes, *index, area, sink)) {
            if (engine)
                ++engine->bandDecodes;
            return true;
        }
        return decodeJpeg(bytes, area, sink);
    }
    const LoadedPicture loaded = decodeWithQt(bytes);
    if (loaded.error != LoadError::None || loaded.image.size() != size ||
        loaded.image.format() != format)
        return false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (!sink(y, loaded.image.constScanLine(y) + qsizetype(area.left()) * 4))
            return false;
    }
    return true;
}

bool PictureData::decodeMissing(const QRect &area, TilesInView::State *view)
{
    const auto goneFrom = [view] { return view && view->gone; };
    if (goneFrom())
        return false;
    QRect span;
    {
        std::lock_guard lock(engine->pixels.lock);
        const QRect all = tilesOf(area);
        // The bounding box of the missing tiles.
        for (int r = all.top(); r <= all.bottom(); ++r) {
            for (int c = all.left(); c <= all.right(); ++c) {
                if (!engine->pixels.has(*this, r * columns + c))
                    span |= QRect(c, r, 1, 1);
            }
        }
    }
    if (span.isEmpty())
        return true;
    if (kind == Kind::Whole) {
        const Reservation working(engine->working,
            qint64(size.width()) * size.height() * 5 + bytesRead(QRect(QPoint(0, 0), size)));
        // The view may have let go while the decode waited for its memory.
        if (!working.held() || goneFrom())
            return false;
        QImage image = decodeWhole();
        if (image.isNull())
            return false;
        ++engine->tilesDecoded;
        std::vector<std::pair<int, QImage>> whole;
        whole.emplace_back(0, std::move(image));
        insertTiles(*this, whole, view);
        return true;
    }
    const QRect pixels = pixelsOf(span);
    if (kind == Kind::Jpeg && pixels.top() >= IndexedFrom)
        makeJpegIndex();
    const Reservation working(engine->working,
        workingBytes + qint64(pixels.width()) * pixels.height() * bytesPerPixel(format) +
            bytesRead(pixels) + bandStreamBytes(pixels));
    if (!working.held() || goneFrom())
        return false;
    std::vector<std::pair<int, QImage>> done;
    TileFiller filler(*this, pixels, [&](int index, QImage tile) {
        done.emplace_back(index, std::move(tile));
        // Handed to the cache a band at a time, so that a long part shows as it comes.
        if (int(done.size()) == span.width())
            insertTiles(*this, done, view);
    });
    const bool decoded = decodeRows(
        pixels, [&](int y, const uchar *row) { return !goneFrom() && filler.row(y, row); });
    insertTiles(*this, done, view);
    return decoded;
}

const JpegIndex *PictureData::jpegIndexFor(const QRect &area) const
{
    if (area.top() < IndexedFrom)
        return nullptr;
    std::lock_guard lock(m_indexLock);
    return m_jpegIndex ? &*m_jpegIndex : nullptr;
}

void PictureData::makeJpegIndex()
{
    {
        std::lock_guard lock(m_indexLock);
        if (m_indexTried)
            return;
    }
    // Not waited for under the lock: a decode holding memory may be reading the index.
    const Reservation reading(engine->working, bytesRead(QRect(QPoint(0, 0), size)));
    if (!reading.held())
        return;
    std::lock_guard lock(m_indexLock);
    if (m_indexTried)
        return;
    const PictureSource::View view = source->view();
    if (view.bytes().isEmpty())
        return; // tried again with the next part
    m_indexTried = true;
    // Bands of one MCU row: a part's rows are then decoded with no more than their neighbours.
    m_jpegIndex = indexJpeg(view.bytes(), 1);
}

qint64 PictureData::bandStreamBytes(const QRect &area) const
{
    const JpegIndex *index = jpegIndexFor(area);
    if (!index || index->bands.empty() || area.isEmpty())
        return 0;
    // The bands' share of the data, with the row below them, and the room bandStream leaves.
    const int first = std::clamp(index->bandOf(area.top()), 0, index->bandCount() - 1);
    const int after = index->bandOf(area.bottom()) + 2;
    const quint32 until =
        after < index->bandCount() ? index->bands[size_t(after)].offset : index->end.offset;
    const qint64 data = std::max<qint64>(qint64(until) - index->bands[size_t(first)].offset, 0);
    return index->header.size() + data + data / 4 + 1024;
}

QImage PictureData::decodeWhole() const
{
    const PictureSource::View view = source->view();
    if (view.bytes().isEmpty())
        return QImage();
    if (kind == Kind::Whole) {
        const LoadedPicture loaded = decodeWithQt(view.bytes());
        return loaded.error == LoadError::None ? loaded.image : QImage();
    }
    QImage image(size, format);
    if (image.isNull())
        return image;
    const qsizetype rowBytes = qsizetype(size.width()) * bytesPerPixel(format);
    const bool decoded = decodeRows(QRect(QPoint(0, 0), size), [&](int y, const uchar *row) {
        std::memcpy(image.scanLine(y), row, size_t(rowBytes));
        return true;
    });
    return decoded ? image : QImage();
}

} // namespace pictures
