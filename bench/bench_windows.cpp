// Benchmark: with 200 picture windows open, the time of one Next and one Back (the activation
// and its size report) and of Close All.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMdiArea>
#include <QMenuBar>
#include <QTemporaryDir>

#include "pictures/Engine.h"
#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "platform/StatusBar.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"
#include "tests/support/Windows.h"

namespace {

constexpr int Windows = 200;
constexpr int Steps = 100;
constexpr int CloseRounds = 5;

struct Figures
{
    std::vector<double> handler; // until the command returns
    std::vector<double> painted; // until the event loop has also drawn the result
};

QAction *item(MDIForm1 &main, const char *name)
{
    auto *form = qobject_cast<Form1 *>(main.ActiveForm());
    return form ? fixtures::pictureMenuItem(form, name) : nullptr;
}

// The windows that closed are deleted as the event loop would delete them; processEvents()
// alone leaves deferred deletions waiting.
void settle()
{
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens windows until there are count of them; the time per window, in milliseconds.
double openWindows(MDIForm1 &main, const QString &path, int count)
{
    QElapsedTimer timer;
    timer.start();
    const qsizetype before = main.workspace()->subWindowList().size();
    for (qsizetype i = before; i < count; ++i)
        Module1::OpenPictureFile(main, path);
    settle();
    return bench::millisecondsSince(timer) / double(count - before);
}

void time(MDIForm1 &main, const char *command, Figures &figures)
{
    QAction *action = item(main, command);
    QElapsedTimer timer;
    timer.start();
    action->trigger();
    figures.handler.push_back(bench::millisecondsSince(timer));
    settle();
    figures.painted.push_back(bench::millisecondsSince(timer));
}

void print(const char *what, const Figures &figures)
{
    std::printf("%-10s %10.3f ms %10.3f ms %14.3f ms\n", what, bench::median(figures.handler),
        bench::minimum(figures.handler), bench::median(figures.painted));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication(); // as the program does
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.bmp"));
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(path, "bmp");

    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    QApplication::processEvents();
    // Opening grows linearly when the time per window stays the same from 50 windows to 200.
    std::vector<double> first50, upTo200;
    for (int round = 0; round < CloseRounds; ++round) {
        first50.push_back(openWindows(main, path, 50));
        upTo200.push_back(openWindows(main, path, Windows));
        if (round + 1 < CloseRounds) {
            main.workspace()->closeAllSubWindows();
            settle();
        }
    }
    if (main.workspace()->subWindowList().size() != Windows) {
        std::fprintf(stderr, "could not open %d windows\n", Windows);
        return 1;
    }

    Figures next, back, closeAll;
    for (int i = 0; i < Steps; ++i) {
        time(main, "mViewNext", next);
        time(main, "mViewBack", back);
    }
    for (int round = 0; round < CloseRounds; ++round) {
        if (round > 0)
            openWindows(main, path, Windows);
        time(main, "mFileCloseAll", closeAll);
        if (!main.workspace()->subWindowList().isEmpty()) {
            std::fprintf(stderr, "Close All left windows open\n");
            return 1;
        }
    }

    std::printf("%d picture windows, platform %s; %d steps each way, Close All %d times\n", Windows,
        qPrintable(QGuiApplication::platformName()), Steps, CloseRounds);
    std::printf("%-10s %13s %13s %17s\n", "command", "median", "fastest", "median, drawn");
    print("Next", next);
    print("Back", back);
    print("Close All", closeAll);
    std::printf("opening: %.3f ms a window for the first 50, %.3f ms for windows 51 to %d "
                "(medians of %d rounds)\n",
        bench::median(first50), bench::median(upTo200), Windows, CloseRounds);
    return 0;
}
