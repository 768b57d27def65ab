// Benchmark: 500 photos of one megapixel opened one after the other in one main window, as a user
// opening them one by one would: the time per window, from first to last, and the memory each
// window takes beyond its decoded pixels.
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

    MDIForm1 main;
    main.show();
    QApplication::processEvents();
    // One window opened and closed first, so that what is made once is not counted per window.
    Module1::OpenPictureFile(main, file);
    QApplication::processEvents();
    main.workspace()->closeAllSubWindows();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const double before = bench::statusMiB("VmRSS:") * 1048576.0;
    std::vector<double> ms;
    for (int i = 0; i < Windows; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (Module1::OpenPictureFile(main, file) != 0) {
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
    std::printf("%d windows of a %dx%d JPEG, opened one after the other and drawn\n", Windows,
        size.width(), size.height());
    std::printf("per window: %.2f ms for the first %d, %.2f ms for the last %d (%.2f x)\n",
        bench::median(first), Group, bench::median(last), Group,
        bench::median(last) / bench::median(first));
    std::printf("resident memory: %.0f MiB more, of which the decoded pixels %.0f MiB; "
                "%.0f KiB a window beyond them\n",
        (after - before) / 1048576.0, pixels / 1048576.0,
        (after - before - pixels) / Windows / 1024.0);
    return 0;
}
