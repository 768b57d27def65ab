// Benchmark: printing a 24-megapixel picture through a real print queue: the time until the job
// is in the queue, the size of the job, and how much memory printing takes beyond the picture;
// and the time the print preview takes to compose its page of it.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include "pictures/Engine.h"
#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "print/PreViewDlg.h"
#include "tests/support/PrivateCups.h"
#include "viewer/Module1.h"

namespace {

constexpr int Rounds = 5;

// A photo-like JPEG: noise over a gradient, quality 90.
QString writePhoto(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-24, 24);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = noise(random);
            line[x] = qRgb(std::clamp(x * 255 / width + n, 0, 255),
                std::clamp(y * 255 / height + n, 0, 255), std::clamp(128 + n, 0, 255));
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setUpApplication(); // as the program does
    // Before anything asks for a printer: only this server of its own is used.
    fixtures::PrivateCups cups;
    QString why;
    if (!cups.start(&why)) {
        std::fprintf(stderr, "bench_print: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    const QString photo = writePhoto(dir.filePath(QStringLiteral("photo.jpg")), 6000, 4000);

    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    if (Module1::OpenPictureFile(main, photo) != 0) {
        std::fprintf(stderr, "bench_print: the picture did not open\n");
        return 1;
    }
    QApplication::processEvents();
    std::printf("24-megapixel picture (6000 x 4000, %.1f MiB as a file, %.0f MiB decoded)\n",
        double(QFileInfo(photo).size()) / (1 << 20), 6000.0 * 4000 * 4 / (1 << 20));

    std::vector<double> times;
    std::vector<double> sizes;
    std::vector<double> extra;
    for (int round = 0; round < Rounds; ++round) {
        const double resident = bench::statusMiB("VmRSS:");
        bench::resetPeak();
        QElapsedTimer timer;
        timer.start();
        Module1::PrintActivePicture(main);
        times.push_back(bench::millisecondsSince(timer));
        extra.push_back(bench::statusMiB("VmHWM:") - resident);
        const QList<int> jobs = cups.jobs();
        if (jobs.size() != round + 1) {
            std::fprintf(stderr, "bench_print: no job reached the queue\n");
            return 1;
        }
        sizes.push_back(double(QFileInfo(cups.document(jobs.last())).size()) / (1 << 20));
    }
    std::printf("print, until the job is in the queue: median %.0f ms, fastest %.0f ms\n",
        bench::median(times), bench::minimum(times));
    std::printf("job size: %.1f MiB\n", bench::median(sizes));
    std::printf("memory beyond the picture while printing: median %.0f MiB, at most %.0f MiB\n",
        bench::median(extra), bench::maximum(extra));

    // The preview composes its page as it is shown.
    PreViewDlg preview(main, [&main] { return Module1::ActivePicture(main); }, {});
    std::vector<double> compose;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        preview.show();
        compose.push_back(bench::millisecondsSince(timer));
        preview.hide();
    }
    std::printf("preview, composing the page: median %.0f ms, fastest %.0f ms\n",
        bench::median(compose), bench::minimum(compose));
    return 0;
}
