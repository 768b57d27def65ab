// Benchmark: what checking a 24-megapixel JPEG costs against decoding it whole, with nothing or a
// screenful of it wanted on the way, and what decoding a screenful again from the kept bytes costs,
// at the top left and at the bottom right. djpeg decoding all of it and only its last rows is the
// yardstick, where it is installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Figures.h"
#include "JpegPart.h"
#include "pictures/JpegFile.h"
#include "tests/support/Photo.h"

namespace {

constexpr int Runs = 9;
const QSize PhotoSize(6000, 4000);
const QSize Screen(1920, 1080);

// Prints one row: median, fastest, slowest, and the median as a percentage of `full`, the median
// of loading the whole picture. A median of 30 ms against a `full` of 120 ms prints 25 %; a `full`
// of 0 prints 100 %.
void report(const char *what, const std::vector<double> &ms, double full)
{
    const double median = bench::median(ms);
    std::printf("%-44s %9.1f ms %9.1f ms %9.1f ms %6.0f %%\n", what, median, bench::minimum(ms),
        bench::maximum(ms), full > 0 ? 100 * median / full : 100.0);
}

// Returns the milliseconds of Runs runs of `run`, after one more that is not timed and whose
// result is ignored. A timed run that returns false ends the program, so no row is printed for
// failed work.
std::vector<double> timed(const std::function<bool()> &run)
{
    std::vector<double> ms;
    run(); // warms the page cache and the allocator
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run()) {
            std::printf("failed\n");
            std::exit(1);
        }
        ms.push_back(bench::millisecondsSince(timer));
    }
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    pictures::usePictureMemoryBudget();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    {
        QImageWriter writer(path, "jpeg");
        writer.setQuality(90); // Qt writes 4:2:0, baseline
        if (!writer.write(fixtures::photo(PhotoSize))) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // One descriptor serves each load and check below, run after run, with nothing here rewinding
    // it in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    std::printf("%d x %d baseline 4:2:0 quality 90, %.1f MB; medians of %d runs\n",
        PhotoSize.width(), PhotoSize.height(), double(QFileInfo(path).size()) / 1e6, Runs);
    std::printf("%-44s %12s %12s %12s %8s\n", "", "median", "fastest", "slowest", "of full");

    // Measured first, because the percentages of the later rows refer to its median.
    const std::vector<double> full =
        timed([fd] { return pictures::loadJpeg(fd).error == pictures::LoadError::None; });
    const double fullMs = bench::median(full);
    report("loadJpeg, whole picture", full, fullMs);

    // Lives outside the callable because the two decodeJpeg rows below read its bytes: each run
    // overwrites it and the last result stays. The check must therefore run before them.
    pictures::JpegCheck kept;
    report("checkJpeg, nothing wanted", timed([fd, &kept] {
        kept = pictures::checkJpeg(fd, [](QSize) { return QRect(); }, {});
        return kept.error == pictures::LoadError::None;
    }),
        fullMs);
    report("checkJpeg, top-left 1920 x 1080 wanted", timed([fd] {
        bench::JpegPart part(QRect(QPoint(0, 0), Screen));
        return pictures::checkJpeg(
                   fd, [&part](QSize) { return part.area; }, part.sink())
                   .error == pictures::LoadError::None;
    }),
        fullMs);
    report("decodeJpeg, top-left 1920 x 1080", timed([&kept] {
        bench::JpegPart part(QRect(QPoint(0, 0), Screen));
        return pictures::decodeJpeg(kept.bytes, part.area, part.sink());
    }),
        fullMs);
    report("decodeJpeg, bottom-right 1920 x 1080", timed([&kept] {
        // The photo's last 1920 columns and 1080 rows: the area starts at x = 6000 - 1920 = 4080
        // and y = 4000 - 1080 = 2920.
        bench::JpegPart part(
            QRect(QPoint(PhotoSize.width() - Screen.width(), PhotoSize.height() - Screen.height()),
                Screen));
        return pictures::decodeJpeg(kept.bytes, part.area, part.sink());
    }),
        fullMs);
    std::printf("kept %.1f MB, working memory %.1f MiB\n", double(kept.bytes.size()) / 1e6,
        double(kept.workingBytes) / (1024 * 1024));
    ::close(fd);

    // The yardstick, its start-up included.
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty()) {
        std::printf("djpeg is not installed (libjpeg-turbo-progs): no yardstick\n");
        return 0;
    }
    const auto runDjpeg = [&djpeg, &path](const QStringList &options) {
        // The returned callable keeps its own copy of the options; djpeg and path are locals of
        // main that outlive it, so references do for them.
        return [&djpeg, &path, options] {
            QProcess child;
            child.setStandardOutputFile(QProcess::nullDevice());
            child.start(djpeg, QStringList(options) << path);
            // -1 waits without a time limit. A djpeg that cannot start or exits with an error
            // gives false, which makes timed() end the program.
            return child.waitForFinished(-1) && child.exitCode() == 0;
        };
    };
    report("djpeg, whole picture", timed(runDjpeg({})), fullMs);
    // The range includes both ends, so 3991 of the 4000 rows are skipped and the last 9 remain.
    report("djpeg -skip 0,3990",
        timed(runDjpeg({QStringLiteral("-skip"), QStringLiteral("0,3990")})), fullMs);
    return 0;
}
