// Folder reads on worker threads, their results delivered on the user-interface thread.
#include "FolderReader.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "pictures/WorkerThread.h"

namespace fileselect {

namespace {

// Enough for the two lists of a dialog and a few folders that never answer; more would only be
// more threads stuck in a share that has gone quiet.
constexpr int ReadingThreads = 4;

pictures::WorkerPool &readingThreads()
{
    // Never destroyed, so that the end of the program does not wait for a folder that never
    // answers.
    static pictures::WorkerPool *const pool = new pictures::WorkerPool(ReadingThreads);
    return *pool;
}

} // namespace

struct FolderReader::Mailbox
{
    // The reader while it lives, changed under the lock: a result is posted to it only while it
    // is there, so nothing is posted once it has gone, nor after the application object has.
    std::mutex lock;
    FolderReader *reader;
    // The read that is wanted; the reader's thread changes it, the workers look at it.
    std::atomic<quint64> ticket {0};
};

FolderReader::FolderReader(QObject *parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->reader = this;
}

FolderReader::~FolderReader()
{
    const std::lock_guard<std::mutex> locked(m_mailbox->lock);
    m_mailbox->reader = nullptr;
}

void FolderReader::start(Read read, Done done)
{
    const quint64 ticket = ++m_mailbox->ticket;
    m_reading = true;
    readingThreads().start(
        [mailbox = m_mailbox, ticket, read = std::move(read), done = std::move(done)] {
            if (mailbox->ticket != ticket)
                return;
            std::optional<QStringList> names = read();
            const std::lock_guard<std::mutex> locked(mailbox->lock);
            if (!mailbox->reader || mailbox->ticket != ticket)
                return;
            FolderReader *const reader = mailbox->reader;
            // A reader gone before this is delivered takes it with it, unrun.
            QMetaObject::invokeMethod(
                reader,
                [reader, mailbox, ticket, done, names = std::move(names)] {
                    if (mailbox->ticket != ticket)
                        return;
                    reader->m_reading = false;
                    done(names);
                },
                Qt::QueuedConnection);
        });
}

void FolderReader::cancel()
{
    ++m_mailbox->ticket;
    m_reading = false;
}

} // namespace fileselect
