// The arithmetic of cascading, tiling and placing child windows.
#include "Arrangement.h"

#include <algorithm>

namespace {

bool fitsAt(const QPoint &at, const QSize &size, const QSize &area)
{
    return at.x() + size.width() <= area.width() && at.y() + size.height() <= area.height();
}

} // namespace

QList<QRect> cascadeWindows(const QList<CascadedWindow> &windows, const QSize &area)
{
    QList<QRect> placed;
    placed.reserve(windows.size());
    QPoint at;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const CascadedWindow &window = windows.at(i);
        if (i > 0) {
            // The step is the height of the title bar being left uncovered, so it comes from the
            // window before, not this one.
            const int step = windows.at(i - 1).titleBar;
            at += QPoint(step, step);
            // Made smaller than a third of the workspace, a window would show next to nothing.
            const QSize wanted = window.size.boundedTo(area / 3).expandedTo(window.minimum);
            // Only the test uses the smaller size. In a 900 by 600 area with steps of 30 and no
            // minimum, a large window still fits at 390 (390 + 200 <= 600) but not at 420, and
            // restarts at the corner.
            if (!fitsAt(at, wanted, area))
                at = QPoint();
        }
        const QSize room(area.width() - at.x(), area.height() - at.y());
        // The minimum is applied last and wins over the room left, so a window can still reach
        // beyond an area smaller than its minimum.
        placed.append(QRect(at, window.size.boundedTo(room).expandedTo(window.minimum)));
    }
    return placed;
}

QList<QRect> tileWindows(int count, const QSize &minimum, const QSize &area)
{
    QList<QRect> tiles;
    if (count <= 0)
        return tiles;
    tiles.reserve(count);
    // At least 1, as the next line divides by it. With no minimum height, each window gets its own
    // row.
    const int rowsThatFit =
        std::max(1, minimum.height() > 0 ? area.height() / minimum.height() : count);
    const int columns = (count + rowsThatFit - 1) / rowsThatFit;
    // Counted again from the columns, since fewer rows may do: 5 windows where 4 rows fit take 2
    // columns, hence 3 rows, the last holding 1.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i) {
        const int row = i / columns;
        const int column = i % columns;
        const int inRow = row + 1 == rows ? count - row * columns : columns;
        // Edges from whole multiples, so that the tiles meet exactly and reach the far sides.
        const int left = column * area.width() / inRow;
        const int right = (column + 1) * area.width() / inRow;
        const int top = row * area.height() / rows;
        const int bottom = (row + 1) * area.height() / rows;
        const QSize size = QSize(right - left, bottom - top).expandedTo(minimum);
        // A tile widened to its minimum is moved back inside: at 250 and 300 wide in a 500 area,
        // it starts at 200. Zero wins if it is larger than the area.
        const QPoint at(std::max(0, std::min(left, area.width() - size.width())),
            std::max(0, std::min(top, area.height() - size.height())));
        tiles.append(QRect(at, size));
    }
    return tiles;
}

QPoint nextCascadePosition(const std::optional<QPoint> &previous, int step, const QSize &area)
{
    if (!previous)
        return QPoint();
    const QPoint next = *previous + QPoint(step, step);
    if (next.x() < 0 || next.y() < 0 || next.x() >= area.width() || next.y() >= area.height())
        return QPoint();
    return next;
}
