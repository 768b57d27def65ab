// The pthread_create stand-in of ThreadShim.h, and the watch on the environment.
#include "ThreadShim.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

namespace {

std::atomic<bool> refusing {false};
std::atomic<bool> watchingEnvironment {false};
std::atomic<int> refused {0};
std::atomic<int> running {0}; // threads made through here that have not ended

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Where an address lies: the start of the object that holds it.
const void *objectOf(const void *address)
{
    Dl_info info {};
    return ::dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

bool isRuntime(const void *address)
{
    Dl_info info {};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return false;
    for (const char *runtime : {"/libc.so", "/libstdc++.so", "/libQt6Core.so", "/libasan.so",
             "/libubsan.so", "/libgcc_s.so", "threadshim"}) {
        if (std::strstr(info.dli_fname, runtime))
            return true;
    }
    return false;
}

// The start of the program's own executable, the first object the loader lists.
const void *programStart()
{
    const void *start = nullptr;
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *found) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    *static_cast<const void **>(found) = reinterpret_cast<const void *>(
                        info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                    break;
                }
            }
            return 1;
        },
        &start);
    return start;
}

// Whether the first caller beyond the C and C++ runtimes, Qt's thread and this is the program's
// own executable, where Pelorin's code is linked.
extern "C" int pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

bool startedByProgram()
{
    static const void *const program = programStart();
    void *frames[48];
    const int count = ::backtrace(frames, 48);
    // Those up to pthread_create's own are this one's, and the sanitizer's around backtrace().
    int first = 0;
    while (first < count) {
        Dl_info info {};
        const bool own = ::dladdr(frames[first++], &info) != 0 &&
            info.dli_saddr == reinterpret_cast<void *>(&pthread_create);
        if (own)
            break;
    }
    for (int i = first; i < count; ++i) {
        const void *object = objectOf(frames[i]);
        if (object && object == program)
            return true;
        if (!isRuntime(frames[i]))
            return false;
    }
    return false;
}

struct Start
{
    void *(*routine)(void *);
    void *argument;
};

void *counted(void *start)
{
    const Start s = *static_cast<Start *>(start);
    std::free(start);
    void *result = s.routine(s.argument);
    --running;
    return result;
}

void reportChange(const char *what, const char *name)
{
    if (watchingEnvironment && running > 0)
        std::fprintf(
            stderr, "threadshim: %s(%s) while %d other threads run\n", what, name, running.load());
}

__attribute__((constructor)) void readSettings()
{
    const char *settings = std::getenv("THREADSHIM");
    if (!settings)
        return;
    refusing = std::strstr(settings, "refuse") != nullptr;
    watchingEnvironment = std::strstr(settings, "environment") != nullptr;
}

} // namespace

namespace threadshim {

void refuseOwnThreads(bool refuse)
{
    refusing = refuse;
}

int refusedStarts()
{
    return refused;
}

} // namespace threadshim

extern "C" {

int pthread_create(
    pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *), void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create create = next<Create>("pthread_create");
    if (refusing && startedByProgram()) {
        ++refused;
        std::fprintf(stderr, "threadshim: refused a thread\n");
        return EAGAIN;
    }
    auto *start = static_cast<Start *>(std::malloc(sizeof(Start)));
    *start = Start {routine, argument};
    // Counted from now: it may read the environment before this returns.
    ++running;
    const int error = create(thread, attributes, counted, start);
    if (error != 0) {
        --running;
        std::free(start);
    }
    return error;
}

int setenv(const char *name, const char *value, int overwrite)
{
    using Set = int (*)(const char *, const char *, int);
    static const Set set = next<Set>("setenv");
    reportChange("setenv", name);
    return set(name, value, overwrite);
}

int unsetenv(const char *name)
{
    using Unset = int (*)(const char *);
    static const Unset unset = next<Unset>("unsetenv");
    reportChange("unsetenv", name);
    return unset(name);
}

int putenv(char *entry)
{
    using Put = int (*)(char *);
    static const Put put = next<Put>("putenv");
    reportChange("putenv", entry);
    return put(entry);
}

} // extern "C"
