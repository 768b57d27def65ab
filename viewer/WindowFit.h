// The window-fit rule: a picture window keeps its place, and its inner area becomes exactly the
// picture box.
#pragma once

#include <optional>

#include <QRectF>
#include <QSizeF>

class Form1;

// From the window's outer rectangle, its inner size and the picture box's size, all in twips:
// the window's new outer rectangle, computed in single precision. nullopt when the result does
// not fit a window.
std::optional<QRectF> fittedWindow(const QRectF &outer, const QSizeF &inner, const QSizeF &box);

// Fits the window around the picture its box holds now. False when the size does not fit a
// window; the window is then left as it was.
bool fitWindowToPicture(Form1 &form);
