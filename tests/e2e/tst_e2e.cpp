// End to end: the real pelorin binary on the X display, judged pixel for pixel from screenshots.
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/FileSystems.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Photo.h"

extern char **environ;

namespace {

using fixtures::findPicture;

// Generous, for a loaded machine; a shown window ends each wait at once.
constexpr int ShowTimeoutMs = 20000;
constexpr QRgb WorkspaceBlue = 0xFF0000FF;
const QSize PictureSize(160, 100);
const QByteArray RawName("raw \xFF\xFE name.bmp");

// The binary under test: the one built beside this test, or another one named in
// PELORIN_E2E_BINARY (the package test checks the installed program this way).
const char *pelorinBinary()
{
    static const QByteArray chosen = qgetenv("PELORIN_E2E_BINARY");
    return chosen.isEmpty() ? PELORIN_BINARY : chosen.constData();
}

// The whole screen, from the X server itself.
// The tools are tried again when the X server hangs up on them, as a starved one now and then
// does on a new client.
QImage grabScreen()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        QProcess import;
        import.start(QStringLiteral("import"), {"-window", "root", "ppm:-"});
        if (import.waitForFinished(5000) && import.exitCode() == 0) {
            return QImage::fromData(import.readAllStandardOutput(), "PPM")
                .convertToFormat(QImage::Format_RGB32);
        }
        QThread::msleep(50);
    }
    return {};
}

// A search walks the windows on the screen and fails as a whole, with BadWindow, when one of them
// is destroyed on the way (as the windows of a dialog that has ended are); it is made again, as is
// a command the X server refused.
QByteArray runXdotool(const QStringList &arguments)
{
    for (int attempt = 0;; ++attempt) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        xdotool.waitForFinished(5000);
        const QByteArray errors = xdotool.readAllStandardError();
        const bool refused = errors.contains("open display") ||
            (arguments.value(0) == QLatin1String("search") && errors.contains("BadWindow"));
        if (!refused || attempt == 4)
            return xdotool.readAllStandardOutput();
        QThread::msleep(50);
    }
}

// The visible top-level window of process pid titled exactly "Pelorin", in screen coordinates.
std::optional<QRect> mainWindowOf(pid_t pid)
{
    const QByteArray ids = runXdotool(
        {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", "^Pelorin$"});
    const QList<QByteArray> lines = ids.trimmed().split('\n');
    if (lines.size() != 1 || lines.front().isEmpty())
        return std::nullopt;
    const QByteArray shell =
        runXdotool({"getwindowgeometry", "--shell", QString::fromLatin1(lines.front())});
    QHash<QByteArray, int> values;
    for (const QByteArray &line : shell.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    return QRect(
        values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

bool anyWindowOf(pid_t pid)
{
    return !runXdotool({"search", "--pid", QString::number(pid)}).trimmed().isEmpty();
}

// One pelorin process (or another program of the test's), started from raw argument bytes (names
// need not be valid UTF-8), on the X display rather than on the offscreen platform that this test
// itself runs on. Each "NAME=value" of environment takes the place of the test's own NAME. A
// working directory longer than PATH_MAX is reached one relative step at a time, each step a
// component of its own.
class Pelorin
{
public:
    Pelorin(const QByteArrayList &arguments, const QByteArray &workingDirectory,
        const QByteArray &logPath, const char *program = pelorinBinary(),
        const QByteArrayList &environment = {})
        : m_logPath(QFile::decodeName(logPath))
        , m_rawLogPath(logPath)
        , m_workingDirectory(workingDirectory)
    {
        m_argv.emplace_back(program);
        for (const QByteArray &argument : arguments)
            m_argv.emplace_back(argument.constData(), argument.size());
        const auto overridden = [&environment](const char *entry) {
            for (const QByteArray &change : environment) {
                const QByteArray name = change.left(change.indexOf('=') + 1);
                if (std::strncmp(entry, name.constData(), size_t(name.size())) == 0)
                    return true;
            }
            return false;
        };
        for (char **entry = environ; *entry; ++entry) {
            if (std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0 && !overridden(*entry))
                m_env.emplace_back(*entry);
        }
        for (const QByteArray &change : environment)
            m_env.emplace_back(change.constData());
        spawn();
    }

    // An X server starved of processor time now and then hangs up on a new client: that is no
    // fault of Pelorin's, so a start that died of it is tried again, a few times.
    bool retryRefusedStart()
    {
        if (m_retries == 5 || !log().contains(QLatin1String("could not connect to display")))
            return false;
        ++m_retries;
        qInfo("the X server refused pelorin's connection; starting it again");
        m_exited = false;
        m_status = 0;
        QThread::msleep(200 * m_retries);
        spawn();
        return m_pid != 0;
    }

    ~Pelorin() { stop(); }
    Pelorin(const Pelorin &) = delete;
    Pelorin &operator=(const Pelorin &) = delete;

    pid_t pid() const { return m_pid; }
    QByteArray spawnError() const { return std::strerror(m_spawnError); }

    // What the process printed, for failure messages.
    QString log() const
    {
        QFile file(m_logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    bool running()
    {
        if (m_pid == 0 || m_exited)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
        }
        return !m_exited;
    }

    QString howItEnded() const
    {
        if (WIFSIGNALED(m_status))
            return QStringLiteral("killed by signal %1").arg(WTERMSIG(m_status));
        return QStringLiteral("exited with %1").arg(WEXITSTATUS(m_status));
    }

    // Kills the process and waits until the X server has dropped its windows, so that the next
    // screenshot shows only the next instance.
    void stop()
    {
        if (m_pid == 0)
            return;
        if (running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_exited = true;
        }
        QElapsedTimer timer;
        timer.start();
        while (anyWindowOf(m_pid) && timer.elapsed() < ShowTimeoutMs)
            QThread::msleep(10);
        m_pid = 0;
    }

private:
    void spawn()
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (m_workingDirectory.size() < PATH_MAX) {
            posix_spawn_file_actions_addchdir_np(&actions, m_workingDirectory.constData());
        } else {
            posix_spawn_file_actions_addchdir_np(&actions, "/");
            for (const QByteArray &step : m_workingDirectory.split('/')) {
                if (!step.isEmpty())
                    m_steps.emplace_back(step.constData(), step.size());
            }
            for (const std::string &step : m_steps)
                posix_spawn_file_actions_addchdir_np(&actions, step.c_str());
        }
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, m_rawLogPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const std::vector<char *> rawArgv = pointers(m_argv);
        const std::vector<char *> rawEnv = pointers(m_env);
        m_spawnError = posix_spawn(
            &m_pid, m_argv.front().c_str(), &actions, nullptr, rawArgv.data(), rawEnv.data());
        if (m_spawnError != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }

    static std::vector<char *> pointers(std::vector<std::string> &strings)
    {
        std::vector<char *> result;
        for (std::string &s : strings)
            result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    }

    QString m_logPath;
    QByteArray m_rawLogPath;
    QByteArray m_workingDirectory;
    std::vector<std::string> m_argv;
    std::vector<std::string> m_env;
    std::vector<std::string> m_steps;
    int m_retries = 0;
    pid_t m_pid = 0;
    int m_spawnError = 0;
    bool m_exited = false;
    int m_status = 0;
};

struct Shown
{
    QImage shot;
    QRect window;
};

// Polls until the main window is mapped, its workspace is painted and two screenshots in a row
// agree, so that whatever start-up opens is on screen. A picture larger than the workspace covers
// it, and its blue then shows nowhere.
std::optional<Shown> waitUntilShown(Pelorin &pelorin, QString &why, bool covered = false)
{
    QElapsedTimer timer;
    timer.start();
    QImage previous;
    QString state = QStringLiteral("no visible window titled Pelorin");
    while (timer.elapsed() < ShowTimeoutMs) {
        if (!pelorin.running()) {
            if (pelorin.retryRefusedStart())
                continue;
            why = QStringLiteral("pelorin ") + pelorin.howItEnded() + QLatin1Char('\n') +
                pelorin.log();
            return std::nullopt;
        }
        const std::optional<QRect> window = mainWindowOf(pelorin.pid());
        if (!window) {
            QThread::msleep(10);
            continue;
        }
        const QImage shot = grabScreen();
        const QPoint seed(window->right() - 8, window->center().y());
        if (!shot.rect().contains(seed) || (shot.pixel(seed) == WorkspaceBlue) == covered) {
            state = QStringLiteral("workspace point (%1, %2) is #%3, not as expected")
                        .arg(seed.x())
                        .arg(seed.y())
                        .arg(shot.rect().contains(seed) ? shot.pixel(seed) & 0xFFFFFF : 0, 6, 16,
                            QLatin1Char('0'));
            previous = QImage();
            continue;
        }
        if (shot == previous)
            return Shown {shot, *window};
        state = QStringLiteral("the screen kept changing");
        previous = shot;
    }
    why = QStringLiteral("not shown within %1 ms: %2\n").arg(ShowTimeoutMs).arg(state) +
        pelorin.log();
    return std::nullopt;
}

bool isBlue(const QImage &shot, int x, int y)
{
    return shot.rect().contains(x, y) && shot.pixel(x, y) == WorkspaceBlue;
}

// The workspace: its right and bottom edges are found from a point near the main window's right
// side, which a small picture window at the top-left does not reach.
QRect workspaceRect(const QImage &shot, const QRect &window)
{
    const int x = window.right() - 8;
    int top = window.center().y();
    int bottom = top;
    while (isBlue(shot, x, top - 1))
        --top;
    while (isBlue(shot, x, bottom + 1))
        ++bottom;
    int left = x;
    int right = x;
    while (isBlue(shot, left - 1, bottom))
        --left;
    while (isBlue(shot, right + 1, bottom))
        ++right;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

int nonBluePixels(const QImage &shot, const QRect &area, const QRect &except = QRect())
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!except.contains(x, y) && !isBlue(shot, x, y))
                ++count;
        }
    }
    return count;
}

// Where the picture stands, found by its left edge: in a cascade, the windows opened after it
// cover the rest of it, each starting one title bar further right.
std::optional<QPoint> findPictureEdge(const QImage &shot, const QImage &picture)
{
    return findPicture(shot, picture.copy(0, 0, 8, picture.height()));
}

// Every pixel of the line from..to (inclusive, horizontal or vertical) has the colour c.
bool lineIs(const QImage &shot, QPoint from, QPoint to, QRgb c)
{
    const QPoint step(from.x() == to.x() ? 0 : 1, from.y() == to.y() ? 0 : 1);
    for (QPoint p = from;; p += step) {
        if (!shot.rect().contains(p) || shot.pixel(p) != c)
            return false;
        if (p == to)
            return true;
    }
}

// Each column right of the box, and each row below it, is one colour along the box's side: the
// plain sides of a window frame, not picture content.
bool sidesAreUniform(const QImage &shot, const QRect &box, const QRect &child)
{
    for (int x = box.right() + 1; x <= child.right(); ++x) {
        if (!lineIs(shot, QPoint(x, box.top()), QPoint(x, box.bottom()), shot.pixel(x, box.top())))
            return false;
    }
    for (int y = box.bottom() + 1; y <= child.bottom(); ++y) {
        if (!lineIs(shot, QPoint(box.left(), y), QPoint(box.right(), y), shot.pixel(box.left(), y)))
            return false;
    }
    return true;
}

QString describe(QRect r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QByteArray bmpBytes(QSize size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    fixtures::pattern(size).save(&buffer, "bmp");
    return bytes;
}

// Writes through the raw name bytes, so no text conversion touches the name.
bool writeRaw(const QByteArray &path, const QByteArray &bytes)
{
    std::ofstream out(std::string(path.constData(), path.size()), std::ios::binary);
    out.write(bytes.constData(), bytes.size());
    return bool(out);
}

// Keys typed on the X display, to the window that has the keyboard focus.
void type(const QStringList &xdotoolArguments)
{
    runXdotool(xdotoolArguments);
}

// Gives the keyboard focus to the program's window of that title (the main window by default):
// with no window manager nobody else does. On a busy machine a window that has just come up may
// not have it yet, and one that has just gone may still pass it on after the next took it, so it
// is given until it stays.
void focusMainWindow(pid_t pid, const QString &title = QStringLiteral("^Pelorin$"))
{
    // The search also finds the window that a matching dialog belongs to.
    QList<QByteArray> ids;
    const QRegularExpression named(title);
    for (const QByteArray &id :
        runXdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", title})
            .trimmed()
            .split('\n')) {
        const QString name =
            QString::fromUtf8(runXdotool({"getwindowname", QString::fromLatin1(id)})).trimmed();
        if (named.match(name).hasMatch())
            ids.append(id);
    }
    for (int attempt = 0; attempt < 20 && !ids.isEmpty(); ++attempt) {
        for (const QByteArray &id : ids) {
            runXdotool({"windowfocus", "--sync", QString::fromLatin1(id)});
            QThread::msleep(50);
            if (ids.contains(runXdotool({"getwindowfocus"}).trimmed()))
                return;
        }
    }
}

// The rightmost pixel of the menu bar's text: the picture window's bar has five menus, the main
// window's own three.
int menuTextRight(const QImage &shot, const QRect &window)
{
    int right = -1;
    for (int y = window.top() + 2; y < window.top() + 18; ++y) {
        for (int x = window.left(); x <= window.right(); ++x) {
            if (qGray(shot.pixel(x, y)) < 100)
                right = std::max(right, x);
        }
    }
    return right;
}

// Whether the title bar above a picture is drawn as the active window's: its colour is the
// highlight, not the grey of an inactive one.
bool titleBarActive(const QImage &shot, const QRect &picture)
{
    // Just above the box's border and the title bar's bottom line, clear of icon and text.
    const QPoint probe(picture.center().x(), picture.top() - 4);
    if (!shot.rect().contains(probe))
        return false;
    const QRgb c = shot.pixel(probe);
    return qBlue(c) > qRed(c) + 60;
}

std::optional<QImage> pollScreen(const std::function<bool(const QImage &)> &until)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ShowTimeoutMs) {
        const QImage shot = grabScreen();
        if (until(shot))
            return shot;
        QThread::msleep(20);
    }
    return std::nullopt;
}

// Runs xclip on the X display with arguments; what it printed, nullopt when it failed.
std::optional<QByteArray> runXclip(const QStringList &arguments)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), arguments);
    if (!xclip.waitForFinished(5000) || xclip.exitStatus() != QProcess::NormalExit ||
        xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}

// Another program that owns the clipboard and offers one file in one format, as long as it
// lives: xclip in the foreground.
class ClipboardOwner
{
public:
    ClipboardOwner(const QString &file, const QString &target)
    {
        m_xclip.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_xclip.start(QStringLiteral("xclip"),
            {"-quiet", "-selection", "clipboard", "-t", target, "-i", file});
        // Owning it once the clipboard says it offers the format.
        QElapsedTimer timer;
        timer.start();
        while (m_xclip.state() != QProcess::NotRunning && timer.elapsed() < ShowTimeoutMs) {
            const std::optional<QByteArray> targets =
                runXclip({"-o", "-selection", "clipboard", "-t", "TARGETS"});
            if (targets && targets->split('\n').contains(target.toLatin1())) {
                m_owns = true;
                return;
            }
            QThread::msleep(10);
        }
    }
    ~ClipboardOwner()
    {
        m_xclip.kill();
        m_xclip.waitForFinished(5000);
    }
    ClipboardOwner(const ClipboardOwner &) = delete;
    ClipboardOwner &operator=(const ClipboardOwner &) = delete;

    bool owns() const { return m_owns; }

private:
    QProcess m_xclip;
    bool m_owns = false;
};

// Whether the child window around the picture shown at picture is fitted to it: its frame is
// as thick on the right and at the bottom as on its left, where it meets the blue workspace or
// the workspace's edge.
bool fittedAround(const QImage &shot, const QRect &picture, const QRect &workspace, QString *why)
{
    const QRect box = picture.adjusted(-2, -2, 2, 2);
    const int y = box.center().y();
    const int x = box.center().x();
    int left = box.left();
    while (left > workspace.left() && !isBlue(shot, left - 1, y))
        --left;
    int right = box.right();
    while (right < workspace.right() && !isBlue(shot, right + 1, y))
        ++right;
    int bottom = box.bottom();
    while (bottom < workspace.bottom() && !isBlue(shot, x, bottom + 1))
        ++bottom;
    const int frame = box.left() - left;
    *why = QStringLiteral("frame %1 left, %2 right, %3 below the box %4")
               .arg(frame)
               .arg(right - box.right())
               .arg(bottom - box.bottom())
               .arg(describe(box));
    return frame > 0 && frame < 16 && right - box.right() == frame &&
        bottom - box.bottom() == frame;
}

// Polls until two screenshots in a row agree.
QImage settledScreen()
{
    QImage previous = grabScreen();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ShowTimeoutMs) {
        QThread::msleep(50);
        const QImage shot = grabScreen();
        if (shot == previous)
            return shot;
        previous = shot;
    }
    return previous;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = ShowTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Whether a window manager has taken charge of the screen.
// The root window names the manager's check window, which names itself. A manager killed in an
// earlier case leaves the root's property behind, naming a window that is gone: with that taken
// as a running manager, the next one was still starting up as the program mapped its window.
bool windowManagerRunning()
{
    const auto checkWindow = [](const QStringList &window) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), window + QStringList {"_NET_SUPPORTING_WM_CHECK"});
        xprop.waitForFinished(5000);
        const QByteArray out = xprop.readAllStandardOutput();
        const qsizetype hash = out.indexOf("window id # ");
        return hash < 0 ? QByteArray() : out.mid(hash + 12).trimmed();
    };
    const QByteArray named = checkWindow({"-root"});
    return !named.isEmpty() && checkWindow({"-id", QString::fromLatin1(named)}) == named;
}

int visibleWindowsOf(pid_t pid)
{
    const QByteArray ids =
        runXdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "."})
            .trimmed();
    return ids.isEmpty() ? 0 : int(ids.split('\n').size());
}

// The one visible window of process pid whose title matches title, or empty. The search also
// finds the window that a matching dialog belongs to.
QByteArray windowOf(pid_t pid, const QString &title)
{
    const QRegularExpression named(title);
    QByteArrayList matching;
    for (const QByteArray &id :
        runXdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", title})
            .trimmed()
            .split('\n')) {
        if (!id.isEmpty() &&
            named
                .match(QString::fromUtf8(runXdotool({"getwindowname", QString::fromLatin1(id)}))
                           .trimmed())
                .hasMatch())
            matching.append(id);
    }
    return matching.size() == 1 ? matching.front() : QByteArray();
}

// The window's ICCCM state as the window manager set it: "Normal", "Iconic" or empty.
QString windowState(const QByteArray &id)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-id", QString::fromLatin1(id), "WM_STATE"});
    xprop.waitForFinished(5000);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("window state: (\\w+)"))
            .match(QString::fromLatin1(xprop.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Whether a dialog of process pid is up and has the keyboard focus. A dialog is on the screen a
// moment before the X server gives it the focus; keys typed in that moment go to the main window,
// which the dialog blocks, and are lost.
bool dialogHasFocus(pid_t pid)
{
    const QByteArray focus = runXdotool({"getwindowfocus"}).trimmed();
    const QByteArrayList visible =
        runXdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "."})
            .trimmed()
            .split('\n');
    return visible.size() >= 2 && visible.contains(focus) &&
        runXdotool({"getwindowname", QString::fromLatin1(focus)}).trimmed() != "Pelorin";
}

// Types the keys that bring up a file dialog in the main window (Ctrl+O for Open), and once it
// has the focus, the path and Return; then waits until the dialog has gone. A window that the
// dialog blocks and that gets the focus while the dialog still shows hands it on to the dialog:
// the main window focused in that moment would keep the X server's focus unreported once the
// dialog is gone, and nothing of Pelorin would be active.
void chooseInFileDialog(pid_t pid, const QStringList &keys, const QString &path)
{
    // On a loaded machine a menu opened by its access key may close before the next key comes,
    // and the keys then open nothing: after a while they are typed again, the menu put away.
    for (int attempt = 0; attempt < 3; ++attempt) {
        focusMainWindow(pid);
        for (const QString &key : keys)
            type({"key", key});
        if (waitFor([pid] { return dialogHasFocus(pid); }, ShowTimeoutMs / 4))
            break;
        type({"key", "Escape"});
        type({"key", "Escape"});
    }
    type({"key", "ctrl+a"});
    type({"type", "--delay", "2", path});
    type({"key", "Return"});
    waitFor([pid] { return visibleWindowsOf(pid) <= 1; });
}

// A session bus apart from the test's own, for a program and a screen reader that meet on an
// accessibility bus of their own: it starts on this bus when first asked for, and goes with it.
// Left on the session's accessibility bus, the registry that the reader started there made the
// file dialogs of the cases after the one under openbox miss their keys. The socket goes in a
// folder of its own: in the session's, for the same display, it would take the place of the
// session's accessibility bus.
class SessionBus
{
public:
    explicit SessionBus(const QString &runtimeFolder)
    {
        QDir().mkpath(runtimeFolder);
        QFile::setPermissions(
            runtimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("dbus-daemon"),
            {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (m_daemon.waitForStarted(ShowTimeoutMs) && m_daemon.waitForReadyRead(ShowTimeoutMs))
            m_address = m_daemon.readLine().trimmed();
    }
    ~SessionBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(ShowTimeoutMs);
    }
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // Empty when the bus did not start.
    QByteArray address() const { return m_address; }

private:
    QProcess m_daemon;
    QByteArray m_address;
};

// A screen reader's view of one program's picture windows (tests/e2e/screenreader.py), through
// the accessibility bus of the session bus at busAddress: each line a window's name, then
// "active" and "focused" where they hold, tab-separated.
class ScreenReader
{
public:
    ScreenReader(const QByteArray &busAddress, pid_t pid)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));
        m_reader.setProcessEnvironment(environment);
        m_reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's own Python, for which the AT-SPI bindings are installed.
        m_reader.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(SCREEN_READER), QString::number(pid)});
        m_ready = readLine() == "ready";
    }
    ~ScreenReader()
    {
        m_reader.closeWriteChannel();
        if (!m_reader.waitForFinished(5000)) {
            m_reader.kill();
            m_reader.waitForFinished(5000);
        }
    }
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    bool ready() const { return m_ready; }

    // Reads the windows again until they are as expected, or for as long as a window takes to
    // show; what was read last.
    QStringList windowsOnceThey(const QStringList &expected)
    {
        QStringList windows;
        QElapsedTimer timer;
        timer.start();
        while (m_reader.state() == QProcess::Running && timer.elapsed() < ShowTimeoutMs) {
            windows = read();
            if (windows == expected)
                break;
            QThread::msleep(50);
        }
        return windows;
    }

private:
    QStringList read()
    {
        m_reader.write("\n");
        QStringList windows;
        for (QByteArray line = readLine(); !line.isEmpty(); line = readLine())
            windows.append(QString::fromUtf8(line));
        return windows;
    }

    QByteArray readLine()
    {
        while (!m_reader.canReadLine() && m_reader.waitForReadyRead(ShowTimeoutMs)) { }
        QByteArray line = m_reader.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        return line;
    }

    QProcess m_reader;
    bool m_ready = false;
};

// A desktop's global menu (tests/e2e/menuregistrar.cpp) on the test's session bus, as long as it
// lives. Qt looks for one once, as a program starts: it must be there before Pelorin is.
class MenuRegistrar
{
public:
    MenuRegistrar()
    {
        m_registrar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_registrar.start(QStringLiteral(MENU_REGISTRAR), QStringList());
        while (!m_registrar.canReadLine() && m_registrar.waitForReadyRead(ShowTimeoutMs)) { }
        m_owns = m_registrar.readLine().trimmed() == "owned";
    }
    ~MenuRegistrar()
    {
        m_registrar.kill();
        m_registrar.waitForFinished(5000);
    }
    MenuRegistrar(const MenuRegistrar &) = delete;
    MenuRegistrar &operator=(const MenuRegistrar &) = delete;

    bool owns() const { return m_owns; }

    // The registrations and their ends so far, for failure messages.
    QString said() { return QString::fromUtf8(m_registrar.readAllStandardOutput()); }

private:
    QProcess m_registrar;
    bool m_owns = false;
};

struct MenuRegistration
{
    QString service;
    QString path;
};

// Where the global menu has the X window's menu bar: the service and object path that Qt
// registered for it; an empty service when it has none.
MenuRegistration registeredMenu(const QByteArray &window)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("com.canonical.AppMenu.Registrar"),
            QStringLiteral("/com/canonical/AppMenu/Registrar"),
            QStringLiteral("com.canonical.AppMenu.Registrar"), QStringLiteral("GetMenuForWindow"));
    call << window.toUInt();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    return {reply.arguments().at(0).toString(),
        reply.arguments().at(1).value<QDBusObjectPath>().path()};
}

// One entry of a com.canonical.dbusmenu layout: a menu, an item, or "-" for a separator.
struct MenuEntry
{
    int id = 0;
    QString label;
    bool visible = true;
    QList<MenuEntry> children;
};

// An entry as GetLayout sends it, (ia{sv}av), with its children inside the variants. The label
// loses the underscore that marks its access key, as a desktop shows it.
MenuEntry readMenuEntry(const QDBusArgument &argument)
{
    MenuEntry entry;
    QVariantMap properties;
    argument.beginStructure();
    argument >> entry.id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children.append(readMenuEntry(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    entry.label = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
        ? QStringLiteral("-")
        : properties.value(QStringLiteral("label"))
              .toString()
              .replace(QRegularExpression(QStringLiteral("_(.)")), QStringLiteral("\\1"));
    entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
    return entry;
}

// The whole menu tree that the global menu shows for the X window; nullopt, and why, when it
// has none or the program did not answer.
std::optional<MenuEntry> menusOf(const QByteArray &window, QString *why)
{
    const MenuRegistration menu = registeredMenu(window);
    if (menu.service.isEmpty()) {
        *why = QStringLiteral("no menu registered for window ") + QString::fromLatin1(window);
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(menu.service, menu.path,
        QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        *why = QStringLiteral("GetLayout at %1 %2: %3")
                   .arg(menu.service, menu.path, reply.errorMessage());
        return std::nullopt;
    }
    return readMenuEntry(reply.arguments().at(1).value<QDBusArgument>());
}

// Each visible menu as a line: "File: Open..., -, Exit".
QStringList menuLines(const MenuEntry &root)
{
    QStringList lines;
    for (const MenuEntry &menu : root.children) {
        if (!menu.visible)
            continue;
        QStringList items;
        for (const MenuEntry &item : menu.children) {
            if (item.visible)
                items.append(item.label);
        }
        lines.append(menu.label + QStringLiteral(": ") + items.join(QStringLiteral(", ")));
    }
    return lines;
}

// Reads the window's menus again until they are as expected, or for as long as a window takes to
// show; what was read last, a line for each menu, or why there was nothing to read.
QString menusOnceThey(const QByteArray &window, const QStringList &expected)
{
    QStringList lines;
    waitFor([&] {
        QString why;
        const std::optional<MenuEntry> menus = menusOf(window, &why);
        lines = menus ? menuLines(*menus) : QStringList {why};
        return lines == expected;
    });
    return lines.join(QLatin1Char('\n'));
}

// Clicks menu > item of the window's menus in the global menu, as a desktop sends the click. The
// call is not waited for: the item's handler may run a dialog before the program answers.
bool clickMenuItem(const QByteArray &window, const QString &menu, const QString &item, QString *why)
{
    const std::optional<MenuEntry> menus = menusOf(window, why);
    if (!menus)
        return false;
    for (const MenuEntry &m : menus->children) {
        if (m.label != menu)
            continue;
        for (const MenuEntry &entry : m.children) {
            if (entry.label != item)
                continue;
            const MenuRegistration registered = registeredMenu(window);
            QDBusMessage call = QDBusMessage::createMethodCall(registered.service, registered.path,
                QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
            call << entry.id << QStringLiteral("clicked")
                 << QVariant::fromValue(QDBusVariant(QString())) << 0u;
            if (!QDBusConnection::sessionBus().send(call)) {
                *why = QDBusConnection::sessionBus().lastError().message();
                return false;
            }
            return true;
        }
    }
    *why = QStringLiteral("no %1 > %2 in: %3").arg(menu, item, menuLines(*menus).join(" | "));
    return false;
}

} // namespace

class tst_E2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void pictureAtOneToOne();
    void commandLine_data();
    void commandLine();
    void threePicturesStepWithSpace();
    void dropsOpenEachFile_data();
    void dropsOpenEachFile();
    void pasteFromAnotherProgram_data();
    void pasteFromAnotherProgram();
    void textPastesNothing();
    void copyToAnotherProgram();
    void saveBeyondFileSizeLimit();
    void exitFreesEverything();
    void sourcesGoWithTheProgram_data();
    void sourcesGoWithTheProgram();
    void exitWhileOpening_data();
    void exitWhileOpening();
    void exitWhileFolderUnanswered();
    void windowsToScreenReader_data();
    void windowsToScreenReader();
    void threadsRefused_data();
    void threadsRefused();
    void hostileNames_data();
    void hostileNames();
    void hostileNamesListedAndDropped();
    void hostileFolderName();
    void pathLongerThanPathMax();
    void links();
    void fileBecomesFifo_data();
    void fileBecomesFifo();
    void folderWithoutPermission_data();
    void folderWithoutPermission();
    void minimizedModalDialogComesBack();
    void globalMenuKeys_data();
    void globalMenuKeys();
    void globalMenuOverDBus();

private:
    QByteArray trash() const { return dir() + "/data/Trash"; }
    QByteArray dir() const { return QFile::encodeName(m_dir.path()); }
    QString save(const QImage &shot, const QString &name) const;

    QTemporaryDir m_dir;
    bool m_failed = false;
};

void tst_E2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
    QVERIFY2(QFileInfo(QFile::decodeName(pelorinBinary())).isExecutable(), pelorinBinary());
    // The test runs on a session bus of its own, as a desktop session has one (see
    // tests/CMakeLists.txt), where the accessibility bus starts when first asked for.
    const QDBusMessage accessibility = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")),
        QDBus::Block, ShowTimeoutMs);
    QVERIFY2(accessibility.type() == QDBusMessage::ReplyMessage &&
            !accessibility.arguments().value(0).toString().isEmpty(),
        qPrintable(QStringLiteral("no accessibility bus on the session bus (run under "
                                  "dbus-run-session, with at-spi2-core installed): ") +
            accessibility.errorMessage()));
    // Delete moves files to a trash of the test's own, not to the user's.
    qputenv("XDG_DATA_HOME", dir() + "/data");

    for (const auto &[name, image] :
        {std::pair {"second.bmp", fixtures::pattern(QSize(120, 80)).mirrored(true, false)},
            std::pair {"third.bmp", fixtures::pattern(QSize(90, 60)).mirrored(false, true)}})
        QVERIFY(image.save(m_dir.filePath(QString::fromLatin1(name)), "bmp"));

    const QByteArray bmp = bmpBytes(PictureSize);
    for (const QByteArray &name : {QByteArray("plain.bmp"), QByteArray("other.bmp"),
             QByteArray("my pic.bmp"), QByteArray("-style.bmp"), QByteArray("-platform x.bmp"),
             QByteArray("\xC3\x9C"
                        "bersicht \xC3\xB1.bmp"),
             RawName})
        QVERIFY2(writeRaw(dir() + '/' + name, bmp), name.constData());
}

void tst_E2E::cleanup()
{
    m_failed = m_failed || QTest::currentTestFailed();
}

void tst_E2E::cleanupTestCase()
{
    // The screenshots stay for a person to look at when something failed, or on request.
    const bool keep = m_failed || qEnvironmentVariableIsSet("PELORIN_E2E_KEEP");
    m_dir.setAutoRemove(!keep);
    if (keep) {
        qInfo("screenshots kept in %s", qPrintable(m_dir.path()));
        return;
    }
    // Qt removes a folder's files by decoded names, which cannot reach a name that is not UTF-8.
    fixtures::removeTree(dir());
    qInfo("screenshots removed with %s (set PELORIN_E2E_KEEP=1 to keep them)",
        qPrintable(m_dir.path()));
}

QString tst_E2E::save(const QImage &shot, const QString &name) const
{
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    const QString path = m_dir.filePath(file + QStringLiteral(".png"));
    shot.save(path);
    qInfo("screenshot: %s", qPrintable(path));
    return path;
}

// The picture at 1:1 in a child window at the workspace's top-left, inside a 2-pixel sunken
// border, the window fitted exactly around that box, and nothing but blue workspace beside it.
void tst_E2E::pictureAtOneToOne()
{
    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/picture.log");
    QVERIFY2(pelorin.pid() != 0, pelorin.spawnError().constData());
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    const QImage &shot = shown->shot;
    save(shot, QStringLiteral("picture-1to1"));

    const QRect window = shown->window;
    QVERIFY2(qAbs(window.center().x() - shot.rect().center().x()) <= 1 &&
            qAbs(window.center().y() - shot.rect().center().y()) <= 1,
        qPrintable(describe(window)));

    const QImage picture = fixtures::pattern(PictureSize);
    const std::optional<QPoint> at = findPicture(shot, picture);
    QVERIFY2(at, "the whole picture is nowhere on screen at 1:1");
    const QRect shownPicture(*at, PictureSize);
    QVERIFY(window.contains(shownPicture));

    // The border: top and left lines darker than bottom and right ones, outer ring and inner
    // ring each drawn in full, with the light lines owning the far corners.
    const QRect box = shownPicture.adjusted(-2, -2, 2, 2);
    const QRgb dark = shot.pixel(box.topLeft());
    const QRgb shadow = shot.pixel(box.topLeft() + QPoint(1, 1));
    const QRgb light = shot.pixel(box.bottomRight());
    const QRgb midlight = shot.pixel(box.bottomRight() - QPoint(1, 1));
    const int l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
    QVERIFY(lineIs(shot, {l, t}, {r - 1, t}, dark));
    QVERIFY(lineIs(shot, {l, t}, {l, b - 1}, dark));
    QVERIFY(lineIs(shot, {r, t}, {r, b}, light));
    QVERIFY(lineIs(shot, {l, b}, {r, b}, light));
    QVERIFY(lineIs(shot, {l + 1, t + 1}, {r - 2, t + 1}, shadow));
    QVERIFY(lineIs(shot, {l + 1, t + 1}, {l + 1, b - 2}, shadow));
    QVERIFY(lineIs(shot, {r - 1, t + 1}, {r - 1, b - 1}, midlight));
    QVERIFY(lineIs(shot, {l + 1, b - 1}, {r - 1, b - 1}, midlight));
    QVERIFY2(qGray(dark) < qGray(light) && qGray(shadow) < qGray(midlight), "not sunken");

    // The child window ends where the blue begins to the right of and below the box.
    int childRight = box.right();
    while (childRight < shot.width() - 1 && !isBlue(shot, childRight + 1, box.center().y()))
        ++childRight;
    int childBottom = box.bottom();
    while (childBottom < shot.height() - 1 && !isBlue(shot, box.center().x(), childBottom + 1))
        ++childBottom;
    const QRect workspace = workspaceRect(shot, window);
    QVERIFY2(workspace.width() > 200 && workspace.height() > 150, qPrintable(describe(workspace)));
    const QRect child(workspace.topLeft(), QPoint(childRight, childBottom));
    QVERIFY2(workspace.contains(child) && child.contains(box),
        qPrintable(describe(workspace) + ' ' + describe(child) + ' ' + describe(box)));

    // Fitted: the frame is as thick on the right and at the bottom as on the left, so no picture
    // box background or client area lies between the box and the frame.
    const int leftFrame = box.left() - child.left();
    QVERIFY2(leftFrame > 0 && leftFrame < 16, qPrintable(QString::number(leftFrame)));
    QCOMPARE(child.right() - box.right(), leftFrame);
    QCOMPARE(child.bottom() - box.bottom(), leftFrame);
    QVERIFY2(box.top() - child.top() > leftFrame, "no title bar above the box");
    QVERIFY(sidesAreUniform(shot, box, child));

    QCOMPARE(nonBluePixels(shot, workspace, child), 0);
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

void tst_E2E::commandLine_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<bool>("opens");

    const QByteArray d = dir();
    QTest::newRow("plain absolute path") << QByteArrayList {d + "/plain.bmp"} << true;
    QTest::newRow("plain relative path") << QByteArrayList {"plain.bmp"} << true;
    QTest::newRow("blank, two entries") << QByteArrayList {d + "/my", "pic.bmp"} << true;
    QTest::newRow("blank, one entry") << QByteArrayList {d + "/my pic.bmp"} << true;
    QTest::newRow("dash name, relative") << QByteArrayList {"-style.bmp"} << true;
    QTest::newRow("dash name, absolute") << QByteArrayList {d + "/-style.bmp"} << true;
    // Were these entries handed to Qt, it would look for a platform named "x.bmp" and abort.
    QTest::newRow("Qt option words") << QByteArrayList {"-platform", "x.bmp"} << true;
    QTest::newRow("non-ASCII name") << QByteArrayList {d +
                                           "/\xC3\x9C"
                                           "bersicht \xC3\xB1.bmp"}
                                    << true;
    QTest::newRow("name not UTF-8") << QByteArrayList {d + '/' + RawName} << true;
    QTest::newRow("missing file") << QByteArrayList {d + "/absent.bmp"} << false;
    QTest::newRow("literal quotes") << QByteArrayList {'"' + d + "/plain.bmp\""} << false;
    QTest::newRow("two existing paths")
        << QByteArrayList {d + "/plain.bmp", d + "/other.bmp"} << false;
}

// Each command line through the real binary: the main window comes up either way, with the
// picture at 1:1 in it or with an empty workspace.
void tst_E2E::commandLine()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(bool, opens);

    const QByteArray log = dir() + "/command-line-" + QByteArray(QTest::currentDataTag()) + ".log";
    Pelorin pelorin(arguments, dir(), log);
    QVERIFY2(pelorin.pid() != 0, pelorin.spawnError().constData());
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    const QImage &shot = shown->shot;
    const QString path = save(shot, QString::fromLatin1(QTest::currentDataTag()));

    const QRect workspace = workspaceRect(shot, shown->window);
    QVERIFY2(
        shown->window.contains(workspace) && workspace.width() > 200 && workspace.height() > 150,
        qPrintable(describe(workspace)));
    const std::optional<QPoint> at = findPicture(shot, fixtures::pattern(PictureSize));
    if (opens) {
        QVERIFY2(at && workspace.contains(QRect(*at, PictureSize)), qPrintable(path));
    } else {
        QVERIFY2(!at, qPrintable(path));
        QCOMPARE(nonBluePixels(shot, workspace), 0);
    }
    // Qt reads bitmaps and the program's icons itself: nothing at start-up loads the image format
    // plugins, which Qt loads all at once to ask each whether it can read a file.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pelorin.pid()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY2(!maps.readAll().contains("/imageformats/"), "an image format plugin was loaded");
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

// As a user works: three pictures opened through File > Open, the picture window's menu bar in
// place of the main window's, and Space stepping through the windows in the order they opened.
void tst_E2E::threePicturesStepWithSpace()
{
    int shortMenu = 0;
    {
        Pelorin alone({}, dir(), dir() + "/alone.log");
        QString why;
        const std::optional<Shown> shown = waitUntilShown(alone, why);
        QVERIFY2(shown, qPrintable(why));
        shortMenu = menuTextRight(shown->shot, shown->window);
    }

    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/three.log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    const QRect window = shown->window;
    QVERIFY2(menuTextRight(shown->shot, window) > shortMenu + 40, "the menu bar did not switch");

    const QImage pictures[] = {
        fixtures::pattern(PictureSize),
        fixtures::pattern(QSize(120, 80)).mirrored(true, false),
        fixtures::pattern(QSize(90, 60)).mirrored(false, true),
    };
    for (const char *name : {"second.bmp", "third.bmp"}) {
        chooseInFileDialog(pelorin.pid(), {"ctrl+o"}, m_dir.filePath(QString::fromLatin1(name)));
        const QImage &picture = pictures[name[0] == 's' ? 1 : 2];
        QVERIFY2(
            pollScreen([&](const QImage &shot) { return findPicture(shot, picture).has_value(); }),
            name);
    }

    // Each picture is there, and the window opened last is active. The active window is on top,
    // its picture whole; the others may lie partly under it, their title bars too.
    const QImage all = grabScreen();
    save(all, QStringLiteral("three-pictures"));
    for (const QImage &picture : pictures)
        QVERIFY(findPictureEdge(all, picture));
    const auto activeIndex = [&](const QImage &shot) {
        int found = -1;
        for (int i = 0; i < 3; ++i) {
            const std::optional<QPoint> p = findPicture(shot, pictures[i]);
            if (p && titleBarActive(shot, QRect(*p, pictures[i].size())))
                found = found == -1 ? i : -2;
        }
        return found;
    };
    QCOMPARE(activeIndex(all), 2);
    QVERIFY(menuTextRight(all, window) > shortMenu + 40);

    for (int expected : {0, 1, 2}) {
        focusMainWindow(pelorin.pid());
        type({"key", "space"});
        const std::optional<QImage> shot =
            pollScreen([&](const QImage &s) { return activeIndex(s) == expected; });
        QVERIFY2(shot, qPrintable(QStringLiteral("window %1 did not become active").arg(expected)));
        save(*shot, QStringLiteral("after-space-%1").arg(expected));
    }
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

void tst_E2E::dropsOpenEachFile_data()
{
    QTest::addColumn<bool>("onPicture");
    QTest::newRow("on the picture") << true;
    QTest::newRow("on the workspace") << false;
}

// Files dragged from another program, through the X server's drag and drop: each opens in a
// window of its own, in order, and the window dropped on keeps its picture.
void tst_E2E::dropsOpenEachFile()
{
    QFETCH(bool, onPicture);
    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/drop.log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    const QImage plain = fixtures::pattern(PictureSize);
    const std::optional<QPoint> plainAt = findPicture(shown->shot, plain);
    QVERIFY(plainAt);

    Pelorin source(
        {dir() + "/second.bmp", dir() + "/third.bmp"}, dir(), dir() + "/source.log", DRAG_SOURCE);
    QElapsedTimer timer;
    timer.start();
    while (runXdotool({"search", "--onlyvisible", "--name", "^dragsource$"}).trimmed().isEmpty() &&
        timer.elapsed() < ShowTimeoutMs)
        QThread::msleep(20);

    const QRect workspace = workspaceRect(shown->shot, shown->window);
    const QPoint target = onPicture ? QRect(*plainAt, PictureSize).center()
                                    : QPoint(workspace.right() - 20, workspace.bottom() - 20);
    // Press on the source, then move in steps, as a hand does, and let go over the target.
    type({"mousemove", "50", "50"});
    type({"mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
        const QPoint at = QPoint(50, 50) + (target - QPoint(50, 50)) * step / 6;
        type({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QThread::msleep(100);
    }
    type({"mouseup", "1"});

    const QImage second = fixtures::pattern(QSize(120, 80)).mirrored(true, false);
    const QImage third = fixtures::pattern(QSize(90, 60)).mirrored(false, true);
    const std::optional<QImage> after = pollScreen([&](const QImage &shot) {
        return findPictureEdge(shot, second) && findPicture(shot, third);
    });
    QVERIFY2(after, "the dropped pictures did not open");
    save(*after, QString::fromLatin1(QTest::currentDataTag()));
    // The window dropped on keeps its picture where it was, the new ones cascading over it; the
    // last dropped file is active.
    QCOMPARE(findPictureEdge(*after, plain), plainAt);
    QVERIFY(titleBarActive(*after, QRect(*findPicture(*after, third), third.size())));
    QVERIFY(!titleBarActive(*after, QRect(*findPictureEdge(*after, second), second.size())));
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

void tst_E2E::pasteFromAnotherProgram_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("PNG") << "png";
    QTest::newRow("BMP") << "bmp";
}

// A picture that another program put on the clipboard pastes into a window fitted around it, at
// 1:1; a second Paste gives a second window, and Save of a pasted window writes "Clipbbmp" in
// the current folder.
void tst_E2E::pasteFromAnotherProgram()
{
    QFETCH(QString, format);
    const QImage picture = fixtures::pattern(QSize(200, 100)).mirrored(true, true);
    const QString file = m_dir.filePath(QStringLiteral("offered.") + format);
    QVERIFY(picture.save(file, format.toLatin1().constData()));
    const QString clipbbmp = m_dir.filePath(QStringLiteral("Clipbbmp"));
    QFile::remove(clipbbmp);

    Pelorin pelorin({}, dir(), dir() + "/paste.log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    const QRect workspace = workspaceRect(shown->shot, shown->window);
    ClipboardOwner owner(file, QStringLiteral("image/") + format);
    QVERIFY2(owner.owns(), "xclip did not take the clipboard");

    focusMainWindow(pelorin.pid());
    type({"key", "ctrl+v"});
    std::optional<QPoint> first;
    const std::optional<QImage> pasted = pollScreen([&](const QImage &shot) {
        first = findPicture(shot, picture);
        return first.has_value();
    });
    QVERIFY2(pasted, "the pasted picture is nowhere on screen at 1:1");
    save(*pasted, QStringLiteral("pasted-") + format);
    QVERIFY2(workspace.contains(QRect(*first, picture.size())), qPrintable(describe(workspace)));
    QVERIFY2(
        fittedAround(*pasted, QRect(*first, picture.size()), workspace, &why), qPrintable(why));

    focusMainWindow(pelorin.pid());
    type({"key", "ctrl+v"});
    const std::optional<QImage> again = pollScreen(
        [&](const QImage &shot) { return findPicture(shot, picture, {*first}).has_value(); });
    QVERIFY2(again, "no second window with the picture");
    save(*again, QStringLiteral("pasted-twice-") + format);

    // File > Save through the menu's access keys.
    type({"key", "alt+f"});
    type({"key", "s"});
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(clipbbmp) && timer.elapsed() < ShowTimeoutMs)
        QThread::msleep(20);
    QFile written(clipbbmp);
    QVERIFY2(written.open(QIODevice::ReadOnly), "no Clipbbmp in pelorin's current folder");
    QCOMPARE(
        QImage::fromData(written.readAll(), "BMP").convertToFormat(QImage::Format_RGB32), picture);
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

// Text on the clipboard pastes nothing: once the Open dialog that a later key asks for has come
// and gone, the paste has been handled, and the workspace is still empty.
void tst_E2E::textPastesNothing()
{
    const QString file = m_dir.filePath(QStringLiteral("text.txt"));
    QVERIFY(fixtures::writeFile(file, "just some text") == file);
    Pelorin pelorin({}, dir(), dir() + "/text.log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    ClipboardOwner owner(file, QStringLiteral("UTF8_STRING"));
    QVERIFY2(owner.owns(), "xclip did not take the clipboard");

    focusMainWindow(pelorin.pid());
    type({"key", "ctrl+v"});
    type({"key", "ctrl+o"});
    QElapsedTimer timer;
    timer.start();
    while (visibleWindowsOf(pelorin.pid()) < 2 && timer.elapsed() < ShowTimeoutMs)
        QThread::msleep(20);
    QVERIFY2(visibleWindowsOf(pelorin.pid()) >= 2, "the Open dialog did not come");
    type({"key", "Escape"});
    while (visibleWindowsOf(pelorin.pid()) > 1 && timer.elapsed() < 2 * ShowTimeoutMs)
        QThread::msleep(20);
    const QImage shot = settledScreen();
    save(shot, QStringLiteral("text-pasted"));
    QCOMPARE(nonBluePixels(shot, workspaceRect(shot, shown->window)), 0);
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

// A picture copied here pastes in another program as PNG, pixel for pixel.
void tst_E2E::copyToAnotherProgram()
{
    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/copy.log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    focusMainWindow(pelorin.pid());
    type({"key", "ctrl+c"});

    QImage pasted;
    QElapsedTimer timer;
    timer.start();
    while (pasted.isNull() && timer.elapsed() < ShowTimeoutMs) {
        const std::optional<QByteArray> png =
            runXclip({"-o", "-selection", "clipboard", "-t", "image/png"});
        if (png)
            pasted = QImage::fromData(*png, "PNG");
        else
            QThread::msleep(20);
    }
    QVERIFY2(!pasted.isNull(), "no PNG on the clipboard");
    QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), fixtures::pattern(PictureSize));
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

// Under a file-size limit (ulimit -f) a save that would pass it fails as any other failed save
// does: the status bar says so, Pelorin goes on, and the old file stays as it was. By the
// system's default the first write past the limit would end the program with its windows.
void tst_E2E::saveBeyondFileSizeLimit()
{
    const QByteArray folder = dir() + "/limited";
    QVERIFY(mkdir(folder.constData(), 0755) == 0);
    // A bitmap under another name, so that Save writes sea.bmp: 90 KB, past a limit of 64 KB.
    const QByteArray picture = folder + "/sea.new";
    QVERIFY(writeRaw(picture, bmpBytes(QSize(200, 150))));
    const QByteArray old = bmpBytes(QSize(8, 8));
    QVERIFY(writeRaw(folder + "/sea.bmp", old));

    Pelorin pelorin({"--fsize=65536", pelorinBinary(), picture}, dir(), dir() + "/limit.log",
        "/usr/bin/prlimit");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    // The status bar, along the bottom of the main window.
    const QRect statusBar(
        shown->window.left(), shown->window.bottom() - 20, shown->window.width(), 20);
    const QImage before = shown->shot.copy(statusBar);

    // File > Save through the menu's access keys.
    focusMainWindow(pelorin.pid());
    type({"key", "alt+f"});
    type({"key", "s"});
    const std::optional<QImage> after = pollScreen(
        [&](const QImage &shot) { return !pelorin.running() || shot.copy(statusBar) != before; });
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
    QVERIFY2(after, "the status bar did not change after Save");
    save(*after, QStringLiteral("save-beyond-limit"));
    QCOMPARE(QDir(QFile::decodeName(folder))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({"sea.bmp", "sea.new"}));
    QFile kept(QFile::decodeName(folder + "/sea.bmp"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
}

// File > Exit ends the program at once with status 0, after a picture and the Multiple File
// Select dialog (made, then put away with Cancel): it leaves its event loop and frees what it made.
// On the sanitizer build the leak check runs as it exits and reports into the log.
void tst_E2E::exitFreesEverything()
{
    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/exit.log");
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    const auto waitForWindows = [&](int count) {
        QElapsedTimer timer;
        timer.start();
        while (visibleWindowsOf(pelorin.pid()) != count && timer.elapsed() < ShowTimeoutMs)
            QThread::msleep(20);
        return visibleWindowsOf(pelorin.pid()) == count;
    };
    focusMainWindow(pelorin.pid());
    type({"key", "ctrl+m"});
    QVERIFY2(waitForWindows(2), "Multiple Open showed no dialog");
    focusMainWindow(pelorin.pid(), QStringLiteral("^Multiple File Select$"));
    type({"key", "alt+c"});
    QVERIFY2(waitForWindows(1), "Cancel left the dialog");

    focusMainWindow(pelorin.pid());
    type({"key", "alt+f"});
    type({"key", "x"});
    QElapsedTimer timer;
    timer.start();
    while (pelorin.running() && timer.elapsed() < ShowTimeoutMs)
        QThread::msleep(20);
    QVERIFY2(!pelorin.running(), "File > Exit left pelorin running");
    QVERIFY2(pelorin.howItEnded() == QLatin1String("exited with 0"),
        qPrintable(pelorin.howItEnded() + QLatin1Char('\n') + pelorin.log()));
    QVERIFY2(!pelorin.log().contains(QLatin1String("Sanitizer")), qPrintable(pelorin.log()));
}

void tst_E2E::windowsToScreenReader_data()
{
    QTest::addColumn<bool>("underOpenbox");
    QTest::newRow("bare X server") << false;
    QTest::newRow("openbox") << true;
}

// What a screen reader knows of the picture windows, on the session bus of a desktop: each by its
// caption, the active one marked, and both kept up to date as another window becomes active and
// as a caption changes. A file dialog's name is typed, and Return comes while the name box's list
// of completions shows: under openbox the main window gets the focus back each time while that
// list is still open, on a bare X server only now and then.
void tst_E2E::windowsToScreenReader()
{
    QFETCH(bool, underOpenbox);
    std::optional<Pelorin> manager;
    if (underOpenbox) {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        QVERIFY2(!openbox.isEmpty(), "openbox is not installed (scripts/install-deps installs it)");
        // Right after the programs of another case end, the X server now and then hangs up on a
        // new client: openbox is started again then.
        for (int attempt = 0; attempt < 5 && !windowManagerRunning(); ++attempt) {
            manager.emplace(QByteArrayList {"--sm-disable"}, dir(), dir() + "/openbox.log",
                qPrintable(openbox));
            waitFor([&] { return windowManagerRunning() || !manager->running(); });
        }
        QVERIFY(windowManagerRunning());
    }
    SessionBus bus(m_dir.filePath(QStringLiteral("runtime-screen-reader")));
    QVERIFY2(!bus.address().isEmpty(), "no session bus");
    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/screen-reader.log", pelorinBinary(),
        {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
            // Qt registers with the accessibility bus only while the desktop has it switched on.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    ScreenReader reader(bus.address(), pelorin.pid());
    QVERIFY2(reader.ready(), "the screen reader did not connect to the accessibility bus");

    const QString plain = m_dir.filePath(QStringLiteral("plain.bmp"));
    const QString second = m_dir.filePath(QStringLiteral("second.bmp"));
    const QString third = m_dir.filePath(QStringLiteral("third.bmp"));
    const QString activeMarks = QStringLiteral("\tactive\tfocused");
    focusMainWindow(pelorin.pid());
    QCOMPARE(reader.windowsOnceThey({plain + activeMarks}), QStringList {plain + activeMarks});
    for (const QString &picture : {second, third})
        chooseInFileDialog(pelorin.pid(), {"ctrl+o"}, picture);
    focusMainWindow(pelorin.pid());
    QCOMPARE(reader.windowsOnceThey({plain, second, third + activeMarks}),
        (QStringList {plain, second, third + activeMarks}));

    type({"key", "space"});
    QCOMPARE(reader.windowsOnceThey({plain + activeMarks, second, third}),
        (QStringList {plain + activeMarks, second, third}));

    // File > Save As names the window anew.
    const QString renamed = m_dir.filePath(QStringLiteral("saved for the reader.bmp"));
    chooseInFileDialog(pelorin.pid(), {"alt+f", "a"}, renamed);
    focusMainWindow(pelorin.pid());
    QCOMPARE(reader.windowsOnceThey({renamed + activeMarks, second, third}),
        (QStringList {renamed + activeMarks, second, third}));
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

namespace {

// Hostile names and places: helpers that work on raw name bytes.

// A picture of its own for each index: the pattern seen from another column, so that no two of
// them, not even their left edges, look alike.
QImage distinctPicture(int index, int width = 90)
{
    const QSize size(width, 50);
    return fixtures::pattern(QSize(size.width() + 10 * index, size.height()))
        .copy(10 * index, 0, size.width(), size.height());
}

// The picture that stands beside the hostile ones in their folders.
QImage neighbourPicture()
{
    return fixtures::pattern(QSize(70, 40)).mirrored(true, true);
}

// A bitmap with bytes after its pixels, which the loader passes over and Save does not write:
// a file that has been saved no longer ends so.
const QByteArray Tail("-- left here by the test --");

QByteArray pictureFile(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "bmp");
    return bytes + Tail;
}

std::optional<QByteArray> readRaw(const QByteArray &path)
{
    std::ifstream in(std::string(path.constData(), size_t(path.size())), std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Whether path holds a bitmap that Pelorin wrote of picture.
bool savedAs(const QByteArray &path, const QImage &picture)
{
    const std::optional<QByteArray> bytes = readRaw(path);
    return bytes && bytes->startsWith("BM") && !bytes->endsWith(Tail) &&
        QImage::fromData(*bytes, "BMP").convertToFormat(QImage::Format_RGB32) == picture;
}

// The names in folder, sorted by their bytes.
QByteArrayList entriesOf(const QByteArray &folder)
{
    QByteArrayList names;
    if (DIR *d = opendir(folder.constData())) {
        while (const dirent *entry = readdir(d)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArrayList sorted(QByteArrayList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Answers the file dialog that keys asked for: the path pasted over whatever its name box holds
// (xdotool drops characters beyond ASCII when it types many of them), then Return. Once the
// dialog has gone, every key before it has been handled. A dialog that stays is put away with
// Escape, and the answer fails.
bool answerFileDialog(pid_t pid, const QStringList &keys, const QString &path)
{
    QTemporaryFile text;
    if (!text.open() || text.write(path.toUtf8()) != path.toUtf8().size() || !text.flush())
        return false;
    ClipboardOwner owner(text.fileName(), QStringLiteral("UTF8_STRING"));
    if (!owner.owns())
        return false;
    focusMainWindow(pid);
    type(QStringList {"key"} + keys);
    if (!waitFor([pid] { return visibleWindowsOf(pid) >= 2; }))
        return false;
    type({"key", "ctrl+a"});
    type({"key", "ctrl+v"});
    type({"key", "Return"});
    if (waitFor([pid] { return visibleWindowsOf(pid) <= 1; }))
        return true;
    type({"key", "Escape"});
    waitFor([pid] { return visibleWindowsOf(pid) <= 1; });
    return false;
}

// Presses Delete on the active picture window and answers the confirmation with OK.
bool deleteConfirmed(pid_t pid)
{
    focusMainWindow(pid);
    type({"key", "Delete"});
    if (!waitFor([pid] { return visibleWindowsOf(pid) >= 2; }))
        return false;
    type({"key", "Return"});
    return waitFor([pid] { return visibleWindowsOf(pid) <= 1; });
}

// Multiple Open: once the dialog has read its folder and the screen has settled, All files and
// then OK, each by its access key (a button pressed so takes the focus, and Return would then
// press it again).
bool openAllListed(pid_t pid, QImage *listing = nullptr)
{
    focusMainWindow(pid);
    type({"key", "ctrl+m"});
    if (!waitFor([pid] { return visibleWindowsOf(pid) >= 2; }))
        return false;
    const QImage shot = settledScreen();
    if (listing)
        *listing = shot;
    type({"key", "alt+a"});
    type({"key", "alt+o"});
    return waitFor([pid] { return visibleWindowsOf(pid) <= 1; });
}

// Presses on the drag source's window, moves in steps, as a hand does, and lets go at target.
void dragFromSource(QPoint target)
{
    type({"mousemove", "50", "50"});
    type({"mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
        const QPoint at = QPoint(50, 50) + (target - QPoint(50, 50)) * step / 6;
        type({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QThread::msleep(100);
    }
    type({"mouseup", "1"});
}

// Makes the main window nearly as large as the screen, room for a cascade of many windows, clear
// of the drag source's window at the top-left, and gives its place once it has been painted so.
QRect enlargeMainWindow(pid_t pid)
{
    const QByteArray id = runXdotool(
        {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "^Pelorin$"})
                              .trimmed();
    runXdotool({"windowmove", "--sync", QString::fromLatin1(id), "70", "110"});
    runXdotool({"windowsize", "--sync", QString::fromLatin1(id), "1200", "900"});
    std::optional<QRect> window;
    waitFor([&] {
        window = mainWindowOf(pid);
        return window && window->width() >= 1200;
    });
    settledScreen();
    return window.value_or(QRect());
}

// Whether every picture stands on the screen, each found by its left edge.
std::optional<QImage> allShown(const QList<QImage> &pictures)
{
    return pollScreen([&](const QImage &shot) {
        return std::all_of(pictures.begin(), pictures.end(),
            [&](const QImage &p) { return findPictureEdge(shot, p).has_value(); });
    });
}

// The smallest rectangle that holds every pixel of the workspace that is not blue.
QRect nonBlueBounds(const QImage &shot, const QRect &workspace)
{
    QRect bounds;
    for (int y = workspace.top(); y <= workspace.bottom(); ++y) {
        for (int x = workspace.left(); x <= workspace.right(); ++x) {
            if (!isBlue(shot, x, y))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// The rows of the title bar above a picture that hold light pixels between its icon and its
// buttons: the caption's text, as an active window draws it. The bar's rows are those with much
// of the highlight colour.
QList<int> captionRows(const QImage &shot, const QRect &picture)
{
    QList<int> rows;
    const int left = picture.left() + 24;
    const int right = picture.right() - 70;
    for (int y = picture.top() - 40; y < picture.top() - 3; ++y) {
        int highlight = 0;
        int light = 0;
        for (int x = left; x < right; ++x) {
            const QRgb c = shot.rect().contains(x, y) ? shot.pixel(x, y) : WorkspaceBlue;
            if (c != WorkspaceBlue && qBlue(c) > qRed(c) + 60)
                ++highlight;
            else if (qRed(c) > 140) // the highlight has little red, white text much
                ++light;
        }
        const int width = right - left;
        if (light > 0 && 5 * highlight >= width)
            rows.append(y - picture.top());
    }
    return rows;
}

// A gap of a row or two is a thin stroke drawn faintly; more is a second line.
bool oneRun(const QList<int> &rows)
{
    for (qsizetype i = 1; i < rows.size(); ++i) {
        if (rows.at(i) > rows.at(i - 1) + 3)
            return false;
    }
    return !rows.isEmpty();
}

QString describe(const QList<int> &rows)
{
    QStringList text;
    for (int row : rows)
        text.append(QString::number(row));
    return text.join(QLatin1Char(' '));
}

// The name of the folder at depth in a deep nesting: a few of them together pass PATH_MAX.
QByteArray deepName(int depth)
{
    return QByteArray(200, char('a' + depth % 26));
}

// The names, each with what Save writes (the name through the extension rule; empty when it has
// too few characters to have one) and whether the file dialog's name box can take it (it holds
// no newline, and no text carries bytes that are not UTF-8).
struct HostileName
{
    const char *tag;
    QByteArray name;
    QByteArray saved;
    bool typable;
};

QList<HostileName> hostileNameRows()
{
    const QByteArray ascii255 = QByteArray(251, 'a') + ".bmp";
    QByteArray utf8At255 = "x";
    for (int i = 0; i < 125; ++i)
        utf8At255 += "\xC3\xA9"; // é
    utf8At255 += ".bmp";
    return {
        {"newline", "line\nbreak.bmp", "line\nbreak.bmp", false},
        {"hash", "#1 of 2.bmp", "#1 of 2.bmp", true},
        {"percent", "%41%2F.bmp", "%41%2F.bmp", true},
        {"question mark", "why?.bmp", "why?.bmp", true},
        {"star", "*.bmp", "*.bmp", true},
        {"leading dash", "-v.bmp", "-v.bmp", true},
        {"double dash", "--", QByteArray(), true},
        {"not UTF-8", RawName, RawName, false},
        {"255 bytes", ascii255, ascii255, true},
        {"255 bytes of UTF-8", utf8At255, utf8At255, true},
        {"spaces at both ends", "  both ends.bmp  ", "  both ends.bmbmp", true},
    };
}

} // namespace

// Many photos opening from Multiple Open, their bytes kept in the private cache file: File > Exit
// then ends the program at once, and the cache folder holds nothing, as after a kill; nothing of
// it has a name meanwhile either.
void tst_E2E::sourcesGoWithTheProgram_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("File > Exit") << false;
    QTest::newRow("killed") << true;
}

void tst_E2E::sourcesGoWithTheProgram()
{
    QFETCH(bool, killed);
    const QByteArray photos = dir() + "/photos";
    QVERIFY(QDir().mkpath(QFile::decodeName(photos)));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(fixtures::photo(QSize(2400, 1600)).save(&buffer, "jpeg", 90));
    }
    for (int i = 0; i < 80; ++i)
        QVERIFY(writeRaw(photos + "/p" + QByteArray::number(100 + i) + ".jpg", jpeg));
    const QByteArray cache = dir() + "/cache";
    Pelorin pelorin({}, photos, dir() + "/sources.log", pelorinBinary(),
        {"XDG_CACHE_HOME=" + cache, "PELORIN_PICTURE_BUDGETS=268435456,0,268435456"});
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    QVERIFY2(openAllListed(pelorin.pid()), "the Multiple File Select dialog did not go");
    // Some have opened, their bytes in the cache file, which the program holds open and which
    // has no name.
    const QByteArray fds = "/proc/" + QByteArray::number(pelorin.pid()) + "/fd";
    const auto holdsCacheFile = [&] {
        for (const QByteArray &fd : fixtures::entriesOf(fds)) {
            char target[PATH_MAX] = {};
            const ssize_t length =
                ::readlink((fds + '/' + fd).constData(), target, sizeof target - 1);
            if (length > 0 && QByteArray(target, length).startsWith(cache + "/pelorin/"))
                return true;
        }
        return false;
    };
    QVERIFY2(waitFor(holdsCacheFile), "no file of the cache folder is open");
    QCOMPARE(fixtures::entriesOf(cache + "/pelorin"), QList<QByteArray>());
    if (killed) {
        ::kill(pelorin.pid(), SIGKILL);
        QVERIFY(waitFor([&] { return !pelorin.running(); }));
    } else {
        focusMainWindow(pelorin.pid());
        type({"key", "alt+f"});
        type({"key", "x"});
        QVERIFY2(waitFor([&] { return !pelorin.running(); }), "File > Exit left pelorin running");
        QVERIFY2(pelorin.howItEnded() == QLatin1String("exited with 0"),
            qPrintable(pelorin.howItEnded() + QLatin1Char('\n') + pelorin.log()));
    }
    QCOMPARE(fixtures::entriesOf(cache + "/pelorin"), QList<QByteArray>());
}

namespace {

// count large pictures of a kind in folder: a few distinct ones, the rest hard links to them, so
// that the folder takes the disk of a few. Whether all were written.
bool writeManyPictures(const QByteArray &folder, const QByteArray &kind, int count)
{
    constexpr int Distinct = 4;
    if (!QDir().mkpath(QFile::decodeName(folder)))
        return false;
    const QByteArray extension = kind == "gif" ? ".gif" : kind == "jpeg" ? ".jpg" : ".bmp";
    const auto name = [&](int i) {
        return folder + '/' + kind + '-' + QByteArray::number(1000 + i) + extension;
    };
    for (int i = 0; i < count; ++i) {
        bool written = true;
        if (i >= Distinct)
            written = ::link(name(i % Distinct).constData(), name(i).constData()) == 0;
        else if (kind == "gif")
            written = writeRaw(name(i), fixtures::largeGif(3000, 100 + i));
        else if (kind == "rle")
            written = writeRaw(name(i), fixtures::largeRunLengthBitmap(4000, i));
        else if (kind == "bmp")
            written = fixtures::writePlainBitmap(QFile::decodeName(name(i)), 2000);
        else // photos of 6 megapixels, one in four progressive
            written = writeRaw(name(i),
                fixtures::jpeg(fixtures::photo(QSize(3000, 2000), {quint32(i + 1)}),
                    i == Distinct - 1 ? fixtures::JpegKind::Progressive
                                      : fixtures::JpegKind::Baseline));
        if (!written)
            return false;
    }
    return true;
}

// When File > Exit comes in a run of Multiple Open, as screen changes after the first window
// showed; -1: as soon as the dialog has gone, the files queued and their first checks starting.
// Windows come faster than the screen is read, so a few changes are already dozens of windows.
QString describeMoment(int changes)
{
    return changes < 0 ? QStringLiteral("as the dialog went")
        : changes == 0 ? QStringLiteral("as the first window showed")
        : changes == 1 ? QStringLiteral("a screen change after the first window")
                       : QStringLiteral("%1 screen changes after the first window").arg(changes);
}

// Waits for that moment. The first window has come once the workspace's top-left corner, where
// the cascade starts and which the dialog left clear, is no longer blue. A screen that stops
// changing ends the wait after a while, the moment then being later.
void waitForMoment(int changes, const QRect &workspace)
{
    if (changes < 0)
        return;
    std::optional<QImage> shot = pollScreen([&](const QImage &screen) {
        return !isBlue(screen, workspace.left() + 4, workspace.top() + 4);
    });
    for (int change = 0; shot && change < changes; ++change) {
        const QImage previous = *shot;
        shot = pollScreen([&](const QImage &screen) { return screen != previous; });
    }
}

// File > Exit by its access keys, typed again when the program goes on running for a while: on
// a loaded machine the menu may close before the next key comes. Whether the program ended.
bool exitByMenu(Pelorin &pelorin)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        focusMainWindow(pelorin.pid());
        type({"key", "alt+f"});
        type({"key", "x"});
        if (waitFor([&] { return !pelorin.running(); }, attempt * ShowTimeoutMs / 2))
            return true;
        type({"key", "Escape"});
    }
    return false;
}

// How many times a run is made: PELORIN_EXIT_RUNS, else the default; 0 when it is no number.
int exitRuns(int byDefault)
{
    if (!qEnvironmentVariableIsSet("PELORIN_EXIT_RUNS"))
        return byDefault;
    bool ok = false;
    const int runs = qEnvironmentVariable("PELORIN_EXIT_RUNS").toInt(&ok);
    return ok && runs > 0 ? runs : 0;
}

} // namespace

void tst_E2E::exitWhileOpening_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("count");
    // Large pictures in small files, decoded whole as they are checked; plain bitmaps, kept a
    // piece at a time; photos, one in four of several scans.
    QTest::newRow("3000 x 3000 GIFs") << QByteArray("gif") << 200;
    QTest::newRow("4000 x 4000 RLE8 bitmaps") << QByteArray("rle") << 200;
    QTest::newRow("2000 x 2000 plain bitmaps") << QByteArray("bmp") << 100;
    QTest::newRow("6-megapixel photos, some progressive") << QByteArray("jpeg") << 100;
}

// File > Exit while the many files of a Multiple Open are being checked, a few checks running,
// the rest waiting for the working memory, their bytes going to the private cache file: the
// program ends with status 0, no thread of it crashing after main has returned, and leaves the
// cache folder empty. The whole run is made PELORIN_EXIT_RUNS times (8 unless set), each exit
// at a moment drawn from a seed that PELORIN_EXIT_SEED gives again.
void tst_E2E::exitWhileOpening()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, count);
    const int runs = exitRuns(8);
    QVERIFY2(runs > 0, "PELORIN_EXIT_RUNS is not a number of runs");
    bool given = true;
    const quint32 seed = qEnvironmentVariableIsSet("PELORIN_EXIT_SEED")
        ? qEnvironmentVariable("PELORIN_EXIT_SEED").toUInt(&given)
        : QRandomGenerator::global()->generate();
    QVERIFY2(given, "PELORIN_EXIT_SEED is not a number");
    qInfo("seed %u (PELORIN_EXIT_SEED=%u draws these moments again)", seed, seed);
    std::mt19937 random(seed);

    const QByteArray folder = dir() + "/exit-" + kind;
    QVERIFY(writeManyPictures(folder, kind, count));
    const QByteArray cache = dir() + "/exit-cache";
    QStringList moments;
    QStringList faults;
    for (int run = 1; run <= runs; ++run) {
        const int changes = int(random() % 6) - 1;
        moments.append(describeMoment(changes));
        const QString where = QStringLiteral("run %1 of %2, exit %3: ")
                                  .arg(run)
                                  .arg(runs)
                                  .arg(describeMoment(changes));
        fixtures::removeTree(cache);
        // A working share that holds a few of these decodes at once, so that the other checks
        // wait for it, and none for the sources, so that every file's bytes go to the cache file.
        Pelorin pelorin({}, folder, dir() + "/exit-" + kind + ".log", pelorinBinary(),
            {"XDG_CACHE_HOME=" + cache, "PELORIN_PICTURE_BUDGETS=67108864,0,201326592"});
        QString why;
        const std::optional<Shown> shown = waitUntilShown(pelorin, why);
        QVERIFY2(shown, qPrintable(where + why));
        const QRect workspace = workspaceRect(shown->shot, shown->window);
        QVERIFY2(openAllListed(pelorin.pid()),
            qPrintable(where + QStringLiteral("the Multiple File Select dialog did not go")));
        waitForMoment(changes, workspace);
        // Each run is made to its end, so that a failure says how often it came.
        QStringList fault;
        if (!exitByMenu(pelorin))
            fault.append(QStringLiteral("File > Exit left pelorin running"));
        else if (pelorin.howItEnded() != QLatin1String("exited with 0"))
            fault.append(QStringLiteral("pelorin ") + pelorin.howItEnded());
        const QByteArrayList left = fixtures::entriesOf(cache + "/pelorin");
        if (!left.isEmpty()) {
            fault.append(QStringLiteral("left in the cache folder: ") +
                QString::fromLocal8Bit(left.join(' ')));
        }
        if (!fault.isEmpty()) {
            faults.append(where + fault.join(QStringLiteral("; ")) +
                QStringLiteral("; its log:\n") + pelorin.log());
        }
    }
    qInfo("%d runs, exit %s", runs, qPrintable(moments.join(QStringLiteral("; "))));
    QVERIFY2(faults.isEmpty(),
        qPrintable(QStringLiteral("%1 of %2 runs failed (PELORIN_EXIT_SEED=%3):\n")
                       .arg(faults.size())
                       .arg(runs)
                       .arg(seed) +
            faults.join(QLatin1Char('\n'))));
    // Kept when a run failed, with the core file that a crash left there where the system
    // writes one (ulimit -c, a core_pattern of "core").
    fixtures::removeTree(folder);
}

// File > Exit while the folder that Multiple Open reads never answers, as a network share gone
// quiet does: the dialog put away with Cancel while its reads still wait, the program ends at
// once with status 0. Its end waits for no read.
void tst_E2E::exitWhileFolderUnanswered()
{
    const QByteArray folder = dir() + "/quiet";
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    QVERIFY(writeRaw(folder + "/unread.bmp", bmpBytes(PictureSize)));
    Pelorin pelorin({}, folder, dir() + "/quiet.log", pelorinBinary(),
        {QByteArray("LD_PRELOAD=") + FILE_SHIM, "FILESHIM=folder-hangs",
            "FILESHIM_FOLDER=" + folder});
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    focusMainWindow(pelorin.pid());
    type({"key", "ctrl+m"});
    QVERIFY2(waitFor([&] { return visibleWindowsOf(pelorin.pid()) >= 2; }),
        "Multiple Open showed no dialog");
    QVERIFY2(waitFor([&] { return pelorin.log().contains(QLatin1String("waits for ever")); }),
        qPrintable(
            QStringLiteral("the dialog did not read the folder; its log:\n") + pelorin.log()));
    focusMainWindow(pelorin.pid(), QStringLiteral("^Multiple File Select$"));
    type({"key", "alt+c"});
    QVERIFY2(
        waitFor([&] { return visibleWindowsOf(pelorin.pid()) <= 1; }), "Cancel left the dialog");
    QVERIFY2(exitByMenu(pelorin),
        qPrintable(QStringLiteral("File > Exit left pelorin running; its log:\n") + pelorin.log()));
    QVERIFY2(pelorin.howItEnded() == QLatin1String("exited with 0"),
        qPrintable(pelorin.howItEnded() + QStringLiteral("; its log:\n") + pelorin.log()));
}

void tst_E2E::threadsRefused_data()
{
    QTest::addColumn<QString>("picture"); // empty: none, and Multiple Open instead
    QTest::addColumn<QSize>("size");
    QTest::newRow("3000 x 2000 jpeg") << "large.jpg" << QSize(3000, 2000);
    QTest::newRow("bmp") << "refused.bmp" << QSize(300, 200);
    QTest::newRow("gif") << "refused.gif" << QSize(300, 200);
    QTest::newRow("ico") << "refused.ico" << QSize(32, 32);
    QTest::newRow("no picture, Multiple Open") << QString() << QSize();
}

// Where the system gives no thread for the program's own work (a thread limit, a cgroup's
// pids.max), the program does that work itself and shows what it shows with threads, pixel for
// pixel: the picture of the command line, or Multiple Open's folder and file lists. Either way
// the environment is changed only while no other thread runs, as another thread may be reading it.
void tst_E2E::threadsRefused()
{
    QFETCH(QString, picture);
    QFETCH(QSize, size);
    QByteArrayList arguments;
    if (!picture.isEmpty()) {
        fixtures::writePicture(m_dir.filePath(picture), size,
            QFileInfo(picture).suffix().replace("jpg", "jpeg").toLatin1().constData());
        arguments << dir() + '/' + QFile::encodeName(picture);
    }
    QImage shots[2];
    for (const bool refused : {false, true}) {
        const QByteArray log = dir() + "/threads-" + QByteArray::number(refused) + ".log";
        Pelorin pelorin(arguments, dir(), log, pelorinBinary(),
            {QByteArray("LD_PRELOAD=") + THREAD_SHIM,
                QByteArray("THREADSHIM=environment") + (refused ? ",refuse" : "")});
        QString why;
        const bool covered = size.width() > 1280;
        const std::optional<Shown> shown = waitUntilShown(pelorin, why, covered);
        QVERIFY2(shown, qPrintable(why));
        shots[refused] = shown->shot;
        if (picture.isEmpty()) {
            focusMainWindow(pelorin.pid());
            type({"key", "ctrl+m"});
            QElapsedTimer timer;
            timer.start();
            while (visibleWindowsOf(pelorin.pid()) != 2 && timer.elapsed() < ShowTimeoutMs)
                QThread::msleep(20);
            QVERIFY2(visibleWindowsOf(pelorin.pid()) == 2, "Multiple Open showed no dialog");
            shots[refused] = settledScreen();
        }
        save(shots[refused],
            QString::fromLatin1(QTest::currentDataTag()) + (refused ? " refused" : " threads"));
        QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded() + '\n' + pelorin.log()));
        QVERIFY2(!pelorin.log().contains(QLatin1String("threadshim: set")) &&
                !pelorin.log().contains(QLatin1String("threadshim: unset")) &&
                !pelorin.log().contains(QLatin1String("threadshim: put")),
            qPrintable(pelorin.log()));
        QCOMPARE(pelorin.log().contains(QLatin1String("threadshim: refused")), refused);
    }
    QVERIFY2(shots[0] == shots[1], "what shows without threads differs from what shows with them");
}

void tst_E2E::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<bool>("typable");
    for (const HostileName &row : hostileNameRows())
        QTest::newRow(row.tag) << row.name << row.saved << row.typable;
}

// Each name through the real binary: opened from the command line (relative, so a leading "-"
// is a name like any other), saved, deleted with the confirmation answered, and, where it can be
// typed, written by Save As and opened again from the Open dialog. The program keeps answering,
// and nothing in the folder but the file acted on changes.
void tst_E2E::hostileNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, saved);
    QFETCH(bool, typable);

    static int row = 0;
    const QByteArray folder = dir() + "/names-" + QByteArray::number(++row);
    QVERIFY(::mkdir(folder.constData(), 0755) == 0 &&
        ::mkdir((folder + "/saved").constData(), 0755) == 0);
    // Wide enough for the caption to show whole.
    const QImage picture = distinctPicture(row, 360);
    const QImage neighbour = neighbourPicture();
    QVERIFY(writeRaw(folder + '/' + name, pictureFile(picture)));
    QVERIFY(writeRaw(folder + "/neighbour.bmp", pictureFile(neighbour)));
    const QByteArray neighbourBytes = *readRaw(folder + "/neighbour.bmp");
    const QByteArray before = *readRaw(folder + '/' + name);

    Pelorin pelorin({name}, folder, folder + ".log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    const std::optional<QPoint> at = findPicture(shown->shot, picture);
    const QString shot = save(shown->shot, QStringLiteral("name-") + QTest::currentDataTag());
    QVERIFY2(at, qPrintable(shot));
    // The caption stands on one line in its title bar, whatever the name holds.
    const QList<int> rows = captionRows(shown->shot, QRect(*at, picture.size()));
    QVERIFY2(oneRun(rows), qPrintable(describe(rows) + QLatin1Char(' ') + shot));

    // Save: the file it names is replaced whole, or, with no name to save to, nothing changes.
    focusMainWindow(pelorin.pid());
    type({"key", "alt+f"});
    type({"key", "s"});
    QByteArrayList expected = sorted({name, "neighbour.bmp", "saved"});
    if (!saved.isEmpty()) {
        QVERIFY2(waitFor([&] { return savedAs(folder + '/' + saved, picture); }),
            "Save did not write the picture to its name");
        if (!expected.contains(saved))
            expected = sorted(expected << saved);
    }
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
    if (saved != name)
        QCOMPARE(readRaw(folder + '/' + name), before);

    // Delete: exactly the file the caption names, into the trash.
    const QByteArray deleted = saved.isEmpty() ? name : saved;
    const std::optional<QByteArray> deletedBytes = readRaw(folder + '/' + deleted);
    const QByteArrayList trashed = entriesOf(trash() + "/files");
    QVERIFY2(deleteConfirmed(pelorin.pid()), "no confirmation, or it stayed");
    expected.removeOne(deleted);
    QVERIFY2(waitFor([&] { return entriesOf(folder) == expected; }),
        qPrintable(QString::fromLatin1(entriesOf(folder).join(" | ").toPercentEncoding(" |"))));
    QByteArrayList inTrash = entriesOf(trash() + "/files");
    for (const QByteArray &old : trashed)
        inTrash.removeOne(old);
    QCOMPARE(inTrash.size(), 1);
    QCOMPARE(readRaw(trash() + "/files/" + inTrash.front()), deletedBytes);
    QCOMPARE(readRaw(folder + "/neighbour.bmp"), neighbourBytes);

    // Still answering: the neighbour opens from the Open dialog.
    QVERIFY2(
        answerFileDialog(pelorin.pid(), {"ctrl+o"}, QString::fromUtf8(folder + "/neighbour.bmp")),
        "the Open dialog did not take the neighbour's path");
    std::optional<QPoint> first;
    QVERIFY2(pollScreen([&](const QImage &shot) {
        first = findPicture(shot, neighbour);
        return first.has_value();
    }),
        "the neighbour did not open");
    if (!typable)
        return;

    // Save As to the name, in a folder of its own; then the name opens again as it was written.
    // The dialog gives a name without an extension its default one.
    const QByteArray savedAsPath = folder + "/saved/" + name + (name.contains('.') ? "" : ".bmp");
    QVERIFY2(answerFileDialog(pelorin.pid(), {"alt+f", "a"}, QString::fromUtf8(savedAsPath)),
        "the Save As dialog did not take the name");
    QVERIFY2(waitFor([&] { return savedAs(savedAsPath, neighbour); }),
        qPrintable(QString::fromLatin1(entriesOf(folder + "/saved").join(" | "))));
    QCOMPARE(entriesOf(folder + "/saved"), QByteArrayList {savedAsPath.mid(folder.size() + 7)});
    QVERIFY2(answerFileDialog(pelorin.pid(), {"ctrl+o"}, QString::fromUtf8(savedAsPath)),
        "the Open dialog did not take the name");
    QVERIFY2(pollScreen([&](const QImage &shot) {
        return findPicture(shot, neighbour, {*first}).has_value();
    }),
        "the file saved under the name did not open");
    QCOMPARE(readRaw(folder + "/neighbour.bmp"), neighbourBytes);
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

// All the names in one folder: Multiple Open lists each one that its pattern matches and opens
// it by its own bytes; dropped from another program all at once, each opens too.
void tst_E2E::hostileNamesListedAndDropped()
{
    const QByteArray folder = dir() + "/listed";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    QList<QImage> listed;
    QList<QImage> all;
    QByteArrayList paths;
    int index = 0;
    for (const HostileName &row : hostileNameRows()) {
        const QImage picture = distinctPicture(++index);
        QVERIFY(writeRaw(folder + '/' + row.name, pictureFile(picture)));
        paths.append(folder + '/' + row.name);
        all.append(picture);
        if (row.name.toLower().endsWith(".bmp"))
            listed.append(picture);
    }
    const QByteArrayList names = entriesOf(folder);
    {
        Pelorin pelorin({}, folder, dir() + "/listed.log");
        QString why;
        QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
        enlargeMainWindow(pelorin.pid());
        QImage listing;
        QVERIFY2(
            openAllListed(pelorin.pid(), &listing), "the Multiple File Select dialog did not go");
        save(listing, QStringLiteral("listing"));
        const std::optional<QImage> shot = allShown(listed);
        if (!shot)
            QFAIL(qPrintable(save(grabScreen(), QStringLiteral("listed"))));
        save(*shot, QStringLiteral("listed"));
        QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
    }
    {
        Pelorin pelorin({}, dir(), dir() + "/dropped.log");
        QString why;
        const std::optional<Shown> shown = waitUntilShown(pelorin, why);
        QVERIFY2(shown, qPrintable(why));
        const QRect window = enlargeMainWindow(pelorin.pid());
        Pelorin source(paths, dir(), dir() + "/hostile-source.log", DRAG_SOURCE);
        QVERIFY(waitFor([] {
            return !runXdotool({"search", "--onlyvisible", "--name", "^dragsource$"})
                        .trimmed()
                        .isEmpty();
        }));
        const QPoint target(window.right() - 40, window.bottom() - 60);
        dragFromSource(target);
        const std::optional<QImage> shot = allShown(all);
        if (!shot)
            QFAIL(qPrintable(save(grabScreen(), QStringLiteral("dropped"))));
        save(*shot, QStringLiteral("dropped"));
        QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
    }
    QCOMPARE(entriesOf(folder), names);
}

// A folder whose name holds a newline, bytes that are not UTF-8 and URL and wildcard characters:
// Multiple Open goes into it from the folder tree by its exact bytes, lists its picture and opens
// it.
void tst_E2E::hostileFolderName()
{
    const QByteArray parent = dir() + "/folders";
    const QByteArray folder = parent + "/in\n\xFF #%41?*";
    QVERIFY(::mkdir(parent.constData(), 0755) == 0 && ::mkdir(folder.constData(), 0755) == 0);
    const QImage picture = distinctPicture(25);
    QVERIFY(writeRaw(folder + "/inside.bmp", pictureFile(picture)));

    Pelorin pelorin({}, parent, dir() + "/folders.log");
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    focusMainWindow(pelorin.pid());
    type({"key", "ctrl+m"});
    QVERIFY(waitFor([&] { return visibleWindowsOf(pelorin.pid()) >= 2; }));
    settledScreen();
    // From the drive list to the folder tree, down to the one subfolder, and into it.
    type({"key", "Tab"});
    type({"key", "Down"});
    type({"key", "space"});
    save(settledScreen(), QStringLiteral("folder-listed"));
    type({"key", "alt+a"});
    type({"key", "alt+o"});
    QVERIFY2(waitFor([&] { return visibleWindowsOf(pelorin.pid()) <= 1; }), "the dialog stayed");
    const std::optional<QImage> shot =
        pollScreen([&](const QImage &s) { return findPicture(s, picture).has_value(); });
    if (!shot)
        QFAIL(qPrintable(save(grabScreen(), QStringLiteral("folder-opened"))));
    QCOMPARE(entriesOf(folder), QByteArrayList {"inside.bmp"});
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

// A path longer than PATH_MAX, reached through deep folders: opening it by that path fails
// cleanly; started inside, the picture opens by its relative name, saves and deletes, and
// Multiple Open, whose folder the system cannot name, falls back to one it can.
void tst_E2E::pathLongerThanPathMax()
{
    QByteArray deep = dir() + "/deep";
    QVERIFY(::mkdir(deep.constData(), 0755) == 0);
    int fd = ::open(deep.constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    int depth = 0;
    for (; deep.size() <= PATH_MAX + 200; ++depth) {
        const QByteArray step = deepName(depth);
        QVERIFY(::mkdirat(fd, step.constData(), 0755) == 0);
        const int next = ::openat(fd, step.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        QVERIFY(next >= 0);
        fd = next;
        deep += '/' + step;
    }
    const QImage picture = distinctPicture(20);
    const QImage neighbour = neighbourPicture();
    const QByteArray bytes = pictureFile(picture);
    const QByteArray neighbourBytes = pictureFile(neighbour);
    for (const auto &[name, content] :
        {std::pair {"deep.bmp", bytes}, std::pair {"neighbour.bmp", neighbourBytes}}) {
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(file >= 0);
        QCOMPARE(
            ::write(file, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(file);
    }
    const auto contentAt = [fd](const char *name) {
        QByteArray content;
        const int file = ::openat(fd, name, O_RDONLY);
        if (file >= 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(file, buffer, sizeof buffer)) > 0)
                content.append(buffer, n);
            ::close(file);
        }
        return content;
    };

    {
        Pelorin pelorin({deep + "/deep.bmp"}, dir(), dir() + "/deep-absolute.log");
        QString why;
        const std::optional<Shown> shown = waitUntilShown(pelorin, why);
        QVERIFY2(shown, qPrintable(why));
        QVERIFY(!findPicture(shown->shot, picture));
        // Dropped, the long path fails the same way, and the file after it opens.
        Pelorin source({deep + "/deep.bmp", dir() + "/plain.bmp"}, dir(),
            dir() + "/deep-source.log", DRAG_SOURCE);
        QVERIFY(waitFor([] {
            return !runXdotool({"search", "--onlyvisible", "--name", "^dragsource$"})
                        .trimmed()
                        .isEmpty();
        }));
        const QRect workspace = workspaceRect(shown->shot, shown->window);
        dragFromSource(QPoint(workspace.right() - 20, workspace.bottom() - 20));
        QVERIFY2(pollScreen([](const QImage &shot) {
            return findPicture(shot, fixtures::pattern(PictureSize)).has_value();
        }),
            "no picture opened after the long path");
        QVERIFY(!findPicture(grabScreen(), picture));
    }
    {
        Pelorin pelorin({"deep.bmp"}, deep, dir() + "/deep-relative.log");
        QString why;
        const std::optional<Shown> shown = waitUntilShown(pelorin, why);
        QVERIFY2(shown, qPrintable(why));
        QVERIFY(findPicture(shown->shot, picture));
        focusMainWindow(pelorin.pid());
        type({"key", "alt+f"});
        type({"key", "s"});
        QVERIFY2(waitFor([&] {
            const QByteArray now = contentAt("deep.bmp");
            return now.startsWith("BM") && !now.endsWith(Tail);
        }),
            "Save did not write the picture");
        const QByteArray saved = contentAt("deep.bmp");
        QVERIFY2(deleteConfirmed(pelorin.pid()), "no confirmation, or it stayed");
        // The trash records a file by its absolute path, which the system cannot take here:
        // the file is deleted, or stays as it was.
        save(settledScreen(), QStringLiteral("deep-delete"));
        QVERIFY(::faccessat(fd, "deep.bmp", F_OK, 0) != 0 || contentAt("deep.bmp") == saved);
        QCOMPARE(contentAt("neighbour.bmp"), neighbourBytes);
        QVERIFY2(openAllListed(pelorin.pid()), "the Multiple File Select dialog did not go");
        QVERIFY2(answerFileDialog(pelorin.pid(), {"ctrl+o"}, m_dir.filePath("plain.bmp")),
            "the Open dialog did not take the path");
        QVERIFY2(pollScreen([](const QImage &shot) {
            return findPicture(shot, fixtures::pattern(PictureSize)).has_value();
        }),
            "no picture opened in the end");
        QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
    }
    QCOMPARE(contentAt("neighbour.bmp"), neighbourBytes);

    // Removed from the bottom up, one relative step at a time: nftw cannot name these paths.
    ::unlinkat(fd, "neighbour.bmp", 0);
    ::unlinkat(fd, "deep.bmp", 0);
    for (; depth > 0; --depth) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = up;
        ::unlinkat(fd, deepName(depth - 1).constData(), AT_REMOVEDIR);
    }
    ::close(fd);
}

// A symlink loop, a dangling link and a link to a folder open nothing, dropped together with a
// link to a picture, which opens; Save As to the loop fails and changes nothing, Save As to the
// dangling link writes the file it points to, and Delete of that link removes the link only.
void tst_E2E::links()
{
    const QByteArray folder = dir() + "/links";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    QVERIFY(::mkdir((folder + "/sub").constData(), 0755) == 0);
    const QImage neighbour = neighbourPicture();
    const QImage inside = distinctPicture(21);
    QVERIFY(writeRaw(folder + "/neighbour.bmp", pictureFile(neighbour)));
    QVERIFY(writeRaw(folder + "/sub/inside.bmp", pictureFile(inside)));
    const QByteArray insideBytes = *readRaw(folder + "/sub/inside.bmp");
    for (const auto &[link, target] : {std::pair {"loop-a.bmp", "loop-b.bmp"},
             std::pair {"loop-b.bmp", "loop-a.bmp"}, std::pair {"dangling.bmp", "absent.bmp"},
             std::pair {"folder.bmp", "sub"}, std::pair {"good.bmp", "neighbour.bmp"}})
        QVERIFY(::symlink(target, (folder + '/' + link).constData()) == 0);
    const auto linkTarget = [&](const char *link) {
        char target[256] = {};
        const ssize_t n = ::readlink((folder + '/' + link).constData(), target, sizeof target);
        return n < 0 ? QByteArray() : QByteArray(target, n);
    };

    Pelorin pelorin({"loop-a.bmp"}, folder, dir() + "/links.log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    const QRect workspace = workspaceRect(shown->shot, shown->window);
    QCOMPARE(nonBluePixels(shown->shot, workspace), 0);

    {
        // Among them a name that no file can have, with a NUL byte: read up to the NUL it
        // would name the neighbour.
        Pelorin source({folder + "/loop-a.bmp", folder + "/dangling.bmp", folder + "/folder.bmp",
                           "file://" + folder + "/neighbour.bmp%00.txt", folder + "/good.bmp"},
            dir(), dir() + "/links-source.log", DRAG_SOURCE);
        QVERIFY(waitFor([] {
            return !runXdotool({"search", "--onlyvisible", "--name", "^dragsource$"})
                        .trimmed()
                        .isEmpty();
        }));
        const QPoint target(workspace.right() - 20, workspace.bottom() - 20);
        dragFromSource(target);
        std::optional<QPoint> at;
        const std::optional<QImage> shot = pollScreen([&](const QImage &s) {
            at = findPicture(s, neighbour);
            return at.has_value();
        });
        QVERIFY2(shot, "the link to a picture did not open");
        // One window only: no other copy of the picture, not even one under it whose left edge
        // shows, and nothing beyond a window's frame around it.
        const QImage settled = settledScreen();
        const QString path = save(settled, QStringLiteral("links-dropped"));
        QCOMPARE(findPicture(settled, neighbour), at);
        QVERIFY2(!findPicture(settled, neighbour.copy(0, 0, 8, neighbour.height()), {*at}),
            qPrintable(path));
        const QRect bounds = nonBlueBounds(settled, workspace);
        QVERIFY2(
            bounds.width() < neighbour.width() + 90 && bounds.height() < neighbour.height() + 60,
            qPrintable(describe(bounds) + QLatin1Char(' ') + path));
    }

    // Save As to the loop: refused, the links as they were.
    QVERIFY2(
        answerFileDialog(pelorin.pid(), {"alt+f", "a"}, QFile::decodeName(folder + "/loop-a.bmp")),
        "the Save As dialog did not take the loop");
    save(settledScreen(), QStringLiteral("links-save-loop"));
    QCOMPARE(linkTarget("loop-a.bmp"), QByteArray("loop-b.bmp"));
    QCOMPARE(linkTarget("loop-b.bmp"), QByteArray("loop-a.bmp"));

    // Save As to the dangling link: written through to the file it names.
    QVERIFY2(answerFileDialog(
                 pelorin.pid(), {"alt+f", "a"}, QFile::decodeName(folder + "/dangling.bmp")),
        "the Save As dialog did not take the dangling link");
    QVERIFY2(waitFor([&] { return savedAs(folder + "/absent.bmp", neighbour); }),
        "Save As did not write through the dangling link");
    QCOMPARE(linkTarget("dangling.bmp"), QByteArray("absent.bmp"));

    // Delete: the link goes, the file it points to stays.
    QVERIFY2(deleteConfirmed(pelorin.pid()), "no confirmation, or it stayed");
    QVERIFY(waitFor([&] { return linkTarget("dangling.bmp").isEmpty(); }));
    QVERIFY(savedAs(folder + "/absent.bmp", neighbour));
    QCOMPARE(entriesOf(folder),
        QByteArrayList({"absent.bmp", "folder.bmp", "good.bmp", "loop-a.bmp", "loop-b.bmp",
            "neighbour.bmp", "sub"}));
    QCOMPARE(entriesOf(folder + "/sub"), QByteArrayList {"inside.bmp"});
    QCOMPARE(readRaw(folder + "/sub/inside.bmp"), insideBytes);

    // Multiple Open lists the files and the links to files, and passes over the rest.
    QVERIFY2(openAllListed(pelorin.pid()), "the Multiple File Select dialog did not go");
    QVERIFY2(pollScreen([&](const QImage &s) { return findPicture(s, neighbour).has_value(); }),
        "nothing opened from the folder of links");
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

void tst_E2E::fileBecomesFifo_data()
{
    QTest::addColumn<bool>("multipleOpen");
    QTest::newRow("Multiple File Select") << true;
    QTest::newRow("Open dialog") << false;
}

// A file listed, then replaced by a FIFO that nobody writes to, then confirmed: the program does
// not wait on the FIFO, opens nothing for it and goes on with the next file.
void tst_E2E::fileBecomesFifo()
{
    QFETCH(bool, multipleOpen);
    const QByteArray folder = dir() + "/fifo-" + (multipleOpen ? "listed" : "typed");
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    const QImage first = distinctPicture(22);
    const QImage second = neighbourPicture();
    QVERIFY(writeRaw(folder + "/first.bmp", pictureFile(first)));
    QVERIFY(writeRaw(folder + "/second.bmp", pictureFile(second)));
    const auto becomeFifo = [&] {
        return ::unlink((folder + "/first.bmp").constData()) == 0 &&
            ::mkfifo((folder + "/first.bmp").constData(), 0644) == 0;
    };

    Pelorin pelorin({}, folder, folder + ".log");
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    QVERIFY2(shown, qPrintable(why));
    focusMainWindow(pelorin.pid());
    if (multipleOpen) {
        type({"key", "ctrl+m"});
        QVERIFY(waitFor([&] { return visibleWindowsOf(pelorin.pid()) >= 2; }));
        settledScreen();
        QVERIFY(becomeFifo());
        type({"key", "alt+a"});
        type({"key", "alt+o"});
    } else {
        type({"key", "ctrl+o"});
        QVERIFY(waitFor([&] { return visibleWindowsOf(pelorin.pid()) >= 2; }));
        type({"key", "ctrl+a"});
        type({"type", "--delay", "2", "--", QFile::decodeName(folder + "/first.bmp")});
        settledScreen();
        QVERIFY(becomeFifo());
        type({"key", "Return"});
    }
    QVERIFY2(waitFor([&] { return visibleWindowsOf(pelorin.pid()) <= 1; }), "the dialog stayed");
    if (!multipleOpen) {
        QVERIFY2(
            answerFileDialog(pelorin.pid(), {"ctrl+o"}, QFile::decodeName(folder + "/second.bmp")),
            "the Open dialog did not come again");
    }
    const std::optional<QImage> shot =
        pollScreen([&](const QImage &s) { return findPicture(s, second).has_value(); });
    QVERIFY2(shot, "the program stopped at the FIFO");
    QVERIFY(!findPictureEdge(*shot, first));
    struct stat st;
    QVERIFY(::lstat((folder + "/first.bmp").constData(), &st) == 0 && S_ISFIFO(st.st_mode));

    // Save As onto the FIFO: refused, and the FIFO stays.
    QVERIFY2(
        answerFileDialog(pelorin.pid(), {"alt+f", "a"}, QFile::decodeName(folder + "/first.bmp")),
        "the Save As dialog did not take the FIFO");
    save(settledScreen(), QStringLiteral("fifo-save-as-") + QTest::currentDataTag());
    QVERIFY(::lstat((folder + "/first.bmp").constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    QCOMPARE(entriesOf(folder), QByteArrayList({"first.bmp", "second.bmp"}));
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

void tst_E2E::folderWithoutPermission_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<mode_t>("mode");
    QTest::newRow("no read permission") << false << mode_t(0300);
    QTest::newRow("no execute permission") << true << mode_t(0600);
}

// As an ordinary user (root passes every permission check), started in a folder that refuses
// listing or one that refuses access to what is in it. Without read permission the picture
// opens, saves and deletes by its name, and Multiple Open falls back to the folder above; without
// execute permission nothing in it opens or is written, silently or with the reason, and the
// program goes on.
void tst_E2E::folderWithoutPermission()
{
    QFETCH(bool, readable);
    QFETCH(mode_t, mode);
    const uid_t nobody = fixtures::AsOtherUser::Uid;
    if (::geteuid() != 0)
        QSKIP("needs root, to run pelorin as another user whom the permissions bind");
    const QByteArray xauthority = qgetenv("XAUTHORITY");

    const QByteArray home = dir() + "/nobody-" + (readable ? "x" : "r");
    const QByteArray folder = home + "/closed";
    // The test's folder lets the other user through to its own, but not list it.
    QVERIFY(::chmod(dir().constData(), 0711) == 0);
    QVERIFY(::mkdir(home.constData(), 0755) == 0 && ::chown(home.constData(), nobody, nobody) == 0);
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    const QImage picture = distinctPicture(23);
    const QImage neighbour = neighbourPicture();
    const QImage above = distinctPicture(24);
    QVERIFY(writeRaw(folder + "/pic.bmp", pictureFile(picture)));
    QVERIFY(writeRaw(folder + "/neighbour.bmp", pictureFile(neighbour)));
    QVERIFY(writeRaw(home + "/above.bmp", pictureFile(above)));
    const QByteArray before = *readRaw(folder + "/pic.bmp");
    const QByteArray neighbourBytes = *readRaw(folder + "/neighbour.bmp");
    QByteArrayList environment {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
        "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache",
        "XDG_RUNTIME_DIR=" + home + "/runtime"};
    if (!xauthority.isEmpty()) {
        // The X server's cookie, where the other user can read it.
        const std::optional<QByteArray> cookie = readRaw(xauthority);
        QVERIFY(cookie && writeRaw(home + "/Xauthority", *cookie));
        environment.append("XAUTHORITY=" + home + "/Xauthority");
    }
    QVERIFY(::mkdir((home + "/runtime").constData(), 0700) == 0);
    for (const QByteArray &entry : entriesOf(home))
        QVERIFY(::chown((home + '/' + entry).constData(), nobody, nobody) == 0);
    for (const QByteArray &entry : entriesOf(folder))
        QVERIFY(::chown((folder + '/' + entry).constData(), nobody, nobody) == 0);
    QVERIFY(::chmod(folder.constData(), mode) == 0);

    const QByteArray uid = QByteArray::number(nobody);
    Pelorin pelorin(
        {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--", pelorinBinary(), "pic.bmp"},
        folder, home + ".log", "/usr/bin/setpriv", environment);
    QString why;
    const std::optional<Shown> shown = waitUntilShown(pelorin, why);
    if (!shown && why.contains(QLatin1String("setpriv")))
        QSKIP(qPrintable(QStringLiteral("cannot run pelorin as another user: ") + why));
    QVERIFY2(shown, qPrintable(why));
    const QRect workspace = workspaceRect(shown->shot, shown->window);

    if (!readable) {
        QVERIFY2(findPicture(shown->shot, picture), "the picture did not open by its name");
        focusMainWindow(pelorin.pid());
        type({"key", "alt+f"});
        type({"key", "s"});
        QVERIFY2(waitFor([&] { return savedAs(folder + "/pic.bmp", picture); }),
            "Save did not write the picture");
        QVERIFY2(deleteConfirmed(pelorin.pid()), "no confirmation, or it stayed");
        QVERIFY2(waitFor([&] { return entriesOf(folder) == QByteArrayList {"neighbour.bmp"}; }),
            "Delete did not take exactly the picture");
        QCOMPARE(entriesOf(home + "/data/Trash/files"), QByteArrayList {"pic.bmp"});
        // The folder cannot be listed: Multiple Open shows the one above, whose picture opens.
        QVERIFY2(openAllListed(pelorin.pid()), "the Multiple File Select dialog did not go");
        QVERIFY2(pollScreen([&](const QImage &s) { return findPicture(s, above).has_value(); }),
            "Multiple Open did not fall back to the folder above");
    } else {
        QCOMPARE(nonBluePixels(shown->shot, workspace), 0);
        // Listed, but none of its files opens.
        QVERIFY2(openAllListed(pelorin.pid()), "the Multiple File Select dialog did not go");
        const QImage after = settledScreen();
        QVERIFY(!findPicture(after, picture) && !findPicture(after, neighbour));
        QVERIFY2(
            answerFileDialog(pelorin.pid(), {"ctrl+o"}, QFile::decodeName(home + "/above.bmp")),
            "the Open dialog did not take the path");
        QVERIFY2(pollScreen([&](const QImage &s) { return findPicture(s, above).has_value(); }),
            "no picture opened");
        // Save As into the folder fails and leaves its files as they were.
        for (const char *name : {"/pic.bmp", "/new.bmp"}) {
            QVERIFY2(
                answerFileDialog(pelorin.pid(), {"alt+f", "a"}, QFile::decodeName(folder + name)),
                name);
            save(settledScreen(), QStringLiteral("closed-save-as") + name);
        }
        QCOMPARE(readRaw(folder + "/pic.bmp"), before);
    }
    QCOMPARE(readRaw(folder + "/neighbour.bmp"), neighbourBytes);
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
    // Root's again, so that the test's folder can be removed.
    ::chmod(folder.constData(), 0755);
    QVERIFY(::chmod(dir().constData(), 0700) == 0);
}

// Under openbox, which lets a modal dialog be minimized despite its hints: the Multiple File Select
// dialog minimized, the main window it blocks activated (as a taskbar does), the dialog is back,
// restored and active, and takes the keys again.
void tst_E2E::minimizedModalDialogComesBack()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    QVERIFY2(!openbox.isEmpty(), "openbox is not installed (scripts/install-deps installs it)");
    Pelorin manager({"--sm-disable"}, dir(), dir() + "/openbox.log", qPrintable(openbox));
    QVERIFY(waitFor(windowManagerRunning));
    Pelorin pelorin({}, dir(), dir() + "/modal.log");
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    const QByteArray main = windowOf(pelorin.pid(), QStringLiteral("^Pelorin$"));
    QVERIFY(!main.isEmpty());
    // A window manager gives the focus on being asked to activate a window.
    runXdotool({"windowactivate", "--sync", QString::fromLatin1(main)});
    type({"key", "ctrl+m"});
    QByteArray dialog;
    QVERIFY(waitFor([&] {
        dialog = windowOf(pelorin.pid(), QStringLiteral("^Multiple File Select$"));
        return !dialog.isEmpty() && windowState(dialog) == QLatin1String("Normal");
    }));

    runXdotool({"windowminimize", QString::fromLatin1(dialog)});
    runXdotool({"windowactivate", QString::fromLatin1(main)});
    const bool back = waitFor([&] {
        return windowState(dialog) == QLatin1String("Normal") &&
            runXdotool({"getactivewindow"}).trimmed() == dialog;
    });
    if (!back) {
        QFAIL(qPrintable(QStringLiteral("the dialog stayed %1; %2")
                             .arg(windowState(dialog), save(grabScreen(), "minimized modal"))));
    }
    type({"key", "Escape"});
    QVERIFY(waitFor([&] { return visibleWindowsOf(pelorin.pid()) == 1; }));
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

void tst_E2E::globalMenuKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("pastedFirst");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("windows");

    const QString plain = m_dir.filePath(QStringLiteral("plain.bmp"));
    const QString active = QStringLiteral("\tactive\tfocused");
    const QString pasted = QStringLiteral("Clipbord");
    QTest::newRow("Ctrl+O: File Open")
        << "ctrl+o" << false << "^Open$" << QStringList {plain + active};
    QTest::newRow("Ctrl+M: Multiple File Select")
        << "ctrl+m" << false << "^Multiple File Select$" << QStringList {plain + active};
    QTest::newRow("Ctrl+V: a pasted window")
        << "ctrl+v" << false << QString() << QStringList {plain, pasted + active};
    QTest::newRow("Space: the other window")
        << "space" << true << QString() << QStringList {plain + active, pasted};
    QTest::newRow("Esc: the active window closes")
        << "Escape" << true << QString() << QStringList {plain + active};
}

// With a desktop's global menu the menu bars leave the window, and the keys still work in the
// active picture window: each brings its dialog (put away again with Esc), or changes the picture
// windows as a screen reader knows them. The pasted window that some keys need comes first
// through Edit > Paste in the global menu, so that a key's fault shows only in that key's row.
void tst_E2E::globalMenuKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, pastedFirst);
    QFETCH(QString, dialog);
    QFETCH(QStringList, windows);

    const QString offered = m_dir.filePath(QStringLiteral("offered-to-the-menu.png"));
    QVERIFY(fixtures::pattern(QSize(200, 100)).mirrored(true, true).save(offered, "png"));
    ClipboardOwner owner(offered, QStringLiteral("image/png"));
    QVERIFY2(owner.owns(), "xclip did not take the clipboard");
    MenuRegistrar registrar;
    QVERIFY2(registrar.owns(), "the global menu did not take its name on the session bus");
    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/global-menu-keys.log", pelorinBinary(),
        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    const pid_t pid = pelorin.pid();
    const QByteArray main = windowOf(pid, QStringLiteral("^Pelorin$"));
    QVERIFY(!main.isEmpty());
    // Else the menu bars are still in the window and the test proves nothing.
    QVERIFY2(waitFor([&] { return !registeredMenu(main).service.isEmpty(); }),
        qPrintable(QStringLiteral("Qt registered no menu for the main window %1 with the global "
                                  "menu; the global menu heard:\n%2")
                       .arg(QString::fromLatin1(main), registrar.said())));
    ScreenReader reader(qgetenv("DBUS_SESSION_BUS_ADDRESS"), pid);
    QVERIFY2(reader.ready(), "the screen reader did not connect to the accessibility bus");

    const QString plain = m_dir.filePath(QStringLiteral("plain.bmp"));
    const QString active = QStringLiteral("\tactive\tfocused");
    if (pastedFirst) {
        QVERIFY2(clickMenuItem(main, QStringLiteral("Edit"), QStringLiteral("Paste"), &why),
            qPrintable(why));
    }
    const QStringList before =
        pastedFirst ? QStringList {plain, "Clipbord" + active} : QStringList {plain + active};
    focusMainWindow(pid);
    QCOMPARE(reader.windowsOnceThey(before), before);

    type({"key", key});
    if (!dialog.isEmpty()) {
        QVERIFY2(waitFor([&] { return dialogHasFocus(pid) && !windowOf(pid, dialog).isEmpty(); }),
            qPrintable(QStringLiteral("%1 brought no window titled %2:\n%3")
                           .arg(key, dialog, pelorin.log())));
        type({"key", "Escape"});
        QVERIFY2(waitFor([&] { return visibleWindowsOf(pid) == 1; }), "Esc left the dialog");
        focusMainWindow(pid);
    }
    const QString after = reader.windowsOnceThey(windows).join(QStringLiteral(" | "));
    if (after != windows.join(QStringLiteral(" | ")))
        qInfo("pelorin's log:\n%s", qPrintable(pelorin.log()));
    QCOMPARE(after, windows.join(QStringLiteral(" | ")));
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

// The menus stay in reach through a desktop's global menu: it lays out the active picture
// window's menus, a click there does what the menu item does, and once no picture window is left
// it lays out the main window's own.
void tst_E2E::globalMenuOverDBus()
{
    MenuRegistrar registrar;
    QVERIFY2(registrar.owns(), "the global menu did not take its name on the session bus");
    Pelorin pelorin({dir() + "/plain.bmp"}, dir(), dir() + "/global-menu.log");
    QString why;
    QVERIFY2(waitUntilShown(pelorin, why), qPrintable(why));
    const pid_t pid = pelorin.pid();
    const QByteArray main = windowOf(pid, QStringLiteral("^Pelorin$"));
    QVERIFY(!main.isEmpty());

    const QStringList pictureMenus {
        "File: Open..., Multiple Open..., -, Save, Save As..., Save All, -, Delete   Del, -, "
        "Close    Esc, Close All, -, Print, Print Preview..., Printer Setup..., -, Exit",
        "Edit: Cut, Copy, Paste",
        "View: Next    Space, Back    BackSpace, -, Status Bar",
        "Window: Cascade, Tile, Arrange Icons",
        "Help: About Pelorin",
    };
    QCOMPARE(menusOnceThey(main, pictureMenus), pictureMenus.join(QLatin1Char('\n')));

    QVERIFY2(clickMenuItem(main, QStringLiteral("Help"), QStringLiteral("About Pelorin"), &why),
        qPrintable(why));
    QVERIFY2(waitFor([&] { return !windowOf(pid, QStringLiteral("^About")).isEmpty(); }),
        qPrintable(QStringLiteral("Help > About Pelorin brought no About box:\n") + pelorin.log()));
    focusMainWindow(pid, QStringLiteral("^About"));
    type({"key", "Escape"});
    QVERIFY2(waitFor([&] { return visibleWindowsOf(pid) == 1; }), "Esc left the About box");

    QVERIFY2(clickMenuItem(main, QStringLiteral("File"), QStringLiteral("Close    Esc"), &why),
        qPrintable(why));
    const QStringList frameMenus {
        "File: Open.., Multiple Open..., -, Printer Setup..., -, Exit",
        "Edit: Paste",
        "Help: About Pelorin...",
    };
    QCOMPARE(menusOnceThey(main, frameMenus), frameMenus.join(QLatin1Char('\n')));
    QVERIFY2(pelorin.running(), qPrintable(pelorin.howItEnded()));
}

QTEST_GUILESS_MAIN(tst_E2E)
#include "tst_e2e.moc"
