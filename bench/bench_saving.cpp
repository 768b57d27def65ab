// Benchmark: saving a 24-megapixel picture as a bitmap beside dd writing as many bytes, Save of a
// window showing a 24-megapixel photo beside dd copying the bitmap it wrote, the time from Paste of
// a 24-megapixel PNG that xclip offers until its window shows it, and the time from Copy of a
// 24-megapixel photo until xclip has it as PNG, with the longest the program's event loop stood
// still meanwhile.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/BitmapFile.h"
#include "platform/Clipboard.h"
#include "platform/PictureBox.h"
#include "tests/support/Photo.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

namespace {

constexpr int Runs = 5;
constexpr int WindowSaveRuns = 7;
// Budgets in which a 24-megapixel picture's pixels cannot stay: they are let go once drawn.
const char *const TinyBudgets = "1048576,1048576,1073741824";
const QSize PictureSize(6000, 4000);
constexpr int Marker = 64; // a solid magenta block at the top-left, to find on screen
constexpr int Probe = 16;
constexpr int TimeoutMs = 60000;

// Noise over a gradient, so that the PNG compresses and decodes like a photo, with the marker.
QImage makePicture()
{
    QImage image = fixtures::photo(PictureSize, {7, 32, false});
    for (int y = 0; y < Marker; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + Marker, qRgb(255, 0, 255));
    }
    return image;
}

std::optional<double> timeProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(TimeoutMs) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
            process.readAllStandardError().constData());
        return std::nullopt;
    }
    return bench::millisecondsSince(timer);
}

void benchSave(const QImage &picture, const QString &folder)
{
    pictures::Engine engine;
    const pictures::OpaqueImage image {
        pictures::pictureFromImage(engine, picture), qRgb(240, 240, 240), picture.size()};
    const qint64 bytes = pictures::bitmapFileSize(picture.size());
    const QString bitmap = folder + QStringLiteral("/picture.bmp");
    const QString raw = folder + QStringLiteral("/dd.out");
    std::vector<double> saves, dds, extra;
    for (int run = 0; run < Runs; ++run) {
        QFile::remove(bitmap);
        QFile::remove(raw);
        const double before = bench::statusMiB("VmRSS:");
        bench::resetPeak();
        QElapsedTimer timer;
        timer.start();
        QString reason;
        if (!pictures::SavePicture(image, bitmap, &reason)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(reason));
            return;
        }
        saves.push_back(bench::millisecondsSince(timer));
        extra.push_back(bench::statusMiB("VmHWM:") - before);
        const std::optional<double> dd = timeProcess(QStringLiteral("dd"),
            {"if=/dev/zero", "of=" + raw, "bs=1M", "count=" + QString::number(bytes),
                "iflag=count_bytes", "conv=fsync", "status=none"});
        if (!dd)
            return;
        dds.push_back(*dd);
    }
    QFile::remove(bitmap);
    QFile::remove(raw);
    std::printf("Save of %dx%d as a bitmap (%.1f MB) in %s, %d runs:\n", picture.width(),
        picture.height(), double(bytes) / 1e6, qPrintable(folder), Runs);
    std::printf(
        "  save            median %7.1f ms   fastest %7.1f ms   extra peak memory %.1f MiB\n",
        bench::median(saves), bench::minimum(saves), bench::median(extra));
    std::printf("  dd conv=fsync   median %7.1f ms   fastest %7.1f ms\n", bench::median(dds),
        bench::minimum(dds));
    std::printf("  save / dd       %.2f\n", bench::median(saves) / bench::median(dds));
}

// Lets the event loop run for a while, so that whatever the program does once a window is drawn
// (or on a timer after that) is done before the next step.
void letRun(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Save (Module1::SavePictureWindow) of a window showing the picture opened from a JPEG, which
// writes the bitmap beside it, and in the same runs dd copying that bitmap to another file of the
// same folder; both end on the disk (fsync).
void benchWindowSave(const QImage &picture, const QString &folder)
{
    const QString jpeg = folder + QStringLiteral("/window.jpg");
    const QString bitmap = folder + QStringLiteral("/window.bmp");
    const QString copy = folder + QStringLiteral("/window-dd.bmp");
    if (!picture.save(jpeg, "jpeg", 90)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(jpeg));
        return;
    }
    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    if (Module1::OpenPictureFile(main, jpeg) != 0) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(jpeg));
        return;
    }
    auto *form = qobject_cast<Form1 *>(main.ActiveForm());
    std::vector<double> saves, dds;
    for (int run = 0; run < WindowSaveRuns; ++run) {
        QFile::remove(bitmap);
        QFile::remove(copy);
        letRun(200); // drawn, and whatever is let go after that let go
        QElapsedTimer timer;
        timer.start();
        Module1::FileReport report;
        if (Module1::SavePictureWindow(*form, &report) != 0) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(report.reason));
            return;
        }
        saves.push_back(bench::millisecondsSince(timer));
        const std::optional<double> dd = timeProcess(QStringLiteral("dd"),
            {"if=" + bitmap, "of=" + copy, "bs=1M", "conv=fsync", "status=none"});
        if (!dd)
            return;
        dds.push_back(*dd);
    }
    const qint64 bytes = QFileInfo(bitmap).size();
    form->Unload();
    QFile::remove(bitmap);
    QFile::remove(copy);
    QFile::remove(jpeg);
    const QByteArray budgets = qgetenv("PELORIN_PICTURE_BUDGETS");
    std::printf("Save of a window showing a %dx%d JPEG, as a bitmap (%.1f MB) in %s, %d runs%s:\n",
        picture.width(), picture.height(), double(bytes) / 1e6, qPrintable(folder), WindowSaveRuns,
        budgets.isEmpty() ? ""
                          : qPrintable(QStringLiteral(", PELORIN_PICTURE_BUDGETS=%1")
                                           .arg(QString::fromLatin1(budgets))));
    std::printf("  save            median %7.1f ms   fastest %7.1f ms\n", bench::median(saves),
        bench::minimum(saves));
    std::printf("  dd of its file  median %7.1f ms   fastest %7.1f ms\n", bench::median(dds),
        bench::minimum(dds));
    std::printf("  save / dd       %.2f\n", bench::median(saves) / bench::median(dds));
}

// xclip owning the clipboard with one file in one format, for as long as it lives.
class ClipboardOwner
{
public:
    explicit ClipboardOwner(const QString &file)
    {
        m_xclip.start(QStringLiteral("xclip"),
            {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file});
        m_xclip.waitForStarted();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < TimeoutMs && m_xclip.state() == QProcess::Running) {
            QProcess targets;
            targets.start(
                QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "TARGETS"});
            targets.waitForFinished(5000);
            if (targets.readAllStandardOutput().contains("image/png")) {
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
    bool owns() const { return m_owns; }

private:
    QProcess m_xclip;
    bool m_owns = false;
};

bool markerAt(const QImage &shot)
{
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            if (qRed(c) < 220 || qGreen(c) > 40 || qBlue(c) < 220)
                return false;
        }
    }
    return !shot.isNull();
}

void benchPaste(const QImage &picture, const QString &folder)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("Paste: needs an X display (run under xvfb-run)\n");
        return;
    }
    const QString png = folder + QStringLiteral("/offered.png");
    if (!picture.save(png, "png", 50)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
        return;
    }
    ClipboardOwner owner(png);
    if (!owner.owns()) {
        std::fprintf(stderr, "xclip did not take the clipboard\n");
        return;
    }
    QFile file(png);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();

    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    main.activateWindow();
    QScreen *screen = QGuiApplication::primaryScreen();
    std::vector<double> returned, shown, transfer, decode;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (Module1::PasteClipboardPicture(main) != 0) {
            std::fprintf(stderr, "paste failed\n");
            return;
        }
        returned.push_back(bench::millisecondsSince(timer));
        auto *form = qobject_cast<Form1 *>(main.ActiveForm());
        if (!form || form->Picture1->picture().size() != picture.size()) {
            std::fprintf(stderr, "paste made no window with the picture\n");
            return;
        }
        const QPoint at = form->Picture1->mapToGlobal(
            QPoint(platform::PictureBox::BorderPixels, platform::PictureBox::BorderPixels));
        bool seen = false;
        while (!seen && timer.elapsed() < TimeoutMs) {
            QApplication::processEvents();
            seen = markerAt(screen->grabWindow(0, at.x(), at.y(), Probe, Probe).toImage());
        }
        if (!seen) {
            std::fprintf(stderr, "the pasted picture did not show\n");
            return;
        }
        shown.push_back(bench::millisecondsSince(timer));
        form->Unload();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The parts for comparison: the transfer alone (xclip reading the clipboard), and
        // decoding the PNG in memory.
        if (const std::optional<double> ms = timeProcess(
                QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"}))
            transfer.push_back(*ms);
        timer.restart();
        if (QImage::fromData(bytes, "PNG").isNull()) {
            std::fprintf(stderr, "cannot decode the PNG\n");
            return;
        }
        decode.push_back(bench::millisecondsSince(timer));
    }
    std::printf("Paste of a %dx%d PNG (%.1f MB) offered by xclip, %d runs:\n", picture.width(),
        picture.height(), double(bytes.size()) / 1e6, Runs);
    std::printf("  Paste returns   median %7.1f ms   fastest %7.1f ms\n", bench::median(returned),
        bench::minimum(returned));
    std::printf("  picture shown   median %7.1f ms   fastest %7.1f ms\n", bench::median(shown),
        bench::minimum(shown));
    std::printf("  for comparison: xclip -o to /dev/null median %.1f ms, PNG decode in memory "
                "median %.1f ms\n",
        bench::median(transfer), bench::median(decode));
}

// Copy of the photo as opened from a JPEG (held as RGB888), then as soon as it is on the
// clipboard what a clipboard manager does: xclip asks for it as PNG. Meanwhile a timer ticks as
// often as it can; the longest gap between two ticks is the longest the program did not answer
// input.
void benchCopy(const QImage &picture, const QString &folder)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("Copy: needs an X display (run under xvfb-run)\n");
        return;
    }
    const QString jpeg = folder + QStringLiteral("/copied.jpg");
    const QString pasted = folder + QStringLiteral("/pasted.png");
    if (!picture.save(jpeg, "jpeg", 90)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(jpeg));
        return;
    }
    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    main.activateWindow();
    QElapsedTimer wait;
    wait.start();
    while (QApplication::activeWindow() != &main && wait.elapsed() < TimeoutMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (Module1::OpenPictureFile(main, jpeg) != 0) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(jpeg));
        return;
    }
    auto *form = qobject_cast<Form1 *>(main.ActiveForm());
    const QImage shown = form->Picture1->picture().toImage();
    std::vector<double> copied, arrived, gaps;
    QByteArray png;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer tick;
        double longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, bench::millisecondsSince(tick));
            tick.restart();
        });
        QElapsedTimer timer;
        timer.start();
        tick.start();
        if (Module1::CopyActivePicture(main) != 0) {
            std::fprintf(stderr, "copy failed\n");
            return;
        }
        ticker.start(1);
        // The picture is decoded on a worker and lands on the clipboard in a later pass.
        while (!platform::ClipboardOffersPicture() && timer.elapsed() < TimeoutMs)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        copied.push_back(bench::millisecondsSince(timer));
        QProcess xclip;
        xclip.setStandardOutputFile(pasted);
        xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"});
        while (xclip.state() != QProcess::NotRunning && timer.elapsed() < TimeoutMs)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        ticker.stop();
        longest = std::max(longest, bench::millisecondsSince(tick));
        if (xclip.exitCode() != 0 || xclip.exitStatus() != QProcess::NormalExit) {
            std::fprintf(stderr, "xclip -o failed\n");
            return;
        }
        arrived.push_back(bench::millisecondsSince(timer));
        gaps.push_back(longest);
        // Another program takes the clipboard, so that the next Copy starts afresh.
        QGuiApplication::clipboard()->clear();
        QApplication::processEvents();
    }
    QFile file(pasted);
    file.open(QIODevice::ReadOnly);
    png = file.readAll();
    const QImage back = QImage::fromData(png, "PNG");
    const bool same = !back.isNull() &&
        back.convertToFormat(QImage::Format_RGB32) == shown.convertToFormat(QImage::Format_RGB32);
    std::printf("Copy of a %dx%d photo (held as %s), then xclip -o -t image/png, %d runs:\n",
        shown.width(), shown.height(),
        shown.format() == QImage::Format_RGB888 ? "RGB888" : "32 bits a pixel", Runs);
    std::printf("  on the clipboard median %6.1f ms   slowest %7.1f ms\n", bench::median(copied),
        bench::maximum(copied));
    std::printf("  PNG arrived     median %7.1f ms   slowest %7.1f ms   (%.1f MB, %s pixels)\n",
        bench::median(arrived), bench::maximum(arrived), double(png.size()) / 1e6,
        same ? "the same" : "NOT the same");
    std::printf("  longest pause of the event loop meanwhile: median %7.1f ms   slowest %7.1f ms\n",
        bench::median(gaps), bench::maximum(gaps));
    form->Unload();
}

} // namespace

int main(int argc, char **argv)
{
    // Words name the parts to run (all when none does); --released runs in budgets that cannot
    // keep the picture's pixels, set before anything reads them; anything else is the folder.
    const QStringList parts {"save", "window", "paste", "copy"};
    QStringList chosen;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--released"))
            qputenv("PELORIN_PICTURE_BUDGETS", TinyBudgets);
        else if (parts.contains(argument))
            chosen.append(argument);
        else
            folder = argument;
    }
    if (chosen.isEmpty())
        chosen = parts;
    QApplication app(argc, argv);
    setUpApplication(); // as the program does
    // Saving goes to the folder given, or to the temporary folder.
    QTemporaryDir dir(folder.isEmpty() ? QString() : folder + QStringLiteral("/bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QImage picture = makePicture();
    if (chosen.contains(QLatin1String("save")))
        benchSave(picture, dir.path());
    if (chosen.contains(QLatin1String("window")))
        benchWindowSave(picture, dir.path());
    if (chosen.contains(QLatin1String("paste")))
        benchPaste(picture, dir.path());
    if (chosen.contains(QLatin1String("copy")))
        benchCopy(picture, dir.path());
    return 0;
}
