// Inside the engine only: what the cache knows of a picture, the cache of decoded tiles, and what
// the engine's pictures share. The rooms above use Picture.h and Engine.h.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArrayView>
#include <QImage>
#include <QRect>

#include "BitmapRows.h"
#include "Engine.h"
#include "JpegIndex.h"
#include "MemoryBudget.h"
#include "Picture.h"
#include "PictureFile.h"
#include "PictureSource.h"
#include "WorkerThread.h"
#include "WorkingMemory.h"

namespace pictures {

// A tile of a picture decoded in parts: 512 x 256 pixels, whole rows of JPEG blocks, small enough
// that a window shows a few dozen at most, large enough that drawing them costs nothing extra.
constexpr int TileWidth = 512;
constexpr int TileHeight = 256;

enum class Kind {
    Jpeg, // decoded in parts by libjpeg from the kept bytes
    Rows, // an uncompressed bitmap, whose rows are read where they lie
    Raw, // pixels kept as they are: a pasted picture
    Whole, // decoded whole by Qt (GIF, icon, compressed bitmap): one tile
};

inline int bytesPerPixel(QImage::Format format)
{
    return format == QImage::Format_RGB888 ? 3 : 4;
}

class PixelCache;

// What the cache knows of a picture; the lock of the cache guards the tiles.
class PictureData
{
public:
    // Of the engine whose cache holds the tiles; none for a layout only (no tiles kept).
    std::shared_ptr<Engine::State> engine;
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

    PictureData(std::shared_ptr<Engine::State> owner, QSize pictureSize, Kind pictureKind,
        QImage::Format pictureFormat);
    ~PictureData();
    PictureData(const PictureData &) = delete;
    PictureData &operator=(const PictureData &) = delete;

    QRect tileRect(int index) const
    {
        const int c = index % columns, r = index / columns;
        return QRect(
            c * tileSize.width(), r * tileSize.height(), tileSize.width(), tileSize.height())
            .intersected(QRect(QPoint(0, 0), size));
    }
    // The tiles that area touches, as a rectangle of columns and rows.
    QRect tilesOf(const QRect &area) const;
    QRect pixelsOf(const QRect &tileSpan) const;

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

    // The index of a JPEG's data for decoding area, once made: null before, for a file it cannot
    // index, and for an area near the top, which the decode from the file's start serves as well.
    const JpegIndex *jpegIndexFor(const QRect &area) const;

private:
    // Makes the index the first time a part far from the top is decoded, on the decoding thread,
    // with the memory that reading the file takes.
    void makeJpegIndex();
    // What the band JPEG of area's rows takes.
    qint64 bandStreamBytes(const QRect &area) const;

    mutable std::mutex m_indexLock;
    std::optional<JpegIndex> m_jpegIndex; // never changed once made
    bool m_indexTried = false;
};

struct TilesInView::State
{
    std::atomic<bool> gone {false}; // set with the cache's lock, read by decodes without it
    // Guarded by the cache's lock.
    std::shared_ptr<PictureData> picture; // whose tiles are held
    std::vector<int> held;
    int decoding = 0; // decodes asked for that have not ended
};

// The decoded tiles of every picture of an engine, within the pixel share; the tile drawn longest
// ago goes first, but a decode for a view never puts out a tile that the view holds.
class PixelCache
{
public:
    explicit PixelCache(qint64 share)
        : m_share(share)
    {
    }

    std::mutex lock;

    // The tile, now the most recently drawn; null when it is not in the cache.
    QImage use(PictureData &picture, int index);
    bool has(const PictureData &picture, int index) const
    {
        return !picture.tiles[size_t(index)].image.isNull();
    }
    // Puts the tile in, putting out the tiles drawn longest ago as far as the share needs, but
    // none that view holds.
    void insert(
        PictureData &picture, int index, QImage image, const TilesInView::State *view = nullptr);
    void drop(PictureData &picture, int index);
    void forget(PictureData &picture);
    void dropAll();
    qint64 used() const { return m_used; }
    // The caller holds the lock.
    void setShare(qint64 share) { m_share = share; }

    // The tiles a view holds, which its own decodes do not put out; they need not be in the
    // cache.
    static bool holds(const TilesInView::State &view, const PictureData &picture, int index);
    void hold(TilesInView::State &view, const PictureData &picture, int index);
    // Back within the share once a view lets go of what it held, but for a tile on its own.
    void release(TilesInView::State &view);

private:
    qint64 m_share;
    std::list<std::pair<PictureData *, int>> m_uses; // the most recently drawn first
    qint64 m_used = 0;
};

// What the pictures of an engine share, kept by each of them: so the last picture to go, after
// the engine has ended, still finds the cache it forgets its tiles in.
struct Engine::State
{
    explicit State(const PictureBudgets &shares);

    std::mutex budgetsLock;
    PictureBudgets budgets;
    WorkingMemory working;
    PixelCache pixels;
    const std::shared_ptr<SourceStore> sources;
    std::atomic<quint64> tilesDecoded {0};
    std::atomic<quint64> bandDecodes {0};
    std::atomic<int> decodesQueued {0};
    // The threads that decode parts for drawing: one per core the process may run on.
    WorkerPool decoders;
    WorkerPool checkers;
    WorkerPool commands;
};

// Cuts rows of a part into the tiles that cover it, and hands each tile over once its last row
// is in.
class TileFiller
{
public:
    TileFiller(
        const PictureData &picture, const QRect &pixels, std::function<void(int, QImage)> finished);
    bool row(int y, const uchar *pixels);

private:
    const PictureData &m_picture;
    QRect m_pixels;
    QRect m_span;
    int m_bytes;
    std::function<void(int, QImage)> m_finished;
    std::vector<QImage> m_band;
    int m_bandRow = -1;
};

// Puts the tiles into the picture's cache, held for view when one is given; none once view has
// let go.
void insertTiles(PictureData &picture, std::vector<std::pair<int, QImage>> &tiles,
    TilesInView::State *view = nullptr);

// openPicture, with inView told also whether a JPEG has several scans.
OpenedPicture openWithScans(
    Engine &engine, const QString &path, const std::function<QRect(QSize, bool)> &inView);

// Decodes a picture Qt reads, from its bytes, with the loader's checks.
LoadedPicture decodeWithQt(
    QByteArrayView bytes, const std::function<bool(qint64)> &affordable = {});

} // namespace pictures
