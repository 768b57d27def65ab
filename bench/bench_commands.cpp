// Benchmark: Copy and Save of a window showing a 24-megapixel photo while a list of such photos
// opens in the background (Multiple Open's queue, its checkers holding working memory), under
// several working shares: the longest pass of the event loop from each command until it is done
// (Copy's picture on the clipboard, Save's file written), all of which the user waits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMdiArea>
#include <QTimer>

#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/MemoryBudget.h"
#include "pictures/PictureFile.h"
#include "platform/Clipboard.h"
#include "tests/support/Photo.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"
#include "viewer/OpeningQueue.h"

namespace {

const QSize PhotoSize(6000, 4000);
constexpr int DistinctPhotos = 6;
constexpr int Rounds = 5;

struct Options
{
    int photos = 60;
    std::vector<int> sharesMiB {400, 200, 100};
    QString folder = QStringLiteral("/var/tmp/pelorin-bench-commands");
};

// A few distinct photos, made once and kept between runs, and the list as copies of them.
bool preparePhotos(const Options &options, QString &shown, QStringList &list)
{
    if (!QDir().mkpath(options.folder))
        return false;
    QStringList distinct;
    for (int i = 0; i < DistinctPhotos; ++i) {
        const QString file = options.folder + QStringLiteral("/photo-%1.jpg").arg(i + 1);
        if (!QFileInfo::exists(file)) {
            QImageWriter writer(file + ".part", "jpeg");
            writer.setQuality(90);
            if (!writer.write(fixtures::photo(PhotoSize, {quint32(i + 1), 32, false})) ||
                !QFile::rename(file + ".part", file))
                return false;
        }
        distinct.append(file);
    }
    shown = distinct.first();
    for (int i = 0; i < options.photos; ++i) {
        const QString copy =
            options.folder + QStringLiteral("/list-%1.jpg").arg(i, 3, 10, QChar('0'));
        if (!QFileInfo::exists(copy) && !QFile::copy(distinct[i % DistinctPhotos], copy))
            return false;
        list.append(copy);
    }
    return true;
}

void runEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

constexpr int CommandTimeoutMs = 60000;

struct Passes
{
    double longestMs = -1; // the longest the program could not answer input
    double doneMs = -1; // until done
};

// Runs command from a pass of the event loop of its own, then the loop until done() holds; the
// longest gap between the ticks of a 1 ms timer from the command on, and the time until done.
// -1 when the command failed or was not done in time.
Passes longestPass(const std::function<bool()> &command, const std::function<bool()> &done)
{
    QElapsedTimer clock, pass;
    double longest = 0, until = -1;
    bool started = false, failed = false, finished = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!started || finished)
            return;
        longest = std::max(longest, bench::millisecondsSince(pass));
        pass.restart();
        finished = done();
        if (finished)
            until = bench::millisecondsSince(clock);
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        pass.start();
        started = true;
        failed = !command();
    });
    ticker.start(1);
    while (!failed && !finished && (!started || clock.elapsed() < CommandTimeoutMs))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return finished ? Passes {longest, until} : Passes {};
}

struct Round
{
    Passes copy;
    Passes save;
    bool stillOpening = true; // the list was still opening when both commands ended
};

// One round: the photo shown, the list queued, and once its first window has come (its checkers
// busy), Copy and Save of the photo, each from a pass of the event loop of its own.
Round measureRound(
    const pictures::PictureBudgets &budgets, const QString &shown, const QStringList &list)
{
    Round round;
    pictures::Engine engine(budgets);
    MDIForm1 main(engine);
    main.resize(1200, 900);
    main.show();
    main.activateWindow();
    QElapsedTimer wait;
    wait.start();
    while (QApplication::activeWindow() != &main && wait.elapsed() < 5000)
        runEventsFor(10);
    if (Module1::OpenPictureFile(main, shown) != 0)
        return round;
    auto *form = qobject_cast<Form1 *>(main.ActiveForm());
    if (!form)
        return round;
    main.openingQueue().add(list);
    while (main.workspace()->subWindowList().size() < 2 && !main.openingQueue().isIdle())
        runEventsFor(1);
    main.workspace()->setActiveSubWindow(form);

    // Copied once the picture is on the clipboard, which holds none before.
    platform::ClearClipboard();
    round.copy = longestPass([&] { return Module1::CopyActivePicture(main) == 0; },
        [] { return platform::ClipboardOffersPicture(); });
    runEventsFor(50);
    round.save =
        longestPass([&] { return Module1::SavePictureWindow(*form) == 0; }, [] { return true; });
    round.stillOpening = !main.openingQueue().isIdle();
    runEventsFor(50);
    while (!main.openingQueue().isIdle())
        runEventsFor(10);
    return round;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray a = argv[i];
        if (a == "--photos") {
            options.photos = std::atoi(argv[i + 1]);
        } else if (a == "--shares-mib") {
            options.sharesMiB.clear();
            for (const QByteArray &share : QByteArray(argv[i + 1]).split(','))
                options.sharesMiB.push_back(share.toInt());
        } else if (a == "--folder") {
            options.folder = QString::fromLocal8Bit(argv[i + 1]);
        } else {
            std::fprintf(stderr,
                "usage: bench_commands [--photos N] [--shares-mib 400,200,100] [--folder F]\n");
            return 2;
        }
    }
    pictures::usePictureMemoryBudget();
    QApplication application(argc, argv);
    setUpApplication();
    QString shown;
    QStringList list;
    if (!preparePhotos(options, shown, list)) {
        std::fprintf(stderr, "cannot write the photos in %s\n", qPrintable(options.folder));
        return 1;
    }
    const QString saved =
        QFileInfo(shown).path() + '/' + QFileInfo(shown).completeBaseName() + ".bmp";
    const pictures::PictureBudgets budgets = pictures::pictureBudgets();
    std::printf("Copy and Save of a %dx%d photo while %d open; %d rounds per share\n",
        PhotoSize.width(), PhotoSize.height(), options.photos, Rounds);
    for (int shareMiB : options.sharesMiB) {
        const pictures::PictureBudgets shares {
            budgets.pixels, budgets.sources, qint64(shareMiB) << 20};
        std::vector<double> copies, landings, saves;
        bool stillOpening = true;
        for (int r = 0; r < Rounds; ++r) {
            const Round round = measureRound(shares, shown, list);
            QFile::remove(saved);
            copies.push_back(round.copy.longestMs);
            landings.push_back(round.copy.doneMs);
            saves.push_back(round.save.longestMs);
            stillOpening = stillOpening && round.stillOpening;
        }
        std::printf("working share %4d MiB: Copy median %6.0f ms (%.0f to %.0f) and on the "
                    "clipboard after %.0f ms, Save median %6.0f ms (%.0f to %.0f)%s\n",
            shareMiB, bench::median(copies), bench::minimum(copies), bench::maximum(copies),
            bench::median(landings), bench::median(saves), bench::minimum(saves),
            bench::maximum(saves),
            stillOpening ? "" : "; the list had opened before a command ended in some round");
        std::fflush(stdout);
    }
    return 0;
}
