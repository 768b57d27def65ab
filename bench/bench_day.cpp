// Benchmark: a day of photos (300 of 24 megapixels) opened in one step by Multiple Open, All
// files, OK, in a process of bounded memory: how many windows open, the peak memory, the time
// from OK until the last window is shown, and the longest pass of the event loop meanwhile, the
// longest that input waited for an answer. The measured run is a child process in a memory
// control group of its own, so that this process outlives an out-of-memory kill and reports it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/PictureFile.h"
#include "platform/StartUpInAdvance.h"
#include "select/FileSelectDlg.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Photo.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/StatusNotice.h"

namespace {

const QSize PhotoSize(6000, 4000);
constexpr int DistinctPhotos = 6;
constexpr int QuietMs = 5000; // nothing new for this long: the opening is over
constexpr int ChildTimeoutMs = 15 * 60 * 1000;
const char *const ChildArgument = "--measured-run";

// What the folder holds: the photos of a day, or large pictures of another format.
enum class Kind {
    Jpeg, // 24-MP baseline photos
    Mixed, // the same, every tenth one progressive
    Progressive, // 24-MP progressive photos
    Large, // 12000 x 8400 baseline photos (100 megapixels)
    Gif, // 3000 x 3000 GIFs of a few kilobytes
    Rle, // 4000 x 4000 bitmaps with RLE8 compression, 137 KB
    Bmp, // 4000 x 4000 plain 24-bit bitmaps, 48 MB
};

struct KindName
{
    Kind kind;
    const char *name;
    const char *extension;
};

constexpr KindName KindNames[] = {
    {Kind::Jpeg, "jpeg", "jpg"},
    {Kind::Mixed, "mixed", "jpg"},
    {Kind::Progressive, "progressive", "jpg"},
    {Kind::Large, "large", "jpg"},
    {Kind::Gif, "gif", "gif"},
    {Kind::Rle, "rle", "bmp"},
    {Kind::Bmp, "bmp", "bmp"},
};

const KindName &nameOf(Kind kind)
{
    for (const KindName &k : KindNames) {
        if (k.kind == kind)
            return k;
    }
    return KindNames[0];
}

struct Options
{
    Kind kind = Kind::Jpeg;
    int photos = 300;
    int limitMiB = 2048; // 0: no memory control group
    int cores = 2;
    int rounds = 3;
    QString folder; // by default one of its own for each kind
};

QString photoName(int i, Kind kind)
{
    return QStringLiteral("IMG_%1.%2")
        .arg(i, 4, 10, QLatin1Char('0'))
        .arg(QLatin1String(nameOf(kind).extension));
}

// ---- The measured run (the child process) ----

// The passes of the main thread's event loop: from the moment it stops waiting for events until
// it waits again. Under glib's main loop, Qt's default on Linux, the dispatcher's awake and
// aboutToBlock signals both fall outside the wait and the dispatch of an iteration, so the wait is
// timed itself, through the main context's poll function. Qt's own dispatcher (QT_NO_GLIB=1)
// dispatches timers and sockets after its wait but before its next awake, so there a pass is
// taken from one aboutToBlock to the next, the wait between them included: at most that long.
namespace passes {

QElapsedTimer clock;
qint64 lastWoke = -1; // ns on clock; -1 while waiting or before the first wait
qint64 longest = 0;
bool measuring = false;
const char *method = "";

void woke()
{
    lastWoke = clock.nsecsElapsed();
}

void blocks()
{
    if (measuring && lastWoke >= 0)
        longest = std::max(longest, clock.nsecsElapsed() - lastWoke);
    lastWoke = -1;
}

gint timedPoll(GPollFD *fds, guint count, gint timeout)
{
    blocks();
    const gint result = g_poll(fds, count, timeout);
    woke();
    return result;
}

void install()
{
    clock.start();
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib")) {
        g_main_context_set_poll_func(g_main_context_default(), timedPoll);
        method = "glib main loop, from each poll's return to the next poll";
    } else if (dispatcher) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
            blocks();
            woke();
        });
        method = "from one aboutToBlock of the dispatcher to the next, waits included";
    }
}

// How long the pass under way has run, when it is one.
double runningMs()
{
    return lastWoke < 0 ? 0 : double(clock.nsecsElapsed() - lastWoke) / 1e6;
}

double longestMs()
{
    return std::max(double(longest) / 1e6, runningMs());
}

} // namespace passes

int countPictureWindows(const MDIForm1 &main)
{
    int n = 0;
    for (QWidget *window : main.loadedWindows())
        n += qobject_cast<Form1 *>(window) != nullptr;
    return n;
}

// Watches every picture window appear (its show event) and be drawn for the first time (the
// first paint of it or of anything in it).
class WindowWatch : public QObject
{
public:
    explicit WindowWatch(const QElapsedTimer &sinceOk)
        : m_sinceOk(sinceOk)
    {
    }

    int shown = 0;
    double lastShownMs = 0;
    double lastDrawnMs = 0;
    double lastNewMs = 0; // the last window shown or drawn
    bool lastDrawn = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_sinceOk.isValid())
            return false;
        if (event->type() == QEvent::Show) {
            if (auto *form = qobject_cast<Form1 *>(watched)) {
                m_last = form;
                lastDrawn = false;
                lastShownMs = lastNewMs = bench::millisecondsSince(m_sinceOk);
                std::printf("window %d at %.1f ms, VmRSS %.0f MiB, pass running %.0f ms, longest "
                            "%.0f ms\n",
                    ++shown, lastShownMs, bench::statusMiB("VmRSS:"), passes::runningMs(),
                    passes::longestMs());
                std::fflush(stdout);
            }
        } else if (event->type() == QEvent::Paint && m_last && !lastDrawn) {
            for (QObject *o = watched; o; o = o->parent()) {
                if (o == m_last) {
                    lastDrawn = true;
                    lastDrawnMs = lastNewMs = bench::millisecondsSince(m_sinceOk);
                    break;
                }
            }
        }
        return false;
    }

private:
    const QElapsedTimer &m_sinceOk;
    QObject *m_last = nullptr;
};

int measuredRun(int argc, char *argv[], const QString &folder, int photos)
{
    // As the program starts (app/main.cpp), without a picture on the command line.
    pictures::usePictureMemoryBudget();
    const platform::StartUpInAdvance startUp;
    QApplication application(argc, argv);
    setUpApplication();
    passes::install();
    QDir::setCurrent(folder);
    pictures::Engine engine;
    MDIForm1 main(engine);
    QApplication::setWindowIcon(main.windowIcon());
    main.show();
    main.MDIForm1_Load(QString());
    QElapsedTimer wait;
    wait.start();
    while (!main.isVisible() || wait.elapsed() < 500)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    QElapsedTimer sinceOk;
    WindowWatch watch(sinceOk);
    application.installEventFilter(&watch);

    // While the dialog is up: once its folder has been read, All files, then OK.
    bool clickedOk = false;
    QTimer script;
    script.setInterval(10);
    QElapsedTimer scriptTime;
    scriptTime.start();
    QObject::connect(&script, &QTimer::timeout, [&] {
        FileSelectDlg *dialog = main.fileSelectDlg().loaded();
        if (scriptTime.elapsed() > 60000) {
            std::fprintf(stderr, "the dialog did not come up with the folder read\n");
            script.stop();
            if (dialog)
                dialog->reject();
            return;
        }
        if (!dialog || !dialog->isVisible() || dialog->isReading())
            return;
        if (QFileInfo(dialog->Dir1->path()) != QFileInfo(folder)) {
            dialog->Dir1->setPath(folder);
            return;
        }
        script.stop();
        dialog->Command3->click();
        if (dialog->File1->listCount() != photos) {
            std::fprintf(
                stderr, "the dialog lists %d files, not %d\n", dialog->File1->listCount(), photos);
            dialog->reject();
            return;
        }
        std::printf("ok\n");
        std::fflush(stdout);
        clickedOk = true;
        passes::measuring = true;
        sinceOk.start();
        dialog->Command1->click();
    });
    QAction *multipleOpen =
        fixtures::mainMenuItem(main, "mFileMultipleOpen");
    if (!multipleOpen) {
        std::fprintf(stderr, "no Multiple Open in the menus\n");
        return 1;
    }
    script.start();
    multipleOpen->trigger(); // returns once the dialog is put away
    if (!clickedOk)
        return 1;
    const double okReturned = bench::millisecondsSince(sinceOk);

    // The windows may still be coming: the event loop runs until all are there and the last
    // is drawn, or until nothing new happened for a while.
    QEventLoop loop;
    QTimer check;
    check.setInterval(50);
    QObject::connect(&check, &QTimer::timeout, [&] {
        const bool all = countPictureWindows(main) >= photos && watch.lastDrawn;
        if (all || bench::millisecondsSince(sinceOk) - watch.lastNewMs > QuietMs)
            loop.quit();
    });
    check.start();
    loop.exec();
    passes::measuring = false;
    const int windows = countPictureWindows(main);
    std::printf("done windows %d shown %.1f drawn %.1f okreturned %.1f pass %.1f rss %.1f "
                "hwm %.1f\n",
        windows, watch.lastShownMs, watch.lastDrawn ? watch.lastDrawnMs : -1.0, okReturned,
        passes::longestMs(), bench::statusMiB("VmRSS:"), bench::statusMiB("VmHWM:"));
    std::printf("pass method: %s\n", passes::method);
    // Of the files that opened no window, what the status bar says.
    if (windows != photos)
        std::printf("status bar: %s\n", qPrintable(main.notice().text()));
    std::fflush(stdout);
    // Everything is measured; taking down hundreds of windows would only make the rounds longer.
    std::_Exit(windows == photos ? 0 : 3);
}

// ---- The bench (the parent process) ----

// A memory control group made under this process's own, for the measured run; removed again
// when it goes. Cgroup v1 (the memory controller's own hierarchy) and v2 (the unified one).
class MemoryGroup
{
public:
    // Makes the group with the limit; on failure, why() says what failed.
    explicit MemoryGroup(qint64 limitBytes)
    {
        const std::optional<QString> base = ownGroup();
        if (!base)
            return;
        m_path = *base + QStringLiteral("/pelorin-bench-%1").arg(::getpid());
        if (!QDir().mkdir(m_path) && !QFileInfo(m_path).isDir()) {
            m_why = QStringLiteral("cannot make %1: %2")
                        .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
            m_path.clear();
            return;
        }
        if (!m_v1 && !QFileInfo::exists(m_path + QStringLiteral("/memory.max"))) {
            // The memory controller has to be given to the groups below this one.
            write(*base + QStringLiteral("/cgroup.subtree_control"), "+memory");
            if (!QFileInfo::exists(m_path + QStringLiteral("/memory.max"))) {
                m_why = QStringLiteral("the memory controller is not enabled below %1").arg(*base);
                return;
            }
        }
        const QByteArray limit = QByteArray::number(limitBytes);
        bool set = false;
        if (m_v1) {
            set = write(m_path + QStringLiteral("/memory.limit_in_bytes"), limit);
            // Memory and swap together, so that the limit cannot be passed by swapping.
            const QString memsw = m_path + QStringLiteral("/memory.memsw.limit_in_bytes");
            if (set && QFileInfo::exists(memsw))
                set = write(memsw, limit);
        } else {
            set = write(m_path + QStringLiteral("/memory.max"), limit);
            const QString swap = m_path + QStringLiteral("/memory.swap.max");
            if (set && QFileInfo::exists(swap))
                set = write(swap, "0");
        }
        if (!set) {
            m_why = QStringLiteral("cannot set the limit in %1").arg(m_path);
            return;
        }
        m_ready = true;
    }

    ~MemoryGroup()
    {
        if (m_path.isEmpty())
            return;
        // The group goes once the last process in it has; its charges go to the group above.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (::rmdir(QFile::encodeName(m_path).constData()) == 0 || errno == ENOENT)
                return;
            QThread::msleep(50);
        }
        std::fprintf(stderr, "cannot remove %s\n", qPrintable(m_path));
    }

    bool ready() const { return m_ready; }
    QString why() const { return m_why; }
    QString path() const { return m_path; }
    QByteArray procs() const { return QFile::encodeName(m_path + QStringLiteral("/cgroup.procs")); }

    // The highest usage it saw, in MiB; nullopt when the kernel does not say.
    std::optional<double> peakMiB() const
    {
        const QString file = m_path +
            (m_v1 ? QStringLiteral("/memory.max_usage_in_bytes") : QStringLiteral("/memory.peak"));
        const std::optional<QByteArray> text = read(file);
        if (!text)
            return std::nullopt;
        return text->trimmed().toDouble() / 1048576.0;
    }

    // How many processes the kernel's out-of-memory killer ended in the group.
    int oomKills() const
    {
        const std::optional<QByteArray> text = read(m_path +
            (m_v1 ? QStringLiteral("/memory.oom_control") : QStringLiteral("/memory.events")));
        for (const QByteArray &line : text.value_or(QByteArray()).split('\n')) {
            if (line.startsWith("oom_kill "))
                return line.mid(9).trimmed().toInt();
        }
        return 0;
    }

private:
    // This process's memory group as a folder: v1's memory hierarchy when it is mounted,
    // otherwise the unified one.
    std::optional<QString> ownGroup()
    {
        const std::optional<QByteArray> cgroups = read(QStringLiteral("/proc/self/cgroup"));
        if (!cgroups) {
            m_why = QStringLiteral("cannot read /proc/self/cgroup");
            return std::nullopt;
        }
        QString unified;
        for (const QByteArray &line : cgroups->split('\n')) {
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() < 3)
                continue;
            const QString path =
                QString::fromLocal8Bit(line.mid(fields[0].size() + fields[1].size() + 2));
            if (fields[1].split(',').contains("memory") &&
                QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/memory/memory.limit_in_bytes"))) {
                m_v1 = true;
                return QStringLiteral("/sys/fs/cgroup/memory") + path;
            }
            if (fields[0] == "0" && fields[1].isEmpty())
                unified = path;
        }
        if (!unified.isEmpty() &&
            QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/cgroup.controllers")))
            return QStringLiteral("/sys/fs/cgroup") + (unified == "/" ? QString() : unified);
        m_why = QStringLiteral("no memory controller in /proc/self/cgroup");
        return std::nullopt;
    }

    static bool write(const QString &file, const QByteArray &value)
    {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(value) == value.size() && f.flush();
    }

    static std::optional<QByteArray> read(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }

    QString m_path;
    QString m_why;
    bool m_v1 = false;
    bool m_ready = false;
};

// The folder of photos: a few distinct ones, made once, and copies of them under camera-like
// names, as many as asked for; kept between runs.
// The picture of a distinct file of the kind, as the bytes of its file; empty when it cannot be
// made.
QByteArray distinctPicture(Kind kind, int i)
{
    QByteArray bytes;
    switch (kind) {
    case Kind::Jpeg:
    case Kind::Mixed:
    case Kind::Progressive:
    case Kind::Large: {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(kind == Kind::Progressive);
        const QSize size = kind == Kind::Large ? QSize(12000, 8400) : PhotoSize;
        if (!writer.write(fixtures::photo(size, {quint32(i + 1), 32, false})))
            return QByteArray();
        return bytes;
    }
    case Kind::Gif:
        // The screen decoded whole, from a frame whose data gives a few thousand pixels.
        return fixtures::largeGif(3000, 5000 + i);
    case Kind::Rle:
        return fixtures::largeRunLengthBitmap(4000, i);
    case Kind::Bmp: {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "bmp");
        if (!writer.write(fixtures::photo(QSize(4000, 4000), {quint32(i + 1), 32, false})))
            return QByteArray();
        return bytes;
    }
    }
    return bytes;
}

// The source of photo number i (from 1): every tenth one of a mixed day is progressive.
QString sourceOf(const Options &options, int i)
{
    const Kind kind =
        options.kind == Kind::Mixed ? (i % 10 == 0 ? Kind::Progressive : Kind::Jpeg) : options.kind;
    return options.folder +
        QStringLiteral("/sources/%1-%2.%3")
            .arg(QLatin1String(nameOf(kind).name))
            .arg((i - 1) % DistinctPhotos + 1)
            .arg(QLatin1String(nameOf(kind).extension));
}

bool preparePhotos(const Options &options)
{
    const QString sources = options.folder + QStringLiteral("/sources");
    if (!QDir().mkpath(sources)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(sources));
        return false;
    }
    for (int i = 1; i <= options.photos; ++i) {
        const QString source = sourceOf(options, i);
        if (!QFileInfo::exists(source)) {
            std::printf("writing %s\n", qPrintable(source));
            std::fflush(stdout);
            const Kind kind = QFileInfo(source).fileName().startsWith(QLatin1String("progressive"))
                ? Kind::Progressive
                : options.kind == Kind::Mixed ? Kind::Jpeg
                                              : options.kind;
            const QByteArray bytes = distinctPicture(kind, (i - 1) % DistinctPhotos);
            const QString partial = source + QStringLiteral(".part");
            QFile file(partial);
            if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) ||
                file.write(bytes) != bytes.size() || !file.flush() ||
                !QFile::rename(partial, source)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
                return false;
            }
        }
        const QString copy = options.folder + '/' + photoName(i, options.kind);
        if (QFileInfo(copy).size() == QFileInfo(source).size())
            continue;
        QFile::remove(copy);
        if (!QFile::copy(source, copy)) {
            std::fprintf(stderr, "cannot copy %s to %s\n", qPrintable(source), qPrintable(copy));
            return false;
        }
    }
    // All files selects every picture of the folder: none beyond the ones asked for.
    const QStringList present = QDir(options.folder).entryList(QDir::Files);
    for (const QString &name : present) {
        bool numbered = false;
        const int n = name.mid(4, 4).toInt(&numbered);
        if (!numbered || name != photoName(n, options.kind) || n > options.photos)
            QFile::remove(options.folder + '/' + name);
    }
    // On the disk before the run, whose writes to its cache file would otherwise wait behind
    // those of the copies.
    ::sync();
    return true;
}

struct Round
{
    int windows = 0;
    bool complete = false;
    QString ending; // how the run ended, when it did not end well
    std::optional<double> peakMiB;
    double shownMs = 0; // OK until the last window shown
    double drawnMs = -1; // and drawn
    double passMs = 0;
    double rssMiB = -1; // at the end; the last one seen when it was killed
    double hwmMiB = -1; // the peak resident size, when it ended by itself
};

std::optional<Round> runRound(const Options &options, bool &groupNoted)
{
    std::unique_ptr<MemoryGroup> group;
    if (options.limitMiB > 0) {
        group = std::make_unique<MemoryGroup>(qint64(options.limitMiB) * 1048576);
        if (!group->ready()) {
            if (!groupNoted)
                std::printf("no memory limit: %s (needs root and a writable memory "
                            "controller)\n",
                    qPrintable(group->why()));
            groupNoted = true;
            group.reset();
        }
    }

    // What the child does between fork and exec is made here: only plain system calls there.
    const QByteArray procs = group ? group->procs() : QByteArray();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < options.cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const bool pin = options.cores > 0;
    child.setChildProcessModifier([&procs, &pinned, pin] {
        if (!procs.isEmpty()) {
            char pid[24];
            int at = sizeof pid;
            for (pid_t p = ::getpid(); p > 0 || at == int(sizeof pid); p /= 10)
                pid[--at] = char('0' + p % 10);
            const int fd = ::open(procs.constData(), O_WRONLY);
            if (fd < 0 || ::write(fd, pid + at, size_t(int(sizeof pid) - at)) < 0)
                ::_exit(111);
            ::close(fd);
        }
        if (pin && ::sched_setaffinity(0, sizeof pinned, &pinned) != 0)
            ::_exit(112);
    });
    QElapsedTimer sinceStart;
    sinceStart.start();
    child.start(QCoreApplication::applicationFilePath(),
        {QString::fromLatin1(ChildArgument), options.folder, QString::number(options.photos)});
    if (!child.waitForStarted()) {
        std::fprintf(stderr, "cannot start the measured run\n");
        return std::nullopt;
    }

    Round round;
    const auto take = [&](const QByteArray &line) {
        if (line == "ok")
            return;
        int n = 0;
        double ms = 0, rss = 0, running = 0, longest = 0;
        if (std::sscanf(line.constData(),
                "window %d at %lf ms, VmRSS %lf MiB, pass running %lf ms, longest %lf", &n, &ms,
                &rss, &running, &longest) == 5) {
            round.windows = n;
            round.shownMs = ms;
            round.rssMiB = rss;
            round.passMs = longest; // so far, should the process be killed
            std::printf("  %s\n", line.constData());
            return;
        }
        double shown = 0, drawn = 0, returned = 0, pass = 0, hwm = 0;
        if (std::sscanf(line.constData(),
                "done windows %d shown %lf drawn %lf okreturned %lf pass %lf rss %lf hwm %lf", &n,
                &shown, &drawn, &returned, &pass, &rss, &hwm) == 7) {
            round.windows = n;
            round.shownMs = shown;
            round.drawnMs = drawn;
            round.passMs = pass;
            round.rssMiB = rss;
            round.hwmMiB = hwm;
            round.complete = n == options.photos;
            std::printf("  OK returned after %.1f ms\n", returned);
            return;
        }
        std::printf("  %s\n", line.constData());
    };
    while (child.state() != QProcess::NotRunning) {
        if (sinceStart.elapsed() > ChildTimeoutMs) {
            child.kill();
            round.ending = QStringLiteral("stopped after %1 min").arg(ChildTimeoutMs / 60000);
        }
        child.waitForReadyRead(200);
        while (child.canReadLine())
            take(child.readLine().trimmed());
    }
    child.waitForFinished(-1);
    const QByteArray rest = child.readAllStandardOutput();
    for (const QByteArray &line : rest.split('\n')) {
        if (!line.trimmed().isEmpty())
            take(line.trimmed());
    }
    if (child.exitStatus() == QProcess::CrashExit && round.ending.isEmpty()) {
        // QProcess does not say which signal; the group's count of out-of-memory kills does.
        const bool oom = group && group->oomKills() > 0;
        round.ending =
            oom ? QStringLiteral("killed for lack of memory") : QStringLiteral("ended by a signal");
    } else if (round.ending.isEmpty() && child.exitCode() == 111) {
        round.ending = QStringLiteral("could not enter the memory group");
    } else if (round.ending.isEmpty() && child.exitCode() == 3) {
        round.ending = QStringLiteral("nothing new for %1 s").arg(QuietMs / 1000);
    } else if (round.ending.isEmpty() && !round.complete) {
        round.ending = QStringLiteral("exit code %1").arg(child.exitCode());
    }
    if (group)
        round.peakMiB = group->peakMiB();
    return round;
}

std::optional<Options> parse(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        bool ok = hasValue;
        if (a == QLatin1String("--kind") && hasValue) {
            const QString name = arguments[++i];
            ok = false;
            for (const KindName &k : KindNames) {
                if (name == QLatin1String(k.name)) {
                    options.kind = k.kind;
                    ok = true;
                }
            }
        } else if (a == QLatin1String("--photos") && hasValue)
            options.photos = arguments[++i].toInt(&ok);
        else if (a == QLatin1String("--limit-mib") && hasValue)
            options.limitMiB = arguments[++i].toInt(&ok);
        else if (a == QLatin1String("--cores") && hasValue)
            options.cores = arguments[++i].toInt(&ok);
        else if (a == QLatin1String("--rounds") && hasValue)
            options.rounds = arguments[++i].toInt(&ok);
        else if (a == QLatin1String("--folder") && hasValue)
            options.folder = arguments[++i];
        else
            ok = false;
        if (!ok || options.photos < 1 || options.photos > 9999 || options.limitMiB < 0 ||
            options.cores < 0 || options.rounds < 1)
            return std::nullopt;
    }
    if (options.folder.isEmpty()) {
        options.folder = options.kind == Kind::Jpeg
            ? QStringLiteral("/var/tmp/pelorin-bench-photos")
            : QStringLiteral("/var/tmp/pelorin-bench-%1")
                  .arg(QLatin1String(nameOf(options.kind).name));
    }
    return options;
}

std::vector<double> pick(const std::vector<Round> &rounds, double Round::*field)
{
    std::vector<double> values;
    for (const Round &r : rounds) {
        if (r.*field >= 0)
            values.push_back(r.*field);
    }
    return values;
}

int benchDay(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const std::optional<Options> parsed = parse(application.arguments());
    if (!parsed) {
        std::fprintf(stderr,
            "usage: bench_day [--kind jpeg|mixed|progressive|large|gif|rle|bmp] [--photos N] "
            "[--limit-mib M (0: none)] [--cores C] [--rounds R] [--folder F]\n");
        return 2;
    }
    const Options &options = *parsed;
    if (!preparePhotos(options))
        return 1;
    std::printf("%d pictures (%s, %d distinct, the first %.0f kB) in %s; Multiple Open, All "
                "files, OK;\nmemory limit %s, cores %d, rounds %d\n",
        options.photos, nameOf(options.kind).name, DistinctPhotos,
        double(QFileInfo(options.folder + '/' + photoName(1, options.kind)).size()) / 1e3,
        qPrintable(options.folder),
        options.limitMiB > 0 ? qPrintable(QStringLiteral("%1 MiB").arg(options.limitMiB)) : "none",
        options.cores, options.rounds);
    std::fflush(stdout);

    std::vector<Round> rounds;
    std::vector<double> peaks, hwms, windows;
    bool groupNoted = false;
    for (int r = 0; r < options.rounds; ++r) {
        std::printf("round %d\n", r + 1);
        std::fflush(stdout);
        const std::optional<Round> round = runRound(options, groupNoted);
        if (!round)
            return 1;
        rounds.push_back(*round);
        windows.push_back(round->windows);
        if (round->peakMiB)
            peaks.push_back(*round->peakMiB);
        else if (round->hwmMiB >= 0)
            hwms.push_back(round->hwmMiB);
        std::printf("round %d: %d of %d windows%s%s; peak %s; last shown %.0f ms after OK "
                    "(%.1f ms a photo), drawn %s; longest event-loop pass %s%.0f ms; VmRSS %s\n",
            r + 1, round->windows, options.photos, round->ending.isEmpty() ? "" : ", then ",
            qPrintable(round->ending),
            round->peakMiB ? qPrintable(QStringLiteral("%1 MiB").arg(*round->peakMiB, 0, 'f', 1))
                : round->hwmMiB >= 0
                ? qPrintable(
                      QStringLiteral("%1 MiB resident (VmHWM)").arg(round->hwmMiB, 0, 'f', 1))
                : "not known",
            round->shownMs, round->windows ? round->shownMs / round->windows : 0.0,
            round->drawnMs >= 0 ? qPrintable(QStringLiteral("%1 ms").arg(round->drawnMs, 0, 'f', 0))
                                : "never",
            round->complete ? "" : "at least ", round->passMs,
            round->rssMiB >= 0
                ? qPrintable(QStringLiteral("%1 MiB%2")
                                 .arg(round->rssMiB, 0, 'f', 0)
                                 .arg(round->complete ? QString() : QStringLiteral(" (last seen)")))
                : "not known");
        std::fflush(stdout);
    }

    const std::vector<double> shown = pick(rounds, &Round::shownMs);
    const std::vector<double> drawn = pick(rounds, &Round::drawnMs);
    const std::vector<double> pass = pick(rounds, &Round::passMs);
    const std::vector<double> rss = pick(rounds, &Round::rssMiB);
    std::vector<double> perPhoto;
    int complete = 0;
    for (const Round &r : rounds) {
        complete += r.complete;
        if (r.windows > 0)
            perPhoto.push_back(r.shownMs / r.windows);
    }
    std::printf(
        "\nMedians of %d rounds (%d of them opened every photo):\n", options.rounds, complete);
    std::printf("  windows opened            %6.0f of %d (fewest %.0f)\n", bench::median(windows),
        options.photos, bench::minimum(windows));
    if (!peaks.empty())
        std::printf("  peak memory of the group  %8.1f MiB (highest %.1f)\n", bench::median(peaks),
            bench::maximum(peaks));
    else if (!hwms.empty())
        std::printf("  peak resident (VmHWM)     %8.1f MiB (highest %.1f; no group)\n",
            bench::median(hwms), bench::maximum(hwms));
    else
        std::printf("  peak memory of the group  not measured\n");
    std::printf("  OK to last window shown   %8.0f ms, %.1f ms a photo\n", bench::median(shown),
        bench::median(perPhoto));
    if (!drawn.empty())
        std::printf("  OK to last window drawn   %8.0f ms\n", bench::median(drawn));
    std::printf("  longest event-loop pass   %8.0f ms (longest %.0f)%s\n", bench::median(pass),
        bench::maximum(pass),
        complete == options.rounds ? "" : " (of killed runs: until the last window)");
    std::printf("  VmRSS at the end          %8.0f MiB%s\n", bench::median(rss),
        complete == options.rounds ? "" : " (of killed runs: the last seen)");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], ChildArgument) == 0)
        return measuredRun(1, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    return benchDay(argc, argv);
}
