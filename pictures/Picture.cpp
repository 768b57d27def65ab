// Pictures made from their kept bytes, in tiles held by one cache for all pictures.
#include "Picture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QScopeGuard>

#include "BitmapRows.h"
#include "JpegFile.h"
#include "MemoryBudget.h"
#include "PictureSource.h"
#include "WorkerThread.h"
#include "files/NativeFile.h"

namespace pictures {

namespace {

// A tile of a picture decoded in parts: 512 x 256 pixels, whole rows of JPEG blocks, small enough
// that a window shows a few dozen at most, large enough that drawing them costs nothing extra.
constexpr int TileWidth = 512;
constexpr int TileHeight = 256;
// Rows handed over at a time when a whole picture goes by (Save).
constexpr int StripRows = 64;
// Read of a file that is not a JPEG to tell its kind: more than any bitmap's headers and palette.
constexpr qint64 BitmapHeadBytes = 4096;

enum class Kind {
    Jpeg, // decoded in parts by libjpeg from the kept bytes
    Rows, // an uncompressed bitmap, whose rows are read where they lie
    Raw, // pixels kept as they are: a pasted picture
    Whole, // decoded whole by Qt (GIF, icon, compressed bitmap): one tile
};

int bytesPerPixel(QImage::Format format)
{
    return format == QImage::Format_RGB888 ? 3 : 4;
}

// The memory that decodes under way may take together. A decode on a worker waits while others
// hold what it needs. One on the interface thread (Copy, Print, Save, a file opened alone) takes
// it at once, past the budget while workers hold it: the user asked for it and would otherwise
// wait for checks of files queued behind, and the interface thread holds one such decode at a
// time, itself within the budget, so together they never pass twice the budget, and workers
// wait until it is back within. One that needs more than the whole budget is refused rather
// than let past it.
class WorkingMemory
{
public:
    bool acquire(qint64 bytes)
    {
        const qint64 budget = pictureBudgets().working;
        std::unique_lock lock(m_lock);
        if (bytes > budget)
            return false;
        if (!onInterfaceThread())
            m_freed.wait(lock, [&] { return m_used + bytes <= budget || m_used == 0; });
        m_used += bytes;
        return true;
    }
    void release(qint64 bytes)
    {
        {
            std::lock_guard lock(m_lock);
            m_used -= bytes;
        }
        m_freed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_freed;
    qint64 m_used = 0;
};

WorkingMemory &workingMemory()
{
    static auto *memory = new WorkingMemory; // never destroyed: workers may use it at exit
    return *memory;
}

class Reservation
{
public:
    explicit Reservation(qint64 bytes)
        : m_bytes(bytes)
        , m_held(workingMemory().acquire(bytes))
    {
    }
    ~Reservation()
    {
        if (m_held)
            workingMemory().release(m_bytes);
    }
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    bool held() const { return m_held; }

private:
    qint64 m_bytes;
    bool m_held;
};

std::atomic<quint64> tilesDecoded {0};
std::atomic<int> decodesQueued {0};

// The threads that decode parts for drawing: one per core the process may run on.
WorkerPool &decoders()
{
    static auto *pool = new WorkerPool(std::max(2, usableCores()));
    return *pool;
}

} // namespace

// What the cache knows of a picture; the lock of the cache guards the tiles.
class PictureData
{
public:
    QSize size;
    Kind kind = Kind::Whole;
    QImage::Format format = QImage::Format_RGB32;
    std::shared_ptr<const PictureSource> source;
    std::optional<BitmapRows> rows;
    qint64 rawBytesPerLine = 0;
    // What a decode takes beyond the pixels it gives.
    qint64 workingBytes = 0;
    QSize tileSize;
    int columns = 1;
    int tileRows = 1;

    struct Tile
    {
        QImage image;
        std::list<std::pair<PictureData *, int>>::iterator use;
    };
    std::vector<Tile> tiles; // guarded by the cache's lock

    PictureData(QSize pictureSize, Kind pictureKind, QImage::Format pictureFormat);
    ~PictureData();

    QRect tileRect(int index) const
    {
        const int c = index % columns, r = index / columns;
        return QRect(c * tileSize.width(), r * tileSize.height(), tileSize.width(),
            tileSize.height())
            .intersected(QRect(QPoint(0, 0), size));
    }
    // The tiles that area touches, as a rectangle of columns and rows.
    QRect tilesOf(const QRect &area) const
    {
        const QRect a = area.intersected(QRect(QPoint(0, 0), size));
        if (a.isEmpty())
            return QRect();
        return QRect(QPoint(a.left() / tileSize.width(), a.top() / tileSize.height()),
            QPoint(a.right() / tileSize.width(), a.bottom() / tileSize.height()));
    }
    QRect pixelsOf(const QRect &tileSpan) const
    {
        return QRect(QPoint(tileSpan.left() * tileSize.width(), tileSpan.top() * tileSize.height()),
            QPoint((tileSpan.right() + 1) * tileSize.width() - 1,
                (tileSpan.bottom() + 1) * tileSize.height() - 1))
            .intersected(QRect(QPoint(0, 0), size));
    }

    // Decodes the tiles of area that are missing into the cache, held for view when one is given.
    // False when they could not be, or view let go first.
    bool decodeMissing(const QRect &area, TilesInView::State *view = nullptr);
    // Gives the rows of area from the top to sink, in format's pixels.
    bool decodeRows(const QRect &area, const std::function<bool(int, const uchar *)> &sink) const;
    // The same for a band of rows of an uncompressed picture (Rows, Raw), read on its own.
    bool decodeBand(const QRect &band, const std::function<bool(int, const uchar *)> &sink) const;
    // What decoding area takes to hold its source's bytes read from the cache file.
    qint64 bytesRead(const QRect &area) const;
    QImage decodeWhole() const;
};

struct TilesInView::State
{
    std::atomic<bool> gone {false}; // set with the cache's lock, read by decodes without it
    // Guarded by the cache's lock.
    std::shared_ptr<PictureData> picture; // whose tiles are held
    std::vector<int> held;
    int decoding = 0; // decodes asked for that have not ended
};

namespace {

// The decoded tiles of every picture, within the pixel budget; the tile drawn longest ago goes
// first, but a decode for a view never puts out a tile that the view holds.
class PixelCache
{
public:
    std::mutex lock;

    QImage use(PictureData &picture, int index)
    {
        PictureData::Tile &tile = picture.tiles[size_t(index)];
        if (!tile.image.isNull())
            m_uses.splice(m_uses.begin(), m_uses, tile.use);
        return tile.image;
    }

    bool has(const PictureData &picture, int index) const
    {
        return !picture.tiles[size_t(index)].image.isNull();
    }

    void insert(PictureData &picture, int index, QImage image,
        const TilesInView::State *view = nullptr)
    {
        const qint64 budget = pictureBudgets().pixels;
        PictureData::Tile &tile = picture.tiles[size_t(index)];
        drop(picture, index);
        const qint64 bytes = image.sizeInBytes();
        // Past the budget only by the view's own part on screen. A tile larger than the whole
        // budget (a large picture Qt decodes whole) still stays, on its own, so that the picture
        // can be shown at all.
        auto older = m_uses.end();
        while (m_used + bytes > budget && older != m_uses.begin()) {
            --older;
            const auto [owner, oldest] = *older;
            if (view && holds(*view, *owner, oldest))
                continue;
            ++older;
            drop(*owner, oldest);
        }
        tile.image = std::move(image);
        m_uses.emplace_front(&picture, index);
        tile.use = m_uses.begin();
        m_used += bytes;
    }

    void drop(PictureData &picture, int index)
    {
        PictureData::Tile &tile = picture.tiles[size_t(index)];
        if (tile.image.isNull())
            return;
        m_used -= tile.image.sizeInBytes();
        m_uses.erase(tile.use);
        tile.image = QImage();
    }

    void forget(PictureData &picture)
    {
        for (int i = 0; i < int(picture.tiles.size()); ++i)
            drop(picture, i);
    }

    void dropAll()
    {
        while (!m_uses.empty()) {
            const auto [owner, oldest] = m_uses.back();
            drop(*owner, oldest);
        }
    }

    qint64 used() const { return m_used; }

    // The tiles a view holds, which its own decodes do not put out; they need not be in the
    // cache.
    static bool holds(const TilesInView::State &view, const PictureData &picture, int index)
    {
        return view.picture.get() == &picture &&
            std::find(view.held.begin(), view.held.end(), index) != view.held.end();
    }

    void hold(TilesInView::State &view, const PictureData &picture, int index)
    {
        if (view.picture.get() == &picture && !holds(view, picture, index))
            view.held.push_back(index);
    }

    // Back within the budget once a view lets go of what it held, but for a tile on its own.
    void release(TilesInView::State &view)
    {
        const bool held = !view.held.empty();
        view.held.clear();
        const qint64 budget = pictureBudgets().pixels;
        while (held && m_used > budget && m_uses.size() > 1) {
            const auto [owner, oldest] = m_uses.back();
            drop(*owner, oldest);
        }
    }

private:
    std::list<std::pair<PictureData *, int>> m_uses; // the most recently drawn first
    qint64 m_used = 0;
};

PixelCache &cache()
{
    static auto *pixels = new PixelCache; // never destroyed: workers may use it at exit
    return *pixels;
}

// Cuts rows of a part into the tiles that cover it, and hands each tile over once its last row
// is in.
class TileFiller
{
public:
    TileFiller(const PictureData &picture, const QRect &pixels,
        std::function<void(int, QImage)> finished)
        : m_picture(picture)
        , m_pixels(pixels)
        , m_span(picture.tilesOf(pixels))
        , m_bytes(bytesPerPixel(picture.format))
        , m_finished(std::move(finished))
    {
    }

    bool row(int y, const uchar *pixels)
    {
        const int tileRow = y / m_picture.tileSize.height();
        if (m_band.empty() || m_bandRow != tileRow) {
            m_band.clear();
            m_bandRow = tileRow;
            for (int c = m_span.left(); c <= m_span.right(); ++c) {
                QImage tile(m_picture.tileRect(tileRow * m_picture.columns + c).size(),
                    m_picture.format);
                if (tile.isNull())
                    return false;
                m_band.push_back(std::move(tile));
            }
        }
        const int top = tileRow * m_picture.tileSize.height();
        for (int c = m_span.left(); c <= m_span.right(); ++c) {
            QImage &tile = m_band[size_t(c - m_span.left())];
            const int x = c * m_picture.tileSize.width() - m_pixels.left();
            std::memcpy(tile.scanLine(y - top), pixels + qsizetype(x) * m_bytes,
                size_t(tile.width()) * size_t(m_bytes));
        }
        if (y == std::min(top + m_picture.tileSize.height(), m_pixels.bottom() + 1) - 1) {
            for (int c = m_span.left(); c <= m_span.right(); ++c) {
                ++tilesDecoded;
                m_finished(tileRow * m_picture.columns + c,
                    std::move(m_band[size_t(c - m_span.left())]));
            }
            m_band.clear();
        }
        return true;
    }

private:
    const PictureData &m_picture;
    QRect m_pixels;
    QRect m_span;
    int m_bytes;
    std::function<void(int, QImage)> m_finished;
    std::vector<QImage> m_band;
    int m_bandRow = -1;
};

void insertTiles(PictureData &picture, std::vector<std::pair<int, QImage>> &tiles,
    TilesInView::State *view = nullptr)
{
    std::lock_guard lock(cache().lock);
    for (auto &[index, image] : tiles) {
        if (view && view->gone)
            break;
        if (view)
            cache().hold(*view, picture, index);
        cache().insert(picture, index, std::move(image), view);
    }
    tiles.clear();
}

// Reads up to size bytes of fd from its start.
QByteArray readStart(int fd, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    bytes.truncate(qsizetype(std::max<qint64>(0, files::readAllAt(fd, bytes.data(), size, 0))));
    return bytes;
}

// Decodes a picture Qt reads, from its bytes, with the loader's checks.
LoadedPicture decodeWithQt(
    QByteArrayView bytes, const std::function<bool(qint64)> &affordable = {})
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return loadFromDevice(buffer, affordable);
}

} // namespace

PictureData::PictureData(QSize pictureSize, Kind pictureKind, QImage::Format pictureFormat)
    : size(pictureSize)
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
    std::lock_guard lock(cache().lock);
    cache().forget(*this);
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
    const PictureSource::View view = source->view(
        rows->dataOffset + first * rows->rowBytes, band.height() * rows->rowBytes);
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
    if (kind == Kind::Jpeg)
        return decodeJpeg(bytes, area, sink);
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
        std::lock_guard lock(cache().lock);
        const QRect all = tilesOf(area);
        // The bounding box of the missing tiles.
        for (int r = all.top(); r <= all.bottom(); ++r) {
            for (int c = all.left(); c <= all.right(); ++c) {
                if (!cache().has(*this, r * columns + c))
                    span |= QRect(c, r, 1, 1);
            }
        }
    }
    if (span.isEmpty())
        return true;
    if (kind == Kind::Whole) {
        const Reservation working(
            qint64(size.width()) * size.height() * 5 + bytesRead(QRect(QPoint(0, 0), size)));
        // The view may have let go while the decode waited for its memory.
        if (!working.held() || goneFrom())
            return false;
        QImage image = decodeWhole();
        if (image.isNull())
            return false;
        ++tilesDecoded;
        std::vector<std::pair<int, QImage>> whole;
        whole.emplace_back(0, std::move(image));
        insertTiles(*this, whole, view);
        return true;
    }
    const QRect pixels = pixelsOf(span);
    const Reservation working(workingBytes +
        qint64(pixels.width()) * pixels.height() * bytesPerPixel(format) + bytesRead(pixels));
    if (!working.held() || goneFrom())
        return false;
    std::vector<std::pair<int, QImage>> done;
    TileFiller filler(*this, pixels, [&](int index, QImage tile) {
        done.emplace_back(index, std::move(tile));
        // Handed to the cache a band at a time, so that a long part shows as it comes.
        if (int(done.size()) == span.width())
            insertTiles(*this, done, view);
    });
    const bool decoded = decodeRows(pixels,
        [&](int y, const uchar *row) { return !goneFrom() && filler.row(y, row); });
    insertTiles(*this, done, view);
    return decoded;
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

QSize Picture::size() const
{
    return d ? d->size : QSize();
}

bool Picture::hasAlphaChannel() const
{
    return d && QImage::toPixelFormat(d->format).alphaUsage() == QPixelFormat::UsesAlpha;
}

QImage Picture::toImage() const
{
    if (!d)
        return QImage();
    const Reservation working(d->workingBytes +
        qint64(d->size.width()) * d->size.height() * bytesPerPixel(d->format) +
        d->bytesRead(QRect(QPoint(0, 0), d->size)));
    if (!working.held())
        return QImage();
    return d->decodeWhole();
}

TilesInView::TilesInView()
    : m_state(std::make_shared<State>())
{
}

TilesInView::~TilesInView()
{
    letGo();
}

void TilesInView::letGo()
{
    // Let go of outside the lock: a picture's last owner takes it to forget its tiles.
    std::shared_ptr<PictureData> picture;
    {
        std::lock_guard lock(cache().lock);
        m_state->gone = true;
        cache().release(*m_state);
        picture = std::move(m_state->picture);
    }
    // The decodes under way keep the old state, and see that it has gone.
    m_state = std::make_shared<State>();
}

QRegion Picture::draw(
    QPainter &painter, const QPoint &origin, const QRect &area, TilesInView &view) const
{
    if (!d)
        return QRegion(area);
    const QRect span = d->tilesOf(area);
    if (span.isEmpty())
        return QRegion();
    std::vector<std::tuple<int, QRect, QImage>> found;
    found.reserve(size_t(span.width()) * size_t(span.height()));
    std::shared_ptr<PictureData> before; // let go of outside the lock, as in letGo()
    {
        std::lock_guard lock(cache().lock);
        bool whole = true;
        for (int r = span.top(); r <= span.bottom(); ++r) {
            for (int c = span.left(); c <= span.right(); ++c) {
                const int index = r * d->columns + c;
                found.emplace_back(index, d->tileRect(index), cache().use(*d, index));
                whole = whole && !std::get<2>(found.back()).isNull();
            }
        }
        // Until the view is drawn whole with nothing more to come, it keeps what it drew and what
        // its decodes under way bring; then the budget holds again, for its tiles too (they are
        // on screen now, and drawn again only when a part of it is painted anew).
        TilesInView::State &state = *view.m_state;
        if (state.picture != d) {
            state.held.clear();
            before = std::exchange(state.picture, d);
        }
        if (!whole || state.decoding > 0) {
            if (state.decoding == 0)
                state.held.clear();
            for (const auto &[index, rect, image] : found) {
                if (!image.isNull())
                    cache().hold(state, *d, index);
            }
        } else {
            cache().release(state);
        }
    }
    QRegion missing;
    for (const auto &[index, rect, image] : found) {
        const QRect part = rect.intersected(area);
        if (image.isNull())
            missing += part;
        else
            painter.drawImage(origin + part.topLeft(), image, part.translated(-rect.topLeft()));
    }
    return missing;
}

void Picture::request(const QRect &area, TilesInView &view, QObject *receiver,
    std::function<void(bool)> done) const
{
    if (!d)
        return;
    // The answer goes through an object of the receiver's thread that is never destroyed, and
    // the receiver is looked at there: from the worker, a receiver could go between the look and
    // the call.
    static QObject *const answers = new QObject;
    Q_ASSERT(receiver->thread() == answers->thread());
    std::shared_ptr<TilesInView::State> state = view.m_state;
    {
        std::lock_guard lock(cache().lock);
        ++state->decoding;
    }
    ++decodesQueued;
    decoders().start([data = d, area, state, target = QPointer<QObject>(receiver),
                         done = std::move(done)]() mutable {
        const bool decoded = data->decodeMissing(area, state.get());
        {
            std::lock_guard lock(cache().lock);
            --state->decoding;
        }
        if (!state->gone) {
            QMetaObject::invokeMethod(
                answers,
                [target, state, done = std::move(done), decoded] {
                    if (target && !state->gone)
                        done(decoded);
                },
                Qt::QueuedConnection);
        }
        --decodesQueued;
    });
}

bool Picture::forEachStrip(const std::function<bool(int top, const QImage &strip)> &sink) const
{
    if (!d)
        return false;
    if (d->kind == Kind::Whole) {
        const QImage whole = toImage();
        if (whole.isNull())
            return false;
        for (int top = 0; top < d->size.height(); top += StripRows) {
            const int rows = std::min(StripRows, d->size.height() - top);
            const QImage strip(whole.constScanLine(top), whole.width(), rows,
                whole.bytesPerLine(), whole.format());
            if (!sink(top, strip))
                return false;
        }
        return true;
    }
    const Reservation working(d->workingBytes +
        qint64(d->size.width()) * StripRows * bytesPerPixel(d->format) + d->bytesRead(QRect(QPoint(0, 0), d->size)));
    if (!working.held())
        return false;
    QImage strip(d->size.width(), StripRows, d->format);
    if (strip.isNull())
        return false;
    const qsizetype rowBytes = qsizetype(d->size.width()) * bytesPerPixel(d->format);
    const int height = d->size.height();
    bool sinkSaidNo = false;
    const bool decoded = d->decodeRows(QRect(QPoint(0, 0), d->size), [&](int y, const uchar *row) {
        const int top = y / StripRows * StripRows;
        std::memcpy(strip.scanLine(y - top), row, size_t(rowBytes));
        const int rows = std::min(StripRows, height - top);
        if (y - top == rows - 1) {
            const QImage part = rows == StripRows ? strip : strip.copy(0, 0, strip.width(), rows);
            if (!sink(top, part)) {
                sinkSaidNo = true;
                return false;
            }
        }
        return true;
    });
    return decoded && !sinkSaidNo;
}

namespace {

// openPicture, with inView told also whether a JPEG has several scans.
OpenedPicture open(const QString &path, const std::function<QRect(QSize, bool)> &inView)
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
    if (files::readAllAt(*fd, reinterpret_cast<char *>(start), 2, 0) == 2 && start[0] == 0xFF && start[1] == 0xD8) {
        std::shared_ptr<PictureData> data;
        std::optional<Reservation> working;
        std::optional<TileFiller> filler;
        std::vector<std::pair<int, QImage>> tiles;
        const auto wanted = [&](const JpegHeader &header) {
            const QSize size = header.size;
            data = std::make_shared<PictureData>(size, Kind::Jpeg, QImage::Format_RGB888);
            const QRect view = inView ? inView(size, header.severalScans) : QRect();
            const QRect pixels = data->pixelsOf(data->tilesOf(view));
            // What the check takes (libjpeg's strips, a file of several scans its coefficients
            // too, and the bytes it keeps), and the tiles in view.
            working.emplace(header.checkingBytes + qint64(pixels.width()) * pixels.height() * 3);
            if (!working->held())
                return QRect();
            filler.emplace(*data, pixels,
                [&tiles](int index, QImage tile) { tiles.emplace_back(index, std::move(tile)); });
            return pixels;
        };
        JpegCheck check = checkJpeg(*fd, wanted, [&filler](int y, const uchar *row) {
            return filler && filler->row(y, row);
        });
        if (check.error != LoadError::None) {
            result.error = check.error;
            return result;
        }
        if (!data || !working || !working->held()) {
            result.error = LoadError::OutOfMemory;
            return result;
        }
        data->workingBytes = check.workingBytes;
        data->source = PictureSource::keep(std::move(check.bytes), &result.cacheFailure);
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
        data = std::make_shared<PictureData>(rows->size, Kind::Rows, rows->format);
        data->rows = std::move(rows);
        data->source = PictureSource::keepFrom(*fd, info.st_size, &result.cacheFailure);
        if (!data->source) {
            result.error = result.cacheFailure == CacheFailure::None ? LoadError::Damaged
                                                                      : LoadError::NotKept;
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
        const Reservation working(needs.decodingBytes + qint64(info.st_size));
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
        data = std::make_shared<PictureData>(whole.size(), Kind::Whole, whole.format());
        data->source = PictureSource::keep(std::move(bytes), &result.cacheFailure);
        if (!data->source) {
            result.error = LoadError::NotKept;
            return result;
        }
    }
    if (!whole.isNull()) {
        std::lock_guard lock(cache().lock);
        cache().insert(*data, 0, std::move(whole));
    } else if (inView) {
        data->decodeMissing(inView(data->size, false));
    }
    result.picture = Picture(std::move(data));
    return result;
}

} // namespace

OpenedPicture openPicture(const QString &path, const std::function<QRect(QSize)> &inView)
{
    return open(path, [&inView](QSize size, bool) { return inView ? inView(size) : QRect(); });
}

Picture pictureFromImage(const QImage &image)
{
    if (image.isNull())
        return Picture();
    const QImage pixels = image.convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pixels.isNull())
        return Picture();
    auto data = std::make_shared<PictureData>(pixels.size(), Kind::Raw, pixels.format());
    data->rawBytesPerLine = pixels.bytesPerLine();
    // Past the budget the interface's thread, which pastes, writes nothing: the window shows from
    // the pixels in memory while a worker puts them in the cache file.
    data->source = PictureSource::keepWithoutWaiting(QByteArray(
        reinterpret_cast<const char *>(pixels.constBits()), qsizetype(pixels.sizeInBytes())));
    // Its pixels are here already: in the cache as far as it takes them.
    data->decodeMissing(QRect(QPoint(0, 0), pixels.size()));
    return Picture(std::move(data));
}

PictureMemoryUse pictureMemoryUse()
{
    PictureMemoryUse use;
    {
        std::lock_guard lock(cache().lock);
        use.pixels = cache().used();
    }
    use.sources = PictureSource::bytesInMemory();
    return use;
}

void dropDecodedPixels()
{
    std::lock_guard lock(cache().lock);
    cache().dropAll();
}

PictureDecodes pictureDecodes()
{
    return PictureDecodes {tilesDecoded.load(), decodesQueued.load()};
}

namespace {

bool beginsAsJpeg(const QString &path)
{
    // Only a regular file is read: two bytes taken from a pipe or a device would be lost to it.
    LoadError error = LoadError::None;
    const std::optional<int> fd = openPictureFile(path, error);
    if (!fd)
        return false;
    unsigned char start[2] = {};
    const bool jpeg = ::read(*fd, start, 2) == 2 && start[0] == 0xFF && start[1] == 0xD8;
    ::close(*fd);
    return jpeg;
}

} // namespace

// The part of the command-line JPEG in view, decoded beside its check.
struct PictureInAdvance::ViewPart
{
    QSize size; // of the picture, as its header says
    QByteArray start; // the bytes of the file it was decoded from
    std::vector<std::pair<int, QImage>> tiles;
};

PictureInAdvance::PictureInAdvance(const QString &path, std::function<void()> checked)
    : m_path(path)
    , m_checked(std::move(checked))
    , m_view(std::make_shared<ViewPart>())
{
    // Qt's idea of the main thread is the first thread that asks for it (the worker's QFile would
    // otherwise be first).
    QThread::currentThread();
    const bool jpeg = beginsAsJpeg(m_path);
    const std::shared_future<void> ready = m_ready.get_future().share();
    m_worker.start([this, ready, jpeg] {
        // openPicture checks the file again; this only decides whether plugins are needed.
        if (!jpeg)
            ready.wait();
        m_result = open(m_path, [this, ready, jpeg](QSize size, bool severalScans) {
            // A JPEG of one scan has its part in view decoded by the other thread while this
            // checks it; one of several scans by the check, which has read them all by its first
            // row.
            if (jpeg && !severalScans)
                return QRect();
            ready.wait();
            return QRect(QPoint(0, 0), m_inView).intersected(QRect(QPoint(0, 0), size));
        });
        if (m_checked)
            m_checked();
    });
    if (jpeg) {
        m_viewWorker.start([this, ready] {
            ready.wait();
            decodeView();
        });
    }
}

void PictureInAdvance::decodeView()
{
    LoadError error = LoadError::None;
    const std::optional<int> fd = openPictureFile(m_path, error);
    if (!fd)
        return;
    const auto closeFile = qScopeGuard([&fd] { ::close(*fd); });
    std::optional<PictureData> layout;
    std::optional<TileFiller> filler;
    std::vector<std::pair<int, QImage>> tiles;
    JpegStart start = decodeJpegStart(
        *fd,
        [&](QSize size) {
            layout.emplace(size, Kind::Jpeg, QImage::Format_RGB888);
            const QRect pixels = layout->pixelsOf(layout->tilesOf(
                QRect(QPoint(0, 0), m_inView).intersected(QRect(QPoint(0, 0), size))));
            filler.emplace(*layout, pixels,
                [&tiles](int index, QImage tile) { tiles.emplace_back(index, std::move(tile)); });
            return pixels;
        },
        [&filler](int y, const uchar *row) { return filler && filler->row(y, row); });
    if (!start.decoded)
        return;
    m_view->size = start.size;
    m_view->start = std::move(start.bytes);
    m_view->tiles = std::move(tiles);
}

PictureInAdvance::~PictureInAdvance()
{
    applicationReady(QSize()); // the workers may be waiting
    m_worker.wait();
    m_viewWorker.wait();
}

void PictureInAdvance::applicationReady(QSize inView)
{
    if (m_readySent)
        return;
    m_readySent = true;
    m_inView = inView;
    m_ready.set_value();
}

OpenedPicture PictureInAdvance::take(QSize inView)
{
    applicationReady(inView);
    m_worker.wait();
    m_viewWorker.wait();
    if (m_taken)
        return OpenedPicture {Picture(), LoadError::CannotOpen};
    m_taken = true;
    const auto viewOf = [inView](QSize size) {
        return QRect(QPoint(0, 0), inView).intersected(QRect(QPoint(0, 0), size));
    };
    // No thread could be had for it.
    if (!m_result)
        return openPicture(m_path, viewOf);
    OpenedPicture opened = std::move(*m_result);
    if (opened.error != LoadError::None)
        return opened;
    PictureData &data = *opened.picture.d;
    // The part decoded beside the check counts only if it came from the bytes the check kept.
    if (data.kind == Kind::Jpeg && m_view->size == data.size && !m_view->tiles.empty()) {
        // What lies beyond the end of the picture was never decoded.
        const PictureSource::View kept = data.source->view();
        const QByteArrayView start = QByteArrayView(m_view->start).first(
            std::min(m_view->start.size(), kept.bytes().size()));
        if (kept.bytes().startsWith(start))
            insertTiles(data, m_view->tiles);
    }
    data.decodeMissing(viewOf(data.size));
    return opened;
}

} // namespace pictures
