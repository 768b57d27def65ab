// A picture as it was opened: its file's bytes, kept (PictureSource), its size, and how its pixels
// are made from them. The pixels live in its engine's cache, within the pixel share, in tiles;
// the tiles drawn longest ago go first when room is needed, and a part whose tiles have gone is
// decoded again, on a worker thread, when it is drawn.
#pragma once

#include <functional>
#include <optional>
#include <memory>

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>

#include "PictureFile.h"
#include "CacheFile.h"

class QObject;
class QPainter;

namespace pictures {

class Engine;
class PictureData;

// What a box that shows a picture holds in the cache. While its view is not drawn whole, the
// decodes it asked for do not put out the tiles its latest paint drew nor those they brought,
// even past the pixel budget, so that a view larger than the budget is drawn whole once instead
// of each decoded tile putting out another in view; once it is drawn whole, or the box lets go,
// the budget holds again. The decodes it asked for do nothing once it lets go.
class TilesInView
{
public:
    TilesInView();
    ~TilesInView();
    TilesInView(const TilesInView &) = delete;
    TilesInView &operator=(const TilesInView &) = delete;

    // The box is hidden or gone: its tiles may go, and the decodes it asked for that have not
    // ended put nothing into the cache and give no answer.
    void letGo();

    struct State;

private:
    friend class Picture;
    std::shared_ptr<State> m_state;
};

class Picture
{
public:
    Picture() = default;
    // For the code that opens pictures.
    explicit Picture(std::shared_ptr<PictureData> data)
        : d(std::move(data))
    {
    }

    bool isNull() const { return !d; }
    QSize size() const;
    int width() const { return size().width(); }
    int height() const { return size().height(); }
    QRect rect() const { return QRect(QPoint(0, 0), size()); }
    bool hasAlphaChannel() const;

    // The whole picture, decoded now, as the loader gives it (Format_RGB888 for a JPEG, RGB32 or
    // ARGB32 for the others), within the working budget; null when that memory cannot be had.
    QImage toImage() const;

    // Draws what the cache holds of area (picture coordinates) with its top-left corner at
    // origin + area.topLeft(), and returns the part of area it could not draw. The tiles drawn
    // are held for view while it is not drawn whole.
    QRegion draw(
        QPainter &painter, const QPoint &origin, const QRect &area, TilesInView &view) const;

    // Decodes the tiles of area that the cache lacks on a worker thread, held for view, then
    // calls done(true) on the main thread, where receiver lives, or done(false) when they could
    // not be made; nothing when receiver has gone or view has let go by then.
    void request(const QRect &area, TilesInView &view, QObject *receiver,
        std::function<void(bool)> done) const;

    // Gives the picture's rows from the top, strip by strip, each strip the picture's full width in
    // toImage()'s format, to sink; never more than one strip is decoded at a time. False when
    // decoding fails or sink says false.
    bool forEachStrip(const std::function<bool(int top, const QImage &strip)> &sink) const;

    bool operator==(const Picture &other) const { return d == other.d; }

private:
    friend class PictureInAdvance;
    std::shared_ptr<PictureData> d;
};

struct OpenedPicture
{
    Picture picture;
    LoadError error = LoadError::None;
    CacheFailure cacheFailure = CacheFailure::None; // why, with LoadError::NotKept
};

// Opens the picture file at path: reads it to the end of its picture and checks it whole, keeps
// its bytes, and decodes on the way the part that inView(size) gives (in picture coordinates,
// once the size is known), which is in the cache when this returns. The errors are the loader's,
// and NotKept.
OpenedPicture openPicture(
    Engine &engine, const QString &path, const std::function<QRect(QSize)> &inView);

// A picture whose source is image itself, as for one pasted from the clipboard; null when its
// pixels cannot be kept.
Picture pictureFromImage(Engine &engine, const QImage &image);

} // namespace pictures
