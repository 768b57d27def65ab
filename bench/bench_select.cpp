// Benchmark: the Multiple File Select dialog on a folder of 20 000 files, how it answers input
// while a slow folder is read, and OK on 500 selected 1-megapixel JPEGs beside 500 single opens.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMdiArea>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include "pictures/Engine.h"
#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "files/NativeFile.h"
#include "select/FileSelectDlg.h"
#include "tests/support/Fixtures.h"
#include "viewer/Module1.h"

namespace {

// Times two independent parts, and a word on the command line can pick one of them. Each part
// makes its own files under one temporary folder and then makes that subfolder the current
// directory, which is where the dialogs it opens find their files. The measuring functions append
// one figure per round to vectors that the part owns, and the part prints medians once its rounds
// are done. Waiting goes through runUntil(), which also reports how long the event loop was held
// up.
constexpr int ManyFiles = 20000;
constexpr int Subfolders = 100;
constexpr int ShowRounds = 5;
constexpr int Photos = 500;
constexpr int SingleOpens = 21;
constexpr int OkRounds = 3;
constexpr auto SlowRead = std::chrono::seconds(2);

void settle()
{
    // processEvents() called from here leaves deferred deletions waiting, so they are sent by
    // hand. okOnPhotos() counts the workspace's windows, and those of the round before must be
    // gone by then.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until done() holds, and returns the longest that one pass of it took: as
// long as that, input waited for an answer. Gives up after ten seconds.
template<typename Done>
double runUntil(Done done)
{
    // Stays 0 when done() holds at once, since no pass is run then.
    double longest = 0;
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        // Checked only between passes, so one long pass can overrun the limit. The caller still
        // gets the longest pass so far and is not told that the wait was given up.
        if (waited.hasExpired(10000)) {
            std::fprintf(stderr, "gave up waiting\n");
            break;
        }
        QElapsedTimer pass;
        pass.start();
        // Returns at once when nothing is pending, so the loop spins and idle waiting never counts
        // as a long pass.
        QApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, bench::millisecondsSince(pass));
    }
    return longest;
}

bool makeManyFiles(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray native = QFile::encodeName(folder);
    for (int i = 0; i < ManyFiles; ++i) {
        const QByteArray path = native + "/picture " + QByteArray::number(i) + ".jpg";
        // The files stay empty, as only their names are needed here. O_EXCL makes a name that
        // already exists a failure, so success means exactly ManyFiles new files.
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    for (int i = 0; i < Subfolders; ++i) {
        if (!QDir(folder).mkdir(QStringLiteral("folder %1").arg(i)))
            return false;
    }
    return true;
}

// Each showing adds one entry to each vector. Both shown and listed count from before the dialog
// is constructed, so listed includes shown.
struct ShowFigures
{
    std::vector<double> shown; // until the dialog is on screen
    std::vector<double> listed; // until its file list holds every file
    std::vector<double> stall; // the longest pass of the event loop meanwhile
};

void showOnManyFiles(ShowFigures &figures)
{
    QElapsedTimer timer;
    timer.start();
    // OK is not pressed in this function, so the callback only fills the parameter; 0 is what a
    // successful opening returns.
    FileSelectDlg dialog([](const QString &) { return qint16(0); });
    dialog.show();
    double stall = runUntil([&] { return dialog.windowHandle()->isExposed(); });
    figures.shown.push_back(bench::millisecondsSince(timer));
    // The longest pass is taken over both waits, before and after the dialog appears. The
    // constructor and show() run outside runUntil() and count only towards the other two figures.
    stall = std::max(stall, runUntil([&] { return !dialog.isReading(); }));
    figures.listed.push_back(bench::millisecondsSince(timer));
    figures.stall.push_back(stall);
    if (dialog.File1->listCount() != ManyFiles)
        std::fprintf(stderr, "listed %d files, not %d\n", dialog.File1->listCount(), ManyFiles);
}

// Tab, typed again and again while the folder is read: the time until the focus has moved.
void answerWhileSlow(std::vector<double> &answers, double &stall)
{
    fileselect::FolderAccess access = fileselect::systemFolders();
    // A copy of the real listing function, taken before access.files is replaced, so that the slow
    // version calls the real one and not itself.
    const fileselect::ListNames files = access.files;
    access.files = [files](const QString &folder) {
        // Were the folder read on the GUI thread, this sleep would show as an event pass of at
        // least 2000 ms.
        std::this_thread::sleep_for(SlowRead);
        return files(folder);
    };
    FileSelectDlg dialog([](const QString &) { return qint16(0); }, access);
    dialog.show();
    dialog.activateWindow();
    runUntil([&] { return dialog.windowHandle()->isExposed(); });
    // Once the folder list is in, what is still being read is the rest of the dialog's work. The
    // passes of these two waits are not counted.
    runUntil([&] { return !dialog.Dir1->isReading(); });
    stall = 0;
    while (dialog.isReading()) {
        QWidget *before = QApplication::focusWidget();
        QElapsedTimer timer;
        timer.start();
        // With no focus widget the key goes to the dialog itself. The event queue owns the event
        // and delivers it in the first pass of the runUntil() below.
        QCoreApplication::postEvent(before ? before : &dialog,
            new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        stall = std::max(stall, runUntil([&] { return QApplication::focusWidget() != before; }));
        answers.push_back(bench::millisecondsSince(timer));
        // The pause lies outside the timing. A read of 2 s leaves room for about 100 presses at
        // most.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct OkFigures
{
    std::vector<double> all; // OK until the last window is open
    std::vector<double> drawn; // and drawn
    std::vector<double> first100; // per window, windows 1 to 100
    std::vector<double> last100; // per window, windows 401 to 500
    std::vector<double> dialog; // OK's time outside opening the files
};

// Expects the current directory to hold the photos and the workspace to be empty, and leaves the
// workspace empty again for the next round.
void okOnPhotos(MDIForm1 &main, OkFigures &figures)
{
    std::vector<double> each;
    QElapsedTimer perWindow;
    FileSelectDlg dialog([&](const QString &path) {
        // Restarted for each file, so each entry covers one opening and none of the dialog's work
        // between two openings.
        perWindow.start();
        const qint16 result = Module1::OpenPictureFile(main, path);
        each.push_back(bench::millisecondsSince(perWindow));
        return result;
    });
    dialog.show();
    // The list must be complete before Command3 selects from it, or fewer than Photos windows
    // would open.
    runUntil([&] { return !dialog.isReading(); });
    dialog.Command3->click();
    QElapsedTimer timer;
    timer.start();
    // click() runs the connected slots before it returns, so the time read next covers the
    // openings made in them. Selecting the files came before the timer and is not counted.
    dialog.Command1->click();
    figures.all.push_back(bench::millisecondsSince(timer));
    settle();
    figures.drawn.push_back(bench::millisecondsSince(timer));
    if (main.workspace()->subWindowList().size() != Photos)
        std::fprintf(stderr, "opened %lld windows, not %d\n",
            qlonglong(main.workspace()->subWindowList().size()), Photos);
    double opening = 0;
    for (double ms : each)
        opening += ms;
    // If OK took 5000 ms and 500 openings took 9 ms each, 4500 ms went into opening and 500 ms is
    // the dialog's own.
    figures.dialog.push_back(figures.all.back() - opening);
    double first = 0, last = 0;
    for (int i = 0; i < 100 && i < int(each.size()); ++i) {
        first += each[size_t(i)];
        last += each[each.size() - 100 + size_t(i)];
    }
    figures.first100.push_back(first / 100);
    figures.last100.push_back(last / 100);
    main.workspace()->closeAllSubWindows();
    settle();
}

bool runDialogPart(const QTemporaryDir &dir)
{
    const QString many = dir.filePath(QStringLiteral("many"));
    if (!makeManyFiles(many)) {
        std::fprintf(stderr, "cannot make %d files in %s\n", ManyFiles, qPrintable(many));
        return false;
    }
    // The dialogs are given no folder, so this has to come before the first one is constructed.
    QDir::setCurrent(many);
    ShowFigures show;
    for (int round = 0; round < ShowRounds; ++round)
        showOnManyFiles(show);
    std::vector<double> answers;
    double slowStall = 0;
    answerWhileSlow(answers, slowStall);

    std::printf("\nDialog on a folder of %d files and %d subfolders (medians of %d showings)\n",
        ManyFiles, Subfolders, ShowRounds);
    std::printf("  shown                 %9.1f ms\n", bench::median(show.shown));
    std::printf("  file list filled      %9.1f ms\n", bench::median(show.listed));
    std::printf("  longest event pass    %9.1f ms (worst %.1f ms)\n", bench::median(show.stall),
        bench::maximum(show.stall));
    std::printf("While a folder takes %lld s to read\n", qlonglong(SlowRead.count()));
    std::printf("  Tab answered in       %9.1f ms median, %.1f ms at worst (%zu presses)\n",
        bench::median(answers), bench::maximum(answers), answers.size());
    std::printf("  longest event pass    %9.1f ms\n", slowStall);
    return true;
}

bool runOpenPart(const QTemporaryDir &dir)
{
    const QString photos = dir.filePath(QStringLiteral("photos"));
    QDir().mkpath(photos);
    const QString first = photos + QStringLiteral("/photo 000.jpg");
    QImageWriter writer(first, "jpeg");
    writer.setQuality(90);
    if (!writer.write(fixtures::photo(QSize(1000, 1000))))
        return false;
    QFile file(first);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray jpeg = file.readAll();
    // Number 0 is the encoded photo itself, and the others are byte-for-byte copies, so each
    // opening decodes the same data. The number is padded to three digits: 7 gives "photo
    // 007.jpg".
    for (int i = 1; i < Photos; ++i) {
        if (!files::replaceFile(
                photos + QStringLiteral("/photo %1.jpg").arg(i, 3, 10, QLatin1Char('0')), jpeg))
            return false;
    }
    QDir::setCurrent(photos);

    // Declared before the main window, which is built on it, and so destroyed after it.
    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    settle();
    std::vector<double> single;
    // Runs 22 times for 21 counted openings.
    for (int i = 0; i <= SingleOpens; ++i) {
        QElapsedTimer timer;
        timer.start();
        Module1::OpenPictureFile(main, first);
        if (i > 0) // the first one warms up
            single.push_back(bench::millisecondsSince(timer));
        // Closing is not timed, and it gives the next opening an empty workspace again. Drawing is
        // not timed either, so these figures compare with ok.all and not with ok.drawn.
        main.workspace()->closeAllSubWindows();
        settle();
    }
    OkFigures ok;
    for (int round = 0; round < OkRounds; ++round)
        okOnPhotos(main, ok);

    const double one = bench::median(single);
    std::printf("\nOpening 1-megapixel JPEGs\n");
    std::printf("  one, in an empty workspace   %9.2f ms (median of %d)\n", one, SingleOpens);
    std::printf("  %d times that                %9.1f ms\n", Photos, Photos * one);
    // The ratio sets OK against the same number of single openings: with 10 ms for one and 5500 ms
    // for OK it is 5500 / 5000 = 1.10 x.
    std::printf("  OK on %d selected            %9.1f ms (median of %d), %.2f x; drawn %.1f ms\n",
        Photos, bench::median(ok.all), OkRounds, bench::median(ok.all) / (Photos * one),
        bench::median(ok.drawn));
    std::printf("  of which the dialog's own    %9.1f ms\n", bench::median(ok.dialog));
    std::printf("  per window, windows 1-100    %9.2f ms\n", bench::median(ok.first100));
    std::printf(
        "  per window, windows %d-%d  %9.2f ms\n", Photos - 99, Photos, bench::median(ok.last100));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication(); // as the program does
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString start = QDir::currentPath();

    // "dialog" or "open" runs only that part.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Any other word runs neither part: only the platform line is printed and the exit code is 0.
    const bool dialogPart = only.isEmpty() || only == QLatin1String("dialog");
    const bool openPart = only.isEmpty() || only == QLatin1String("open");
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    // A failure here ends the run before the open part starts.
    if (dialogPart && !runDialogPart(dir))
        return 1;
    if (openPart && !runOpenPart(dir))
        return 1;
    // The parts leave the current directory inside the temporary folder, which is removed when dir
    // is destroyed on return.
    QDir::setCurrent(start);
    return 0;
}
