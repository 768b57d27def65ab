// The bytes of a picture's file as they were when it was opened, so that what a window shows,
// saves, copies and prints stays that picture whatever later happens to the file (changed in
// place, replaced, deleted). They are kept in memory while the sources' budget allows, beyond it
// in a private file in the user's cache folder, which no other program sees and which is gone
// when the program ends, however it ends.
#pragma once

#include <memory>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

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
};

class PictureSource
{
public:
    // Keeps bytes: in memory while the sources' budget allows, else in the cache file. nullptr
    // when neither can take them, with the reason in *failure.
    static std::shared_ptr<const PictureSource> keep(
        QByteArray bytes, CacheFailure *failure = nullptr);
    ~PictureSource();
    PictureSource(const PictureSource &) = delete;
    PictureSource &operator=(const PictureSource &) = delete;

    qint64 size() const { return m_size; }
    bool inMemory() const { return !m_bytes.isNull(); }

    // The bytes, readable while the view lives, and the source with it: a view does not keep its
    // source. A view of bytes in the cache file maps them; an empty view when that fails.
    class View
    {
    public:
        View() = default;
        ~View();
        View(View &&other) noexcept;
        View &operator=(View &&other) noexcept;
        View(const View &) = delete;
        View &operator=(const View &) = delete;
        QByteArrayView bytes() const { return m_bytes; }

    private:
        friend class PictureSource;
        QByteArrayView m_bytes;
        void *m_mapping = nullptr;
        size_t m_mappingSize = 0;
    };
    View view() const;

    // What the sources kept in memory hold together.
    static qint64 bytesInMemory();

private:
    PictureSource() = default;

    qint64 m_size = 0;
    QByteArray m_bytes; // in memory
    qint64 m_offset = -1; // in the cache file
};

// The private cache folder: $XDG_CACHE_HOME/pelorin, or ~/.cache/pelorin. It is used only as a
// folder of this user's, never through a symbolic link; its rights are set only when it is made.
QString privateCacheFolder();

// Removes from the private cache folder what runs that ended without removing theirs (killed, or
// the machine lost power) left behind: regular files of this user's whose whole name is one
// that the cache file is given for an instant, never through a link; what a running Pelorin
// holds stays. Start-up calls it.
void removeLeftOverSources();

} // namespace platform
