// How much memory pictures may take: shares of what the process can have, so that opening many
// large pictures never takes it past what the system will give it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace pictures {

// The memory the process can have: the least of the machine's physical memory, the limit of the
// memory control group it runs in (cgroup v2's memory.max of its group and of every group above
// it, or v1's memory.limit_in_bytes, hierarchical limit included) and what its address-space and
// data limits leave, mappingLimitsLeave().
qint64 memoryAvailableToProcess();
// The same from given parts, for tests: physical memory in bytes, the text of /proc/self/cgroup
// and the folder the control groups are mounted at (/sys/fs/cgroup, v1's controllers in folders
// of their own below it). A limit file that cannot be read or holds no number sets no limit.
// The address-space and data limits are the process's own.
qint64 memoryAvailableToProcess(
    qint64 physical, QByteArrayView cgroupText, const QByteArray &cgroupRoot);

// What the address-space limit (RLIMIT_AS, VmSize) and the data limit (RLIMIT_DATA, which counts
// every private writable mapping, VmData) leave for pictures, the less of the two, or -1 without
// either: each limit less what its mappings hold apart from pictures, which takes no memory, or
// not yet, but counts against it all the same: what they hold when this is first called, a
// stack for every thread the program and Qt may run, the malloc arenas' heaps (under the
// address-space limit: their writable part counts as data only once in use), and room for what
// Qt maps later. Worked out at the first call; never less than 0.
qint64 mappingLimitsLeave();

// Under an address-space or data limit, bounds the malloc arenas to a few: each reserves 64 MiB
// for its heap, and glibc makes up to eight a core, one for each thread that allocates at once.
// To be called while the process has one thread: glibc takes the bound only before its ninth
// arena.
void boundAllocatorArenas();

struct PictureBudgets
{
    qint64 pixels = 0; // decoded pixels kept for drawing
    qint64 sources = 0; // the pictures' file bytes kept in memory; beyond it, in the cache file
    qint64 working = 0; // decodes under way: the checks of opened files, Copy, Print
};

// A quarter of memoryAvailableToProcess() for pixels, an eighth for sources, a quarter for work.
// PELORIN_PICTURE_BUDGETS="pixels,sources,working" (bytes) sets them instead, for tests and for
// users who want other shares.
PictureBudgets pictureBudgets();

} // namespace pictures
