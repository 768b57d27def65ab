// A stand-in for pthread_create that refuses, when asked, every thread that the program's own code
// starts, with EAGAIN, as the system does at a thread limit or a cgroup's pids.max; threads that
// Qt starts for itself (its X connection's reader, its bus connection) still start, for Qt has no
// way round their failure. Linked into a test program, it replaces the system's for the whole
// program, switched by refuseOwnThreads(). Loaded into another program (LD_PRELOAD of the
// threadshim library), it reads THREADSHIM from the environment: "refuse" refuses as above, and
// "environment" reports on stderr each change of the environment made while another thread runs.
#pragma once

namespace threadshim {

void refuseOwnThreads(bool refuse);
// The starts refused since the program began.
int refusedStarts();

} // namespace threadshim
