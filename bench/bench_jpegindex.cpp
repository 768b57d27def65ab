// Benchmark: the index of a JPEG's data. What building it costs beside the check and beside
// decoding the whole picture (in the process, and djpeg whole and skipping all but its last
// rows), what it takes per megapixel, and what a tile of 512 x 256 near the bottom-right costs
// decoded through it against decoding from the file's start; then the same tile drawn through the
// engine (a request of the picture opened, its decoded pixels let go before each), which decodes
// it through the index the first request far from the top makes.
// Usage: bench_jpegindex [--quick]   (--quick: the 24-megapixel photo only)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Figures.h"
#include "JpegPart.h"
#include "pictures/JpegFile.h"
#include "pictures/JpegIndex.h"
#include "pictures/Engine.h"
#include "pictures/Picture.h"
#include "tests/support/Fixtures.h"

namespace {

const QSize Tile(512, 256);

struct Case
{
    const char *name;
    QSize size;
    fixtures::JpegWriting writing;
};

std::vector<double> timed(int runs, const std::function<bool()> &run)
{
    std::vector<double> ms;
    run(); // warms the page cache and the allocator
    for (int i = 0; i < runs; ++i) {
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

void report(const char *what, const std::vector<double> &ms, double against)
{
    const double median = bench::median(ms);
    std::printf("  %-46s %9.2f ms %9.2f ms %9.2f ms %7.1f %%\n", what, median, bench::minimum(ms),
        bench::maximum(ms), against > 0 ? 100 * median / against : 100.0);
}

void run(const Case &c, const QString &folder)
{
    const QString path = folder + QStringLiteral("/photo.jpg");
    QByteArray bytes = fixtures::jpegWritten(fixtures::photo(c.size), c.writing);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::printf("cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
    }
    const double megapixels = double(c.size.width()) * c.size.height() / 1e6;
    const int runs = megapixels > 50 ? 5 : 9;
    std::printf("%s: %d x %d, %.1f MP, %.1f MB; medians of %d runs\n", c.name, c.size.width(),
        c.size.height(), megapixels, double(bytes.size()) / 1e6, runs);
    std::printf("  %-46s %12s %12s %12s %9s\n", "", "median", "fastest", "slowest", "of whole");

    const QRect picture(QPoint(0, 0), c.size);
    const std::vector<double> whole = timed(runs, [&] {
        return pictures::decodeJpeg(bytes, picture, [](int, const uchar *) { return true; });
    });
    const double wholeMs = bench::median(whole);
    report("decodeJpeg, whole picture (libjpeg)", whole, wholeMs);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    report("checkJpeg, nothing wanted",
        timed(runs,
            [fd] {
                return pictures::checkJpeg(fd, [](QSize) { return QRect(); }, {}).error ==
                    pictures::LoadError::None;
            }),
        wholeMs);
    ::close(fd);

    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (!djpeg.isEmpty()) {
        const auto runDjpeg = [&djpeg, &path](const QStringList &options) {
            return [&djpeg, &path, options] {
                QProcess child;
                child.setStandardOutputFile(QProcess::nullDevice());
                child.start(djpeg, QStringList(options) << path);
                return child.waitForFinished(-1) && child.exitCode() == 0;
            };
        };
        report("djpeg, whole picture", timed(runs, runDjpeg({})), wholeMs);
        const QString skip = QStringLiteral("0,%1").arg(c.size.height() - 11);
        report(qPrintable(QStringLiteral("djpeg -skip %1").arg(skip)),
            timed(runs, runDjpeg({QStringLiteral("-skip"), skip})), wholeMs);
    }

    // Bands of a tile's height, as the tiles would take them.
    std::optional<pictures::JpegIndex> index;
    for (const int rows : {Tile.height() / 16, 1}) {
        std::optional<pictures::JpegIndex> built;
        const std::vector<double> ms = timed(runs, [&] {
            built = pictures::indexJpeg(bytes, rows);
            return built.has_value();
        });
        const int bandRows = rows * built->mcuHeight;
        report(
            qPrintable(QStringLiteral("indexJpeg, bands of %1 rows").arg(bandRows)), ms, wholeMs);
        std::printf("  %-46s %9lld bytes, %.0f bytes/MP, %.2f ns a byte of the file\n",
            qPrintable(QStringLiteral("  its size, %1 bands").arg(built->bandCount())),
            built->bytes(), double(built->bytes()) / megapixels,
            bench::median(ms) * 1e6 / double(bytes.size()));
        if (rows == Tile.height() / 16)
            index = std::move(built);
    }

    const QRect tile(QPoint((c.size.width() / Tile.width() - 1) * Tile.width(),
                         (c.size.height() / Tile.height() - 1) * Tile.height()),
        Tile);
    const std::vector<double> fromStart = timed(runs, [&] {
        bench::JpegPart part(tile);
        return pictures::decodeJpeg(bytes, tile, part.sink());
    });
    const double fromStartMs = bench::median(fromStart);
    std::printf("  tile %d x %d at (%d, %d)%37s %9s\n", tile.width(), tile.height(), tile.left(),
        tile.top(), "", "of start");
    report("decodeJpeg from the file's start (today)", fromStart, fromStartMs);
    const int band = index->bandOf(tile.top());
    report("bandStream of its band",
        timed(runs, [&] { return pictures::bandStream(bytes, *index, band, band).has_value(); }),
        fromStartMs);
    report("decodeJpegBands (the stream and its decode)",
        timed(runs,
            [&] {
                bench::JpegPart part(tile);
                return pictures::decodeJpegBands(bytes, *index, tile, part.sink());
            }),
        fromStartMs);
    // The pixels are the same either way.
    bench::JpegPart expected(tile), got(tile);
    if (!pictures::decodeJpeg(bytes, tile, expected.sink()) ||
        !pictures::decodeJpegBands(bytes, *index, tile, got.sink()) ||
        expected.image != got.image) {
        std::printf("the tile through the index differs\n");
        std::exit(1);
    }

    pictures::Engine engine;
    const pictures::OpenedPicture opened =
        pictures::openPicture(engine, path, [](QSize) { return QRect(); });
    if (opened.error != pictures::LoadError::None) {
        std::printf("cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    const auto request = [&] {
        engine.dropDecodedPixels();
        pictures::TilesInView view;
        QObject receiver;
        QEventLoop loop;
        bool decoded = false;
        opened.picture.request(tile, view, &receiver, [&](bool done) {
            decoded = done;
            loop.quit();
        });
        loop.exec();
        return decoded;
    };
    const quint64 bandsBefore = engine.decodes().bands;
    // The first one without the warm-up of timed(): it makes the index.
    QElapsedTimer first;
    first.start();
    if (!request()) {
        std::printf("failed\n");
        std::exit(1);
    }
    report("the engine's request, the first", {double(first.nsecsElapsed()) / 1e6}, fromStartMs);
    report("the engine's request, again", timed(runs, request), fromStartMs);
    std::printf("  %-46s %9llu of %d\n", "  of them through the index",
        static_cast<unsigned long long>(engine.decodes().bands - bandsBefore), runs + 2);
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    pictures::usePictureMemoryBudget();
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QTemporaryDir dir;
    // Baseline 4:2:0 of quality 90, as cameras and Qt write them; and with a restart marker every
    // MCU row, as some cameras write them.
    const Case cases[] = {
        {"24-MP photo", QSize(6000, 4000), {}},
        {"24-MP photo, restart every MCU row", QSize(6000, 4000), {.restartRows = 1}},
        {"100-MP photo", QSize(12000, 8400), {}},
    };
    for (const Case &c : cases) {
        if (quick && c.size.width() > 6000)
            continue;
        run(c, dir.path());
    }
    return 0;
}
