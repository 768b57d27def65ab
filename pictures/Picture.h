// A picture as it was opened: its file's bytes, kept (PictureSource), its size, and how its pixels
// are made from them. The pixels live in one cache for all pictures, within the pixel budget, in
// tiles; the tiles drawn longest ago go first when room is needed, and a part whose tiles have
// gone is decoded again, on a worker thread, when it is drawn.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <memory>

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>

#include "PictureFile.h"
#include "PictureSource.h"
#include "WorkerThread.h"

class QObject;
class QPainter;

namespace pictures {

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
OpenedPicture openPicture(const QString &path, const std::function<QRect(QSize)> &inView);

// A picture whose source is image itself, as for one pasted from the clipboard; null when its
// pixels cannot be kept.
Picture pictureFromImage(const QImage &image);

// What the cache and the kept sources hold now, in bytes.
struct PictureMemoryUse
{
    qint64 pixels = 0;
    qint64 sources = 0;
};
PictureMemoryUse pictureMemoryUse();

// Lets go of every decoded pixel in the cache, for tests and benchmarks that need a picture's
// pixels gone.
void dropDecodedPixels();

// For tests and benchmarks: the tiles decoded since the start, and the decodes that request()
// queued that have not ended yet.
struct PictureDecodes
{
    quint64 tiles = 0;
    int queued = 0;
};
PictureDecodes pictureDecodes();

// openPicture(path) on a worker thread, started at once, so that the picture is read and checked
// while the application object and the windows come up. It may be made before the application
// object exists. A JPEG is then checked straight away, and once applicationReady() tells the size
// of the part of a picture that can be in view, a second thread decodes that part beside the
// check, from a read of its own of the file's first bytes, as far as the part needs, which must
// then be the bytes the check kept; for a JPEG of several scans, the check decodes it. Other
// formats need Qt's image plugins and wait until applicationReady(). take() waits for the result
// and gives it once. When the system gives no thread, take() opens the picture itself. checked,
// when given, runs on the worker as soon as the check has ended: for a test to change the file
// then.
class PictureInAdvance
{
public:
    explicit PictureInAdvance(const QString &path, std::function<void()> checked = {});
    ~PictureInAdvance();
    PictureInAdvance(const PictureInAdvance &) = delete;
    PictureInAdvance &operator=(const PictureInAdvance &) = delete;

    const QString &path() const { return m_path; }
    // The application object exists: Qt's image plugins may be used, and inView is the most of a
    // picture that a window can show, in device pixels.
    void applicationReady(QSize inView);
    OpenedPicture take(QSize inView);

    struct ViewPart;

private:
    void decodeView();

    QString m_path;
    std::function<void()> m_checked;
    std::promise<void> m_ready;
    bool m_readySent = false;
    QSize m_inView;
    std::optional<OpenedPicture> m_result;
    std::shared_ptr<ViewPart> m_view;
    bool m_taken = false;
    WorkerThread m_worker;
    WorkerThread m_viewWorker;
};

} // namespace pictures
