// The yardstick of the start-up benchmark: the least a Qt 6 MDI viewer does to show a picture,
// a main window with a blue workspace and one subwindow showing the decoded picture unscaled.
#include <QApplication>
#include <QImageReader>
#include <QScreen>

#include "FloorWindow.h"

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Qt 6.4 refuses to decode into more than 128 MiB by default; a viewer of 100-megapixel photos
    // (400 MiB at four bytes a pixel) has to raise that.
    QImageReader::setAllocationLimit(1024);
    bench::FloorWindow floor;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), floor.main.size());
        placed.moveCenter(screen->availableGeometry().center());
        floor.main.move(placed.topLeft());
    }
    floor.main.show();
    if (argc > 1)
        floor.open(QString::fromLocal8Bit(argv[1]));
    return application.exec();
}
