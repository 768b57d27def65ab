// The bytes of pictures' files, kept in memory or in the private cache file.
#include "PictureSource.h"

#include <algorithm>
#include <utility>

#include <fcntl.h>

#include <QScopeGuard>

#include "files/NativeFile.h"

namespace pictures {

SourceStore::SourceStore(qint64 share)
    : m_share(share)
{
}

bool SourceStore::reserveInMemory(qint64 size)
{
    if (size == 0)
        return true;
    qint64 now = m_inMemory.load(std::memory_order_relaxed);
    do {
        if (size > m_share - now)
            return false;
    } while (!m_inMemory.compare_exchange_weak(now, now + size, std::memory_order_relaxed));
    return true;
}

PictureSource::PictureSource(std::shared_ptr<SourceStore> store, qint64 size)
    : m_store(std::move(store))
    , m_size(size)
{
}

std::shared_ptr<PictureSource> PictureSource::heldInMemory(
    const std::shared_ptr<SourceStore> &store, QByteArray bytes)
{
    std::shared_ptr<PictureSource> source(new PictureSource(store, bytes.size()));
    // An empty array is null, which would read as not in memory.
    source->m_bytes = bytes.isNull() ? QByteArray("", 0) : std::move(bytes);
    source->m_counted = true;
    return source;
}

std::shared_ptr<const PictureSource> PictureSource::keep(
    const std::shared_ptr<SourceStore> &store, QByteArray bytes, CacheFailure *failure)
{
    CacheFailure why = CacheFailure::None;
    const auto tell = qScopeGuard([&why, failure] {
        if (failure)
            *failure = why;
    });
    if (store->reserveInMemory(bytes.size()))
        return heldInMemory(store, std::move(bytes));
    std::shared_ptr<PictureSource> source(new PictureSource(store, bytes.size()));
    source->m_extents = store->m_file.spill(bytes, why);
    if (source->m_extents.empty())
        return nullptr;
    return source;
}

std::shared_ptr<const PictureSource> PictureSource::keepFrom(
    const std::shared_ptr<SourceStore> &store, int fd, qint64 size, CacheFailure *failure)
{
    CacheFailure why = CacheFailure::None;
    const auto tell = qScopeGuard([&why, failure] {
        if (failure)
            *failure = why;
    });
    std::shared_ptr<PictureSource> source(new PictureSource(store, size));
    if (store->reserveInMemory(size)) {
        source->m_counted = true; // from here on, so that the share is given back on failure
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        if (files::readAllAt(fd, bytes.data(), size, 0) != size)
            return nullptr;
        source->m_bytes = bytes.isNull() ? QByteArray("", 0) : std::move(bytes);
        return source;
    }
    QByteArray buffer(qsizetype(std::min(size, CacheFile::PieceBytes)), Qt::Uninitialized);
    source->m_extents = store->m_file.spill(
        size,
        [fd, &buffer](qint64 from, qint64 length) {
            const qint64 got = files::readAllAt(fd, buffer.data(), length, from);
            // The file's pages read go as each piece is kept: in the page cache they would count
            // against the memory group, a whole large file for every check under way. All read
            // so far, as the kernel keeps a large block of pages that the piece covers in part.
            posix_fadvise(fd, 0, from + length, POSIX_FADV_DONTNEED);
            return QByteArrayView(buffer.constData(), qsizetype(std::max<qint64>(got, 0)));
        },
        why);
    if (source->m_extents.empty())
        return nullptr;
    return source;
}

std::shared_ptr<const PictureSource> PictureSource::keepWithoutWaiting(
    const std::shared_ptr<SourceStore> &store, QByteArray bytes)
{
    if (store->reserveInMemory(bytes.size()))
        return heldInMemory(store, std::move(bytes));
    std::shared_ptr<PictureSource> source(new PictureSource(store, bytes.size()));
    source->m_bytes = std::move(bytes);
    // Without a thread to write them, or once the writer has ended, they stay in memory, counted
    // as when the file cannot take them.
    if (!store->m_writer.startElsewhere([source] { source->spillBehind(); })) {
        store->m_inMemory.fetch_add(source->m_size, std::memory_order_relaxed);
        source->m_counted = true;
    }
    return source;
}

void PictureSource::spillBehind()
{
    const QByteArray bytes = m_bytes; // written only here, and on this thread
    CacheFailure ignored;
    std::vector<Extent> ranges = m_store->m_file.spill(bytes, ignored);
    const std::lock_guard lock(m_lock);
    if (ranges.empty()) {
        // They are in memory already: counted, so that the sources after them go to the file.
        m_store->m_inMemory.fetch_add(m_size, std::memory_order_relaxed);
        m_counted = true;
        return;
    }
    m_extents = std::move(ranges);
    m_bytes = QByteArray();
}

PictureSource::~PictureSource()
{
    if (m_counted)
        m_store->m_inMemory.fetch_sub(m_size, std::memory_order_relaxed);
    m_store->m_file.giveBack(m_extents);
}

bool PictureSource::inMemory() const
{
    const std::lock_guard lock(m_lock);
    return !m_bytes.isNull();
}

PictureSource::View PictureSource::view(qint64 from, qint64 length) const
{
    View view;
    if (length < 0)
        length = m_size - from;
    if (from < 0 || length < 0 || from + length > m_size)
        return view;
    std::vector<Extent> ranges;
    {
        const std::lock_guard lock(m_lock);
        if (!m_bytes.isNull()) {
            // Shared, not copied: the source may let go of its own while the view reads them.
            view.m_held = m_bytes;
            view.m_bytes = QByteArrayView(view.m_held).sliced(qsizetype(from), qsizetype(length));
            return view;
        }
        ranges = m_extents;
    }
    view.m_held = m_store->m_file.read(ranges, from, length);
    view.m_bytes = view.m_held;
    return view;
}

} // namespace pictures
