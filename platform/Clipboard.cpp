// Pictures on the clipboard, through QClipboard.
#include "Clipboard.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMetaObject>
#include <QMimeData>
#include <QSemaphore>

#include "pictures/PictureFile.h"
#include "pictures/PngEncoder.h"
#include "pictures/WorkerThread.h"

namespace platform {

namespace {

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

const QString PngType = QStringLiteral("image/png");

// The latest copy's ticket, or a later one when another program's copy came after it; the
// clipboard is the process's, whichever copier asked.
std::atomic<quint64> latestCopy {0};

// Whether Qt's wayland plugin serves the clipboard. It writes every image/* type that another
// program asks for itself, from imageData() on the main thread, whenever the mime data has an
// image (QWaylandMimeHelper::getByteArray in QtWaylandClient, qtwayland
// src/shared/qwaylandmimehelper.cpp): the PNG made ahead would never be asked for.
bool servedByWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// What Qt offers on Wayland for an image: "image/" and the name of each format its writer writes,
// PNG first.
QStringList writtenImageTypes()
{
    QStringList types {PngType};
    for (const QByteArray &format : QImageWriter::supportedImageFormats()) {
        const QString type = QStringLiteral("image/") + QString::fromLatin1(format.toLower());
        if (!types.contains(type))
            types.append(type);
    }
    return types;
}

// A copied picture, with its PNG made ahead: a clipboard manager asks for PNG right after every
// copy, and Qt would encode the picture for each request, on the main thread, at the writer's
// slow default settings. Every other format Qt offers for an image stays as it was. On Wayland
// it holds no image data, only the image types as data of their own, so that Qt asks for them.
class PictureMimeData : public QMimeData
{
public:
    PictureMimeData(const QImage &picture, pictures::WorkerPool &encoders)
        : m_picture(picture)
        , m_imageTypes(servedByWayland() ? writtenImageTypes() : QStringList())
        , m_png(std::make_shared<Png>())
    {
        if (m_imageTypes.isEmpty())
            setImageData(picture);
        m_png->picture = picture;
        // Shared with the worker, which may still run when the clipboard has let go of this.
        auto made = std::make_shared<PngMade>(m_png);
        encoders.start([made] {
            Png &png = *made->png;
            // A copy the clipboard let go of before its turn came needs no PNG.
            if (made->png.use_count() > 1)
                png.bytes = pictures::encodePng(png.picture);
            png.picture = QImage();
        });
    }

    const QImage &picture() const { return m_picture; }

    QStringList formats() const override
    {
        if (!m_imageTypes.isEmpty())
            return m_imageTypes;
        QStringList types = QMimeData::formats();
        types.prepend(PngType);
        return types;
    }

protected:
    QVariant retrieveData(const QString &type, QMetaType metaType) const override
    {
        if (type == PngType) {
            // Asked before the worker is done, the rest of the wait is short: it uses every core.
            // Qt wants the bytes before it returns, on X11 and on Wayland alike, and takes none
            // for an empty transfer.
            if (!m_png->waited) {
                m_png->done.acquire();
                m_png->waited = true;
                // Its encode was dropped unrun, as the program ends with a clipboard manager
                // asking: made here.
                if (m_png->bytes.isEmpty())
                    m_png->bytes = pictures::encodePng(m_picture);
            }
            return m_png->bytes;
        }
        if (m_imageTypes.contains(type)) {
            // As Qt writes them for an image, on the main thread.
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            QImageWriter(&buffer, type.mid(6).toLatin1()).write(m_picture);
            return buffer.data();
        }
        return QMimeData::retrieveData(type, metaType);
    }

private:
    struct Png
    {
        QImage picture; // until encoded
        QByteArray bytes;
        bool waited = false;
        QSemaphore done;
    };
    // Ends the wait for the PNG when its encode has ended, or has been dropped unrun.
    struct PngMade
    {
        explicit PngMade(std::shared_ptr<Png> made)
            : png(std::move(made))
        {
        }
        ~PngMade() { png->done.release(); }
        PngMade(const PngMade &) = delete;
        PngMade &operator=(const PngMade &) = delete;
        std::shared_ptr<Png> png;
    };
    const QImage m_picture;
    const QStringList m_imageTypes; // on Wayland only
    std::shared_ptr<Png> m_png;
};

// The picture this program put on the clipboard, which it pastes without a round trip through
// PNG; null for another program's.
QImage ownPicture(const QMimeData *data)
{
    const auto *own = dynamic_cast<const PictureMimeData *>(data);
    return own ? own->picture() : QImage();
}

} // namespace

bool ClipboardOffersPicture()
{
    const QMimeData *data = clipboard() ? clipboard()->mimeData() : nullptr;
    return data && (data->hasImage() || !ownPicture(data).isNull());
}

QImage ClipboardPicture()
{
    // Another program's picture is decoded here, within the same budget as a file's.
    pictures::usePictureMemoryBudget();
    const QMimeData *data = clipboard() ? clipboard()->mimeData() : nullptr;
    if (!data)
        return {};
    QImage picture = ownPicture(data);
    if (picture.isNull() && data->hasImage())
        picture = qvariant_cast<QImage>(data->imageData());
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

bool PutPictureOnClipboard(const QImage &picture, pictures::WorkerPool &encoders)
{
    if (!clipboard() || picture.isNull())
        return false;
    // Shared, not copied: the clipboard encodes it only when a program asks for it, but PNG
    // right away.
    clipboard()->setMimeData(new PictureMimeData(picture, encoders));
    return ClipboardOffersPicture();
}

// How a decode on the worker reaches its copier: not at all once the copier has gone.
struct ClipboardCopier::Mailbox
{
    std::mutex lock;
    ClipboardCopier *copier = nullptr;
};

ClipboardCopier::ClipboardCopier(pictures::WorkerPool &decoders, QObject *parent)
    : QObject(parent)
    , m_decoders(decoders)
    , m_mailbox(std::make_shared<Mailbox>())
    , m_decoder([](const pictures::Picture &picture) { return picture.toImage(); })
{
    m_mailbox->copier = this;
    // Anything else put on the clipboard, by this program or another, comes after the copies
    // under way.
    if (clipboard()) {
        connect(clipboard(), &QClipboard::dataChanged, this, [] {
            if (!dynamic_cast<const PictureMimeData *>(clipboard()->mimeData()))
                ++latestCopy;
        });
    }
}

ClipboardCopier::~ClipboardCopier()
{
    std::lock_guard lock(m_mailbox->lock);
    m_mailbox->copier = nullptr;
}

void ClipboardCopier::copy(const pictures::Picture &picture, Done done)
{
    if (!m_copies.empty() && m_copies.rbegin()->first == latestCopy &&
        m_copies.rbegin()->second.picture == picture) {
        m_copies.rbegin()->second.answers.push_back(std::move(done));
        return;
    }
    const quint64 ticket = ++latestCopy;
    m_copies[ticket] = Copy {picture, {std::move(done)}};
    if (!m_busy)
        m_busy.emplace();
    // One decode at a time: a copy asked for meanwhile waits for it, and only the latest of those
    // is decoded then.
    if (!m_decoding)
        decode(ticket);
}

void ClipboardCopier::whenDone(std::function<void()> then)
{
    if (m_copies.empty())
        then();
    else
        m_then.push_back(std::move(then));
}

void ClipboardCopier::decode(quint64 ticket)
{
    m_decoding = true;
    m_decoders.start([mailbox = m_mailbox, ticket, picture = m_copies[ticket].picture,
                         decoder = m_decoder] {
        QImage image;
        // One overtaken before its turn came needs no pixels.
        if (latestCopy == ticket) {
            const pictures::ForTheUser user;
            image = decoder(picture);
        }
        std::lock_guard lock(mailbox->lock);
        ClipboardCopier *const copier = mailbox->copier;
        if (!copier)
            return;
        // A copier gone before this is delivered takes it with it, unrun.
        QMetaObject::invokeMethod(
            copier, [copier, ticket, image = std::move(image)] { copier->decoded(ticket, image); },
            Qt::QueuedConnection);
    });
}

void ClipboardCopier::decoded(quint64 ticket, const QImage &image)
{
    m_decoding = false;
    Result result = Result::Overtaken;
    if (ticket == latestCopy) {
        if (image.isNull())
            result = Result::NotDecoded;
        else
            result = PutPictureOnClipboard(image, m_decoders) ? Result::Copied : Result::NotTaken;
    }
    // This copy ends, and with it those waiting that a later one overtook.
    std::vector<std::pair<Done, Result>> answers;
    for (auto copy = m_copies.begin(); copy != m_copies.end();) {
        if (copy->first != ticket && copy->first == latestCopy) {
            ++copy;
            continue;
        }
        for (Done &answer : copy->second.answers)
            answers.emplace_back(
                std::move(answer), copy->first == ticket ? result : Result::Overtaken);
        copy = m_copies.erase(copy);
    }
    std::vector<std::function<void()>> then;
    if (!m_copies.empty()) {
        decode(m_copies.rbegin()->first);
    } else {
        m_busy.reset();
        then.swap(m_then);
    }
    // Each may copy again.
    for (const auto &[answer, how] : answers) {
        if (answer)
            answer(how);
    }
    for (const std::function<void()> &next : then)
        next();
}

} // namespace platform
