// Benchmark: where the time of opening one picture goes, in the running program: decoding it
// alone, opening it (decoding it, making its window and fitting the window around it), and
// drawing it the first time, for the five kinds of picture of the start-up benchmark.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMdiArea>
#include <QTemporaryDir>

#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/PictureFile.h"
#include "tests/support/Fixtures.h"
#include "viewer/Module1.h"

namespace {

constexpr int Rounds = 9;

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication(); // as the program does
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QSize size;
        const char *format;
    } cases[] = {
        {"24mp.jpg", QSize(6000, 4000), "jpeg"},
        {"1mp.jpg", QSize(1000, 1000), "jpeg"},
        {"1000x800.bmp", QSize(1000, 800), "bmp"},
        {"640x480.gif", QSize(640, 480), "gif"},
        {"48x48.ico", QSize(48, 48), "ico"},
    };

    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    QApplication::processEvents();
    std::printf("medians of %d rounds, in ms; opening decodes the picture, makes its window and "
                "fits it\n%-14s %9s %9s %12s\n",
        Rounds, "picture", "decode", "open", "first paint");
    for (const auto &c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        // Qt writes no GIF; the test fixtures do.
        bool written = false;
        if (qstrcmp(c.format, "gif") == 0) {
            written = !fixtures::writePicture(file, c.size, c.format).isEmpty();
        } else {
            QImageWriter writer(file, c.format);
            writer.setQuality(90);
            written = writer.write(fixtures::photo(c.size));
        }
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::vector<double> decode, open, paint;
        for (int round = 0; round < Rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            const pictures::LoadedPicture loaded = pictures::loadPicture(file);
            decode.push_back(bench::millisecondsSince(timer));
            if (loaded.image.isNull())
                return 1;

            timer.restart();
            if (Module1::OpenPictureFile(main, file) != 0)
                return 1;
            open.push_back(bench::millisecondsSince(timer));
            timer.restart();
            QApplication::processEvents(); // drawn, as the user sees it
            paint.push_back(bench::millisecondsSince(timer));

            main.workspace()->closeAllSubWindows();
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        std::printf("%-14s %9.2f %9.2f %12.2f\n", c.name, bench::median(decode),
            bench::median(open), bench::median(paint));
    }
    return 0;
}
