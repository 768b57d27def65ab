// The command-line picture, opened while the application comes up.
#include "PictureInAdvance.h"

#include <unistd.h>

#include <QScopeGuard>
#include <QThread>

#include "JpegFile.h"
#include "PictureData.h"

namespace pictures {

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

PictureInAdvance::PictureInAdvance(
    Engine &engine, const QString &path, std::function<void()> checked)
    : m_engine(engine)
    , m_path(path)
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
        m_result =
            openWithScans(m_engine, m_path, [this, ready, jpeg](QSize size, bool severalScans) {
                // A JPEG of one scan has its part in view decoded by the other thread while this
                // checks it; one of several scans by the check, which has read them all by its
                // first row.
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
            layout.emplace(nullptr, size, Kind::Jpeg, QImage::Format_RGB888);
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
        return openPicture(m_engine, m_path, viewOf);
    OpenedPicture opened = std::move(*m_result);
    if (opened.error != LoadError::None)
        return opened;
    PictureData &data = *opened.picture.d;
    // The part decoded beside the check counts only if it came from the bytes the check kept.
    if (data.kind == Kind::Jpeg && m_view->size == data.size && !m_view->tiles.empty()) {
        // What lies beyond the end of the picture was never decoded.
        const PictureSource::View kept = data.source->view();
        const QByteArrayView start =
            QByteArrayView(m_view->start)
                .first(std::min(m_view->start.size(), kept.bytes().size()));
        if (kept.bytes().startsWith(start))
            insertTiles(data, m_view->tiles);
    }
    data.decodeMissing(viewOf(data.size));
    return opened;
}

} // namespace pictures
