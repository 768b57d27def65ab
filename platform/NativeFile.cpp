// File operations on raw file-name bytes, straight on the POSIX calls.
#include "NativeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QtGlobal>

#include "NativePath.h"

namespace platform {

namespace {

bool fail(QString *reason, int error)
{
    if (reason)
        *reason = qt_error_string(error);
    return false;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The longest name the file system of folder takes; some take fewer than NAME_MAX bytes.
qsizetype nameMax(const QByteArray &folder)
{
    const long max = pathconf(folder.constData(), _PC_NAME_MAX);
    return max > 0 ? qsizetype(std::min<long>(max, NAME_MAX)) : NAME_MAX;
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
        path = target.startsWith('/') ? target : joined(folderOf(path), target);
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
        const QByteArray folder = folderOf(target);
        // A name near the longest one the folder takes is shortened, so its temporary still fits.
        const qsizetype room = nameMax(folder) - 1 - qsizetype(sizeof Suffix - 1);
        m_template = joined(folder, '.' + nameOf(target).left(room) + Suffix);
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

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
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
    syncFolder(folderOf(target));
    return true;
}

bool replaceFile(const QString &path, const QByteArray &content, QString *reason)
{
    return replaceFile(
        path, [&content](int fd) { return writeAll(fd, content); }, reason);
}

namespace {

enum class TrashMove { Moved, NoTrash, Failed };

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when XDG_DATA_HOME is unset. A relative
// XDG_DATA_HOME is invalid by the base-directory rules and is ignored like an unset one.
QByteArray homeTrash()
{
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (!data.startsWith('/')) {
        QByteArray home = qgetenv("HOME");
        if (home.isEmpty()) {
            passwd entry;
            passwd *found = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
                home = found->pw_dir;
        }
        data = home + "/.local/share";
    }
    return data + "/Trash";
}

// The device of path, or of the nearest folder above it that exists: the home trash may not
// have been made yet.
dev_t deviceOf(QByteArray path)
{
    struct stat st;
    while (stat(path.constData(), &st) != 0) {
        const QByteArray parent = folderOf(path);
        if (parent == path)
            return 0;
        path = parent;
    }
    return st.st_dev;
}

// Makes folder, and the folders above it that are missing, with mode 0700.
bool makeFolders(const QByteArray &folder)
{
    struct stat st;
    if (stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const QByteArray parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent))
        return false;
    return (mkdir(folder.constData(), 0700) == 0 || errno == EEXIST) &&
        stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes folder with mode 0700 unless it is there. Either way it has to be a real folder: a
// symlink in its place could send the user's files anywhere.
bool makeRealFolder(const QByteArray &folder, struct stat *st)
{
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return lstat(folder.constData(), st) == 0 && S_ISDIR(st->st_mode);
}

bool makeTrashFolders(const QByteArray &trash)
{
    struct stat st;
    return makeRealFolder(trash + "/files", &st) && makeRealFolder(trash + "/info", &st);
}

// The folder at the top of the volume that folder, an absolute path without symlinks, is on.
QByteArray topFolder(QByteArray folder, dev_t device)
{
    while (folder != "/") {
        const QByteArray parent = folderOf(folder);
        struct stat st;
        if (stat(parent.constData(), &st) != 0 || st.st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

// The user's own trash on a volume: one that another user made in its place is not used, or
// it would collect this user's files for them.
bool makeOwnTrash(const QByteArray &trash)
{
    struct stat st;
    return makeRealFolder(trash, &st) && st.st_uid == geteuid() && makeTrashFolders(trash);
}

// $top/.Trash/$uid when the administrator made $top/.Trash a real folder with the sticky bit,
// which keeps users from removing each other's trash; $top/.Trash-$uid otherwise.
std::optional<QByteArray> volumeTrash(const QByteArray &top)
{
    const QByteArray uid = QByteArray::number(geteuid());
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray shared = base + "/.Trash";
    struct stat st;
    if (lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QByteArray own = shared + '/' + uid;
        if (makeOwnTrash(own))
            return own;
    }
    const QByteArray own = base + "/.Trash-" + uid;
    if (makeOwnTrash(own))
        return own;
    return std::nullopt;
}

QByteArray deletionDate()
{
    // time() reads a coarse clock that may still be in the second before.
    struct timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    const time_t now = clock.tv_sec;
    struct tm local;
    localtime_r(&now, &local);
    char text[32];
    const size_t size = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return QByteArray(text, qsizetype(size));
}

// rename() that never replaces an entry already in the trash.
int renameNew(const QByteArray &from, const QByteArray &to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system that cannot refuse to replace: looking first leaves only a small race.
    struct stat st;
    if (lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.constData(), to.constData());
}

// Writes the info file first, under a name that no entry of the trash has, then moves the
// entry to files/ under the same name. recorded is what Path= says.
TrashMove moveInto(
    const QByteArray &trash, const QByteArray &entry, const QByteArray &recorded, int *error)
{
    static constexpr char Extension[] = ".trashinfo";
    const QByteArray content = "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") +
        "\nDeletionDate=" + deletionDate() + '\n';
    // The trash's own names are shortened to leave room for the extension; Path= keeps the
    // whole name.
    const qsizetype room = nameMax(trash + "/info") - qsizetype(sizeof Extension - 1);
    const QByteArray name = nameOf(entry);
    constexpr int Attempts = 10000;
    for (int n = 1; n <= Attempts; ++n) {
        const QByteArray suffix = n == 1 ? QByteArray() : '.' + QByteArray::number(n);
        const QByteArray unique = name.left(room - suffix.size()) + suffix;
        const QByteArray info = trash + "/info/" + unique + Extension;
        const int fd = open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return TrashMove::NoTrash;
        }
        const bool written = writeAll(fd, content);
        if (close(fd) != 0 || !written) {
            unlink(info.constData());
            return TrashMove::NoTrash;
        }
        if (renameNew(entry, trash + "/files/" + unique) == 0)
            return TrashMove::Moved;
        const int renameError = errno;
        unlink(info.constData());
        if (renameError == EEXIST) // an entry whose info file is missing
            continue;
        if (renameError == EXDEV) // the trash is on another volume after all (a bind mount)
            return TrashMove::NoTrash;
        *error = renameError;
        return TrashMove::Failed;
    }
    *error = EEXIST;
    return TrashMove::Failed;
}

} // namespace

Disposal moveToTrash(const QString &path, QString *reason)
{
    QByteArray given = pathToNative(path);
    while (given.size() > 1 && given.endsWith('/'))
        given.chop(1);
    if (given.isEmpty()) {
        fail(reason, ENOENT);
        return Disposal::Failed;
    }
    const QByteArray name = nameOf(given);
    if (name == "." || name == ".." || given == "/") {
        fail(reason, EINVAL);
        return Disposal::Failed;
    }
    struct stat st;
    if (lstat(given.constData(), &st) != 0) {
        fail(reason, errno);
        return Disposal::Failed;
    }
    // A folder where a picture's file was would take everything in it along, and where it has
    // no trash would not be removed anyway.
    if (S_ISDIR(st.st_mode)) {
        fail(reason, EISDIR);
        return Disposal::Failed;
    }
    // The folder without symlinks: what Path= records, and where the volume's top is found.
    char *real = realpath(folderOf(given).constData(), nullptr);
    if (!real) {
        fail(reason, errno);
        return Disposal::Failed;
    }
    const QByteArray folder(real);
    free(real);
    const QByteArray entry = joined(folder, name);
    struct stat folderStat;
    if (stat(folder.constData(), &folderStat) != 0) {
        fail(reason, errno);
        return Disposal::Failed;
    }

    const QByteArray home = homeTrash();
    std::optional<QByteArray> trash;
    QByteArray recorded;
    if (deviceOf(home) == folderStat.st_dev) {
        if (makeFolders(home) && makeTrashFolders(home))
            trash = home;
        recorded = entry;
    } else {
        const QByteArray top = topFolder(folder, folderStat.st_dev);
        trash = volumeTrash(top);
        recorded = entry.mid(top == "/" ? 1 : top.size() + 1);
    }
    if (trash) {
        int error = 0;
        switch (moveInto(*trash, entry, recorded, &error)) {
        case TrashMove::Moved:
            return Disposal::Trashed;
        case TrashMove::Failed:
            fail(reason, error);
            return Disposal::Failed;
        case TrashMove::NoTrash:
            break;
        }
    }
    if (unlink(entry.constData()) != 0) {
        fail(reason, errno);
        return Disposal::Failed;
    }
    return Disposal::Removed;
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

bool isReadableFolder(const QString &path)
{
    const QByteArray native = pathToNative(path);
    if (native.isEmpty())
        return false;
    const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace platform
