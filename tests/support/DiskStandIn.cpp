// A small tmpfs that the tests mount stands in for a small disk (a full one, one that cannot
// punch holes), and a program's cache file may go on a disk but not on a file system in memory:
// fstatfs() says such a tmpfs is on a disk, told by the source it was mounted from. Linked into
// a program, it stands in for the system's for the whole program.
#include "DiskStandIn.h"

#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

namespace {

// Whether the file system of fd was mounted from fixtures::SmallDiskSource, as
// /proc/self/mountinfo says: "id parent major:minor root mount-point options... - type source".
bool onSmallDisk(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    char device[32];
    std::snprintf(device, sizeof device, "%u:%u", major(status.st_dev), minor(status.st_dev));
    FILE *mounts = std::fopen("/proc/self/mountinfo", "re");
    if (!mounts)
        return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, mounts)) {
        char id[32], parent[32], numbers[32];
        if (std::sscanf(line, "%31s %31s %31s", id, parent, numbers) != 3 ||
            std::strcmp(numbers, device) != 0)
            continue;
        const char *rest = std::strstr(line, " - ");
        char type[64], source[256];
        found = rest && std::sscanf(rest, " - %63s %255s", type, source) == 2 &&
            std::strcmp(source, fixtures::SmallDiskSource) == 0;
    }
    std::fclose(mounts);
    return found;
}

template<typename Status>
int standIn(const char *name, int fd, Status *buffer)
{
    using Call = int (*)(int, Status *);
    const int result = reinterpret_cast<Call>(dlsym(RTLD_NEXT, name))(fd, buffer);
    if (result == 0 && buffer->f_type == TMPFS_MAGIC && onSmallDisk(fd))
        buffer->f_type = EXT4_SUPER_MAGIC;
    return result;
}

} // namespace

extern "C" int fstatfs(int fd, struct statfs *buffer)
{
    return standIn("fstatfs", fd, buffer);
}

extern "C" int fstatfs64(int fd, struct statfs64 *buffer)
{
    return standIn("fstatfs64", fd, buffer);
}
