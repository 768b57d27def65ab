// Where the Window menu's arrangements and a new window's placement put the child windows of a
// workspace: arithmetic on sizes in the workspace's pixels, apart from any widget.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace platform {

// count windows in rows across the whole area, one to a row while the rows can be as high as
// minimum; else as many rows as can be, with the windows side by side in each, the last row
// perhaps holding fewer. A tile smaller than minimum gives way to it, the window staying inside
// the area and overlapping its neighbours.
QList<QRect> tileWindows(int count, const QSize &minimum, const QSize &area);

} // namespace platform
