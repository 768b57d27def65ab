// How much memory pictures may take: what the process can have, and the shares of it.
#include "MemoryBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QList>

#include "WorkerThread.h"

namespace pictures {

namespace {

// Limits at or above this mean none: cgroup v1 writes "no limit" as the largest page count it
// can hold, 9223372036854771712 bytes on 4 KiB pages.
constexpr qint64 NoLimitFrom = qint64(1) << 60;

// The small text of a file under /proc or /sys, or nullopt when it cannot be read.
std::optional<QByteArray> readSmallFile(const QByteArray &path)
{
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return std::nullopt;
        }
        text.append(buffer, got);
        if (text.size() > 1 << 20) // no limit file is this long
            break;
    }
    close(fd);
    return text;
}

// A limit as a limit file writes it; nullopt for "max", a huge value, or no number at all.
std::optional<qint64> limitFrom(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value >= NoLimitFrom)
        return std::nullopt;
    return value;
}

std::optional<qint64> least(std::optional<qint64> a, std::optional<qint64> b)
{
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

// The least limit in file name of the group at path below root and of each group above it, up
// to and with root itself.
std::optional<qint64> leastUpTo(const QByteArray &root, QByteArrayView path, const char *name)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.toByteArray().split('/')) {
        if (!part.isEmpty() && part != "." && part != "..")
            parts.append(part);
    }
    std::optional<qint64> found;
    for (;;) {
        QByteArray folder = root;
        for (const QByteArray &part : parts)
            folder += '/' + part;
        if (const auto text = readSmallFile(folder + '/' + name))
            found = least(found, limitFrom(*text));
        if (parts.isEmpty())
            return found;
        parts.removeLast();
    }
}

// The hierarchical_memory_limit line of a v1 group's memory.stat: the least limit above it as
// the kernel sees it, which also covers ancestors whose folders this process cannot see.
std::optional<qint64> hierarchicalLimit(const QByteArray &folder)
{
    const auto text = readSmallFile(folder + "/memory.stat");
    if (!text)
        return std::nullopt;
    static constexpr QByteArrayView Key("hierarchical_memory_limit ");
    for (const QByteArray &line : text->split('\n')) {
        if (line.startsWith(Key))
            return limitFrom(QByteArrayView(line).sliced(Key.size()));
    }
    return std::nullopt;
}

// The least limit of the memory groups that the lines of /proc/self/cgroup name, v1 and v2.
std::optional<qint64> memoryGroupLimit(QByteArrayView cgroupText, const QByteArray &root)
{
    std::optional<qint64> found;
    for (const QByteArray &line : cgroupText.toByteArray().split('\n')) {
        // hierarchy-ID:controller-list:cgroup-path, and the path may hold colons of its own.
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray hierarchy = line.left(first);
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray path = line.mid(second + 1);
        if (hierarchy == "0" && controllers.isEmpty()) {
            found = least(found, leastUpTo(root, path, "memory.max"));
        } else if (controllers.split(',').contains("memory")) {
            const QByteArray memoryRoot = root + "/memory";
            found = least(found, leastUpTo(memoryRoot, path, "memory.limit_in_bytes"));
            found = least(found, hierarchicalLimit(memoryRoot + path));
        }
    }
    return found;
}

std::optional<qint64> resourceLimit(int resource)
{
    rlimit limit {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return qint64(std::min<rlim_t>(limit.rlim_cur, rlim_t(NoLimitFrom)));
}

qint64 physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return NoLimitFrom;
    return qint64(pages) * pageSize;
}

// "pixels,sources,working" in bytes, or nullopt when the text is not three such numbers.
std::optional<PictureBudgets> budgetsFrom(const char *text)
{
    if (!text)
        return std::nullopt;
    const QList<QByteArray> parts = QByteArray(text).split(',');
    if (parts.size() != 3)
        return std::nullopt;
    qint64 values[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts.at(i).trimmed().toLongLong(&ok);
        if (!ok || values[i] < 0)
            return std::nullopt;
    }
    return PictureBudgets {values[0], values[1], values[2]};
}

PictureBudgets sharesOf(qint64 available)
{
    return PictureBudgets {available / 4, available / 8, available / 4};
}

constexpr qint64 MiB = qint64(1) << 20;
// The arenas under an address-space or data limit: few, as most blocks of pictures' size are
// mappings of their own (M_MMAP_THRESHOLD, usePictureMemoryBudget()), not the arenas'.
constexpr int BoundedArenas = 4;
// What glibc reserves for an arena's heap on a 64-bit system (HEAP_MAX_SIZE).
constexpr qint64 ArenaBytes = 64 * MiB;
// Qt's threads beside its global pool (the X connection's reader, the session bus, file
// watchers, the file dialog's), and threads of libraries (glib's, the desktop portal's).
constexpr int OtherThreads = 16;

// What the mappings that key of /proc/self/status counts hold now ("VmSize:", the address
// space; "VmData:", the private writable mappings); 0 when it cannot be read.
qint64 statusBytes(QByteArrayView key)
{
    const auto text = readSmallFile("/proc/self/status");
    if (!text)
        return 0;
    for (const QByteArray &line : text->split('\n')) {
        if (line.startsWith(key))
            return QByteArrayView(line)
                       .sliced(key.size())
                       .trimmed()
                       .chopped(2)
                       .trimmed()
                       .toLongLong() *
                1024;
    }
    return 0;
}

// The most threads the program makes at once with WorkerStackBytes each: the checkers (two a
// core), the decoders (one a core, at least two), the PNG encoder's bands (one a core), and a
// few of their own (the cache file's writer, the clipboard's, the folder readers, start-up's,
// a picture's own two).
qint64 engineThreads(int cores)
{
    return 2 * cores + std::max(2, cores) + cores + 16;
}

qint64 defaultStackBytes()
{
    const std::optional<qint64> stack = resourceLimit(RLIMIT_STACK);
    return stack ? std::min(*stack, 64 * MiB) : 8 * MiB;
}

// The limits that count mappings which take no memory, or not yet: the address space, and since
// Linux 4.7 the data limit, which counts every private writable mapping (the heap, the used part
// of the arenas' heaps, thread stacks), not what is resident.
struct MappingLimit
{
    int resource;
    QByteArrayView key; // what of /proc/self/status it counts
    // Whether the arenas' whole reservations count: an arena's heap is mapped without access
    // and opened as it grows, and only the open part is writable.
    bool wholeArenas;
    // Room for what is mapped after the first call: Qt's platform plugin, fonts, the X backing
    // store, thread stacks glibc keeps for reuse, libraries loaded later (the print queues'). Of
    // these only the stacks and the libraries' own data are private and writable.
    qint64 laterBytes;
};
constexpr MappingLimit MappingLimits[] = {
    {RLIMIT_AS, "VmSize:", true, 384 * MiB},
    {RLIMIT_DATA, "VmData:", false, 128 * MiB},
};

// What the limit leaves for pictures once what its mappings hold apart from them is set aside:
// what they hold now, a stack for every thread, the arenas' heaps and room for what is mapped
// later.
qint64 leftUnder(qint64 limit, const MappingLimit &mapping)
{
    const int cores = usableCores();
    // A guard page below each stack.
    const qint64 engine = engineThreads(cores) * (qint64(WorkerStackBytes) + 64 * 1024);
    // Qt's global pool has a thread a core, with the default stack, as have the others.
    const qint64 qt = (cores + OtherThreads) * defaultStackBytes();
    const qint64 arenas = mapping.wholeArenas ? BoundedArenas * ArenaBytes : 0;
    const qint64 held = statusBytes(mapping.key) + engine + qt + arenas + mapping.laterBytes;
    return std::max<qint64>(0, limit - held);
}

} // namespace

qint64 mappingLimitsLeave()
{
    static const qint64 left = [] {
        std::optional<qint64> found;
        for (const MappingLimit &mapping : MappingLimits) {
            if (const std::optional<qint64> limit = resourceLimit(mapping.resource))
                found = least(found, leftUnder(*limit, mapping));
        }
        return found.value_or(-1);
    }();
    return left;
}

void boundAllocatorArenas()
{
    for (const MappingLimit &mapping : MappingLimits) {
        if (resourceLimit(mapping.resource)) {
            mallopt(M_ARENA_MAX, BoundedArenas);
            return;
        }
    }
}

qint64 memoryAvailableToProcess(
    qint64 physical, QByteArrayView cgroupText, const QByteArray &cgroupRoot)
{
    std::optional<qint64> found = physical;
    found = least(found, memoryGroupLimit(cgroupText, cgroupRoot));
    if (const qint64 left = mappingLimitsLeave(); left >= 0)
        found = least(found, left);
    return *found;
}

qint64 memoryAvailableToProcess()
{
    return memoryAvailableToProcess(physicalMemory(),
        readSmallFile("/proc/self/cgroup").value_or(QByteArray()), "/sys/fs/cgroup");
}

PictureBudgets pictureBudgets()
{
    if (const std::optional<PictureBudgets> given = budgetsFrom(getenv("PELORIN_PICTURE_BUDGETS")))
        return *given;
    return sharesOf(memoryAvailableToProcess());
}

} // namespace pictures
