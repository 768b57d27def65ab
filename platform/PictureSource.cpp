// The bytes of pictures' files, kept in memory or in one private cache file.
#include "PictureSource.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "MemoryBudget.h"
#include "NativeFile.h"
#include "RoundUp.h"

namespace platform {

namespace {

// The names this code gives its cache files where the file system cannot make one without a
// name; nothing else in the folder is ever removed.
constexpr QByteArrayView SourcesPrefix("sources-");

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
// held open until the process ends. Each source has a range of its own, from a page boundary so
// that its pages are its own to map and to give back.
struct CacheFile
{
    std::mutex lock;
    std::atomic<int> fd {-1};
    qint64 end = 0; // where the next range begins
};

CacheFile &cacheFile()
{
    static CacheFile file;
    return file;
}

// The private folder, made 0700 where it is not there; false when it cannot be made or is not
// a folder of this user's.
bool makePrivateFolder(const QByteArray &folder)
{
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0)
        QDir().mkpath(QFile::decodeName(folder.left(slash)));
    if (mkdir(folder.constData(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat status;
    if (stat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid())
        return false;
    return (status.st_mode & 077) == 0 || chmod(folder.constData(), 0700) == 0;
}

// A new file in folder that no name leads to, locked as this process's from the start; -1 when
// none can be made. Where the file system cannot make a file without a name it gets one for the
// instant until it is locked and unlinked, which removeLeftOverSources() recognises.
int makeCacheFile()
{
    const QByteArray folder = QFile::encodeName(privateCacheFolder());
    if (folder.isEmpty() || !makePrivateFolder(folder))
        return -1;
    int fd = open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        flock(fd, LOCK_EX);
        return fd;
    }
    QByteArray name = folder + '/' + SourcesPrefix.toByteArray() + "XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    flock(fd, LOCK_EX);
    unlink(name.constData()); // ENOENT when a removeLeftOverSources() got it first: no matter
    return fd;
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

void giveBack(int fd, qint64 offset, qint64 length)
{
    fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, roundUp(length, pageSize()));
}

// Writes bytes into a range of their own in the cache file: its offset, or -1 with nothing
// left of them when the file cannot be made or does not take them.
qint64 spill(QByteArrayView bytes)
{
    CacheFile &file = cacheFile();
    int fd;
    qint64 offset;
    {
        const std::lock_guard lock(file.lock);
        fd = file.fd.load(std::memory_order_relaxed);
        if (fd < 0) {
            fd = makeCacheFile();
            if (fd < 0)
                return -1;
            file.fd.store(fd, std::memory_order_release);
        }
        offset = file.end;
        file.end += roundUp(bytes.size(), pageSize());
    }
    if (!writeAllAt(fd, bytes, offset) || !writeOut(fd, offset, bytes.size())) {
        giveBack(fd, offset, bytes.size());
        return -1;
    }
    return offset;
}

} // namespace

std::shared_ptr<const PictureSource> PictureSource::keep(QByteArray bytes)
{
    std::shared_ptr<PictureSource> source(new PictureSource);
    source->m_size = bytes.size();
    if (reserveInMemory(bytes.size())) {
        // An empty array is null, which would read as not in memory.
        source->m_bytes = bytes.isNull() ? QByteArray("", 0) : std::move(bytes);
        return source;
    }
    const qint64 offset = spill(bytes);
    if (offset < 0)
        return nullptr;
    source->m_offset = offset;
    return source;
}

PictureSource::~PictureSource()
{
    if (inMemory())
        keptInMemory.fetch_sub(m_size, std::memory_order_relaxed);
    else if (m_offset >= 0)
        giveBack(cacheFile().fd.load(std::memory_order_acquire), m_offset, m_size);
}

PictureSource::View PictureSource::view() const
{
    View view;
    if (inMemory()) {
        view.m_bytes = QByteArrayView(m_bytes);
        return view;
    }
    if (m_offset < 0)
        return view;
    const qint64 start = m_offset / pageSize() * pageSize();
    const size_t length = size_t(m_size + (m_offset - start));
    void *mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED,
        cacheFile().fd.load(std::memory_order_acquire), off_t(start));
    if (mapping == MAP_FAILED)
        return view;
    view.m_mapping = mapping;
    view.m_mappingSize = length;
    view.m_bytes = QByteArrayView(static_cast<const char *>(mapping) + (m_offset - start), m_size);
    return view;
}

PictureSource::View::~View()
{
    if (m_mapping)
        munmap(m_mapping, m_mappingSize);
}

PictureSource::View::View(View &&other) noexcept
    : m_bytes(std::exchange(other.m_bytes, {}))
    , m_mapping(std::exchange(other.m_mapping, nullptr))
    , m_mappingSize(std::exchange(other.m_mappingSize, 0))
{
}

PictureSource::View &PictureSource::View::operator=(View &&other) noexcept
{
    if (this != &other) {
        if (m_mapping)
            munmap(m_mapping, m_mappingSize);
        m_bytes = std::exchange(other.m_bytes, {});
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappingSize = std::exchange(other.m_mappingSize, 0);
    }
    return *this;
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
    const QByteArray folder = QFile::encodeName(privateCacheFolder());
    if (folder.isEmpty())
        return;
    const int folderFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR *entries = fdopendir(folderFd);
    if (!entries) {
        close(folderFd);
        return;
    }
    while (const dirent *entry = readdir(entries)) {
        const QByteArrayView name(entry->d_name);
        if (!name.startsWith(SourcesPrefix))
            continue;
        struct stat named;
        if (fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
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

} // namespace platform
