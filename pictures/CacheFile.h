// The private cache file: where the kept bytes of pictures' files go beyond the sources' share.
// It has no name, so no other program sees it and it is gone when the program ends, however it
// ends. A source takes whole pages of it, in one range or several: the ranges given back are
// taken again before the file grows, so that where the file system cannot punch holes it still
// grows only while every page of it holds a live source's bytes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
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

// A range of the cache file that holds part of a source's bytes.
struct Extent
{
    qint64 offset;
    qint64 length;
};

class CacheFile
{
public:
    CacheFile() = default;
    ~CacheFile();
    CacheFile(const CacheFile &) = delete;
    CacheFile &operator=(const CacheFile &) = delete;

    // What a spill writes: the length bytes from `from` on, or an empty view when they cannot be
    // had (a read of the picture's file that failed or came short).
    using Pieces = std::function<QByteArrayView(qint64 from, qint64 length)>;
    // Bytes of a file are spilled a piece at a time, so that no more of them is in memory at once.
    static constexpr qint64 PieceBytes = 1024 * 1024;

    // Writes size bytes that pieces give into ranges of their own, made at the first spill: the
    // ranges, or none with nothing left of them and the reason when the file cannot be made or
    // does not take them (None when pieces gave none).
    std::vector<Extent> spill(qint64 size, const Pieces &pieces, CacheFailure &failure);
    std::vector<Extent> spill(QByteArrayView bytes, CacheFailure &failure);
    // The bytes of ranges from `from` on, length of them; null when a read fails or comes short.
    QByteArray read(const std::vector<Extent> &ranges, qint64 from, qint64 length) const;
    // Gives the disk space of ranges back, where the file system can punch holes (else only
    // their reuse and the cut at the file's end do), and the ranges to the file.
    void giveBack(const std::vector<Extent> &ranges);

private:
    std::vector<Extent> takeRanges(qint64 length);
    void returnRanges(int fd, const std::vector<Extent> &ranges);

    std::mutex m_lock;
    std::atomic<int> m_fd {-1};
    qint64 m_end = 0; // what the ranges span; the file is cut back to it as they go
    std::map<qint64, qint64> m_free; // ranges below m_end that no source holds, by their offset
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
