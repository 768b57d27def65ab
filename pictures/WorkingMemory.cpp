// The working share, waited for on the workers only.
#include "WorkingMemory.h"

#include "WorkerThread.h"

namespace pictures {

WorkingMemory::WorkingMemory(qint64 share)
    : m_share(share)
{
}

bool WorkingMemory::acquire(qint64 bytes)
{
    std::unique_lock lock(m_lock);
    if (bytes > m_share || m_ended)
        return false;
    if (!forTheUser()) {
        // With nothing held, a waiting request goes through even if the share was lowered below it
        // meanwhile: 80 asked of 100, then a share of 50, would otherwise not fit.
        m_freed.wait(lock, [&] { return m_used + bytes <= m_share || m_used == 0 || m_ended; });
        if (m_ended)
            return false;
    }
    m_used += bytes;
    return true;
}

void WorkingMemory::release(qint64 bytes)
{
    {
        std::lock_guard lock(m_lock);
        m_used -= bytes;
    }
    // All are woken, as they may wait for different amounts, and a single one woken might still
    // not fit.
    m_freed.notify_all();
}

void WorkingMemory::setShare(qint64 share)
{
    {
        std::lock_guard lock(m_lock);
        m_share = share;
    }
    m_freed.notify_all();
}

void WorkingMemory::end()
{
    {
        std::lock_guard lock(m_lock);
        m_ended = true;
    }
    m_freed.notify_all();
}

} // namespace pictures
