// Where the Window menu's arrangements and a new window's placement put the child windows of a
// workspace: arithmetic on sizes in the workspace's pixels, apart from any widget.
#pragma once

#include <optional>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// The Window menu's arrangements of the child windows.
enum class Arrangement {
    // Down the diagonal from the top-left corner, one title bar apart, each at its fitted size as
    // far as the workspace allows, the active one on top.
    Cascade,
    // In rows across the whole visible workspace.
    TileHorizontal,
    // The minimized children lined up along the bottom, left to right.
    ArrangeIcons,
};

// A window to cascade: the size it was fitted to, the smallest size it may take, and the height
// of its title bar, which is the step to the window after it.
struct CascadedWindow
{
    QSize size;
    QSize minimum;
    int titleBar = 0;
};

// The windows diagonally down from the area's top-left corner, each one title bar further right
// and down than the one before. A window keeps its size unless it would reach beyond the area;
// then it is made smaller, down to a third of the area or to its fitted size, whichever is
// smaller, but never below its minimum. When the next window would not fit even so, it goes back
// to the corner.
QList<QRect> cascadeWindows(const QList<CascadedWindow> &windows, const QSize &area);

// count windows in rows across the whole area, one to a row while the rows can be as high as
// minimum; else as many rows as can be, with the windows side by side in each, the last row
// perhaps holding fewer. A tile smaller than minimum gives way to it, the window staying inside
// the area and overlapping its neighbours.
QList<QRect> tileWindows(int count, const QSize &minimum, const QSize &area);

// Where a new window goes: one step right and down from the previous new one, and at the area's
// top-left corner when there is none or when it would start outside the area.
QPoint nextCascadePosition(const std::optional<QPoint> &previous, int step, const QSize &area);
