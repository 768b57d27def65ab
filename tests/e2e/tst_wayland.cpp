// End to end on Wayland: the real pelorin binary as a native client of a headless Weston of the
// test's own, judged pixel for pixel from the compositor's screenshots.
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

// Where the whole picture stands at 1:1 on the screen: every position whose row matches the
// picture's first row exactly is checked in full.
std::optional<QPoint> findPicture(const QImage &shot, const QImage &picture)
{
    const QRgb first = picture.pixel(0, 0);
    const int w = picture.width();
    for (int y = 0; y + picture.height() <= shot.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x + w <= shot.width(); ++x) {
            if ((row[x] & 0xFFFFFF) != (first & 0xFFFFFF))
                continue;
            bool whole = true;
            for (int py = 0; whole && py < picture.height(); ++py) {
                const auto *screen = reinterpret_cast<const QRgb *>(shot.constScanLine(y + py));
                const auto *source = reinterpret_cast<const QRgb *>(picture.constScanLine(py));
                for (int px = 0; whole && px < w; ++px)
                    whole = (screen[x + px] & 0xFFFFFF) == (source[px] & 0xFFFFFF);
            }
            if (whole)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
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

// A headless Weston with one output of ScreenSize at the given scale, in a runtime folder of its
// own, with the screenshot interface on. Its clients (the desktop shell's panel and background)
// end with it.
class Weston
{
public:
    Weston()
        : m_runtime(QDir::tempPath() + QStringLiteral("/pelorin-wayland-XXXXXX"))
    {
    }
    ~Weston() { stop(m_weston); }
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
    bool start(int scale, QString *why)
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
        m_weston.setProcessEnvironment(environment);
        m_weston.setWorkingDirectory(runtimeDir());
        m_weston.setProcessChannelMode(QProcess::MergedChannels);
        m_weston.setStandardOutputFile(logPath());
        m_weston.start(QStringLiteral("weston"),
            {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                QStringLiteral("--debug"), QStringLiteral("--idle-time=0"),
                QStringLiteral("--socket=") + socketName(),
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

    QTemporaryDir m_runtime;
    QProcess m_weston;
};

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

private:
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
}

// Whatever happened in the case, every process it started ends here, by its pid.
void tst_Wayland::cleanup()
{
    if (m_pelorin)
        stop(*m_pelorin);
    m_pelorin.reset();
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

    const QString path = fixtures::writePicture(m_files.filePath("pattern.bmp"), PictureSize, "bmp");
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

// A PNG that another program put on the clipboard opens in a new window on Paste (Ctrl+V).
void tst_Wayland::pasteFromWlCopy()
{
    REQUIRE_WESTON(m_missing);
    if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty()) {
        const QString missing = QStringLiteral("cannot put a picture on the clipboard, missing: "
                                               "wl-copy (wl-clipboard)");
        if (qEnvironmentVariableIntValue("PELORIN_REQUIRE_WESTON") == 1)
            QFAIL(qPrintable(missing));
        QSKIP(qPrintable(missing));
    }
    // wl-copy can offer the picture, but Paste needs Ctrl+V or a click on the Edit menu, and
    // Weston's headless output has no keyboard and no pointer: its seat has no input devices, and
    // Weston 10 has no protocol through which a client could type at another one.
    QSKIP("Weston's headless output has no input device to type Ctrl+V or click Edit > Paste "
          "with; pasting is tested under X11 in tst_e2e");
}

QTEST_GUILESS_MAIN(tst_Wayland)
#include "tst_wayland.moc"
