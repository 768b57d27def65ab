// Saving cannot lose a byte: a saver killed at any moment of a save leaves the old file or the
// whole new bitmap, and a full file system or a file-size limit leaves the old file as it was.
#include <algorithm>
#include <functional>
#include <cerrno>
#include <csignal>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QMenuBar>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/BitmapFile.h"
#include "platform/Modal.h"
#include "files/NativeFile.h"
#include "files/NativePath.h"
#include "tests/support/FileSystems.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"
#include "viewer/StatusNotice.h"

namespace {

// 36 MB of bitmap: long enough to write that a kill lands in the middle of it.
constexpr QSize Large(4000, 3000);
constexpr mode_t OldMode = 0640;
constexpr int TimeoutMs = 20000;
// The kills stop at this many, or once this much time has gone, whichever comes first; but
// never before the least, however slow the machine.
constexpr int LeastKills = 20;
constexpr int MostKills = 200;
constexpr qint64 KillBudgetMs = 25000;

QByteArray native(const QString &path)
{
    return files::pathToNative(path);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<no file>";
    return file.readAll();
}

bool writeOld(const QString &path, const QByteArray &bytes)
{
    const int fd =
        open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, OldMode);
    if (fd < 0)
        return false;
    const bool written = files::writeAll(fd, bytes);
    return close(fd) == 0 && written && chmod(native(path).constData(), OldMode) == 0;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return stat(native(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in folder, hidden ones included.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every entry of folder with its content: what a failed save must leave as it was.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    for (const QString &name : entriesOf(folder))
        entries.insert(name, contentOf(folder + '/' + name));
    return entries;
}

// Whether a save in folder writes a file without a name, which a kill cannot leave behind: the
// file system makes such files, and /proc is there to name them once they are complete.
bool makesUnnamedFiles(const QString &folder)
{
    if (access("/proc/self/fd", X_OK) != 0)
        return false;
    const int fd = open(native(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Where two files of the same size first differ, for a message.
QString difference(const QByteArray &found, const QByteArray &expected)
{
    qsizetype at = 0;
    const qsizetype common = std::min(found.size(), expected.size());
    while (at < common && found.at(at) == expected.at(at))
        ++at;
    return QStringLiteral("%1 bytes, the first %2 of them as expected").arg(found.size()).arg(at);
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// One run of the saver (saver.cpp), which the test may kill at any moment.
class SaverRun
{
public:
    explicit SaverRun(const QString &picture)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(SAVER), {picture});
        m_started = m_process.waitForStarted(TimeoutMs);
        m_clock.start();
    }
    ~SaverRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            kill();
            m_process.waitForFinished(TimeoutMs);
        }
    }
    SaverRun(const SaverRun &) = delete;
    SaverRun &operator=(const SaverRun &) = delete;

    bool started() const { return m_started; }
    qint64 microseconds() const { return m_clock.nsecsElapsed() / 1000; }

    // Waits until the saver has said line; false when it ends or goes quiet before.
    bool waitFor(const QByteArray &line)
    {
        while (!said(line)) {
            if (!m_process.waitForReadyRead(TimeoutMs))
                return false;
            m_said += m_process.readAllStandardOutput();
        }
        return true;
    }

    // SIGKILL: no handler, no clean-up, as when the system or the user kills the program. The
    // saver stays a zombie until finish() has reaped it, so its pid cannot be anyone else's.
    void kill() { ::kill(pid_t(m_process.processId()), SIGKILL); }

    // Waits for the end; true when the saver ended by itself, with success.
    bool finish()
    {
        m_process.waitForFinished(TimeoutMs);
        m_said += m_process.readAllStandardOutput();
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    bool said(const QByteArray &line) const { return m_said.contains(line + '\n'); }
    QByteArray output() const { return m_said; }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_said;
    bool m_started = false;
};

} // namespace

class tst_SaveSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void killedAnywhere();
    void fullFileSystem_data();
    void fullFileSystem();

private:
    QString path(const QString &name) const { return m_dir.path() + '/' + name; }

    QTemporaryDir m_dir;
    QString m_source; // the large picture, a bitmap under a name whose Save writes photo.bmp
    QByteArray m_oldBytes; // a small bitmap: what the file to be replaced holds
};

void tst_SaveSafety::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("pictures")));
    m_source = fixtures::writePicture(path("pictures/photo.new"), Large, "bmp");
    m_oldBytes = contentOf(fixtures::writePicture(path("old.bmp"), QSize(64, 48), "bmp"));
    QVERIFY(QFile::remove(path("old.bmp")));
    QCOMPARE(QFileInfo(m_source).size(), pictures::bitmapFileSize(Large));
}

void tst_SaveSafety::cleanup()
{
    platform::setFileAnswerer({});
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// The saver replaces photo.bmp, a small bitmap, with the large one, and is killed at a random
// moment: before it starts saving, anywhere in the save, or after it has finished. After every
// kill photo.bmp holds exactly the old bytes or exactly the new bitmap, with its permissions,
// and a save run to the end succeeds; whatever the kills left beside it does not stand in its
// way. A file system that makes files without a name leaves nothing of a save cut short but,
// in the instant between naming the finished file and putting it in place, that whole file.
void tst_SaveSafety::killedAnywhere()
{
    const QString folder = path("pictures");
    const QString target = folder + "/photo.bmp";
    const QStringList own({"photo.bmp", "photo.new"});

    // Saves run to the end show how long one takes, from the start of the saver until it is
    // ready and from then until it has saved, and what the new bitmap is.
    std::vector<qint64> startups;
    std::vector<qint64> saves;
    QByteArray newBytes;
    for (int run = 0; run < 3; ++run) {
        QVERIFY(writeOld(target, m_oldBytes));
        SaverRun saver(m_source);
        QVERIFY(saver.started());
        QVERIFY2(saver.waitFor("ready"), saver.output().constData());
        const qint64 ready = saver.microseconds();
        QVERIFY2(saver.waitFor("saved"), saver.output().constData());
        saves.push_back(saver.microseconds() - ready);
        startups.push_back(ready);
        QVERIFY2(saver.finish(), saver.output().constData());
        if (run == 0)
            newBytes = contentOf(target);
        QCOMPARE(contentOf(target), newBytes);
        QCOMPARE(modeOf(target), OldMode);
        QCOMPARE(entriesOf(folder), own);
    }
    QCOMPARE(QImage::fromData(newBytes, "BMP"), fixtures::pattern(Large));
    const qint64 startup = median(startups);
    const qint64 save = median(saves);

    // The same Save in this process, for the save run to the end after each kill.
    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    QCOMPARE(Module1::OpenPictureFile(main, m_source), qint16(0));
    Form1 *form = fixtures::pictureWindows(main).value(0);
    QVERIFY(form);

    const bool unnamed = makesUnnamedFiles(folder);
    // A new seed each run, told before the first kill; PELORIN_SAVESAFETY_SEED gives a run's
    // seed again, so that the moments of a run that failed can be tried once more. The moments
    // also follow the saver's own pace, so a seed repeats the draws, not every kill exactly.
    bool given = false;
    const quint32 seed = qEnvironmentVariableIsSet("PELORIN_SAVESAFETY_SEED")
        ? qEnvironmentVariable("PELORIN_SAVESAFETY_SEED").toUInt(&given)
        : QRandomGenerator::global()->generate();
    QVERIFY2(given || !qEnvironmentVariableIsSet("PELORIN_SAVESAFETY_SEED"),
        "PELORIN_SAVESAFETY_SEED is not a number");
    qInfo("seed %u (PELORIN_SAVESAFETY_SEED=%u runs these kills again)", seed, seed);
    std::mt19937 random(seed);
    int kills = 0;
    int beforeSave = 0, duringSave = 0, afterSave = 0;
    int keptOld = 0, complete = 0, mixed = 0;
    QStringList faults;
    QStringList left; // what the kills left beside the target
    qint64 leftSize = 0;
    QElapsedTimer clock;
    clock.start();
    while (kills < LeastKills || (kills < MostKills && clock.elapsed() < KillBudgetMs)) {
        QVERIFY(writeOld(target, m_oldBytes));
        SaverRun saver(m_source);
        QVERIFY(saver.started());
        // One kill in ten while the saver starts; the others spread over the save and a quarter
        // of its length beyond.
        if (random() % 10 == 0) {
            const qint64 at = std::uniform_int_distribution<qint64>(0, startup)(random);
            while (saver.microseconds() < at)
                QThread::usleep(100);
        } else {
            QVERIFY2(saver.waitFor("ready"), saver.output().constData());
            QThread::usleep(std::uniform_int_distribution<qint64>(0, save * 5 / 4)(random));
        }
        saver.kill();
        saver.finish();
        ++kills;
        if (!saver.said("ready"))
            ++beforeSave;
        else if (saver.said("saved"))
            ++afterSave;
        else
            ++duringSave;

        const QByteArray found = contentOf(target);
        if (found == m_oldBytes)
            ++keptOld;
        else if (found == newBytes)
            ++complete;
        else {
            ++mixed;
            faults.append(QStringLiteral("kill %1 left %2")
                              .arg(kills)
                              .arg(difference(found,
                                  found.size() == m_oldBytes.size() ? m_oldBytes : newBytes)));
        }
        if (modeOf(target) != OldMode)
            faults.append(
                QStringLiteral("kill %1 left mode %2").arg(kills).arg(modeOf(target), 0, 8));
        for (const QString &name : entriesOf(folder)) {
            if (own.contains(name) || left.contains(name))
                continue;
            left.append(name);
            const QByteArray leftBytes = contentOf(folder + '/' + name);
            leftSize += leftBytes.size();
            if (unnamed && leftBytes != newBytes)
                faults.append(QStringLiteral("kill %1 left %2 of %3")
                                  .arg(kills)
                                  .arg(name, difference(leftBytes, newBytes)));
        }

        Module1::FileReport report;
        if (Module1::SavePictureWindow(*form, &report) != 0)
            faults.append(
                QStringLiteral("the save after kill %1 failed: %2").arg(kills).arg(report.reason));
        else if (contentOf(target) != newBytes || modeOf(target) != OldMode)
            faults.append(QStringLiteral("the save after kill %1 wrote %2")
                              .arg(kills)
                              .arg(difference(contentOf(target), newBytes)));
    }
    qInfo("%d kills in %lld ms (seed %u; one save %lld ms after a start of %lld ms): %d before "
          "the save began, %d during it, %d after it had finished",
        kills, clock.elapsed(), seed, save / 1000, startup / 1000, beforeSave, duringSave,
        afterSave);
    qInfo("old bytes kept %d, new bitmap complete %d, anything else %d; temporary files left "
          "%lld, %lld MB%s",
        keptOld, complete, mixed, qlonglong(left.size()), leftSize >> 20,
        unnamed ? " (the file system makes unnamed files)" : " (named temporary files)");
    QVERIFY2(faults.isEmpty(),
        qPrintable(QStringLiteral("seed %1: ").arg(seed) + faults.join(QStringLiteral("; "))));
}

void tst_SaveSafety::fullFileSystem_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<int>("error");
    QTest::newRow("small tmpfs") << "tmpfs" << ENOSPC;
    QTest::newRow("file-size limit") << "rlimit" << EFBIG;
}

// The large bitmap over a small one where it cannot fit: Save, Save As and Save All each fail
// with the system's reason, Save says so in the status bar, the caption stays, and the folder
// holds what it held, the old file byte for byte.
void tst_SaveSafety::fullFileSystem()
{
    QFETCH(QString, limit);
    QFETCH(int, error);
    const QString folder = path(limit);
    std::optional<fixtures::Tmpfs> tmpfs;
    if (limit == QLatin1String("tmpfs")) {
        tmpfs.emplace(native(folder), "size=4m");
        if (!tmpfs->mounted())
            QSKIP("A small file system needs a tmpfs, which only root can mount");
    } else {
        QVERIFY(QDir(m_dir.path()).mkdir(limit));
    }
    // A window whose picture came from folder, so that Save writes there.
    const QString opened = folder + "/photo.new";
    QVERIFY(QFile::link(m_source, opened));
    const QString target = folder + "/photo.bmp";
    QVERIFY(writeOld(target, m_oldBytes));
    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    QCOMPARE(Module1::OpenPictureFile(main, opened), qint16(0));
    Form1 *form = fixtures::pictureWindows(main).value(0);
    QVERIFY(form);
    platform::setFileAnswerer([&target](const platform::FileRequest &) {
        return std::optional<platform::FileAnswer>({target, 1});
    });
    const QMap<QString, QByteArray> before = snapshot(folder);

    // Beyond the limit a write fails with EFBIG, once the signal that would end the process
    // instead is ignored.
    rlimit oldLimit {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        signal(SIGXFSZ, oldHandler);
    });
    if (limit == QLatin1String("rlimit")) {
        const rlimit small {4 << 20, oldLimit.rlim_max};
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    }

    fixtures::pictureMenuItem(form, "mFileSave")->trigger();
    QCOMPARE(main.notice().text(),
        QStringLiteral("%1: could not save %2").arg(qt_error_string(error), target));
    QCOMPARE(form->Caption(), opened);
    const struct
    {
        const char *command;
        std::function<qint16(Module1::FileReport *)> run;
    } commands[] = {
        {"Save",
            [&](Module1::FileReport *report) { return Module1::SavePictureWindow(*form, report); }},
        {"Save As",
            [&](Module1::FileReport *report) {
                return Module1::SavePictureWindowAs(main, *form, report);
            }},
        {"Save All",
            [&](Module1::FileReport *report) {
                return Module1::SaveAllPictureWindows(main, report);
            }},
    };
    for (const auto &command : commands) {
        Module1::FileReport report;
        QVERIFY2(command.run(&report) == -1, command.command);
        QCOMPARE(report.path, target);
        QCOMPARE(report.reason, qt_error_string(error));
        QCOMPARE(form->Caption(), opened);
    }
    restore.dismiss();
    QVERIFY(setrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
    signal(SIGXFSZ, oldHandler);
    QCOMPARE(snapshot(folder), before);
    QCOMPARE(modeOf(target), OldMode);
}

QTEST_MAIN(tst_SaveSafety)
#include "tst_savesafety.moc"
