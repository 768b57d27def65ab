// Reading folders away from the user-interface thread, so that the dialog goes on answering
// input while a slow folder (a network share gone quiet, a disk spinning up, a folder of tens
// of thousands of files) is read.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

namespace fileselect {

class FolderReader : public QObject
{
public:
    using Read = std::function<std::optional<QStringList>()>;
    using Done = std::function<void(const std::optional<QStringList> &names)>;

    explicit FolderReader(QObject *parent = nullptr);
    ~FolderReader() override;

    // Runs read on one of a few worker threads that all readers share; done runs on this object's
    // thread with what it returned, unless another read has started since or the reader is gone
    // by then. A read that waits for a free thread is not made when the reader has moved on
    // meanwhile. A folder that never answers keeps only its worker waiting, not the program, nor
    // its end; when the system gives no thread and none is there, the read is made here.
    void start(Read read, Done done);
    // Forgets the read under way, if any: its result will be dropped.
    void cancel();
    bool isReading() const { return m_reading; }

private:
    struct Mailbox;

    // What the workers hand their results through; it outlives the reader for as long as a
    // worker holds it.
    std::shared_ptr<Mailbox> m_mailbox;
    bool m_reading = false;
};

} // namespace fileselect
