// End to end on Wayland: the real pelorin binary as a native client of a Weston of the test's
// own (headless, or nested in an Xvfb where a case types), judged pixel for pixel from the
// compositor's screenshots.
//
// Each case starts its own Weston in a private runtime folder and ends it again, with every
// process it started, also when the case fails. Where Weston or Qt's wayland plugin is missing the
// cases are skipped with the reason, except under CI (PELORIN_REQUIRE_WESTON=1), where that fails.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <optional>

#include <sys/stat.h>

#include "tests/support/Fixtures.h"

namespace {

using fixtures::findPicture;

// Generous, for a loaded machine; a shown window ends each wait at once.
constexpr int ShowTimeoutMs = 20000;
const QSize ScreenSize(1280, 1024);
const QSize PictureSize(120, 80);

#define REQUIRE_WESTON(why)                                                                        \
    do {                                                                                           \
        if (!(why).isEmpty()) {                                                                    \
            if (qEnvironmentVariableIntValue("PELORIN_REQUIRE_WESTON") == 1)                       \
                QFAIL(qPrintable(why));                                                            \
            QSKIP(qPrintable(why));                                                                \
        }                                                                                          \
    } while (false)

// The binary under test: the one built beside this test, or another one named in
// PELORIN_E2E_BINARY.
QString pelorinBinary()
{
    const QString chosen = qEnvironmentVariable("PELORIN_E2E_BINARY");
    return chosen.isEmpty() ? QStringLiteral(PELORIN_BINARY) : chosen;
}

// What this machine lacks to run the cases: empty when Weston, its screenshot client and Qt's
// wayland plugin are all there.
QString missingPieces()
{
    QStringList missing;
    for (const char *program : {"weston", "weston-screenshooter"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing << QString::fromLatin1(program);
    }
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    if (platforms.entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
        missing << QStringLiteral("Qt's wayland platform plugin (qt6-wayland)");
    if (missing.isEmpty())
        return {};
    return QStringLiteral("cannot run Pelorin on Wayland here, missing: ") +
        missing.join(QStringLiteral(", "));
}

// Whether a process has ended. Without an event loop QProcess learns it only when asked to wait.
bool ended(QProcess &process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(0);
}

// Ends a process this test started, by its pid: asked first, killed when it does not end soon.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A Weston with one output of ScreenSize at the given scale, in a runtime folder of its own, with
// the screenshot interface on. Its clients (the desktop shell's panel and background) end with
// it. Headless it has no input devices; nested in an X server of its own (Xvfb), it takes the
// keys typed at its X window as a keyboard, which is how a case types at a Wayland client.
class Weston
{
public:
    enum class Backend { Headless, NestedInXvfb };

    Weston()
        : m_runtime(QDir::tempPath() + QStringLiteral("/pelorin-wayland-XXXXXX"))
    {
    }
    ~Weston()
    {
        stop(m_weston);
        stop(m_xvfb);
    }
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    QString runtimeDir() const { return m_runtime.path(); }
    QString socketName() const { return QStringLiteral("wayland-pelorin"); }

    // The environment of a client of this compositor, and of no other display.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        environment.remove(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"));
        environment.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName());
        return environment;
    }

    // Starts the compositor and waits until it answers a screenshot. On failure why says what
    // went wrong.
    bool start(int scale, QString *why, Backend backend = Backend::Headless)
    {
        if (!m_runtime.isValid() ||
            ::chmod(QFile::encodeName(runtimeDir()).constData(), S_IRWXU) != 0) {
            *why = QStringLiteral("cannot make a private runtime folder");
            return false;
        }
        // No idle blanking or locking, and no animations: the screen shows each window as it
        // is, at once, for as long as the case runs.
        const QString config = runtimeDir() + QStringLiteral("/weston.ini");
        QFile file(config);
        const QByteArray text = "[core]\nidle-time=0\n"
                                "[shell]\nanimation=none\nstartup-animation=none\n"
                                "close-animation=none\nfocus-animation=none\nlocking=false\n"
                                "[output]\nname=headless\nscale=" +
            QByteArray::number(scale) + "\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            *why = QStringLiteral("cannot write ") + config;
            return false;
        }
        file.close();

        QProcessEnvironment environment = clientEnvironment();
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (backend == Backend::NestedInXvfb) {
            if (!startXvfb(why))
                return false;
            environment.insert(QStringLiteral("DISPLAY"), m_xDisplay);
        }
        m_weston.setProcessEnvironment(environment);
        m_weston.setWorkingDirectory(runtimeDir());
        m_weston.setProcessChannelMode(QProcess::MergedChannels);
        m_weston.setStandardOutputFile(logPath());
        m_weston.start(QStringLiteral("weston"),
            {backend == Backend::Headless ? QStringLiteral("--backend=headless-backend.so")
                                          : QStringLiteral("--backend=x11-backend.so"),
                QStringLiteral("--use-pixman"), QStringLiteral("--debug"),
                QStringLiteral("--idle-time=0"), QStringLiteral("--socket=") + socketName(),
                QStringLiteral("--width=%1").arg(ScreenSize.width()),
                QStringLiteral("--height=%1").arg(ScreenSize.height()),
                QStringLiteral("--config=") + config});
        if (!m_weston.waitForStarted(5000)) {
            *why = QStringLiteral("weston did not start: ") + m_weston.errorString();
            return false;
        }
        const QString socket = runtimeDir() + '/' + socketName();
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(socket)) {
            if (ended(m_weston) || timer.elapsed() > ShowTimeoutMs) {
                *why = QStringLiteral("weston made no socket: ") + log();
                return false;
            }
            QThread::msleep(20);
        }
        // The socket is there before the output is: the first screenshot that arrives is the
        // sign that the compositor draws.
        while (screenshot().isNull()) {
            if (ended(m_weston) || timer.elapsed() > ShowTimeoutMs) {
                *why = QStringLiteral("weston answered no screenshot: ") + log();
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }

    bool running() { return !ended(m_weston); }

    // Types keys (xdotool's names, "ctrl+v") at the Wayland client that has the keyboard focus,
    // through the X server Weston is nested in. The pointer stands over Weston's window, where
    // the X server sends the keys when no window manager gives the focus.
    bool type(const QString &keys)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_xDisplay);
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment);
        xdotool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xdotool.start(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("5"),
                QString::number(ScreenSize.height() - 5), QStringLiteral("key"), keys});
        if (!xdotool.waitForFinished(10000)) {
            stop(xdotool);
            return false;
        }
        return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    }

    // The whole output in device pixels, through weston-screenshooter, which writes it into its
    // working folder; a null image when it failed.
    QImage screenshot()
    {
        QTemporaryDir shots(runtimeDir() + QStringLiteral("/shot-XXXXXX"));
        if (!shots.isValid())
            return {};
        QProcess shooter;
        shooter.setProcessEnvironment(clientEnvironment());
        shooter.setWorkingDirectory(shots.path());
        shooter.setProcessChannelMode(QProcess::MergedChannels);
        shooter.start(QStringLiteral("weston-screenshooter"), {});
        if (!shooter.waitForFinished(10000)) {
            stop(shooter);
            return {};
        }
        if (shooter.exitStatus() != QProcess::NormalExit || shooter.exitCode() != 0)
            return {};
        const QStringList files =
            QDir(shots.path()).entryList({QStringLiteral("wayland-screenshot-*.png")});
        if (files.size() != 1)
            return {};
        return QImage(shots.filePath(files.first())).convertToFormat(QImage::Format_RGB32);
    }

    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(4000))
                                              : QString();
    }

private:
    QString logPath() const { return runtimeDir() + QStringLiteral("/weston.log"); }

    // An X server of Weston's own, on a display number it chooses itself and tells on its output.
    bool startXvfb(QString *why)
    {
        m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_xvfb.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("%1x%2x24").arg(ScreenSize.width()).arg(ScreenSize.height())});
        QElapsedTimer timer;
        timer.start();
        QByteArray number;
        while (!number.endsWith('\n')) {
            if (ended(m_xvfb) || timer.elapsed() > ShowTimeoutMs) {
                *why = QStringLiteral("Xvfb did not start: ") + m_xvfb.errorString();
                return false;
            }
            m_xvfb.waitForReadyRead(100);
            number += m_xvfb.readAll();
        }
        m_xDisplay = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return true;
    }

    QTemporaryDir m_runtime;
    QProcess m_xvfb;
    QString m_xDisplay;
    QProcess m_weston;
};

// The CPU time a process's main thread and all its other threads have used, in clock ticks.
struct ThreadTimes
{
    qint64 main = 0;
    qint64 others = 0;
};

ThreadTimes threadTimes(qint64 pid)
{
    ThreadTimes times;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + '/' + task + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue; // a thread that has just ended
        // After the name in parentheses, which may hold blanks: utime and stime are fields 14
        // and 15 of the line, the 12th and 13th after it.
        const QByteArray line = file.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
        (task.toLongLong() == pid ? times.main : times.others) += ticks;
    }
    return times;
}

// Runs wl-paste with arguments as a client of weston; what it wrote, nullopt when it failed.
std::optional<QByteArray> runWlPaste(const Weston &weston, const QStringList &arguments)
{
    QProcess paste;
    paste.setProcessEnvironment(weston.clientEnvironment());
    paste.start(QStringLiteral("wl-paste"), arguments);
    if (!paste.waitForFinished(ShowTimeoutMs)) {
        stop(paste);
        return std::nullopt;
    }
    if (paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0)
        return std::nullopt;
    return paste.readAllStandardOutput();
}

// An icon whose left part is opaque, the middle half transparent and the rest transparent.
QImage translucentIcon()
{
    QImage icon(60, 40, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const int alpha = x < 20 ? 255 : x < 40 ? 128 : 0;
            icon.setPixel(x, y, qRgba(x * 4, 255 - y * 6, 90 + x, alpha));
        }
    }
    return icon;
}

} // namespace

class tst_Wayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pictureAtOneToOne_data();
    void pictureAtOneToOne();
    void pasteFromWlCopy();
    void copyToWlPaste_data();
    void copyToWlPaste();

private:
    // Why this machine cannot type at Pelorin on Wayland; empty when it can.
    static QString missingTypists();
    // Starts pelorin on the compositor with the given arguments.
    bool startPelorin(const QStringList &arguments, QString *why);
    QString pelorinOutput();
    // Polls until a screenshot holds the whole picture at 1:1; the last screenshot in shot.
    std::optional<QPoint> waitForPicture(const QImage &picture, QImage *shot);
    // Keeps a screenshot of a failed case for a person to look at.
    void keep(const QImage &shot);

    QString m_missing;
    QTemporaryDir m_files;
    std::optional<Weston> m_weston;
    std::optional<QProcess> m_pelorin;
    std::optional<QProcess> m_copier;
};

void tst_Wayland::initTestCase()
{
    m_missing = missingPieces();
    QVERIFY(m_files.isValid());
}

void tst_Wayland::init()
{
    m_weston.emplace();
    m_pelorin.emplace();
    m_copier.emplace();
}

// Whatever happened in the case, every process it started ends here, by its pid.
void tst_Wayland::cleanup()
{
    if (m_pelorin)
        stop(*m_pelorin);
    m_pelorin.reset();
    if (m_copier)
        stop(*m_copier);
    m_copier.reset();
    m_weston.reset();
}

bool tst_Wayland::startPelorin(const QStringList &arguments, QString *why)
{
    QProcessEnvironment environment = m_weston->clientEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_files.filePath("cache"));
    m_pelorin->setProcessEnvironment(environment);
    m_pelorin->setWorkingDirectory(m_files.path());
    m_pelorin->setProcessChannelMode(QProcess::MergedChannels);
    m_pelorin->setStandardOutputFile(m_weston->runtimeDir() + QStringLiteral("/pelorin.log"));
    m_pelorin->start(pelorinBinary(), arguments);
    if (!m_pelorin->waitForStarted(5000)) {
        *why = QStringLiteral("pelorin did not start: ") + m_pelorin->errorString();
        return false;
    }
    return true;
}

QString tst_Wayland::pelorinOutput()
{
    QFile file(m_weston->runtimeDir() + QStringLiteral("/pelorin.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(4000))
                                          : QString();
}

std::optional<QPoint> tst_Wayland::waitForPicture(const QImage &picture, QImage *shot)
{
    QElapsedTimer timer;
    timer.start();
    do {
        *shot = m_weston->screenshot();
        if (const std::optional<QPoint> at = findPicture(*shot, picture))
            return at;
        if (ended(*m_pelorin) || !m_weston->running())
            return std::nullopt;
        QThread::msleep(100);
    } while (timer.elapsed() < ShowTimeoutMs);
    return std::nullopt;
}

void tst_Wayland::keep(const QImage &shot)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelorin-wayland-shot-XXXXXX"));
    dir.setAutoRemove(false);
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    if (!shot.isNull() && shot.save(path))
        qInfo("screenshot kept in %s", qPrintable(path));
}

void tst_Wayland::pictureAtOneToOne_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("scale 1") << 1;
    // Qt draws the picture box in device pixels, and the screenshot is in device pixels: the
    // picture is not scaled up with the rest of the window.
    QTest::newRow("scale 2") << 2;
}

void tst_Wayland::pictureAtOneToOne()
{
    QFETCH(int, scale);
    REQUIRE_WESTON(m_missing);
    QString why;
    QVERIFY2(m_weston->start(scale, &why), qPrintable(why));

    const QImage empty = m_weston->screenshot();
    QCOMPARE(empty.size(), ScreenSize * scale);
    const QImage picture = fixtures::pattern(PictureSize);
    QVERIFY2(!findPicture(empty, picture), "the picture is on screen before Pelorin is");

    const QString path =
        fixtures::writePicture(m_files.filePath("pattern.bmp"), PictureSize, "bmp");
    QVERIFY2(startPelorin({path}, &why), qPrintable(why));
    QImage shot;
    const std::optional<QPoint> at = waitForPicture(picture, &shot);
    if (!at)
        keep(shot);
    QVERIFY2(at,
        qPrintable(QStringLiteral("the whole picture is nowhere on screen at 1:1 (pelorin %1): %2")
                       .arg(ended(*m_pelorin) ? "ended" : "runs", pelorinOutput())));
    QVERIFY2(!ended(*m_pelorin), qPrintable(pelorinOutput()));
}

// A PNG that another program put on the clipboard opens in a new window on Paste (Ctrl+V). Weston
// is nested in an X server here: headless, it has no keyboard to type Ctrl+V with.
void tst_Wayland::pasteFromWlCopy()
{
    REQUIRE_WESTON(m_missing);
    REQUIRE_WESTON(missingTypists());
    QString why;
    QVERIFY2(m_weston->start(1, &why, Weston::Backend::NestedInXvfb), qPrintable(why));

    const QImage picture = fixtures::pattern(PictureSize);
    const QString png = fixtures::writePicture(m_files.filePath("pasted.png"), PictureSize, "png");
    // In the foreground, so that this test ends it by its pid; it offers the picture until then.
    m_copier->setProcessEnvironment(m_weston->clientEnvironment());
    m_copier->setStandardInputFile(png);
    m_copier->setProcessChannelMode(QProcess::ForwardedChannels);
    m_copier->start(QStringLiteral("wl-copy"),
        {QStringLiteral("--foreground"), QStringLiteral("--type"), QStringLiteral("image/png")});
    QVERIFY2(m_copier->waitForStarted(5000), qPrintable(m_copier->errorString()));

    QVERIFY2(startPelorin({}, &why), qPrintable(why));
    // The main window takes the keyboard focus when it is shown; until then, and for a key that
    // came too early, Ctrl+V is typed again. A second paste only opens a second window.
    QElapsedTimer timer;
    timer.start();
    QImage shot;
    std::optional<QPoint> at;
    while (!at && timer.elapsed() < ShowTimeoutMs && !ended(*m_pelorin) && !ended(*m_copier)) {
        QVERIFY(m_weston->type(QStringLiteral("ctrl+v")));
        QElapsedTimer wait;
        wait.start();
        do {
            QThread::msleep(100);
            shot = m_weston->screenshot();
            at = findPicture(shot, picture);
        } while (!at && wait.elapsed() < 2000);
    }
    if (!at)
        keep(shot);
    QVERIFY2(at,
        qPrintable(QStringLiteral("the pasted picture is nowhere on screen at 1:1 (pelorin %1, "
                                  "wl-copy %2): %3")
                       .arg(ended(*m_pelorin) ? "ended" : "runs",
                           ended(*m_copier) ? "ended" : "runs", pelorinOutput())));
}

QString tst_Wayland::missingTypists()
{
    QStringList missing;
    for (const char *program : {"wl-copy", "wl-paste", "Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing << QString::fromLatin1(program);
    }
    return missing.isEmpty() ? QString()
                             : QStringLiteral("cannot type at Pelorin on Wayland here, missing: ") +
            missing.join(QStringLiteral(", "));
}

void tst_Wayland::copyToWlPaste_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("format");
    // Whether making its PNG is work enough to weigh the main thread's share of the paste
    // against it.
    QTest::addColumn<bool>("large");
    QTest::newRow("photo") << fixtures::photo(QSize(4000, 3000)) << "bmp" << true;
    QTest::newRow("translucent icon") << translucentIcon() << "ico" << false;
}

// A picture copied here (Ctrl+C) pastes in another program as PNG (wl-paste), pixel for pixel,
// alpha and all, and here again. The PNG is the one made on the workers at the copy: Qt's wayland
// plugin would encode the picture itself, on the main thread, for each request, which for a large
// one keeps the program from answering for seconds. So the main thread's CPU time while the paste
// is served stays below what the workers spent making the PNG.
void tst_Wayland::copyToWlPaste()
{
    QFETCH(QImage, picture);
    QFETCH(QString, format);
    QFETCH(bool, large);
    REQUIRE_WESTON(m_missing);
    REQUIRE_WESTON(missingTypists());
    QString why;
    QVERIFY2(m_weston->start(1, &why, Weston::Backend::NestedInXvfb), qPrintable(why));

    const QString path = m_files.filePath(QStringLiteral("copied.") + format);
    QVERIFY(picture.save(path, format.toLatin1().constData()));
    QVERIFY2(startPelorin({path}, &why), qPrintable(why));
    // Its opaque top-left corner, which stands on screen as it is once the window shows.
    const QImage corner = picture.copy(0, 0, 20, 40).convertToFormat(QImage::Format_RGB32);
    QImage shot;
    const std::optional<QPoint> at = waitForPicture(corner, &shot);
    if (!at)
        keep(shot);
    QVERIFY2(at,
        qPrintable(QStringLiteral("the picture is not on screen (pelorin %1): %2")
                       .arg(ended(*m_pelorin) ? "ended" : "runs", pelorinOutput())));

    const qint64 pid = m_pelorin->processId();
    const ThreadTimes beforeCopy = threadTimes(pid);
    // Asked while nothing is on the clipboard, wl-paste takes the keyboard focus and leaves it
    // nowhere: each Ctrl+C goes after Super+Tab, Weston's window switcher, which gives it back.
    QElapsedTimer timer;
    timer.start();
    bool copied = false;
    while (!copied && timer.elapsed() < ShowTimeoutMs && !ended(*m_pelorin)) {
        QVERIFY(m_weston->type(QStringLiteral("super+Tab")));
        QVERIFY(m_weston->type(QStringLiteral("ctrl+c")));
        QThread::msleep(200);
        const std::optional<QByteArray> types =
            runWlPaste(*m_weston, {QStringLiteral("--list-types")});
        copied = types && types->split('\n').contains("image/png");
    }
    QVERIFY2(copied,
        qPrintable(QStringLiteral("no PNG on the clipboard (pelorin %1): %2")
                       .arg(ended(*m_pelorin) ? "ended" : "runs", pelorinOutput())));

    const ThreadTimes beforePaste = threadTimes(pid);
    const std::optional<QByteArray> png = runWlPaste(*m_weston,
        {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("image/png")});
    const ThreadTimes afterPaste = threadTimes(pid);
    QVERIFY2(png, "wl-paste got no PNG");
    const QImage pasted = QImage::fromData(*png, "PNG");
    QVERIFY2(!pasted.isNull(), "what wl-paste got is no PNG");
    QCOMPARE(pasted.hasAlphaChannel(), picture.hasAlphaChannel());
    // Premultiplied: the colour under a transparent pixel is nothing a program may rely on.
    const QImage::Format exact =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QCOMPARE(pasted.convertToFormat(exact), picture.convertToFormat(exact));
    if (large) {
        const qint64 serving = afterPaste.main - beforePaste.main;
        const qint64 making = afterPaste.others - beforeCopy.others;
        QVERIFY2(serving < making,
            qPrintable(QStringLiteral("the main thread used %1 ticks of CPU serving the paste, the "
                                      "other threads %2 since the copy")
                           .arg(serving)
                           .arg(making)));
    }

    // Pasted here again (Ctrl+V), the copy opens in a second window. A second Paste only opens
    // a third window.
    std::optional<QPoint> again;
    timer.restart();
    while (!again && timer.elapsed() < ShowTimeoutMs && !ended(*m_pelorin)) {
        QVERIFY(m_weston->type(QStringLiteral("super+Tab")));
        QVERIFY(m_weston->type(QStringLiteral("ctrl+v")));
        QElapsedTimer wait;
        wait.start();
        do {
            shot = m_weston->screenshot();
            again = findPicture(shot, corner, {*at});
        } while (!again && wait.elapsed() < 2000);
    }
    if (!again)
        keep(shot);
    QVERIFY2(again,
        qPrintable(QStringLiteral("no second window with the picture (pelorin %1): %2")
                       .arg(ended(*m_pelorin) ? "ended" : "runs", pelorinOutput())));
    QVERIFY2(!ended(*m_pelorin), qPrintable(pelorinOutput()));
}

QTEST_GUILESS_MAIN(tst_Wayland)
#include "tst_wayland.moc"
