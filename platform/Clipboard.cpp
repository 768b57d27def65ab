// Pictures on the clipboard, through QClipboard.
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "PictureFile.h"

namespace platform {

namespace {

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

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
    // Shared, not copied: the clipboard encodes it only when a program asks for it.
    clipboard()->setImage(picture);
    const QMimeData *data = clipboard()->mimeData();
    return data && data->hasImage();
}

} // namespace platform
