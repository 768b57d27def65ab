// Benchmark: 500 photos of one megapixel opened one after the other in one main window, as a user
// opening them one by one would: the time per window, from first to last, and the memory each
// window takes beyond its decoded pixels. With --floor, the same series in the start-up
// benchmark's yardstick: a plain workspace of Qt's, each picture a label in a subwindow of its own.
#include <algorithm>
#include <cstdio>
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
#include "platform/PictureFile.h"
#include "tests/support/Fixtures.h"
#include "viewer/Module1.h"

namespace {

constexpr int Windows = 500;
constexpr int Group = 50;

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

    const bool floor = application.arguments().contains(QStringLiteral("--floor"));
    bench::FloorWindow yardstick;
    MDIForm1 main;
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
    for (int i = 0; i < Windows; ++i) {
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
    const double pixels = double(Windows) * double(platform::loadPicture(file).image.sizeInBytes());

    const std::vector<double> first(ms.begin(), ms.begin() + Group);
    const std::vector<double> last(ms.end() - Group, ms.end());
    std::printf("%d windows of a %dx%d JPEG, opened one after the other and drawn%s\n", Windows,
        size.width(), size.height(), floor ? ", in the yardstick's plain workspace" : "");
    std::printf("per window: %.2f ms for the first %d, %.2f ms for the last %d (%.2f x)\n",
        bench::median(first), Group, bench::median(last), Group,
        bench::median(last) / bench::median(first));
    std::printf("resident memory: %.0f MiB more, of which the decoded pixels %.0f MiB; "
                "%.0f KiB a window beyond them\n",
        (after - before) / 1048576.0, pixels / 1048576.0,
        (after - before - pixels) / Windows / 1024.0);
    return 0;
}
