// A print server of the test's own: cupsd in a temporary folder with a cups-pdf queue "PDF" as
// its default. CUPS_SERVER points this process, and every program it starts, at that server, so
// the machine's own print server and its queues are never used.
#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace fixtures {

class PrivateCups
{
public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups &) = delete;
    PrivateCups &operator=(const PrivateCups &) = delete;

    // Starts the server and makes the queue. Call it before anything in this process has asked
    // for a printer. On failure why says what is missing or what went wrong.
    bool start(QString *why);

    // Runs a CUPS command (lpadmin, cupsdisable, ...) on this server; false with its error output
    // in output when it fails.
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr);

    // Makes queue print on the cups-pdf driver to deviceUri (so that the spooled document is what
    // the tests read, and nothing is written anywhere else).
    bool addQueue(
        const QString &queue, const QString &deviceUri = QStringLiteral("file:/dev/null"));

    // The ids of the jobs that queue has received, in order, whatever their state.
    QList<int> jobs(const QString &queue = QStringLiteral("PDF"));
    // The document of a job as the program handed it to the queue.
    QString document(int job) const;
    // One attribute of a job as the server keeps it (its value's bytes), once the server has
    // written it down, which it does a moment after the job arrives.
    std::optional<QByteArray> jobAttribute(int job, const QByteArray &name);

private:
    QString findProgram(const QString &name) const;

    QTemporaryDir m_dir;
    QProcess m_cupsd;
};

// A whole number of an attribute's value (copies, ...).
int attributeNumber(const QByteArray &value);

} // namespace fixtures
