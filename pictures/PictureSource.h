// The bytes of a picture's file as they were when it was opened, so that what a window shows,
// saves, copies and prints stays that picture whatever later happens to the file (changed in
// place, replaced, deleted). They are kept in memory while the sources' share allows, beyond it
// in the private cache file.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

#include "CacheFile.h"
#include "WorkerThread.h"

namespace pictures {

// Where sources are kept: the sources' share of memory, and the cache file beyond it, with the
// thread that writes there for sources kept without waiting. Its sources keep it.
class SourceStore
{
public:
    explicit SourceStore(qint64 share);
    SourceStore(const SourceStore &) = delete;
    SourceStore &operator=(const SourceStore &) = delete;

    // What the sources kept in memory hold together.
    qint64 bytesInMemory() const { return m_inMemory.load(); }
    // Drops the writes not yet begun (their sources stay in memory) and waits for the one under
    // way.
    void end() { m_writer.end(); }
    void setShare(qint64 share) { m_share = share; }

private:
    friend class PictureSource;
    bool reserveInMemory(qint64 size);

    std::atomic<qint64> m_share;
    std::atomic<qint64> m_inMemory {0};
    CacheFile m_file;
    WorkerPool m_writer {1};
};

class PictureSource
{
public:
    // Keeps bytes: in memory while the sources' share allows, else in the cache file. nullptr
    // when neither can take them, with the reason in *failure.
    static std::shared_ptr<const PictureSource> keep(const std::shared_ptr<SourceStore> &store,
        QByteArray bytes, CacheFailure *failure = nullptr);
    // Keeps the first size bytes of the regular file fd as keep() does, read into memory when
    // the share allows, else straight into the cache file a piece at a time, so that a large
    // file is never in memory whole beyond the share. nullptr when they cannot be read, with
    // CacheFailure::None, or kept, with the reason.
    static std::shared_ptr<const PictureSource> keepFrom(const std::shared_ptr<SourceStore> &store,
        int fd, qint64 size, CacheFailure *failure = nullptr);
    // Keeps bytes as keep() does, but writes nothing on the calling thread (the interface's, for
    // a paste): past the share they stay in memory until a worker has them in the cache file,
    // and stay there for good when the file cannot take them.
    static std::shared_ptr<const PictureSource> keepWithoutWaiting(
        const std::shared_ptr<SourceStore> &store, QByteArray bytes);
    ~PictureSource();
    PictureSource(const PictureSource &) = delete;
    PictureSource &operator=(const PictureSource &) = delete;

    qint64 size() const { return m_size; }
    bool inMemory() const;

    // Some of the bytes, readable while the view lives, and the source with it: a view does not
    // keep its source. A view of bytes in the cache file holds a copy read from it, so that the
    // file's failing is a failed read here, not a fault in the reader.
    class View
    {
    public:
        QByteArrayView bytes() const { return m_bytes; }

    private:
        friend class PictureSource;
        QByteArray m_held; // shared with the source in memory, or read from the file
        QByteArrayView m_bytes;
    };
    // The length bytes from `from` on (to the end when length is -1); an empty view when they
    // are not all there or cannot be read.
    View view(qint64 from = 0, qint64 length = -1) const;

private:
    explicit PictureSource(std::shared_ptr<SourceStore> store, qint64 size);
    // A source of bytes whose room in the sources' share the store has already given.
    static std::shared_ptr<PictureSource> heldInMemory(
        const std::shared_ptr<SourceStore> &store, QByteArray bytes);
    void spillBehind();

    const std::shared_ptr<SourceStore> m_store;
    const qint64 m_size;
    mutable std::mutex m_lock; // a source kept without waiting moves to the file meanwhile
    QByteArray m_bytes; // in memory
    bool m_counted = false; // m_bytes taken from the sources' share
    std::vector<Extent> m_extents; // in the cache file, in the bytes' order
};

} // namespace pictures
