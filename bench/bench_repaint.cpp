// Benchmark: a picture window whose part in view needs more than the pixel budget. A 1600 x 1000
// photo opens in a main window of 1920 x 1080; then the budget is set to a share of the tiles in
// view, every decoded pixel is let go, and for 3 s it counts the box's paints, the tiles decoded
// and the process's CPU time, and says when the picture was first drawn whole (to 5 ms).
#include <cstdio>

#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTest>

#include "app/Application.h"
#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/MemoryBudget.h"
#include "pictures/Picture.h"
#include "platform/PictureBox.h"
#include "tests/support/Photo.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

namespace {

constexpr int Seconds = 3;

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

double cpuSeconds()
{
    rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
        double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The bytes of the 512 x 256 tiles that the part of the box in view touches, three a pixel.
qint64 tileBytesInView(const platform::PictureBox &box)
{
    const QRect view =
        box.visibleRegion()
            .boundingRect()
            .translated(-platform::PictureBox::BorderPixels, -platform::PictureBox::BorderPixels)
            .intersected(box.picture().rect());
    qint64 bytes = 0;
    for (int y = view.top() / 256 * 256; y <= view.bottom(); y += 256) {
        for (int x = view.left() / 512 * 512; x <= view.right(); x += 512)
            bytes += qint64(QRect(x, y, 512, 256).intersected(box.picture().rect()).width()) *
                QRect(x, y, 512, 256).intersected(box.picture().rect()).height() * 3;
    }
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication();
    const QString folder = QStringLiteral("/var/tmp/pelorin-bench-repaint");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/photo.jpg");
    if (!QFile::exists(file)) {
        QImageWriter writer(file, "jpeg");
        writer.setQuality(90);
        if (!writer.write(fixtures::photo(QSize(1600, 1000)))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }

    pictures::Engine engine;
    MDIForm1 main(engine);
    main.resize(1920, 1080);
    main.show();
    main.activateWindow();
    if (!QTest::qWaitForWindowActive(&main) || Module1::OpenPictureFile(main, file) != 0) {
        std::fprintf(stderr, "the photo did not open\n");
        return 1;
    }
    auto *form = qobject_cast<Form1 *>(main.ActiveForm());
    platform::PictureBox *box = form->Picture1;
    if (!QTest::qWaitFor([box] { return box->drewWhole(); })) {
        std::fprintf(stderr, "the photo was not drawn\n");
        return 1;
    }
    PaintCounter counter;
    box->installEventFilter(&counter);
    const pictures::PictureBudgets budgets = pictures::pictureBudgets();
    const qint64 inView = tileBytesInView(*box);
    std::printf("in view %d x %d, its tiles %.2f MiB\n",
        box->visibleRegion().boundingRect().width(), box->visibleRegion().boundingRect().height(),
        double(inView) / (1 << 20));

    for (const double share : {0.5, 0.9}) {
        engine.setBudgets(
            {qint64(share * double(inView)), budgets.sources, budgets.working});
        engine.dropDecodedPixels();
        counter.paints = 0;
        const quint64 tilesBefore = engine.decodes().tiles;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        double whole = -1;
        box->update();
        while (timer.elapsed() < Seconds * 1000) {
            QTest::qWait(5); // sleeps between events: the CPU time is the program's own
            if (whole < 0 && counter.paints > 0 && box->drewWhole())
                whole = double(timer.nsecsElapsed()) / 1e6;
        }
        std::printf("budget %.1f x the tiles in view: %5d paints, %5llu tiles decoded, %.2f s CPU "
                    "in %d s; ",
            share, counter.paints,
            static_cast<unsigned long long>(engine.decodes().tiles - tilesBefore),
            cpuSeconds() - cpuBefore, Seconds);
        if (whole < 0)
            std::printf("never drawn whole\n");
        else
            std::printf("drawn whole after %.1f ms\n", whole);
    }
    return 0;
}
