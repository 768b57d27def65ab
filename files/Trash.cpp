// The freedesktop.org trash, straight on the POSIX calls.
#include "Trash.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>

#include "FolderPath.h"
#include "NativeFile.h"
#include "NativePath.h"

namespace files {

namespace {

// What became of one step towards the trash. NoTrash: this place cannot hold the user's trash,
// for they may not make it or something else stands there; another place may, and where none
// does the file is removed for good. Failed: the trash is there, or could be, but cannot take
// the file now; the file stays.
enum class Step { Done, NoTrash, Failed };

struct Attempt
{
    Step step = Step::Done;
    int error = 0; // with Failed, the errno that stopped it
};

Attempt failed(int error)
{
    return {Step::Failed, error};
}

// A folder that cannot be made for one of these reasons can never be the user's trash; any
// other reason (a full volume, a quota, a read-only volume, the device) is of the moment.
bool cannotBeMade(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return true;
    default:
        return false;
    }
}

// A volume as a trash sees it: a file moves by rename only within one mount, and a bind mount
// shows the device of the file system it shows.
struct Volume
{
    dev_t device = 0;
    quint64 mount = 0; // the kernel's mount id; 0 where it does not say
    bool operator==(const Volume &) const = default;
};

std::optional<Volume> volumeOf(const QByteArray &path)
{
    struct statx st;
    if (statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    return Volume {makedev(st.stx_dev_major, st.stx_dev_minor),
        (st.stx_mask & STATX_MNT_ID) ? quint64(st.stx_mnt_id) : 0};
}

// The volume of path, or of the nearest folder above it that exists: the home trash may not
// have been made yet.
Volume nearestVolume(QByteArray path)
{
    for (;;) {
        if (const std::optional<Volume> volume = volumeOf(path))
            return *volume;
        const QByteArray parent = parentFolder(path);
        if (parent == path)
            return {};
        path = parent;
    }
}

// The folder at the top of the volume that folder, an absolute path without symlinks, is on.
QByteArray topFolder(QByteArray folder, const Volume &volume)
{
    while (folder != "/") {
        const QByteArray parent = parentFolder(folder);
        if (volumeOf(parent) != volume)
            break;
        folder = parent;
    }
    return folder;
}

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

// Makes folder with mode 0700 unless it is there. Either way it has to be a real folder: a
// symlink in its place could send the user's files anywhere.
Attempt makeRealFolder(const QByteArray &folder, struct stat *st)
{
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {cannotBeMade(errno) ? Step::NoTrash : Step::Failed, errno};
    if (lstat(folder.constData(), st) != 0)
        return failed(errno);
    if (!S_ISDIR(st->st_mode))
        return {Step::NoTrash, ENOTDIR};
    return {Step::Done};
}

// Makes folder, and the folders above it that are missing, with mode 0700.
Attempt makeFolders(const QByteArray &folder)
{
    struct stat st;
    if (stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Attempt {Step::Done} : Attempt {Step::NoTrash, ENOTDIR};
    if (errno != ENOENT)
        return {cannotBeMade(errno) ? Step::NoTrash : Step::Failed, errno};
    const QByteArray parent = parentFolder(folder);
    if (parent != folder) {
        const Attempt above = makeFolders(parent);
        if (above.step != Step::Done)
            return above;
    }
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {cannotBeMade(errno) ? Step::NoTrash : Step::Failed, errno};
    if (stat(folder.constData(), &st) != 0)
        return failed(errno);
    return S_ISDIR(st.st_mode) ? Attempt {Step::Done} : Attempt {Step::NoTrash, ENOTDIR};
}

// The two folders of a trash that is there: whatever keeps them from being made is a failure
// of that trash, not the lack of one.
Attempt makeTrashFolders(const QByteArray &trash)
{
    struct stat st;
    for (const char *folder : {"/files", "/info"}) {
        const Attempt made = makeRealFolder(trash + folder, &st);
        if (made.step != Step::Done)
            return failed(made.error);
    }
    return {Step::Done};
}

Attempt makeHomeTrash(const QByteArray &trash)
{
    const Attempt made = makeFolders(trash);
    return made.step == Step::Done ? makeTrashFolders(trash) : made;
}

// The user's own trash on a volume: one that another user made in its place is not used, or
// it would collect this user's files for them.
Attempt makeOwnTrash(const QByteArray &trash)
{
    struct stat st;
    const Attempt made = makeRealFolder(trash, &st);
    if (made.step != Step::Done)
        return made;
    if (st.st_uid != geteuid())
        return {Step::NoTrash, EACCES};
    return makeTrashFolders(trash);
}

// $top/.Trash/$uid when the administrator made $top/.Trash a real folder with the sticky bit,
// which keeps users from removing each other's trash, and that folder is or can be made;
// $top/.Trash-$uid otherwise.
Attempt makeVolumeTrash(const QByteArray &top, QByteArray *trash)
{
    const QByteArray uid = QByteArray::number(geteuid());
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray shared = base + "/.Trash";
    struct stat st;
    if (lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        *trash = shared + '/' + uid;
        const Attempt made = makeOwnTrash(*trash);
        if (made.step != Step::NoTrash)
            return made;
    }
    *trash = base + "/.Trash-" + uid;
    return makeOwnTrash(*trash);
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
// entry to files/ under the same name. recorded is what Path= says. Whatever fails on the way,
// the info file goes again: the trash keeps no record of a file that is not in it.
Attempt moveInto(const QByteArray &trash, const QByteArray &entry, const QByteArray &recorded)
{
    static constexpr char Extension[] = ".trashinfo";
    const QByteArray content = "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") +
        "\nDeletionDate=" + deletionDate() + '\n';
    // The trash's own names are shortened to leave room for the extension; Path= keeps the
    // whole name.
    const qsizetype room = longestName(trash + "/info") - qsizetype(sizeof Extension - 1);
    const QByteArray name = lastName(entry);
    constexpr int Attempts = 10000;
    for (int n = 1; n <= Attempts; ++n) {
        const QByteArray suffix = n == 1 ? QByteArray() : '.' + QByteArray::number(n);
        const QByteArray unique = name.left(room - suffix.size()) + suffix;
        const QByteArray info = trash + "/info/" + unique + Extension;
        const int fd = open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failed(errno);
        }
        const bool written = writeAll(fd, content);
        const int writeError = errno;
        // Some file systems report a failed write only when the file is closed.
        if (close(fd) != 0 || !written) {
            const int error = written ? errno : writeError;
            unlink(info.constData());
            return failed(error);
        }
        if (renameNew(entry, trash + "/files/" + unique) == 0)
            return {Step::Done};
        const int renameError = errno;
        unlink(info.constData());
        if (renameError != EEXIST) // EEXIST: an entry whose info file is missing
            return failed(renameError);
    }
    return failed(EEXIST);
}

Disposal failure(QString *reason, int error)
{
    if (reason)
        *reason = qt_error_string(error);
    return Disposal::Failed;
}

} // namespace

Disposal moveToTrash(const QString &path, QString *reason)
{
    QByteArray given = pathToNative(path);
    while (given.size() > 1 && given.endsWith('/'))
        given.chop(1);
    if (given.isEmpty())
        return failure(reason, ENOENT);
    const QByteArray name = lastName(given);
    if (name == "." || name == ".." || given == "/")
        return failure(reason, EINVAL);
    struct stat st;
    if (lstat(given.constData(), &st) != 0)
        return failure(reason, errno);
    // A folder where a picture's file was would take everything in it along, and where it has
    // no trash would not be removed anyway.
    if (S_ISDIR(st.st_mode))
        return failure(reason, EISDIR);
    // The folder without symlinks: what Path= records, and where the volume's top is found.
    char *real = realpath(parentFolder(given).constData(), nullptr);
    if (!real)
        return failure(reason, errno);
    const QByteArray folder(real);
    free(real);
    const QByteArray entry = joinPath(folder, name);
    const std::optional<Volume> volume = volumeOf(folder);
    if (!volume)
        return failure(reason, errno);

    const QByteArray home = homeTrash();
    QByteArray trash;
    QByteArray recorded;
    Attempt made;
    if (nearestVolume(home) == *volume) {
        trash = home;
        made = makeHomeTrash(trash);
        recorded = entry;
    } else {
        const QByteArray top = topFolder(folder, *volume);
        made = makeVolumeTrash(top, &trash);
        recorded = entry.mid(top == "/" ? 1 : top.size() + 1);
    }
    if (made.step == Step::Done)
        made = moveInto(trash, entry, recorded);
    switch (made.step) {
    case Step::Done:
        return Disposal::Trashed;
    case Step::Failed:
        return failure(reason, made.error);
    case Step::NoTrash:
        break;
    }
    if (unlink(entry.constData()) != 0)
        return failure(reason, errno);
    return Disposal::Removed;
}

} // namespace files
