// Work on worker threads, or on the calling thread when the system gives no thread.
#include "WorkerThread.h"

#include <algorithm>
#include <utility>

#include <sched.h>

#include <QCoreApplication>
#include <QThread>

namespace pictures {

bool onInterfaceThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

namespace {

thread_local int forTheUserDepth = 0;

} // namespace

ForTheUser::ForTheUser()
{
    ++forTheUserDepth;
}

ForTheUser::~ForTheUser()
{
    --forTheUserDepth;
}

bool forTheUser()
{
    return forTheUserDepth > 0 || onInterfaceThread();
}

int usableCores()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::max(1, CPU_COUNT(&cpus)) : 2;
}

namespace {

// Qt 6.4's QThread::start only warns when the system refuses the thread, and leaves the QThread
// neither running nor finished; once started, a thread is running until it has finished.
bool started(QThread &thread)
{
    thread.setStackSize(WorkerStackBytes);
    thread.start();
    return thread.isRunning() || thread.isFinished();
}

class PoolThread : public QThread
{
public:
    explicit PoolThread(std::function<void()> serve)
        : m_serve(std::move(serve))
    {
    }

private:
    void run() override { m_serve(); }

    std::function<void()> m_serve;
};

} // namespace

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread()
{
    wait();
}

bool WorkerThread::start(std::function<void()> work)
{
    wait();
    m_thread.reset(QThread::create(std::move(work)));
    if (started(*m_thread))
        return true;
    m_thread.reset();
    return false;
}

void WorkerThread::startOrRunHere(std::function<void()> work)
{
    // Kept here until the thread has it: a refused start leaves it undone.
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    if (!start([shared] { (*shared)(); }))
        (*shared)();
}

void WorkerThread::wait()
{
    if (m_thread)
        m_thread->wait();
}

WorkerPool::WorkerPool(int maxThreads)
    : m_maxThreads(maxThreads)
{
}

void WorkerPool::start(std::function<void()> work)
{
    if (!queue(work))
        work();
}

bool WorkerPool::startElsewhere(std::function<void()> work)
{
    return queue(work);
}

WorkerPool::~WorkerPool()
{
    end();
}

void WorkerPool::end()
{
    std::deque<std::function<void()>> dropped;
    std::vector<std::unique_ptr<QThread>> threads;
    {
        const std::lock_guard<std::mutex> locked(m_lock);
        m_ended = true;
        dropped.swap(m_queue);
        threads.swap(m_threads);
    }
    m_queued.notify_all();
    // What the dropped work holds goes here, outside the lock: it may give work to this pool.
    dropped.clear();
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
}

bool WorkerPool::queue(std::function<void()> &work)
{
    const std::lock_guard<std::mutex> locked(m_lock);
    if (m_ended)
        return false;
    m_queue.push_back(std::move(work));
    if (qsizetype(m_queue.size()) <= m_idle || qsizetype(m_threads.size()) >= m_maxThreads) {
        m_queued.notify_one();
        return true;
    }
    auto thread = std::make_unique<PoolThread>([this] { serve(); });
    if (started(*thread)) {
        m_threads.push_back(std::move(thread));
        return true;
    }
    // The threads there take it when one is free.
    if (!m_threads.empty())
        return true;
    work = std::move(m_queue.back());
    m_queue.pop_back();
    return false;
}

void WorkerPool::serve()
{
    std::unique_lock<std::mutex> locked(m_lock);
    for (;;) {
        ++m_idle;
        m_queued.wait(locked, [this] { return !m_queue.empty() || m_ended; });
        --m_idle;
        if (m_ended)
            return;
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        locked.unlock();
        work();
        // Whatever it holds goes before the next is waited for.
        work = nullptr;
        locked.lock();
    }
}

} // namespace pictures
