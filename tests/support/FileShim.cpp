// Loaded (LD_PRELOAD) into the source keeper, to make its cache file misbehave as some file
// systems and failing disks do, and into pelorin by the end-to-end test, to make a folder never
// answer. FILESHIM holds the words of what to do:
//   no-punch           fallocate(FALLOC_FL_PUNCH_HOLE) fails with EOPNOTSUPP, as on NFSv3 and many
//                      FUSE file systems
//   reads-fail         every pread of the cache file fails with EIO
//   main-writes-fail   every pwrite of the cache file on the main thread fails with EIO
//   folder-hangs       a read of the folder that FILESHIM_FOLDER names (fdopendir) never returns,
//                      as on a network share gone quiet, and says so on standard error
// The cache file is the descriptor that leads into $XDG_CACHE_HOME/pelorin.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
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

// Where the descriptor leads.
std::string targetOf(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

bool isCacheFile(int fd)
{
    const char *home = std::getenv("XDG_CACHE_HOME");
    if (!home)
        return false;
    return targetOf(fd).rfind(std::string(home) + "/pelorin/", 0) == 0;
}

bool isQuietFolder(int fd)
{
    const char *folder = std::getenv("FILESHIM_FOLDER");
    return folder && targetOf(fd) == folder;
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
using OpenFolder = DIR *(*)(int);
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

DIR *fdopendir(int fd)
{
    if (setting("folder-hangs") && isQuietFolder(fd)) {
        // Said on standard error, for a test to know the read is waiting.
        static const char said[] = "fileshim: a read of the folder waits for ever\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, sizeof said - 1);
        for (;;)
            ::pause();
    }
    return next<OpenFolder>("fdopendir")(fd);
}

} // extern "C"
