// Rows of a part cut into its tiles.
#include "PictureData.h"

#include <cstring>

namespace pictures {

TileFiller::TileFiller(
    const PictureData &picture, const QRect &pixels, std::function<void(int, QImage)> finished)
    : m_picture(picture)
    , m_pixels(pixels)
    , m_span(picture.tilesOf(pixels))
    , m_bytes(bytesPerPixel(picture.format))
    , m_finished(std::move(finished))
{
}

// Rows of a band may come in order only, its last one last: that row hands the tiles on, and a row
// of another band drops those not yet handed on.
bool TileFiller::row(int y, const uchar *pixels)
{
    const int tileRow = y / m_picture.tileSize.height();
    if (m_band.empty() || m_bandRow != tileRow) {
        m_band.clear();
        m_bandRow = tileRow;
        for (int c = m_span.left(); c <= m_span.right(); ++c) {
            QImage tile(
                m_picture.tileRect(tileRow * m_picture.columns + c).size(), m_picture.format);
            if (tile.isNull())
                return false;
            m_band.push_back(std::move(tile));
        }
    }
    const int top = tileRow * m_picture.tileSize.height();
    for (int c = m_span.left(); c <= m_span.right(); ++c) {
        QImage &tile = m_band[size_t(c - m_span.left())];
        // pixels begins at the part's left edge: with tiles 256 wide and a part from 512, column 3
        // starts 768 - 512 = 256 pixels in.
        const int x = c * m_picture.tileSize.width() - m_pixels.left();
        std::memcpy(tile.scanLine(y - top), pixels + qsizetype(x) * m_bytes,
            size_t(tile.width()) * size_t(m_bytes));
    }
    // The band ends with its tiles or with the part, whichever comes first: with tiles 256 high
    // and a part whose last row is 299, the second band ends at 299, not 511.
    if (y == std::min(top + m_picture.tileSize.height(), m_pixels.bottom() + 1) - 1) {
        for (int c = m_span.left(); c <= m_span.right(); ++c) {
            if (m_picture.engine)
                ++m_picture.engine->tilesDecoded;
            m_finished(
                tileRow * m_picture.columns + c, std::move(m_band[size_t(c - m_span.left())]));
        }
        m_band.clear();
    }
    return true;
}

} // namespace pictures
