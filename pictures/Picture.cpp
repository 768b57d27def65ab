// Pictures drawn, saved and copied from the tiles of their engine's cache.
#include "PictureData.h"

#include <cstring>
#include <tuple>

#include <QMetaObject>
#include <QPainter>
#include <QPointer>

namespace pictures {

namespace {

// Rows handed over at a time when a whole picture goes by (Save).
constexpr int StripRows = 64;

} // namespace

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
    const Reservation working(d->engine->working,
        d->workingBytes + qint64(d->size.width()) * d->size.height() * bytesPerPixel(d->format) +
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
    // Written only on this thread, by draw(), so read here without the lock; let go of outside
    // it, as a picture's last owner takes the lock to forget its tiles.
    const std::shared_ptr<PictureData> picture = m_state->picture;
    if (picture) {
        PixelCache &cache = picture->engine->pixels;
        std::lock_guard lock(cache.lock);
        m_state->gone = true;
        cache.release(*m_state);
        m_state->picture.reset();
    } else {
        m_state->gone = true;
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
        std::lock_guard lock(d->engine->pixels.lock);
        bool whole = true;
        for (int r = span.top(); r <= span.bottom(); ++r) {
            for (int c = span.left(); c <= span.right(); ++c) {
                const int index = r * d->columns + c;
                found.emplace_back(index, d->tileRect(index), d->engine->pixels.use(*d, index));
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
                    d->engine->pixels.hold(state, *d, index);
            }
        } else {
            d->engine->pixels.release(state);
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

void Picture::request(
    const QRect &area, TilesInView &view, QObject *receiver, std::function<void(bool)> done) const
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
        std::lock_guard lock(d->engine->pixels.lock);
        ++state->decoding;
    }
    ++d->engine->decodesQueued;
    d->engine->decoders.start([data = d, area, state, target = QPointer<QObject>(receiver),
                                  done = std::move(done)]() mutable {
        const bool decoded = data->decodeMissing(area, state.get());
        {
            std::lock_guard lock(data->engine->pixels.lock);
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
        --data->engine->decodesQueued;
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
            const QImage strip(whole.constScanLine(top), whole.width(), rows, whole.bytesPerLine(),
                whole.format());
            if (!sink(top, strip))
                return false;
        }
        return true;
    }
    const Reservation working(d->engine->working,
        d->workingBytes + qint64(d->size.width()) * StripRows * bytesPerPixel(d->format) +
            d->bytesRead(QRect(QPoint(0, 0), d->size)));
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

} // namespace pictures
