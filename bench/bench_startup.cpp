// Start-up benchmark: time from starting pelorin with a picture until the picture is on screen, and
// its peak memory, beside the least Qt MDI viewer (bench/floor) and libjpeg-turbo's own djpeg,
// run alternately in shuffled order; with --bus inside a session bus of its own with the
// accessibility bus, as on a desktop.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Photo.h"

extern char **environ;

namespace {

constexpr int ShowTimeoutMs = 60000;
constexpr int BlockSize = 64; // the solid top-left block that marks the picture on screen
constexpr int Probe = 16; // the square of the block that is checked on screen
constexpr QRgb Workspace = 0xFF0000FF; // the blue workspace, the mark of a start without a picture

struct Run
{
    double ms = 0;
    double peakMiB = 0;
};

// Noise over a gradient, so that the file decodes like a photo and not like a flat area, with a
// solid magenta block at the top-left that nothing else on screen has.
QImage makePicture(QSize size)
{
    QImage image = fixtures::photo(size, {quint32(size.width()), 64, true});
    const int block = std::min({BlockSize, size.width(), size.height()});
    for (int y = 0; y < block; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + block, qRgb(255, 0, 255));
    }
    return image;
}

// Qt reads GIF but does not write it: this writes the picture's look as a GIF of 128 colours,
// colour 0 the magenta of the block, the rest noise, each pixel a literal code (a clear code
// every 100 pixels keeps the codes 8 bits wide).
QByteArray gif(QSize size)
{
    QByteArray out("GIF89a");
    const auto word = [&out](int v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    word(size.width());
    word(size.height());
    out += char(0xF6); // a global colour table of 128 entries
    out += '\0';
    out += '\0';
    for (int i = 0; i < 128; ++i) {
        out += char(i == 0 ? 255 : i * 2);
        out += char(i == 0 ? 0 : 255 - i);
        out += char(i == 0 ? 255 : (i * 37) & 0x7F);
    }
    out += ',';
    word(0);
    word(0);
    word(size.width());
    word(size.height());
    out += '\0';
    out += char(7); // the minimum code size
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        for (count += 8; count >= 8; count -= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
        }
    };
    QRandomGenerator random(7);
    int sinceClear = 0;
    put(128);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (sinceClear++ == 100) {
                put(128);
                sinceClear = 1;
            }
            put(x < BlockSize && y < BlockSize ? 0 : 1 + int(random.bounded(127)));
        }
    }
    put(129);
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += '\0';
    out += ';';
    return out;
}

bool nearMagenta(QRgb c)
{
    return qRed(c) > 220 && qGreen(c) < 40 && qBlue(c) > 220;
}

bool isWorkspace(QRgb c)
{
    return (c | 0xFF000000) == Workspace;
}

using Mark = bool (*)(QRgb);

bool squareAt(const QImage &shot, QPoint at, Mark mark)
{
    for (int y = at.y(); y < at.y() + Probe; ++y) {
        for (int x = at.x(); x < at.x() + Probe; ++x) {
            if (!shot.valid(x, y) || !mark(shot.pixel(x, y)))
                return false;
        }
    }
    return true;
}

// Watches the screen for the marker block (or, for a start without a picture, the workspace). Until
// it has been seen once the whole screen is grabbed and searched; after that only the probe square
// where it was, which polls far faster.
class Watch
{
public:
    explicit Watch(Mark mark)
        : m_mark(mark)
    {
    }

    bool shown()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        if (m_square) {
            const QImage shot =
                screen->grabWindow(0, m_square->x(), m_square->y(), Probe, Probe).toImage();
            return squareAt(shot, QPoint(), m_mark);
        }
        const QImage shot = screen->grabWindow(0).toImage();
        for (int y = 0; y < shot.height(); y += Probe / 2) {
            for (int x = 0; x < shot.width(); x += Probe / 2) {
                if (m_mark(shot.pixel(x, y)) && squareAt(shot, QPoint(x, y), m_mark)) {
                    m_seen = QPoint(x, y);
                    return true;
                }
            }
        }
        return false;
    }

    // From now on, watch only where the block was seen.
    bool narrow()
    {
        m_square = m_seen;
        return m_square.has_value();
    }

private:
    Mark m_mark;
    std::optional<QPoint> m_seen;
    std::optional<QPoint> m_square;
};

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// The peak resident size of a running process's current program, in MiB.
std::optional<double> peakMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return std::nullopt;
}

// One start of a viewer: the time until its mark is on screen, then its peak memory. The peak
// comes from /proc rather than from wait4: a spawned child's ru_maxrss also counts the spawning
// process's own peak, which holds the 24-megapixel picture this program made.
std::optional<Run> runViewer(const std::string &binary, const QString &file, Watch &watch)
{
    // The last instance's window must be gone, or it would be taken for this one's.
    QElapsedTimer clear;
    clear.start();
    while (watch.shown()) {
        if (clear.elapsed() > 5000) {
            std::fprintf(stderr, "the screen already shows the marker block\n");
            return std::nullopt;
        }
        QThread::msleep(5);
    }

    std::vector<std::string> args {binary};
    if (!file.isEmpty())
        args.push_back(file.toStdString());
    // pelorin goes to the X display whatever platform the caller's environment names.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    }
    const std::vector<char *> argv = pointers(args);
    const std::vector<char *> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), std::strerror(error));
        return std::nullopt;
    }
    std::optional<double> ms;
    bool ended = false;
    int status = 0;
    while (!ms && !ended && timer.elapsed() < ShowTimeoutMs) {
        if (watch.shown())
            ms = double(timer.nsecsElapsed()) / 1e6;
        else
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    const std::optional<double> peak = ended ? std::nullopt : peakMiB(pid);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (ended) {
        std::fprintf(stderr, "%s %s: ended before showing it (%s %d)\n", binary.c_str(),
            qPrintable(file), WIFSIGNALED(status) ? "signal" : "exit code",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    } else if (!ms) {
        std::fprintf(stderr, "%s %s: not shown within %d ms\n", binary.c_str(), qPrintable(file),
            ShowTimeoutMs);
    }
    if (!ms || !peak)
        return std::nullopt;
    return Run {*ms, *peak};
}

// djpeg from its start to its exit. It is stopped at its exit, just long enough to read its
// peak memory from /proc, for the same reason as above.
std::optional<Run> runDjpeg(const std::string &djpeg, const QString &file)
{
    // Everything is made before the fork: a forked copy of a threaded program may only make
    // plain system calls.
    std::vector<std::string> args {djpeg, "-outfile", "/dev/null", file.toStdString()};
    const std::vector<char *> argv = pointers(args);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execve(argv.front(), argv.data(), environ);
        ::_exit(127);
    }
    if (pid < 0)
        return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0); // stopped at exec
    if (!WIFSTOPPED(status)) {
        std::fprintf(stderr, "djpeg did not start\n");
        return std::nullopt;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    std::optional<double> peak;
    double ms = 0;
    for (;;) {
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            ms = double(timer.nsecsElapsed()) / 1e6;
            peak = peakMiB(pid);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !peak) {
        std::fprintf(stderr, "djpeg failed on %s\n", qPrintable(file));
        return std::nullopt;
    }
    return Run {ms, *peak};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double lowest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double highest(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

struct Case
{
    const char *name; // empty: a start without a picture
    QSize size;
    const char *format;
};

bool writeCase(const Case &c, const QString &file)
{
    if (qstrcmp(c.format, "gif") == 0) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(gif(c.size)) > 0;
    }
    QImageWriter writer(file, c.format);
    writer.setQuality(90);
    return writer.write(makePicture(c.size));
}

// The figures of one program over the rounds.
struct Series
{
    std::vector<double> ms, peak;
    void add(const Run &run)
    {
        ms.push_back(run.ms);
        peak.push_back(run.peakMiB);
    }
};

// A session bus of the bench's own with the accessibility bus on it, as every desktop has: the
// viewers started while it is there find both, as they would in a desktop session.
class SessionBus
{
public:
    // Empty when the bus or its accessibility bus did not start; why is on stderr.
    QByteArray start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
            {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!m_daemon.waitForStarted(ShowTimeoutMs) || !m_daemon.waitForReadyRead(ShowTimeoutMs)) {
            std::fprintf(stderr, "dbus-daemon did not start (Debian package dbus-daemon)\n");
            return {};
        }
        const QByteArray address = m_daemon.readLine().trimmed();
        // A desktop's accessibility bus is up before any program starts: the first question for
        // its address starts it (at-spi2-core's at-spi-bus-launcher, through the session bus's
        // service files), and its answer shows it is there.
        QProcess ask;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
        ask.setProcessEnvironment(environment);
        ask.start(QStringLiteral("dbus-send"),
            {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.a11y.Bus.GetAddress"});
        ask.waitForFinished(ShowTimeoutMs);
        const QByteArray reply = ask.readAllStandardOutput();
        const qsizetype at = reply.indexOf("string \"");
        if (ask.exitCode() != 0 || at < 0) {
            std::fprintf(stderr,
                "no accessibility bus on the session bus (Debian packages "
                "at-spi2-core and dbus-bin): %s\n",
                ask.readAllStandardError().constData());
            return {};
        }
        m_accessibility = reply.mid(at + 8, reply.indexOf('"', at + 8) - at - 8);
        return address;
    }
    ~SessionBus()
    {
        // The accessibility bus's launcher ends with the session bus it was started from.
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(ShowTimeoutMs);
        }
    }

    QByteArray accessibility() const { return m_accessibility; }

private:
    QProcess m_daemon;
    QByteArray m_accessibility;
};

} // namespace

int main(int argc, char *argv[])
{
    // The screen is grabbed from the X server itself, never from an offscreen platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    int rounds = 9;
    bool large = false;
    bool bus = false;
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--bus") == 0)
            bus = true;
        else
            binaries.emplace_back(argv[i]);
    }
    const std::string binary = binaries.size() > 0 ? binaries[0] : PELORIN_BINARY;
    const std::string floor = binaries.size() > 1 ? binaries[1] : FLOOR_BINARY;
    for (const std::string &b : {binary, floor}) {
        if (::access(b.c_str(), X_OK) != 0) {
            std::fprintf(stderr,
                "usage: bench_startup [--rounds N] [--large] [--bus] [pelorin binary [floor "
                "binary]]  "
                "(%s is not executable)\n",
                b.c_str());
            return 2;
        }
    }
    const std::string djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg")).toStdString();
    if (djpeg.empty()) {
        std::fprintf(stderr, "djpeg not found (Debian package libjpeg-turbo-progs)\n");
        return 2;
    }

    // Both viewers get the same bus, which the spawns take from this environment; without --bus,
    // none, and Qt finds no bus to connect to.
    SessionBus sessionBus;
    if (bus) {
        const QByteArray address = sessionBus.start();
        if (address.isEmpty())
            return 2;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    } else {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    QTemporaryDir dir;
    // The 100-megapixel photo only when asked for: its rounds take longer than all the others.
    const Case largeCase {"100mp.jpg", QSize(12000, 8400), "jpeg"};
    std::vector<Case> cases = {
        {"24mp.jpg", QSize(6000, 4000), "jpeg"},
        {"1mp.jpg", QSize(1000, 1000), "jpeg"},
        {"1000x800.bmp", QSize(1000, 800), "bmp"},
        {"640x480.gif", QSize(640, 480), "gif"},
        {"48x48.ico", QSize(48, 48), "ico"},
        {"", QSize(), ""},
    };
    if (large)
        cases.insert(cases.begin() + 1, largeCase);

    std::printf("pelorin: %s\nfloor:   %s\n%d rounds per file after one warm-up start of each "
                "that is not counted;\neach round runs pelorin, floor and djpeg (JPEG only) in a "
                "shuffled order\n",
        binary.c_str(), floor.c_str(), rounds);
    if (bus) {
        std::printf("a session bus of its own at %s,\nwith the accessibility bus at %s\n",
            qgetenv("DBUS_SESSION_BUS_ADDRESS").constData(),
            sessionBus.accessibility().constData());
    } else {
        std::printf("no session bus\n");
    }
    std::printf("\n");
    std::printf("%-12s | %-25s | %-25s | %-16s | %-11s\n", "file", "pelorin ms (min-max), MiB",
        "floor ms (min-max), MiB", "pelorin/floor", "djpeg ms");

    std::mt19937 shuffle(20261220);
    qint64 polls = 0;
    qint64 pollNs = 0;
    for (const Case &c : cases) {
        const bool none = *c.name == '\0';
        const QString file = none ? QString() : dir.filePath(QString::fromLatin1(c.name));
        if (!none && !writeCase(c, file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        const bool jpeg = qstrcmp(c.format, "jpeg") == 0;

        // The warm-up starts also find where each shows its mark, so the counted ones poll there.
        const Mark mark = none ? isWorkspace : nearMagenta;
        Watch pelorinWatch(mark);
        Watch floorWatch(mark);
        if (!runViewer(binary, file, pelorinWatch) || !pelorinWatch.narrow() ||
            !runViewer(floor, file, floorWatch) || !floorWatch.narrow())
            return 1;
        QElapsedTimer probe;
        probe.start();
        for (int i = 0; i < 100; ++i)
            pelorinWatch.shown();
        polls += 100;
        pollNs += probe.nsecsElapsed();

        Series pelorin, yardstick, decoder;
        std::vector<double> ratio;
        for (int round = 0; round < rounds; ++round) {
            std::vector<int> order {0, 1};
            if (jpeg)
                order.push_back(2);
            std::shuffle(order.begin(), order.end(), shuffle);
            std::optional<Run> p, f;
            for (int which : order) {
                std::optional<Run> run = which == 0 ? runViewer(binary, file, pelorinWatch)
                    : which == 1                    ? runViewer(floor, file, floorWatch)
                                                    : runDjpeg(djpeg, file);
                if (!run)
                    return 1;
                if (which == 0)
                    p = run;
                else if (which == 1)
                    f = run;
                (which == 0 ? pelorin : which == 1 ? yardstick : decoder).add(*run);
            }
            ratio.push_back(p->ms / f->ms);
        }
        char djpegText[32] = "";
        if (jpeg)
            std::snprintf(djpegText, sizeof djpegText, "%.0f", median(decoder.ms));
        std::printf(
            "%-12s | %4.0f (%4.0f-%4.0f) %6.1f | %4.0f (%4.0f-%4.0f) %6.1f | %.2f (%.2f-%.2f) | "
            "%s\n",
            none ? "(no picture)" : c.name, median(pelorin.ms), lowest(pelorin.ms),
            highest(pelorin.ms), median(pelorin.peak), median(yardstick.ms), lowest(yardstick.ms),
            highest(yardstick.ms), median(yardstick.peak), median(ratio), lowest(ratio),
            highest(ratio), djpegText);
        std::fflush(stdout);
    }
    std::printf("\nms: from spawning the program to the first screen grab with the picture's "
                "top-left block\n(without a picture: the blue workspace), medians; MiB: peak "
                "resident memory (VmHWM) then;\npelorin/floor: the median and range of the ratio "
                "within each round. The screen was polled\nevery %.2f ms (one grab of a %dx%d "
                "square), the resolution of those times.\n",
        double(pollNs) / double(polls) / 1e6, Probe, Probe);
    return 0;
}
