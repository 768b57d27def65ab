// Benchmark: 500 photos (--windows N) of one megapixel opened one after the other in one main
// window, as a user opening them one by one would: the time per window, from first to last, and the
// memory each window takes beyond what its picture may hold (its decoded pixels, or the pictures'
// budgets). With --floor, the same series in the start-up benchmark's yardstick: a plain workspace
// of Qt's, each picture a label in a subwindow of its own.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QMdiArea>
#include <QTemporaryDir>

#include "bench/Figures.h"
#include "bench/FloorWindow.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/PictureFile.h"
#include "tests/support/Fixtures.h"
#include "viewer/Module1.h"

namespace {

constexpr int DefaultWindows = 500;
constexpr int Group = 50;

// What PELORIN_PICTURE_BUDGETS lets pictures keep in memory at most: pixels and file bytes
// ("pixels,sources,working", bytes); nullopt when it is not set or not understood.
std::optional<double> budgetedBytes()
{
    const QList<QByteArray> fields = qgetenv("PELORIN_PICTURE_BUDGETS").split(',');
    if (fields.size() != 3)
        return std::nullopt;
    bool pixelsOk = false, sourcesOk = false;
    const double pixels = double(fields[0].trimmed().toLongLong(&pixelsOk));
    const double sources = double(fields[1].trimmed().toLongLong(&sourcesOk));
    if (!pixelsOk || !sourcesOk)
        return std::nullopt;
    return pixels + sources;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication(); // as the program does
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    const QSize size(1000, 1000);
    QImageWriter writer(file, "jpeg");
    writer.setQuality(90);
    if (!writer.write(fixtures::photo(size))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }

    const QStringList arguments = application.arguments();
    const bool floor = arguments.contains(QStringLiteral("--floor"));
    const qsizetype windowsAt = arguments.indexOf(QStringLiteral("--windows"));
    const int windows = windowsAt > 0 && windowsAt + 1 < arguments.size()
        ? std::max(Group, arguments[windowsAt + 1].toInt())
        : DefaultWindows;
    bench::FloorWindow yardstick;
    pictures::Engine engine;
    MDIForm1 main(engine);
    QMdiArea *workspace = floor ? yardstick.workspace : main.workspace();
    const auto open = [&] {
        return floor ? yardstick.open(file) : Module1::OpenPictureFile(main, file) == 0;
    };
    if (floor)
        yardstick.main.show();
    else
        main.show();
    QApplication::processEvents();
    // One window opened and closed first, so that what is made once is not counted per window.
    open();
    QApplication::processEvents();
    workspace->closeAllSubWindows();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const double before = bench::statusMiB("VmRSS:") * 1048576.0;
    std::vector<double> ms;
    for (int i = 0; i < windows; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!open()) {
            std::fprintf(stderr, "window %d did not open\n", i + 1);
            return 1;
        }
        QApplication::processEvents(); // drawn, as the user sees it
        ms.push_back(bench::millisecondsSince(timer));
    }
    const double after = bench::statusMiB("VmRSS:") * 1048576.0;
    const double decoded =
        double(windows) * double(pictures::loadPicture(file).image.sizeInBytes());
    // With budgets set, pictures may hold at most what they allow, when that is less.
    const std::optional<double> budgets = budgetedBytes();
    const double pixels = budgets && !floor ? std::min(*budgets, decoded) : decoded;

    const std::vector<double> first(ms.begin(), ms.begin() + Group);
    const std::vector<double> last(ms.end() - Group, ms.end());
    std::printf("%d windows of a %dx%d JPEG, opened one after the other and drawn%s\n", windows,
        size.width(), size.height(), floor ? ", in the yardstick's plain workspace" : "");
    std::printf("per window: %.2f ms for the first %d, %.2f ms for the last %d (%.2f x)\n",
        bench::median(first), Group, bench::median(last), Group,
        bench::median(last) / bench::median(first));
    std::printf("resident memory: %.0f MiB more, of which %s %.0f MiB; "
                "%.0f KiB a window beyond them\n",
        (after - before) / 1048576.0,
        pixels < decoded ? "the pictures' budgets (pixels and sources)" : "the decoded pixels",
        pixels / 1048576.0, (after - before - pixels) / windows / 1024.0);
    std::printf("resident memory at the end: %.0f MiB; less those, %.0f KiB a window\n",
        after / 1048576.0, (after - pixels) / windows / 1024.0);
    return 0;
}
