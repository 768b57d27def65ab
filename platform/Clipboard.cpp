// Pictures on the clipboard, through QClipboard.
#include "Clipboard.h"

#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSemaphore>

#include "PictureFile.h"
#include "PngEncoder.h"
#include "WorkerThread.h"

namespace platform {

namespace {

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

const QString PngType = QStringLiteral("image/png");

// The thread that makes the copies' PNGs, one after the other. Never waited for: the clipboard
// may let a copy go while its PNG is still being made, and the worker then finishes it alone.
WorkerPool &encoder()
{
    static auto *pool = new WorkerPool(1);
    return *pool;
}

// A copied picture, with its PNG made ahead: a clipboard manager asks for PNG right after every
// copy, and Qt would encode the picture for each request, on the main thread, at the writer's
// slow default settings. Every other format Qt offers for an image stays as it was.
class PictureMimeData : public QMimeData
{
public:
    explicit PictureMimeData(const QImage &picture)
        : m_png(std::make_shared<Png>())
    {
        setImageData(picture);
        m_png->picture = picture;
        // Shared with the worker, which may still run when the clipboard has let go of this.
        std::shared_ptr<Png> png = m_png;
        encoder().start([png] {
            // A copy the clipboard let go of before its turn came needs no PNG.
            if (png.use_count() > 1)
                png->bytes = encodePng(png->picture);
            png->picture = QImage();
            png->done.release();
        });
    }

    QStringList formats() const override
    {
        QStringList types = QMimeData::formats();
        types.prepend(PngType);
        return types;
    }

protected:
    QVariant retrieveData(const QString &type, QMetaType metaType) const override
    {
        if (type != PngType)
            return QMimeData::retrieveData(type, metaType);
        // Asked before the worker is done, the rest of the wait is short: it uses every core.
        if (!m_png->waited) {
            m_png->done.acquire();
            m_png->waited = true;
        }
        return m_png->bytes;
    }

private:
    struct Png
    {
        QImage picture; // until encoded
        QByteArray bytes;
        bool waited = false;
        QSemaphore done;
    };
    std::shared_ptr<Png> m_png;
};

} // namespace

bool ClipboardOffersPicture()
{
    const QMimeData *data = clipboard() ? clipboard()->mimeData() : nullptr;
    return data && data->hasImage();
}

QImage ClipboardPicture()
{
    // Another program's picture is decoded here, within the same budget as a file's.
    usePictureMemoryBudget();
    const QMimeData *data = clipboard() ? clipboard()->mimeData() : nullptr;
    if (!data || !data->hasImage())
        return {};
    QImage picture = qvariant_cast<QImage>(data->imageData());
    if (picture.isNull())
        return {};
    // Drawn far faster in one of these; opaque pictures convert exactly.
    if (!picture.hasAlphaChannel() && picture.format() != QImage::Format_RGB32)
        picture.convertTo(QImage::Format_RGB32);
    else if (picture.hasAlphaChannel() && picture.format() != QImage::Format_ARGB32 &&
        picture.format() != QImage::Format_ARGB32_Premultiplied)
        picture.convertTo(QImage::Format_ARGB32);
    return picture;
}

bool ClearClipboard()
{
    if (!clipboard())
        return false;
    clipboard()->clear();
    return true;
}

bool PutPictureOnClipboard(const QImage &picture)
{
    if (!clipboard() || picture.isNull())
        return false;
    // Shared, not copied: the clipboard encodes it only when a program asks for it, but PNG
    // right away.
    clipboard()->setMimeData(new PictureMimeData(picture));
    const QMimeData *data = clipboard()->mimeData();
    return data && data->hasImage();
}

} // namespace platform
