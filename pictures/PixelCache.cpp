// The cache of decoded tiles.
#include "PictureData.h"

#include <algorithm>

namespace pictures {

QImage PixelCache::use(PictureData &picture, int index)
{
    PictureData::Tile &tile = picture.tiles[size_t(index)];
    if (!tile.image.isNull())
        m_uses.splice(m_uses.begin(), m_uses, tile.use);
    return tile.image;
}

void PixelCache::insert(
    PictureData &picture, int index, QImage image, const TilesInView::State *view)
{
    PictureData::Tile &tile = picture.tiles[size_t(index)];
    drop(picture, index);
    const qint64 bytes = image.sizeInBytes();
    // Past the share only by the view's own part on screen. A tile larger than the whole share
    // (a large picture Qt decodes whole) still stays, on its own, so that the picture can be
    // shown at all.
    auto older = m_uses.end();
    while (m_used + bytes > m_share && older != m_uses.begin()) {
        --older;
        const auto [owner, oldest] = *older;
        if (view && holds(*view, *owner, oldest))
            continue;
        ++older;
        drop(*owner, oldest);
    }
    tile.image = std::move(image);
    m_uses.emplace_front(&picture, index);
    tile.use = m_uses.begin();
    m_used += bytes;
}

void PixelCache::drop(PictureData &picture, int index)
{
    PictureData::Tile &tile = picture.tiles[size_t(index)];
    if (tile.image.isNull())
        return;
    m_used -= tile.image.sizeInBytes();
    m_uses.erase(tile.use);
    tile.image = QImage();
}

void PixelCache::forget(PictureData &picture)
{
    for (int i = 0; i < int(picture.tiles.size()); ++i)
        drop(picture, i);
}

void PixelCache::dropAll()
{
    while (!m_uses.empty()) {
        const auto [owner, oldest] = m_uses.back();
        drop(*owner, oldest);
    }
}

bool PixelCache::holds(const TilesInView::State &view, const PictureData &picture, int index)
{
    return view.picture.get() == &picture &&
        std::find(view.held.begin(), view.held.end(), index) != view.held.end();
}

void PixelCache::hold(TilesInView::State &view, const PictureData &picture, int index)
{
    if (view.picture.get() == &picture && !holds(view, picture, index))
        view.held.push_back(index);
}

void PixelCache::release(TilesInView::State &view)
{
    const bool held = !view.held.empty();
    view.held.clear();
    while (held && m_used > m_share && m_uses.size() > 1) {
        const auto [owner, oldest] = m_uses.back();
        drop(*owner, oldest);
    }
}

} // namespace pictures
