// The bytes of pictures' files, kept in memory or in one private cache file.
#include "PictureSource.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include "MemoryBudget.h"
#include "files/NativeFile.h"
#include "RoundUp.h"
#include "WorkerThread.h"

namespace pictures {

namespace {

// The name the cache file has for an instant where the file system cannot make a file without
// one: the prefix, the process id, '-' and NameLetters letters or digits, which no one else
// would choose. Nothing else in the folder is ever removed.
constexpr QByteArrayView NamePrefix("pelorin-source-");
constexpr int NameLetters = 12;

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The whole name, not just its start, so that a file of the user's that happens to begin
// alike stays.
bool isCacheFileName(QByteArrayView name)
{
    if (!name.startsWith(NamePrefix))
        return false;
    name = name.sliced(NamePrefix.size());
    qsizetype digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 10 || name[0] == '0' || name.size() != digits + 1 + NameLetters ||
        name[digits] != '-')
        return false;
    const QByteArrayView letters = name.sliced(digits + 1);
    return std::all_of(letters.begin(), letters.end(), isLetterOrDigit);
}

QByteArray newCacheFileName()
{
    static constexpr char Letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = NamePrefix.toByteArray() + QByteArray::number(getpid()) + '-';
    for (int i = 0; i < NameLetters; ++i)
        name += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return name;
}

CacheFailure failureOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return CacheFailure::Full;
    case EACCES:
    case EPERM:
    case EROFS:
        return CacheFailure::NotWritable;
    case ENOTDIR:
        return CacheFailure::NotAFolder;
    default:
        return CacheFailure::WriteFailed;
    }
}

qint64 pageSize()
{
    static const qint64 size = sysconf(_SC_PAGESIZE);
    return size;
}

// What the sources kept in memory take, against pictureBudgets().sources.
std::atomic<qint64> keptInMemory {0};

bool reserveInMemory(qint64 size)
{
    if (size == 0)
        return true;
    const qint64 budget = pictureBudgets().sources;
    qint64 now = keptInMemory.load(std::memory_order_relaxed);
    do {
        if (size > budget - now)
            return false;
    } while (!keptInMemory.compare_exchange_weak(now, now + size, std::memory_order_relaxed));
    return true;
}

// The one cache file of the process, made at the first source that does not fit in memory and
// held open until the process ends. A source takes whole pages of it, in one range or several:
// the ranges given back are taken again before the file grows, so that where the file system
// cannot punch holes it still grows only while every page of it holds a live source's bytes.
struct CacheFile
{
    std::mutex lock;
    std::atomic<int> fd {-1};
    qint64 end = 0; // what the ranges span; the file is cut back to it as they go
    std::map<qint64, qint64> free; // ranges below end that no source holds, by their offset
};

CacheFile &cacheFile()
{
    static auto *file = new CacheFile; // never destroyed: a spill may run as the process ends
    return *file;
}

using Extent = PictureSource::Extent;

// Pages for length bytes: the free ranges first, from the lowest, then the file's end. The
// caller holds the lock.
std::vector<Extent> takeRanges(CacheFile &file, qint64 length)
{
    std::vector<Extent> taken;
    qint64 wanted = roundUp(length, pageSize());
    // One range where one is large enough: the least of those, so that large ones stay whole.
    auto fits = file.free.end();
    for (auto range = file.free.begin(); range != file.free.end(); ++range) {
        if (range->second >= wanted && (fits == file.free.end() || range->second < fits->second))
            fits = range;
    }
    if (fits != file.free.end()) {
        taken.push_back({fits->first, wanted});
        if (fits->second > wanted)
            file.free.emplace(fits->first + wanted, fits->second - wanted);
        file.free.erase(fits);
        return taken;
    }
    while (!file.free.empty()) {
        const auto range = file.free.begin();
        taken.push_back({range->first, range->second});
        wanted -= range->second;
        file.free.erase(range);
    }
    if (wanted > 0) {
        taken.push_back({file.end, wanted});
        file.end += wanted;
    }
    return taken;
}

// Makes ranges free again, joined to their neighbours, and cuts the file back to the free ranges
// at its end: all of it when no source is left. The caller holds the lock.
void returnRanges(CacheFile &file, int fd, const std::vector<Extent> &ranges)
{
    for (const Extent &range : ranges) {
        auto [at, inserted] = file.free.emplace(range.offset, range.length);
        Q_ASSERT(inserted);
        const auto next = std::next(at);
        if (next != file.free.end() && at->first + at->second == next->first) {
            at->second += next->second;
            file.free.erase(next);
        }
        if (at != file.free.begin()) {
            const auto previous = std::prev(at);
            if (previous->first + previous->second == at->first) {
                previous->second += at->second;
                file.free.erase(at);
            }
        }
    }
    const qint64 before = file.end;
    while (!file.free.empty()) {
        const auto last = std::prev(file.free.end());
        if (last->first + last->second != file.end)
            break;
        file.end = last->first;
        file.free.erase(last);
    }
    // Where it cannot be cut the room is still taken again first.
    if (file.end != before && ftruncate(fd, off_t(file.end)) != 0)
        return;
}

// The private folder, opened without following a link there, or -1 with the reason: what is
// there must be a folder of this user's. With make it is made where it is not there, 0700; only
// a folder made here has its rights set. One that is there keeps the rights the user gave it:
// the cache file in it has no name, or one for an instant, and is the user's alone (0600).
int openPrivateFolder(bool make, CacheFailure &failure)
{
    const QByteArray folder = QFile::encodeName(privateCacheFolder());
    const qsizetype slash = folder.lastIndexOf('/');
    if (folder.isEmpty() || slash < 0) {
        failure = CacheFailure::NoCacheFolder;
        return -1;
    }
    const QByteArray parent = slash > 0 ? folder.left(slash) : QByteArray("/");
    const QByteArray name = folder.mid(slash + 1);
    // The user's cache home, as any program makes it; links on the way there are the user's.
    if (make)
        QDir().mkpath(QFile::decodeName(parent));
    const int parentFd = open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        // Not there after mkpath(): it could not be made.
        failure = failureOf(errno == ENOENT ? EACCES : errno);
        return -1;
    }
    const auto closeParent = qScopeGuard([parentFd] { close(parentFd); });
    const bool made = make && mkdirat(parentFd, name.constData(), 0700) == 0;
    if (make && !made && errno != EEXIST) {
        failure = failureOf(errno);
        return -1;
    }
    const int fd =
        openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat named;
        if (fstatat(parentFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0)
            failure = S_ISLNK(named.st_mode) ? CacheFailure::SymbolicLink
                : S_ISDIR(named.st_mode)     ? failureOf(error)
                                             : CacheFailure::NotAFolder;
        else
            failure = error == ENOENT ? CacheFailure::NoCacheFolder : failureOf(error);
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_uid != geteuid()) {
        failure = CacheFailure::OtherUsers;
        close(fd);
        return -1;
    }
    // A umask that takes the owner's own rights away would leave it of no use.
    if (made && (status.st_mode & 07777) != 0700)
        fchmod(fd, 0700);
    return fd;
}

// A new file in the private folder that no name leads to, locked as this process's from the
// start; -1 with the reason when none can be made. Where the file system cannot make a file
// without a name it gets one for the instant until it is locked and unlinked, which
// removeLeftOverSources() recognises.
int makeCacheFile(CacheFailure &failure)
{
    const int folderFd = openPrivateFolder(true, failure);
    if (folderFd < 0)
        return -1;
    const auto closeFolder = qScopeGuard([folderFd] { close(folderFd); });
    // Counted against the share rather than moved to a disk elsewhere: the user's cache folder
    // is the one place the user gave for it, and a folder shared by all users (/var/tmp) needs
    // a file without a name, which not every file system there makes.
    struct statfs system;
    if (fstatfs(folderFd, &system) == 0 &&
        (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC)) {
        failure = CacheFailure::InMemory;
        return -1;
    }
    int fd = openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        flock(fd, LOCK_EX);
        return fd;
    }
    for (int tries = 0; tries < 100; ++tries) {
        const QByteArray name = newCacheFileName();
        fd = openat(
            folderFd, name.constData(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
            // ENOENT when a removeLeftOverSources() got it first: no matter.
            unlinkat(folderFd, name.constData(), 0);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    failure = failureOf(errno);
    return -1;
}

// Writes the range out and drops it from the page cache: pages of a file count against the
// memory group of the process that wrote them, so the cache file would otherwise take the very
// memory that keeping the sources out of memory was to spare. False when writing it out showed
// the disk did not take it.
bool writeOut(int fd, qint64 offset, qint64 length)
{
    if (sync_file_range(fd, offset, length,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) !=
            0 &&
        (errno == EIO || errno == ENOSPC || errno == EDQUOT))
        return false;
    posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
    return true;
}

// Gives the disk space of ranges back, where the file system can punch holes (else only their
// reuse and the cut at the file's end do), and the ranges to the file.
void giveBack(const std::vector<Extent> &ranges)
{
    if (ranges.empty())
        return;
    CacheFile &file = cacheFile();
    const int fd = file.fd.load(std::memory_order_acquire);
    // Before they are free: once free, another source may be writing there.
    for (const Extent &range : ranges)
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, range.offset, range.length);
    const std::lock_guard lock(file.lock);
    returnRanges(file, fd, ranges);
}

// What a spill writes: the length bytes from `from` on, or an empty view when they cannot be
// had (a read of the picture's file that failed or came short).
using Pieces = std::function<QByteArrayView(qint64 from, qint64 length)>;

// Bytes of a file are spilled a piece at a time, so that no more of them is in memory at once.
constexpr qint64 PieceBytes = 1024 * 1024;

// Writes size bytes that pieces give into ranges of their own in the cache file: the ranges, or
// none with nothing left of them and the reason when the file cannot be made or does not take
// them (None when pieces gave none).
std::vector<Extent> spill(qint64 size, const Pieces &pieces, CacheFailure &failure)
{
    CacheFile &file = cacheFile();
    int fd;
    std::vector<Extent> ranges;
    {
        const std::lock_guard lock(file.lock);
        fd = file.fd.load(std::memory_order_relaxed);
        if (fd < 0) {
            fd = makeCacheFile(failure);
            if (fd < 0)
                return {};
            file.fd.store(fd, std::memory_order_release);
        }
        ranges = takeRanges(file, size);
    }
    qint64 done = 0;
    for (const Extent &range : ranges) {
        const qint64 end = std::min(done + range.length, size);
        for (qint64 at = range.offset; done < end;) {
            const qint64 length = std::min(PieceBytes, end - done);
            const QByteArrayView piece = pieces(done, length);
            if (piece.size() != length) {
                failure = CacheFailure::None;
                giveBack(ranges);
                return {};
            }
            if (!files::writeAllAt(fd, piece, at) || !writeOut(fd, at, length)) {
                failure = failureOf(errno);
                giveBack(ranges);
                return {};
            }
            done += length;
            at += length;
        }
    }
    return ranges;
}

std::vector<Extent> spill(QByteArrayView bytes, CacheFailure &failure)
{
    return spill(
        bytes.size(), [bytes](qint64 from, qint64 length) { return bytes.sliced(from, length); },
        failure);
}

// The bytes of ranges from `from` on, length of them; null when a read fails or comes short.
QByteArray readRanges(const std::vector<Extent> &ranges, qint64 from, qint64 length)
{
    const int fd = cacheFile().fd.load(std::memory_order_acquire);
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qint64 got = 0;
    for (const Extent &range : ranges) {
        if (got == length)
            break;
        if (from >= range.length) {
            from -= range.length;
            continue;
        }
        const qint64 part = std::min(range.length - from, length - got);
        if (files::readAllAt(fd, bytes.data() + got, part, range.offset + from) != part)
            return QByteArray();
        got += part;
        from = 0;
    }
    return got == length ? bytes : QByteArray();
}

// The thread that writes the sources kept without waiting into the cache file.
WorkerPool &spillers()
{
    static auto *pool = new WorkerPool(1); // never destroyed: a spill may run as the process ends
    return *pool;
}

} // namespace

std::shared_ptr<const PictureSource> PictureSource::keep(QByteArray bytes, CacheFailure *failure)
{
    CacheFailure why = CacheFailure::None;
    const auto tell = qScopeGuard([&why, failure] {
        if (failure)
            *failure = why;
    });
    std::shared_ptr<PictureSource> source(new PictureSource);
    source->m_size = bytes.size();
    if (reserveInMemory(bytes.size())) {
        // An empty array is null, which would read as not in memory.
        source->m_bytes = bytes.isNull() ? QByteArray("", 0) : std::move(bytes);
        source->m_counted = true;
        return source;
    }
    source->m_extents = spill(bytes, why);
    if (source->m_extents.empty())
        return nullptr;
    return source;
}

std::shared_ptr<const PictureSource> PictureSource::keepFrom(
    int fd, qint64 size, CacheFailure *failure)
{
    CacheFailure why = CacheFailure::None;
    const auto tell = qScopeGuard([&why, failure] {
        if (failure)
            *failure = why;
    });
    if (reserveInMemory(size)) {
        std::shared_ptr<PictureSource> source(new PictureSource);
        source->m_size = size;
        source->m_counted = true; // from here on, so that the budget is given back on failure
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        if (files::readAllAt(fd, bytes.data(), size, 0) != size)
            return nullptr;
        source->m_bytes = bytes.isNull() ? QByteArray("", 0) : std::move(bytes);
        return source;
    }
    QByteArray buffer(qsizetype(std::min(size, PieceBytes)), Qt::Uninitialized);
    std::shared_ptr<PictureSource> source(new PictureSource);
    source->m_size = size;
    source->m_extents = spill(
        size,
        [fd, &buffer](qint64 from, qint64 length) {
            const qint64 got = files::readAllAt(fd, buffer.data(), length, from);
            return QByteArrayView(buffer.constData(), qsizetype(std::max<qint64>(got, 0)));
        },
        why);
    if (source->m_extents.empty())
        return nullptr;
    return source;
}

std::shared_ptr<const PictureSource> PictureSource::keepWithoutWaiting(QByteArray bytes)
{
    if (reserveInMemory(bytes.size()))
        return keep(std::move(bytes));
    std::shared_ptr<PictureSource> source(new PictureSource);
    source->m_size = bytes.size();
    source->m_bytes = std::move(bytes);
    spillers().start([source] { source->spillBehind(); });
    return source;
}

void PictureSource::spillBehind()
{
    const QByteArray bytes = m_bytes; // written only here, and on this thread
    CacheFailure ignored;
    std::vector<Extent> ranges = spill(bytes, ignored);
    const std::lock_guard lock(m_lock);
    if (ranges.empty()) {
        // They are in memory already: counted, so that the sources after them go to the file.
        keptInMemory.fetch_add(m_size, std::memory_order_relaxed);
        m_counted = true;
        return;
    }
    m_extents = std::move(ranges);
    m_bytes = QByteArray();
}

PictureSource::~PictureSource()
{
    if (m_counted)
        keptInMemory.fetch_sub(m_size, std::memory_order_relaxed);
    giveBack(m_extents);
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
    view.m_held = readRanges(ranges, from, length);
    view.m_bytes = view.m_held;
    return view;
}

QString privateCacheFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    return cache + QStringLiteral("/pelorin");
}

void removeLeftOverSources()
{
    CacheFailure ignored;
    const int folderFd = openPrivateFolder(false, ignored);
    if (folderFd < 0)
        return;
    DIR *entries = fdopendir(folderFd);
    if (!entries) {
        close(folderFd);
        return;
    }
    while (const dirent *entry = readdir(entries)) {
        if (!isCacheFileName(QByteArrayView(entry->d_name)))
            continue;
        struct stat named;
        if (fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != geteuid())
            continue;
        const int fd =
            openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The lock is free only when no process holds the file as its own; and the name must
        // still lead to the file locked, not to one put in its place meanwhile.
        struct stat opened;
        struct stat still;
        if (fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(folderFd, entry->d_name, &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            still.st_dev == opened.st_dev && still.st_ino == opened.st_ino)
            unlinkat(folderFd, entry->d_name, 0);
        close(fd);
    }
    closedir(entries);
}

qint64 PictureSource::bytesInMemory()
{
    return keptInMemory.load();
}

} // namespace pictures
