// The memory that decodes under way may take together: the working share of the budget.
#pragma once

#include <condition_variable>
#include <mutex>

#include <QtGlobal>

namespace pictures {

// A decode on a worker waits while others hold what it needs. One for a command (on the interface
// thread: Print, Save, a file opened alone; Copy's on a worker) takes it at once, past the share
// while workers hold it: the user asked for it and would otherwise wait for checks of files
// queued behind. The interface thread and each frame's copies hold one such decode at a time,
// itself within the share, so with the workers' use they pass twice the share only while a
// command overlaps a copy's decode, and workers wait until it is back within. One that needs more
// than the whole share is refused rather than let past it, as is every one once the memory has
// ended.
class WorkingMemory
{
public:
    explicit WorkingMemory(qint64 share);
    WorkingMemory(const WorkingMemory &) = delete;
    WorkingMemory &operator=(const WorkingMemory &) = delete;

    bool acquire(qint64 bytes);
    void release(qint64 bytes);
    // The program is ending: what waits is refused, and what comes later too.
    void end();
    void setShare(qint64 share);

private:
    qint64 m_share;
    std::mutex m_lock;
    std::condition_variable m_freed;
    qint64 m_used = 0;
    bool m_ended = false;
};

// Working memory held for as long as the object lives.
class Reservation
{
public:
    Reservation(WorkingMemory &memory, qint64 bytes)
        : m_memory(memory)
        , m_bytes(bytes)
        , m_held(memory.acquire(bytes))
    {
    }
    ~Reservation()
    {
        if (m_held)
            m_memory.release(m_bytes);
    }
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    bool held() const { return m_held; }

private:
    WorkingMemory &m_memory;
    qint64 m_bytes;
    bool m_held;
};

} // namespace pictures
