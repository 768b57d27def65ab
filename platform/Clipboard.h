// The system clipboard, for pictures: shared with every other program of the desktop.
#pragma once

#include <QImage>

namespace platform {

// Whether the clipboard holds a picture in any format Qt reads (PNG, BMP, JPEG, ...), as
// screenshot tools and image editors put there.
bool ClipboardOffersPicture();

// The clipboard's picture, decoded; null when there is none or it cannot be read (or decoding
// it would take more than the picture memory budget).
QImage ClipboardPicture();

bool ClearClipboard();

// Offers picture to every program that asks, in the formats Qt writes (PNG among them). False
// when the clipboard did not take it.
bool PutPictureOnClipboard(const QImage &picture);

} // namespace platform
