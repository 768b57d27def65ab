// Another user's rights and small file systems for the file tests.
#include "FileSystems.h"
#include "DiskStandIn.h"

#include <algorithm>
#include <cstdio>

#include <dirent.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>

namespace fixtures {

QList<QByteArray> entriesOf(const QByteArray &folder)
{
    QList<QByteArray> names;
    DIR *dir = opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const QByteArray &folder)
{
    const auto removeOne = [](const char *path, const struct stat *, int, FTW *) {
        remove(path);
        return 0; // on to the rest, whatever became of this one
    };
    // FTW_DEPTH visits a folder after what is in it, so remove() finds it empty. FTW_PHYS does not
    // follow symbolic links: the link goes, and what it points to outside the tree stays.
    nftw(folder.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

AsOtherUser::AsOtherUser()
{
    // The group changes first, as setegid() needs the rights that seteuid() gives up. Only the
    // effective ids change, so the saved ones still let the destructor go back.
    if (geteuid() == 0)
        m_switched = setegid(Uid) == 0 && seteuid(Uid) == 0;
}

AsOtherUser::~AsOtherUser()
{
    // The user comes back first: setegid(0) needs root's rights again.
    if (m_switched && (seteuid(0) != 0 || setegid(0) != 0))
        qFatal("could not return to root");
}

bool AsOtherUser::ok() const
{
    return geteuid() != 0;
}

Tmpfs::Tmpfs(const QByteArray &where, const char *options, Kind kind)
    : m_where(where)
{
    // mkdir() fails if the place already exists; then nothing is mounted and mounted() is false.
    m_mounted = mkdir(where.constData(), 0755) == 0 &&
        mount(kind == SmallDisk ? SmallDiskSource : "tmpfs", where.constData(), "tmpfs", 0,
            options) == 0;
}

Tmpfs::~Tmpfs()
{
    // MNT_DETACH takes the mount out of the tree at once, even with files in it still open.
    if (m_mounted)
        umount2(m_where.constData(), MNT_DETACH);
}

bool Tmpfs::makeReadOnly()
{
    return mount(nullptr, m_where.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

BindMount::BindMount(const QByteArray &folder, const QByteArray &where)
    : m_where(where)
{
    m_mounted = mkdir(where.constData(), 0755) == 0 &&
        mount(folder.constData(), where.constData(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount()
{
    if (m_mounted)
        umount2(m_where.constData(), MNT_DETACH);
}

} // namespace fixtures
