// Benchmark: bringing a picture window forward until its picture is drawn. Twenty 24-megapixel
// photos open in one main window; then Next (Space) steps through them, each time from the key
// until the new active window's picture box has drawn every part of the picture it shows. Once
// with the pixels the cache holds, once with all decoded pixels let go before each step, so that
// each window decodes its part in view again from its kept bytes.
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QMdiArea>
#include <QTest>

#include "app/Application.h"
#include "app/MDIForm1.h"
#include "bench/Figures.h"
#include "pictures/Engine.h"
#include "pictures/Picture.h"
#include "platform/PictureBox.h"
#include "tests/support/Photo.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

namespace {

constexpr int Windows = 20;
constexpr int Steps = 40;

// Counts the paints of the picture boxes, so that a step ends at a paint that came after its key.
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication();
    const QString folder = QStringLiteral("/var/tmp/pelorin-bench-forward");
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < Windows; ++i) {
        const QString file = folder + QStringLiteral("/photo%1.jpg").arg(i, 2, 10, QChar('0'));
        if (!QFile::exists(file)) {
            QImageWriter writer(file, "jpeg");
            writer.setQuality(90);
            if (!writer.write(fixtures::photo(QSize(6000, 4000), {quint32(i + 1), 32, false}))) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
        files.append(file);
    }

    pictures::Engine engine;
    MDIForm1 main(engine);
    main.resize(1600, 1000);
    main.show();
    main.activateWindow();
    if (!QTest::qWaitForWindowActive(&main)) {
        std::fprintf(stderr, "the main window did not become active\n");
        return 1;
    }
    main.openingQueue().add(files);
    if (!fixtures::openingsDone(main)) {
        std::fprintf(stderr, "the photos did not open\n");
        return 1;
    }
    QApplication::processEvents();
    PaintCounter counter;
    for (Form1 *form : fixtures::pictureWindows(main))
        form->Picture1->installEventFilter(&counter);

    for (const bool dropped : {false, true}) {
        std::vector<double> times;
        for (int step = 0; step < Steps; ++step) {
            if (dropped)
                engine.dropDecodedPixels();
            const QWidget *before = main.ActiveForm();
            counter.paints = 0;
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(main.windowHandle(), Qt::Key_Space);
            Form1 *form = nullptr;
            for (;;) {
                QApplication::processEvents();
                form = qobject_cast<Form1 *>(main.ActiveForm());
                if (form && form != before && counter.paints > 0 && form->Picture1->drewWhole())
                    break;
                if (timer.elapsed() > 5000) {
                    std::fprintf(stderr, "step %d: not drawn after 5 s (%s, %d paints)\n", step,
                        form == before ? "still the same window" : "another window",
                        counter.paints);
                    return 1;
                }
            }
            times.push_back(bench::millisecondsSince(timer));
        }
        std::printf("%-46s median %6.1f ms, fastest %6.1f, slowest %6.1f\n",
            dropped ? "Next, pixels let go before each step:" : "Next, with the pixels the cache holds:",
            bench::median(times), bench::minimum(times), bench::maximum(times));
    }
    return 0;
}
