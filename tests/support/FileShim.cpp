// Loaded into the source keeper (LD_PRELOAD) to make its cache file misbehave as some file systems
// and failing disks do. FILESHIM holds the words of what to do:
//   no-punch           fallocate(FALLOC_FL_PUNCH_HOLE) fails with EOPNOTSUPP, as on NFSv3 and many
//                      FUSE file systems
//   reads-fail         every pread of the cache file fails with EIO
//   main-writes-fail   every pwrite of the cache file on the main thread fails with EIO
// The cache file is the descriptor that leads into $XDG_CACHE_HOME/pelorin.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool setting(const char *word)
{
    const char *settings = std::getenv("FILESHIM");
    return settings && std::strstr(settings, word);
}

bool isCacheFile(int fd)
{
    const char *home = std::getenv("XDG_CACHE_HOME");
    if (!home)
        return false;
    const std::string folder = std::string(home) + "/pelorin/";
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 && std::string(target, size_t(length)).rfind(folder, 0) == 0;
}

bool onMainThread()
{
    return ::syscall(SYS_gettid) == ::getpid();
}

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Allocate = int (*)(int, int, off_t, off_t);
using Read = ssize_t (*)(int, void *, size_t, off_t);
using Write = ssize_t (*)(int, const void *, size_t, off_t);

int allocate(const char *name, int fd, int mode, off_t offset, off_t length)
{
    if ((mode & FALLOC_FL_PUNCH_HOLE) && setting("no-punch")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next<Allocate>(name)(fd, mode, offset, length);
}

ssize_t readAt(const char *name, int fd, void *buffer, size_t count, off_t offset)
{
    if (setting("reads-fail") && isCacheFile(fd)) {
        errno = EIO;
        return -1;
    }
    return next<Read>(name)(fd, buffer, count, offset);
}

ssize_t writeAt(const char *name, int fd, const void *buffer, size_t count, off_t offset)
{
    if (setting("main-writes-fail") && onMainThread() && isCacheFile(fd)) {
        errno = EIO;
        return -1;
    }
    return next<Write>(name)(fd, buffer, count, offset);
}

} // namespace

extern "C" {

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    return allocate("fallocate", fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off_t offset, off_t length)
{
    return allocate("fallocate64", fd, mode, offset, length);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    return readAt("pread", fd, buffer, count, offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    return readAt("pread64", fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    return writeAt("pwrite", fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off_t offset)
{
    return writeAt("pwrite64", fd, buffer, count, offset);
}

} // extern "C"
