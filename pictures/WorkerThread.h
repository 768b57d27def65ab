// Work on threads of Qt's own, each start checked. A system that gives no more threads (a thread
// limit, a cgroup's pids.max) then leaves the work to the thread that asked for it, where it runs
// as it would without threads, instead of ending the program.
//
// Not QThreadPool: Qt 6.4's pool reports a task as started when the system refuses the thread
// for it, and the task is then never run and the pool never done (tst_platform's
// workerThreads shows it).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace pictures {

// The cores this process may run on (its affinity, as a cgroup's cpuset or taskset sets it).
int usableCores();

// This is the thread of the application object, where the user waits for whatever runs; false
// when there is none (before it is made, or once it has gone as the program ends).
bool onInterfaceThread();

// While one lives, the work of its thread is a command's that the user waits for, as the interface
// thread's is (Copy's decode on a worker): forTheUser() holds there.
class ForTheUser
{
public:
    ForTheUser();
    ~ForTheUser();
    ForTheUser(const ForTheUser &) = delete;
    ForTheUser &operator=(const ForTheUser &) = delete;
};

// On the interface thread, or on a thread where a ForTheUser lives.
bool forTheUser();

// The stack each thread made here has. Their work needs far less than the system's default of
// 8 MiB, which under an address-space limit (ulimit -v) every thread would take whole.
inline constexpr unsigned WorkerStackBytes = 2u * 1024 * 1024;

// One piece of work on a thread of its own, waited for when the object goes.
class WorkerThread
{
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Starts work on a new thread, after the work started before has ended. False, with the work
    // not done, when the system gives no thread.
    bool start(std::function<void()> work);
    // Starts work on a new thread, or does it here before returning when the system gives none.
    void startOrRunHere(std::function<void()> work);
    // Waits until the work started has ended.
    void wait();

private:
    std::unique_ptr<QThread> m_thread;
};

// A few threads that take work in turn. Whoever makes a pool ends it: end() drops the work still
// queued and waits for the work under way, so that nothing of it runs once its owner has gone.
// Work given to a pool that has ended runs on the thread that gives it, as when the system gives
// no thread.
class WorkerPool
{
public:
    explicit WorkerPool(int maxThreads);
    ~WorkerPool(); // end()
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int maxThreads() const { return m_maxThreads; }

    // Queues work for the pool's threads, with a thread more while fewer than maxThreads are
    // there and all are busy. When the pool has no thread and the system gives none, or the pool
    // has ended, does the work here before returning.
    void start(std::function<void()> work);
    // The same, but never does the work here: false, with the work not queued, when the pool
    // has no thread and the system gives none, or it has ended. For work that must not run on
    // the interface thread.
    bool startElsewhere(std::function<void()> work);

    // Drops the queued work (each piece destroyed, never run) and waits for the work under way to
    // end. Called from a thread of the pool itself, it would wait for ever: never.
    void end();

private:
    void serve();
    // Queues work as start() does; false when no thread is there to take it, the work given
    // back in work and taken off the queue.
    bool queue(std::function<void()> &work);

    const int m_maxThreads;
    std::mutex m_lock;
    std::condition_variable m_queued;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::unique_ptr<QThread>> m_threads;
    int m_idle = 0;
    bool m_ended = false;
};

} // namespace pictures
