// A PNG writer made for speed, for the clipboard: another program asks for a copied photo as PNG
// and waits while it is encoded.
#pragma once

#include <QByteArray>
#include <QImage>

namespace pictures {

// The picture as a PNG with its exact pixels: red, green and blue for an opaque picture, with
// alpha (not premultiplied) for one with an alpha channel. It compresses quickly rather than
// tightly, and in bands of rows on several cores at once: parts is their number, 0 for as many as
// the picture's size and the processors make worth it. Empty for a null picture.
QByteArray encodePng(const QImage &picture, int parts = 0);

} // namespace pictures
