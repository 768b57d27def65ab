// The arithmetic of cascading, tiling and placing child windows.
#include "Arrangement.h"

#include <algorithm>

namespace platform {

QList<QRect> tileWindows(int count, const QSize &minimum, const QSize &area)
{
    QList<QRect> tiles;
    if (count <= 0)
        return tiles;
    tiles.reserve(count);
    const int rowsThatFit =
        std::max(1, minimum.height() > 0 ? area.height() / minimum.height() : count);
    const int columns = (count + rowsThatFit - 1) / rowsThatFit;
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
        const QPoint at(std::max(0, std::min(left, area.width() - size.width())),
            std::max(0, std::min(top, area.height() - size.height())));
        tiles.append(QRect(at, size));
    }
    return tiles;
}

} // namespace platform
