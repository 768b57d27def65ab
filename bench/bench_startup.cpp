// Start-up benchmark: time from starting pelorin with a JPEG until the picture is on screen, and
// its peak memory, beside libjpeg-turbo's own djpeg decoding the same file.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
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
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int Runs = 5;
constexpr int ShowTimeoutMs = 60000;
constexpr int BlockSize = 64; // the solid top-left block that marks the picture on screen
constexpr int Probe = 16; // the square of the block that is checked on screen

struct Run
{
    double ms = 0;
    double peakMiB = 0;
};

// Noise over a gradient, so that the file decodes like a photo and not like a flat area, with a
// solid magenta block at the top-left that nothing else on screen has.
QImage makePicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(quint32(size.width()));
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 noise = random.generate();
            const int base = (x * 255 / size.width() + y * 255 / size.height()) / 2;
            line[x] = qRgb(qBound(0, base + int(noise & 0x3F) - 32, 255),
                qBound(0, 255 - base + int(noise >> 8 & 0x3F) - 32, 255),
                qBound(0, 128 + int(noise >> 16 & 0x7F) - 64, 255));
        }
    }
    for (int y = 0; y < BlockSize; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + BlockSize, qRgb(255, 0, 255));
    }
    return image;
}

bool nearMagenta(QRgb c)
{
    return qRed(c) > 220 && qGreen(c) < 40 && qBlue(c) > 220;
}

bool squareAt(const QImage &shot, QPoint at)
{
    for (int y = at.y(); y < at.y() + Probe; ++y) {
        for (int x = at.x(); x < at.x() + Probe; ++x) {
            if (!shot.valid(x, y) || !nearMagenta(shot.pixel(x, y)))
                return false;
        }
    }
    return true;
}

// Watches the screen for the marker block. Until it has been seen once the whole screen is
// grabbed and searched; after that only the probe square where it was, which polls far faster.
class Watch
{
public:
    bool shown()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        if (m_square) {
            const QImage shot =
                screen->grabWindow(0, m_square->x(), m_square->y(), Probe, Probe).toImage();
            return squareAt(shot, QPoint());
        }
        const QImage shot = screen->grabWindow(0).toImage();
        for (int y = 0; y < shot.height(); y += Probe / 2) {
            for (int x = 0; x < shot.width(); x += Probe / 2) {
                if (nearMagenta(shot.pixel(x, y)) && squareAt(shot, QPoint(x, y))) {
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

// One pelorin start: the time until the marker block is on screen, then its peak memory. The
// peak comes from /proc rather than from wait4: a spawned child's ru_maxrss also counts the
// spawning process's own peak, which holds the 24-megapixel picture this program made.
std::optional<Run> runPelorin(const std::string &binary, const QString &file, Watch &watch)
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

    std::vector<std::string> args {binary, file.toStdString()};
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
        std::fprintf(stderr, "%s: pelorin ended before showing it (%s %d)\n", qPrintable(file),
            WIFSIGNALED(status) ? "signal" : "exit code",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    } else if (!ms) {
        std::fprintf(stderr, "%s: not shown within %d ms\n", qPrintable(file), ShowTimeoutMs);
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
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // The screen is grabbed from the X server itself, never from an offscreen platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const std::string binary = argc > 1 ? argv[1] : PELORIN_BINARY;
    if (::access(binary.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "usage: bench_startup [pelorin binary]  (%s is not executable)\n",
            binary.c_str());
        return 2;
    }

    const std::string djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg")).toStdString();
    if (djpeg.empty()) {
        std::fprintf(stderr, "djpeg not found (Debian package libjpeg-turbo-progs)\n");
        return 2;
    }

    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QSize size;
    };
    const Case cases[] = {{"1mp.jpg", QSize(1000, 1000)}, {"24mp.jpg", QSize(6000, 4000)}};

    std::printf("pelorin: %s\n%d runs per file after one warm-up start that is not counted\n\n",
        binary.c_str(), Runs);
    std::printf("%-9s %5s %9s | %12s %9s %13s | %12s %11s\n", "file", "MP", "size", "shown median",
        "min", "pelorin peak", "djpeg median", "djpeg peak");

    qint64 polls = 0;
    qint64 pollNs = 0;
    for (const Case &c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        QImageWriter writer(file, "jpeg");
        writer.setQuality(90);
        if (!writer.write(makePicture(c.size))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }

        // The warm-up start also finds where the block shows, so the counted ones poll there.
        Watch watch;
        if (!runPelorin(binary, file, watch) || !watch.narrow())
            return 1;
        QElapsedTimer probe;
        probe.start();
        for (int i = 0; i < 100; ++i)
            watch.shown();
        polls += 100;
        pollNs += probe.nsecsElapsed();

        std::vector<double> shown, peak, djpegMs, djpegPeak;
        for (int i = 0; i < Runs; ++i) {
            const std::optional<Run> p = runPelorin(binary, file, watch);
            const std::optional<Run> d = runDjpeg(djpeg, file);
            if (!p || !d)
                return 1;
            shown.push_back(p->ms);
            peak.push_back(p->peakMiB);
            djpegMs.push_back(d->ms);
            djpegPeak.push_back(d->peakMiB);
        }
        const double mp = double(c.size.width()) * c.size.height() / 1e6;
        const double mib = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
        std::printf("%-9s %5.1f %5.1f MiB | %9.0f ms %6.0f ms %9.1f MiB | %9.0f ms %7.1f MiB\n",
            c.name, mp, mib, median(shown), *std::min_element(shown.begin(), shown.end()),
            median(peak), median(djpegMs), median(djpegPeak));
    }
    std::printf("\nshown: from spawning pelorin to the first screen grab with the picture's "
                "top-left block;\npolled every %.2f ms (one grab of a %dx%d square), the "
                "resolution of that time\n",
        double(pollNs) / double(polls) / 1e6, Probe, Probe);
    return 0;
}
