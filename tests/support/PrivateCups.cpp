// The test's own print server.
#include "PrivateCups.h"

#include <algorithm>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace fixtures {

namespace {

// Waits for a condition that the server fulfils by itself soon; never for long.
template<class Condition>
bool waitFor(Condition condition, int milliseconds = 10000)
{
    const QDeadlineTimer deadline(milliseconds);
    // The condition is tried before the clock is looked at, so one that already holds returns at
    // once, and a slow last try still counts when it succeeds.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// The count is compared with the encoded bytes, not with the characters of text, since the two
// differ once a path holds a letter outside ASCII.
bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        file.write(text.toLocal8Bit()) == text.toLocal8Bit().size();
}

} // namespace

// QTemporaryDir makes the folder here already, with random letters for the X's; start() checks
// whether that worked.
PrivateCups::PrivateCups()
    : m_dir(QDir::tempPath() + QStringLiteral("/pelorin-cups-XXXXXX"))
{
}

// The server has to be gone before the members are destroyed, because m_dir then removes the
// folder with the socket, the spool and the logs in it.
PrivateCups::~PrivateCups()
{
    if (m_cupsd.state() == QProcess::NotRunning)
        return;
    m_cupsd.terminate();
    // SIGTERM gives cupsd five seconds to shut down in order; after a kill the second wait
    // collects the ended process.
    if (!m_cupsd.waitForFinished(5000))
        m_cupsd.kill();
    m_cupsd.waitForFinished(5000);
}

// PATH comes first, then the sbin folders, which an ordinary user's PATH may lack although cupsd
// and lpadmin are often there. Empty when the program is in none of them.
QString PrivateCups::findProgram(const QString &name) const
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin", "/sbin"});
    return found;
}

bool PrivateCups::start(QString *why)
{
    const QString dir = m_dir.path();
    // CUPS takes a CUPS_SERVER that begins with a slash as the path of a local socket, not as a
    // host name.
    const QString socket = dir + QStringLiteral("/cups.sock");
    // The server is the only one this process may speak to, whatever else happens below.
    qputenv("CUPS_SERVER", socket.toLocal8Bit());
    // Either variable would name a default printer to the CUPS clients and so override the default
    // that lpadmin -d sets below.
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");

    const QString ppd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
    const QString cupsd = findProgram(QStringLiteral("cupsd"));
    if (cupsd.isEmpty() || findProgram(QStringLiteral("lpadmin")).isEmpty() ||
        !QFileInfo::exists(ppd) || findProgram(QStringLiteral("pdfinfo")).isEmpty()) {
        *why = QStringLiteral("no CUPS here: printing needs the Debian packages cups, "
                              "printer-driver-cups-pdf and poppler-utils (scripts/install-deps)");
        return false;
    }
    // Linux keeps a socket's path in 108 bytes, the closing null included, hence the limit in
    // bytes with a little to spare. Under /tmp the path takes 34; a long TMPDIR can exceed the
    // limit.
    if (!m_dir.isValid() || socket.toLocal8Bit().size() > 100) {
        *why = QStringLiteral("no short temporary folder for the print server's socket");
        return false;
    }
    // The server's filters run as another user, who must reach the folder and write temporary
    // files there.
    for (const char *sub : {"spool", "cache", "state", "tmp", "log"})
        QDir(dir).mkdir(QString::fromLatin1(sub));
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    ::chmod(QFile::encodeName(dir + QStringLiteral("/tmp")).constData(), 01777);

    // Listening on the socket alone opens no network port. The preserved files and history are
    // what document() and jobs() read after a job has ended, and the interval of 0 spares
    // jobAttribute() the usual delay before control files are written. The policy asks for no
    // password, so lpadmin works for the user running the test.
    const QString conf =
        QStringLiteral("Listen %1\n"
                       "Browsing No\n"
                       "WebInterface No\n"
                       "LogLevel info\n"
                       "PreserveJobFiles Yes\n"
                       "PreserveJobHistory Yes\n"
                       "DirtyCleanInterval 0\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order allow,deny\n"
                       "    Allow all\n  </Limit>\n</Policy>\n")
            .arg(socket);
    // The single arg() fills every %1. FileDevice has to be on for the file:/dev/null address that
    // addQueue() uses by default, since CUPS refuses file: devices otherwise.
    const QString files = QStringLiteral("ServerRoot %1\n"
                                         "RequestRoot %1/spool\n"
                                         "CacheDir %1/cache\n"
                                         "StateDir %1/state\n"
                                         "TempDir %1/tmp\n"
                                         "AccessLog %1/log/access_log\n"
                                         "ErrorLog %1/log/error_log\n"
                                         "PageLog %1/log/page_log\n"
                                         "FileDevice Yes\n")
                              .arg(dir);
    if (!writeText(dir + QStringLiteral("/cupsd.conf"), conf) ||
        !writeText(dir + QStringLiteral("/cups-files.conf"), files)) {
        *why = QStringLiteral("cannot write the print server's configuration in ") + dir;
        return false;
    }

    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes or is stopped takes its server with it.
    m_cupsd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With -f cupsd stays in the foreground, so m_cupsd is the server itself and not a parent that
    // has already left; the destructor's terminate() and the death signal depend on that.
    m_cupsd.start(cupsd,
        {"-f", "-c", dir + QStringLiteral("/cupsd.conf"), "-s",
            dir + QStringLiteral("/cups-files.conf")});
    // Up once it answers on its socket; or gone, when it refused its configuration.
    const auto answers = [&] {
        if (m_cupsd.state() == QProcess::NotRunning)
            return true;
        // Until the socket exists there is nothing to ask, so no lpstat is started in vain.
        if (!QFileInfo::exists(socket))
            return false;
        QProcess lpstat;
        // It inherits CUPS_SERVER from this process and therefore asks the private server.
        lpstat.start(findProgram(QStringLiteral("lpstat")), {"-r"});
        return lpstat.waitForFinished(5000) && lpstat.exitCode() == 0;
    };
    const bool up =
        m_cupsd.waitForStarted(5000) && waitFor(answers) && m_cupsd.state() == QProcess::Running;
    if (!up) {
        // What cupsd has to say may be on its output or in its error log, so both go into the
        // message.
        QFile log(dir + QStringLiteral("/log/error_log"));
        log.open(QIODevice::ReadOnly);
        *why = QStringLiteral("the private cupsd did not start: ") +
            QString::fromLocal8Bit(m_cupsd.readAll() + log.readAll()).trimmed();
        return false;
    }
    QString output;
    // The queue has to exist before it can be made the default.
    if (!addQueue(QStringLiteral("PDF")) ||
        !run(QStringLiteral("lpadmin"), {"-d", "PDF"}, &output)) {
        *why = QStringLiteral("the private cupsd refused the cups-pdf queue: ") + output;
        return false;
    }
    return true;
}

// Succeeds only for a program that ended by itself within ten seconds with exit code 0. The output
// is handed over on success too, which jobs() needs for its parsing.
bool PrivateCups::run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findProgram(program), arguments);
    const bool ok = process.waitForFinished(10000) &&
        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

// The -E has to follow -p: there it enables the queue and lets it accept jobs, while before it
// lpadmin would read it as a request for encryption.
bool PrivateCups::addQueue(const QString &queue, const QString &deviceUri)
{
    // A job that a filter fails on is given up, not the queue stopped.
    return run(QStringLiteral("lpadmin"),
        {"-p", queue, "-E", "-v", deviceUri, "-P",
            QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"), "-o",
            "printer-error-policy=abort-job"});
}

// An empty list can also mean that lpstat failed.
QList<int> PrivateCups::jobs(const QString &queue)
{
    QString output;
    QList<int> ids;
    if (!run(QStringLiteral("lpstat"), {"-W", "all", "-o", queue}, &output))
        return ids;
    // The first group is greedy, so the number is what follows the last hyphen of the first word:
    // "PDF-2-7 " gives the queue "PDF-2" and the job 7.
    static const QRegularExpression line(
        QStringLiteral("^(\\S+)-(\\d+)\\s"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(output); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1) == queue)
            ids.append(match.captured(2).toInt());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// CUPS pads the job's number to five digits, so job 7 has its first document in spool/d00007-001.
// The path is built without looking whether the file exists.
QString PrivateCups::document(int job) const
{
    return m_dir.filePath(QStringLiteral("spool/d%1-001").arg(job, 5, 10, QLatin1Char('0')));
}

// The control file holds the job's attributes in the encoding of the printing protocol: for each
// one a tag byte, the name's length in two bytes, the name, the value's length in two bytes and
// the value.
std::optional<QByteArray> PrivateCups::jobAttribute(int job, const QByteArray &name)
{
    const QString path =
        m_dir.filePath(QStringLiteral("spool/c%1").arg(job, 5, 10, QLatin1Char('0')));
    QByteArray found;
    // The file is read afresh on each try, since it may be absent or incomplete at first. An
    // attribute the job never had therefore costs the full ten seconds before nullopt; an empty
    // value is a result of its own.
    const bool written = waitFor([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        QByteArray key;
        // The length in front keeps a longer name with the same ending from matching: "copies" is
        // sought as 00 06 and its letters, while "x-copies" would have 00 08 there.
        key.append(char(name.size() >> 8)).append(char(name.size() & 0xff)).append(name);
        const qsizetype at = bytes.indexOf(key);
        // A tag byte must come before the name and two length bytes after it; anything less counts
        // as not yet written.
        if (at < 1 || at + key.size() + 2 > bytes.size())
            return false;
        const qsizetype start = at + key.size();
        // High byte first: 01 2C is 300. Without uchar a byte from 0x80 up could turn negative and
        // spoil the sum.
        const int length = (uchar(bytes.at(start)) << 8) | uchar(bytes.at(start + 1));
        found = bytes.mid(start + 2, length);
        return true;
    });
    if (!written)
        return std::nullopt;
    return found;
}

// The bytes are taken high one first, as the protocol sends them: 00 00 01 02 gives 1, then 1 *
// 256 + 2 = 258. An empty value gives 0.
int attributeNumber(const QByteArray &value)
{
    int number = 0;
    for (const char byte : value)
        number = (number << 8) | uchar(byte);
    return number;
}

} // namespace fixtures
