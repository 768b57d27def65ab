// The queue of files opening in a row.
#include "OpeningQueue.h"

#include <algorithm>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include "MainFrame.h"
#include "Module1.h"
#include "StatusNotice.h"
#include "platform/Modal.h"
#include "files/NativePath.h"
#include "pictures/Engine.h"
#include "pictures/Picture.h"
#include "pictures/WorkerThread.h"

namespace {

constexpr int PopupWaitMs = 50;
constexpr int CheckerNice = 10;

// A checker gives the cores way to the interface thread, so that what the user asks for
// meanwhile (Copy, Save, drawing) takes as long as it takes alone; idle, it has them anyway. Not
// on the interface thread, where a pool without threads does the work.
void yieldToInterface()
{
    // The application object may be gone already when a check starts as the program ends; a
    // worker's check then needs no priority.
    if (QCoreApplication::instance() && !pictures::onInterfaceThread())
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), CheckerNice);
}

} // namespace

struct OpeningQueue::Job
{
    QString path;
    std::function<QRect(QSize)> inView;
    bool started = false;
    std::optional<pictures::OpenedPicture> result;
};

// How a worker reaches the queue: not at all once the queue has gone.
struct OpeningQueue::Channel
{
    std::mutex lock;
    OpeningQueue *queue = nullptr;
};

OpeningQueue::OpeningQueue(MainFrame &frame)
    : m_frame(frame)
    , m_opener([&engine = frame.engine()](const QString &path,
                   const std::function<QRect(QSize)> &inView) {
        return pictures::openPicture(engine, path, inView);
    })
    , m_channel(std::make_shared<Channel>())
{
    m_channel->queue = this;
}

OpeningQueue::~OpeningQueue()
{
    std::lock_guard lock(m_channel->lock);
    m_channel->queue = nullptr;
}

void OpeningQueue::add(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const std::function<QRect(QSize)> inView = Module1::inView(m_frame);
    for (const QString &path : paths)
        m_jobs.push_back(std::make_shared<Job>(Job {path, inView, false, std::nullopt}));
    m_total += int(paths.size());
    if (!m_busy)
        m_busy.emplace();
    showProgress();
    startChecks();
}

void OpeningQueue::startChecks()
{
    // Checked ahead of their windows by at most twice the threads, so that what waits for its
    // window holds little memory.
    pictures::WorkerPool &checkers = m_frame.engine().checkers();
    const int threads = checkers.maxThreads();
    const int ahead = std::min<int>(int(m_jobs.size()), 2 * threads);
    for (int i = 0; i < ahead && m_checking < threads; ++i) {
        const std::shared_ptr<Job> &job = m_jobs[size_t(i)];
        if (job->started)
            continue;
        const bool started = checkers.startElsewhere([job, channel = m_channel, open = m_opener] {
            yieldToInterface();
            pictures::OpenedPicture opened = open(job->path, job->inView);
            std::lock_guard lock(channel->lock);
            if (!channel->queue)
                return;
            // Qt drops the call if the queue goes before it comes.
            QMetaObject::invokeMethod(
                channel->queue,
                [queue = channel->queue, job, opened = std::move(opened)]() mutable {
                    job->result = std::move(opened);
                    queue->checked();
                },
                Qt::QueuedConnection);
        });
        if (started) {
            job->started = true;
            ++m_checking;
            continue;
        }
        // No thread to check it on: never here, where the check would hold up the interface and
        // could wait for memory that only this thread's events give back. While other checks
        // run it waits for one of their threads; with none, it fails as when memory runs out.
        if (m_checking > 0)
            return;
        job->started = true;
        pictures::OpenedPicture failed;
        failed.error = pictures::LoadError::OutOfMemory;
        job->result = std::move(failed);
        if (!m_passAsked && m_jobs.front()->result) {
            m_passAsked = true;
            QTimer::singleShot(0, this, &OpeningQueue::makeNextWindow);
        }
    }
}

void OpeningQueue::checked()
{
    --m_checking;
    if (!m_passAsked && !m_jobs.empty() && m_jobs.front()->result) {
        m_passAsked = true;
        QTimer::singleShot(0, this, &OpeningQueue::makeNextWindow);
    }
    startChecks();
}

// One window each pass of the event loop, so that input and drawing come in between.
void OpeningQueue::makeNextWindow()
{
    m_passAsked = false;
    if (m_jobs.empty() || !m_jobs.front()->result)
        return;
    // Not while a menu is open: the new window would become active and take the menu bar, and
    // the menu the user is in, away. Nor while a modal dialog runs: it acts on the window that
    // was active when it opened (Print Preview's Print, Save As, Delete's question). The windows
    // come once it has closed.
    if (QApplication::activePopupWidget() || platform::modalRunning()) {
        m_passAsked = true;
        QTimer::singleShot(PopupWaitMs, this, &OpeningQueue::makeNextWindow);
        return;
    }
    const std::shared_ptr<Job> job = m_jobs.front();
    m_jobs.pop_front();
    ++m_done;
    const QString reason = Module1::NotOpenedReason(*job->result);
    if (!reason.isEmpty())
        m_failures.append({job->path, reason});
    Module1::OpenPictureFile(m_frame, job->path, &*job->result);
    job->result.reset();
    showProgress();
    if (!m_jobs.empty() && m_jobs.front()->result) {
        m_passAsked = true;
        QTimer::singleShot(0, this, &OpeningQueue::makeNextWindow);
    }
    startChecks();
}

void OpeningQueue::showProgress()
{
    StatusNotice &notice = m_frame.notice();
    if (!m_jobs.empty()) {
        notice.show(QStringLiteral("Opening %1 of %2").arg(m_done + 1).arg(m_total));
        return;
    }
    notice.show(Module1::NotOpenedNotice(m_failures));
    m_failures.clear();
    m_total = m_done = 0;
    m_busy.reset();
}
