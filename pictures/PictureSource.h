// The bytes of a picture's file as they were when it was opened, so that what a window shows,
// saves, copies and prints stays that picture whatever later happens to the file (changed in
// place, replaced, deleted). They are kept in memory while the sources' budget allows, beyond it
// in a private file in the user's cache folder, which no other program sees and which is gone
// when the program ends, however it ends.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace pictures {

// Why the cache file could not take bytes that the sources' budget had no room for.
enum class CacheFailure {
    None,
    NoCacheFolder, // no home folder to put one in
    NotAFolder, // a file, or anything but a folder, where the cache folder or its parent is
    SymbolicLink, // the cache folder is a link: what it leads to is not Pelorin's
    OtherUsers, // the cache folder is another user's
    NotWritable, // no rights to write there, or a read-only file system
    Full, // its disk or the user's quota is full
    WriteFailed, // the disk failed to take them (an I/O error)
    InMemory, // the cache folder is on a file system in memory (tmpfs, ramfs): a file there is
              // memory too, past the share as much as the bytes themselves
};

class PictureSource
{
public:
    // Keeps bytes: in memory while the sources' budget allows, else in the cache file. nullptr
    // when neither can take them, with the reason in *failure.
    static std::shared_ptr<const PictureSource> keep(
        QByteArray bytes, CacheFailure *failure = nullptr);
    // Keeps the first size bytes of the regular file fd as keep() does, read into memory when
    // the budget allows, else straight into the cache file a piece at a time, so that a large
    // file is never in memory whole beyond the budget. nullptr when they cannot be read, with
    // CacheFailure::None, or kept, with the reason.
    static std::shared_ptr<const PictureSource> keepFrom(
        int fd, qint64 size, CacheFailure *failure = nullptr);
    // Keeps bytes as keep() does, but writes nothing on the calling thread (the interface's, for
    // a paste): past the budget they stay in memory until a worker has them in the cache file,
    // and stay there for good when the file cannot take them.
    static std::shared_ptr<const PictureSource> keepWithoutWaiting(QByteArray bytes);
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

    // What the sources kept in memory hold together.
    static qint64 bytesInMemory();

    // A range of the cache file that holds part of a source's bytes.
    struct Extent
    {
        qint64 offset;
        qint64 length;
    };

private:
    PictureSource() = default;
    void spillBehind();

    qint64 m_size = 0;
    mutable std::mutex m_lock; // a source kept without waiting moves to the file meanwhile
    QByteArray m_bytes; // in memory
    bool m_counted = false; // m_bytes taken from the sources' budget
    std::vector<Extent> m_extents; // in the cache file, in the bytes' order
};

// The private cache folder: $XDG_CACHE_HOME/pelorin, or ~/.cache/pelorin. It is used only as a
// folder of this user's, never through a symbolic link; its rights are set only when it is made.
QString privateCacheFolder();

// Removes from the private cache folder what runs that ended without removing theirs (killed, or
// the machine lost power) left behind: regular files of this user's whose whole name is one
// that the cache file is given for an instant, never through a link; what a running Pelorin
// holds stays. Start-up calls it.
void removeLeftOverSources();

} // namespace pictures
