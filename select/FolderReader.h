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

    // Runs read on a worker thread of its own; done runs on this object's thread with what it
    // returned, unless another read has started since or the reader is gone by then. A folder
    // that never answers keeps only its worker waiting, not the program, nor its end.
    void start(Read read, Done done);
    // Forgets the read under way, if any: its result will be dropped.
    void cancel();
    bool isReading() const { return m_reading; }

private:
    // What the workers hand their results to: it lives on this object's thread for as long as a
    // worker holds it, also when the reader itself has gone.
    std::shared_ptr<QObject> m_mailbox;
    quint64 m_ticket = 0;
    bool m_reading = false;
};

} // namespace fileselect
