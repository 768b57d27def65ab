// The private cache file and the folder it lives in.
#include "CacheFile.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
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

#include "files/NativeFile.h"
#include "RoundUp.h"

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

} // namespace

CacheFile::~CacheFile()
{
    const int fd = m_fd.load();
    if (fd >= 0)
        close(fd);
}

// Pages for length bytes: the free ranges first, from the lowest, then the file's end. The
// caller holds the lock.
std::vector<Extent> CacheFile::takeRanges(qint64 length)
{
    std::vector<Extent> taken;
    qint64 wanted = roundUp(length, pageSize());
    // One range where one is large enough: the least of those, so that large ones stay whole.
    auto fits = m_free.end();
    for (auto range = m_free.begin(); range != m_free.end(); ++range) {
        if (range->second >= wanted && (fits == m_free.end() || range->second < fits->second))
            fits = range;
    }
    if (fits != m_free.end()) {
        taken.push_back({fits->first, wanted});
        if (fits->second > wanted)
            m_free.emplace(fits->first + wanted, fits->second - wanted);
        m_free.erase(fits);
        return taken;
    }
    while (!m_free.empty()) {
        const auto range = m_free.begin();
        taken.push_back({range->first, range->second});
        wanted -= range->second;
        m_free.erase(range);
    }
    if (wanted > 0) {
        taken.push_back({m_end, wanted});
        m_end += wanted;
    }
    return taken;
}

// Makes ranges free again, joined to their neighbours, and cuts the file back to the free ranges
// at its end: all of it when no source is left. The caller holds the lock.
void CacheFile::returnRanges(int fd, const std::vector<Extent> &ranges)
{
    for (const Extent &range : ranges) {
        auto [at, inserted] = m_free.emplace(range.offset, range.length);
        Q_ASSERT(inserted);
        const auto next = std::next(at);
        if (next != m_free.end() && at->first + at->second == next->first) {
            at->second += next->second;
            m_free.erase(next);
        }
        if (at != m_free.begin()) {
            const auto previous = std::prev(at);
            if (previous->first + previous->second == at->first) {
                previous->second += at->second;
                m_free.erase(at);
            }
        }
    }
    const qint64 before = m_end;
    while (!m_free.empty()) {
        const auto last = std::prev(m_free.end());
        if (last->first + last->second != m_end)
            break;
        m_end = last->first;
        m_free.erase(last);
    }
    // Where it cannot be cut the room is still taken again first.
    if (m_end != before && ftruncate(fd, off_t(m_end)) != 0)
        return;
}

void CacheFile::giveBack(const std::vector<Extent> &ranges)
{
    if (ranges.empty())
        return;
    const int fd = m_fd.load(std::memory_order_acquire);
    // Before they are free: once free, another source may be writing there.
    for (const Extent &range : ranges)
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, range.offset, range.length);
    const std::lock_guard lock(m_lock);
    returnRanges(fd, ranges);
}

std::vector<Extent> CacheFile::spill(qint64 size, const Pieces &pieces, CacheFailure &failure)
{
    int fd;
    std::vector<Extent> ranges;
    {
        const std::lock_guard lock(m_lock);
        fd = m_fd.load(std::memory_order_relaxed);
        if (fd < 0) {
            fd = makeCacheFile(failure);
            if (fd < 0)
                return {};
            m_fd.store(fd, std::memory_order_release);
        }
        ranges = takeRanges(size);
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

std::vector<Extent> CacheFile::spill(QByteArrayView bytes, CacheFailure &failure)
{
    return spill(
        bytes.size(), [bytes](qint64 from, qint64 length) { return bytes.sliced(from, length); },
        failure);
}

QByteArray CacheFile::read(const std::vector<Extent> &ranges, qint64 from, qint64 length) const
{
    const int fd = m_fd.load(std::memory_order_acquire);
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
        const bool read =
            files::readAllAt(fd, bytes.data() + got, part, range.offset + from) == part;
        // As after writing: the pages read would stay in the page cache, counted against the
        // memory group, until the kernel needs them back.
        posix_fadvise(fd, range.offset + from, part, POSIX_FADV_DONTNEED);
        if (!read)
            return QByteArray();
        got += part;
        from = 0;
    }
    return got == length ? bytes : QByteArray();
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

} // namespace pictures
