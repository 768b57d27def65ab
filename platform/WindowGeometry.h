// Outer and inner geometry of windows in twips: top-level windows and MDI child windows alike.
//
// Outer: Left, Top, Width and Height of the whole window with its frame, in screen coordinates
// for a top-level window and in workspace coordinates for a child. Inner: ScaleWidth and
// ScaleHeight, the client area inside the frame (and below a child's title bar).
#pragma once

#include <QRectF>
#include <QSizeF>

class QWidget;

namespace platform {

QRectF outerTwips(QWidget *window);
QSizeF innerTwips(QWidget *window);
void moveTwips(QWidget *window, const QRectF &outer);
// Sizes the window so that its inner area gets the given size; its position stays.
void resizeInnerTwips(QWidget *window, const QSizeF &inner);

} // namespace platform
