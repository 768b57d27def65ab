// How much memory pictures may take: shares of what the process can have, so that opening many
// large pictures never takes it past what the system will give it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace pictures {

// The memory the process can have: the least of the machine's physical memory, the limit of the
// memory control group it runs in (cgroup v2's memory.max of its group and of every group above
// it, or v1's memory.limit_in_bytes, hierarchical limit included), its data limit (RLIMIT_DATA)
// and what its address-space limit (RLIMIT_AS) leaves, addressSpaceForPictures().
qint64 memoryAvailableToProcess();
// The same from given parts, for tests: physical memory in bytes, the text of /proc/self/cgroup
// and the folder the control groups are mounted at (/sys/fs/cgroup, v1's controllers in folders
// of their own below it). A limit file that cannot be read or holds no number sets no limit.
// The address-space and data limits are the process's own.
qint64 memoryAvailableToProcess(
    qint64 physical, QByteArrayView cgroupText, const QByteArray &cgroupRoot);

// What an address-space limit leaves for pictures, or -1 without one: the limit less what the
// address space holds apart from them, which takes no memory but counts against the limit all
// the same: what is mapped when this is first called (the program, its libraries), a stack for
// every thread the program and Qt may run, the malloc arenas' reservations, and room for what
// Qt maps later. Worked out at the first call; never less than 0.
qint64 addressSpaceForPictures();

// Under an address-space limit, bounds the malloc arenas to a few: each reserves 64 MiB of
// address space, and glibc makes up to eight a core, one for each thread that allocates at
// once. To be called while the process has one thread: glibc takes the bound only before its
// ninth arena.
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
