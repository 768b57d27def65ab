// File operations on raw file-name bytes, straight on the POSIX calls.
#include "NativeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QtGlobal>

#include "FolderPath.h"
#include "NativePath.h"

namespace files {

namespace {

bool fail(QString *reason, int error)
{
    if (reason)
        *reason = qt_error_string(error);
    return false;
}

// Follows the symlinks at the end of path, so that replacing a link replaces the file it points
// to, a link that points nowhere yet included. The folders on the way are left to the system.
QByteArray resolveLinks(QByteArray path, int *error)
{
    constexpr int MaxHops = 40; // the kernel's own limit before ELOOP
    for (int hop = 0; hop < MaxHops; ++hop) {
        struct stat st;
        if (lstat(path.constData(), &st) != 0) {
            if (errno != ENOENT)
                *error = errno;
            return path;
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = readlink(path.constData(), target.data(), size_t(target.size()));
        if (size < 0) {
            *error = errno;
            return path;
        }
        if (size == target.size()) {
            *error = ENAMETOOLONG;
            return path;
        }
        target.truncate(size);
        path = target.startsWith('/') ? target : joinPath(parentFolder(path), target);
    }
    *error = ELOOP;
    return path;
}

// The process's umask. Reading it with umask() means setting it for a moment, which races with
// any other thread that creates a file, so the kernel's report comes first.
mode_t currentUmask()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        const ssize_t size = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        if (size > 0) {
            const QByteArrayView status(buffer, size);
            const qsizetype at = status.indexOf("\nUmask:\t");
            if (at >= 0) {
                bool ok = false;
                const qsizetype from = at + 8;
                qsizetype to = from;
                while (to < status.size() && status[to] >= '0' && status[to] <= '7')
                    ++to;
                const uint mask = status.sliced(from, to - from).toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The file that takes the target's place, made in the target's folder and removed again unless
// it does. Where the file system can, it has no name while it is written: the system frees such
// a file with its last descriptor, so a save cut short by a crash or a kill leaves nothing in the
// user's folder. It is named, hidden by its leading ".", only once it is complete and on disk,
// the instant before it is renamed over the target. Elsewhere it has that name from the start.
class TemporaryFile
{
public:
    explicit TemporaryFile(const QByteArray &target)
    {
        static constexpr char Suffix[] = ".pelorin-XXXXXX";
        const QByteArray folder = parentFolder(target);
        // A name near the longest one the folder takes is shortened, so its temporary still fits.
        const qsizetype room = longestName(folder) - 1 - qsizetype(sizeof Suffix - 1);
        m_template = joinPath(folder, '.' + lastName(target).left(room) + Suffix);
        // Naming it later goes through /proc, which any process may do; without O_EXCL, which
        // would forbid it.
        if (access("/proc/self/fd", X_OK) == 0) {
            m_fd = open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (m_fd >= 0)
                return;
        }
        // A file system without unnamed files, or a refusal that the named file meets as well.
        m_path = m_template;
        m_fd = mkostemp(m_path.data(), O_CLOEXEC); // mode 0600, O_EXCL
        if (m_fd < 0) {
            m_error = errno;
            m_path.clear();
        }
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd; }
    int error() const { return m_error; }

    // Gives an unnamed file a hidden name of its own beside the target, as mkostemp() would
    // have; a named file has one already.
    bool name()
    {
        if (!m_path.isEmpty())
            return true;
        static constexpr char Letters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
        constexpr int Attempts = 100;
        for (int n = 0; n < Attempts; ++n) {
            QByteArray path = m_template;
            for (qsizetype at = path.size() - 6; at < path.size(); ++at)
                path[at] = Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
            if (linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) ==
                0) {
                m_path = path;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // Some file systems report a failed write only when the file is closed.
    bool close()
    {
        const int closed = ::close(m_fd);
        m_fd = -1;
        return closed == 0;
    }

    bool placeAt(const QByteArray &target)
    {
        if (rename(m_path.constData(), target.constData()) != 0)
            return false;
        m_path.clear();
        return true;
    }

private:
    QByteArray m_template; // the hidden name, its last six characters to be made unique
    QByteArray m_path; // the name it has, empty while it has none
    int m_fd = -1;
    int m_error = 0;
};

// Makes a rename in folder durable. Some file systems refuse fsync on a folder; the rename has
// happened by then, so that is no failure of the replacement.
void syncFolder(const QByteArray &folder)
{
    const int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

qsizetype longestName(const QByteArray &folder)
{
    const long max = pathconf(folder.constData(), _PC_NAME_MAX);
    return max > 0 ? qsizetype(std::min<long>(max, NAME_MAX)) : NAME_MAX;
}

namespace {

// Writes all of bytes with write(at, count, done), resuming after interruptions and partial
// writes.
template<typename Write>
bool writeEvery(QByteArrayView bytes, Write write)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(bytes.data() + done, size_t(bytes.size() - done), done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

bool writeAll(int fd, QByteArrayView bytes)
{
    return writeEvery(bytes, [fd](const char *at, size_t count, qsizetype) {
        return ::write(fd, at, count);
    });
}

bool writeAllAt(int fd, QByteArrayView bytes, qint64 offset)
{
    return writeEvery(bytes, [fd, offset](const char *at, size_t count, qsizetype done) {
        return ::pwrite(fd, at, count, off_t(offset + done));
    });
}

qint64 readAt(int fd, void *buffer, qint64 length, qint64 offset)
{
    ssize_t n;
    do
        n = ::pread(fd, buffer, size_t(length), off_t(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

qint64 readAllAt(int fd, char *buffer, qint64 length, qint64 offset)
{
    qint64 got = 0;
    while (got < length) {
        const qint64 n = readAt(fd, buffer + got, length - got, offset + got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

bool replaceFile(const QString &path, const std::function<bool(int fd)> &write, QString *reason)
{
    const QByteArray given = pathToNative(path);
    if (given.isEmpty())
        return fail(reason, ENOENT);
    if (given.endsWith('/'))
        return fail(reason, EISDIR);
    int error = 0;
    const QByteArray target = resolveLinks(given, &error);
    if (error != 0)
        return fail(reason, error);

    struct stat old;
    const bool exists = stat(target.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return fail(reason, errno);
    if (exists) {
        if (S_ISDIR(old.st_mode))
            return fail(reason, EISDIR);
        // A FIFO or a device is no file to put a picture in; renaming over it would only
        // remove it.
        if (!S_ISREG(old.st_mode))
            return fail(reason, ENOTSUP);
        // A file its owner made read-only stays as it is, even though its folder would let a
        // rename replace it.
        if (faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
            return fail(reason, errno);
    }

    TemporaryFile temporary(target);
    if (temporary.fd() < 0)
        return fail(reason, temporary.error());
    errno = 0;
    if (!write(temporary.fd()))
        return fail(reason, errno != 0 ? errno : EIO);

    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        if (fchown(temporary.fd(), old.st_uid, old.st_gid) != 0) {
            // Only root can give a file away, and a user only to a group of theirs; otherwise
            // the new file is the user's own, as any new file of theirs would be.
        }
    }
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    const mode_t mode = exists ? old.st_mode & 07777 : 0666 & ~currentUmask();
    if (fchmod(temporary.fd(), mode) != 0 || fsync(temporary.fd()) != 0 || !temporary.name() ||
        !temporary.close() || !temporary.placeAt(target))
        return fail(reason, errno);
    syncFolder(parentFolder(target));
    return true;
}

bool replaceFile(const QString &path, const QByteArray &content, QString *reason)
{
    return replaceFile(
        path, [&content](int fd) { return writeAll(fd, content); }, reason);
}

namespace {

enum class Entries { Files, Folders };

std::optional<QStringList> listEntries(const QString &folder, Entries wanted, QString *reason)
{
    const QByteArray native = pathToNative(folder);
    const int fd =
        native.isEmpty() ? -1 : open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(reason, native.isEmpty() ? ENOENT : errno);
        return std::nullopt;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        fail(reason, errno);
        close(fd);
        return std::nullopt;
    }
    const unsigned char type = wanted == Entries::Files ? DT_REG : DT_DIR;
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        unsigned char found = entry->d_type;
        // The type of what a symlink points to, or of an entry whose file system does not say,
        // takes a stat; the common case needs none.
        if (found == DT_LNK || found == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, entry->d_name, &st, 0) != 0)
                continue;
            found = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (found == type)
            names.append(pathFromNative(entry->d_name));
    }
    const int readError = errno;
    closedir(dir);
    if (readError != 0) {
        fail(reason, readError);
        return std::nullopt;
    }
    // Each name is folded once, not at every comparison. Ties between names that differ only in
    // case go by their code units, so the order is the same every time.
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(size_t(names.size()));
    for (QString &name : names)
        keyed.emplace_back(name.toCaseFolded(), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto &[folded, name] : keyed)
        names.append(std::move(name));
    return names;
}

} // namespace

std::optional<QStringList> listFiles(const QString &folder, QString *reason)
{
    return listEntries(folder, Entries::Files, reason);
}

std::optional<QStringList> listFolders(const QString &folder, QString *reason)
{
    return listEntries(folder, Entries::Folders, reason);
}

} // namespace files
