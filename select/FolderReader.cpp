// Folder reads on worker threads, their results delivered on the user-interface thread.
#include "FolderReader.h"

#include <system_error>
#include <thread>
#include <utility>

#include <QPointer>

namespace fileselect {

FolderReader::FolderReader(QObject *parent)
    : QObject(parent)
    , m_mailbox(new QObject, [](QObject *mailbox) { mailbox->deleteLater(); })
{
}

void FolderReader::start(Read read, Done done)
{
    const quint64 ticket = ++m_ticket;
    m_reading = true;
    auto work = [mailbox = m_mailbox, reader = QPointer<FolderReader>(this), ticket,
                    read = std::move(read), done = std::move(done)]() mutable {
        std::optional<QStringList> names = read();
        QObject *to = mailbox.get();
        QMetaObject::invokeMethod(
            to,
            [mailbox = std::move(mailbox), reader, ticket, done = std::move(done),
                names = std::move(names)] {
                if (!reader || reader->m_ticket != ticket)
                    return;
                reader->m_reading = false;
                done(names);
            },
            Qt::QueuedConnection);
    };
    // Shared, so that it is still there to run here when no thread can be had.
    const auto job = std::make_shared<decltype(work)>(std::move(work));
    try {
        // Detached: a worker stuck in a folder that never answers must not hold up the end of
        // the program, which waiting for it in a thread pool would.
        std::thread([job] { (*job)(); }).detach();
    } catch (const std::system_error &) {
        (*job)();
    }
}

void FolderReader::cancel()
{
    ++m_ticket;
    m_reading = false;
}

} // namespace fileselect
